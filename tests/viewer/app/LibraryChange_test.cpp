// Books added, installed and deleted while the program may be killed at any
// moment: the next start holds each book whole or none of it, and nothing
// of the copies and saves the killed run had under way. The program runs as
// a child under --drive and is killed (SIGKILL) once its transcript shows
// how far it got; what the next start leaves is read from disk. Also, under
// the driver: a package whose files are another book's is refused, and a
// start settles a journal and leftovers as a killed run leaves them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <set>

#include "../library/ShelfTestHelpers.h"
#include "ChildProcess.h"
#include "LibraryFixture.h"
#include "PowerCut.h"
#include "ScratchFolder.h"
#include "app/App.h"
#include "app/TamsoViewerDlg.h"
#include "library/BookshelfMngr.h"
#include "library/LibraryJournal.h"
#include "library/PersonalBookshelf.h"
#include "platform/DiskCallLog.h"
#include "platform/Files.h"
#include "platform/Folders.h"
#include "platform/Text.h"

using namespace shelf_test;
namespace fs = std::filesystem;

namespace {

const char* const kSideFiles[] = {".tmb.tmp3", "_Big.tmb", "_Cate.xml", "_Prev.tmb", "_FullText.xml", "_LOGO.tmb"};

// Runs the python maker of book files.
void fnMake(const std::string& args) {
  const fs::path maker = fs::path(TAMSO_TEST_DATA) / "handoffs" / "make_books.py";
  auto [out, status] = fnRunCommand("python3 '" + maker.string() + "' " + args + " 2>&1");
  ASSERT_EQ(status, 0) << out;
}

std::string fnQ(const fs::path& path) { return "'" + path.string() + "'"; }

// The ids on each personal shelf as stored: "name: id id\n" per shelf.
std::string fnStoredShelves(const fs::path& bookshelf) {
  CqPersonalBookshelfList shelves;
  shelves.fnReadBookshelfFile(bookshelf / ".pbm");
  return fnShelvesText(shelves);
}

std::vector<std::string> fnStoredIds() {
  std::vector<std::string> ids;
  for (const auto& book : theApp.m_BookshelfMngr.fnGetBooks()) ids.push_back(fnUtf16ToUtf8(book.fnGetID()));
  return ids;
}

// The library as User.dat holds it.
void fnLoadLibrary() {
  theApp.fnReset();
  theApp.fnSetupFolders();
  theApp.fnLoadUserData();
}

// What a copy or save under way, or the journal, left in a folder.
std::vector<std::string> fnUnfinishedWork(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) {
    const std::string name = e.path().filename().string();
    if (fnIsLeftoverName(name) || name == ".journal" || name == ".tmptmb") names.push_back(name);
  }
  return names;
}

class KilledMidWork : public ::testing::Test {
 protected:
  KilledMidWork() {
    setenv("TAMSO_OPEN_COMMAND", "true", 1);
    theApp.fnReset();
  }
  ~KilledMidWork() override {
    unsetenv("TAMSO_OPEN_COMMAND");
    theApp.fnReset();
  }

  // The program under the driver, up and waiting for input.
  static std::unique_ptr<CqChild> fnStart(const std::vector<std::string>& args = {}) {
    std::vector<std::string> argv = {TAMSO_BINARY, "--drive"};
    argv.insert(argv.end(), args.begin(), args.end());
    auto child = std::make_unique<CqChild>(argv);
    EXPECT_TRUE(child->fnWaitFor("dialog CqTamsoViewerDlg open")) << child->fnGetOutput();
    return child;
  }
  // Plays `line` and waits until it has been played: a line waits for what
  // the program was doing when it came (no box or progress window pumps
  // while books are added or deleted here).
  static void fnPlayed(CqChild& child, const std::string& line) {
    const size_t from = child.fnGetOutput().size();
    child.fnWrite(line);
    ASSERT_TRUE(child.fnWaitFor("> " + line, from)) << child.fnGetOutput();
  }
  static void fnQuit(CqChild& child) {
    child.fnWrite("fs 1040 MN_EXIT");
    EXPECT_EQ(child.fnWait(), 0) << child.fnGetOutput();
  }
  // "MN_ADD_BOOK" with the file chosen; returns once the file dialog has
  // been answered.
  static void fnAddBook(CqChild& child, const fs::path& file) {
    const size_t from = child.fnGetOutput().size();
    child.fnWrite("fs 1040 MN_ADD_BOOK");
    ASSERT_TRUE(child.fnWaitFor("filedialog open", from)) << child.fnGetOutput();
    child.fnWrite("filedialog " + file.string());
    ASSERT_TRUE(child.fnWaitFor("filedialog end", from)) << child.fnGetOutput();
  }
  // "MN_DELETE"; returns once the library was told to show its shelf again.
  static void fnDeleteBook(CqChild& child, const std::string& id) {
    const size_t from = child.fnGetOutput().size();
    child.fnWrite("fs 1040 MN_DELETE " + id);
    ASSERT_TRUE(child.fnWaitFor("fnLoadBookshelf", from)) << child.fnGetOutput();
  }

