// The library's journal: its file as documented, entries superseded and ended,
// damaged files read as nothing, and each kind of entry settled against a
// catalogue, the shelves and the files of a bookshelf folder.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>
#include <set>

#include "BookshelfTestBytes.h"
#include "ScratchFolder.h"
#include "ShelfTestHelpers.h"
#include "library/BookshelfMngr.h"
#include "library/LibraryJournal.h"
#include "library/PersonalBookshelf.h"
#include "platform/Exceptions.h"
#include "platform/Files.h"
#include "platform/Text.h"

using namespace catalogue_test;
using namespace shelf_test;
namespace fs = std::filesystem;

namespace {

using Entry = CqLibraryChangeEntry;

std::vector<uint8_t> fnBytes(const std::string& s) { return {s.begin(), s.end()}; }

class LibraryJournal : public ::testing::Test {
 protected:
  LibraryJournal() {
    fs::create_directories(m_folder);
    m_catalogue.fnSetBookshelfFolder(m_folder);
    for (const char16_t* shelf : {u"MyBookshelf", u"TMB", u"EPUB"}) m_shelves.fnAddShelf(shelf);
  }

  // A package's record as the installer makes it, with its files on disk.
  void fnAddPackage(const std::u16string& id) {
    ASSERT_TRUE(m_catalogue.fnAddBook(3, 1, 1, id, 5, 0, u"Title", u"", u"", u"", u"1.50MB", u"", id + u".tmb.tmp3",
                                      u"", id + u"_Prev.tmb", id + u"_Cate.xml", id + u"_Big.tmb", u"now", u"", u""));
    for (const char16_t* suffix : {u".tmb", u".tmb.tmp3", u"_Big.tmb", u"_Cate.xml", u"_Prev.tmb"}) fnMakeFile(id + suffix);
  }
  void fnMakeFile(const std::u16string& name) { fnWriteTestFile(m_folder / fs::path(name), fnUtf16ToUtf8(name)); }
  std::set<std::string> fnFiles() const {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(m_folder)) names.insert(e.path().filename().string());
    return names;
  }
  std::string fnShelves() const { return fnShelvesText(m_shelves); }
  bool fnSettle(const Entry& entry) { return CqLibraryJournal::fnSettle(entry, m_catalogue, m_shelves); }

  CqScratchFolder m_scratch;
  fs::path m_folder = m_scratch / "Bookshelf";
  CqBookshelfMngr m_catalogue;
  CqPersonalBookshelfList m_shelves;
};

}  // namespace

// The file holds what its header documents, byte for byte, and reads back.
TEST_F(LibraryJournal, TheFileIsTheDocumentedArchive) {
  const std::vector<Entry> entries = {
      {Entry::kAdd, u"bk-1", u"TMB", u"bk-1.tmb", false, {u"bk-1.tmb", u"bk-1_Big.tmb"}},
      {Entry::kAdd, u"Note \u4e2d", u"TME", u"Note \u4e2d.tme", true, {}},
      {Entry::kDelete, u"bk-2", u"", u"", false, {u"bk-2.drw"}},
      {Entry::kAdd, u"bk-3", u"EPUB", u"bk-3.epub", false, {}, true},
  };
  const std::string expected =
      fnText(u"TamsoJournal") + fnLe32(1) + fnLe32(4) +  //
      fnLe32(1) + fnLe32(0) + fnText(u"bk-1") + fnText(u"TMB") + fnText(u"bk-1.tmb") + fnLe32(2) + fnText(u"bk-1.tmb") +
      fnText(u"bk-1_Big.tmb") +  //
      fnLe32(1) + fnLe32(1) + fnText(u"Note \u4e2d") + fnText(u"TME") + fnText(u"Note \u4e2d.tme") + fnLe32(0) +  //
      fnLe32(2) + fnLe32(0) + fnText(u"bk-2") + fnText(u"") + fnText(u"") + fnLe32(1) + fnText(u"bk-2.drw") +  //
      fnLe32(1) + fnLe32(2) + fnText(u"bk-3") + fnText(u"EPUB") + fnText(u"bk-3.epub") + fnLe32(0);
  EXPECT_EQ(CqLibraryJournal::fnBuild(entries), fnBytes(expected));
  EXPECT_EQ(CqLibraryJournal::fnParse(fnBytes(expected)), entries);
}

