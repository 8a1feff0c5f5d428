// Opening a book for reading, end to end: packages of every header version
// made by the store's packager (python), "MN_READ" from the library or a
// reader movie, the sign-in, the reader view and the pages the reader asks
// for; the older versions unpacked into the page list, the newest fetched
// from the fake bookstore's page server into the page store, restored from
// it after a restart. Transcripts are compared with golden files (the
// temporary names "~qd..." written as "~qd#").
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>

#include "ChildProcess.h"
#include "OnlineBookFixture.h"
#include "DriverTest.h"
#include "Waiting.h"
#include "app/App.h"
#include "app/TamsoViewerDlg.h"
#include "library/BookHeader.h"
#include "net/SingleBookData.h"
#include "net/SinglePageDownloadMngr.h"
#include "platform/Archive.h"
#include "platform/Driver.h"
#include "platform/Files.h"
#include "platform/Folders.h"
#include "platform/Profile.h"
#include "platform/Speech.h"
#include "platform/Text.h"

namespace fs = std::filesystem;

namespace {

const fs::path kData = fs::path(TAMSO_TEST_DATA) / "open";

class OpenBook : public CqOnlineBookTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(fnUseBookstore(R"({"sessions": ["SESSION-PLAYED", "SESSION-STORED"], "version": "3.1.8"})"));
  }
  // Runs the program with the script and compares with the golden file.
  void fnRun(const std::string& name, const std::function<void()>& during = {}) { fnRunScriptIn(kData, name, during); }
};

}  // namespace

// In a process of its own, where nothing started the speech engine before.
TEST_F(OpenBook, ALocalBookOpensAfterTheSignInPageAndHandsOutItsPages) {
  if (!fnGoOnInFreshProcess()) return;
  fnPackage(kBookVersion20001, 4);
  fnRun("local-signin");
  // The book is on the bookshelf (its work files went at the end).
  EXPECT_NE(theApp.m_BookshelfMngr.fnFindBook(fnUtf8ToUtf16(kBook)), nullptr);
  // Its pages were read and left with nothing spoken: the stops on the way
  // woke no speech engine.
  EXPECT_FALSE(CqSpeechVoice::fnIsEngineAwake());
}

TEST_F(OpenBook, ALocalBookOfTheSecondVersionAnswersPagesInAnyOrderAndOpensAgain) {
  fnPackage(kBookVersion30001, 6);
  fnStoreSignIn();
  fnRun("local-reopen");
}

TEST_F(OpenBook, AnOnlineBookInTheAS3ReaderFetchesItsPagesFromThePageServer) {
  fnPackage(kBookVersion40001, 4);
  fnStoreSignIn();
  fnKnownPageServer(*s_pStore, 4);
  fnRun("online-as3");
}

TEST_F(OpenBook, AnOnlineBookComesBackFromItsPageStoreAfterARestart) {
  fnPackage(kBookVersion50001, 6);
  fnStoreSignIn();
  fnKnownPageServer(*s_pStore, 6);
  // The last page cannot be fetched: the book stays unfinished.
  s_pStore->fnSetControl(R"({"sessions": ["SESSION-STORED"], "version": "3.1.8", "page_fail": {"P0006.tmb": -1}})");
  fnRun("online-jump");
  EXPECT_TRUE(fs::exists(fnShelf() / (kBook + ".tmp")));
  // The next run restores pages 1 to 5 from the store; the server is not
  // asked for them again.
  s_pStore->fnClearRecords();
  theApp.fnReset();
  fnRun("online-restart");
  for (const auto& request : s_pStore->fnRequests())
    EXPECT_EQ(request.find("P0001"), std::string::npos) << request;
}

TEST_F(OpenBook, AnOnlineBooksDownloadsStartWithTheTimerAndFetchPageOneFirst) {
  fnPackage(kBookVersion50001, 8);
  fnStoreSignIn();
  fnKnownPageServer(*s_pStore, 8);
  s_pStore->fnClearRecords();
  fnRun("online-first");
  // The page server was asked for page 1 (index 0), then for the waited
  // pages 6 and 7 (indexes 5 and 6), then for the page after them, then for
  // the others from the start.
  std::vector<std::string> pages;
  for (const auto& request : s_pStore->fnRequests()) {
    const size_t at = request.find("/P0");
    if (at != std::string::npos) pages.push_back(request.substr(at + 1, 5));
  }
  EXPECT_EQ(pages, (std::vector<std::string>{"P0001", "P0006", "P0007", "P0008", "P0002", "P0003", "P0004", "P0005"}));
}