  // The book with its package (`package`'s bytes), side files and shelf
  // entry, or nothing of it; and nothing of unfinished work anywhere. True
  // when the book is there.
  bool fnWholeOrNone(const std::string& id, const fs::path& package) {
    const bool there = theApp.m_BookshelfMngr.fnFindBook(fnUtf8ToUtf16(id)) != nullptr;
    const std::string shelves = fnStoredShelves(fnBookshelf());
    if (there) {
      EXPECT_EQ(fnReadTestFile(fnBookshelf() / (id + ".tmb")), fnReadTestFile(package)) << id;
      for (const char* suffix : kSideFiles) EXPECT_TRUE(fs::exists(fnBookshelf() / (id + suffix))) << id << suffix;
      const size_t tmb = shelves.find("\nTMB:");
      EXPECT_NE(shelves.substr(tmb, shelves.find('\n', tmb + 1) - tmb).find(" " + id), std::string::npos) << shelves;
    } else {
      for (const std::u16string& name : CqBookshelfMngr::fnNamesOfId(fnUtf8ToUtf16(id)))
        EXPECT_FALSE(fs::exists(fnBookshelf() / fs::path(name))) << fnUtf16ToUtf8(name);
      EXPECT_EQ(shelves.find(" " + id), std::string::npos) << shelves;
    }
    for (const fs::path& folder : {fnBookshelf(), fnData(), fnMovies()})
      EXPECT_EQ(fnUnfinishedWork(folder), std::vector<std::string>{}) << folder;
    return there;
  }

  fs::path fnData() const { return m_scratch / "documents/Tamso"; }
  fs::path fnBookshelf() const { return fnData() / "Bookshelf"; }
  fs::path fnMovies() const { return m_scratch / "program/Tamso"; }

  CqScratchFolder m_scratch;
};

}  // namespace

// A book added from disk is in the library at the next start however soon
// after the add the program is killed; a book deleted stays deleted.
TEST_F(KilledMidWork, ABookAddedOrDeletedBeforeAKillIsSoAtTheNextStart) {
  const fs::path package = m_scratch / "in/Book.tmb";
  fnMake("package " + fnQ(package) + " bk-one 'One Book'");
  {
    auto run = fnStart();
    fnAddBook(*run, package);
    fnPlayed(*run, "expect .*fnLoadBookshelf.*");
    run->fnKill();
  }
  // The list the library reads is written anew by the next start.
  fs::remove(fnMovies() / "Bookshelf.dat");
  {
    auto run = fnStart();
    const std::string list = fnReadTestFile(fnMovies() / "Bookshelf.dat");
    EXPECT_NE(list.find(fnListBytes(u",bk-one,").substr(2)), std::string::npos);
    fnLoadLibrary();
    EXPECT_TRUE(fnWholeOrNone("bk-one", package));
    fnDeleteBook(*run, "bk-one");
    fnPlayed(*run, "expect .*fnLoadBookshelf.*");
    run->fnKill();
  }
  auto run = fnStart();
  fnLoadLibrary();
  EXPECT_EQ(fnStoredIds(), std::vector<std::string>{});
  EXPECT_FALSE(fnWholeOrNone("bk-one", package));
  fnQuit(*run);
}

// Killed at varying moments while a large package comes in or goes (and,
// every other time, once the command has ended), the program leaves at
// every next start the whole book or none of it, and no copy or save it
// had under way.
TEST_F(KilledMidWork, KillsWhileABookComesAndGoesLeaveItWholeOrNone) {
  const fs::path package = m_scratch / "in/Big.tmb";
  fnMake("package " + fnQ(package) + " bk-big 'Big Book' --megabytes 16");
  std::mt19937 random(26);
  bool whole = false;
  int seenWhole = 0, seenNone = 0;
  auto run = fnStart();
  for (int kill = 0; kill < 8; ++kill) {
    SCOPED_TRACE(kill);
    if (whole) fnDeleteBook(*run, "bk-big");
    else fnAddBook(*run, package);
    // Somewhere in the copy, the side files, the saves, or after them.
    if (kill % 2) fnPlayed(*run, "expect .*fnLoadBookshelf.*");
    else run->fnDrainFor(static_cast<int>(random() % 1500));
    run->fnKill();
    // The next start, up and waiting: what it settled is on disk.
    run = fnStart();
    fnLoadLibrary();
    whole = fnWholeOrNone("bk-big", package);
    ++(whole ? seenWhole : seenNone);
  }
  fnQuit(*run);
  // Both ends were reached.
  EXPECT_GT(seenWhole, 0);
  EXPECT_GT(seenNone, 0);
}

