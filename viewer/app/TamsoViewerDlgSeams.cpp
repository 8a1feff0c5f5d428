#include "app/TamsoViewerDlg.h"

// Stand-ins for members of other areas of the dialog and of the application
// object. Each is replaced where its area is built (see docs/DESIGN.md).

#include "platform/Folders.h"
#include "platform/MessageBox.h"

// The dialog's construction and destruction, until the rest of the dialog
// brings its own.
CqTamsoViewerDlg::CqTamsoViewerDlg(CqWnd* parent) : CqDialog(parent) {}
CqTamsoViewerDlg::~CqTamsoViewerDlg() = default;

// The viewer's own message box replaces this plain one.
void CqTamsoViewerDlg::fnShowMessage(const std::u16string& text) { fnMessageBox(text, MB_OK); }

// No progress window exists yet.
void CqTamsoViewerDlg::fnCloseProgress() {}

// The string table replaces this.
std::u16string CqTamsoViewerDlg::fnAppLoadLangString(int) const { return {}; }

int CqTamsoViewerDlg::fnAppUiLanguage() const { return m_nSeamUiLanguage; }
int& CqTamsoViewerDlg::fnAppSilentSignIn() { return m_nSeamSilentSignIn; }
CqBookshelfMngr& CqTamsoViewerDlg::fnAppCatalogue() { return m_seamCatalogue; }
std::filesystem::path CqTamsoViewerDlg::fnAppProgramFolder() const { return fnGetProgramFolder(); }
