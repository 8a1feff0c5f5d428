// Books reaching the library from disk and from outside the program, under
// the driver: the installer's pending lists and promotional package at
// start-up, a file named on the command line, files added one at a time
// and as a list, the browser add-on's address; with packages, EPUBs and
// lists written by python, damaged ones among them. Each run's transcript
// is compared with its golden file and the files it leaves are checked.
#include <gtest/gtest.h>

#include <algorithm>

#include "../library/BookshelfTestBytes.h"
#include "../library/ShelfTestHelpers.h"
#include "LibraryFixture.h"
#include "TestPeers.h"
#include "Waiting.h"
#include "app/App.h"
#include "app/HandoffFiles.h"
#include "app/TamsoViewerDlg.h"
#include "net/DownloadThread.h"
#include "platform/Exceptions.h"
#include "platform/Files.h"
#include "platform/Folders.h"
#include "platform/Text.h"

using namespace catalogue_test;
using namespace shelf_test;
namespace fs = std::filesystem;

namespace {

// Books that are opened have ids of the store's form: any other id is an
// EPUB book's.
const std::string kStartBook = "5b1d7c3e-2a4f-4e8b-9c61-7d2e0f3a4b5c";
const std::string kOpenedBook = "9e107d9d-372b-4b6f-8c2d-1a2b3c4d5e6f";
const std::string kUrlBook = "c9a646d3-9c61-4cb7-bfcd-ee2522c8f633";

class Handoffs : public CqLibraryTest {
 protected:
  Handoffs() {
    theApp.fnSetupFolders();
    fs::create_directories(fnIn());
    fnSetToken("in", fnIn().string());
  }

  void fnRun(const std::string& name, const std::vector<std::u16string>& args,
             const std::function<void(CqTamsoViewerDlg&)>& setUp = [](CqTamsoViewerDlg&) {}) {
    CqLibraryTest::fnRun("handoffs/" + name, setUp, args);
  }

  // Runs the python maker of book files.
  void fnMake(const std::string& args) {
    const fs::path maker = fs::path(TAMSO_TEST_DATA) / "handoffs" / "make_books.py";
    auto [out, status] = fnRunCommand("python3 '" + maker.string() + "' " + args + " 2>&1");
    ASSERT_EQ(status, 0) << out;
  }
  static std::string fnQ(const fs::path& path) { return "'" + path.string() + "'"; }

  fs::path fnIn() const { return fnGetDocumentsFolder() / "in"; }
  fs::path fnTemp() const { return fnGetTempFolder(); }

  // The personal shelves as stored: name and ids of each.
  std::string fnShelves() const {
    CqPersonalBookshelfList shelves;
    shelves.fnReadBookshelfFile(fnBookshelf() / ".pbm");
    return fnShelvesText(shelves);
  }
  static std::vector<std::string> fnIds() {
    std::vector<std::string> ids;
    for (const auto& book : theApp.m_BookshelfMngr.fnGetBooks()) ids.push_back(fnUtf16ToUtf8(book.fnGetID()));
    return ids;
  }
};

using Ids = std::vector<std::string>;

}  // namespace