// A package named at start-up is copied to a work copy, installed and
// opened. Killed at varying moments of that, or once the book has opened,
// the program leaves at the next start the whole book or none of it, and
// neither the work copy nor a copy under way.
TEST_F(KilledMidWork, KillsWhileAHandedOverPackageIsInstalledLeaveItWholeOrNone) {
  const fs::path package = m_scratch / "in/Handed.tmb";
  fnMake("package " + fnQ(package) + " bk-handed 'Handed Book' --megabytes 16");
  std::mt19937 random(31);
  for (int kill = 0; kill < 4; ++kill) {
    SCOPED_TRACE(kill);
    {
      auto run = fnStart({package.string()});
      // The hand-off shows its progress window first.
      ASSERT_TRUE(run->fnWaitFor("window CqProgressWnd show")) << run->fnGetOutput();
      // Opening the book (it has no readable page) ends in a box.
      if (kill % 2) ASSERT_TRUE(run->fnWaitFor("box open Tamso")) << run->fnGetOutput();
      else run->fnDrainFor(static_cast<int>(random() % 1500));
      run->fnKill();
    }
    auto run = fnStart();
    fnLoadLibrary();
    const bool whole = fnWholeOrNone("bk-handed", package);
    // Once it has opened, the book is kept.
    if (kill % 2) {
      EXPECT_TRUE(whole);
    }
    if (whole) fnDeleteBook(*run, "bk-handed");
    fnQuit(*run);
  }
}

// The installer's pending list is read at start-up; a kill while it is
// added leaves each book whole or none, and the next start adds the list
// again, whole.
TEST_F(KilledMidWork, APendingListKilledHalfWayIsAddedWholeByTheNextStart) {
  const fs::path first = m_scratch / "in/First.tmb", second = m_scratch / "in/Second.tmb";
  fnMake("package " + fnQ(first) + " bk-first First --megabytes 8");
  fnMake("package " + fnQ(second) + " bk-second Second --megabytes 8");
  fnMake("uabtxt " + fnQ(fnBookshelf() / "Uab.txt") + " " + fnQ(first) + " " + fnQ(second));
  {
    CqChild run({TAMSO_BINARY, "--drive"});
    ASSERT_TRUE(run.fnWaitFor("fnLoadBookshelf")) << run.fnGetOutput();
    run.fnKill();
  }
  auto run = fnStart();
  fnLoadLibrary();
  EXPECT_EQ(fnStoredIds(), (std::vector<std::string>{"bk-first", "bk-second"}));
  EXPECT_TRUE(fnWholeOrNone("bk-first", first));
  EXPECT_TRUE(fnWholeOrNone("bk-second", second));
  EXPECT_FALSE(fs::exists(fnBookshelf() / "Uab.txt"));
  fnQuit(*run);
}

