/*
 * Keeps the toolbar's buttons as command ids with an enabled flag and answers the enable and query
 * messages from that list.
 */
#include "platform/ToolBar.h"

bool CqToolBarCtrl::fnCreate(uint32_t style, const CqRect& rect, CqWnd* parent) {
  return CqWnd::fnCreate(u"", style, rect, parent);
}

// An id already present only has its enabled flag updated.
void CqToolBarCtrl::fnAddButton(int commandId, bool enabled) {
  if (Button* b = fnFind(commandId)) {
    b->m_bEnabled = enabled;
    return;
  }
  m_buttons.push_back({commandId, enabled});
}

CqToolBarCtrl::Button* CqToolBarCtrl::fnFind(int commandId) {
  for (Button& b : m_buttons)
    if (b.m_nCommand == commandId) return &b;
  return nullptr;
}

intptr_t CqToolBarCtrl::WindowProc(uint32_t message, uintptr_t wParam, intptr_t lParam) {
  switch (message) {
    case TB_ENABLEBUTTON: {
      // The flag is the low word of lParam; each request is logged, even for an unknown id, up to
      // 100000 entries.
      const bool enable = fnLoWord(uintptr_t(lParam)) != 0;
      if (m_requests.size() < 100000) m_requests.push_back({int(wParam), enable});
      Button* b = fnFind(int(wParam));
      if (!b) return 0;
      b->m_bEnabled = enable;
      return 1;
    }
    case TB_ISBUTTONENABLED: {
      const Button* b = fnFind(int(wParam));
      return b && b->m_bEnabled ? 1 : 0;
    }
  }
  return CqWnd::WindowProc(message, wParam, lParam);
}
