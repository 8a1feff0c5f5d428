// Adding book files from disk to the library: .tmb packages, EPUB
// publications and .tme books, one at a time or as a list.
//
// Files are read by the path as given; the lower-case file name only tells
// the kinds apart and gives the ids derived from names, on every road. A copy goes into the
// bookshelf folder whole or not at all, and a failed copy is reported
// instead of adding a shelf entry for a book that is not there.
#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>

#include "app/App.h"
#include "app/Helpers.h"
#include "app/LibraryChange.h"
#include "app/TamsoViewerDlg.h"
#include "library/BookId.h"
#include "library/EpubBook.h"
#include "library/ListFile.h"
#include "net/ServiceRequest.h"
#include "platform/EventLoop.h"
#include "platform/Files.h"
#include "platform/MessageBox.h"
#include "platform/Text.h"

namespace fs = std::filesystem;

namespace {

constexpr std::u16string_view kPackageSuffix = u".tmb";

// The id of a package from its installed name (id + ".tmb").
std::u16string fnIdOfPackage(const std::u16string& outName) {
  return outName.ends_with(kPackageSuffix) ? outName.substr(0, outName.size() - kPackageSuffix.size()) : outName;
}

// Until the application has its folders nothing of the library is read or
// written (never relative to the current folder).
bool fnHasBookshelf() { return !theApp.fnGetPath(kPathBookshelf).empty(); }

// True when both name one file that exists.
bool fnSameFile(const fs::path& a, const fs::path& b) {
  std::error_code ec;
  return fs::equivalent(a, b, ec) && !ec;
}

}  // namespace

// ------------------------------------------------------------ store a copy

bool CqTamsoViewerDlg::fnCopyWhole(const fs::path& source, const fs::path& target, bool overwrite, bool durable) {
  if (fnSameFile(source, target)) return true;
  const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
  const std::optional<fs::path> temp = fnCopyToTempFile(CqReadOnlyFile(source), folder, "~qd", durable);
  if (!temp) return false;
  const CqMoveResult moved = fnMoveFile(*temp, target, overwrite, durable);
  // Renamed, the copy is the target, even when its name could not be
  // flushed: that is a save that failed, reported as one, with the file
  // left in place as a save leaves it.
  if (!moved) fnDeleteFile(*temp);
  return moved.fnIsKept();
}

bool CqTamsoViewerDlg::fnAskReplace(const std::u16string& path) {
  return fnMessageBox(path + theApp.fnLoadLangString(249), MB_YESNO | MB_ICONQUESTION) == IDYES;
}

void CqTamsoViewerDlg::fnShowNotPackage(const std::u16string& box, const std::u16string& path) {
  fnCloseProgress();
  fnMessageBox(box, MB_OK);
  fnShowMessage(path + theApp.fnLoadLangString(243));
}

CqTamsoViewerDlg::EqStore CqTamsoViewerDlg::fnStoreBookCopy(const std::u16string& source, const fs::path& target,
                                                            const std::u16string& shelf, const std::u16string& bookId,
                                                            bool replace, CqCopyAhead* ahead) {
  switch (fnGetFileState(target)) {
    case 0: {
      // A copy made ahead that did not come through is made again here; one
      // renamed into place whose name could not be flushed is a save that
      // failed, and nothing is copied over it.
      const CqMoveResult moved = ahead ? ahead->fnMoveTo(target) : CqMoveResult();
      if (moved ? !moved.fnIsKept() : !fnCopyWhole(fs::path(source), target, false)) break;
      fnAddBookToShelfAndSave(shelf, bookId);
      fnCallLoadBookshelf();
      return EqStore::stored;
    }
    case 1:
      // The file handed in is the stored copy itself, or a pending list
      // added again after a kill stored it already: it is in place.
      if (fnSameFile(fs::path(source), target) || fnStoredByPendingList(bookId)) {
        fnAddBookToShelfAndSave(shelf, bookId);
        fnCallLoadBookshelf();
        return EqStore::stored;
      }
      if (!replace && !fnAskReplace(source)) return EqStore::declined;
      return EqStore::replace;
    default: break;  // a folder or an entry that cannot be read
  }
  fnReportUnsavedFile(target);
  return EqStore::failed;
}

bool CqTamsoViewerDlg::fnStoredByPendingList(const std::u16string& bookId) const {
  return std::find(m_arrPendingListKept.begin(), m_arrPendingListKept.end(), bookId) != m_arrPendingListKept.end();
}

bool CqTamsoViewerDlg::fnTargetGone(const fs::path& target) {
  if (fnGetFileState(target) == 0) return true;
  fnReportUnsavedFile(target);
  return false;
}

// ----------------------------------------------------------------- package

namespace {

// Installs a package added from disk (CqLibraryChange::fnInstallPackage)
// and, once it was checked, starts copying it into `ahead` when its stored
// copy (bookshelf + id + ".tmb") is missing, so that the copy is made while
// the side files are written.
CqLibraryChange::EInstall fnInstallCopyingAhead(CqLibraryChange& change, const std::u16string& path,
                                                std::u16string& outName, std::optional<CqCopyAhead>& ahead) {
  const fs::path folder = theApp.fnGetFsPath(kPathBookshelf);
  return change.fnInstallPackage(path, outName, u"TMB", {}, {}, [&](const std::u16string& id) {
    if (fnGetFileState(folder / (id + std::u16string(kPackageSuffix))) == 0) ahead.emplace(fs::path(path), folder);
  });
}

}  // namespace