// A pending list keeps its books' entries until it ends: after a kill the
// next start keeps what it can of them (a book that only its shelf holds,
// whole with its stored copy; a book with a record is undone, as its record
// never reached User.dat), and adding the list again does not ask whether
// to replace the books it kept (it still asks about a book that was in the
// library before the list).
TEST_F(KilledMidWork, APendingListAddedAgainDoesNotAskAboutTheBooksItStored) {
  const fs::path old = m_scratch / "in/Old.epub", first = m_scratch / "in/First.tme", novel = m_scratch / "in/Novel.epub";
  fnMake("epub " + fnQ(old) + " Old");
  fnMake("epub " + fnQ(novel) + " Novel");
  fnWriteTestFile(first, "first notes");
  // A library that holds Old already.
  fnMake("uabtxt " + fnQ(fnBookshelf() / "Uab.txt") + " " + fnQ(old));
  fnQuit(*fnStart());
  ASSERT_FALSE(fs::exists(fnBookshelf() / "Uab.txt"));
  fnMake("uabtxt " + fnQ(fnBookshelf() / "Uab.txt") + " " + fnQ(first) + " " + fnQ(novel) + " " + fnQ(old));
  {
    CqChild run({TAMSO_BINARY, "--drive"});
    // First and Novel stored; the list waits on the question about Old.
    ASSERT_TRUE(run.fnWaitFor("box open")) << run.fnGetOutput();
    EXPECT_NE(run.fnGetOutput().find(old.string() + " : the file already exist"), std::string::npos)
        << run.fnGetOutput();
    run.fnKill();
  }
  ASSERT_EQ(fnReadTestFile(fnBookshelf() / "first.tme"), "first notes");
  ASSERT_EQ(fnReadTestFile(fnBookshelf() / "novel.epub"), fnReadTestFile(novel));
  CqChild run({TAMSO_BINARY, "--drive"});
  // "No" to the question about Old, and to one that should not come.
  run.fnWrite("box no");
  run.fnWrite("box no");
  ASSERT_TRUE(run.fnWaitFor("dialog CqTamsoViewerDlg open")) << run.fnGetOutput();
  const std::string& output = run.fnGetOutput();
  for (const fs::path& stored : {first, novel})
    EXPECT_EQ(output.find(stored.string() + " : the file already exist"), std::string::npos) << output;
  EXPECT_NE(output.find(old.string() + " : the file already exist"), std::string::npos) << output;
  fnQuit(run);
  fnLoadLibrary();
  EXPECT_EQ(fnStoredIds(), (std::vector<std::string>{"old", "novel"}));
  EXPECT_EQ(fnReadTestFile(fnBookshelf() / "first.tme"), "first notes");
  EXPECT_EQ(fnReadTestFile(fnBookshelf() / "novel.epub"), fnReadTestFile(novel));
  EXPECT_EQ(fnReadTestFile(fnBookshelf() / "old.epub"), fnReadTestFile(old));
  EXPECT_EQ(fnStoredShelves(fnBookshelf()), "MyBookshelf:\nTMB:\nEPUB: old novel\nTME: first\n");
  EXPECT_FALSE(fs::exists(fnBookshelf() / "Uab.txt"));
  EXPECT_EQ(fnUnfinishedWork(fnBookshelf()), std::vector<std::string>{});
}

// ------------------------------------------------------------ under the driver

namespace {

class LibraryChanges : public CqLibraryTest {
 protected:
  LibraryChanges() {
    theApp.fnSetupFolders();
    fnSetToken("in", fnIn().string());
  }
  fs::path fnIn() const { return m_scratch / "documents/in"; }
  fs::path fnData() const { return m_scratch / "documents/Tamso"; }
  static std::vector<std::string> fnIds() { return fnStoredIds(); }
  std::set<std::string> fnShelfFiles() const {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(fnBookshelf())) names.insert(e.path().filename().string());
    return names;
  }

  // The program's folders as they are before a run, to put a power cut's
  // state over: kept aside, then put back.
  static constexpr const char* kCutFolders[] = {"documents", "program", "windows", "state"};
  fs::path fnBeforeTheRun() const { return m_scratch / "before"; }
  void fnKeepBeforeTheRun() const {
    for (const char* folder : kCutFolders) {
      fs::create_directories(m_scratch / folder);
      fs::create_directories(fnBeforeTheRun() / folder);
      fs::copy(m_scratch / folder, fnBeforeTheRun() / folder, fs::copy_options::recursive);
    }
  }
  void fnPutBackBeforeTheRun() const {
    for (const char* folder : kCutFolders) {
      fs::remove_all(m_scratch / folder);
      fs::copy(fnBeforeTheRun() / folder, m_scratch / folder, fs::copy_options::recursive);
    }
  }
};

}  // namespace

// A package whose id is another book's id + "_Big" would store its copy
// over that book's cover; one whose cover would land on another book's
// package would replace the package. Both are refused with a message
// before anything is written, alone or in a list; so is an EPUB whose cover
// would replace a package.
TEST_F(LibraryChanges, APackageWhoseFilesAreAnotherBooksIsRefused) {
  fnMake("package " + fnQ(fnIn() / "X.tmb") + " bk-x X");
  fnMake("package " + fnQ(fnIn() / "XBig.tmb") + " bk-x_Big 'X Big'");
  fnMake("package " + fnQ(fnIn() / "Y.tmb") + " bk-y Y");
  fnMake("package " + fnQ(fnIn() / "ZBig.tmb") + " bk-z_Big 'Z Big'");
  fnMake("package " + fnQ(fnIn() / "Z.tmb") + " bk-z Z");
  fnMake("epub " + fnQ(fnIn() / "Z.epub") + " 'Z Novel' --tamsoid bk-z --cover");
  std::vector<int> results;
  fnRun("libchange/taken", [&](CqTamsoViewerDlg& dlg) {
    results.push_back(dlg.fnAddPackageFile((fnIn() / "X.tmb").u16string(), false));
    results.push_back(dlg.fnAddPackageFile((fnIn() / "XBig.tmb").u16string(), false));
    dlg.fnAddBookFiles({(fnIn() / "XBig.tmb").u16string(), (fnIn() / "Y.tmb").u16string()}, true);
    results.push_back(dlg.fnAddPackageFile((fnIn() / "ZBig.tmb").u16string(), false));
    results.push_back(dlg.fnAddEpubFile((fnIn() / "Z.epub").u16string(), u"Z.epub", false));
    results.push_back(dlg.fnAddPackageFile((fnIn() / "Z.tmb").u16string(), false));
  });
  EXPECT_EQ(results, (std::vector<int>{1, 0, 1, 0, 0}));
  EXPECT_EQ(fnIds(), (std::vector<std::string>{"bk-x", "bk-y", "bk-z_Big"}));
  EXPECT_EQ(fnReadTestFile(fnBookshelf() / "bk-x_Big.tmb"), "cover");
  EXPECT_EQ(fnReadTestFile(fnBookshelf() / "bk-z_Big.tmb"), fnReadTestFile(fnIn() / "ZBig.tmb"));
  // Nothing of the refused books; the work files went at the exit.
  EXPECT_EQ(fnShelfFiles(), (std::set<std::string>{".pbm", "Dl.dat", "bk-x.tmb", "bk-x_Big.tmb", "bk-y.tmb",
                                                    "bk-y_Big.tmb", "bk-z_Big.tmb", "bk-z_Big_Big.tmb"}));
  EXPECT_EQ(fnStoredShelves(fnBookshelf()), "MyBookshelf:\nTMB: bk-x bk-y bk-z_Big\nEPUB:\n");
}

