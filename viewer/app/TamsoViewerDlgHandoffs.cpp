// Books that reach the library from outside the running program: the
// browser add-on's package address, a second copy's file, the file named on
// the command line, the installer's pending lists and promotional package;
// and the default personal shelves at start-up.
//
// Outside input is checked before it is used: BHOURL.dat is read only as far
// as it goes and only http(s) addresses are taken; the pending lists are
// read from regular files of a bounded size; kinds are judged on the file's
// own name, never on its folders.
#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>

#include "app/App.h"
#include "app/HandoffFiles.h"
#include "app/Helpers.h"
#include "app/LibraryChange.h"
#include "app/TamsoViewerDlg.h"
#include "net/DownloadThread.h"
#include "net/SinglePageDownloadMngr.h"
#include "platform/EventLoop.h"
#include "platform/Files.h"
#include "platform/MessageBox.h"
#include "platform/Text.h"

namespace fs = std::filesystem;

namespace {

// Limits of the files other programs leave for us.
constexpr uint64_t kMaxBhoUrlBytes = 64 * 1024;
constexpr uint64_t kMaxPendingListBytes = 16 * 1024 * 1024;
constexpr size_t kMaxPendingLines = 101;

// The position just after `what` in the path's file name, or npos; the name
// is the part after the last separator.
size_t fnFindInName(const std::u16string& path, std::u16string_view what, size_t from = 0) {
  const size_t nameAt = path.size() - fnGetFileName(path).size();
  const size_t at = path.find(what, nameAt + from);
  return at == std::u16string::npos ? at : at + what.size();
}

// The same in the lower-case name.
size_t fnFindInNameNoCase(const std::u16string& path, std::u16string_view what, size_t from = 0) {
  return fnFindInName(fnAsciiLowerText(path), what, from);
}

// The bookshelf folder's own files, which a downloaded package must not
// overwrite.
bool fnIsOwnFileName(const std::u16string& name) {
  return name.empty() || name[0] == u'.' || fnEqualNoCase(name, u"Dl.dat") || fnEqualNoCase(name, u"Uab.dat") ||
         fnEqualNoCase(name, u"Uab.txt");
}

// Until the application has its folders nothing of the library is read or
// written (never relative to the current folder).
bool fnHasBookshelf() { return !theApp.fnGetPath(kPathBookshelf).empty(); }

void fnDeleteNormal(const fs::path& path) {
  fnSetFileAttributes(path, kFileAttributeNormal);
  fnDeleteFile(path);
}

}  // namespace

// ------------------------------------------------------------------ window

void CqTamsoViewerDlg::fnBringForward() {
  fnShowWindow(SW_SHOW);
  fnShowWindow(SW_SHOWDEFAULT);
  const CqRect client = fnGetClientRect();
  fnSetWindowPos(HWND_TOPMOST, 0, 0, client.fnWidth(), client.fnHeight(), SWP_NOMOVE | SWP_SHOWWINDOW);
  fnSetFocus();
}

// ---------------------------------------------------------- browser add-on

void CqTamsoViewerDlg::fnOnOpenBhoUrl() {
  fnBringForward();
  m_nViewMode = kViewDownloads;
  // A file shorter than it says, or an address that is not http(s), ends
  // the hand-off quietly.
  const auto bytes = fnReadWholeFile(theApp.fnGetFsPath(kPathProgram) / "BHOURL.dat", kMaxBhoUrlBytes);
  const std::optional<std::u16string> address = bytes ? fnParseBhoUrlFile(*bytes) : std::nullopt;
  if (!address) {
    fnCloseProgress();
    return;
  }
  fnOpenUrlBook(*address);
}

