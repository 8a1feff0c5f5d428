// The reader movies' commands under the driver: the program runs from its
// start with a book left open as opening it would leave it, the readers'
// side is played by a script, and the transcript is compared with a golden
// file; the side files are checked afterwards.
#include <gtest/gtest.h>

#include <filesystem>

#include "BookstoreSuite.h"
#include "DialogFixture.h"
#include "DriverTest.h"
#include "app/App.h"
#include "app/TamsoViewerDlg.h"
#include "platform/Folders.h"
#include "platform/Profile.h"
#include "platform/Window.h"

namespace fs = std::filesystem;

namespace {

const std::string kFullText = "<FullText><Page n='1'>Once upon a time</Page></FullText>";
const std::string kCategories = "<Category><Item page='1'>Start</Item></Category>";

// A record of the book with its full text and categories in memory, as the
// catalogue holds it once the book is installed.
void fnAddRecord(const std::u16string& id) {
  CqBookData book(0, 1, 2, id, 0, 1, u"The First Book", u"Author", u"Publisher", u"2012/03", u"1 MB", u"",
                  id + u".tmb", id + u"_FullText.xml", u"", id + u"_Cate.xml", u"", u"", u"", u"");
  theApp.m_BookshelfMngr.fnAddBook(std::move(book));
  // A record read back from User.dat has its texts only once loaded.
  CqBookData* record = theApp.m_BookshelfMngr.fnFindBook(id);
  record->fnSetFullText(std::vector<uint8_t>(kFullText.begin(), kFullText.end()));
  record->fnSetCategoryXml(std::vector<uint8_t>(kCategories.begin(), kCategories.end()));
}

class ReaderCommands : public CqDialogTest {
 protected:

  // Runs the program with the script; `open` sets up the open book once the
  // main dialog runs.
  void fnRun(const std::string& name, const std::function<void(CqTamsoViewerDlg&)>& open) {
    const fs::path data = fs::path(TAMSO_TEST_DATA) / "reader";
    fnRunScript(data / (name + ".script"), data / (name + ".golden"), [&] {
      CqEventLoop::fnGet().fnPostTask([open] {
        CqTamsoViewerDlg* dlg = fnMainDialog();
        ASSERT_NE(dlg, nullptr);
        fnAddRecord(u"3f2504e0-4f89-11d3-9a0c-0305e82c3301");
        dlg->m_strBookId = u"3f2504e0-4f89-11d3-9a0c-0305e82c3301";
        dlg->m_strBookTitle = u"The First Book";
        dlg->m_bLibraryMode = 0;
        open(*dlg);
      });
      theApp.InitInstance({});
    });
  }

};

}  // namespace

TEST_F(ReaderCommands, TheMagLoaderReaderGetsItsSettingsAndSideFiles) {
  const fs::path kept = fnGetTempFolder() / "kept.swf";
  fnWriteTestFile(kept, "FWS");
  fnRun("magloader", [](CqTamsoViewerDlg& dlg) {
    dlg.m_bReaderView = 1;
    dlg.m_nViewMode = kViewReader;
  });
  // Its own page files are not the older reader's to delete.
  EXPECT_TRUE(fs::exists(kept));
  EXPECT_EQ(theApp.m_strOpenBookId, u"");  // the book was closed
}

TEST_F(ReaderCommands, TheAS3ReaderGetsItsSettingsAndDeletesOnlyItsPageFiles) {
  const fs::path temp = fnGetTempFolder();
  // Not "~qd" names: the shut-down's clean-up would take those anyway.
  const fs::path page = temp / "page1.swf", bookXml = temp / "book.xml", outside = temp.parent_path() / "outside.swf";
  for (const auto& path : {page, bookXml, outside}) fnWriteTestFile(path, "FWS");
  const fs::path data = fnGetDocumentsFolder() / "Tamso/keep.swf";
  fnWriteTestFile(data, "not the reader's");
  fnRun("as3", [&](CqTamsoViewerDlg& dlg) {
    dlg.m_bReaderAS3View = 1;
    dlg.m_nViewMode = kViewReaderAS3;
    dlg.m_nCurrentPage = 5;
    dlg.m_strBookXmlPath = bookXml.u16string();
    dlg.m_bReopenPending = 1;
  });
  EXPECT_FALSE(fs::exists(page));
  EXPECT_FALSE(fs::exists(bookXml));
  EXPECT_TRUE(fs::exists(outside));
  EXPECT_TRUE(fs::exists(data));
  fs::remove(outside);
}