// What a killed run leaves: a journal with a book kept whole, a book half
// in, a book whose files came but no record, a book half deleted; the
// leftovers of a copy and of saves in the program's folders and the work
// copies of hand-offs. The start settles and removes them, and touches no
// other book and nothing its naming does not mark.
TEST_F(LibraryChanges, AStartSettlesWhatAKilledRunLeft) {
  CqBookshelfMngr& catalogue = theApp.m_BookshelfMngr;
  const fs::path shelf = fnBookshelf();
  auto fnBook = [&](const std::u16string& id, bool record) {
    if (record) {
      ASSERT_TRUE(catalogue.fnAddBook(3, 1, 1, id, 5, 0, u"T", u"", u"", u"", u"1.50MB", u"", id + u".tmb.tmp3", u"",
                                      id + u"_Prev.tmb", id + u"_Cate.xml", id + u"_Big.tmb", u"now", u"", u""));
    }
    for (const char16_t* suffix : {u".tmb", u".tmb.tmp3", u"_Big.tmb", u"_Cate.xml", u"_Prev.tmb"})
      fnWriteTestFile(shelf / fs::path(id + suffix), "bytes");
  };
  fnBook(u"bk-whole", true);
  fnBook(u"bk-half", true);
  fs::remove(shelf / "bk-half.tmb");
  fnBook(u"bk-new", false);
  fnBook(u"bk-gone", true);
  fnBook(u"bk-other", true);
  // A book whose id looks like a copy's leftover: its page store stays.
  fnBook(u"~qdAB", true);
  fnWriteTestFile(shelf / "~qdAB.tmp", "page store");
  ASSERT_TRUE(theApp.fnSaveUserData());
  using Entry = CqLibraryChangeEntry;
  auto fnMade = [](const std::u16string& id) {
    std::vector<std::u16string> names;
    for (const char16_t* suffix : {u".tmb", u".tmb.tmp3", u"_Big.tmb", u"_Cate.xml", u"_Prev.tmb"})
      names.push_back(id + suffix);
    return names;
  };
  std::vector<std::u16string> newFiles = fnMade(u"bk-new");
  newFiles.push_back(u"bk-other.tmb");  // never another book's
  CqLibraryJournal journal(shelf);
  for (const Entry& entry : {Entry{Entry::kAdd, u"bk-whole", u"TMB", u"bk-whole.tmb", false, fnMade(u"bk-whole")},
                             Entry{Entry::kAdd, u"bk-half", u"TMB", u"bk-half.tmb", false, fnMade(u"bk-half")},
                             Entry{Entry::kAdd, u"bk-new", u"TMB", u"bk-new.tmb", false, newFiles},
                             Entry{Entry::kDelete, u"bk-gone", u"", u"", false, catalogue.fnGetBookFiles(u"bk-gone")}})
    ASSERT_TRUE(journal.fnBegin(entry));
  for (const fs::path& leftover : {shelf / "~qd3A9F1.tmp", shelf / "~qdbk-other_Cate.xml.1F.tmp",
                                   fnData() / "~qdUser.dat.2B4C6D.tmp", fnMovies() / "~qdBookshelf.dat.7.tmp",
                                   fnGetWindowsFolder() / "~qdTamso.ini.3.tmp", fnGetStateFolder() / "~qd5E.tmp",
                                   shelf / ".tmptmb", shelf / ".tmpEPub"})
    fnWriteTestFile(leftover, "left over");
  for (const fs::path& kept : {shelf / "~qdnotes.txt", shelf / "~qd12.tmp.bak", fnData() / "qdUser.dat.1.tmp"})
    fnWriteTestFile(kept, "not ours");

  fnRun("libchange/unfinished", [](CqTamsoViewerDlg&) {});

  fnLoadLibrary();
  EXPECT_EQ(fnIds(), (std::vector<std::string>{"bk-whole", "bk-other", "~qdAB"}));
  // The work files of the books that stay went at the exit.
  EXPECT_EQ(fnShelfFiles(), (std::set<std::string>{".pbm", "Dl.dat", "bk-other.tmb", "bk-other_Big.tmb", "bk-whole.tmb",
                                                    "bk-whole_Big.tmb", "~qd12.tmp.bak", "~qdAB.tmb", "~qdAB.tmp",
                                                    "~qdAB_Big.tmb", "~qdnotes.txt"}));
  EXPECT_EQ(fnStoredShelves(shelf), "MyBookshelf:\nTMB: bk-whole\nEPUB:\n");
  EXPECT_TRUE(fs::exists(fnData() / "qdUser.dat.1.tmp"));
  EXPECT_FALSE(fs::exists(fnData() / "~qdUser.dat.2B4C6D.tmp"));
  EXPECT_FALSE(fs::exists(fnMovies() / "~qdBookshelf.dat.7.tmp"));
  EXPECT_FALSE(fs::exists(fnGetWindowsFolder() / "~qdTamso.ini.3.tmp"));
  EXPECT_FALSE(fs::exists(fnGetStateFolder() / "~qd5E.tmp"));
}

