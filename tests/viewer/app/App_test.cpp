// The application object: language, tables, command line, the data move of
// an older installation.
#include <gtest/gtest.h>

#include <filesystem>

#include "../library/BookshelfTestBytes.h"
#include "AppFixture.h"
#include "app/AboutDlg.h"
#include "app/App.h"
#include "app/StringTable.h"
#include "app/TamsoViewerDlg.h"
#include "app/UpdateMessageBox.h"
#include "platform/Folders.h"
#include "platform/Registry.h"

namespace fs = std::filesystem;
using namespace catalogue_test;

namespace {
// Each test starts from a freshly reset application object with its folders made and the C locale,
// as the fixture's constructor arranges.
class App : public CqAppTest {};
}  // namespace

TEST_F(App, TheLanguageChoosesTheTextsAndTheMoviesOption) {
  // Each case pairs a Windows language id with the interface index, the value the movies get, and
  // text 205. The movies number English 1 and traditional Chinese 0, unlike the interface, and
  // 3076 falls back to English.
  struct Case {
    uint16_t langId;
    int ui, option;
    const char16_t* text205;
  } cases[] = {
      {1033, 0, 1, u"Sorry! The setup is incorrect! The reader will lose some information!"},
      {1028, 1, 0, u"抱歉！設定不正確！閱讀器將遺失部分資料！"},
      {2052, 2, 2, u"抱歉！设置不正确！阅读器将丢失部分数据！"},
      {3076, 0, 1, u"Sorry! The setup is incorrect! The reader will lose some information!"},  // Hong Kong
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.langId);
    theApp.fnSetLanguage(fnLanguageFromLangId(c.langId));
    EXPECT_EQ(theApp.m_nUiLanguage, c.ui);
    EXPECT_EQ(theApp.m_nDefaultLanguage, c.option);
    EXPECT_EQ(theApp.fnLoadLangString(205), c.text205);
    EXPECT_EQ(fnLoadLangString(205), c.text205);  // the process-wide twin
  }
  EXPECT_EQ(theApp.fnLoadLangString(4), u"");  // an id without a text
  // Any other language value reads English and means English to the movies.
  theApp.fnSetLanguage(7);
  // The process-wide getter agrees with the object after a fallback, not only after a listed
  // language.
  EXPECT_EQ(fnGetUiLanguage(), 0);
  EXPECT_EQ(theApp.m_nDefaultLanguage, 1);
  EXPECT_EQ(theApp.fnLoadLangString(178), u"About Tamso");
}

TEST_F(App, EveryTextHasItsTwoTranslations) {
  // For every listed id, the texts at id, id+1 and id+2 must all exist.
  for (int id : fnGetTableIds()) {
    SCOPED_TRACE(id);
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(fnFindTableString(id + i).empty());
    // A translation differs from the English text unless it is a name.
    if (fnFindTableString(id) != u" ") {
      // Only id+1 is compared with the English text, so id+2 may equal it, and an English text of
      // a single space skips the check.
      EXPECT_NE(fnFindTableString(id + 1), fnFindTableString(id));
    }
  }
  // Id 4 has no text, which matches fnLoadLangString returning empty for it above.
  EXPECT_TRUE(fnFindTableString(4).empty());
}

TEST_F(App, TheTablesNameTheFolders) {
  const std::u16string program = fnGetProgramFolder().u16string() + u"/";
  const std::u16string data = fnGetDocumentsFolder().u16string() + u"/Tamso/";
  EXPECT_EQ(theApp.fnGetPath(kPathProgram), program);
  EXPECT_EQ(theApp.fnGetPath(kPathMovies), program + u"Tamso/");
  EXPECT_EQ(theApp.fnGetPath(kPathData), data);
  EXPECT_EQ(theApp.fnGetPath(kPathBookshelf), data + u"Bookshelf/");
  // Index 4 is past the four named folders and gives an empty path.
  EXPECT_EQ(theApp.fnGetPath(4), u"");
  // All four folders exist because the fixture's setup made them.
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(fs::is_directory(theApp.fnGetFsPath(i))) << i;
  const std::u16string movies = program + u"Tamso/";
  // File indexes 0, 6, 7 and 10 have no file, and index 8 names the bookshelf folder, ending in a
  // slash. The rest are .dat files in the movies folder.
  const std::u16string expected[] = {u"",
                                     movies + u"BookshelfMenu.dat",
                                     movies + u"Bookshelf.dat",
                                     movies + u"Bookmark.dat",
                                     movies + u"DownloadData.dat",
                                     movies + u"Command.dat",
                                     u"",
                                     u"",
                                     data + u"Bookshelf/",
                                     movies + u"PBM.dat",
                                     u""};
  for (int i = 0; i <= 10; ++i) EXPECT_EQ(theApp.fnGetFilePath(i), expected[i]) << i;
}

