// The EPUB reading view: opening an .epub book for the EPUB movie, the
// movie's requests for items, its lines and bookmarks, and closing, which
// writes the reader's user data back into the book file.
//
// The publication is unpacked from a hidden work copy into the work folder
// "~qd" + id in the temporary folder; the process's current folder never
// changes. Writing back goes beside the book and is renamed over it only
// when complete, so a failed save leaves the book as it was.
#include <algorithm>
#include <filesystem>

#include "app/App.h"
#include "app/TamsoViewerDlg.h"
#include "library/BookId.h"
#include "library/EpubBook.h"
#include "platform/Driver.h"
#include "platform/Files.h"
#include "platform/MessageBox.h"

namespace fs = std::filesystem;

namespace {

void fnYield() { CqEventLoop::fnGet().fnSleep(0); }

}  // namespace

int CqTamsoViewerDlg::fnOnEpubCommand(const std::u16string& command, const std::u16string& args, int startPage) {
  (void)startPage;
  if (command == u"MN_READ") {
    fnOpenEpubForReading(args);
  } else if (command == u"MN_EPUB_LINE") {
    if (m_pEpubBook) m_pEpubBook->fnSetChapterLines(args);
  } else if (command == u"MN_EPUB_BOOKMARK") {
    if (m_pEpubBook) m_pEpubBook->fnSetChapterBookmarks(args);
  } else if (command == u"MN_EPUB_GET_FILE") {
    if (m_pEpubBook && m_bEpubView) fnSendEpubItem(args);
  } else if (command == u"MN_EPUB_GET_FILE_FINISH") {
    if (m_pEpubBook) m_pEpubBook->fnDeleteItemFiles(args);
  } else {
    return 0;
  }
  return 1;
}

int CqTamsoViewerDlg::fnLoadingProgressTop() { return 6 + static_cast<int>(m_randomLoading() % 4); }

void CqTamsoViewerDlg::fnOpenEpubForReading(const std::u16string& bookId) {
  // The id names files in the book and temporary folders; a second opening
  // that arrives while this one pumps its progress window waits its turn.
  if (!fnIsValidBookId(bookId) || m_bEpubOpening) return;
  m_bEpubOpening = 1;
  struct CqOpening {
    uint8_t& flag;
    ~CqOpening() { flag = 0; }
  } opening{m_bEpubOpening};
  if (m_strTempPath.empty()) fnSetTempPath();

  // The publication open so far goes back into its book before this one is
  // read (it may be the same book).
  fnCloseEpubBook();

  fnShowProgress(u"Loading...", u"", 0, fnLoadingProgressTop());
  fnStepProgress();

  fnStepProgress();
  const fs::path workFolder = fs::path(m_strTempPath) / (u"~qd" + bookId);
  // What an earlier run left there would be written into the book at closing.
  fnDeleteDirectory(workFolder);
  fnCreateDirectory(workFolder);

  m_strEpubFile = theApp.fnGetPath(kPathBookshelf) + bookId + u".epub";
  m_strEpubWorkFile = m_strTempPath + u"~qd" + bookId + u".epub";
  const fs::path workFile(m_strEpubWorkFile);
  fnSetFileAttributes(workFile, kFileAttributeNormal);
  fnDeleteFile(workFile);
  fnYield();
  if (fnCopyFile(fs::path(m_strEpubFile), workFile, false))
    fnSetFileAttributes(workFile, kFileAttributeHidden | kFileAttributeNotContentIndexed);
  fnYield();

  // The publication becomes the open one only once it has opened: commands
  // that arrive meanwhile find none to write over the book.
  auto book = std::make_unique<CqEpubBook>();
  book->fnSetWorkFolder(workFolder);
  book->fnSetMessageSink([](const std::u16string& text) { fnMessageBox(text, MB_OK); });

  fnStepProgress();
  if (!book->fnOpenEpub(workFile)) {
    fnCloseProgress();
    book.reset();
    fnSetFileAttributes(workFile, kFileAttributeNormal);
    fnDeleteFile(workFile);
    fnDeleteDirectory(workFolder);
    fnRemoveDirectory(workFolder);
    fnShowMessage(m_strEpubFile + theApp.fnLoadLangString(381));
    return;
  }
  if (book->m_strStoreId.empty()) book->m_strStoreId = bookId;
  m_strEpubDir = book->m_strWorkFolderPath.u16string();
  if (!m_strEpubDir.ends_with(u'/')) m_strEpubDir += u'/';
  m_pEpubBook = std::move(book);

  fnStepProgress();
  fnYield();
  fnStepProgress();
  // The book may have been closed while the progress window pumped.
  if (!m_pEpubBook) {
    fnCloseProgress();
    return;
  }
  m_bLibraryMode = 0;
  fnSetViewMode(kViewEpub);
  const CqRect client = fnGetClientRect();
  fnCallSetViewSize(client.fnWidth(), client.fnHeight());
  fnYield();
  fnStepProgress();
  fnCloseProgress();
  fnCallSetEPubDir(m_strEpubDir);
}

void CqTamsoViewerDlg::fnSendEpubItem(const std::u16string& manifestId) {
  fs::path first, second;
  if (!m_pEpubBook->fnExtractItem(manifestId, first, second)) {
    const auto& items = m_pEpubBook->fnGetItemMap();
    if (std::none_of(items.begin(), items.end(), [&](const auto& item) { return item->m_strId == manifestId; }))
      CqDriver::fnNote("the open EPUB book has no chapter " + fnDriverQuote(manifestId) + " (books lists them)");
  }
  if (!first.empty() && fnFileExists(first)) fnCopyFile(first, second, false);
  fnInvoke(m_flashEpub, u"fnSetEpubFile", {manifestId, second.u16string()});
}

void CqTamsoViewerDlg::fnShowEpubView(bool show) {
  if (!show) return;
  if (m_flashTitleBar.fnIsCreated()) m_flashTitleBar.fnShowWindow(SW_HIDE);
  if (!m_flashEpub.fnIsCreated() && !m_flashEpub.fnCreate({0, 0, m_nBaseWidth, m_nBaseHeight}, this, kIdEpub, true))
    return;
  m_flashEpub.m_bForwardMouse = true;
  fnShowViewEpub();
}

bool CqTamsoViewerDlg::fnWriteBackEpub(CqEpubBook& book, const std::u16string& bookFile) {
  // A publication this view did not open has no book file to go back into.
  if (bookFile.empty()) return true;
  fnYield();
  if (book.fnSaveUserXml(fs::path(bookFile))) return true;
  fnReportUnsavedFile(fs::path(bookFile));
  return false;
}

void CqTamsoViewerDlg::fnCloseEpubBook() {
  // Taken out first: commands that arrive while a message is up find no
  // publication, and an opening meanwhile keeps its own names.
  std::unique_ptr<CqEpubBook> book = std::move(m_pEpubBook);
  if (!book) return;
  const std::u16string bookFile = m_strEpubFile;
  const fs::path workFile(m_strEpubWorkFile);
  const fs::path workFolder = book->m_strWorkFolder;
  fnWriteBackEpub(*book, bookFile);
  // Its temporary item files go with it, and it lets go of the work copy.
  book.reset();
  fnSetFileAttributes(workFile, kFileAttributeNormal);
  fnDeleteFile(workFile);
  fnDeleteDirectory(workFolder);
  fnRemoveDirectory(workFolder);
}

void CqTamsoViewerDlg::fnCloseEpub() {
  if (!m_pEpubBook) return;
  fnCloseEpubBook();
  // Another book opened while this one was written back keeps its files.
  if (!m_pEpubBook) fnTempCleanup();
}
