/*
 * Implements the sign-in window: it creates the web control below a 30-pixel strip, navigates
 * unless the control already shows the address, adds the close button and loads one of two skins
 * by the skin flag. A success or error title fills the result and ends it with IDOK; the close
 * button cancels.
 */
#include "app/WebLoginDlg.h"

#include "net/ServiceRequest.h"

CWebLoginDlg::CWebLoginDlg(std::u16string address, uint8_t skin, CqWnd* parent)
    : CqSkinDialog(parent, {0, 0, kWidth, kHeight}, m_webBrowser), m_strUrl(std::move(address)), m_bSkin(skin) {}

CWebLoginDlg::~CWebLoginDlg() { DestroyWindow(); }

bool CWebLoginDlg::OnInitDialog() {
  // Centred as every window is: 15 pixels high, so it sits as if it were
  // 304 pixels tall.
  fnCenterOnScreen(kWidth, kHeight);
  if (m_webBrowser.fnCreate({0, 30, kWidth, kHeight}, this, kIdWebBrowser)) {
    if (!m_strUrl.empty() && m_strUrl != m_webBrowser.LocationURL()) m_webBrowser.Navigate(m_strUrl);
    m_webBrowser.fnSetWindowPos(HWND_TOP, 0, 30, kWidth, kHeight - 30, SWP_NOZORDER | SWP_NOACTIVATE);
  }
  if (m_btnClose.fnCreate(u"", WS_CHILD | WS_VISIBLE | BS_PUSHBUTTON | BS_ICON, {432, 0, 464, 30}, this, kIdClose)) {
    m_btnClose.fnSetIcon(kIdCloseIcon);
  }
  fnLoadSkin(m_bSkin ? kIdSkinSet : kIdSkin);
  fnInvalidate();
  return true;
}

bool CWebLoginDlg::OnCommand(uintptr_t wParam, intptr_t lParam) {
  // Any notification from the close button cancels, not just a click.
  if (fnLoWord(wParam) == kIdClose) {
    OnCancel();
    return true;
  }
  return CqDialog::OnCommand(wParam, lParam);
}

void CWebLoginDlg::OnTitleChange(int nCtrlId, const std::u16string& title) {
  if (nCtrlId != kIdWebBrowser) return;
  if (fnIsServiceSuccess(title)) {
    // The text after the title's second blank; none when it has none.
    const size_t second = title.find(u' ', title.find(u' ') + 1);
    m_strResult = second == std::u16string::npos ? std::u16string() : title.substr(second + 1);
  } else if (title.find(u"ERROR") != std::u16string::npos) {
    m_strResult = title;
  } else {
    return;
  }
  EndDialog(IDOK);
}
