// The program from its start to its end under the driver: the start-up
// roads, the window commands, the timers, the shut-down.
#include <gtest/gtest.h>

#include <filesystem>

#include "../library/BookshelfTestBytes.h"
#include "DriverTest.h"
#include "app/App.h"
#include "app/TamsoViewerDlg.h"
#include "platform/Driver.h"
#include "platform/Folders.h"

namespace fs = std::filesystem;

namespace {

class Startup : public CqDriverTest {
 protected:
  Startup() {
    setenv("LANG", "C", 1);
    unsetenv("LC_ALL");
    unsetenv("LC_MESSAGES");
    setenv("TAMSO_OPEN_COMMAND", "true", 1);  // nothing opens a browser here
    theApp.fnReset();
  }
  ~Startup() override {
    unsetenv("TAMSO_OPEN_COMMAND");
    theApp.fnReset();
  }

  void fnRun(const std::string& name, std::vector<std::u16string> args, const std::function<void()>& before = {}) {
    const fs::path data = TAMSO_TEST_DATA;
    fnRunScript(data / (name + ".script"), data / (name + ".golden"), [&] {
      if (before) before();
      theApp.InitInstance(args);
    });
  }
};

}  // namespace

TEST_F(Startup, APlainStartRunsUntilTheExitButton) {
  fnRun("startup", {});
  // The shut-down saved the user's data.
  EXPECT_TRUE(fs::exists(fnGetDocumentsFolder() / "Tamso/User.dat"));
  EXPECT_EQ(theApp.m_nLastPage, 0);
}

TEST_F(Startup, AServiceStartStaysHidden) { fnRun("service", {u"Service"}); }

TEST_F(Startup, AnOldPlayerEndsTheProgramWithItsMessage) {
  fnRun("oldplayer", {}, [] { CqDriver::fnGetActive()->fnPlay("movie version 9"); });
  EXPECT_TRUE(fs::exists(fnGetDocumentsFolder() / "Tamso/User.dat"));  // the destroy handler still saved
}

TEST_F(Startup, TheSystemMenusCloseIsTheExitButton) { fnRun("sysclose", {}); }

TEST_F(Startup, CentredWindowsSitOnTheScreenNotOnTheWorkArea) {
  setenv("TAMSO_WORK_AREA", "1920x1040+0+0", 1);
  fnRun("placement", {});
  unsetenv("TAMSO_WORK_AREA");
}

TEST_F(Startup, WithoutADocumentsFolderTheDataIsKeptInTheMovieFolder) {
  const fs::path blocker = m_scratch / "blocker";
  fnWriteTestFile(blocker, "a file, not a folder");
  setenv("TAMSO_DOCUMENTS_DIR", (blocker / "Documents").c_str(), 1);
  fnResetFolders();
  fnRun("nodocuments", {});
  const std::u16string movies = fnGetProgramFolder().u16string() + u"/Tamso/";
  EXPECT_EQ(theApp.fnGetPath(kPathData), movies);
  EXPECT_EQ(theApp.fnGetPath(kPathBookshelf), movies + u"Bookshelf/");
  EXPECT_TRUE(fs::exists(fs::path(movies) / "User.dat"));
  EXPECT_TRUE(fs::exists(fs::path(movies) / "Bookshelf/.pbm"));
  EXPECT_FALSE(fs::exists(blocker / "Documents"));
  // The next start finds the option chosen.
  theApp.fnReset();
  fnRun("nodocuments-again", {});
  EXPECT_EQ(theApp.m_nSkinOption, 1);
}

TEST_F(Startup, FullScreenAndBack) { fnRun("fullscreen", {}); }