void CqTamsoViewerDlg::fnOpenUrlBook(const std::u16string& address) {
  if (!fnHasBookshelf()) return;
  const size_t slash = address.rfind(u'/');
  if (slash == std::u16string::npos || slash + 1 >= address.size()) return;
  const std::u16string fileName = address.substr(slash + 1);
  fnBringForward();
  if (!fnIsWindowVisible()) {
    // Started as a service: the window may show from now on.
    if (m_flashReader.fnIsCreated()) m_flashReader.TPlay(u"ReSetVolume");
    m_bMayShow = 1;
    fnShowWindow(SW_SHOW);
  }
  const std::u16string id = fileName.size() >= 4 ? fileName.substr(0, fileName.size() - 4) : std::u16string();
  CqBookshelfMngr& catalogue = theApp.m_BookshelfMngr;
  if (const CqBookData* book = catalogue.fnFindBook(id)) {
    const std::u16string bookId(book->fnGetID());
    if (fnMessageBox(theApp.fnLoadLangString(32777), MB_YESNO) == IDYES) {
      fnSetWindowPos(HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
      fnOnReaderCommand(u"MN_READ", bookId, 0);
    }
  } else {
    // One download per address: a second hand-off of a package that is
    // still coming would write the same file twice at once.
    const bool running = std::any_of(m_arrDownloads.begin(), m_arrDownloads.end(),
                                     [&](const auto& d) { return d && d->fnGetUrl() == address; });
    const std::u16string name = fnPlainFileName(fileName);
    if (!running && !fnIsOwnFileName(name)) {
      // The package the user chose in the browser, wherever the store keeps
      // it: any web address, as the browser's own download would take (it
      // carries no token of ours).
      m_arrDownloads.push_back(std::make_unique<CqDownloadThread>(address, theApp.fnGetFsPath(kPathBookshelf), name,
                                                                  nullptr, nullptr, CqTransferRules::fnAnyWebAddress()));
      fnSetTimer(3010, 1000);
    }
  }
  fnSetWindowPos(HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
}

// ------------------------------------------------------------ second copy

void CqTamsoViewerDlg::fnOnFileOpen() {
  if (m_bSignInShown == 1) return;
  fnBringForward();
  fnInvalidate();
  fnUpdateWindow();
  fnSetWindowPos(HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  try {
    const std::u16string path = fnReadBHOFilePath();
    if (size_t end = fnFindInName(path, u".tmbn"); end != std::u16string::npos) {
      fnImportAnnotationFile(path.substr(0, end));
    } else if (end = fnFindInName(path, u".tmbv"); end != std::u16string::npos) {
      fnImportVoiceFile(path.substr(0, end));
    } else if (fnFindInNameNoCase(path, u".epub", 1) != std::u16string::npos ||
               fnFindInNameNoCase(path, u".tme", 1) != std::u16string::npos) {
      fnOpenFileByPath(path);
    } else if (end = fnFindInNameNoCase(path, u".tmb"); end != std::u16string::npos) {
      fnOpenFileByPath(path.substr(0, end));
    }
  } catch (const std::exception&) {
    fnCloseProgress();
  }
}

// ------------------------------------------------------- a file by its path

void CqTamsoViewerDlg::fnOpenFileByPath(const std::u16string& path) {
  if (!fnHasBookshelf()) return;
  const fs::path folder = theApp.fnGetFsPath(kPathBookshelf);
  if (size_t end = fnFindInName(path, u".tmbn"); end != std::u16string::npos) {
    fnImportAnnotationFile(path.substr(0, end));
    return;
  }
  if (size_t end = fnFindInName(path, u".tmbv"); end != std::u16string::npos) {
    fnImportVoiceFile(path.substr(0, end));
    return;
  }
  const std::u16string name = fnAsciiLowerText(fnGetFileName(path));
  if (const size_t end = fnFindInName(name, u".epub", 1); end != std::u16string::npos) {
    // The publication is read from a work copy in the bookshelf folder.
    const fs::path work = folder / ".tmpEPub";
    fnSetFileAttributes(work, kFileAttributeNormal);
    const bool copied = fnCopyWhole(fs::path(path), work, true, false);
    fnSetFileAttributes(work, kFileAttributeNormal);
    if (!copied) {
      fnShowMessage(path + theApp.fnLoadLangString(381));
      return;
    }
    const std::u16string before = m_strBookId;
    const bool added = fnAddEpubFile(work.u16string(), name.substr(0, end), false);
    // Opened when it is in the library now (added, or a stored copy kept).
    if (added || (m_strBookId != before && fnGetFileState(folder / (m_strBookId + u".epub")) == 1))
      fnOnEpubCommand(u"MN_READ", m_strBookId, 0);
    return;
  }
  if (fnFindInName(name, u".tme", 1) != std::u16string::npos) {
    // The id comes from the file's own name.
    const std::u16string before = m_strBookId;
    const bool added = fnAddTmeFileAs(path, name, false);
    if (added || (m_strBookId != before && fnGetFileState(folder / (m_strBookId + u".tme")) == 1))
      fnOnTmeBookCommand(u"MN_READ", m_strBookId, 0);
    return;
  }

  // Any other file is taken for a package.
  const fs::path work = folder / ".tmptmb";
  fnSetFileAttributes(work, kFileAttributeNormal);
  const bool copied = fnCopyWhole(fs::path(path), work, true, false);
  fnSetFileAttributes(work, kFileAttributeNormal);
  CqLibraryChange change(*this);
  std::u16string outName;
  const auto installed = copied ? change.fnInstallPackage(work.u16string(), outName, u"TMB", path)
                                : CqLibraryChange::EInstall::failed;
  if (installed == CqLibraryChange::EInstall::refused) {
    fnDeleteNormal(work);
    return;
  }
  if (installed != CqLibraryChange::EInstall::installed) {
    fnCloseProgress();
    fnMessageBox(u"ERROR5", MB_OK);
    fnMessageBox(u"IDS_NOT_CORRECT_TMB 4", MB_OK);
    fnShowMessage(path + theApp.fnLoadLangString(243));
    fnDeleteNormal(work);
    return;
  }
  const fs::path target = folder / outName;
  const std::u16string id = outName.ends_with(u".tmb") ? outName.substr(0, outName.size() - 4) : outName;
  bool open = true;
  switch (fnGetFileState(target)) {
    case 0:
      if (fnCopyWhole(fs::path(path), target, false)) {
        fnAddBookToShelfAndSave(u"TMB", id);
        if (!m_bOpenFileAtStart) fnCallLoadBookshelf();
      } else {
        fnReportUnsavedFile(target);
        open = false;
      }
      break;
    case 1: {
      // The stored copy itself needs no replacing; another one replaces the
      // book (record, files and annotations) once the user agrees.
      std::error_code ec;
      if (!fs::equivalent(fs::path(path), target, ec) && fnAskReplace(path)) fnAddPackageFile(work.u16string(), true);
      m_strBookId = id;
      break;
    }
    default:
      fnReportUnsavedFile(target);
      open = false;
      break;
  }
  fnDeleteNormal(work);
  // The book is kept before it opens.
  change.fnFinish();
  if (open) fnOnReaderCommand(u"MN_READ", m_strBookId, 0);
}

// ----------------------------------------------------------- pending books

void CqTamsoViewerDlg::fnAddPendingBooks(const fs::path& list, const std::vector<std::u16string>& paths) {
  {
    // The books' entries say they come from a pending list, and the list
    // goes only once they are kept, before their entries end: a run killed
    // on the way leaves the list (the next start settles the entries and
    // adds the list again without asking about the books it kept whole,
    // m_arrPendingListKept) or every book of it whole.
    CqLibraryChange change(*this, true);
    fnSetFileAttributes(list, kFileAttributeNormal);
    change.fnRemoveListWhenKept(list);
    if (!paths.empty()) fnAddBookFiles(paths, false);
  }
  m_arrPendingListKept.clear();
}

void CqTamsoViewerDlg::fnAddPendingBooksDat() {
  if (!fnHasBookshelf()) return;
  const fs::path path = theApp.fnGetFsPath(kPathBookshelf) / "Uab.dat";
  if (fnGetFileState(path) == 0) return;
  std::vector<std::u16string> paths;
  try {
    if (const auto bytes = fnReadWholeFile(path, kMaxPendingListBytes)) paths = fnParsePendingDat(*bytes);
  } catch (const std::exception&) {
    paths.clear();  // a damaged list adds nothing
  }
  fnAddPendingBooks(path, paths);
}

void CqTamsoViewerDlg::fnAddPendingBooksTxt() {
  if (!fnHasBookshelf()) return;
  const fs::path path = theApp.fnGetFsPath(kPathBookshelf) / "Uab.txt";
  if (fnGetFileState(path) == 0) return;
  std::vector<std::u16string> paths;
  if (const auto bytes = fnReadWholeFile(path, kMaxPendingListBytes)) paths = fnParsePendingTxt(*bytes, kMaxPendingLines);
  fnAddPendingBooks(path, paths);
}

void CqTamsoViewerDlg::fnImportPromoPackage() {
  if (!fnHasBookshelf()) return;
  const fs::path promo(m_strTempPath + u"TamsoPromo.tmb");
  const fs::path installer(m_strTempPath + u"TamsoInstall.msi");
  if (!m_strTempPath.empty() && fnGetFileState(promo) == 1) {
    // The promotional book goes on no shelf.
    CqLibraryChange change(*this);
    std::u16string outName;
    const auto installed = change.fnInstallPackage(promo.u16string(), outName, u"");
    if (installed == CqLibraryChange::EInstall::refused) {
      fnDeleteNormal(promo);
      return;
    }
    if (installed != CqLibraryChange::EInstall::installed) {
      fnCloseProgress();
      fnMessageBox(u"IDS_NOT_CORRECT_TMB 5", MB_OK);
      fnShowMessage(promo.u16string() + theApp.fnLoadLangString(243));
      fnDeleteNormal(promo);
      return;
    }
    const fs::path target = theApp.fnGetFsPath(kPathBookshelf) / outName;
    const std::u16string id = outName.ends_with(u".tmb") ? outName.substr(0, outName.size() - 4) : outName;
    switch (fnGetFileState(target)) {
      case 0: {
        // Moved but not flushed: in place, its save failed; nothing to copy.
        const CqMoveResult moved = fnMoveFile(promo, target, false);
        if (moved ? moved.fnIsKept() : fnCopyWhole(promo, target, false)) fnCallLoadBookshelf();
        else fnReportUnsavedFile(target);
        break;
      }
      case 1:
        if (!fnAskReplace(promo.u16string())) {
          fnDeleteNormal(promo);
          return;
        }
        if (fnCopyWhole(promo, target, true)) {
          fnAddBookToShelfAndSave(u"TMB", id);
          fnCallLoadBookshelf();
        } else {
          fnReportUnsavedFile(target);
        }
        break;
      default: fnReportUnsavedFile(target); break;
    }
  }
  if (m_strTempPath.empty()) return;
  fnDeleteNormal(promo);
  fnDeleteNormal(installer);
}

// --------------------------------------------------------- default shelves

void CqTamsoViewerDlg::fnInitPersonalBookshelves() {
  if (!fnHasBookshelf()) return;
  try {
    m_PersonalShelves.fnReadBookshelfFile(fnGetShelfFilePath());
  } catch (const std::exception&) {
    // The shelves read before the fault stay.
  }
  if (m_PersonalShelves.fnGetCount() == 0) {
    if (m_strLangCode == u"TC") m_PersonalShelves.fnAddShelf(u"我的藏書");
    else if (m_strLangCode == u"SC") m_PersonalShelves.fnAddShelf(u"我的藏书");
    else m_PersonalShelves.fnAddShelf(u"MyBookshelf");
  }
  const bool newTmb = m_PersonalShelves.fnAddShelf(u"TMB");
  const bool newEpub = m_PersonalShelves.fnAddShelf(u"EPUB");
  if (newTmb || newEpub) {
    // The ids and kinds of the catalogue's books.
    std::vector<std::pair<std::u16string, bool>> books;
    for (const CqBookData& book : theApp.m_BookshelfMngr.fnGetBooks()) books.emplace_back(book.fnGetID(), book.fnGetKind() == 1);
    // The window shows the progress but takes no input: this runs inside
    // start-up, where a command (the exit, say) must not run half-way.
    fnShowProgress(theApp.fnLoadLangString(455), u"", 0, static_cast<int>(books.size()) + 1);
    if (m_pProgressWnd) m_pProgressWnd->fnStepIt();
    m_PersonalShelves.fnDeleteShelf(u"TMB");
    m_PersonalShelves.fnDeleteShelf(u"EPUB");
    m_PersonalShelves.fnAddShelf(u"TMB");
    m_PersonalShelves.fnAddShelf(u"EPUB");
    // Classified in memory and saved once (not once a book).
    std::vector<std::u16string> tmb, epub;
    for (auto& [id, isEpub] : books) {
      if (m_pProgressWnd) m_pProgressWnd->fnStepIt();
      (isEpub ? epub : tmb).push_back(std::move(id));
    }
    m_PersonalShelves.fnAddBooksToShelf(u"TMB", tmb);
    m_PersonalShelves.fnAddBooksToShelf(u"EPUB", epub);
    fnSavePersonalShelves();
    fnCallLoadBookshelf();
    fnCloseProgress();
  }
  const fs::path list = fnGetShelfListPath();
  if (!list.empty() && !m_PersonalShelves.fnExportBookshelf(list)) fnReportUnsavedFile(list);
}

// ------------------------------------------------------- page downloads

void CqTamsoViewerDlg::fnUpdateShelfDownloadProgress() {
  if (!m_bLibraryMode || !m_pPageDownloadList) return;
  std::u16string ids, rates;
  for (const CqSinglePageDownloadBookDataDisplayData& entry : m_pPageDownloadList->fnGetDisplayData()) {
    if (!ids.empty()) {
      ids += u",";
      rates += u",";
    }
    char rate[32];
    std::snprintf(rate, sizeof rate, "%.2f", entry.m_dblPercent);
    ids += entry.m_strBookId;
    rates += fnUtf8ToUtf16(rate);
  }
  if (!ids.empty()) fnCallUpdateDownloadDisplay(ids, rates);
}