TEST_F(Handoffs, PendingListsAndThePromotionalPackageAreAddedAtStartUp) {
  fnMake("package " + fnQ(fnIn() / "First.tmb") + " bk-first 'First, Book'");
  fnMake("epub " + fnQ(fnIn() / "Novel.epub") + " 'A Novel' --cover");
  fnWriteTestFile(fnIn() / "Notes.tme", "tme book");
  fnMake("uabdat " + fnQ(fnBookshelf() / "Uab.dat") + " TamsoViewer 1 " + fnQ(fnIn() / "First.tmb") + " " +
         fnQ(fnIn() / "Novel.epub") + " " + fnQ(fnIn() / "Notes.tme"));
  // 150 lines: the first 101 are taken.
  std::string lines;
  for (int i = 1; i <= 150; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "t%03d.tme", i);
    fnWriteTestFile(fnIn() / name, name);
    lines += " " + fnQ(fnIn() / name);
  }
  fnMake("uabtxt " + fnQ(fnBookshelf() / "Uab.txt") + lines);
  fnMake("package " + fnQ(fnTemp() / "TamsoPromo.tmb") + " bk-promo Promo");
  fnWriteTestFile(fnTemp() / "TamsoInstall.msi", "installer");

  fnRun("pending", {});

  EXPECT_EQ(fnIds(), (Ids{"bk-first", "novel", "bk-promo"}));
  for (const char* gone : {"Uab.dat", "Uab.txt"}) EXPECT_FALSE(fs::exists(fnBookshelf() / gone)) << gone;
  EXPECT_FALSE(fs::exists(fnTemp() / "TamsoPromo.tmb"));
  EXPECT_FALSE(fs::exists(fnTemp() / "TamsoInstall.msi"));
  // Stored copies, byte for byte.
  EXPECT_EQ(fnReadTestFile(fnBookshelf() / "bk-first.tmb"), fnReadTestFile(fnIn() / "First.tmb"));
  EXPECT_EQ(fnReadTestFile(fnBookshelf() / "novel.epub"), fnReadTestFile(fnIn() / "Novel.epub"));
  EXPECT_EQ(fnReadTestFile(fnBookshelf() / "notes.tme"), "tme book");
  EXPECT_TRUE(fs::exists(fnBookshelf() / "bk-promo.tmb"));
  EXPECT_EQ(fnReadTestFile(fnBookshelf() / "t101.tme"), "t101.tme");
  EXPECT_FALSE(fs::exists(fnBookshelf() / "t102.tme"));
  // The EPUB's cover from the publication, hidden.
  EXPECT_EQ(fnReadTestFile(fnBookshelf() / "novel_Big.tmb"), "\xff\xd8\xff\xe0 cover image \xff\xd9");
  EXPECT_EQ(fnGetFileAttributes(fnBookshelf() / "novel_Big.tmb"), kFileAttributeHidden | kFileAttributeNotContentIndexed);
  // The promotional package is on no shelf.
  std::string tme = "TME: notes";
  for (int i = 1; i <= 101; ++i) {
    char id[8];
    std::snprintf(id, sizeof id, "t%03d", i);
    tme += std::string(" ") + id;
  }
  EXPECT_EQ(fnShelves(), "MyBookshelf:\nTMB: bk-first\nEPUB: novel\n" + tme + "\n");
  // The EPUB's record: texts cleaned for the list files.
  const CqBookData* novel = theApp.m_BookshelfMngr.fnFindBook(u"novel");
  ASSERT_NE(novel, nullptr);
  EXPECT_EQ(novel->fnGetKind(), 1u);
  EXPECT_EQ(novel->fnGetInfoText1(), u"A Novel");
  EXPECT_EQ(novel->fnGetInfoText2(), u"Books   Co");
  EXPECT_EQ(novel->fnGetInfoText3(), u"Ann Author\uFF0C Jr.");
  EXPECT_EQ(novel->fnGetInfoText5(), u"About\uFF0C and more");
  EXPECT_EQ(novel->fnGetInfoText6(), u"rel\uFF0C one   two");
  EXPECT_EQ(novel->fnGetContentFile(), u"novel.tmb");
  EXPECT_EQ(novel->fnGetCoverFile(), u"novel_Big.tmb");
  // The work folder went.
  EXPECT_FALSE(fs::exists(fnTemp() / "~qdnovel"));
}