// ------------------------------------------------ the dialog's own state

namespace {

// The dialog driven directly, with the sign-in stored.
class OpenBookState : public OpenBook {
 protected:
  void SetUp() override {
    OpenBook::SetUp();
    fnStoreSignIn();
  }
};

}  // namespace

TEST_F(OpenBookState, EveryPageOfALocalBookIsWrittenBackWithItsOwnBytes) {
  for (int pages : {1, 5}) {
    SCOPED_TRACE(pages);
    ASSERT_TRUE(s_pStore->fnMakePackage(kBookVersion30001, kBook, pages, fnShelf() / (kBook + ".tmb")));
    fnWithDialog([&](CqTamsoViewerDlg& dlg) {
      EXPECT_EQ(dlg.fnOnReaderCommand(u"MN_READ", fnUtf8ToUtf16(kBook), 0), 1);
      ASSERT_NE(dlg.m_pSingleBook, nullptr);
      EXPECT_EQ(dlg.m_strBookId, fnUtf8ToUtf16(kBook));
      ASSERT_EQ(dlg.m_pSingleBook->fnGetSize(), static_cast<size_t>(pages));
      // One page keeps its file; of more, no file stays after the opening.
      for (int i = 0; i < pages; ++i)
        EXPECT_EQ(fs::exists(dlg.m_pSingleBook->fnGetAt(static_cast<size_t>(i))), pages == 1) << i;
      for (int i = pages - 1; i >= 0; --i) {
        ASSERT_TRUE(dlg.fnCheckPageIsReady(i)) << i;
        EXPECT_EQ(fnReadTestFile(dlg.m_pSingleBook->fnGetAt(static_cast<size_t>(i))),
                  CqFakeBookstore::fnPackagedPage(i))
            << i;
      }
      EXPECT_FALSE(dlg.fnCheckPageIsReady(pages));
      EXPECT_FALSE(dlg.fnCheckPageIsReady(-1));
      // The book XML names every page file, in order, and the preview.
      const std::string xml = fnReadTestFile(fs::path(dlg.m_strBookXmlPath));
      size_t at = 0;
      for (int i = 0; i < pages; ++i) {
        at = xml.find(dlg.m_pSingleBook->fnGetAt(static_cast<size_t>(i)).filename().string(), at);
        EXPECT_NE(at, std::string::npos) << i;
      }
      EXPECT_NE(xml.find(kBook + "_Prev.tmb"), std::string::npos);
      EXPECT_EQ(dlg.m_pSingleBook->fnGetTempFile(), fs::path(dlg.m_strBookXmlPath));
      const CqBookData* book = theApp.m_BookshelfMngr.fnFindBook(fnUtf8ToUtf16(kBook));
      ASSERT_NE(book, nullptr);
      EXPECT_EQ(book->fnGetInfoText1(), u"A Book");
      // The keep-alive request runs while the book is open.
      dlg.fnCloseBook();
      EXPECT_TRUE(dlg.m_strBookId.empty());
    });
  }
}