// A list of books is one change of the library: User.dat and the shelves
// are saved once for the command, not once a book, and a save that fails
// is shown once.
TEST_F(LibraryChanges, AListOfBooksIsSavedOnceAndAFailedSaveShownOnce) {
  for (const char* name : {"A", "B", "C", "D"})
    fnMake("package " + fnQ(fnIn() / (std::string(name) + ".tmb")) + " bk-" + name + " " + name);
  fnMake("epub " + fnQ(fnIn() / "Novel.epub") + " Novel");
  auto fnIn16 = [&](const char* name) { return (fnIn() / name).u16string(); };
  std::vector<size_t> saves;
  fnRun("libchange/list", [&](CqTamsoViewerDlg& dlg) {
    const fs::path userDat = theApp.fnGetUserDataPath(), pbm = fnBookshelf() / ".pbm";
    auto fnSaves = [](const std::vector<CqDiskCall>& calls, const fs::path& file) {
      return static_cast<size_t>(std::count_if(calls.begin(), calls.end(), [&](const CqDiskCall& call) {
        return call.m_nKind == CqDiskCall::kRename && call.m_to == file;
      }));
    };
    {
      CqDiskCallLog log;
      dlg.fnAddBookFiles({fnIn16("A.tmb"), fnIn16("Novel.epub"), fnIn16("B.tmb")}, true);
      saves = {fnSaves(log.fnGetCalls(), userDat), fnSaves(log.fnGetCalls(), pbm)};
    }
    // From now on User.dat cannot be written (a folder stands in its way).
    fs::remove(userDat);
    fs::create_directory(userDat);
    dlg.fnAddBookFiles({fnIn16("C.tmb"), fnIn16("D.tmb")}, true);
  });
  EXPECT_EQ(saves, (std::vector<size_t>{1, 1}));
  EXPECT_EQ(fnStoredShelves(fnBookshelf()), "MyBookshelf:\nTMB: bk-A bk-B bk-C bk-D\nEPUB: novel\n");
}

// Deleting a .tme book (which has no record) takes its stored copy with
// it: adding it again stores it anew, without asking to replace a book the
// library no longer shows.
TEST_F(LibraryChanges, DeletingATmeBookRemovesItsStoredCopy) {
  fnWriteTestFile(fnIn() / "Notes.tme", "notes");
  std::vector<int> results;
  std::vector<bool> stored;
  fnRun("libchange/tme", [&](CqTamsoViewerDlg& dlg) {
    results.push_back(dlg.fnAddTmeFile((fnIn() / "Notes.tme").u16string(), false));
    dlg.fnOnLibraryCommand(u"MN_DELETE", u"notes");
    stored.push_back(fs::exists(fnBookshelf() / "notes.tme"));
    results.push_back(dlg.fnAddTmeFile((fnIn() / "Notes.tme").u16string(), false));
    stored.push_back(fs::exists(fnBookshelf() / "notes.tme"));
  });
  EXPECT_EQ(results, (std::vector<int>{1, 1}));
  EXPECT_EQ(stored, (std::vector<bool>{false, true}));
  EXPECT_EQ(fnStoredShelves(fnBookshelf()), "MyBookshelf:\nTMB:\nEPUB:\nTME: notes\n");
}