TEST_F(Handoffs, BadPendingFilesAreDeletedAndLoseNothing) {
  for (const char* name : {"A", "B", "C"}) fnMake("package " + fnQ(fnIn() / (std::string(name) + ".tmb")) + " bk-" + name + " " + name);
  fnMake("package " + fnQ(fnIn() / "Cut.tmb") + " bk-cut Cut --cut");
  // Another application's list is deleted unread.
  fnMake("uabdat " + fnQ(fnBookshelf() / "Uab.dat") + " OtherViewer 1 " + fnQ(fnIn() / "C.tmb"));
  // A damaged package ends the text list: what came before it stays.
  fnMake("uabtxt " + fnQ(fnBookshelf() / "Uab.txt") + " " + fnQ(fnIn() / "A.tmb") + " " + fnQ(fnIn() / "B.tmb") + " " +
         fnQ(fnIn() / "Cut.tmb") + " " + fnQ(fnIn() / "C.tmb"));
  fnMake("package " + fnQ(fnTemp() / "TamsoPromo.tmb") + " bk-promo Promo --cut");
  fnWriteTestFile(fnTemp() / "TamsoInstall.msi", "installer");

  fnRun("pending-bad", {});

  EXPECT_EQ(fnIds(), (Ids{"bk-A", "bk-B"}));
  EXPECT_FALSE(fs::exists(fnBookshelf() / "Uab.dat"));
  EXPECT_FALSE(fs::exists(fnBookshelf() / "Uab.txt"));
  EXPECT_FALSE(fs::exists(fnBookshelf() / "bk-C.tmb"));
  // The damaged promotional package goes; the installer file stays.
  EXPECT_FALSE(fs::exists(fnTemp() / "TamsoPromo.tmb"));
  EXPECT_TRUE(fs::exists(fnTemp() / "TamsoInstall.msi"));
  EXPECT_EQ(fnShelves(), "MyBookshelf:\nTMB: bk-A bk-B\nEPUB:\n");
  // The files handed in are untouched.
  EXPECT_TRUE(fs::exists(fnIn() / "Cut.tmb"));
}

TEST_F(Handoffs, ADamagedUabDatAddsNothingAndIsDeleted) {
  fnMake("package " + fnQ(fnIn() / "A.tmb") + " bk-A A");
  fnMake("uabdat " + fnQ(fnBookshelf() / "Uab.dat") + " TamsoViewer 1 " + fnQ(fnIn() / "A.tmb") + " " +
         fnQ(fnIn() / "A.tmb"));
  const std::string whole = fnReadTestFile(fnBookshelf() / "Uab.dat");
  fnWriteTestFile(fnBookshelf() / "Uab.dat", whole.substr(0, whole.size() - 7));
  fnRun("pending-damaged", {});
  EXPECT_TRUE(fnIds().empty());
  EXPECT_FALSE(fs::exists(fnBookshelf() / "Uab.dat"));
}

TEST_F(Handoffs, AFileNamedAtStartUpIsAddedAndOpened) {
  fnMake("package " + fnQ(fnIn() / "My Book.tmb") + " " + kStartBook + " 'Start Book' --readable");
  fnRun("startfile", {(fnIn() / "My Book.tmb").u16string()});
  EXPECT_EQ(fnIds(), (Ids{kStartBook}));
  EXPECT_EQ(fnReadTestFile(fnBookshelf() / (kStartBook + ".tmb")), fnReadTestFile(fnIn() / "My Book.tmb"));
  EXPECT_FALSE(fs::exists(fnBookshelf() / ".tmptmb"));
  EXPECT_EQ(fnShelves(), "MyBookshelf:\nTMB: " + kStartBook + "\nEPUB:\n");
}

TEST_F(Handoffs, AnUpperCaseTmbnAtStartUpIsTakenForAPackage) {
  fnWriteTestFile(fnIn() / "x.TMBN", "not a package");
  fnRun("startfile-tmbn", {(fnIn() / "x.TMBN").u16string()});
  EXPECT_TRUE(fnIds().empty());
  EXPECT_FALSE(fs::exists(fnBookshelf() / ".tmptmb"));
  EXPECT_EQ(fnReadTestFile(fnIn() / "x.TMBN"), "not a package");
}

