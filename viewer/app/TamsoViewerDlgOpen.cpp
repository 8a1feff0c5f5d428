// Opening a book for reading: "MN_READ" of the library, MagLoader and AS3
// movies, and the opening of a package's work copy (the older versions
// unpacked into the page list, the newest handed to the page store, whose
// pages come from the service one by one).
//
// The reading command links (fnOnReaderCommand, fnOnReaderCommandAS3) hand
// "MN_READ" to fnOnReadBook / fnOnReadBookAS3 here; their other words live
// with the reader commands.
#include <cstdlib>
#include <optional>

#include "app/App.h"
#include "app/TamsoViewerDlg.h"
#include "library/WorkCopy.h"
#include "net/SingleBookData.h"
#include "net/ServiceRequest.h"
#include "net/SinglePageDownloadMngr.h"
#include "platform/EventLoop.h"
#include "platform/Exceptions.h"
#include "platform/Files.h"

namespace fs = std::filesystem;

namespace {

constexpr int kIncorrectFileText = 202;  // "Sorry! The file is incorrect! ..."
constexpr int kNotTamsoFileText = 243;   // " : is not correct tamso file"

void fnSleep(uint32_t ms) { CqEventLoop::fnGet().fnSleep(ms); }

// The bytes of the work copy in the bookshelf folder; throws when it cannot
// be read (missing, locked).
std::vector<uint8_t> fnReadWorkCopy(const std::u16string& workName) {
  const fs::path path = theApp.fnGetFsPath(kPathBookshelf) / fs::path(workName);
  std::optional<std::vector<uint8_t>> bytes;
  if (fnFileExists(path)) bytes = fnReadWholeFile(path);
  if (!bytes) throw CqFileException(CqFileException::fileNotFound, path);
  return std::move(*bytes);
}

// The full path of the copy's preview file, the book XML's preview; empty
// when the copy has none.
std::u16string fnPreviewPath(const CqWorkCopy& copy) {
  const std::u16string name = copy.fnGetPreviewFileName();
  return name.empty() ? name : theApp.fnGetPath(kPathBookshelf) + name;
}

// The end of an opening that failed on the way: the progress window goes,
// the message says so, and the book XML path is what was chosen so far.
std::u16string fnOpeningFailed(CqTamsoViewerDlg& dlg, const std::u16string& result) {
  dlg.fnCloseProgress();
  dlg.fnShowMessage(theApp.fnLoadLangString(kIncorrectFileText));
  dlg.m_strBookXmlPath = result;
  return result;
}

// A fresh temporary name with ".xml" behind it (the file it was made from
// goes): the book XML's path.
std::u16string fnBookXmlPath(const std::u16string& tempFolder) {
  const fs::path temp = CqTamsoViewerDlg::fnGetTempFileName(fs::path(tempFolder), "~qd");
  if (temp.empty()) throw CqFileException(CqFileException::genericException, fs::path(tempFolder));
  fnDeleteFile(temp);
  return temp.u16string() + u".xml";
}

}  // namespace

// ------------------------------------------------------------- "MN_READ"

int CqTamsoViewerDlg::fnOnReadBook(const std::u16string& bookId, int startPage) {
  // A re-opening with no book open (leaving full screen, a resize in the
  // library) names none: nothing to open, nothing to change.
  if (bookId.empty()) return 1;
  m_pPageStore = nullptr;
  m_bTmeBook = 0;
  fnBeginReading(bookId, startPage);
  // Books that are no packages go to their own views.
  switch (fnGetReadingKind(bookId)) {
    case CqReadingKind::kEpub:
      return fnOnEpubCommand(u"MN_READ", bookId, startPage);
    case CqReadingKind::kTme:
      m_bTmeBook = 1;
      return fnOnTmeBookCommand(u"MN_READ", bookId, startPage);
    case CqReadingKind::kPackage:
      break;
  }
  fnReadPackage(bookId, false);
  return 1;
}

CqTamsoViewerDlg::CqReadingKind CqTamsoViewerDlg::fnGetReadingKind(const std::u16string& bookId) {
  const fs::path shelf = theApp.fnGetFsPath(kPathBookshelf);
  if (!fnIsGuid(bookId) || fnFileExists(shelf / fs::path(bookId + u".epub"))) return CqReadingKind::kEpub;
  if (fnFileExists(shelf / fs::path(bookId + u".tme"))) return CqReadingKind::kTme;
  return CqReadingKind::kPackage;
}

