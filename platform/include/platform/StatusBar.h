// The message bar (status bar) of a frame window.
//
// It draws on its window's own surface: WM_ERASEBKGND fills it with
// COLOR_BTNFACE, WM_PAINT paints the whole pane (the background and the
// window text, left-aligned and vertically centred in the message font, 4
// pixels in). Others draw on it through fnGetDC.
#pragma once

#include <memory>

#include "platform/Gdi.h"
#include "platform/Window.h"

class CqStatusBar : public CqWnd {
 public:
  // A child of `parent` along its bottom edge, `height` pixels high.
  bool fnCreate(CqWnd* parent, int height = 20, uint32_t style = WS_CHILD | WS_VISIBLE);

  // A device context on the bar's client area; null when the bar has no
  // surface (not created, or of no size).
  std::unique_ptr<CqDC> fnGetDC();

  bool OnEraseBkgnd(CqDC* dc) override;
  void OnPaint() override;

 private:
  void fnPaintPane(CqDC& dc);
};
