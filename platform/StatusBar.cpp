/*
 * Creates a status bar along the bottom of its parent's client area and paints its window text
 * left-aligned and vertically centred on a button-face background, filling the whole pane itself
 * on every paint.
 */
#include "platform/StatusBar.h"

#include "platform/Screen.h"
#include "platform/TextMetrics.h"

bool CqStatusBar::fnCreate(CqWnd* parent, int height, uint32_t style) {
  CqRect rect{0, 0, 0, height};
  if (parent) {
    const CqRect client = parent->fnGetClientRect();
    // With a parent the bar spans the parent's full client width at its bottom edge; without one
    // it keeps a zero-width rect of the given height.
    rect = {0, client.bottom - height, client.right, client.bottom};
  }
  fnSetBackgroundColor(fnGetSysColor(COLOR_BTNFACE));
  return CqWnd::fnCreate(u"", style, rect, parent);
}

std::unique_ptr<CqDC> CqStatusBar::fnGetDC() {
  if (!fnGetDrawingSurface()) return nullptr;
  return std::make_unique<CqDC>(this);
}

bool CqStatusBar::OnEraseBkgnd(CqDC* dc) {
  if (dc) return CqWnd::OnEraseBkgnd(dc);
  // Called without a context, it erases through one of its own; there is none, and so no erase,
  // while there is no drawing surface.
  auto own = fnGetDC();
  return own && CqWnd::OnEraseBkgnd(own.get());
}

void CqStatusBar::OnPaint() {
  CqPaintDC dc(this);
  fnPaintPane(dc);
}

void CqStatusBar::fnPaintPane(CqDC& dc) {
  // The bar paints its whole pane, background included.
  const CqRect client = fnGetClientRect();
  dc.fnFillSolidRect({0, 0, client.right, client.bottom}, fnGetSysColor(COLOR_BTNFACE));
  CqGdiRect box{4, 0, client.right, client.bottom};
  dc.fnSetBkMode(TRANSPARENT);
  dc.fnSetTextColor(fnGetSysColor(COLOR_BTNTEXT));
  dc.fnDrawText(fnGetWindowText(), box, DT_LEFT | DT_VCENTER | DT_SINGLELINE);
}