// A later change of a book supersedes every earlier entry of that book: an
// entry of the same kind is joined (its files added), one a deletion
// supersedes gives it its files, one an addition supersedes goes; entries
// of other books stay. Ending takes an entry out, and the file goes with
// the last.
TEST_F(LibraryJournal, ALaterChangeOfABookSupersedesItsEarlierEntries) {
  CqLibraryJournal journal(m_folder);
  EXPECT_EQ(journal.fnGetPath(), m_folder / ".journal");
  EXPECT_TRUE(journal.fnRead().empty());
  const Entry add{Entry::kAdd, u"bk-1", u"TMB", u"bk-1.tmb", false, {u"bk-1.tmb"}};
  const Entry more{Entry::kAdd, u"bk-1", u"TMB", u"bk-1.tmb", false, {u"bk-1_Big.tmb", u"bk-1.tmb"}};
  const Entry gone{Entry::kDelete, u"bk-1", u"", u"", false, {u"bk-1.drw"}};
  const Entry other{Entry::kDelete, u"bk-2", u"", u"", false, {u"bk-2.tmb"}};
  struct Case {
    const char* name;
    std::vector<Entry> begun;
    std::vector<Entry> expected;
  } cases[] = {
      {"the same kind joins", {add, other, more},
       {other, {Entry::kAdd, u"bk-1", u"TMB", u"bk-1.tmb", false, {u"bk-1_Big.tmb", u"bk-1.tmb"}}}},
      {"a deletion takes what an addition made", {add, gone, other},
       {{Entry::kDelete, u"bk-1", u"", u"", false, {u"bk-1.drw", u"bk-1.tmb"}}, other}},
      {"an addition replaces a deletion", {gone, other, add}, {other, add}},
      {"back and forth", {add, gone, more, other}, {more, other}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(journal.fnGetPath());
    for (const Entry& entry : c.begun) ASSERT_TRUE(journal.fnBegin(entry));
    EXPECT_EQ(journal.fnRead(), c.expected);
    std::vector<Entry> memory;
    for (const Entry& entry : c.begun) CqLibraryJournal::fnSupersede(memory, entry);
    EXPECT_EQ(memory, c.expected);
  }

  // A deletion whose save failed leaves its entry; adding the book again
  // supersedes it, so when the adding ends nothing is left to undo it.
  fs::remove(journal.fnGetPath());
  ASSERT_TRUE(journal.fnBegin(gone));
  ASSERT_TRUE(journal.fnBegin(other));
  ASSERT_TRUE(journal.fnBegin(add));
  ASSERT_TRUE(journal.fnEnd({add}));
  EXPECT_EQ(journal.fnRead(), (std::vector<Entry>{other}));
  ASSERT_TRUE(journal.fnEnd({other, add}));
  EXPECT_FALSE(fs::exists(journal.fnGetPath()));
  EXPECT_TRUE(journal.fnEnd({gone}));
}

// A journal cut anywhere, of another kind or with counts beyond its bytes
// reads as nothing: nothing is undone on a guess.
TEST_F(LibraryJournal, ADamagedJournalReadsAsNothing) {
  const std::vector<Entry> entries = {{Entry::kAdd, u"bk-1", u"TMB", u"bk-1.tmb", false, {u"bk-1.tmb"}}};
  const std::vector<uint8_t> whole = CqLibraryJournal::fnBuild(entries);
  for (size_t cut = 0; cut < whole.size(); ++cut)
    EXPECT_THROW(CqLibraryJournal::fnParse({whole.data(), cut}), CqArchiveException) << cut;
  const std::string head = fnText(u"TamsoJournal") + fnLe32(1);
  const std::string entry = fnLe32(1) + fnLe32(0) + fnText(u"bk-1") + fnText(u"") + fnText(u"bk-1.tmb");
  for (const std::string& bad : {
           fnText(u"TamsoViewer") + fnLe32(1) + fnLe32(0),  // another file
           fnText(u"TamsoJournal") + fnLe32(2) + fnLe32(0),  // another version
           head + fnLe32(1) + fnLe32(3) + fnLe32(0) + fnText(u"x") + fnText(u"") + fnText(u"") + fnLe32(0),  // kind 3
           head + fnLe32(0x7FFFFFFF) + entry + fnLe32(0),                                  // entries beyond the bytes
           head + fnLe32(1) + entry + fnLe32(0x7FFFFFFF),                                  // names beyond the bytes
       })
    EXPECT_THROW(CqLibraryJournal::fnParse(fnBytes(bad)), CqArchiveException);
  fnWriteTestFile(m_folder / ".journal", std::string(whole.begin(), whole.end() - 3));
  CqLibraryJournal::EState state = CqLibraryJournal::EState::read;
  EXPECT_TRUE(CqLibraryJournal(m_folder).fnRead(&state).empty());
  EXPECT_EQ(state, CqLibraryJournal::EState::damaged);
}

// A journal that cannot be read now (here: no descriptor left) reads as
// nothing and says so; a change begun or ended meanwhile leaves it as it is
// instead of writing over the changes it records, and it reads again once
// it can.
TEST_F(LibraryJournal, AJournalThatCannotBeReadNowIsLeftAsItIs) {
  const Entry entry{Entry::kAdd, u"bk-1", u"TMB", u"bk-1.tmb", false, {u"bk-1.tmb"}};
  const Entry other{Entry::kDelete, u"bk-2", u"", u"", false, {u"bk-2.tmb"}};
  CqLibraryJournal journal(m_folder);
  CqLibraryJournal::EState state = CqLibraryJournal::EState::read;
  EXPECT_TRUE(journal.fnRead(&state).empty());
  EXPECT_EQ(state, CqLibraryJournal::EState::none);
  ASSERT_TRUE(journal.fnBegin(entry));
  const std::string bytes = fnReadTestFile(journal.fnGetPath());

  rlimit limit{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
  {
    // No descriptor left: the lowest free one is past the limit.
    const int lowest = ::dup(0);
    ASSERT_GE(lowest, 0);
    ::close(lowest);
    rlimit tight = limit;
    tight.rlim_cur = static_cast<rlim_t>(lowest);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
    const std::vector<Entry> read = journal.fnRead(&state);
    const bool begun = journal.fnBegin(other), ended = journal.fnEnd({entry});
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &limit), 0);
    EXPECT_TRUE(read.empty());
    EXPECT_EQ(state, CqLibraryJournal::EState::unreadable);
    EXPECT_FALSE(begun);
    EXPECT_FALSE(ended);
  }
  EXPECT_EQ(fnReadTestFile(journal.fnGetPath()), bytes);
  EXPECT_EQ(journal.fnRead(&state), std::vector<Entry>{entry});
  EXPECT_EQ(state, CqLibraryJournal::EState::read);
}