int CqTamsoViewerDlg::fnOnReadBookAS3(const std::u16string& bookId, int startPage) {
  // The AS3 reader keeps the page store and the .tme mark, and reads every
  // id as a package.
  if (bookId.empty()) return 1;
  fnBeginReading(bookId, startPage);
  fnReadPackage(bookId, true);
  return 1;
}

void CqTamsoViewerDlg::fnBeginReading(const std::u16string& bookId, int startPage) {
  ++m_nOpenings;
  m_bLibraryMode = 0;
  m_strBookId = bookId;
  m_nGotoPage = 0;
  m_nCurrentPage = startPage;
  m_strPackageUrl1.clear();
  m_strPackageUrl2.clear();
  m_strGetPageAnswer.clear();
}

void CqTamsoViewerDlg::fnReadPackage(const std::u16string& bookId, bool as3) {
  // A hand-over start (or any that skipped them) has neither the work
  // folder nor the page list yet.
  if (m_strTempPath.empty()) fnSetTempPath();
  if (!m_pPageDownloadList) fnCreatePageDownloadList();
  // The lists in memory are this book's from now on: closing it (also after
  // a failed opening) writes them back, never another book's or empty ones
  // over its files.
  fnLoadAnnotations();

  fnShowProgress(u"Loading...", u"", 0, 6 + std::rand() % 4);
  fnStepProgress();
  const fs::path shelf = theApp.fnGetFsPath(kPathBookshelf);
  const std::u16string package = theApp.fnGetPath(kPathBookshelf) + bookId + u".tmb";
  const std::u16string workName = bookId + u".tmb" + u".tmp2";
  std::u16string unused;
  // The content goes to the reader movie that shows the book: by call to the
  // AS3 reader of an online book, through Command.dat (written before) to
  // the MagLoader reader, after `pauseMs` on a first opening.
  auto startReader = [&](const std::u16string& content, int pauseMs) {
    if (m_bPackageV40001 && !as3) {
      fnSetViewMode(kViewReaderAS3);
      fnInvoke(m_flashReaderAS3, u"fnLoadContent", {content});
    } else {
      fnSetViewMode(kViewReader);
      if (pauseMs > 0) fnSleep(pauseMs);
      m_flashReader.TPlay(u"MagLoader");
    }
  };

  if (fnFileExists(shelf / fs::path(workName))) {
    // Opened before: the header tells the version again, the body stays.
    if (!theApp.m_BookshelfMngr.fnFindBook(bookId)) {
      fnCloseProgress();
      return;
    }
    if (!fnImportBookPackage(package, unused, true)) {
      // The package is gone or damaged (the import said so when it could).
      fnCloseBook();
      return;
    }
    const bool online = m_bPackageV40001 || (m_bPackageV50001 && !as3);
    const bool local = m_bPackageV20001 || m_bPackageV30001;
    if (online || local) {
      const std::u16string content = online ? fnUnpackPackageForReading(workName, 1) : fnOpenBookPackage(workName, 1);
      if (content.empty()) {
        fnCloseBook();
        return;
      }
      fnSetViewMode(kViewReader);
      fnWriteCommandFile(content);
      if (!fnSignInToRead(bookId)) return;
      startReader(content, 0);
    } else {
      // The older versions: the reader loads the work file itself.
      fnReadIDInfo(bookId);
      theApp.m_BookshelfMngr.fnSetBookStatus(bookId, 1, false);
      m_bStaticPaintBook = 0;
      const std::u16string dataPath = theApp.fnGetFilePath(kFileBookmarkFolder) + workName;
      if (const CqBookData* book = theApp.m_BookshelfMngr.fnFindBook(bookId)) {
        m_strBookTitle = book->fnGetInfoText1();
        m_bStaticPaintBook = book->fnGetContentType() == 1 ? 1 : 0;
        fnSetViewMode(kViewReader);
        fnWriteCommandFile(dataPath);
        if (!fnSignInToRead(bookId)) return;
        fnSetViewMode(kViewReader);
      } else {
        fnSetViewMode(kViewReader);
        fnWriteCommandFile(dataPath);
      }
      m_flashReader.TPlay(u"MagLoader");
      fnCloseProgress();
      if (!as3) fnStopSpeech();
    }
    fnRestartKeepAliveTimer();
    return;
  }

  // First opening: the whole package is installed, then its work copy opened.
  if (!fnImportBookPackage(package, unused, false)) {
    fnShowMessage(package + theApp.fnLoadLangString(kNotTamsoFileText));
    fnCloseBook();
    return;
  }
  fnSleep(0);
  const bool online = m_bPackageV40001 || (m_bPackageV50001 && !as3);
  const bool local = m_bPackageV20001 || m_bPackageV30001;
  if (!online && !local) {
    // The older versions end with the installation.
    fnCloseProgress();
    return;
  }
  // The installation leaves the package's body as the ".tmp3" work copy; a
  // ".tmp2" copy made by another road is taken when it is there.
  const std::u16string name =
      fnFileExists(shelf / fs::path(workName)) ? workName : bookId + u".tmb" + u".tmp3";
  const std::u16string content = online ? fnUnpackPackageForReading(name, 1) : fnOpenBookPackage(name, 1);
  if (content.empty()) {
    fnCloseBook();
    return;
  }
  fnWriteCommandFile(content);
  fnSleep(0);
  if (!fnSignInToRead(bookId)) return;
  startReader(content, 1000);
  fnRestartKeepAliveTimer();
}

