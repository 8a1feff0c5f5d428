#include "app/TamsoViewerDlg.h"

// The application object as the service members see it.

#include "app/App.h"
#include "platform/Folders.h"

std::u16string CqTamsoViewerDlg::fnAppLoadLangString(int id) const { return theApp.fnLoadLangString(id); }
int CqTamsoViewerDlg::fnAppUiLanguage() const { return theApp.m_nUiLanguage; }
int& CqTamsoViewerDlg::fnAppSilentSignIn() { return theApp.m_bSilentSignIn; }
CqBookshelfMngr& CqTamsoViewerDlg::fnAppCatalogue() { return theApp.m_BookshelfMngr; }
std::filesystem::path CqTamsoViewerDlg::fnAppProgramFolder() const {
  // Before the folders are set up (a dialog made on its own), the platform's.
  const std::u16string folder = theApp.fnGetPath(kPathProgram);
  return folder.empty() ? fnGetProgramFolder() : std::filesystem::path(folder);
}