// A book coming in stays when its record and stored copy are both there
// (and is put on its shelf); otherwise none of it stays: its record, the
// files the change made, its places on the shelves.
TEST_F(LibraryJournal, ABookComingInIsWholeOrNone) {
  const std::vector<std::u16string> made = {u"bk-1.tmb", u"bk-1.tmb.tmp3", u"bk-1_Big.tmb", u"bk-1_Cate.xml",
                                            u"bk-1_Prev.tmb", u"bk-1.drw"};
  const Entry entry{Entry::kAdd, u"bk-1", u"TMB", u"bk-1.tmb", false, made};
  struct Case {
    const char* name;
    bool record, stored, kept;
  };
  for (const Case& c : {Case{"record and copy", true, true, true}, Case{"record, no copy", true, false, false},
                        Case{"copy, no record", false, true, false}, Case{"neither", false, false, false}}) {
    SCOPED_TRACE(c.name);
    fs::remove_all(m_folder);
    fs::create_directories(m_folder);
    m_catalogue.fnDeleteBook(u"bk-1");
    fnMakeFile(u"bk-1.txd");  // there before the change: never the change's
    if (c.record) fnAddPackage(u"bk-1");
    else for (const char16_t* name : {u"bk-1.tmb", u"bk-1_Big.tmb"}) fnMakeFile(name);
    if (!c.stored) fs::remove(m_folder / "bk-1.tmb");
    m_shelves.fnRemoveBookFromAllShelves(u"bk-1");
    m_shelves.fnAddBookToShelf(u"MyBookshelf", u"bk-1");

    EXPECT_TRUE(fnSettle(entry));
    EXPECT_EQ(m_catalogue.fnFindBook(u"bk-1") != nullptr, c.kept);
    if (c.kept) {
      EXPECT_EQ(fnShelves(), "MyBookshelf: bk-1\nTMB: bk-1\nEPUB:\n");
      EXPECT_EQ(fnFiles(), (std::set<std::string>{"bk-1.tmb", "bk-1.tmb.tmp3", "bk-1.txd", "bk-1_Big.tmb",
                                                  "bk-1_Cate.xml", "bk-1_Prev.tmb"}));
      EXPECT_FALSE(fnSettle(entry));  // settled already: nothing changes
    } else {
      EXPECT_EQ(fnShelves(), "MyBookshelf:\nTMB:\nEPUB:\n");
      EXPECT_EQ(fnFiles(), (std::set<std::string>{"bk-1.txd"}));
    }
  }
}

