// A driver test that runs the whole program (InitInstance) with a script and
// compares its transcript with a golden file; a set-up runs on the main
// dialog once it is up.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "DriverTest.h"
#include "TestPeers.h"
#include "Waiting.h"
#include "app/App.h"
#include "app/TamsoViewerDlg.h"
#include "net/DownloadThread.h"
#include "platform/EventLoop.h"
#include "platform/Folders.h"
#include "platform/Text.h"

class CqLibraryTest : public CqDriverTest {
 protected:
  CqLibraryTest() {
    setenv("LANG", "C", 1);
    unsetenv("LC_ALL");
    unsetenv("LC_MESSAGES");
    setenv("TAMSO_OPEN_COMMAND", "true", 1);
    fnClearProxyEnvironment();
    theApp.fnReset();
  }
  ~CqLibraryTest() override {
    unsetenv("TAMSO_OPEN_COMMAND");
    theApp.fnReset();
  }

  static CqTamsoViewerDlg* fnMainDialog() {
    return dynamic_cast<CqTamsoViewerDlg*>(CqWnd::fnFindWindow(u"TamsoViewer"));
  }

  // Runs the program with the script `name` (a path under the test data,
  // without ".script") and the command line `args`; `setUp` runs on the
  // dialog once it is up.
  void fnRun(const std::string& name, const std::function<void(CqTamsoViewerDlg&)>& setUp,
             const std::vector<std::u16string>& args = {}) {
    const std::filesystem::path data = TAMSO_TEST_DATA;
    // The default shelves are there already, so start-up shows no progress
    // window, whose pumping would run the set-up before start-up has ended.
    theApp.fnSetupFolders();
    CqPersonalBookshelfList shelves;
    for (const char16_t* shelf : {u"MyBookshelf", u"TMB", u"EPUB"}) shelves.fnAddShelf(shelf);
    shelves.fnSaveBookshelfFile(theApp.fnGetFsPath(kPathBookshelf) / ".pbm");
    std::vector<std::string> transcript = fnPlay(fnReadLines(data / (name + ".script")), [&] {
      CqEventLoop::fnGet().fnPostTask([&] {
        CqTamsoViewerDlg* dlg = fnMainDialog();
        ASSERT_NE(dlg, nullptr);
        setUp(*dlg);
      });
      theApp.InitInstance(args);
    });
    // Texts the movies get (messages, bookmark texts) name files in the
    // scratch folder; the golden file holds them as tokens.
    const std::string documents = fnGetDocumentsFolder().string(), scratch = m_scratch.fnPath().string();
    for (std::string& line : transcript) {
      for (size_t at; (at = line.find(documents)) != std::string::npos;) line.replace(at, documents.size(), "{documents}");
      for (size_t at; (at = line.find(scratch)) != std::string::npos;) line.replace(at, scratch.size(), "{scratch}");
    }
    fnCompareWithGolden(transcript, data / (name + ".golden"));
  }

  // A package fetched from nginx into the bookshelf folder and handed to the
  // book download timer, as the browser hand-off leaves it.
  void fnQueueDownload(CqTamsoViewerDlg& dlg, const std::string& url) {
    auto download = std::make_unique<CqDownloadThread>(fnUtf8ToUtf16(url), theApp.fnGetFsPath(kPathBookshelf), u"",
                                                       nullptr, nullptr, CqTransferRules::fnAnyWebAddress());
    // Finished (its worker gone) before the timer looks, so that the
    // transcript is the same on every run.
    EXPECT_TRUE(fnWaitUntil([&] { return !download->fnIsWorkerRunning(); }));
    dlg.m_arrDownloads.push_back(std::move(download));
    dlg.fnSetTimer(3010, 1000);
  }

  // Installs a package's bytes as the dialog does from a file of the
  // scratch folder; the out name, "" when refused.
  std::u16string fnInstallPackage(CqTamsoViewerDlg& dlg, const std::vector<uint8_t>& bytes) {
    const std::filesystem::path path = m_scratch / "book.tmb";
    fnWriteTestFile(path, std::string(bytes.begin(), bytes.end()));
    std::u16string outName;
    return dlg.fnImportBookPackage(path.u16string(), outName, false) ? outName : u"";
  }

  static void fnOpenBook(CqTamsoViewerDlg& dlg, const std::u16string& id) {
    dlg.m_strBookId = theApp.m_strOpenBookId = id;
    dlg.m_bLibraryMode = 0;
    dlg.m_bReaderView = 1;
    dlg.m_nViewMode = kViewReader;
  }

  std::filesystem::path fnBookshelf() const { return theApp.fnGetFsPath(kPathBookshelf); }
  std::filesystem::path fnMovies() const { return theApp.fnGetFsPath(kPathMovies); }
};