bool CqTamsoViewerDlg::fnSignInToRead(const std::u16string& bookId) {
  fnReadIDInfo(bookId);
  if (fnReadOTPInfo(bookId) || fnSignIn(bookId, 0)) return true;
  // Refused or cancelled: the book closes without a word of ours.
  fnCloseBook();
  fnCloseProgress();
  return false;
}

bool CqTamsoViewerDlg::fnRestartKeepAliveTimer() {
  fnKillTimer(3012);
  fnSetTimer(3012, 60000);
  return true;
}

// ------------------------------------------------- opening the work copy

std::u16string CqTamsoViewerDlg::fnOpenBookPackage(const std::u16string& workName, int mode) {
  (void)mode;
  std::u16string result;
  try {
    const std::vector<uint8_t> bytes = fnReadWorkCopy(workName);
    if (!bytes.empty() && CqBookHeader::fnIsOnlineVersion(CqWorkCopy::fnPeekVersion(bytes)))
      return fnUnpackPackageForReading(workName, mode);
    CqWorkCopy copy;
    if (bytes.empty() || copy.fnParse(bytes, false) != CqWorkCopy::kParsed) {
      fnShowMessage(theApp.fnLoadLangString(kIncorrectFileText));
      return {};
    }
    const CqBookHeader& header = copy.fnGetHeader();
    const fs::path shelf = theApp.fnGetFsPath(kPathBookshelf);
    copy.fnWriteSideFiles(shelf);
    const std::u16string preview = fnPreviewPath(copy);

    // The new page list replaces the old one, whose page files go with it.
    // It is filled aside: pumping the progress window may run a command
    // that closes the book or opens another, and then this one is dropped.
    m_pSingleBook.reset();
    auto book = std::make_unique<CqSingleBookData>();
    const uint32_t pages = copy.fnGetPageCount();
    const unsigned opening = ++m_nOpenings;
    auto current = [this, opening] { return m_nOpenings == opening && !m_strBookId.empty(); };
    fnShowProgress(u"Loading...", u"", 0, pages > 0 ? std::rand() % static_cast<int>(pages) : 0);
    if (!copy.fnFillPageList(*book, fs::path(m_strTempPath), [&] {
          fnStepProgress();
          return current();
        }) ||
        !current())
      return {};
    m_pSingleBook = std::move(book);

    result = fnBookXmlPath(m_strTempPath);
    m_strBookId = header.fnGetBookId();
    fnWriteBookXml(result, static_cast<int>(header.fnGetFlipType()), static_cast<int>(header.fnGetFlipOrder()),
                   static_cast<int>(header.fnGetBookMode()), preview);
    m_pSingleBook->fnSetTempFile(fs::path(result));
    fnCloseProgress();

    const std::u16string& id = header.fnGetBookId();
    std::u16string contentFile = id + u".tmb";
    if (header.fnGetContentType() == 1) contentFile = id + u".tmb" + u".tmp";
    if (header.fnGetContentType() == 2) contentFile = id + u".exe";
    CqBookshelfMngr& catalogue = theApp.m_BookshelfMngr;
    catalogue.fnAddBook(header.fnGetContentType(), header.fnGetMainCategoryId(), header.fnGetSubCategoryId(), id,
                        header.fnGetKind(), 0, header.fnGetTitle(), header.fnGetInfoText(2), header.fnGetInfoText(3),
                        header.fnGetInfoText(4), copy.fnGetSizeText(), header.fnGetInfoText(5), contentFile,
                        header.fnGetSlotCount() == 5 ? id + u"_FullText" + u".xml" : std::u16string(),
                        id + u"_Prev" + u".tmb", id + u"_Cate" + u".xml", id + u"_Big" + u".tmb", fnGetLocalTimeText(),
                        u"", header.fnGetInfoText(6));
    catalogue.fnAddMainCategory(header.fnGetMainCategoryId(), header.fnGetMainCategoryName());
    catalogue.fnAddSubCategory(header.fnGetMainCategoryId(), header.fnGetSubCategoryId(), header.fnGetSubCategoryName());
    if (!catalogue.fnSaveBookshelfDat()) fnReportUnsavedFile(catalogue.fnGetBookshelfDatPath());
    if (!catalogue.fnSaveMenuDat()) fnReportUnsavedFile(catalogue.fnGetMenuDatPath());
    catalogue.fnLoadBookXml(m_strBookId);
    m_strBookXmlPath = result;
    return result;
  } catch (const std::exception&) {
    // A missing or damaged copy (nothing of it was written) or a file that
    // could not be written.
    return fnOpeningFailed(*this, result);
  }
}