namespace {

// The running main dialog, found by its title.
CqTamsoViewerDlg* fnMainDialog() { return dynamic_cast<CqTamsoViewerDlg*>(CqWnd::fnFindWindow(u"TamsoViewer")); }

// A User.dat of the current form with the given download queue section.
std::string fnUserDat(uint32_t flip, const std::string& queue) {
  using namespace catalogue_test;
  return "\xFF\xFE\xFF\x0B" + std::string("T\0a\0m\0s\0o\0V\0i\0e\0w\0e\0r\0", 22) + fnLe32(0x40001) + fnText(u"") +
         fnLe32(0) + fnLe32(3) + fnLe32(flip) + fnLe32(1) + fnLe32(1) + fnLe32(1) + fnLe32(1) + fnLe32(0) +
         std::string(4 * 4, '\0') + std::string(7 * 4, '\0') + queue;
}

}  // namespace

TEST_F(Startup, ClosingABookReturnsToTheLibrary) {
  fnRun("closebook", {}, [] {
    CqEventLoop::fnGet().fnPostTask([] {
      CqTamsoViewerDlg* dlg = fnMainDialog();
      ASSERT_NE(dlg, nullptr);
      dlg->m_strBookId = theApp.m_strOpenBookId = u"A1";
      dlg->m_bLibraryMode = 0;
      dlg->m_bReaderView = 1;
      dlg->m_nViewMode = kViewReader;
    });
  });
  EXPECT_EQ(theApp.m_strOpenBookId, u"");
}

TEST_F(Startup, TheDownloadStatusIsAnnouncedEverySecond) {
  using namespace catalogue_test;
  const std::string queue = fnLe32(1) + fnLe32(0) + fnLe32(0) + fnLe32(0) + fnText(u"A1") + fnText(u"A1.tmb") +
                            fnLe32(1000) + fnText(u"/dl") + fnText(u"A1.tmb.torrent");
  fnWriteTestFile(fnGetDocumentsFolder() / "Tamso/User.dat", fnUserDat(1, queue));
  // A worker that is half way through, as the download view would start one.
  struct CqHalfWay : CqTaskWorker {
    void fnGetProgress(double& speed, double& percent, int& state) override {
      speed = 10.0, percent = 50.0, state = stateDownload;
    }
    void fnPause() override {}
    void fnResume() override {}
    void fnStop() override {}
  };
  fnRun("status", {}, [] {
    CqEventLoop::fnGet().fnPostTask([] {
      ASSERT_NE(theApp.m_DownloadMngr.fnGetTask(0), nullptr);
      theApp.m_DownloadMngr.fnGetTask(0)->fnAttachWorker(std::make_unique<CqHalfWay>());
    });
  });
  const std::string status = fnReadTestFile(theApp.fnGetFsPath(kPathMovies) / "DownloadData.dat");
  EXPECT_NE(status.find(std::string("A\0" "1\0.\0t\0m\0b\0", 12)), std::string::npos);
}

TEST_F(Startup, AFirstRunWithLittleMemoryTurnsTheFlipEffectOff) {
  setenv("TAMSO_MEMORY_MB", "999", 1);
  fnRun("exit", {});
  EXPECT_EQ(theApp.m_bFlipEffect, 0);
  // A later run with User.dat present leaves the option alone.
  theApp.fnReset();
  fnWriteTestFile(fnGetDocumentsFolder() / "Tamso/User.dat", fnUserDat(1, catalogue_test::fnLe32(0)));
  // Each run makes the default shelves afresh, as the transcript shows.
  std::filesystem::remove(fnGetDocumentsFolder() / "Tamso/Bookshelf/.pbm");
  fnRun("exit", {});
  EXPECT_EQ(theApp.m_bFlipEffect, 1);
  // Exactly 1000 MB keeps it on a first run too.
  setenv("TAMSO_MEMORY_MB", "1000", 1);
  theApp.fnReset();
  std::filesystem::remove(fnGetDocumentsFolder() / "Tamso/User.dat");
  std::filesystem::remove(fnGetDocumentsFolder() / "Tamso/Bookshelf/.pbm");
  fnRun("exit", {});
  EXPECT_EQ(theApp.m_bFlipEffect, 1);
  unsetenv("TAMSO_MEMORY_MB");
}

TEST_F(Startup, TheAboutBoxComesFromTheSystemMenu) { fnRun("about", {}); }

TEST_F(Startup, CommandsArrivingUnderAMessageBoxRunToTheirEnd) { fnRun("reentry", {}); }