// A change of the library begun while another finishes (here the download
// timer, which fires while the other's failed save shows its box) is one of
// its own: it settles and saves its book and ends its entry, instead of
// joining a change whose entries were taken already and leaving its book
// to the next start.
TEST_F(LibraryChanges, AChangeBegunWhileAnotherFinishesKeepsItsOwnBook) {
  CqNginxPeer nginx(m_scratch / "nginx");
  ASSERT_TRUE(nginx.fnStart());
  fnMake("package " + fnQ(fnIn() / "Shelved.tmb") + " bk-shelved Shelved");
  fnMake("package " + fnQ(nginx.fnRoot() / "bk-fetched.tmb") + " bk-fetched Fetched");
  fnRun("libchange/finishing", [&](CqTamsoViewerDlg& dlg) {
    fnQueueDownload(dlg, nginx.fnHttpUrl("/bk-fetched.tmb"));
    // The shelves cannot be saved (a folder stands in their way): adding a
    // book to a shelf shows a box when its change finishes. The downloaded
    // book goes on no shelf.
    fs::remove(fnBookshelf() / ".pbm");
    fs::create_directory(fnBookshelf() / ".pbm");
    EXPECT_TRUE(dlg.fnAddPackageFile((fnIn() / "Shelved.tmb").u16string(), false));
    // The downloaded book is kept, and its entry ended, before its change
    // ended; the book on a shelf keeps its entry, its save having failed.
    std::vector<std::u16string> left;
    for (const CqLibraryChangeEntry& entry : CqLibraryJournal(fnBookshelf()).fnRead()) left.push_back(entry.m_strId);
    EXPECT_EQ(left, std::vector<std::u16string>{u"bk-shelved"});
  });
  fnLoadLibrary();
  EXPECT_NE(theApp.m_BookshelfMngr.fnFindBook(u"bk-fetched"), nullptr);
}

// ------------------------------------------------------------ power cuts

// A book added, then the program left to end, with every call the run made
// of the disk recorded; then a power cut after every call, with any of the
// name changes not flushed yet on the device, on a device that keeps only
// what was flushed (CqPowerCut):
// the state it leaves, settled as the next start settles it, holds the
// whole book or none of it, and the whole book from the moment the adding
// returned (its record, its stored copy whole, its shelf; the side files
// are work files the exit removes). No file the library names is ever
// torn on the device.
TEST_F(LibraryChanges, APowerCutAtAnyPointLeavesTheBookWholeOrNone) {
  const fs::path package = fnIn() / "Cut.tmb";
  fnMake("package " + fnQ(package) + " bk-cut 'Cut Book'");
  const std::string bytes = fnReadTestFile(package);
  fnKeepBeforeTheRun();

  std::vector<CqDiskCall> calls;
  size_t added = 0;
  {
    CqDiskCallLog log(true);
    fnRun("libchange/powercut", [&](CqTamsoViewerDlg& dlg) {
      EXPECT_TRUE(dlg.fnAddPackageFile(package.u16string(), false));
      added = log.fnGetCalls().size();
    });
    calls = log.fnGetCalls();
  }
  const CqPowerCut cut(calls);
  // Work copies and leftovers the next start removes, and the temporary
  // folder's page files, may be torn.
  auto fnMayTear = [&](const fs::path& name) {
    const std::string file = name.filename().string();
    return fnIsLeftoverName(file) || file == ".tmptmb" || file == ".tmpEPub" ||
           name.string().starts_with((m_scratch / "temp").string());
  };
  std::set<std::string> states;
  int seenWhole = 0, seenNone = 0;
  cut.fnForEachCut([&](const CqPowerCut::CqCut& at, const CqPowerCut::CqNames& names) {
    SCOPED_TRACE(at.fnDescribe() + " of " + std::to_string(cut.fnCount()));
    std::string state;
    for (const auto& [name, kept] : names) {
      state += name.string() + (kept.m_bThere ? kept.m_bWhole ? " whole " : " torn " : " gone ") +
               std::to_string(kept.m_nFile) + "\n";
      if (kept.m_bThere && !kept.m_bWhole && !fnMayTear(name)) ADD_FAILURE() << "torn on the device: " << name;
    }
    if (!states.insert(state).second) return;
    fnPutBackBeforeTheRun();
    CqPowerCut::fnApply(names);

    // What the next start makes of it: the library read, the journal settled.
    fnLoadLibrary();
    CqPersonalBookshelfList shelves;
    shelves.fnReadBookshelfFile(fnBookshelf() / ".pbm");
    for (const CqLibraryChangeEntry& entry : CqLibraryJournal(fnBookshelf()).fnRead())
      CqLibraryJournal::fnSettle(entry, theApp.m_BookshelfMngr, shelves);
    const bool there = theApp.m_BookshelfMngr.fnFindBook(u"bk-cut") != nullptr;
    const std::string onShelves = fnShelvesText(shelves);
    if (there) {
      ++seenWhole;
      EXPECT_EQ(fnReadTestFile(fnBookshelf() / "bk-cut.tmb"), bytes);
      EXPECT_NE(onShelves.find("TMB: bk-cut"), std::string::npos) << onShelves;
    } else {
      ++seenNone;
      EXPECT_LT(at.m_nCalls, added) << "the book was lost after the adding returned";
      for (const std::u16string& name : CqBookshelfMngr::fnNamesOfId(u"bk-cut"))
        EXPECT_FALSE(fs::exists(fnBookshelf() / fs::path(name))) << fnUtf16ToUtf8(name);
      EXPECT_EQ(onShelves.find("bk-cut"), std::string::npos) << onShelves;
    }
  });
  EXPECT_GT(seenWhole, 0);
  EXPECT_GT(seenNone, 0);
}

