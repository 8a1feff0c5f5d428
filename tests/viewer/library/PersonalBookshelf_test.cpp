#include "library/PersonalBookshelf.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "BookshelfTestBytes.h"
#include "ScratchFolder.h"
#include "ShelfTestHelpers.h"
#include "platform/Exceptions.h"
#include "platform/Files.h"
#include "platform/Text.h"

using namespace catalogue_test;
using namespace shelf_test;
namespace fs = std::filesystem;

namespace {

std::vector<std::u16string> fnNames(const CqPersonalBookshelfList& list) {
  std::vector<std::u16string> names;
  for (int i = 0; i < list.fnGetCount(); ++i) names.push_back(list.fnGetShelf(i).m_strName);
  return names;
}

CqPersonalBookshelfList fnShelves(std::initializer_list<std::u16string> names) {
  CqPersonalBookshelfList list;
  for (const auto& name : names) list.fnAddShelf(name);
  return list;
}

using Names = std::vector<std::u16string>;

Names fnIdsOf(const CqPersonalBookshelf& shelf) { return {shelf.m_arrBookIds.begin(), shelf.m_arrBookIds.end()}; }

}  // namespace

TEST(PersonalShelves, NamesAreUniqueAndCaseSensitive) {
  CqPersonalBookshelfList list;
  EXPECT_TRUE(list.fnAddShelf(u"TMB"));
  EXPECT_FALSE(list.fnAddShelf(u"TMB"));
  EXPECT_TRUE(list.fnAddShelf(u"Tmb"));
  EXPECT_EQ(fnNames(list), (Names{u"TMB", u"Tmb"}));
  EXPECT_EQ(list.fnFindShelf(u"Tmb"), 1);
  EXPECT_EQ(list.fnFindShelf(u"tmb"), -1);

  // Renaming onto an existing name makes two shelves of that name; the
  // first of them answers from then on.
  list.fnRenameShelf(u"Tmb", u"TMB");
  EXPECT_EQ(fnNames(list), (Names{u"TMB", u"TMB"}));
  list.fnAddBookToShelf(u"TMB", u"X");
  EXPECT_EQ(fnIdsOf(list.fnGetShelf(0)), (Names{u"X"}));
  EXPECT_TRUE(list.fnGetShelf(1).m_arrBookIds.empty());
  list.fnDeleteShelf(u"TMB");
  EXPECT_EQ(list.fnGetCount(), 1);
  list.fnDeleteShelf(u"none");
  list.fnRenameShelf(u"none", u"x");
  EXPECT_EQ(fnNames(list), (Names{u"TMB"}));
}

TEST(PersonalShelves, BooksStandOnceOnEachShelf) {
  CqPersonalBookshelfList list = fnShelves({u"A", u"B"});
  for (auto id : {u"X", u"Y", u"X"}) list.fnAddBookToShelf(u"A", id);
  list.fnAddBookToShelf(u"B", u"X");
  list.fnAddBookToShelf(u"none", u"X");
  EXPECT_EQ(fnIdsOf(list.fnGetShelf(0)), (Names{u"X", u"Y"}));
  list.fnRemoveBookFromShelf(u"A", u"Y");
  list.fnRemoveBookFromShelf(u"A", u"Z");
  EXPECT_EQ(fnIdsOf(list.fnGetShelf(0)), (Names{u"X"}));
  list.fnRemoveBookFromAllShelves(u"X");
  EXPECT_TRUE(list.fnGetShelf(0).m_arrBookIds.empty());
  EXPECT_TRUE(list.fnGetShelf(1).m_arrBookIds.empty());
}

TEST(PersonalShelves, MovingAndSorting) {
  struct Case {
    Names sortBy;
    Names expected;
  };
  const Case cases[] = {
      {{u"C", u"A"}, {u"C", u"A", u"B"}},
      {{u"x", u"y"}, {u"A", u"B", u"C"}},  // unknown names leave their positions alone
      {{u"x", u"C"}, {u"A", u"C", u"B"}},
      {{u"C", u"B", u"A", u"D"}, {u"C", u"B", u"A"}},
      {{}, {u"A", u"B", u"C"}},
  };
  for (const Case& c : cases) {
    CqPersonalBookshelfList list = fnShelves({u"A", u"B", u"C"});
    list.fnSortShelves(c.sortBy);
    EXPECT_EQ(fnNames(list), c.expected);
  }
  CqPersonalBookshelfList list = fnShelves({u"A", u"B", u"C"});
  const CqPersonalBookshelf* a = &list.fnGetShelf(0);
  list.fnMoveShelfUp(u"A");  // first: nothing
  list.fnMoveShelfDown(u"C");  // last: nothing
  EXPECT_EQ(fnNames(list), (Names{u"A", u"B", u"C"}));
  list.fnMoveShelfDown(u"A");
  EXPECT_EQ(fnNames(list), (Names{u"B", u"A", u"C"}));
  EXPECT_EQ(&list.fnGetShelf(1), a);  // the shelf itself moved, not a copy
  list.fnMoveShelfUp(u"C");
  EXPECT_EQ(fnNames(list), (Names{u"B", u"C", u"A"}));
}

