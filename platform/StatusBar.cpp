#include "platform/StatusBar.h"

#include "platform/Screen.h"
#include "platform/TextMetrics.h"

bool CqStatusBar::fnCreate(CqWnd* parent, int height, uint32_t style) {
  CqRect rect{0, 0, 0, height};
  if (parent) {
    const CqRect client = parent->fnGetClientRect();
    rect = {0, client.bottom - height, client.right, client.bottom};
  }
  if (!CqWnd::fnCreate(u"", style, rect, parent)) return false;
  fnMakeSurface();
  fnInvalidate(true);
  return true;
}

void CqStatusBar::fnMakeSurface() {
  const CqRect client = fnGetClientRect();
  if (client.fnWidth() <= 0 || client.fnHeight() <= 0) {
    m_surface.fnDeleteObject();
    return;
  }
  const CqDib* old = m_surface.fnGetDib();
  if (old && old->fnGetWidth() == client.fnWidth() && old->fnGetHeight() == client.fnHeight()) return;
  m_surface.fnCreateCompatibleBitmap(client.fnWidth(), client.fnHeight());
  m_surface.fnGetDib()->fnFill(fnGetSysColor(COLOR_BTNFACE));
}

std::unique_ptr<CqDC> CqStatusBar::fnGetDC() {
  if (!m_surface.fnGetDib()) return nullptr;
  auto dc = CqDC::fnCreateCompatibleDC();
  dc->fnSelectBitmap(&m_surface);
  return dc;
}

const CqDib& CqStatusBar::fnGetSurface() const {
  static const CqDib none;
  return m_surface.fnGetDib() ? *m_surface.fnGetDib() : none;
}

void CqStatusBar::fnInvalidate(bool erase) {
  if (!fnIsCreated()) return;
  m_bErase = m_bErase || erase;
  if (m_bInvalid) return;
  m_bInvalid = true;
  // Its own paint, queued like a posted message: the loop's WM_PAINT step
  // serves windows with an update region, which this bar does not keep.
  const CqHwnd self = fnGetSafeHwnd();
  CqEventLoop::fnGet().fnPostTask(self, [self] {
    if (CqWnd* bar = CqWnd::fnFromHandle(self)) bar->WindowProc(WM_PAINT, 0, 0);
  });
}

void CqStatusBar::fnErase(CqDC& dc) {
  const CqRect client = fnGetClientRect();
  dc.fnFillSolidRect({0, 0, client.right, client.bottom}, fnGetSysColor(COLOR_BTNFACE));
}

void CqStatusBar::OnSize(uint32_t, int, int) {
  fnMakeSurface();
  fnInvalidate(true);
}

intptr_t CqStatusBar::WindowProc(uint32_t message, uintptr_t wParam, intptr_t lParam) {
  switch (message) {
    case WM_ERASEBKGND: {
      if (wParam) {
        fnErase(*reinterpret_cast<CqDC*>(wParam));
      } else if (auto dc = fnGetDC()) {
        fnErase(*dc);
      }
      return 1;
    }
    case WM_PAINT: {
      const bool erase = m_bErase;
      m_bInvalid = m_bErase = false;
      if (erase) fnSendMessage(WM_ERASEBKGND);
      auto dc = fnGetDC();
      if (!dc) return 0;
      // The bar paints its whole pane, background included.
      fnErase(*dc);
      const CqRect client = fnGetClientRect();
      CqGdiRect box{4, 0, client.right, client.bottom};
      dc->fnSetBkMode(TRANSPARENT);
      dc->fnSetTextColor(fnGetSysColor(COLOR_BTNTEXT));
      dc->fnDrawText(fnGetWindowText(), box, DT_LEFT | DT_VCENTER | DT_SINGLELINE);
      return 0;
    }
  }
  return CqWnd::WindowProc(message, wParam, lParam);
}