TEST_F(Handoffs, FilesAddedOneAtATime) {
  fnWriteTestFile(fnIn() / "a.b.tme", "ab");
  fnWriteTestFile(fnIn() / ".tme", "no name");
  fnWriteTestFile(fnIn() / "dir.tme", "folder in the way");
  fs::create_directories(fnBookshelf() / "dir.tme");
  fnMake("epub " + fnQ(fnIn() / "Damaged.epub") + " Damaged --damaged");
  fnMake("epub " + fnQ(fnIn() / "Plain.epub") + " 'Plain, Title' --tamsoid 'store,1&2'");
  fnWriteTestFile(fnMovies() / "epubCover.jpg", "default cover");
  fnMake("package " + fnQ(fnIn() / "Cut.tmb") + " bk-cut Cut --cut");
  fnMake("package " + fnQ(fnIn() / "P.tmb") + " bk-p P");
  std::vector<int> results;
  fnRun("addfiles", {}, [&](CqTamsoViewerDlg& dlg) {
    results.push_back(dlg.fnAddTmeFile((fnIn() / "a.b.tme").u16string(), false));
    results.push_back(dlg.fnAddTmeFile((fnIn() / ".tme").u16string(), false));
    results.push_back(dlg.fnAddTmeFile((fnIn() / "dir.tme").u16string(), false));
    results.push_back(dlg.fnAddEpubFile((fnIn() / "Damaged.epub").u16string(), u"Damaged.epub", false));
    results.push_back(dlg.fnAddEpubFile((fnIn() / "Plain.epub").u16string(), u"Plain.epub", false));
    // Again: the record stays, the question comes, "No" keeps the copy.
    results.push_back(dlg.fnAddEpubFile((fnIn() / "Plain.epub").u16string(), u"Plain.epub", false));
    results.push_back(dlg.fnAddPackageFile((fnIn() / "Cut.tmb").u16string(), false));
    results.push_back(dlg.fnAddPackageFile((fnIn() / "P.tmb").u16string(), false));
    results.push_back(dlg.fnAddPackageFile((fnIn() / "P.tmb").u16string(), false));
    // The stored copy itself is in place: nothing to ask or delete.
    results.push_back(dlg.fnAddPackageFile((fnBookshelf() / "bk-p.tmb").u16string(), false));
    results.push_back(dlg.fnAddEpubFile(u"", u"", false));
  });
  EXPECT_EQ(results, (std::vector<int>{1, 0, 0, 0, 1, 0, 0, 1, 0, 1, 1}));
  EXPECT_EQ(fnReadTestFile(fnBookshelf() / "a.b.tme"), "ab");
  EXPECT_FALSE(fs::exists(fnBookshelf() / ".tme"));
  EXPECT_TRUE(fs::is_directory(fnBookshelf() / "dir.tme"));
  const std::u16string storeId = u"store\uFF0C1 2";
  EXPECT_EQ(fnIds(), (Ids{fnUtf16ToUtf8(storeId), "bk-p"}));
  EXPECT_EQ(fnReadTestFile(fnBookshelf() / (fnUtf16ToUtf8(storeId) + ".epub")), fnReadTestFile(fnIn() / "Plain.epub"));
  EXPECT_EQ(fnReadTestFile(fnBookshelf() / (fnUtf16ToUtf8(storeId) + "_Big.tmb")), "default cover");
  EXPECT_EQ(fnReadTestFile(fnBookshelf() / "bk-p.tmb"), fnReadTestFile(fnIn() / "P.tmb"));
  EXPECT_FALSE(fs::exists(fnBookshelf() / "bk-cut_Big.tmb"));
  EXPECT_EQ(theApp.m_BookshelfMngr.fnGetMainCategoryNames().front(), u"Plain\uFF0C Title");
  EXPECT_EQ(fnShelves(), "MyBookshelf:\nTMB: bk-p\nEPUB: " + fnUtf16ToUtf8(storeId) + "\nTME: a.b\n");
}

TEST_F(Handoffs, AListStopsAtAnUnreadablePackage) {
  for (const char* name : {"A", "B", "C"}) fnMake("package " + fnQ(fnIn() / (std::string(name) + ".tmb")) + " bk-" + name + " " + name);
  fnMake("epub " + fnQ(fnIn() / "Book.EPUB") + " Book");
  fnRun("addlist", {}, [&](CqTamsoViewerDlg& dlg) {
    dlg.fnAddBookFiles({(fnIn() / "A.tmb").u16string(), (fnIn() / "Book.EPUB").u16string(),
                        (fnIn() / "A.tmb").u16string(), (fnIn() / "B.tmb").u16string(),
                        (fnIn() / "missing.tmb").u16string(), (fnIn() / "C.tmb").u16string()},
                       true);
  });
  EXPECT_EQ(fnIds(), (Ids{"bk-A", "book", "bk-B"}));
  EXPECT_TRUE(fs::exists(fnBookshelf() / "book.epub"));
  EXPECT_FALSE(fs::exists(fnBookshelf() / "bk-C.tmb"));
  EXPECT_EQ(fnShelves(), "MyBookshelf:\nTMB: bk-A bk-B\nEPUB: book\n");
}