TEST(PersonalShelves, TheShelfFileByteForByte) {
  CqScratchFolder scratch;
  CqPersonalBookshelfList list = fnShelves({u"A", u"\u6211\u7684\u85CF\u66F8"});
  list.fnAddBookToShelf(u"A", u"X");
  list.fnAddBookToShelf(u"A", u"Y");
  const fs::path path = scratch / "shelf" / ".pbm";
  fs::create_directories(path.parent_path());
  list.fnSaveBookshelfFile(path);
  const std::string expected = fnLe32(2) + fnText(u"A") + fnLe32(2) + fnText(u"X") + fnText(u"Y") +
                               fnText(u"\u6211\u7684\u85CF\u66F8") + fnLe32(0);
  EXPECT_EQ(fnReadTestFile(path), expected);

  CqPersonalBookshelfList read = fnShelves({u"old"});
  read.fnReadBookshelfFile(path);
  EXPECT_EQ(fnNames(read), (Names{u"A", u"\u6211\u7684\u85CF\u66F8"}));
  EXPECT_EQ(fnIdsOf(read.fnGetShelf(0)), (Names{u"X", u"Y"}));

  // Texts of an older program without the Unicode marker read too.
  fnWriteTestFile(path, fnLe32(1) + std::string("\x03TMB", 4) + fnLe32(1) + std::string("\x01Q", 2));
  read.fnReadBookshelfFile(path);
  EXPECT_EQ(fnNames(read), (Names{u"TMB"}));
  EXPECT_EQ(fnIdsOf(read.fnGetShelf(0)), (Names{u"Q"}));

  // Zero shelves, and a missing file: an empty list without error.
  fnWriteTestFile(path, fnLe32(0));
  read.fnReadBookshelfFile(path);
  EXPECT_EQ(read.fnGetCount(), 0);
  read = fnShelves({u"old"});
  read.fnReadBookshelfFile(scratch / "missing.pbm");
  EXPECT_EQ(read.fnGetCount(), 0);
}

TEST(PersonalShelves, DamagedShelfFilesKeepWhatWasRead) {
  CqScratchFolder scratch;
  const fs::path path = scratch / ".pbm";
  const std::string good = fnLe32(3) + fnText(u"A") + fnLe32(1) + fnText(u"X") + fnText(u"B") + fnLe32(0);
  struct Case {
    std::string bytes;
    Names kept;
  };
  const Case cases[] = {
      {good, {u"A", u"B"}},                                   // the third shelf is missing
      {good.substr(0, good.size() - 2), {u"A"}},              // B's count is cut
      {fnLe32(0xFFFFFFFF) + fnText(u"A") + fnLe32(0), {}},    // a count no file could hold
      {fnLe32(1) + fnText(u"A") + fnLe32(0x7FFFFFFF), {}},    // so is an id count
      {"\x01", {}},
  };
  for (const Case& c : cases) {
    fnWriteTestFile(path, c.bytes);
    CqPersonalBookshelfList list;
    EXPECT_THROW(list.fnReadBookshelfFile(path), CqArchiveException);
    EXPECT_EQ(fnNames(list), c.kept);
  }
}

TEST(PersonalShelves, PbmDatForTheLibraryMovie) {
  CqScratchFolder scratch;
  CqPersonalBookshelfList list;
  EXPECT_EQ(list.fnGetExportText(), u"command=0,");
  list = fnShelves({u"A", u"B"});
  list.fnAddBookToShelf(u"A", u"X");
  ASSERT_TRUE(list.fnExportBookshelf(scratch / "PBM.dat"));
  EXPECT_EQ(fnReadTestFile(scratch / "PBM.dat"), fnListBytes(u"command=2,A,1,X,B,0,"));
  // A name with "," or "&" cannot shift the movie's fields.
  list.fnRenameShelf(u"B", u"Mine, & yours");
  EXPECT_EQ(list.fnGetExportText(), u"command=2,A,1,X,Mine\uFF0C   yours,0,");
  // A file that cannot be written is reported and the old one stays.
  EXPECT_FALSE(list.fnExportBookshelf(scratch / "missing" / "PBM.dat"));
  fs::create_directories(scratch / "taken" / "PBM.dat");  // a folder in its place
  EXPECT_FALSE(list.fnExportBookshelf(scratch / "taken" / "PBM.dat"));
  EXPECT_TRUE(fs::is_directory(scratch / "taken" / "PBM.dat"));
  // So does the shelf file.
  EXPECT_THROW(list.fnSaveBookshelfFile(scratch / "missing" / ".pbm"), CqFileException);
}

