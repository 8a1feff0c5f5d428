// The movie control as the viewer hosts it: the platform's control with the
// one member the viewer adds, m_bForwardMouse, and the pre-translation that
// goes with it.
#pragma once

#include "platform/MovieCtrl.h"

class CqFlashCtrl : public CqMovieCtrl {
 public:
  // When set, mouse moves, left presses and right releases that reach the
  // control are posted to its parent too (its drag, resize and context-menu
  // handlers see them).
  bool m_bForwardMouse = false;

  // Forwards the mouse as above and swallows right presses, so the player's
  // own context menu never opens; only while the control has a parent.
  bool PreTranslateMessage(const CqMsg& msg) override;
};
