/*
 * These tests drive CqBookshelfMngr and its CqBookData records through category menus kept in
 * sorted order, adding, finding, removing and deleting books, bookmarks, status and logs. They
 * also cover the current and version-one archive sections and the UTF-16 list files
 * BookshelfMenu.dat, Bookshelf.dat and Bookmark.dat. Section bytes are built by hand with the
 * helpers from BookshelfTestBytes.h, so every load can be checked against a store byte for byte.
 * The BookshelfFiles fixture gives the shelf a scratch folder and creates each book's files there,
 * so deletes and cleanup are checked by listing the folder. Damaged or corrupted bytes must throw
 * CqArchiveException and leave the catalogue as it was.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>

#include "BookshelfTestBytes.h"
#include "ScratchFolder.h"
#include "library/BookshelfMngr.h"
#include "platform/Exceptions.h"
#include "platform/File.h"
#include "platform/Files.h"
#include "platform/Text.h"

using namespace catalogue_test;
namespace fs = std::filesystem;

namespace {

// A package record as the installer makes it.
CqBookData fnPackage(const std::u16string& id, uint32_t mainId = 1, uint32_t subId = 1) {
  // The constructor takes fourteen texts in its own order, which is not the stored order. The
  // .drw, .txd and _Note.xml names come from the id (see BooksAreAddedOnceAndFoundById), and the
  // _Cate.xml name given here is not stored.
  return CqBookData(3, mainId, subId, id, 5, 0, u"Title " + id, u"i2", u"i3", u"i4", u"1.50MB", u"i5",
                    id + u".tmb.tmp3", id + u"_FullText.xml", id + u"_Prev.tmb", id + u"_Cate.xml", id + u"_Big.tmb",
                    u"2012/05/07 14:05:09", u"", u"i6");
}

void fnAdd(CqBookshelfMngr& shelf, const std::u16string& id, uint32_t mainId = 1, uint32_t subId = 1) {
  // An ASSERT inside a void helper leaves only the helper, so a refused add fails the test but the
  // test goes on.
  ASSERT_TRUE(shelf.fnAddBook(fnPackage(id, mainId, subId)));
}

std::vector<std::u16string> fnIds(const CqBookshelfMngr& shelf) {
  std::vector<std::u16string> ids;
  // Ids come out in catalogue order, so callers check order as well as membership.
  for (const auto& b : shelf.fnGetBooks()) ids.emplace_back(b.fnGetID());
  return ids;
}

// The stored bytes of one record, built field by field.
std::string fnRecordBytes(uint32_t contentType, uint32_t mainId, uint32_t subId, const std::u16string& id, uint32_t kind,
                          uint32_t status, const std::vector<std::u16string>& texts,
                          const std::vector<uint32_t>& bookmarks) {
  // Stored field order is content type, main id, sub id, id text, kind and status, then the texts
  // and a count-prefixed array of bookmark pages. Each number is four little-endian bytes.
  std::string out = fnLe32(contentType) + fnLe32(mainId) + fnLe32(subId) + fnText(id) + fnLe32(kind) + fnLe32(status);
  for (const auto& t : texts) out += fnText(t);
  out += fnLe32(uint32_t(bookmarks.size()));
  for (uint32_t p : bookmarks) out += fnLe32(p);
  return out;
}

// Two records: a package with bookmarks, and an EPUB book that was read.
const std::vector<std::u16string> kTextsA = {
    u"Title, A", u"pub", u"auth", u"2012", u"1.50MB", u"desc", u"A.tmb.tmp3", u"A_FullText.xml", u"A_Prev.tmb",
    u"rel",      u"A_Big.tmb", u"2012/05/07 14:05:09", u"", u"A.drw", u"A.txd", u"A_Note.xml"};
// The title has two characters outside ASCII, and the size text has a space ("0.20 MB"). The
// thirteenth text, the last-read time, is set here where A's is empty.
const std::vector<std::u16string> kTextsB = {
    u"\u4e2d\u6587", u"", u"", u"", u"0.20 MB", u"", u"B.tmb", u"", u"", u"", u"B_Big.tmb",
    u"2013/01/02 03:04:05", u"13/01/03 10:00:00", u"B.drw", u"B.txd", u"B_Note.xml"};

std::string fnMenuBytes() {
  // Main ids {2, 5} with names "Two" and "Five", then one sub-category: parent 2, id 7, name
  // "Seven".
  return fnLe32(2) + fnLe32(2) + fnLe32(5) + fnLe32(2) + fnText(u"Two") + fnText(u"Five") +  //
         fnLe32(1) + fnLe32(2) + fnLe32(1) + fnLe32(7) + fnLe32(1) + fnText(u"Seven");
}
std::string fnBooksBytes() {
  // Record A sits in (2, 7) with bookmarks 12 and 3. Record B has content type 0, no category and
  // no bookmarks.
  return fnLe32(2) + fnRecordBytes(3, 2, 7, u"A", 5, 1, kTextsA, {12, 3}) +
         fnRecordBytes(0, 0, 0, u"B", 1, 2, kTextsB, {});
}
std::string fnLogsBytes() { return fnLe32(2) + fnText(u"log one") + fnText(u"log two"); }

// A catalogue whose Bookshelf.dat lies in a scratch folder, and the bytes
// that file should hold.
struct CqListedShelf {
  CqScratchFolder m_scratch;
  CqBookshelfMngr m_shelf;
  // Declared after m_scratch, so the scratch folder is built before this initializer uses it.
  fs::path m_list = m_scratch / "Bookshelf.dat";

  CqListedShelf() {
    m_shelf.fnSetBookshelfFolder(m_scratch / "shelf");
    // Only the Bookshelf.dat path is given; the menu and bookmark list paths stay empty.
    m_shelf.fnSetListFiles({}, m_list, {});
  }
  std::string fnExpected() const {
    // U+FEFF is prepended and each unit is split low byte first, so the file starts FF FE and the
    // rest is UTF-16LE.
    const std::u16string text = u"\uFEFF" + m_shelf.fnGetBookshelfText();
    std::string bytes;
    for (char16_t c : text) bytes += {static_cast<char>(c & 0xFF), static_cast<char>(c >> 8)};
    return bytes;
  }
};

}  // namespace

TEST(Bookshelf, CategoriesStaySortedAndRename) {
  CqBookshelfMngr shelf;
  shelf.fnAddMainCategory(5, u"five");
  shelf.fnAddMainCategory(2, u"two");
  shelf.fnAddMainCategory(9, u"nine");
  // A main id added again renames the existing entry instead of adding a second one: "five"
  // becomes "FIVE".
  shelf.fnAddMainCategory(5, u"FIVE");
  shelf.fnAddMainCategory(0xFFFFFFFF, u"top");  // unsigned order
  // Ids are kept sorted as unsigned values, so 0xFFFFFFFF comes last.
  EXPECT_EQ(shelf.fnGetMainCategoryIds(), (std::vector<uint32_t>{2, 5, 9, 0xFFFFFFFF}));
  EXPECT_EQ(shelf.fnGetMainCategoryNames(), (std::vector<std::u16string>{u"two", u"FIVE", u"nine", u"top"}));

  shelf.fnAddSubCategory(1, 7, u"a");
  shelf.fnAddSubCategory(1, 3, u"b");
  shelf.fnAddSubCategory(2, 1, u"c");
  shelf.fnAddSubCategory(1, 7, u"A");
  shelf.fnAddSubCategory(0, 9, u"d");
  shelf.fnAddSubCategory(1, 9, u"e");
  // Sub-categories sort by parent, then by id: (0,9), (1,3), (1,7), (1,9), (2,1). Re-adding (1,7)
  // renamed "a" to "A".
  EXPECT_EQ(shelf.fnGetSubCategoryParentIds(), (std::vector<uint32_t>{0, 1, 1, 1, 2}));
  EXPECT_EQ(shelf.fnGetSubCategoryIds(), (std::vector<uint32_t>{9, 3, 7, 9, 1}));
  EXPECT_EQ(shelf.fnGetSubCategoryNames(), (std::vector<std::u16string>{u"d", u"b", u"A", u"e", u"c"}));

  // Removing an id that is not there does nothing.
  shelf.fnRemoveMainCategory(4);
  shelf.fnRemoveMainCategory(5);
  EXPECT_EQ(shelf.fnGetMainCategoryIds(), (std::vector<uint32_t>{2, 9, 0xFFFFFFFF}));
  shelf.fnRemoveSubCategory(2, 7);  // no such pair
  shelf.fnRemoveSubCategory(1, 7);
  EXPECT_EQ(shelf.fnGetSubCategoryIds(), (std::vector<uint32_t>{9, 3, 9, 1}));
  // Each main entry is written as "id,name," and each sub entry as "parent,id,name,", with
  // "&SubMenu=" between the two lists. The largest unsigned id prints in decimal as 4294967295.
  EXPECT_EQ(shelf.fnGetMenuText(), u"MainMenu=2,two,9,nine,4294967295,top,&SubMenu=0,9,d,1,3,b,1,9,e,2,1,c,");
}

TEST(Bookshelf, MismatchedStoredMenusAreLeftAlone) {
  // Two ids, one name; sub-category arrays of 1, 0 and 1 entries.
  const std::string bytes = fnLe32(2) + fnLe32(1) + fnLe32(2) + fnLe32(1) + fnText(u"One") + fnLe32(1) + fnLe32(4) +
                            fnLe32(0) + fnLe32(1) + fnText(u"x") + fnLe32(0) + fnLe32(0);
  CqBookshelfMngr shelf;
  // The two trailing zero words are an empty book array and an empty log array, so the whole
  // buffer is consumed.
  ASSERT_TRUE(fnLoadAll(bytes, [&](CqArchive& ar) { shelf.fnSerializeLoad(ar); }));
  // Once the arrays are out of step, this add, the remove and the sub-category add below are all
  // refused, as the checks that follow show.
  shelf.fnAddMainCategory(3, u"three");
  shelf.fnRemoveMainCategory(1);
  shelf.fnAddSubCategory(4, 4, u"y");
  EXPECT_EQ(shelf.fnGetMainCategoryIds(), (std::vector<uint32_t>{1, 2}));
  EXPECT_EQ(shelf.fnGetSubCategoryParentIds(), (std::vector<uint32_t>{4}));
  // The mismatched arrays are written back exactly as they were read.
  EXPECT_EQ(fnStoreWith([&](CqArchive& ar) { shelf.fnSerializeStore(ar); }), bytes);

  CqScratchFolder scratch;
  shelf.fnSetListFiles(scratch / "BookshelfMenu.dat", {}, {});
  // No menu file is made while the arrays disagree.
  shelf.fnSaveMenuDat();
  EXPECT_FALSE(fs::exists(scratch / "BookshelfMenu.dat"));
}

TEST(Bookshelf, BooksAreAddedOnceAndFoundById) {
  CqBookshelfMngr shelf;
  EXPECT_TRUE(shelf.fnAddBook(3, 1, 2, u"X", 5, 0, u"t", u"", u"", u"", u"", u"", u"X.tmb", u"", u"", u"", u"", u"now",
                              u"", u""));
  // The second record has the same id; it is refused, and the first stays as it was (title "t",
  // status 0).
  EXPECT_FALSE(shelf.fnAddBook(9, 9, 9, u"X", 9, 2, u"other", u"", u"", u"", u"", u"", u"", u"", u"", u"", u"", u"",
                               u"", u""));
  fnAdd(shelf, u"x");  // ids are case-sensitive
  // The index starts at 7 so the test can see that fnFindBook writes it.
  int index = 7;
  const CqBookData* x = shelf.fnFindBook(u"X", &index);
  ASSERT_NE(x, nullptr);
  EXPECT_EQ(index, 0);
  EXPECT_EQ(x->fnGetInfoText1(), u"t");
  EXPECT_EQ(x->fnGetStatus(), 0u);
  // No .drw, .txd or note name was passed in; all three come from the id "X".
  EXPECT_EQ(x->fnGetDrawDataFile(), u"X.drw");
  EXPECT_EQ(x->fnGetTextDataFile(), u"X.txd");
  EXPECT_EQ(x->fnGetNoteFile(), u"X_Note.xml");
  EXPECT_EQ(shelf.fnFindBook(u"missing", &index), nullptr);
  // A miss writes -1 to the index.
  EXPECT_EQ(index, -1);
  EXPECT_EQ(shelf.fnGetBook(1)->fnGetID(), u"x");
  // Index 2 is one past the two books, and -1 is negative; both give nullptr.
  EXPECT_EQ(shelf.fnGetBook(2), nullptr);
  EXPECT_EQ(shelf.fnGetBook(-1), nullptr);
}

// A record's texts lie in one block of its own: views taken from a record
// stay good while the catalogue grows round it, and a changed text leaves
// its neighbours as they were.
TEST(Bookshelf, TextsStayPutAsTheCatalogueGrows) {
  CqBookshelfMngr shelf;
  fnAdd(shelf, u"first");
  // This view points into the record's own text block and is checked after 3000 more adds.
  const std::u16string_view title = shelf.fnFindBook(u"first")->fnGetInfoText1();
  for (int i = 0; i < 3000; ++i) fnAdd(shelf, u"B" + fnUtf8ToUtf16(std::to_string(i)));
  EXPECT_EQ(title, u"Title first");
  for (int i = 0; i < 3000; i += 7) {
    int index = -1;
    ASSERT_NE(shelf.fnFindBook(u"B" + fnUtf8ToUtf16(std::to_string(i)), &index), nullptr);
    // "first" holds index 0, so the i-th added book is at i + 1: the catalogue keeps insertion
    // order.
    EXPECT_EQ(index, i + 1);
  }
  // Only B0 to B2999 were added.
  EXPECT_EQ(shelf.fnFindBook(u"B3000"), nullptr);

  CqBookData* book = shelf.fnFindBook(u"B5");
  const std::u16string line = book->fnGetBookshelfLine(u"F/");
  // Only the last-read time changes; the added time and the file names next to it keep their
  // values.
  book->fnSetLastReadTime(u"2013/01/03 10:00:00");
  EXPECT_EQ(book->fnGetLastReadTime(), u"2013/01/03 10:00:00");
  EXPECT_EQ(book->fnGetAddedTime(), u"2012/05/07 14:05:09");
  EXPECT_EQ(book->fnGetDrawDataFile(), u"B5.drw");
  EXPECT_EQ(book->fnGetNoteFile(), u"B5_Note.xml");
  EXPECT_EQ(book->fnGetCategoryFile(), u"B5_Cate.xml");
  book->fnSetLastReadTime(u"");
  // The package had an empty last-read time, so clearing it again must give back the original
  // line.
  EXPECT_EQ(book->fnGetBookshelfLine(u"F/"), line);

  // A copy is whole on its own once the record it copies is gone.
  std::optional<CqBookData> removed = shelf.fnRemoveBook(u"B5");
  ASSERT_TRUE(removed);
  const CqBookData copy = *removed;
  removed.reset();
  EXPECT_EQ(copy.fnGetID(), u"B5");
  EXPECT_EQ(copy.fnGetCoverFile(), u"B5_Big.tmb");
  EXPECT_EQ(shelf.fnFindBook(u"B5"), nullptr);
  // B6 came after B5, and it is still found after B5 is gone.
  EXPECT_NE(shelf.fnFindBook(u"B6"), nullptr);
}

// A text in the legacy 8-bit form, as older programs wrote, reads as the
// same text and is written back in the Unicode form.
TEST(Bookshelf, LegacyTextsInARecord) {
  // The id is written as a one-byte length (2) followed by the raw bytes "LA", without the marker
  // that fnText puts in front.
  std::string record = fnLe32(3) + fnLe32(1) + fnLe32(1) + std::string("\x02" "LA", 3) + fnLe32(5) + fnLe32(0);
  for (const auto& t : kTextsA) record += fnText(t);
  // A bookmark count of zero closes the record.
  record += fnLe32(0);
  CqBookshelfMngr shelf;
  ASSERT_TRUE(fnLoadAll(fnLe32(1) + record, [&](CqArchive& ar) { shelf.fnLoadBooksV1(ar); }));
  const CqBookData* book = shelf.fnFindBook(u"LA");
  ASSERT_NE(book, nullptr);
  EXPECT_EQ(book->fnGetInfoText1(), u"Title, A");
  EXPECT_EQ(book->fnGetNoteFile(), u"A_Note.xml");
  const std::string stored = fnStoreWith([&](CqArchive& ar) { book->fnSerializeStore(ar); });
  // The id is stored back in the fnText form, so the bytes equal a record built entirely with
  // fnText.
  EXPECT_EQ(stored, fnRecordBytes(3, 1, 1, u"LA", 5, 0, kTextsA, {}));
}

// A list file settled on disk is not made again while the catalogue stays
// as it was; any change of the catalogue, through a record handed out or
// not, or of the file, brings the text back.
TEST(Bookshelf, ASettledListFileFollowsEveryChange) {
  CqListedShelf listed;
  CqBookshelfMngr& shelf = listed.m_shelf;
  const fs::path& list = listed.m_list;
  for (const char16_t* id : {u"A", u"B"}) fnAdd(shelf, id);
  ASSERT_TRUE(shelf.fnSaveBookshelfDat());
  // Until the file has stood unchanged for some seconds its times may hide a
  // change, and it is looked at again on every save; from then on (its
  // content time that far back) they tell.
  fnBackdateTestFile(list);
  // This is the save that runs once the file's times are old enough to be trusted.
  ASSERT_TRUE(shelf.fnSaveBookshelfDat());
  const std::string settled = fnReadTestFile(list);
  ASSERT_EQ(settled, listed.fnExpected());

  // Changed in place, same length.
  std::string edited = settled;
  // This replaces the low byte of the last UTF-16 unit, so the length stays the same.
  edited[edited.size() - 2] = 'X';
  {
    // Opening for both input and output writes over the file without truncating it, so only the
    // content and the modification time change.
    std::fstream out(list, std::ios::in | std::ios::out | std::ios::binary);
    out.write(edited.data(), static_cast<std::streamsize>(edited.size()));
  }
  ASSERT_TRUE(shelf.fnSaveBookshelfDat());
  // The save puts the text back even though the length did not change.
  EXPECT_EQ(fnReadTestFile(list), settled);

  // A record changed through the pointer the catalogue handed out.
  shelf.fnGetBook(1)->fnSetLastReadTime(u"13/01/03 10:00:00");
  ASSERT_TRUE(shelf.fnSaveBookshelfDat());
  EXPECT_EQ(fnReadTestFile(list), listed.fnExpected());
  EXPECT_NE(fnReadTestFile(list), settled);
}

// A catalogue read from disk through a small buffer, so that records
// stand across its edges, with texts of every form: the same catalogue as
// one read from memory, byte for byte.
TEST(Bookshelf, RecordsAcrossTheReadBufferAndOfEveryTextForm) {
  std::string books = fnLe32(3000);
  for (int i = 0; i < 3000; ++i) {
    std::vector<std::u16string> texts = kTextsA;
    // Sizes of 300 or more units no longer fit the one-byte length, so fnText writes 0xFF and then
    // a two-byte length. For i = 7 the text is 300 + 7 % 11 = 307 units long.
    if (i % 7 == 0) texts[4] = std::u16string(300 + i % 11, u'L');  // a longer length form
    texts[0] += fnUtf8ToUtf16(std::to_string(i));
    std::string record = fnRecordBytes(3, 2, 7, u"B" + fnUtf8ToUtf16(std::to_string(i)), 5, 1, texts,
                                       std::vector<uint32_t>(i % 3, uint32_t(i)));
    if (i % 13 == 0) {
      // The id in the legacy 8-bit form.
      const std::string id = "L" + std::to_string(i);
      // The 12 bytes of three numbers, the fnText id and 8 bytes of kind and status are cut from
      // the front. They are rebuilt around a one-byte-length id such as "L13" (length 3). Record 0
      // is both a legacy id and a long size text.
      record = fnLe32(3) + fnLe32(2) + fnLe32(7) + std::string(1, char(id.size())) + id + fnLe32(5) + fnLe32(1) +
               record.substr(12 + fnText(u"B" + fnUtf8ToUtf16(std::to_string(i))).size() + 8);
    }
    books += record;
  }
  CqBookshelfMngr fromMemory;
  ASSERT_TRUE(fnLoadAll(books, [&](CqArchive& ar) { fromMemory.fnLoadBooksV1(ar); }));
  ASSERT_EQ(fromMemory.fnGetBookCount(), 3000);
  EXPECT_NE(fromMemory.fnFindBook(u"L13"), nullptr);

  CqScratchFolder scratch;
  fnWriteTestFile(scratch / "books", books);
  CqBookshelfMngr fromDisk;
  {
    CqFile file(scratch / "books", CqFile::modeRead);
    // A 1000-byte read buffer means many records start in one fill and end in the next.
    CqArchive ar(file, CqArchive::load, 1000);
    fromDisk.fnLoadBooksV1(ar);
    EXPECT_EQ(ar.fnRemaining(), 0u);
  }
  const std::string stored = fnStoreWith([&](CqArchive& ar) { fromMemory.fnSerializeStore(ar); });
  // Read from disk or from memory, the catalogue stores the same bytes.
  EXPECT_EQ(fnStoreWith([&](CqArchive& ar) { fromDisk.fnSerializeStore(ar); }), stored);
  EXPECT_EQ(fromDisk.fnGetBook(1)->fnGetBookmarks(), (std::vector<uint32_t>{1}));
  // Record 7 has the long size text: 307 'L's.
  EXPECT_EQ(fromDisk.fnGetBook(7)->fnGetSizeText(), std::u16string(307, u'L'));
}

TEST(Bookshelf, StatusIsStickyOnceStored) {
  CqScratchFolder scratch;
  CqBookshelfMngr shelf;
  shelf.fnSetListFiles({}, scratch / "Bookshelf.dat", {});
  fnAdd(shelf, u"A");
  // Status goes from 0 to 1, the change is reported, and Bookshelf.dat is written.
  EXPECT_TRUE(shelf.fnSetBookStatus(u"A", 1, false));
  EXPECT_TRUE(fs::exists(scratch / "Bookshelf.dat"));
  fs::remove(scratch / "Bookshelf.dat");
  // The file was removed first, so its absence proves that the unchanged status wrote nothing.
  EXPECT_FALSE(shelf.fnSetBookStatus(u"A", 1, false));  // no change, no rewrite
  EXPECT_FALSE(fs::exists(scratch / "Bookshelf.dat"));
  EXPECT_TRUE(shelf.fnSetBookStatus(u"A", 2, false));  // stored
  // Without the final flag, 1 does not replace 2; status 2 stays.
  EXPECT_FALSE(shelf.fnSetBookStatus(u"A", 1, false));  // opening keeps it stored
  EXPECT_EQ(shelf.fnFindBook(u"A")->fnGetStatus(), 2u);
  // With the flag set, the status goes back to 1.
  EXPECT_TRUE(shelf.fnSetBookStatus(u"A", 1, true));  // restore
  EXPECT_EQ(shelf.fnFindBook(u"A")->fnGetStatus(), 1u);
  EXPECT_FALSE(shelf.fnSetBookStatus(u"none", 1, true));
}

TEST(Bookshelf, BookmarksKeepOrderWithoutDuplicates) {
  CqScratchFolder scratch;
  CqBookshelfMngr shelf;
  shelf.fnSetBookshelfFolder(scratch / "shelf");
  shelf.fnSetListFiles({}, {}, scratch / "Bookmark.dat");
  fnAdd(shelf, u"A");
  fnAdd(shelf, u"B");
  // The second 12 is ignored, and the pages stay in the order they were added rather than sorted.
  for (uint32_t page : {12u, 3u, 12u}) shelf.fnAddBookmark(u"A", page);
  // An unknown id is ignored.
  shelf.fnAddBookmark(u"none", 1);
  const CqBookData* a = shelf.fnFindBook(u"A");
  EXPECT_EQ(a->fnGetBookmarks(), (std::vector<uint32_t>{12, 3}));
  EXPECT_EQ(a->fnGetBookmark(1), 3);
  // Indexes past the end give -1.
  EXPECT_EQ(a->fnGetBookmark(2), -1);

  const std::u16string folder = (scratch / "shelf").u16string() + u"/";
  // The line holds the id, the folder joined with the full-text file name, the page count, and
  // each page, every field followed by a comma.
  const std::u16string line = u"A," + folder + u"A_FullText.xml,2,12,3,";
  EXPECT_EQ(shelf.fnGetBookmarkText(u"A"), line);
  // A book without bookmarks gives an empty line.
  EXPECT_EQ(shelf.fnGetBookmarkText(u"B"), u"");
  EXPECT_EQ(shelf.fnGetBookmarkText(u"none"), u"");
  // Written with the byte-order mark; a book without bookmarks adds nothing.
  EXPECT_EQ(fnReadTestFile(scratch / "Bookmark.dat"),
            "\xFF\xFE" + std::string(reinterpret_cast<const char*>(u"Bookmark="), 18) +
                std::string(reinterpret_cast<const char*>(line.data()), line.size() * 2));

  shelf.fnRemoveBookmark(u"A", 12);
  // Removing a page that is not there does nothing.
  shelf.fnRemoveBookmark(u"A", 99);
  EXPECT_EQ(shelf.fnFindBook(u"A")->fnGetBookmarks(), (std::vector<uint32_t>{3}));
}

TEST(Bookshelf, GuidIdsAndPendingLogs) {
  struct Case {
    std::u16string id;
    bool guid;
  } cases[] = {
      {u"12345678-1234-1234-1234-123456789012", true},
      {u"abcdefgh-ijkl-mnop-qrst-uvwx", true},  // length and characters do not matter
      {u"12345678-1234-1234-1234-1234567890-2", false},
      {u"12345678-1234-1234-123456789012", false},
      {u"-2345678-1234-1234-1234-123456789012", false},
      {u"123456781234123412341234", false},
  };
  CqBookshelfMngr shelf;
  std::u16string expected;
  for (const auto& c : cases) {
    EXPECT_EQ(CqBookshelfMngr::fnIsGuidForm(c.id), c.guid) << fnUtf16ToUtf8(c.id);
    // Every id is added, GUID form or not, because fnAdd asserts success.
    fnAdd(shelf, c.id);
    if (c.guid) expected += c.id + u":";
  }
  // Only GUID-form ids appear, in catalogue order, each followed by ':'.
  EXPECT_EQ(shelf.fnGetGuidIdList(), expected);

  EXPECT_EQ(shelf.fnGetLastLog(), u"");
  // Popping an empty log list does nothing.
  shelf.fnPopLog();
  shelf.fnPushLog(u"first");
  // The empty log is dropped: after "second" is popped, "first" is the last log, not "".
  shelf.fnPushLog(u"");
  shelf.fnPushLog(u"second");
  EXPECT_EQ(shelf.fnGetLastLog(), u"second");
  shelf.fnPopLog();
  EXPECT_EQ(shelf.fnGetLastLog(), u"first");
  shelf.fnPopLog();
  EXPECT_TRUE(shelf.fnGetLogs().empty());
}

TEST(Bookshelf, CurrentSectionReadAndWrittenByteForByte) {
  const std::string section = fnMenuBytes() + fnBooksBytes() + fnLogsBytes();
  CqBookshelfMngr shelf;
  shelf.fnPushLog(u"replaced");
  // Both of these must be gone after the load; a load replaces the catalogue and does not merge
  // into it.
  fnAdd(shelf, u"replaced too");
  ASSERT_TRUE(fnLoadAll(section, [&](CqArchive& ar) { shelf.fnSerializeLoad(ar); }));

  EXPECT_EQ(fnIds(shelf), (std::vector<std::u16string>{u"A", u"B"}));
  EXPECT_EQ(shelf.fnGetMainCategoryNames(), (std::vector<std::u16string>{u"Two", u"Five"}));
  EXPECT_EQ(shelf.fnGetSubCategoryIds(), (std::vector<uint32_t>{7}));
  EXPECT_EQ(shelf.fnGetLogs(), (std::vector<std::u16string>{u"log one", u"log two"}));
  const CqBookData* a = shelf.fnFindBook(u"A");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->fnGetContentType(), 3u);
  EXPECT_EQ(a->fnGetMainCategoryId(), 2u);
  EXPECT_EQ(a->fnGetSubCategoryId(), 7u);
  EXPECT_EQ(a->fnGetKind(), 5u);
  EXPECT_EQ(a->fnGetStatus(), 1u);
  EXPECT_EQ(a->fnGetInfoText1(), u"Title, A");
  EXPECT_EQ(a->fnGetSizeText(), u"1.50MB");
  EXPECT_EQ(a->fnGetInfoText5(), u"desc");
  EXPECT_EQ(a->fnGetContentFile(), u"A.tmb.tmp3");
  EXPECT_EQ(a->fnGetPreviewFile(), u"A_Prev.tmb");
  EXPECT_EQ(a->fnGetInfoText6(), u"rel");
  EXPECT_EQ(a->fnGetCoverFile(), u"A_Big.tmb");
  EXPECT_EQ(a->fnGetAddedTime(), u"2012/05/07 14:05:09");
  EXPECT_EQ(a->fnGetNoteFile(), u"A_Note.xml");
  // The category file is not part of the stored record.
  EXPECT_EQ(a->fnGetCategoryFile(), u"");
  EXPECT_EQ(a->fnGetBookmarks(), (std::vector<uint32_t>{12, 3}));
  EXPECT_EQ(shelf.fnFindBook(u"B")->fnGetLastReadTime(), u"13/01/03 10:00:00");
  EXPECT_EQ(shelf.fnFindBook(u"replaced too"), nullptr);

  // The bytes written out are the bytes read in.
  EXPECT_EQ(fnStoreWith([&](CqArchive& ar) { shelf.fnSerializeStore(ar); }), section);
}

TEST(Bookshelf, VersionOnePiecesReadIntoTheSameCatalogue) {
  CqBookshelfMngr shelf;
  // The version-one pieces use the same bytes as the three parts of the current section.
  ASSERT_TRUE(fnLoadAll(fnMenuBytes(), [&](CqArchive& ar) { shelf.fnLoadMenuV1(ar); }));
  ASSERT_TRUE(fnLoadAll(fnBooksBytes(), [&](CqArchive& ar) { shelf.fnLoadBooksV1(ar); }));
  ASSERT_TRUE(fnLoadAll(fnLogsBytes(), [&](CqArchive& ar) { shelf.fnLoadLogsV1(ar); }));
  EXPECT_EQ(fnStoreWith([&](CqArchive& ar) { shelf.fnSerializeStore(ar); }),
            fnMenuBytes() + fnBooksBytes() + fnLogsBytes());
  // A menu piece read twice replaces, it does not pile up.
  ASSERT_TRUE(fnLoadAll(fnMenuBytes(), [&](CqArchive& ar) { shelf.fnLoadMenuV1(ar); }));
  // Still two ids, not four.
  EXPECT_EQ(shelf.fnGetMainCategoryIds().size(), 2u);
}

TEST(Bookshelf, SaveAndReloadKeepEverythingButCategoryFileAndBuffers) {
  CqScratchFolder scratch;
  CqBookshelfMngr shelf;
  shelf.fnSetBookshelfFolder(scratch.fnPath());
  fnAdd(shelf, u"A", 3, 4);
  fnAdd(shelf, u"B");
  shelf.fnAddMainCategory(3, u"N");
  shelf.fnAddSubCategory(3, 4, u"M");
  shelf.fnAddBookmark(u"B", 8);
  shelf.fnSetLastReadTime(u"A", u"12/05/07 14:05:09");
  shelf.fnPushLog(u"log");
  fnWriteTestFile(scratch / "A_FullText.xml", "<full/>");
  fnWriteTestFile(scratch / "A_Cate.xml", "<cate/>");
  // This loads A_FullText.xml and A_Cate.xml from the folder into the record's buffers.
  shelf.fnLoadBookXml(u"A");
  ASSERT_EQ(shelf.fnFindBook(u"A")->fnGetFullText().size(), 7u);

  const std::string bytes = fnStoreWith([&](CqArchive& ar) { shelf.fnSerializeStore(ar); });
  CqBookshelfMngr reloaded;
  ASSERT_TRUE(fnLoadAll(bytes, [&](CqArchive& ar) { reloaded.fnSerializeLoad(ar); }));
  EXPECT_EQ(fnStoreWith([&](CqArchive& ar) { reloaded.fnSerializeStore(ar); }), bytes);
  ASSERT_EQ(reloaded.fnGetBookCount(), 2);
  for (int i = 0; i < 2; ++i) {
    const CqBookData& before = *shelf.fnGetBook(i);
    const CqBookData& after = *reloaded.fnGetBook(i);
    // The category file name and both XML buffers are not stored, so they come back empty.
    EXPECT_EQ(after.fnGetCategoryFile(), u"");
    EXPECT_TRUE(after.fnGetFullText().empty());
    EXPECT_TRUE(after.fnGetCategoryXml().empty());
    // The list line does not depend on what was dropped.
    EXPECT_EQ(after.fnGetBookshelfLine(u"F/"), before.fnGetBookshelfLine(u"F/"));
    EXPECT_EQ(after.fnGetBookmarks(), before.fnGetBookmarks());
    EXPECT_EQ(after.fnGetContentFile(), before.fnGetContentFile());
    EXPECT_EQ(after.fnGetNoteFile(), before.fnGetNoteFile());
  }
  // The menu survives the round trip, and so does the pending log below.
  EXPECT_EQ(reloaded.fnGetMenuText(), u"MainMenu=3,N,&SubMenu=3,4,M,");
  EXPECT_EQ(reloaded.fnGetLastLog(), u"log");
}

TEST(Bookshelf, DamagedSectionsChangeNothing) {
  const std::string section = fnMenuBytes() + fnBooksBytes() + fnLogsBytes();
  CqBookshelfMngr shelf;
  fnAdd(shelf, u"kept", 4, 4);
  shelf.fnAddMainCategory(4, u"four");
  shelf.fnPushLog(u"pending");
  // This is the stored form of the catalogue that each failed load must leave unchanged.
  const std::string before = fnStoreWith([&](CqArchive& ar) { shelf.fnSerializeStore(ar); });

  std::vector<std::string> damaged;
  // Every prefix from 0 bytes up to one byte short of the whole section.
  for (size_t cut = 0; cut < section.size(); ++cut) damaged.push_back(section.substr(0, cut));
  // Counts far beyond what follows, in each array and in a record's bookmarks.
  damaged.push_back(fnLe32(0x40000000) + section.substr(4));
  // The book count is 0xFFFFFFFF.
  damaged.push_back(fnMenuBytes() + fnLe32(0xFFFFFFFF) + fnBooksBytes().substr(4) + fnLogsBytes());
  std::string bookmarks = fnMenuBytes() + fnLe32(1) + fnRecordBytes(3, 2, 7, u"A", 5, 1, kTextsA, {});
  // The last four bytes of the single record are its bookmark count, now 0x7FFFFFFF.
  bookmarks.replace(bookmarks.size() - 4, 4, fnLe32(0x7FFFFFFF));
  damaged.push_back(bookmarks + fnLogsBytes());
  // A text length that runs past the end.
  std::string longText = section;
  // The menu, the 4-byte book count and 12 bytes of numbers come first. The byte after the 3-byte
  // marker is A's id length, and it is set to the 0xFF escape.
  longText[fnMenuBytes().size() + 4 + 12 + 3] = char(0xFF);
  // The two-byte length inserted is 0xFFF0, or 65520 units, far past the end of the section.
  longText.insert(fnMenuBytes().size() + 4 + 12 + 4, fnLe32(0x0000FFF0).substr(0, 2));
  damaged.push_back(longText);

  for (const auto& bytes : damaged) {
    EXPECT_THROW(fnLoadAll(bytes, [&](CqArchive& ar) { shelf.fnSerializeLoad(ar); }), CqArchiveException)
        << bytes.size();
    // The failed load left the catalogue exactly as it was.
    EXPECT_EQ(fnStoreWith([&](CqArchive& ar) { shelf.fnSerializeStore(ar); }), before) << bytes.size();
    EXPECT_NE(shelf.fnFindBook(u"kept"), nullptr);
    // Read as version-1 pieces, each piece read whole is taken and the
    // damaged one is not.
    CqBookshelfMngr v1;
    EXPECT_THROW(fnLoadAll(bytes, [&](CqArchive& ar) {
                   v1.fnLoadMenuV1(ar);
                   v1.fnLoadBooksV1(ar);
                   v1.fnLoadLogsV1(ar);
                 }),
                 CqArchiveException);
    // The books come either all or not at all.
    EXPECT_TRUE(v1.fnGetBookCount() == 0 || v1.fnGetBookCount() == 2);
    // The logs are never reached whole: every cut ends before them, and every other case fails
    // earlier.
    EXPECT_TRUE(v1.fnGetLogs().empty());
  }
}

class BookshelfFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    m_Shelf.fnSetBookshelfFolder(m_Folder);
    // The shelf folder must exist before fnTouch writes into it.
    fs::create_directories(m_Folder);
  }
  void fnTouch(const std::u16string& name) {
    fnWriteTestFile(m_Folder / fs::path(name), "x");
    // Every file is marked hidden and not content-indexed, so the deletes below are shown to
    // remove files with these attributes.
    fnSetFileAttributes(m_Folder / fs::path(name), kFileAttributeHidden | kFileAttributeNotContentIndexed);
  }
  std::set<std::u16string> fnFiles() const {
    std::set<std::u16string> names;
    for (const auto& e : fs::directory_iterator(m_Folder)) names.insert(e.path().filename().u16string());
    return names;
  }
  // Every file the program keeps for a book.
  void fnTouchAll(const std::u16string& id) {
    // Sixteen names per book.
    for (const std::u16string suffix :
         {u".tmb", u".tmb.torrent", u".tmb.tmp2", u".tmb.tmp3", u".tmb.tmp4", u".tmp", u".drw", u".txd", u".vrf",
          u".epub", u"_FullText.xml", u"_Cate.xml", u"_Note.xml", u"_LOGO.tmb", u"_Prev.tmb", u"_Big.tmb"})
      fnTouch(id + suffix);
  }

  CqScratchFolder m_Scratch;
  // Declared after m_Scratch so the scratch folder exists when the path is built.
  fs::path m_Folder = m_Scratch / "shelf";
  CqBookshelfMngr m_Shelf;
};

TEST_F(BookshelfFiles, DeletingABookKeepsWhatOthersUse) {
  fnAdd(m_Shelf, u"A", 1, 1);
  fnAdd(m_Shelf, u"B", 1, 1);
  fnAdd(m_Shelf, u"C", 1, 2);
  fnAdd(m_Shelf, u"D", 2, 1);
  m_Shelf.fnAddMainCategory(1, u"one");
  m_Shelf.fnAddMainCategory(2, u"two");
  m_Shelf.fnAddSubCategory(1, 1, u"1.1");
  m_Shelf.fnAddSubCategory(1, 2, u"1.2");
  m_Shelf.fnAddSubCategory(2, 1, u"2.1");
  fnTouchAll(u"A");
  fnTouchAll(u"B");
  fnTouch(u"unrelated.tmb");

  // All sixteen of A's files go; B's sixteen and the unrelated file stay, seventeen in all.
  m_Shelf.fnDeleteBook(u"A");
  EXPECT_EQ(fnIds(m_Shelf), (std::vector<std::u16string>{u"B", u"C", u"D"}));
  EXPECT_EQ(m_Shelf.fnFindBook(u"C")->fnGetID(), u"C");  // the index follows the removal
  std::set<std::u16string> expected = {u"unrelated.tmb"};
  for (const auto& n : fnFiles())
    if (n.starts_with(u"B")) expected.insert(n);
  EXPECT_EQ(fnFiles(), expected);
  EXPECT_EQ(expected.size(), 17u);
  // B still uses (1, 1).
  EXPECT_EQ(m_Shelf.fnGetMainCategoryIds(), (std::vector<uint32_t>{1, 2}));
  EXPECT_EQ(m_Shelf.fnGetSubCategoryIds().size(), 3u);

  m_Shelf.fnDeleteBook(u"C");  // main 1 is still B's; (1, 2) was C's alone
  EXPECT_EQ(m_Shelf.fnGetMainCategoryIds(), (std::vector<uint32_t>{1, 2}));
  // (1, 1) and (2, 1) are left.
  EXPECT_EQ(m_Shelf.fnGetSubCategoryIds(), (std::vector<uint32_t>{1, 1}));
  m_Shelf.fnDeleteBook(u"D");
  // D was the only book in main 2 and in (2, 1), so both go.
  EXPECT_EQ(m_Shelf.fnGetMainCategoryIds(), (std::vector<uint32_t>{1}));
  EXPECT_EQ(m_Shelf.fnGetMenuText(), u"MainMenu=1,one,&SubMenu=1,1,1.1,");
  // An unknown id changes nothing.
  m_Shelf.fnDeleteBook(u"none");
  EXPECT_EQ(m_Shelf.fnGetBookCount(), 1);
}

TEST_F(BookshelfFiles, DeletingABookSparesFilesNamedForAnotherBook) {
  // "A.tmb.tmp" is both A's content file and the page store name of "A.tmb".
  ASSERT_TRUE(m_Shelf.fnAddBook(CqBookData(1, 1, 1, u"A", 5, 0, u"", u"", u"", u"", u"", u"", u"A.tmb.tmp", u"", u"",
                                           u"", u"A_Big.tmb", u"", u"", u"")));
  fnAdd(m_Shelf, u"A.tmb");
  fnTouch(u"A.tmb");
  fnTouch(u"A.tmb.tmp");
  fnTouch(u"A.tmb.tmb");
  // Book "A.tmb" loses its own package A.tmb.tmb. A.tmb is book A's package and A.tmb.tmp is A's
  // content file, so both stay.
  m_Shelf.fnDeleteBook(u"A.tmb");
  EXPECT_EQ(fnFiles(), (std::set<std::u16string>{u"A.tmb", u"A.tmb.tmp"}));
}

TEST_F(BookshelfFiles, StoredNamesNeverLeaveTheFolder) {
  fnWriteTestFile(m_Scratch / "outside.tmb", "keep");
  fnWriteTestFile(m_Scratch / "X.drw", "keep");
  fnWriteTestFile(m_Scratch / "abs.txd", "keep");
  const std::string stored =
      fnLe32(1) + fnRecordBytes(0, 0, 0, u"../X", 1, 0,
                                {u"", u"", u"", u"", u"", u"", u"../outside.tmb", u"", u"", u"", u"..", u"", u"",
                                 u"../X.drw", (m_Scratch / "abs.txd").u16string(), u"."},
                                {});
  // The stored record names paths that point outside the folder, an absolute path, ".." and ".".
  ASSERT_TRUE(fnLoadAll(stored, [&](CqArchive& ar) { m_Shelf.fnLoadBooksV1(ar); }));
  m_Shelf.fnDeleteBook(u"../X");
  EXPECT_EQ(m_Shelf.fnGetBookCount(), 0);
  EXPECT_EQ(fnReadTestFile(m_Scratch / "outside.tmb"), "keep");
  EXPECT_EQ(fnReadTestFile(m_Scratch / "X.drw"), "keep");
  EXPECT_EQ(fnReadTestFile(m_Scratch / "abs.txd"), "keep");
  // The cover name ".." and the note name "." left the shelf folder in place.
  EXPECT_TRUE(fs::is_directory(m_Folder));

  // Such an id never enters the catalogue from the installers, and the
  // record read from the file names no XML to load.
  EXPECT_FALSE(m_Shelf.fnAddBook(fnPackage(u"../X")));
  // An empty id is refused too.
  EXPECT_FALSE(m_Shelf.fnAddBook(fnPackage(u"")));
  ASSERT_TRUE(fnLoadAll(stored, [&](CqArchive& ar) { m_Shelf.fnLoadBooksV1(ar); }));
  EXPECT_THROW(m_Shelf.fnLoadBookXml(u"../X"), CqFileException);
}

// Cleanup keeps .tmb, .tmb.torrent, .tmp, .drw, .txd, .vrf, .epub and _Big.tmb. It removes the
// .tmb.tmp2 to .tmb.tmp4 files and the _FullText.xml, _Cate.xml, _Note.xml, _LOGO.tmb and
// _Prev.tmb files.
TEST_F(BookshelfFiles, CleanupRemovesOnlyWorkFiles) {
  fnAdd(m_Shelf, u"A", 1, 1);
  // An older record whose content file is the package itself.
  ASSERT_TRUE(m_Shelf.fnAddBook(CqBookData(0, 1, 2, u"B", 5, 0, u"", u"", u"", u"", u"", u"", u"B.tmb", u"", u"B_Prev.tmb",
                                           u"B_Cate.xml", u"B_Big.tmb", u"", u"", u"")));
  m_Shelf.fnAddMainCategory(1, u"one");
  m_Shelf.fnAddSubCategory(1, 1, u"x");
  m_Shelf.fnAddSubCategory(1, 2, u"y");
  fnTouchAll(u"A");
  fnTouchAll(u"B");
  m_Shelf.fnCleanupAllBooks();
  std::set<std::u16string> kept;
  for (const std::u16string id : {u"A", u"B"})
    for (const std::u16string suffix : {u".tmb", u".tmb.torrent", u".tmp", u".drw", u".txd", u".vrf", u".epub", u"_Big.tmb"})
      kept.insert(id + suffix);
  EXPECT_EQ(fnFiles(), kept);
  EXPECT_EQ(m_Shelf.fnGetBookCount(), 2);
  // Records and menu are untouched by cleanup.
  EXPECT_EQ(m_Shelf.fnGetMenuText(), u"MainMenu=1,one,&SubMenu=1,1,x,1,2,y,");
}

TEST_F(BookshelfFiles, PublicComputerDeletesTakeTheListFilesAlong) {
  // In public-computer mode a delete also rewrites all three list files, as the reads below show.
  m_Shelf.fnSetPublicComputer(true);
  m_Shelf.fnSetListFiles(m_Scratch / "BookshelfMenu.dat", m_Scratch / "Bookshelf.dat", m_Scratch / "Bookmark.dat");
  fnAdd(m_Shelf, u"A", 3, 4);
  fnAdd(m_Shelf, u"B", 3, 4);
  m_Shelf.fnAddMainCategory(3, u"N");
  m_Shelf.fnAddSubCategory(3, 4, u"M");
  fnTouchAll(u"A");
  m_Shelf.fnDeleteBook(u"A");
  // The page store and the torrent go with the page-download list there.
  EXPECT_EQ(fnFiles(), (std::set<std::u16string>{u"A.tmb.torrent", u"A.tmp"}));
  auto fnUtf16File = [](const std::u16string& text) {
    // The FF FE mark followed by the text's raw UTF-16 units.
    return "\xFF\xFE" + std::string(reinterpret_cast<const char*>(text.data()), text.size() * 2);
  };
  // B still uses (3, 4), so the menu keeps it.
  EXPECT_EQ(fnReadTestFile(m_Scratch / "BookshelfMenu.dat"), fnUtf16File(u"MainMenu=3,N,&SubMenu=3,4,M,"));
  EXPECT_EQ(fnReadTestFile(m_Scratch / "Bookshelf.dat"), fnUtf16File(m_Shelf.fnGetBookshelfText()));
  // No book has bookmarks, so only the header remains.
  EXPECT_EQ(fnReadTestFile(m_Scratch / "Bookmark.dat"), fnUtf16File(u"Bookmark="));

  m_Shelf.fnDeleteAllBooks();
  EXPECT_EQ(m_Shelf.fnGetBookCount(), 0);
  // Deleting every book also empties the menu.
  EXPECT_EQ(fnReadTestFile(m_Scratch / "BookshelfMenu.dat"), fnUtf16File(u"MainMenu=&SubMenu="));
  EXPECT_EQ(fnReadTestFile(m_Scratch / "Bookshelf.dat"), fnUtf16File(u"Bookshelf="));
}

TEST_F(BookshelfFiles, BookXmlLoadsIntoDeepCopiedBuffers) {
  fnAdd(m_Shelf, u"A");
  fnWriteTestFile(m_Folder / "A_FullText.xml", "<text>full</text>");
  fnWriteTestFile(m_Folder / "A_Cate.xml", "<c/>");
  m_Shelf.fnLoadBookXml(u"A");
  const CqBookData* a = m_Shelf.fnFindBook(u"A");
  EXPECT_EQ(std::string(a->fnGetFullText().begin(), a->fnGetFullText().end()), "<text>full</text>");
  // "<c/>" is 4 bytes.
  EXPECT_EQ(a->fnGetCategoryXml().size(), 4u);

  // The copy gets its own buffers, so reloading A below does not change it.
  CqBookData copy = *a;
  fnWriteTestFile(m_Folder / "A_FullText.xml", "");  // an empty file leaves the buffer
  fnWriteTestFile(m_Folder / "A_Cate.xml", "<other/>");
  m_Shelf.fnLoadBookXml(u"A");
  a = m_Shelf.fnFindBook(u"A");
  // "<text>full</text>" is 17 bytes and is still there.
  EXPECT_EQ(a->fnGetFullText().size(), 17u);
  EXPECT_EQ(std::string(a->fnGetCategoryXml().begin(), a->fnGetCategoryXml().end()), "<other/>");
  // The copy keeps the old category XML.
  EXPECT_EQ(std::string(copy.fnGetCategoryXml().begin(), copy.fnGetCategoryXml().end()), "<c/>");

  fs::remove(m_Folder / "A_Cate.xml");
  // A missing category file throws.
  EXPECT_THROW(m_Shelf.fnLoadBookXml(u"A"), CqFileException);
  m_Shelf.fnLoadBookXml(u"missing");  // nothing
}

TEST(Bookshelf, ListTextsOfAnEmptyCatalogueAndOfABook) {
  CqBookshelfMngr shelf;
  shelf.fnSetBookshelfFolder("/books");
  EXPECT_EQ(shelf.fnGetMenuText(), u"MainMenu=&SubMenu=");
  EXPECT_EQ(shelf.fnGetBookshelfText(), u"Bookshelf=");
  EXPECT_EQ(shelf.fnGetBookmarkListText(), u"Bookmark=");
  fnAdd(shelf, u"A", 3, 4);
  // Fields, each followed by a comma: content type, main, sub, id, kind, added time, title, i2,
  // i3, i4, size, i6, the folder joined with the cover, an empty last-read time, i5.
  const std::u16string line = u"Bookshelf=3,4,A,5,2012/05/07 14:05:09,Title A,i2,i3,i4,1.50MB,i6,/books/A_Big.tmb,,i5,";
  EXPECT_EQ(shelf.fnGetBookshelfText(), line);
  // A folder given with its final "/" names the files the same way.
  shelf.fnSetBookshelfFolder("/books/");
  EXPECT_EQ(shelf.fnGetBookshelfText(), line);
  shelf.fnAddBookmark(u"A", 7);
  // One bookmark, page 7.
  EXPECT_EQ(shelf.fnGetBookmarkText(u"A"), u"A,/books/A_FullText.xml,1,7,");
}

TEST(Bookshelf, CorruptedBytesLoadWholeOrNotAtAll) {
  const std::string section = fnMenuBytes() + fnBooksBytes() + fnLogsBytes();
  CqBookshelfMngr shelf;
  fnAdd(shelf, u"kept");
  const std::string before = fnStoreWith([&](CqArchive& ar) { shelf.fnSerializeStore(ar); });
  size_t refused = 0;
  for (size_t at = 0; at < section.size(); ++at) {
    // Each byte is tried as 0xFF, 0x7F and 0x00, skipping a value it already has.
    for (char value : {'\xFF', '\x7F', '\x00'}) {
      std::string bytes = section;
      if (bytes[at] == value) continue;
      bytes[at] = value;
      // Each attempt loads into a fresh copy of the one-book shelf.
      CqBookshelfMngr copy = shelf;
      try {
        fnLoadAll(bytes, [&](CqArchive& ar) { copy.fnSerializeLoad(ar); });
      } catch (const CqArchiveException&) {
        ++refused;
        // A refused load leaves the copy exactly as before.
        EXPECT_EQ(fnStoreWith([&](CqArchive& ar) { copy.fnSerializeStore(ar); }), before) << at;
        continue;
      }
      // An accepted load replaces everything, so "kept" must be gone.
      EXPECT_EQ(copy.fnFindBook(u"kept"), nullptr) << at;
    }
  }
  // At least one change must be caught.
  EXPECT_GT(refused, 0u);
}

TEST(Bookshelf, RecordsSharingAnIdFromAFile) {
  const std::string books = fnLe32(3) + fnRecordBytes(3, 2, 7, u"A", 5, 1, kTextsA, {1}) +
                            fnRecordBytes(0, 0, 0, u"B", 1, 2, kTextsB, {}) +
                            fnRecordBytes(3, 2, 7, u"A", 5, 0, kTextsA, {2});
  CqBookshelfMngr shelf;
  // Records that share an id are all taken from a file; the count is 3.
  ASSERT_TRUE(fnLoadAll(books, [&](CqArchive& ar) { shelf.fnLoadBooksV1(ar); }));
  int index = -1;
  EXPECT_EQ(shelf.fnFindBook(u"A", &index)->fnGetBookmarks(), (std::vector<uint32_t>{1}));
  // The first record with the id is the one found.
  EXPECT_EQ(index, 0);
  shelf.fnSetLastReadTime(u"A", u"12/05/07 14:05:09");
  EXPECT_EQ(shelf.fnGetBook(0)->fnGetLastReadTime(), u"12/05/07 14:05:09");
  // Setting by id changes every record with that id.
  EXPECT_EQ(shelf.fnGetBook(2)->fnGetLastReadTime(), u"12/05/07 14:05:09");
  EXPECT_EQ(shelf.fnGetBook(1)->fnGetLastReadTime(), u"13/01/03 10:00:00");
  // No folder is set: no file is looked for, least of all in the current
  // folder.
  EXPECT_THROW(shelf.fnLoadBookXml(u"A"), CqFileException);
  // Deleting the first leaves the second findable.
  shelf.fnDeleteBook(u"A");
  // After the first A goes, B moves to 0 and the second A is found at 1.
  EXPECT_EQ(shelf.fnFindBook(u"A", &index)->fnGetBookmarks(), (std::vector<uint32_t>{2}));
  EXPECT_EQ(index, 1);
}

// A list file that holds its text already is left as it is (no new file);
// any difference, early, late or in the length, brings the whole text back.
TEST(Bookshelf, ListFilesAreWrittenOnlyWhenTheirTextChanges) {
  CqListedShelf listed;
  CqBookshelfMngr& shelf = listed.m_shelf;
  const fs::path& list = listed.m_list;
  // Enough books that the text spans several of the blocks it is compared in.
  for (int i = 0; i < 1000; ++i) fnAdd(shelf, u"BOOK" + fnUtf8ToUtf16(std::to_string(1000 + i)));
  auto fnExpected = [&listed] { return listed.fnExpected(); };
  auto fnInode = [&list] {
    struct stat st {};
    // stat fails when the file is missing, and 0 then stands for no file.
    return stat(list.c_str(), &st) == 0 ? st.st_ino : 0;
  };
  ASSERT_TRUE(shelf.fnSaveBookshelfDat());
  ASSERT_EQ(fnReadTestFile(list), fnExpected());
  ASSERT_GT(fnExpected().size(), size_t{200000});
  const auto written = fnInode();
  ASSERT_TRUE(shelf.fnSaveBookshelfDat());
  EXPECT_EQ(fnInode(), written);  // the same text: the file stays

  const std::string whole = fnExpected();
  const struct {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"a byte changed early", "\xFF\xFE" "X" + whole.substr(3)},
      {"a byte changed late", whole.substr(0, whole.size() - 2) + std::string("X\0", 2)},
      {"cut short", whole.substr(0, whole.size() / 2)},
      {"longer", whole + std::string("Z\0", 2)},
      {"empty", ""},
      {"without the byte-order mark", whole.substr(2)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fnWriteTestFile(list, c.bytes);
    ASSERT_TRUE(shelf.fnSaveBookshelfDat());
    // Every variant is replaced by the whole text.
    EXPECT_EQ(fnReadTestFile(list), whole);
  }
  // A changed record changes the text.
  shelf.fnSetLastReadTime(u"BOOK1999", u"13/01/03 10:00:00");
  const auto before = fnInode();
  ASSERT_TRUE(shelf.fnSaveBookshelfDat());
  EXPECT_EQ(fnReadTestFile(list), fnExpected());
  // A changed text gives a new file rather than a rewrite in place, so the inode differs.
  EXPECT_NE(fnInode(), before);
}