// A book that only its shelf holds (a .tme book) is whole with its copy.
TEST_F(LibraryJournal, ABookWithoutARecordIsHeldByItsCopy) {
  const Entry entry{Entry::kAdd, u"notes", u"TME", u"notes.tme", true, {u"notes.tme"}};
  fnMakeFile(u"notes.tme");
  EXPECT_TRUE(fnSettle(entry));
  EXPECT_EQ(fnShelves(), "MyBookshelf:\nTMB:\nEPUB:\nTME: notes\n");
  fs::remove(m_folder / "notes.tme");
  EXPECT_TRUE(fnSettle(entry));
  EXPECT_EQ(fnShelves(), "MyBookshelf:\nTMB:\nEPUB:\nTME:\n");
}

// A book going goes whole: record, the files named, its places on the
// shelves; a named file another book holds, and names that would leave the
// folder, stay.
TEST_F(LibraryJournal, ABookGoingGoesWhole) {
  fnAddPackage(u"bk-1");
  fnAddPackage(u"bk-2");
  m_shelves.fnAddBookToShelf(u"TMB", u"bk-1");
  m_shelves.fnAddBookToShelf(u"TMB", u"bk-2");
  fnMakeFile(u"bk-1.drw");
  fnWriteTestFile(m_scratch / "outside", "outside");
  std::vector<std::u16string> files = m_catalogue.fnGetBookFiles(u"bk-1");
  EXPECT_EQ(std::set<std::u16string>(files.begin(), files.end()).count(u"bk-1.drw"), 1u);
  files.insert(files.end(), {u"bk-2_Big.tmb", u"../outside", u".", std::u16string(u"bk-1.\xD800")});
  // Half gone already, as a kill leaves it.
  fs::remove(m_folder / "bk-1.tmb");
  EXPECT_TRUE(fnSettle({Entry::kDelete, u"bk-1", u"", u"", false, files}));
  EXPECT_EQ(m_catalogue.fnFindBook(u"bk-1"), nullptr);
  EXPECT_EQ(fnShelves(), "MyBookshelf:\nTMB: bk-2\nEPUB:\n");
  EXPECT_EQ(fnFiles(), (std::set<std::string>{"bk-2.tmb", "bk-2.tmb.tmp3", "bk-2_Big.tmb", "bk-2_Cate.xml",
                                              "bk-2_Prev.tmb"}));
  EXPECT_EQ(fnReadTestFile(m_scratch / "outside"), "outside");
  // An id that cannot name a file settles nothing.
  EXPECT_FALSE(fnSettle({Entry::kDelete, u"../bk-2", u"", u"", false, {u"bk-2.tmb"}}));
  EXPECT_TRUE(fs::exists(m_folder / "bk-2.tmb"));
}