bool CqTamsoViewerDlg::fnAddPackageFile(const std::u16string& path, bool replace) {
  if (!fnHasBookshelf()) return false;
  CqLibraryChange change(*this);
  std::u16string outName;
  // The stored copy is made while the side files are written.
  std::optional<CqCopyAhead> ahead;
  switch (fnInstallCopyingAhead(change, path, outName, ahead)) {
    case CqLibraryChange::EInstall::installed: break;
    case CqLibraryChange::EInstall::refused: return false;
    case CqLibraryChange::EInstall::failed:
      fnShowNotPackage(u"IDS_NOT_CORRECT_TMB 6", path);
      return false;
  }
  const fs::path target = theApp.fnGetFsPath(kPathBookshelf) / outName;
  const std::u16string id = fnIdOfPackage(outName);
  switch (fnStoreBookCopy(path, target, u"TMB", id, replace, ahead ? &*ahead : nullptr)) {
    case EqStore::stored: return true;
    case EqStore::declined:
    case EqStore::failed: return false;
    case EqStore::replace: break;
  }
  fnDeleteBook(id);
  if (!fnTargetGone(target)) return false;
  return fnAddPackageFile(path, false);
}

// -------------------------------------------------------------------- EPUB

bool CqTamsoViewerDlg::fnAddEpubFile(const std::u16string& path, const std::u16string& fileName, bool replace) {
  if (path.empty()) return true;
  if (!fnHasBookshelf()) return false;
  // An id from the name is the lower-case name on every road (the command
  // line, a list, one file chosen): one file is one book however its name
  // is written.
  const std::u16string title =
      fileName.size() >= 5 ? fnAsciiLowerText(fileName.substr(0, fileName.size() - 5)) : std::u16string();
  // The work folder is named after the file; the "~qd" prefix keeps even a
  // name like ".." inside the temporary folder, and the "..add" ending (no
  // book id holds "..") keeps it apart from the reading view's "~qd" + id
  // folder and work copy, which a book being read may be using.
  const fs::path work(m_strTempPath + u"~qd" + title + u"..add");
  auto book = std::make_unique<CqEpubBook>();
  book->fnSetWorkFolder(work);
  book->fnSetMessageSink([this](const std::u16string& text) { fnShowMessage(text); });
  if (!book->fnOpenEpub(fs::path(path))) {
    fnShowMessage(path + theApp.fnLoadLangString(381));
    return false;
  }
  const std::u16string id = fnListField(book->m_strStoreId.empty() ? title : book->m_strStoreId);
  if (!fnIsValidBookId(id)) {
    book.reset();
    fnDeleteDirectory(work);
    fnRemoveDirectory(work);
    fnShowMessage(path + theApp.fnLoadLangString(381));
    return false;
  }

  const fs::path folder = theApp.fnGetFsPath(kPathBookshelf);
  const fs::path cover = book->m_bHasCover && !book->m_strCoverPath.empty()
                             ? book->m_strWorkFolderPath / fs::path(book->m_strCoverPath)
                             : theApp.fnGetFsPath(kPathMovies) / "epubCover.jpg";
  const std::u16string coverName = id + u"_Big" + std::u16string(kPackageSuffix);
  const std::u16string storedName = id + u".epub";
  CqLibraryChange change(*this);
  // A new book's cover and copy must not replace another book's files.
  if (change.fnRefuseTakenNames(path, id, {coverName, storedName})) {
    book.reset();
    fnDeleteDirectory(work);
    fnRemoveDirectory(work);
    return false;
  }
  change.fnBeginAdd(id, u"EPUB", storedName);
  const fs::path coverFile = folder / coverName;
  fnSetFileAttributes(coverFile, kFileAttributeNormal);
  fnDeleteFile(coverFile);
  if (fnCopyWhole(cover, coverFile, true))
    fnSetFileAttributes(coverFile, kFileAttributeHidden | kFileAttributeNotContentIndexed);

  CqBookshelfMngr& catalogue = theApp.m_BookshelfMngr;
  const std::u16string name = fnListField(book->m_strTitle);
  catalogue.fnAddBook(
      0, 0, 0, id, 1, 0, name, fnListField(book->m_strPublisher), fnListField(book->m_strCreator),
      fnListField(book->m_strDate), book->m_strSize, fnListField(book->m_strDescription),
      id + std::u16string(kPackageSuffix), u"", u"", u"", coverName, fnGetLocalTimeText(), u"",
      fnListField(book->m_strRelation));
  catalogue.fnAddMainCategory(0, name);
  catalogue.fnAddSubCategory(0, 0, name);
  if (!catalogue.fnSaveBookshelfDat()) fnReportUnsavedFile(catalogue.fnGetBookshelfDatPath());
  if (!catalogue.fnSaveMenuDat()) fnReportUnsavedFile(catalogue.fnGetMenuDatPath());
  m_strBookId = id;

  const fs::path target = folder / storedName;
  const EqStore store = fnStoreBookCopy(path, target, u"EPUB", id, replace);
  if (store == EqStore::stored) {
    fnCloseBook();
    m_strBookId = id;
    fnCallLoadBookshelf();
  }
  if (store == EqStore::stored || store == EqStore::replace) {
    fnDeleteDirectory(work);
    fnRemoveDirectory(work);
  }
  book.reset();
  switch (store) {
    case EqStore::stored: return true;
    case EqStore::declined:
    case EqStore::failed:
      // A record made just now for a copy that is not there would point at
      // nothing: the change takes it back with the new cover.
      return false;
    case EqStore::replace: break;
  }
  fnDeleteBook(id);
  if (!fnTargetGone(target)) return false;
  return fnAddEpubFile(path, fileName, false);
}