TEST_F(App, TheCommandLineNamesAServiceStartAHandOffOrAFile) {
  // Only the exact words Service and BHOURL select a mode, so lower-case service is taken as a
  // file path. /nologo only turns off the splash, so it may come before a mode word.
  struct Case {
    std::vector<std::u16string> args;
    bool service, bho, file, splash;
    std::u16string path;
  } cases[] = {
      {{}, false, false, false, true, u""},
      {{u"Service"}, true, false, false, true, u""},
      {{u"BHOURL"}, false, true, false, true, u""},
      {{u"service"}, false, false, true, true, u"service"},  // a file, kept as given
      {{u"/home/u/Book One.TMB"}, false, false, true, true, u"/home/u/Book One.TMB"},
      {{u"/nologo", u"Service"}, true, false, false, false, u""},
  };
  for (const Case& c : cases) {
    const CqCommandLine line = CqCommandLine::fnParse(c.args);
    EXPECT_EQ(line.m_bServiceMode, c.service);
    EXPECT_EQ(line.m_bBhoUrlMode, c.bho);
    EXPECT_EQ(line.m_bOpenFile, c.file);
    EXPECT_EQ(line.m_bShowSplash, c.splash);
    EXPECT_EQ(line.m_strFile, c.path);
  }
}

TEST_F(App, ASecondCopysPathGoesToTheRegistry) {
  // The path is written under the current user's BHOFilePath key as the string value Path, where
  // the test reads it back.
  theApp.fnWriteOpenFilePath(u"/books/a.tmb");
  CqRegKey key;
  ASSERT_TRUE(key.fnOpen(HKEY_CURRENT_USER, u"Software\\Vellora\\TamsoViewer\\BHOFilePath"));
  EXPECT_EQ(key.fnQueryString(u"Path"), u"/books/a.tmb");
}