TEST_F(Handoffs, TheDefaultShelvesSortTheCatalogue) {
  fnRun("shelves", {}, [&](CqTamsoViewerDlg& dlg) {
    CqBookshelfMngr& catalogue = theApp.m_BookshelfMngr;
    for (const auto& [id, kind] : {std::pair{u"p1", 5u}, {u"e1", 1u}, {u"p2", 0u}})
      catalogue.fnAddBook(0, 0, 0, id, kind, 0, u"t", u"", u"", u"", u"", u"", u"", u"", u"", u"", u"", u"", u"", u"");
    // A user whose shelves are gone, in Traditional Chinese.
    fnDeleteFile(fnBookshelf() / ".pbm");
    dlg.m_PersonalShelves.fnRemoveAll();
    dlg.m_strLangCode = u"TC";
    dlg.fnInitPersonalBookshelves();
    // Shelves already there are left as they are.
    dlg.m_PersonalShelves.fnAddBookToShelf(u"TMB", u"other");
    dlg.fnSavePersonalShelves();
    dlg.fnInitPersonalBookshelves();
  });
  EXPECT_EQ(fnShelves(), "我的藏書:\nTMB: p1 p2 other\nEPUB: e1\n");
  EXPECT_EQ(fnReadTestFile(fnMovies() / "PBM.dat"), fnListBytes(u"command=3,我的藏書,0,TMB,3,p1,p2,other,EPUB,1,e1,"));
}

TEST_F(Handoffs, TheShelfShowsThePageDownloads) {
  fnMake("dldat " + fnQ(fnBookshelf() / "Dl.dat") + " bk-one 12.5 bk-two 100");
  fnRun("shelfprogress", {});
}

TEST_F(Handoffs, TheBrowserAddOnHandsOverAPackageAddress) {
  CqNginxPeer nginx(m_scratch / "nginx");
  ASSERT_TRUE(nginx.fnStart());
  setenv("TAMSO_CA_BUNDLE", nginx.fnCertificates().m_caCert.c_str(), 1);
  const fs::path served = nginx.fnRoot() / "books" / (kUrlBook + ".tmb");
  fnMake("package " + fnQ(served) + " " + kUrlBook + " 'From the Store' --readable");
  const std::string address = nginx.fnHttpsUrl("/books/" + kUrlBook + ".tmb");
  fnSetToken("nginx", nginx.fnHttpsUrl(""));
  const fs::path bhoUrl = theApp.fnGetFsPath(kPathProgram) / "BHOURL.dat";
  size_t afterBad = 99, afterGood = 0, afterAgain = 0;
  fnRun("bhourl", {}, [&](CqTamsoViewerDlg& dlg) {
    // Short files, a count beyond the file and another scheme: nothing.
    fnWriteTestFile(bhoUrl, "\x02");
    dlg.fnOnOpenBhoUrl();
    fnMake("bhourl " + fnQ(bhoUrl) + " '" + address + "' --count 4000");
    dlg.fnOnOpenBhoUrl();
    fnMake("bhourl " + fnQ(bhoUrl) + " 'file:///etc/passwd/x.tmb'");
    dlg.fnOnOpenBhoUrl();
    afterBad = dlg.m_arrDownloads.size();
    fnMake("bhourl " + fnQ(bhoUrl) + " '" + address + "'");
    dlg.fnOnOpenBhoUrl();
    afterGood = dlg.m_arrDownloads.size();
    // The same address again while it is still there: no second download.
    dlg.fnOnOpenBhoUrl();
    afterAgain = dlg.m_arrDownloads.size();
    // Finished (its worker gone) before the timer looks, so that the
    // transcript is the same on every run.
    EXPECT_TRUE(fnWaitUntil([&] { return dlg.m_arrDownloads.empty() || !dlg.m_arrDownloads[0]->fnIsWorkerRunning(); }));
  });
  unsetenv("TAMSO_CA_BUNDLE");
  EXPECT_EQ(afterBad, 0u);
  EXPECT_EQ(afterGood, 1u);
  EXPECT_EQ(afterAgain, 1u);
  EXPECT_EQ(fnIds(), (Ids{kUrlBook}));
  EXPECT_EQ(fnReadTestFile(fnBookshelf() / (kUrlBook + ".tmb")), fnReadTestFile(served));
}