std::u16string CqTamsoViewerDlg::fnUnpackPackageForReading(const std::u16string& workName, int mode) {
  (void)mode;
  std::u16string result;
  try {
    const std::vector<uint8_t> bytes = fnReadWorkCopy(workName);
    CqWorkCopy copy;
    if (bytes.empty() || copy.fnParse(bytes, true) != CqWorkCopy::kParsed) {
      fnShowMessage(theApp.fnLoadLangString(kIncorrectFileText));
      return {};
    }
    const CqBookHeader& header = copy.fnGetHeader();
    m_strPackageUrl1 = header.fnGetServiceUrl1();
    m_strPackageUrl2 = header.fnGetServiceUrl2();
    copy.fnWriteSideFiles(theApp.fnGetFsPath(kPathBookshelf));
    const std::u16string preview = fnPreviewPath(copy);

    // The store of another book stops restoring before this one takes over.
    fnStopPageThreads();
    if (m_strTempPath.empty()) fnSetTempPath();
    if (!m_pPageDownloadList) fnCreatePageDownloadList();
    const std::u16string& id = header.fnGetBookId();
    CqSinglePageDownloadBookData* store = m_pPageDownloadList->fnGetBookData(id);
    if (!store) throw CqFileException(CqFileException::genericException, fs::path(workName));
    m_pPageStore = store;
    const int pages = static_cast<int>(copy.fnGetPageCount());
    if (store->fnGetPageCount() != pages) store->fnInitPages(pages);
    store->fnSetBookId(id);
    store->fnSetServiceUrl(m_strPackageUrl1);
    store->fnSetServiceUrl2(m_strPackageUrl2);

    if (fnGetPage()) {
      if (!m_strGetPageAnswer.empty()) store->fnSetPageUrl(m_strGetPageAnswer);
      store->fnSetPageList(m_strGetPageAnswer2);
    }

    fnStartPageRestoreThread();
    fnSetTimer(3016, 3000);

    result = fnBookXmlPath(m_strTempPath);
    fnWriteBookXmlOnline(result, static_cast<int>(header.fnGetFlipType()), static_cast<int>(header.fnGetFlipOrder()), 1,
                         preview);
    m_strBookXmlPath = result;
    store->fnSetWorkFile(fs::path(result));
    fnCloseProgress();
    fnSetTimer(3015, 2000);
    theApp.m_BookshelfMngr.fnLoadBookXml(m_strBookId);
    return result;
  } catch (const std::exception&) {
    return fnOpeningFailed(*this, result);
  }
}

std::vector<std::u16string> CqTamsoViewerDlg::fnGetPageStorePaths() {
  std::vector<std::u16string> paths;
  if (!m_pPageStore) return paths;
  const int count = m_pPageStore->fnGetPageCount();
  paths.reserve(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) paths.push_back(m_pPageStore->fnGetDecodedPagePath(i).u16string());
  return paths;
}
