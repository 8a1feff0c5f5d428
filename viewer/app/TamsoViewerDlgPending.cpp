// Members of the main dialog whose areas are built later (docs/DESIGN.md,
// "Seams of the main dialog"). The command links among them already take
// exactly their words, so that every chain accepts its vocabulary; each
// body is filled when its area is built.
#include "app/App.h"
#include "app/TamsoViewerDlg.h"
#include "library/BookId.h"
#include "platform/Files.h"


void CqTamsoViewerDlg::fnInitPersonalBookshelves() {}  // personal shelves
void CqTamsoViewerDlg::fnAddPendingBooksDat() {}       // hand-offs
void CqTamsoViewerDlg::fnAddPendingBooksTxt() {}       // hand-offs
void CqTamsoViewerDlg::fnImportPromoPackage() {}       // hand-offs
void CqTamsoViewerDlg::fnOpenFileByPath(const std::u16string& path) { (void)path; }  // hand-offs
void CqTamsoViewerDlg::fnOnOpenBhoUrl() {}                                            // hand-offs
void CqTamsoViewerDlg::fnOnFileOpen() {}                                              // hand-offs
void CqTamsoViewerDlg::fnUpdateShelfDownloadProgress() {}  // hand-offs
// Adding books from disk: the library commands call these; their area
// fills them.
void CqTamsoViewerDlg::fnAddBookFiles(const std::vector<std::u16string>& paths, bool ask) {  // adding books
  (void)paths, (void)ask;
}
bool CqTamsoViewerDlg::fnAddPackageFile(const std::u16string& path, bool replace) {  // adding books
  (void)path, (void)replace;
  return false;
}
bool CqTamsoViewerDlg::fnAddEpubFile(const std::u16string& path, const std::u16string& fileName,
                                     bool replace) {  // adding books
  (void)path, (void)fileName, (void)replace;
  return false;
}
bool CqTamsoViewerDlg::fnAddTmeFile(const std::u16string& path, bool replace) {  // adding books
  (void)path, (void)replace;
  return false;
}