TEST(HandoffFiles, AreReadOnlyAsFarAsTheyGo) {
  auto bytes = [](const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); };
  auto bho = [&](uint32_t count, const std::u16string& text) {
    std::string s = fnLe32(count);
    for (char16_t c : text) s += std::string{static_cast<char>(c & 0xFF), static_cast<char>(c >> 8)};
    return bytes(s);
  };
  const std::u16string url = u"https://h.example/a/b.tmb";
  EXPECT_EQ(fnParseBhoUrlFile(bho(2 * url.size(), url)), url);
  EXPECT_EQ(fnParseBhoUrlFile(bho(2 * url.size() + 1, url)), std::nullopt);  // one byte beyond
  EXPECT_EQ(fnParseBhoUrlFile(bho(2 * url.size() - 1, url)), u"https://h.example/a/b.tm");
  EXPECT_EQ(fnParseBhoUrlFile(bho(12, std::u16string(u"HTTP://x/y\0zz", 13))), std::nullopt);  // six units: "HTTP:/"
  EXPECT_EQ(fnParseBhoUrlFile(bho(20, std::u16string(u"HTTP://x/y\0zz", 13))), u"HTTP://x/y");
  EXPECT_EQ(fnParseBhoUrlFile(bho(8, u"ftp:")), std::nullopt);
  EXPECT_EQ(fnParseBhoUrlFile(bytes("\x01\x00\x00")), std::nullopt);
  EXPECT_EQ(fnParseBhoUrlFile(bytes(fnLe32(0xFFFFFFFF))), std::nullopt);

  // Uab.txt: CR LF, blank lines, UTF-8 and a Windows-1252 line.
  EXPECT_EQ(fnParsePendingTxt(bytes("/a/b.tmb\r\n\r\n  \n/c/d\xc3\xa9.tme\n/e/caf\xe9.epub")),
            (std::vector<std::u16string>{u"/a/b.tmb", u"/c/d\u00e9.tme", u"/e/caf\u00e9.epub"}));
  EXPECT_EQ(fnParsePendingTxt(bytes("a\nb\nc\n"), 2), (std::vector<std::u16string>{u"a", u"b"}));
  // Uab.dat: another version reads nothing; a count beyond the file throws.
  const std::string head = fnText(u"TamsoViewer");
  EXPECT_TRUE(fnParsePendingDat(bytes(head + fnLe32(2) + fnLe32(1) + fnText(u"x"))).empty());
  EXPECT_EQ(fnParsePendingDat(bytes(head + fnLe32(1) + fnLe32(1) + fnText(u"/x.tmb"))),
            (std::vector<std::u16string>{u"/x.tmb"}));
  EXPECT_THROW(fnParsePendingDat(bytes(head + fnLe32(1) + fnLe32(5) + fnText(u"/x.tmb"))), CqArchiveException);
}