TEST_F(App, AnOlderInstallationsDataMovesToTheDataFolder) {
  // The program folder holds User.dat with three books and their files.
  const fs::path program = fnGetProgramFolder();
  const fs::path oldShelf = program / "Tamso/Bookshelf";
  const fs::path newShelf = fnGetDocumentsFolder() / "Tamso/Bookshelf";
  // The book list starts with fnLe32(3), the number of records appended below.
  std::string books = fnLe32(3);
  for (const char16_t* id : {u"A1", u"B2", u"C3"}) {
    std::string record = fnLe32(3) + fnLe32(3) + fnLe32(4) + fnText(id) + fnLe32(5) + fnLe32(0);
    const std::u16string s(id);
    for (const std::u16string& t : std::initializer_list<std::u16string>{
             u"t", u"", u"", u"", u"", u"", s + u".tmb.tmp3", s + u"_FullText.xml", s + u"_Prev.tmb", u"", s + u"_Big.tmb",
             u"", u"", s + u".drw", s + u".txd", s + u"_Note.xml"})
      record += fnText(t);
    books += record + fnLe32(0);
    // Only four of each book's files exist. Each holds "old " plus its own name, so the test can
    // tell which copy ended up where.
    for (const std::u16string& f : {s + u".tmb", s + u"_Big.tmb", s + u".drw", s + u".txd"})
      fnWriteTestFile(oldShelf / fs::path(f), "old " + fs::path(f).string());
  }
  // B2's package is already in the new folder: that one stays.
  fnWriteTestFile(newShelf / "B2.tmb", "new B2.tmb");
  // The header bytes are written exactly as given, and the same string is later expected both in
  // the .bak and in the data folder.
  const std::string userDat = "\xFF\xFE\xFF\x0B" + std::string("T\0a\0m\0s\0o\0V\0i\0e\0w\0e\0r\0", 22) + fnLe32(0x10001) +
                              fnLe32(0) + std::string(16, '\0') + fnLe32(0) + fnLe32(0) + fnLe32(0) + fnLe32(0) +
                              fnLe32(0) + books + fnLe32(0) + fnLe32(0);
  fnWriteTestFile(program / "User.dat", userDat);

  // The fixture set the folders up before User.dat existed. Resetting and setting them up again
  // lets the setup find the older installation.
  theApp.fnReset();
  // The notice comes first; its movie's "MN_EXIT" lets the move go on.
  std::u16string noticeMovie;
  {
    CqScopedDialogResponder responder([&](CqDialog& dialog) {
      auto& notice = dynamic_cast<CqUpdateMessageBox&>(dialog);
      noticeMovie = notice.m_strMoviePath;
      // The notice must open at its fixed width.
      EXPECT_EQ(notice.fnGetWindowRect().fnWidth(), CqUpdateMessageBox::kWidth);
      notice.OnFSCommand(kIdMovieInPlace, u"MN_EXIT", u"");
    });
    theApp.fnSetupFolders();
  }
  EXPECT_EQ(fs::path(noticeMovie), program / "Tamso/MoveData.tv");
  EXPECT_TRUE(fnTakeMessages().empty());
  // B2.drw moves although B2.tmb stayed, so each file is decided on its own.
  for (const char* f : {"A1.tmb", "A1_Big.tmb", "A1.drw", "A1.txd", "C3.tmb", "C3.txd", "B2.drw"}) {
    EXPECT_EQ(fnReadTestFile(newShelf / f), std::string("old ") + f) << f;
    EXPECT_FALSE(fs::exists(oldShelf / f)) << f;
  }
  EXPECT_EQ(fnReadTestFile(newShelf / "B2.tmb"), "new B2.tmb");
  EXPECT_FALSE(fs::exists(oldShelf / "B2.tmb"));
  // The original survives byte for byte, both as a .bak beside the program and as the data
  // folder's User.dat.
  EXPECT_EQ(fnReadTestFile(program / "User.dat.bak"), userDat);
  EXPECT_FALSE(fs::exists(program / "User.dat"));
  EXPECT_EQ(fnReadTestFile(fnGetDocumentsFolder() / "Tamso/User.dat"), userDat);
  // Loaded again from its new place, which also wrote the library's lists.
  EXPECT_EQ(theApp.m_BookshelfMngr.fnGetBookCount(), 3);
  // Loading no longer points at the program folder, and no move progress object is held.
  EXPECT_FALSE(theApp.m_bLoadFromProgramFolder);
  EXPECT_EQ(theApp.m_pMoveProgress, nullptr);
  EXPECT_TRUE(fs::exists(fs::path(theApp.fnGetFilePath(kFileBookshelf))));
}

TEST_F(App, TheAboutBoxNamesTheVersionInTheInterfaceLanguage) {
  std::u16string caption, text, ok;
  CqScopedDialogResponder responder([&](CqDialog& dialog) {
    auto& about = dynamic_cast<CAboutDlg&>(dialog);
    caption = about.fnGetWindowText(), text = about.fnGetText(), ok = about.fnGetOkLabel();
    about.EndDialog(IDOK);
  });
  CAboutDlg english;
  EXPECT_EQ(english.DoModal(), IDOK);
  EXPECT_EQ(caption, u"About Tamso");
  EXPECT_EQ(text, u"Tamso Viewer \nVersion 3.1.8\n" + theApp.fnLoadLangString(285));
  EXPECT_EQ(ok, u"OK");
  // Language value 2 gives simplified Chinese, and the responder, still in scope, fills the three
  // strings again.
  theApp.fnSetLanguage(2);
  CAboutDlg chinese;
  chinese.DoModal();
  EXPECT_EQ(caption, u"关于 Tamso");
  // Only the first line, 11 characters up to and including the newline, is compared.
  EXPECT_EQ(text.substr(0, 11), u"Tamso 阅读器 \n");
  EXPECT_EQ(ok, u"确定");
}
