/*
 * Lets the parent dialog see the mouse on the movie and keeps right presses from the player.
 */
#include "app/FlashCtrl.h"

bool CqFlashCtrl::PreTranslateMessage(const CqMsg& msg) {
  CqWnd* parent = fnGetParent();
  if (!parent) return CqMovieCtrl::PreTranslateMessage(msg);
  if (m_bForwardMouse &&
      (msg.m_nMessage == WM_MOUSEMOVE || msg.m_nMessage == WM_LBUTTONDOWN || msg.m_nMessage == WM_RBUTTONUP))
    parent->fnPostMessage(msg.m_nMessage, msg.m_wParam, msg.m_lParam);
  // Swallowed even when forwarding is off.
  if (msg.m_nMessage == WM_RBUTTONDOWN) return true;
  return CqMovieCtrl::PreTranslateMessage(msg);
}