TEST_F(Handoffs, ReplacingAStoredCopyDeletesTheBookFirst) {
  fnMake("package " + fnQ(fnIn() / "P.tmb") + " bk-p 'First Edition'");
  fnMake("package " + fnQ(fnIn() / "P2.tmb") + " bk-p 'Second Edition'");
  fnMake("package " + fnQ(fnIn() / "P3.tmb") + " bk-p 'Third Edition'");
  fnMake("epub " + fnQ(fnIn() / "E.epub") + " 'Old' --tamsoid bk-e");
  fnMake("epub " + fnQ(fnIn() / "E2.epub") + " 'New' --tamsoid bk-e --cover");
  fnMake("epub " + fnQ(fnIn() / "Escape.epub") + " 'Escape' --tamsoid ../../escape");
  fnWriteTestFile(fnIn() / "T.tme", "old tme");
  fnWriteTestFile(fnIn() / "new/T.tme", "new tme");
  std::vector<int> results;
  fnRun("replace", {}, [&](CqTamsoViewerDlg& dlg) {
    results.push_back(dlg.fnAddPackageFile((fnIn() / "P.tmb").u16string(), false));
    // The old book's annotations go with it.
    fnWriteTestFile(fnBookshelf() / "bk-p.drw", "old drawings");
    results.push_back(dlg.fnAddPackageFile((fnIn() / "P2.tmb").u16string(), false));  // Yes
    results.push_back(dlg.fnAddEpubFile((fnIn() / "E.epub").u16string(), u"E.epub", false));
    results.push_back(dlg.fnAddEpubFile((fnIn() / "E2.epub").u16string(), u"E2.epub", false));  // Yes
    results.push_back(dlg.fnAddTmeFile((fnIn() / "T.tme").u16string(), false));
    results.push_back(dlg.fnAddTmeFile((fnIn() / "new/T.tme").u16string(), true));  // without asking
    results.push_back(dlg.fnAddEpubFile((fnIn() / "Escape.epub").u16string(), u"Escape.epub", false));
    // A list without asking overwrites the package in place.
    dlg.fnAddBookFiles({(fnIn() / "P3.tmb").u16string()}, false);
  });
  EXPECT_EQ(results, (std::vector<int>{1, 1, 1, 1, 1, 1, 0}));
  EXPECT_EQ(fnIds(), (Ids{"bk-p", "bk-e"}));
  // The list put the third edition in place; the record stays the second's.
  EXPECT_EQ(fnReadTestFile(fnBookshelf() / "bk-p.tmb"), fnReadTestFile(fnIn() / "P3.tmb"));
  EXPECT_EQ(fnUtf16ToUtf8(theApp.m_BookshelfMngr.fnFindBook(u"bk-p")->fnGetInfoText1()), "Second Edition");
  EXPECT_NE(fnReadTestFile(fnBookshelf() / "bk-p.drw"), "old drawings");
  EXPECT_EQ(fnReadTestFile(fnBookshelf() / "bk-e.epub"), fnReadTestFile(fnIn() / "E2.epub"));
  EXPECT_EQ(fnUtf16ToUtf8(theApp.m_BookshelfMngr.fnFindBook(u"bk-e")->fnGetInfoText1()), "New");
  EXPECT_EQ(fnReadTestFile(fnBookshelf() / "bk-e_Big.tmb"), "\xff\xd8\xff\xe0 cover image \xff\xd9");
  // The id of a .tme book is its lower-case name, whichever road brings it.
  EXPECT_EQ(fnReadTestFile(fnBookshelf() / "t.tme"), "new tme");
  // Nothing of the escaping id was written anywhere.
  EXPECT_FALSE(fs::exists(m_scratch / "escape.epub"));
  EXPECT_FALSE(fs::exists(fnBookshelf().parent_path().parent_path() / "escape_Big.tmb"));
  EXPECT_EQ(fnShelves(), "MyBookshelf:\nTMB: bk-p\nEPUB: bk-e\nTME: t\n");
}

TEST_F(Handoffs, APackageOpenedByPathAsksBeforeReplacingTheStoredOne) {
  fnMake("package " + fnQ(fnIn() / "P.tmb") + " " + kOpenedBook + " 'First Edition' --readable");
  fnMake("package " + fnQ(fnIn() / "P2.tmb") + " " + kOpenedBook + " 'Second Edition' --readable");
  fnMake("epub " + fnQ(fnIn() / "Mag.EPUB") + " 'Mag'");
  fnWriteTestFile(fnIn() / "Note Book.TME", "tme");
  // One drawing on page 3, as the drawing list stores it.
  const std::string drawings = fnLe32(1) + fnText(u"3") + fnText(u"<drawing/>");
  fnRun("openbypath", {}, [&](CqTamsoViewerDlg& dlg) {
    dlg.fnOpenFileByPath((fnIn() / "P.tmb").u16string());
    fnWriteTestFile(fnBookshelf() / (kOpenedBook + ".drw"), drawings);
    dlg.fnOpenFileByPath((fnIn() / "P2.tmb").u16string());  // No: the stored one stays and opens
    dlg.fnOpenFileByPath((fnBookshelf() / (kOpenedBook + ".tmb")).u16string());  // the stored copy itself
    dlg.fnOpenFileByPath((fnIn() / "Mag.EPUB").u16string());
    dlg.fnOpenFileByPath((fnIn() / "Note Book.TME").u16string());
  });
  EXPECT_EQ(fnReadTestFile(fnBookshelf() / (kOpenedBook + ".tmb")), fnReadTestFile(fnIn() / "P.tmb"));
  EXPECT_EQ(fnReadTestFile(fnBookshelf() / (kOpenedBook + ".drw")), drawings);
  // The EPUB view wrote its user data into the stored copy.
  EXPECT_TRUE(fs::exists(fnBookshelf() / "mag.epub"));
  EXPECT_EQ(fnReadTestFile(fnBookshelf() / "note book.tme"), "tme");
  EXPECT_FALSE(fs::exists(fnBookshelf() / ".tmptmb"));
  EXPECT_EQ(fnIds(), (Ids{kOpenedBook, "mag"}));
  EXPECT_EQ(fnShelves(), "MyBookshelf:\nTMB: " + kOpenedBook + "\nEPUB: mag\nTME: note book\n");
}

