#include "app/AboutDlg.h"

#include "app/App.h"
#include "net/ServiceRequest.h"
#include "platform/Text.h"

CAboutDlg::CAboutDlg(CqWnd* parent) : CqDialog(parent, u"", {0, 0, 353, 89}) {}

bool CAboutDlg::OnInitDialog() {
  CqDialog::OnInitDialog();
  fnSetTexts();
  fnCenterWindow();
  return true;
}

void CAboutDlg::fnSetTexts() {
  fnSetWindowText(theApp.fnLoadLangString(178));
  const std::string version = " " + std::to_string(kViewerMajor) + "." + std::to_string(kViewerMinor) + "." +
                              std::to_string(kViewerBuild) + "\n";
  m_strText = theApp.fnLoadLangString(117) + fnUtf8ToUtf16(version) + theApp.fnLoadLangString(285);
  m_strOk = theApp.fnLoadLangString(120);
}
