// The personal shelves of the main dialog: the ".pbm" file and PBM.dat.
#include "app/App.h"
#include "app/LibraryChange.h"
#include "app/TamsoViewerDlg.h"
#include "platform/MessageBox.h"

std::filesystem::path CqTamsoViewerDlg::fnGetShelfFilePath() const { return theApp.fnGetFsPath(kPathBookshelf) / ".pbm"; }

std::filesystem::path CqTamsoViewerDlg::fnGetShelfListPath() const {
  return std::filesystem::path(theApp.fnGetFilePath(kFilePersonalShelves));
}

void CqTamsoViewerDlg::fnReportUnsavedFile(const std::filesystem::path& path) {
  // What a change of the library could not save is settled again at the
  // next start.
  if (m_pLibraryChange) m_pLibraryChange->fnSaveFailed();
  fnShowMessage(theApp.fnLoadLangString(208) + u"\n" + path.u16string());
}

void CqTamsoViewerDlg::fnSaveUserData() {
  if (m_pLibraryChange) m_pLibraryChange->fnUserDataChanged();
  else theApp.fnSaveUserData();
}

void CqTamsoViewerDlg::fnSavePersonalShelves() {
  // A change of the library under way saves them once, when it ends.
  if (m_pLibraryChange) m_pLibraryChange->fnShelvesChanged();
  else fnSavePersonalShelvesNow();
}

bool CqTamsoViewerDlg::fnSavePersonalShelvesNow() {
  const std::filesystem::path path = fnGetShelfFilePath();
  try {
    m_PersonalShelves.fnSaveBookshelfFile(path);
    return true;
  } catch (const std::exception&) {
    fnReportUnsavedFile(path);
    return false;
  }
}

void CqTamsoViewerDlg::fnAddBookToShelfAndSave(const std::u16string& shelf, const std::u16string& bookId) {
  const std::filesystem::path path = fnGetShelfFilePath();
  // The shelves go to the file and come back from it; when the file cannot
  // be written the list in memory stays as it is (it is never replaced by
  // an older file). A change of the library under way saves them once, when
  // it ends (a list of books is one save).
  try {
    if (m_pLibraryChange) {
      m_pLibraryChange->fnShelvesChanged();
    } else {
      m_PersonalShelves.fnSaveBookshelfFile(path);
      m_PersonalShelves.fnReadBookshelfFile(path);
    }
  } catch (const std::exception&) {
    fnReportUnsavedFile(path);
  }
  m_PersonalShelves.fnAddBookToShelf(shelf, bookId);
  const std::filesystem::path list = fnGetShelfListPath();
  if (!list.empty() && !m_PersonalShelves.fnExportBookshelf(list)) fnReportUnsavedFile(list);
}