TEST_F(ReaderCommands, ATmeBookGetsItsSettingsWithoutSideFiles) {
  const fs::path bookXml = fnGetTempFolder() / "tme.xml";
  fnWriteTestFile(bookXml, "<book/>");
  fnRun("tme", [&](CqTamsoViewerDlg& dlg) {
    dlg.m_bReaderAS3View = 1;
    dlg.m_bTmeBook = 1;
    dlg.m_nViewMode = kViewReaderAS3;
    dlg.m_nGotoPage = 3;
    dlg.m_strBookXmlPath = bookXml.u16string();
  });
  EXPECT_FALSE(fs::exists(bookXml));
}

// ------------------------------------------------ keeping the session alive

namespace {

class KeepAliveTimer : public CqBookstoreSuite<ReaderCommands> {
 protected:
  // No newer version: the start-up offers nothing.
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(fnUseBookstore(R"({"sessions": ["SESSION-READ"], "version": "3.1.8"})")); }
};

}  // namespace

TEST_F(KeepAliveTimer, TheSessionIsKeptAliveEveryMinuteUntilTheBookCloses) {
  fnRun("keepalive", [](CqTamsoViewerDlg& dlg) {
    dlg.m_bReaderView = 1;
    dlg.m_nViewMode = kViewReader;
    dlg.m_strSessionToken = u"SESSION-READ";
    dlg.m_strUserId = u"reader-042";
    dlg.fnSetTimer(3012, 60000);
  });
  EXPECT_EQ(s_pStore->fnRecords("keepalive"),
            std::vector<std::string>(2, "SESSION-READ 3f2504e0-4f89-11d3-9a0c-0305e82c3301 reader-042"));
}

// ------------------------------------------- the side files, on the dialog

namespace {

class ReaderSideFiles : public CqDialogTest {
 protected:
  struct CqLoaded {
    std::vector<std::string> lines;
    std::string fullText, categories;
    bool notes = false, bookXml = false;
  };
  // The reader `id` reports the book "3f2504e0-4f89-11d3-9a0c-0305e82c3301" loaded, with the dialog as opening
  // the book leaves it and `prepare` changes it; what the files hold then.
  CqLoaded fnLoad(int id, const std::function<void(CqTamsoViewerDlg&)>& prepare = {}, bool record = true) {
    CqLoaded loaded;
    const fs::path bookXml = fnGetTempFolder() / "book.xml";
    loaded.lines = fnWithDialog([&](CqTamsoViewerDlg& dlg) {
      if (record) fnAddRecord(u"3f2504e0-4f89-11d3-9a0c-0305e82c3301");
      dlg.m_strBookId = u"3f2504e0-4f89-11d3-9a0c-0305e82c3301";
      dlg.m_bLibraryMode = 0;
      dlg.m_strBookXmlPath = bookXml.u16string();
      fnWriteTestFile(bookXml, "<book/>");
      if (id == kIdReaderAS3) dlg.m_bReaderAS3View = 1;
      if (prepare) prepare(dlg);
      dlg.OnFSCommand(id, u"MN_MAGLOAD_FINISH", u"12");
      EXPECT_EQ(dlg.m_nPageCount, 12);
      EXPECT_EQ(theApp.m_strOpenBookId, dlg.m_strBookId);
      const fs::path folder = theApp.fnGetFsPath(kPathBookshelf);
      loaded.fullText = fs::exists(folder / "3f2504e0-4f89-11d3-9a0c-0305e82c3301_FullText.xml") ? fnReadTestFile(folder / "3f2504e0-4f89-11d3-9a0c-0305e82c3301_FullText.xml") : "-";
      loaded.categories = fs::exists(folder / "3f2504e0-4f89-11d3-9a0c-0305e82c3301_Cate.xml") ? fnReadTestFile(folder / "3f2504e0-4f89-11d3-9a0c-0305e82c3301_Cate.xml") : "-";
      loaded.notes = fs::exists(folder / "3f2504e0-4f89-11d3-9a0c-0305e82c3301_Note.xml");
      loaded.bookXml = fs::exists(bookXml);
      for (const char* name : {"3f2504e0-4f89-11d3-9a0c-0305e82c3301_FullText.xml", "3f2504e0-4f89-11d3-9a0c-0305e82c3301_Cate.xml", "3f2504e0-4f89-11d3-9a0c-0305e82c3301_Note.xml"}) fs::remove(folder / name);
    });
    return loaded;
  }
  static bool fnHas(const std::vector<std::string>& lines, const std::string& pattern) {
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(pattern) != std::string::npos; });
  }
};

}  // namespace

