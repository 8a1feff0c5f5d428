// Page delivery on a running main dialog: the reader's page requests
// answered from the page store of an online book as its pages arrive from
// the fake bookstore's page server, the AS3 reader's numbering, a local
// book's page files, the finished-page message of a store that is gone, and
// the page-restore thread.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <algorithm>
#include <filesystem>

#include "PageServerFixture.h"
#include "ScratchFolder.h"
#include "Waiting.h"
#include "app/App.h"
#include "app/TamsoViewerDlg.h"
#include "net/SinglePageDownloadMngr.h"
#include "platform/Driver.h"
#include "platform/EventLoop.h"
#include "platform/Files.h"
#include "platform/Text.h"

namespace fs = std::filesystem;

namespace {

std::string fnPageBytes(int index) {
  std::string bytes = "FWS page " + std::to_string(index) + " ";
  bytes.resize(2000 + static_cast<size_t>(index) * 11, static_cast<char>('a' + index));
  return bytes;
}

std::string fnStoreRecord(uint32_t index, const std::string& bytes) {
  std::string out;
  for (uint32_t v : {index, static_cast<uint32_t>(bytes.size())})
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<char>(v >> shift));
  return out + bytes;
}

class PageDelivery : public CqPageServerTest {
 protected:
  static void SetUpTestSuite() { fnStartPageServer(fnPageBytes); }

  // Opens book6 as the dialog's online book (what opening its package does).
  static CqSinglePageDownloadBookData* fnOpenOnlineBook(CqTamsoViewerDlg& dlg) {
    auto* store = dlg.m_pPageDownloadList->fnGetBookData(u"book6");
    store->fnSetPageUrl(fnUtf8ToUtf16(s_pStore->fnPageUrlBase("book6")));
    store->fnInitPages(6);
    dlg.m_strBookId = u"book6";
    dlg.m_bLibraryMode = 0;
    dlg.m_pPageStore = store;
    return store;
  }
  static size_t fnCount(const std::vector<std::string>& lines, const std::string& line) {
    return static_cast<size_t>(std::count(lines.begin(), lines.end(), line));
  }

};

}  // namespace

TEST_F(PageDelivery, AWaitedPageIsAnsweredWhenItArrivesAndThenFromMemory) {
  fs::path cache;
  auto lines = fnWithDialog([&](CqTamsoViewerDlg& dlg) {
    dlg.fnSetViewMode(kViewReader);
    auto* store = fnOpenOnlineBook(dlg);
    s_pStore->fnSetControl(R"({"slow": {"PAGE": 0.1}})");
    // Not there yet: no answer, and nothing is fetched; pages 3 and 4 wait
    // at the head of the requests.
    CqDriver::fnGetActive()->fnTrace("-- ask 3");
    dlg.fnOnReaderCommand(u"MN_SINGLE_PAGE_LOAD_PAGE", u"3", 0);
    EXPECT_EQ(dlg.m_nLastRequestedPage, 3);
    EXPECT_FALSE(store->fnIsDownloadRunning());
    // The request of timer 3016.
    dlg.fnRequestNextPage();
    // Six transfers one after another, under the usual hang guard.
    ASSERT_TRUE(fnPumpUntil([&] { return store->fnIsFinished(); }));
    ASSERT_TRUE(fnPumpUntil([&] { return !store->fnIsDownloadRunning(); }));
    CqEventLoop::fnGet().fnPumpWaiting();
    cache = store->fnGetDecodedPagePath(3);
    // Present now: answered at once, from a hidden cache file.
    CqDriver::fnGetActive()->fnTrace("-- ask 3 again");
    dlg.fnOnReaderCommand(u"MN_SINGLE_PAGE_LOAD_PAGE", u"3", 0);
    EXPECT_EQ(fnReadTestFile(cache), fnPageBytes(3));
    EXPECT_EQ(fnGetFileAttributes(cache) & kFileAttributeHidden, kFileAttributeHidden);
    // Indexes out of range are never ready.
    for (int page : {-1, 6, 7}) EXPECT_FALSE(dlg.fnCheckPageIsReady(page)) << page;
    EXPECT_FALSE(dlg.fnPreparePage(7, true));
    EXPECT_TRUE(dlg.fnPreparePage(6, true));  // the count itself passes and finds nothing
  });
  // Every finished page was told to the reader as it came, the waited ones first.
  std::vector<std::string> finished;
  for (size_t i = 0; i < lines.size(); ++i)
    if (lines[i].rfind("movie 1039 set m_nPageFinishNum ", 0) == 0) finished.push_back(lines[i].substr(32));
  ASSERT_GE(finished.size(), 7u);
  // Page 0 comes first (it is missing), then the waited page and the one
  // after it, then the rest from there on.
  EXPECT_EQ(finished[0], "0");
  EXPECT_EQ(finished[1], "3");
  EXPECT_EQ(finished[2], "4");
  EXPECT_EQ(finished[3], "5");
  const auto again = std::find(lines.begin(), lines.end(), "-- ask 3 again");
  ASSERT_NE(again, lines.end());
  EXPECT_EQ(std::vector<std::string>(again + 1, std::min(again + 3, lines.end())),
            (std::vector<std::string>{"movie 1039 set m_nPageFinishNum 3", "movie 1039 play Page_Finish"}));
}