// --------------------------------------------------------------------- .tme

bool CqTamsoViewerDlg::fnAddTmeFile(const std::u16string& path, bool replace) {
  return fnAddTmeFileAs(path, fnGetFileName(path), replace);
}

bool CqTamsoViewerDlg::fnAddTmeFileAs(const std::u16string& path, const std::u16string& fileName, bool replace) {
  if (!fnHasBookshelf()) return false;
  // The id is the lower-case name without its extension (from the last "."),
  // as for an EPUB without a store id.
  const std::u16string name = fnAsciiLowerText(fileName);
  const size_t dot = name.rfind(u'.');
  const std::u16string id = dot == std::u16string::npos ? name : name.substr(0, dot);
  if (!fnIsValidBookId(id)) {
    fnShowMessage(path + theApp.fnLoadLangString(243));
    return false;
  }
  m_strBookId = id;
  CqLibraryChange change(*this);
  change.fnBeginAdd(id, u"TME", id + u".tme", true);
  // A .tme book has no record: its shelf is where the library finds it, so
  // the shelf is made when it is missing.
  m_PersonalShelves.fnAddShelf(u"TME");
  const fs::path target = theApp.fnGetFsPath(kPathBookshelf) / (id + u".tme");
  switch (fnStoreBookCopy(path, target, u"TME", id, replace)) {
    case EqStore::stored: return true;
    case EqStore::declined:
    case EqStore::failed: return false;
    case EqStore::replace: break;
  }
  // Deleting the book takes its stored copy too.
  fnDeleteBook(id);
  if (!fnTargetGone(target)) return false;
  return fnAddTmeFileAs(path, fileName, false);
}

// --------------------------------------------------------------------- list

void CqTamsoViewerDlg::fnAddBookFiles(const std::vector<std::u16string>& paths, bool ask) {
  if (!fnHasBookshelf()) return;
  const fs::path folder = theApp.fnGetFsPath(kPathBookshelf);
  // The list is one change of the library: each book is settled, and the
  // shelves and User.dat saved, once, when the list ends (or an exception
  // ends it).
  CqLibraryChange list(*this);
  try {
    fnShowProgress(u"Add Books", u"Progress...", 0, static_cast<int>(paths.size()));
    for (const std::u16string& path : paths) {
      fnStepProgress();
      const std::u16string name = fnAsciiLowerText(fnGetFileName(path));
      if (name.find(u".epub", 1) != std::u16string::npos) {
        fnAddEpubFile(path, name, false);
      } else if (name.find(u".tme") != std::u16string::npos) {
        fnAddTmeFileAs(path, name, false);
      } else {
        CqLibraryChange change(*this);
        std::u16string outName;
        std::optional<CqCopyAhead> ahead;
        switch (fnInstallCopyingAhead(change, path, outName, ahead)) {
          case CqLibraryChange::EInstall::installed: break;
          case CqLibraryChange::EInstall::refused: continue;
          case CqLibraryChange::EInstall::failed:
            fnShowNotPackage(u"IDS_NOT_CORRECT_TMB 7", path);
            return;
        }
        const fs::path target = folder / outName;
        const std::u16string id = fnIdOfPackage(outName);
        bool store = true;
        switch (fnGetFileState(target)) {
          case 0: {
            // As fnStoreBookCopy takes it.
            const CqMoveResult moved = ahead ? ahead->fnMoveTo(target) : CqMoveResult();
            store = moved ? moved.fnIsKept() : fnCopyWhole(fs::path(path), target, false);
            break;
          }
          case 1:
            if (ask && !fnSameFile(fs::path(path), target) && !fnAskReplace(path)) continue;  // no pause
            // Replaced in place: the record of the new installation stays.
            store = fnCopyWhole(fs::path(path), target, true);
            break;
          default: store = false; break;
        }
        if (store) {
          fnAddBookToShelfAndSave(u"TMB", id);
          fnCallLoadBookshelf();
        } else {
          fnReportUnsavedFile(target);
        }
      }
      CqEventLoop::fnGet().fnSleep(1000);
    }
  } catch (const std::exception&) {
    // A file that could not be read ends the list.
  }
  fnCloseProgress();
}