// A pending list added at start, with every call the run made of the disk
// recorded; then a power cut after every call, with any of the unflushed
// name changes on the device. The next start, which settles what the
// journal holds and adds the list again when it is still there, holds
// every book of the list whole, asks nothing, and leaves no list behind.
TEST_F(LibraryChanges, APowerCutAnywhereInAPendingListLeavesEveryBookWholeAfterTheNextStart) {
  const fs::path package = fnIn() / "First.tmb", novel = fnIn() / "Novel.epub", notes = fnIn() / "Notes.tme";
  fnMake("package " + fnQ(package) + " bk-first First");
  fnMake("epub " + fnQ(novel) + " Novel");
  fnWriteTestFile(notes, "notes");
  fnMake("uabtxt " + fnQ(fnBookshelf() / "Uab.txt") + " " + fnQ(package) + " " + fnQ(novel) + " " + fnQ(notes));
  // The default shelves, as a library that ran before has them.
  CqPersonalBookshelfList defaults;
  for (const char16_t* shelf : {u"MyBookshelf", u"TMB", u"EPUB"}) defaults.fnAddShelf(shelf);
  defaults.fnSaveBookshelfFile(fnBookshelf() / ".pbm");
  fnKeepBeforeTheRun();

  std::vector<CqDiskCall> calls;
  {
    CqDiskCallLog log(true);
    fnRun("libchange/pendingcut", [](CqTamsoViewerDlg&) {});
    calls = log.fnGetCalls();
  }
  const CqPowerCut cut(calls);
  std::set<std::string> states;
  cut.fnForEachCut([&](const CqPowerCut::CqCut& at, const CqPowerCut::CqNames& names) {
    // What the list and the library hold: the next start depends on no more.
    std::string state;
    for (const auto& [name, kept] : names)
      if (!name.string().starts_with((m_scratch / "temp").string()))
        state += name.string() + (kept.m_bThere ? kept.m_bWhole ? " whole " : " torn " : " gone ") +
                 std::to_string(kept.m_nFile) + "\n";
    if (!states.insert(state).second) return;
    SCOPED_TRACE(at.fnDescribe() + " of " + std::to_string(cut.fnCount()));
    fnPutBackBeforeTheRun();
    CqPowerCut::fnApply(names);

    theApp.fnReset();
    fnPlay({"fs 1040 MN_EXIT"}, [] { theApp.InitInstance({}); });
    fnLoadLibrary();
    EXPECT_EQ(fnIds(), (std::vector<std::string>{"bk-first", "novel"}));
    EXPECT_EQ(fnReadTestFile(fnBookshelf() / "bk-first.tmb"), fnReadTestFile(package));
    EXPECT_EQ(fnReadTestFile(fnBookshelf() / "novel.epub"), fnReadTestFile(novel));
    EXPECT_EQ(fnReadTestFile(fnBookshelf() / "notes.tme"), "notes");
    EXPECT_EQ(fnStoredShelves(fnBookshelf()), "MyBookshelf:\nTMB: bk-first\nEPUB: novel\nTME: notes\n");
    EXPECT_FALSE(fs::exists(fnBookshelf() / "Uab.txt"));
    EXPECT_FALSE(fs::exists(fnBookshelf() / ".journal"));
  });
  EXPECT_GT(states.size(), 1u);
}
