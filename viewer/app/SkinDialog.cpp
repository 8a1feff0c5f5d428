/*
 * Paints the loaded skin bitmap at the top-left as the window background, falling back to the
 * dialog's own erase without one. Painting only validates the window and invalidates the page so
 * it redraws, and Return keys bypass the dialog's handling.
 */
#include "app/SkinDialog.h"

#include "platform/EventLoop.h"

CqSkinDialog::CqSkinDialog(CqWnd* parent, const CqRect& rect, CqWebCtrl& page)
    : CqDialog(parent, u"", rect), m_page(page) {}

bool CqSkinDialog::fnLoadSkin(unsigned id) {
  // On failure the stored size is left as it was.
  if (!m_bmpSkin.fnLoadBitmap(id) || !m_bmpSkin.fnGetDib()) return false;
  m_nSkinWidth = m_bmpSkin.fnGetDib()->fnGetWidth();
  m_nSkinHeight = m_bmpSkin.fnGetDib()->fnGetHeight();
  return true;
}

bool CqSkinDialog::OnEraseBkgnd(CqDC* dc) {
  if (!dc || !m_bmpSkin.fnGetDib()) return CqDialog::OnEraseBkgnd(dc);
  auto memory = CqDC::fnCreateCompatibleDC(dc);
  memory->fnSelectBitmap(&m_bmpSkin);
  dc->fnBitBlt(0, 0, m_nSkinWidth, m_nSkinHeight, memory.get(), 0, 0, kSrcCopy);
  // The bitmap is deselected before the memory DC is released.
  memory->fnSelectBitmap(nullptr);
  return true;
}

void CqSkinDialog::OnPaint() {
  // The page repaints itself over the background.
  fnValidateRect(nullptr);
  if (m_page.fnIsCreated()) m_page.fnInvalidate(true);
}

bool CqSkinDialog::PreTranslateMessage(const CqMsg& msg) {
  // Returning false before the base class sees the key keeps the dialog from acting on Return.
  if ((msg.m_nMessage == WM_KEYDOWN || msg.m_nMessage == WM_KEYUP) && msg.m_wParam == VK_RETURN) return false;
  return CqDialog::PreTranslateMessage(msg);
}

bool CqSkinDialog::DestroyWindow() {
  m_bmpSkin.fnDeleteObject();
  return CqDialog::DestroyWindow();
}