TEST(PersonalShelves, ManyIdsJoinAShelfOnceEachInOrder) {
  CqPersonalBookshelfList list;
  list.fnAddShelf(u"TMB");
  list.fnAddBookToShelf(u"TMB", u"b");
  list.fnAddBooksToShelf(u"TMB", {u"a", u"b", u"c", u"a"});
  list.fnAddBooksToShelf(u"missing", {u"x"});
  ASSERT_EQ(list.fnGetCount(), 1);
  EXPECT_EQ(fnIdsOf(list.fnGetShelf(0)), (std::vector<std::u16string>{u"b", u"a", u"c"}));
  // Ids leave from anywhere and the rest keep their order and text.
  list.fnRemoveBookFromShelf(u"TMB", u"b");
  list.fnAddBookToShelf(u"TMB", u"bb");
  EXPECT_EQ(fnIdsOf(list.fnGetShelf(0)), (std::vector<std::u16string>{u"a", u"c", u"bb"}));
  // A whole catalogue at once, some of it there already.
  Names many;
  for (int i = 0; i < 3000; ++i) many.push_back(u"BOOK" + fnUtf8ToUtf16(std::to_string(i % 2000)));
  many.push_back(u"c");
  list.fnAddBooksToShelf(u"TMB", many);
  const Names ids = fnIdsOf(list.fnGetShelf(0));
  ASSERT_EQ(ids.size(), 2003u);
  EXPECT_EQ(ids[3], u"BOOK0");
  EXPECT_EQ(ids.back(), u"BOOK1999");
}

// A shelf file or PBM.dat that stood unchanged for some seconds is not read
// or made again while neither it nor the shelves change; any change of
// either, also an edit of the file in place that keeps its length, is seen.
TEST(PersonalShelves, SettledFilesFollowEveryChangeOfTheFileOrTheShelves) {
  CqScratchFolder scratch;
  const fs::path pbm = scratch / ".pbm", exported = scratch / "PBM.dat";
  CqPersonalBookshelfList list = fnShelves({u"Mine", u"TMB"});
  list.fnAddBookToShelf(u"TMB", u"B1");
  list.fnSaveBookshelfFile(pbm);
  ASSERT_TRUE(list.fnExportBookshelf(exported));
  // Both as they stand after some seconds unchanged: their content time that
  // far back.
  for (const fs::path& file : {pbm, exported}) fnBackdateTestFile(file);
  CqPersonalBookshelfList read;
  read.fnReadBookshelfFile(pbm);
  read.fnReadBookshelfFile(pbm);
  ASSERT_TRUE(read.fnExportBookshelf(exported));
  ASSERT_TRUE(read.fnExportBookshelf(exported));
  EXPECT_EQ(read.fnGetExportText(), u"command=2,Mine,0,TMB,1,B1,");

  // Edited in place, the same length: read again, and PBM.dat made again.
  auto fnEdit = [](const fs::path& path, char from, char to) {
    std::string bytes = fnReadTestFile(path);
    ASSERT_NE(bytes.rfind(from), std::string::npos);
    bytes[bytes.rfind(from)] = to;
    std::fstream out(path, std::ios::in | std::ios::out | std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  };
  fnEdit(pbm, '1', '2');
  read.fnReadBookshelfFile(pbm);
  EXPECT_EQ(read.fnGetExportText(), u"command=2,Mine,0,TMB,1,B2,");
  fnEdit(exported, '2', '9');
  ASSERT_TRUE(list.fnExportBookshelf(exported));
  EXPECT_EQ(fnReadTestFile(exported), fnListBytes(u"command=2,Mine,0,TMB,1,B1,"));

  // A change of the shelves is saved and exported; a read then brings the
  // file's shelves back over a change not saved.
  list.fnRenameShelf(u"Mine", u"Ours");
  list.fnSaveBookshelfFile(pbm);
  ASSERT_TRUE(list.fnExportBookshelf(exported));
  EXPECT_EQ(fnReadTestFile(exported), fnListBytes(u"command=2,Ours,0,TMB,1,B1,"));
  read.fnReadBookshelfFile(pbm);
  EXPECT_EQ(read.fnGetExportText(), u"command=2,Ours,0,TMB,1,B1,");
  read.fnRemoveBookFromAllShelves(u"B1");
  read.fnReadBookshelfFile(pbm);
  EXPECT_EQ(read.fnGetExportText(), u"command=2,Ours,0,TMB,1,B1,");
  // A file gone reads as no shelves.
  fs::remove(pbm);
  read.fnReadBookshelfFile(pbm);
  EXPECT_EQ(read.fnGetCount(), 0);
}
