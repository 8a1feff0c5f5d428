// Progress of a long operation, shown in the message bar of the
// application's main frame window or in a progress bar control, with an
// abort by the Esc key.
//
// Image operations take an optional pointer to one and report after each
// unit of work; a caller may derive from it to show progress elsewhere (the
// destructor is not virtual: a display is never deleted through this type).
// Interface thread only.
#pragma once

#include <cstdint>
#include <memory>

#include "corekit/WinTypes.h"

class CqWnd;           // the platform's window
class CqProgressCtrl;  // the platform's progress bar control
class CqFont;
class CqBitmap;

class CqProgressDisplay {
 public:
  // True: draws into the main frame's message bar (silent when there is
  // none); false: shows nothing at all.
  explicit CqProgressDisplay(bool statusBar = true);
  // Shows progress in the caller's control: sets its range to 0-100 and its
  // position to 0. A null control shows nothing.
  explicit CqProgressDisplay(CqProgressCtrl* control);
  // Erases the display; a message bar is then repainted by itself.
  ~CqProgressDisplay();
  CqProgressDisplay(const CqProgressDisplay&) = delete;
  CqProgressDisplay& operator=(const CqProgressDisplay&) = delete;

  void fnGetRange(UINT& min, UINT& max) const { min = m_nMin, max = m_nMax; }
  // The range percentages map into; nothing is sent to a control.
  void fnSetRange(UINT min, UINT max) { m_nMin = min, m_nMax = max; }

  // Shows `percent` (100 and above count as 100) as the value
  // (max − min) × percent / 100 + min, unless it is the percentage shown
  // last. With `abort`, first asks fnIsAborted and stores the answer there;
  // while aborted nothing is drawn. The hint "Press Esc to abort..." is
  // shown only when `abort` is given.
  virtual void fnDrawStatus(UINT percent, bool* abort);
  // Erases the display from the message bar (nothing in control mode).
  virtual void fnClearStatus() const;
  // True when Esc is down, or an Esc key press is waiting among the
  // keyboard messages; keyboard messages looked at are taken out of the queue.
  virtual bool fnIsAborted() const;

 protected:
  bool m_bAborted = false;
  CqWnd* m_pStatusBar = nullptr;
  CqProgressCtrl* m_pProgressCtrl = nullptr;
  UINT m_nMin = 0;
  UINT m_nMax = 100;
  RECT m_rcBar{0, 0, 0, 0};
  RECT m_rcText{0, 0, 0, 0};
  std::unique_ptr<CqFont> m_font;
  std::unique_ptr<CqBitmap> m_bitmap;
  UINT m_nLastPercent = UINT(-1);

 private:
  // The message bar while it still exists.
  CqWnd* fnStatusBar() const;
  uint64_t m_nBarHandle = 0;
};