TEST_F(PageDelivery, ACacheFileThatCannotBeWrittenLeavesNoPartOfItAndThePageUnanswered) {
  auto lines = fnWithDialog([&](CqTamsoViewerDlg& dlg) {
    dlg.fnSetViewMode(kViewReader);
    auto* store = fnOpenOnlineBook(dlg);
    const fs::path download = store->fnGetPagePath(2);
    fnWriteTestFile(download, fnPageBytes(2));
    ASSERT_EQ(store->fnLoadDownloadedPage(download), 2);
    const fs::path cache = store->fnGetDecodedPagePath(2);
    // Files may grow to 1000 bytes only: the page's write stops part-way.
    struct rlimit old {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    const auto oldSignal = signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old;
    small.rlim_cur = 1000;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    // The failed write ends the command with a file error.
    CqDriver::fnGetActive()->fnTrace("-- ask 2, no room");
    EXPECT_THROW(dlg.fnOnReaderCommand(u"MN_SINGLE_PAGE_LOAD_PAGE", u"2", 0), CqFileException);
    setrlimit(RLIMIT_FSIZE, &old);
    signal(SIGXFSZ, oldSignal);
    EXPECT_FALSE(fs::exists(cache));
    // With room again the page is answered, its file whole.
    CqDriver::fnGetActive()->fnTrace("-- ask 2 again");
    dlg.fnOnReaderCommand(u"MN_SINGLE_PAGE_LOAD_PAGE", u"2", 0);
    EXPECT_EQ(fnReadTestFile(cache), fnPageBytes(2));
  });
  const auto fnAnswers = [&](const std::string& from, const std::string& to) {
    const auto begin = std::find(lines.begin(), lines.end(), from);
    const auto end = std::find(begin, lines.end(), to);
    return std::count(begin, end, std::string("movie 1039 play Page_Finish"));
  };
  EXPECT_EQ(fnAnswers("-- ask 2, no room", "-- ask 2 again"), 0);
  EXPECT_EQ(fnAnswers("-- ask 2 again", "no such line"), 1);
}

TEST_F(PageDelivery, TheAS3ReaderCountsFromOneAndIsToldWhenAPageIsNotReady) {
  auto lines = fnWithDialog([&](CqTamsoViewerDlg& dlg) {
    auto* store = fnOpenOnlineBook(dlg);
    CqDriver::fnGetActive()->fnTrace("-- ask 1");
    dlg.fnOnReaderCommandAS3(u"MN_SINGLE_PAGE_LOAD_PAGE", u"1", 0);
    // Page 1 of the AS3 reader is index 0: it comes first, then index 1.
    EXPECT_EQ(store->fnGetNextMissingPage(3), 0);
    EXPECT_EQ(store->fnGetNextMissingPage(3), 1);
    EXPECT_EQ(store->fnGetNextMissingPage(3), 3);
    EXPECT_EQ(dlg.m_nLastRequestedPage, 0);
  });
  const auto ask = std::find(lines.begin(), lines.end(), "-- ask 1");
  ASSERT_NE(ask, lines.end());
  ASSERT_NE(ask + 1, lines.end());
  EXPECT_NE(ask[1].find("fnPageNotReady"), std::string::npos) << ask[1];
}

TEST_F(PageDelivery, ALocalBookWritesThePageFileBackAndABookWithoutPagesIsAlwaysReady) {
  fnWithDialog([&](CqTamsoViewerDlg& dlg) {
    EXPECT_TRUE(dlg.fnCheckPageIsReady(5));  // nothing open: nothing to wait for
    const fs::path page = fs::path(fnUtf16ToUtf8(dlg.m_strTempPath)) / "page1.swf";
    fnWriteTestFile(page, "FWS local page");
    dlg.m_pSingleBook = std::make_unique<CqSingleBookData>();
    dlg.m_pSingleBook->fnAdd(page);
    dlg.m_pSingleBook->fnLoadPageFile(page);
    fs::remove(page);
    EXPECT_TRUE(dlg.fnCheckPageIsReady(0));
    EXPECT_EQ(fnReadTestFile(page), "FWS local page");
    EXPECT_FALSE(dlg.fnCheckPageIsReady(1));
  });
}

TEST_F(PageDelivery, AMessageOfAStoreThatIsGoneNamesNothing) {
  auto lines = fnWithDialog([&](CqTamsoViewerDlg& dlg) {
    dlg.fnSetViewMode(kViewReader);
    auto* store = fnOpenOnlineBook(dlg);
    const auto serial = static_cast<intptr_t>(store->fnGetSerial());
    dlg.m_pPageStore = nullptr;
    dlg.m_pPageDownloadList->fnRemoveBook(u"book6");
    CqDriver::fnGetActive()->fnTrace("-- late message");
    dlg.fnOnPageDownloaded(1, serial);
    dlg.fnOnPageDownloaded(1, -1);
    dlg.fnOnPageDownloaded(0, serial);
  });
  const auto late = std::find(lines.begin(), lines.end(), "-- late message");
  ASSERT_NE(late, lines.end());
  for (auto it = late + 1; it != lines.end(); ++it) EXPECT_EQ(it->find("Page_Finish"), std::string::npos) << *it;
}

TEST_F(PageDelivery, TheRestoreThreadPreparesStoredPagesWithoutWritingFiles) {
  fnWithDialog([&](CqTamsoViewerDlg& dlg) {
    const fs::path shelf = theApp.fnGetFsPath(kPathBookshelf);
    fnWriteTestFile(shelf / "book6.tmp",
                    fnStoreRecord(0, fnPageBytes(0)) + fnStoreRecord(40, "far") + fnStoreRecord(2, fnPageBytes(2)));
    auto* store = fnOpenOnlineBook(dlg);
    dlg.fnStartPageRestoreThread();
    ASSERT_TRUE(fnPumpUntil([&] { return dlg.m_hRestoreThread == kNoThread; }));
    EXPECT_TRUE(dlg.fnIsPageStoreReady());
    for (int i : {0, 2}) {
      ASSERT_NE(store->fnGetDecodedPageData(i), nullptr) << i;
      EXPECT_FALSE(fs::exists(store->fnGetDecodedPagePath(i))) << i;
    }
    EXPECT_EQ(store->fnGetPageState(1), 0);
    EXPECT_TRUE(dlg.fnCheckPageIsReady(2));
    EXPECT_TRUE(fs::exists(store->fnGetDecodedPagePath(2)));
  });
}

TEST_F(PageDelivery, ShuttingDownDuringARestoreAndADownloadLosesNothing) {
  const fs::path shelf = theApp.fnGetFsPath(kPathBookshelf);
  std::string stored;
  for (int i = 0; i < 3; ++i) stored += fnStoreRecord(static_cast<uint32_t>(i), fnPageBytes(i));
  fnWriteTestFile(shelf / "book6.tmp", stored);
  fnWithDialog([&](CqTamsoViewerDlg& dlg) {
    // Every page is held at the server: page 4 is in transfer when the dialog goes.
    s_pStore->fnSetControl(R"({"hold": ["PAGE"]})");
    auto* store = fnOpenOnlineBook(dlg);
    dlg.fnStartPageRestoreThread();
    store->fnAddPageDownload(4);
    // The dialog goes at once: the thread is stopped, the download ends.
  });
  // Dl.dat keeps the book; its store keeps pages 0 to 2 (restored or not).
  fs::create_directories(m_scratch / "work");
  CqSinglePageDownloadMngr list(shelf, m_scratch / "work", [](uintptr_t, intptr_t) {});
  auto* book = list.fnFindBook(u"book6");
  ASSERT_NE(book, nullptr);
  EXPECT_EQ(book->fnGetPageCount(), 6);
  book->fnRestoreAll();
  for (int i = 0; i < 3; ++i) EXPECT_EQ(book->fnGetPageState(i), 1) << i;
}
