#include "net/SingleBookData.h"

#include <gtest/gtest.h>

#include "ScratchFolder.h"
#include "platform/Files.h"

namespace fs = std::filesystem;

TEST(SingleBookData, LoadsPagesAndWritesThemBack) {
  CqScratchFolder scratch;
  auto book = std::make_unique<CqSingleBookData>();
  for (int i = 0; i < 3; ++i) {
    const fs::path page = scratch / ("page" + std::to_string(i) + ".swf");
    fnWriteTestFile(page, "page-" + std::to_string(i) + std::string(3000, static_cast<char>('a' + i)));
    book->fnSetAtGrow(static_cast<size_t>(i), page);
    book->fnLoadPageFile(page);
    fnDeleteFile(page);  // the reader unpacks, loads and deletes
  }
  ASSERT_EQ(book->fnGetSize(), 3u);
  ASSERT_EQ(book->fnGetPageCount(), 3u);
  const fs::path written = book->fnWritePageFile(1);
  ASSERT_EQ(written, scratch / "page1.swf");
  const std::string expected = "page-1" + std::string(3000, 'b');
  EXPECT_EQ(fnReadTestFile(written), expected);
  // Twice gives the same bytes: the page is read from its start each time.
  fnWriteTestFile(written, "changed on disk");
  EXPECT_EQ(book->fnWritePageFile(1), written);
  EXPECT_EQ(fnReadTestFile(written), expected);

  // Outside the pages: nothing written, empty path.
  EXPECT_TRUE(book->fnWritePageFile(3).empty());
  EXPECT_TRUE(book->fnWritePageFile(-1).empty());
  EXPECT_FALSE(fnFileExists(scratch / "page0.swf"));

  const fs::path extra = scratch / "book.xml";
  fnWriteTestFile(extra, "<xml/>");
  book->fnSetTempFile(extra);
  ASSERT_FALSE(book->fnWritePageFile(0).empty());
  ASSERT_FALSE(book->fnWritePageFile(2).empty());
  book.reset();
  // Every page file and the extra file go with the object.
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(fnFileExists(scratch / ("page" + std::to_string(i) + ".swf")));
  EXPECT_FALSE(fnFileExists(extra));
}

TEST(SingleBookData, AnUnreadablePageKeepsItsPlaceAndIsNeverWritten) {
  CqScratchFolder scratch;
  CqSingleBookData book;
  fnWriteTestFile(scratch / "a", "A");
  fnWriteTestFile(scratch / "c", "C");
  fs::create_directories(scratch / "dir");
  // A missing file and a folder (opens, cannot be read) between two pages.
  const fs::path paths[] = {scratch / "a", scratch / "b", scratch / "dir", scratch / "c"};
  const bool readable[] = {true, false, false, true};
  for (size_t i = 0; i < 4; ++i) {
    book.fnSetAtGrow(i, paths[i]);
    EXPECT_EQ(book.fnLoadPageFile(paths[i]), readable[i]) << i;
  }
  EXPECT_EQ(book.fnGetPageCount(), 4u);
  // The pages after the unreadable ones stay at their indexes.
  EXPECT_EQ(book.fnWritePageFile(3), scratch / "c");
  EXPECT_EQ(fnReadTestFile(scratch / "c"), "C");
  EXPECT_EQ(book.fnWritePageFile(0), scratch / "a");
  EXPECT_EQ(fnReadTestFile(scratch / "a"), "A");
  // The unreadable ones are not written (nor reported as written).
  EXPECT_TRUE(book.fnWritePageFile(1).empty());
  EXPECT_FALSE(fnFileExists(scratch / "b"));
  EXPECT_TRUE(book.fnWritePageFile(2).empty());

  // Pages handed over in memory line up with their paths as well.
  const uint8_t bytes[] = {'F', 'W', 'S'};
  EXPECT_EQ(book.fnAddPage(scratch / "e", bytes), 4u);
  EXPECT_EQ(book.fnWritePageFile(4), scratch / "e");
  EXPECT_EQ(fnReadTestFile(scratch / "e"), "FWS");

  // Growing leaves empty paths, which the destructor skips.
  CqSingleBookData paths2;
  paths2.fnSetAtGrow(4, scratch / "d");
  fnWriteTestFile(scratch / "d", "D");
  EXPECT_EQ(paths2.fnGetSize(), 5u);
  EXPECT_TRUE(paths2.fnGetAt(0).empty());
}