TEST_F(OpenBookState, DamagedOrMissingPackagesAreRefusedWithTheirMessage) {
  ASSERT_TRUE(s_pStore->fnMakePackage(kBookVersion30001, kBook, 3, fnShelf() / (kBook + ".tmb")));
  const std::u16string other = u"0F8FAD5B-D9CB-469F-A165-70867728950E";
  const fs::path work = fnShelf() / (kBook + ".tmb.tmp3");
  // The user closes every message box the dialog shows.
  const std::vector<std::string> closeBoxes(6, "fs 1019 MN_EXIT");
  std::vector<std::string> lines = fnPlay(closeBoxes, [&] {
    CqTamsoViewerDlg dlg;
    ASSERT_TRUE(dlg.fnCreateModeless());
    // No package at all: the installation's message, then the road's.
    EXPECT_EQ(dlg.fnOnReaderCommand(u"MN_READ", other, 0), 1);
    EXPECT_TRUE(dlg.m_strBookId.empty());  // closed again

    // A work copy cut short: the message, an empty result, no page list, no
    // side file of the copy.
    ASSERT_TRUE(dlg.fnOnReaderCommand(u"MN_READ", fnUtf8ToUtf16(kBook), 0));
    const std::string bytes = fnReadTestFile(work);
    dlg.fnCloseBook();
    dlg.m_pSingleBook.reset();
    for (const char* side : {"_Big.tmb", "_Prev.tmb"}) fs::remove(fnShelf() / (kBook + side));
    fnWriteTestFile(work, bytes.substr(0, bytes.size() - 10));
    EXPECT_EQ(dlg.fnOpenBookPackage(fnUtf8ToUtf16(kBook + ".tmb.tmp3"), 1), u"");
    EXPECT_EQ(dlg.m_pSingleBook, nullptr);
    EXPECT_FALSE(fs::exists(fnShelf() / (kBook + "_Prev.tmb")));
    // An empty copy, a missing one, and a local copy handed to the online
    // road.
    fnWriteTestFile(work, "");
    EXPECT_EQ(dlg.fnOpenBookPackage(fnUtf8ToUtf16(kBook + ".tmb.tmp3"), 1), u"");
    EXPECT_EQ(dlg.fnOpenBookPackage(u"missing.tmb.tmp2", 1), u"");
    fnWriteTestFile(work, bytes);
    EXPECT_EQ(dlg.fnUnpackPackageForReading(fnUtf8ToUtf16(kBook + ".tmb.tmp3"), 1), u"");
    EXPECT_EQ(dlg.m_pProgressWnd, nullptr);
    dlg.DestroyWindow();
  });
  // The texts of the message boxes: what the box movie was told to show.
  std::vector<std::string> shown;
  for (size_t i = 0; i + 1 < lines.size(); ++i) {
    const size_t at = lines[i].find("Command.dat \"command=");
    if (at != std::string::npos && lines[i + 1] == "movie 1019 play ErrorMessageLoad")
      shown.push_back(lines[i].substr(at + 21, lines[i].size() - at - 22));
  }
  const std::string incorrect = "Sorry! The file is incorrect! Please download it again!";
  EXPECT_EQ(shown, (std::vector<std::string>{
                       // (the transcript writes the folder as its token)
                       incorrect, "{documents}/Tamso/Bookshelf/" + fnUtf16ToUtf8(other) + ".tmb : is not correct tamso file",
                       incorrect, incorrect, incorrect, incorrect}));
}

TEST_F(OpenBookState, AnOnlineBookOpenedWithoutAPageListStillGetsItsStore) {
  ASSERT_TRUE(s_pStore->fnMakePackage(kBookVersion50001, kBook, 3, fnShelf() / (kBook + ".tmb")));
  fnWithDialog([&](CqTamsoViewerDlg& dlg) {
    // As after a hand-over start: no page-download list yet.
    dlg.fnDeletePageDownloadList();
    ASSERT_EQ(dlg.fnOnReaderCommand(u"MN_READ", fnUtf8ToUtf16(kBook), 0), 1);
    ASSERT_NE(dlg.m_pPageDownloadList, nullptr);
    ASSERT_NE(dlg.m_pPageStore, nullptr);
    EXPECT_EQ(dlg.m_pPageStore->fnGetPageCount(), 3);
    EXPECT_EQ(dlg.m_pPageStore->fnGetBookId(), fnUtf8ToUtf16(kBook));
    EXPECT_EQ(dlg.m_strPackageUrl1, fnUtf8ToUtf16(s_pStore->fnUrl("/GlobalAPIs/")));
    EXPECT_EQ(dlg.fnGetPageStorePaths().size(), 3u);
    EXPECT_NE(dlg.m_hRestoreThread, kNoThread);
    // The book XML names the store's page files.
    const std::string xml = fnReadTestFile(fs::path(dlg.m_strBookXmlPath));
    for (const auto& path : dlg.fnGetPageStorePaths())
      EXPECT_NE(xml.find(fs::path(path).filename().string()), std::string::npos);
    // Closing ends the restore at its next pass.
    dlg.fnCloseBook();
    ASSERT_TRUE(CqEventLoop::fnGet().fnRunUntil([&] { return dlg.m_hRestoreThread == kNoThread; }));
  });
}