TEST_F(ReaderSideFiles, TheRecordsTextsAreWrittenOnlyWhenMissingAndNotInFullScreen) {
  for (const int id : {kIdReader, kIdReaderAS3}) {
    SCOPED_TRACE(id);
    auto loaded = fnLoad(id);
    EXPECT_EQ(loaded.fullText, kFullText);
    EXPECT_EQ(loaded.categories, kCategories);
    EXPECT_TRUE(loaded.notes);
    // The AS3 reader's book XML has served its purpose.
    EXPECT_EQ(loaded.bookXml, id == kIdReader);

    // A full text that is there already keeps the files as they are.
    loaded = fnLoad(id, [](CqTamsoViewerDlg&) {
      fnWriteTestFile(theApp.fnGetFsPath(kPathBookshelf) / "3f2504e0-4f89-11d3-9a0c-0305e82c3301_FullText.xml", "kept");
    });
    EXPECT_EQ(loaded.fullText, "kept");
    EXPECT_EQ(loaded.categories, "-");

    // In full screen nothing comes from the record, even when missing.
    loaded = fnLoad(id, [](CqTamsoViewerDlg& dlg) { dlg.m_bFullScreen = 1; });
    EXPECT_EQ(loaded.fullText, "-");
    EXPECT_EQ(loaded.categories, "-");
    EXPECT_TRUE(loaded.notes);
    EXPECT_TRUE(loaded.bookXml);
    EXPECT_TRUE(fnHas(loaded.lines, "movie 1039 play FullScreenDrawText"));
  }
}

TEST_F(ReaderSideFiles, WithoutARecordNoTextsAndNoBookInformation) {
  auto loaded = fnLoad(kIdReaderAS3, {}, false);
  EXPECT_EQ(loaded.fullText, "-");
  EXPECT_EQ(loaded.categories, "-");
  EXPECT_TRUE(fnHas(loaded.lines, "fnBookSetting"));
  EXPECT_FALSE(fnHas(loaded.lines, "fnBookInfo"));
  // An id that cannot name a file writes nothing at all.
  loaded = fnLoad(kIdReader, [](CqTamsoViewerDlg& dlg) { dlg.m_strBookId = u"../3f2504e0-4f89-11d3-9a0c-0305e82c3301"; }, false);
  EXPECT_FALSE(loaded.notes);
  EXPECT_FALSE(fs::exists(theApp.fnGetFsPath(kPathBookshelf).parent_path().parent_path() / "3f2504e0-4f89-11d3-9a0c-0305e82c3301_Note.xml"));
  // Nor does it delete anything beside the bookshelf.
  const fs::path beside = theApp.fnGetFsPath(kPathBookshelf).parent_path().parent_path() / "3f2504e0-4f89-11d3-9a0c-0305e82c3301_FullText.xml";
  fnWriteTestFile(beside, "kept");
  fnWithDialog([](CqTamsoViewerDlg& dlg) {
    dlg.m_strBookId = u"../3f2504e0-4f89-11d3-9a0c-0305e82c3301";
    dlg.OnFSCommand(kIdReader, u"MN_FULLTEXT_FINISH", u"");
  });
  EXPECT_TRUE(fs::exists(beside));
}

TEST_F(ReaderSideFiles, ATmeBookHasNoSideFiles) {
  const auto loaded = fnLoad(kIdReaderAS3, [](CqTamsoViewerDlg& dlg) { dlg.m_bTmeBook = 1; });
  EXPECT_EQ(loaded.fullText, "-");
  EXPECT_FALSE(loaded.notes);
  EXPECT_FALSE(loaded.bookXml);
  EXPECT_TRUE(fnHas(loaded.lines, "fnBookInfo"));
}

TEST_F(ReaderSideFiles, APageFileThatCannotBeDeletedWaitsForTheNextFlip) {
  fnWithDialog([](CqTamsoViewerDlg& dlg) {
    dlg.m_bReaderAS3View = 1;
    const fs::path stubborn = fnGetTempFolder() / "page2.swf";  // a folder: never deleted as a file
    fs::create_directories(stubborn);
    dlg.OnFSCommand(kIdReaderAS3, u"MN_SINGLE_PAGE_LOAD_FINISH", u"file://" + stubborn.u16string());
    ASSERT_EQ(dlg.m_arrPageFilesToDelete.size(), 1u);
    EXPECT_EQ(fs::path(dlg.m_arrPageFilesToDelete[0]), stubborn);
    dlg.OnFSCommand(kIdReaderAS3, u"MN_FLIP_FINISH", u"");
    EXPECT_EQ(dlg.m_arrPageFilesToDelete.size(), 1u);
    fs::remove(stubborn);
    dlg.OnFSCommand(kIdReaderAS3, u"MN_FLIP_FINISH", u"");
    EXPECT_TRUE(dlg.m_arrPageFilesToDelete.empty());
  });
}
