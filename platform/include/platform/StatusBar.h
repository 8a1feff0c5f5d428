// The message bar (status bar) of a frame window, with a surface of its own.
//
// The bar paints its background in COLOR_BTNFACE on WM_ERASEBKGND (wParam: a
// CqDC* to paint on, or 0 for its own surface) and its text (the window
// text, left-aligned and vertically centred in the message font, 4 pixels in)
// on WM_PAINT, which paints the whole pane. Invalidating it queues one
// WM_PAINT, which sends WM_ERASEBKGND first when any invalidation asked for
// it. Others draw on it through fnGetDC.
#pragma once

#include <memory>

#include "platform/Gdi.h"
#include "platform/Window.h"

class CqStatusBar : public CqWnd {
 public:
  // A child of `parent` along its bottom edge, `height` pixels high.
  bool fnCreate(CqWnd* parent, int height = 20, uint32_t style = WS_CHILD | WS_VISIBLE);

  // A device context on the bar's client area (its surface); null when the
  // bar has no surface (not created, or of no size).
  std::unique_ptr<CqDC> fnGetDC();
  // What is shown: the bar's pixels and the texts drawn on it.
  const CqDib& fnGetSurface() const;
  // Queues a repaint; `erase` repaints the background too.
  void fnInvalidate(bool erase = true);
  bool fnIsInvalid() const { return m_bInvalid; }

  intptr_t WindowProc(uint32_t message, uintptr_t wParam, intptr_t lParam) override;
  void OnSize(uint32_t type, int cx, int cy) override;

 private:
  void fnMakeSurface();
  void fnErase(CqDC& dc);

  CqBitmap m_surface;
  bool m_bInvalid = false;
  bool m_bErase = false;
};
