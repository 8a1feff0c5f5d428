#include "app/AboutDlg.h"

#include "app/App.h"
#include "net/ServiceRequest.h"
#include "platform/Text.h"

CAboutDlg::CAboutDlg(CqWnd* parent) : CqDialog(parent, u"", {0, 0, 353, 89}) {}

bool CAboutDlg::OnInitDialog() {
  CqDialog::OnInitDialog();
  // The template: 235 x 55 dialog units of an 8-point font (1.5 x 1.625
  // pixels a unit); the text at (44, 8), the OK button at (178, 7).
  m_Text.fnCreate(u"", WS_CHILD | WS_VISIBLE, {66, 13, 66 + 178, 13 + 39}, this, kTextId);
  m_OK.fnCreate(u"OK", WS_CHILD | WS_VISIBLE, {267, 11, 267 + 75, 11 + 23}, this, IDOK);
  fnSetTexts();
  fnCenterWindow();
  return true;
}

void CAboutDlg::fnSetTexts() {
  fnSetWindowText(theApp.fnLoadLangString(178));
  const std::string version = " " + std::to_string(kViewerMajor) + "." + std::to_string(kViewerMinor) + "." +
                              std::to_string(kViewerBuild) + "\n";
  if (m_Text.fnIsCreated())
    m_Text.fnSetWindowText(theApp.fnLoadLangString(117) + fnUtf8ToUtf16(version) + theApp.fnLoadLangString(285));
  if (m_OK.fnIsCreated()) m_OK.fnSetWindowText(theApp.fnLoadLangString(120));
}

bool CAboutDlg::OnCommand(uintptr_t wParam, intptr_t lParam) {
  // A click on the text does nothing.
  if (fnLoWord(wParam) == kTextId) return true;
  return CqDialog::OnCommand(wParam, lParam);
}