TEST_F(Handoffs, AnAnnotationFileNamedAtStartUpIsImported) {
  fnMake("package " + fnQ(fnBookshelf() / (kOpenedBook + ".tmb")) + " " + kOpenedBook + " 'P' --readable");
  // The drawing and note files of another installation, as their lists write them.
  CqDrawDataList drawings;
  drawings.fnSetDrawData(u"3<svg w=\"2\"/>");
  drawings.fnSaveDrawData(fnIn() / "x.drw");
  CqTextDataList notes;
  notes.fnSetTextData(u"5<obj<10<20<a note");
  notes.fnSaveTextData(fnIn() / "x.txd");
  fnMake("tmbn " + fnQ(fnIn() / "Notes.tmbn") + " " + kOpenedBook + " " + fnQ(fnIn() / "x.drw") + " " + fnQ(fnIn() / "x.txd"));
  // The book is installed before timer 3019 hands the file over.
  fnRun("startfile-tmbn-import", {(fnIn() / "Notes.tmbn").u16string()}, [&](CqTamsoViewerDlg& dlg) {
    std::u16string outName;
    ASSERT_TRUE(dlg.fnImportBookPackage((fnBookshelf() / (kOpenedBook + ".tmb")).u16string(), outName, false));
  });
  EXPECT_EQ(fnReadTestFile(fnBookshelf() / (kOpenedBook + ".drw")), fnReadTestFile(fnIn() / "x.drw"));
  EXPECT_EQ(fnReadTestFile(fnBookshelf() / (kOpenedBook + ".txd")), fnReadTestFile(fnIn() / "x.txd"));
}

TEST_F(Handoffs, AFileIsOneBookWhicheverRoadBringsItAndHowItsNameIsWritten) {
  // The same EPUB (no store id) and .tme book under names that differ only
  // in case: from the command line, then chosen alone in the file dialog,
  // then as a list of two.
  fnMake("epub " + fnQ(fnIn() / "Alice.epub") + " 'Alice'");
  fs::copy_file(fnIn() / "Alice.epub", fnIn() / "ALICE.EPUB");
  fnWriteTestFile(fnIn() / "Notes.TME", "tme");
  fnWriteTestFile(fnIn() / "notes.tme", "tme");
  fnRun("onebook", {(fnIn() / "Alice.epub").u16string()});
  std::vector<std::string> stored;
  for (const auto& entry : fs::directory_iterator(fnBookshelf()))
    if (entry.path().extension() == ".epub" || entry.path().extension() == ".tme")
      stored.push_back(entry.path().filename().string());
  std::sort(stored.begin(), stored.end());
  EXPECT_EQ(stored, (std::vector<std::string>{"alice.epub", "notes.tme"}));
  EXPECT_EQ(fnReadTestFile(fnBookshelf() / "alice.epub").size(), fs::file_size(fnIn() / "Alice.epub"));
  EXPECT_EQ(fnIds(), (Ids{"alice"}));
  EXPECT_EQ(fnShelves(), "MyBookshelf:\nTMB:\nEPUB: alice\nTME: notes\n");
}
