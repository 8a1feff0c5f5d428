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

// The string table replaces this; it must carry these English texts (and
// their translations at id + 1 and id + 2).
std::u16string CqTamsoViewerDlg::fnAppLoadLangString(int id) const {
  auto systemError = [](std::u16string_view code) {
    return u"System error. Error code: " + std::u16string(code) +
           u". \n Please try again later, or contact your sales agency.";
  };
  switch (id) {
    case 187: return u"Do you want to upgrade the TamsoViewer?";
    case 190: return u"Upgrade!";
    case 258: return u"Please check whether the network connection\nor turn off your firewall and try again";
    case 297: return systemError(u"0003");
    case 300: return systemError(u"0004");
    case 303: return systemError(u"0005");
    case 306: return u"A new version of Tamso Viewer is available now. \n Please re-start the Tamso Viewer to upgrade.";
    case 309: return systemError(u"9000");
    case 312: return systemError(u"9001");
    case 315: return systemError(u"9002");
    case 318: return systemError(u"9900");
    case 321: return systemError(u"9003");
    case 324: return systemError(u"0007");
    case 378:
      return u"The Guest account you are currently using is unable to access secure data, Tamso Viewer could not "
             u"display your contents correctly.\n\nPlease switch to another accout with proper rights and try "
             u"again, or contact your system manager.";
    default: return {};
  }
}

int CqTamsoViewerDlg::fnAppUiLanguage() const { return m_nSeamUiLanguage; }
int& CqTamsoViewerDlg::fnAppSilentSignIn() { return m_nSeamSilentSignIn; }
CqBookshelfMngr& CqTamsoViewerDlg::fnAppCatalogue() { return m_seamCatalogue; }
std::filesystem::path CqTamsoViewerDlg::fnAppProgramFolder() const { return fnGetProgramFolder(); }