TEST_F(OpenBookState, APageGivenUpIsFetchedAgainWhenTheReaderAsksForIt) {
  ASSERT_TRUE(s_pStore->fnMakePackage(kBookVersion50001, kBook, 3, fnShelf() / (kBook + ".tmb")));
  fnKnownPageServer(*s_pStore, 3);
  s_pStore->fnSetControl(R"({"sessions": ["SESSION-STORED"], "version": "3.1.8", "page_fail": {"P0002.tmb": -1}})");
  auto lines = fnWithDialog([&](CqTamsoViewerDlg& dlg) {
    ASSERT_EQ(dlg.fnOnReaderCommand(u"MN_READ", fnUtf8ToUtf16(kBook), 0), 1);
    CqSinglePageDownloadBookData* store = dlg.m_pPageStore;
    ASSERT_NE(store, nullptr);
    CqEventLoop& loop = CqEventLoop::fnGet();
    ASSERT_TRUE(loop.fnRunUntil([&] { return dlg.fnIsPageStoreReady(); }));
    dlg.fnRequestNextPage();
    // Pages 1 and 3 come; page 2 fails, and is tried again at the pulse
    // after each pause (the clock moves a second at a time) until given up.
    for (int pulse = 0; pulse < 4 && !store->fnIsPageFailed(1); ++pulse) {
      ASSERT_TRUE(fnPumpUntil([&] { return !store->fnIsDownloadRunning(); }));
      m_clock->fnAdvance(2000);
    }
    ASSERT_TRUE(fnPumpUntil([&] { return store->fnIsPageFailed(1) && !store->fnIsDownloadRunning(); }));
    EXPECT_EQ(store->fnGetPageState(0), 1);
    EXPECT_EQ(store->fnGetPageState(2), 1);
    // The server mends; the reader asks for the page again.
    s_pStore->fnSetControl(R"({"sessions": ["SESSION-STORED"], "version": "3.1.8"})");
    CqDriver::fnGetActive()->fnTrace("-- ask again");
    dlg.fnOnReaderCommand(u"MN_SINGLE_PAGE_LOAD_PAGE", u"1", 0);
    ASSERT_TRUE(fnPumpUntil([&] {
      const auto transcript = CqDriver::fnGetActive()->fnGetTranscript();
      const auto again = std::find(transcript.begin(), transcript.end(), "-- ask again");
      return std::find(again, transcript.end(), "movie 1039 set m_nPageFinishNum 1") != transcript.end();
    }));
    dlg.fnCloseBook();
  });
  const auto again = std::find(lines.begin(), lines.end(), "-- ask again");
  ASSERT_NE(again, lines.end());
  EXPECT_NE(std::find(again, lines.end(), "movie 1039 set m_nPageFinishNum 1"), lines.end());
}

// ------------------------------------------- the reader's commands, opened

TEST_F(OpenBook, TheMagLoaderReaderOfAnOpenedBookGetsItsSettingsAndKeepsTheSessionAlive) {
  fnPackage(kBookVersion30001, 6);
  fnStoreSignIn();
  s_pStore->fnClearRecords();
  fnRun("read-commands");
  // One keep-alive in the minute the book was open, with the stored session.
  EXPECT_EQ(s_pStore->fnRecords("keepalive"),
            std::vector<std::string>{"SESSION-STORED " + kBook + " reader-042"});
}

TEST_F(OpenBook, TheAS3ReaderOfAnOnlineBookGetsItsPagesFromTheServicesPageList) {
  fnPackage(kBookVersion40001, 4);
  fnStoreSignIn();
  s_pStore->fnClearRecords();
  fnRun("read-commands-as3");
  // The page list came from GETPAGE, and the pages from its address base.
  const auto requests = s_pStore->fnRequests();
  const auto asked = [&](const std::string& text) {
    return std::any_of(requests.begin(), requests.end(),
                       [&](const std::string& r) { return r.find(text) != std::string::npos; });
  };
  EXPECT_TRUE(asked("/svc/GETPAGE.aspx?otp=SESSION%2DSTORED&bookid="));
  for (const char* page : {"P0001.tmb", "P0004.tmb"}) EXPECT_TRUE(asked("/pages/" + kBook + "/" + page)) << page;
}
