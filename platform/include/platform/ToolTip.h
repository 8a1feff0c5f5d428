// Tooltips as a model, asked through the owner's OnToolHitTest as the
// framework asks it.
//
// When tooltips are enabled on a window (fnEnableToolTips), each mouse move
// over it (fnRelayMouseMove, in the window's client coordinates) asks the
// window's OnToolHitTest. −1 hides the tip. A tool other than the one shown
// shows that tool's text (an empty text shows nothing); the same tool again
// keeps the text shown as it is, without reading it anew.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/Window.h"

// CqToolInfo::uFlags: uId is the tool window's handle.
inline constexpr uint32_t TTF_IDISHWND = 0x0001;

struct CqToolInfo {
  uint32_t uFlags = 0;
  CqHwnd hwnd = CqHwnd::none;  // the window that owns the tool
  uintptr_t uId = 0;           // the tool's id, or its window's handle with TTF_IDISHWND
  CqRect rect;                 // where the tool is, in the owner's client coordinates
  std::u16string lpszText;
};

class CqToolTipCtrl {
 public:
  explicit CqToolTipCtrl(CqWnd& owner) : m_hOwner(owner.fnGetSafeHwnd()) {}

  // Asks the owner about the point and shows, keeps or hides the tip.
  void fnRelayMouseMove(CqPoint point);
  void fnHide();
  bool fnIsShown() const { return m_bShown; }
  const std::u16string& fnGetText() const { return m_strText; }
  // The hit test's result for the tool shown, −1 when none.
  intptr_t fnGetTool() const { return m_nTool; }

 private:
  CqHwnd m_hOwner;
  intptr_t m_nTool = -1;
  uintptr_t m_nToolId = 0;
  bool m_bShown = false;
  std::u16string m_strText;
};

// Turns the window's tooltips on (made on first use) or off. Interface
// thread; they go with the window.
void fnEnableToolTips(CqWnd& owner, bool enable = true);
// The window's tooltips, or null when they are off.
CqToolTipCtrl* fnGetToolTips(const CqWnd& owner);
