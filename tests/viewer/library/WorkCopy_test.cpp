// The work copy a package leaves for reading, made by the store's packager
// (python) and installed by the package installer, read as the opener reads
// it; damaged copies fail before any side file is written.
#include "library/WorkCopy.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "FakeBookstore.h"
#include "RecordBytes.h"
#include "ScratchFolder.h"
#include "library/BookshelfMngr.h"
#include "library/PackageInstaller.h"
#include "platform/Exceptions.h"
#include "platform/Files.h"
#include "platform/Text.h"

namespace fs = std::filesystem;

namespace {

const std::string kId = "6F9619FF-8B86-D011-B42D-00C04FC964FF";

// Each test gets its own scratch folder holding a bookshelf folder and an output folder. The
// catalogue points at that bookshelf and at three list files placed directly in the scratch
// folder.
class WorkCopy : public ::testing::Test {
 protected:
  WorkCopy() {
    // Both folders are created first: the packaged book is installed into m_folder, and side files
    // are written to m_out.
    fs::create_directories(m_folder);
    fs::create_directories(m_out);
    m_catalogue.fnSetBookshelfFolder(m_folder);
    m_catalogue.fnSetListFiles(m_scratch / "BookshelfMenu.dat", m_scratch / "Bookshelf.dat", m_scratch / "Bookmark.dat");
  }

  // The work copy of a packaged book, as the installation leaves it.
  std::vector<uint8_t> fnWorkCopy(uint32_t version, int pages) {
    // The package is built in the scratch folder, outside the bookshelf, and installed from there.
    // The 500 passed here is the same value the tests give fnPackagedPage when they check page
    // contents.
    const fs::path package = m_scratch / "book.tmb";
    EXPECT_TRUE(CqFakeBookstore::fnRunPackager(version, kId, pages, package, 500, "https://127.0.0.1/GlobalAPIs/",
                                               m_scratch / "pages"));
    CqPackageInstaller installer(m_catalogue, m_folder);
    EXPECT_EQ(installer.fnImportBookPackage(package, false), CqPackageInstaller::kInstalled);
    // The work copy is named by the id followed by ".tmb.tmp3". A failed read yields an empty
    // vector, which callers check before parsing. The checks above use EXPECT because gtest's
    // ASSERT cannot return from a function that returns a value.
    return fnReadWholeFile(m_folder / (kId + ".tmb.tmp3")).value_or(std::vector<uint8_t>());
  }

  std::set<std::string> fnFiles(const fs::path& folder) const {
    std::set<std::string> names;
    // Only direct entries are listed, by file name alone, and a set makes the comparison
    // independent of directory order.
    for (const auto& e : fs::directory_iterator(folder)) names.insert(e.path().filename().string());
    return names;
  }

  CqScratchFolder m_scratch;
  // m_folder and m_out are built from m_scratch, so m_scratch must stay declared before them:
  // members initialize in declaration order.
  fs::path m_folder = m_scratch / "Bookshelf";
  fs::path m_out = m_scratch / "out";
  CqBookshelfMngr m_catalogue;
};

}  // namespace

TEST_F(WorkCopy, ALocalCopyGivesItsSideFilesAndEveryPageInOrder) {
  for (uint32_t version : {kBookVersion20001, kBookVersion30001}) {
    SCOPED_TRACE(version);
    const std::vector<uint8_t> bytes = fnWorkCopy(version, 5);
    ASSERT_FALSE(bytes.empty());
    EXPECT_EQ(CqWorkCopy::fnPeekVersion(bytes), version);
    CqWorkCopy copy;
    // Passing false takes the local road, which keeps each page's bytes in the copy.
    ASSERT_EQ(copy.fnParse(bytes, false), CqWorkCopy::kParsed);
    EXPECT_EQ(copy.fnGetHeader().fnGetBookId(), fnUtf8ToUtf16(kId));
    EXPECT_EQ(copy.fnGetHeader().fnGetBookMode(), 2u);
    ASSERT_EQ(copy.fnGetPageCount(), 5u);
    for (int i = 0; i < 5; ++i) {
      const auto page = copy.fnGetPages()[static_cast<size_t>(i)];
      EXPECT_EQ(std::string(page.begin(), page.end()), CqFakeBookstore::fnPackagedPage(i, 500)) << i;
    }
    EXPECT_EQ(copy.fnGetPreviewFileName(), fnUtf8ToUtf16(kId + "_Prev.tmb"));
    // Both size parts count: the pages' bytes, then the copy's length.
    EXPECT_EQ(copy.fnGetFirstSize(), 5u * 500 + 37 * (0 + 1 + 2 + 3 + 4));
    // With five pages the first size comes to 2500 + 37 × 10 = 2870. The second size falls four
    // bytes short of the copy's total length.
    EXPECT_EQ(copy.fnGetSecondSize() + 4, bytes.size());
    // Side files are written only after a successful parse, and five names are expected.
    copy.fnWriteSideFiles(m_out);
    EXPECT_EQ(fnFiles(m_out), (std::set<std::string>{kId + "_Big.tmb", kId + "_Cate.xml", kId + "_Prev.tmb",
                                                      kId + "_FullText.xml", kId + "_LOGO.tmb"}));
    EXPECT_EQ(fnReadTestFile(m_out / (kId + "_Prev.tmb")), "FWS\x0a preview of " + kId);
    EXPECT_EQ(fnGetFileAttributes(m_out / (kId + "_Prev.tmb")), kFileAttributeHidden | kFileAttributeNotContentIndexed);
    // The online road refuses it.
    EXPECT_EQ(copy.fnParse(bytes, true), CqWorkCopy::kIncorrect);
    // The output folder is emptied between versions, so the file set above holds only this
    // version's files.
    fs::remove_all(m_out);
    fs::create_directories(m_out);
  }
}

TEST_F(WorkCopy, AnOnlineCopyEndsWithItsPageCountAndNamesItsSideFilesByItsOwnTable) {
  // Online versions parse only with true, and they keep a page count but no page bytes.
  for (uint32_t version : {kBookVersion40001, kBookVersion50001}) {
    SCOPED_TRACE(version);
    const std::vector<uint8_t> bytes = fnWorkCopy(version, 7);
    CqWorkCopy copy;
    ASSERT_EQ(copy.fnParse(bytes, true), CqWorkCopy::kParsed);
    EXPECT_EQ(copy.fnGetPageCount(), 7u);
    EXPECT_TRUE(copy.fnGetPages().empty());
    EXPECT_EQ(copy.fnGetHeader().fnGetServiceUrl1(), u"https://127.0.0.1/GlobalAPIs/");
    // The side file names come from the copy's own table; entries 0 and 3 are checked by position.
    ASSERT_EQ(copy.fnGetSideFiles().size(), 5u);
    EXPECT_EQ(copy.fnGetSideFiles()[0].m_strFileName, fnUtf8ToUtf16(kId + "_Prev.tmb"));
    EXPECT_EQ(copy.fnGetSideFiles()[3].m_strFileName, fnUtf8ToUtf16(kId + "_FullText.xml"));
    EXPECT_EQ(copy.fnParse(bytes, false), CqWorkCopy::kIncorrect);
  }
}

TEST_F(WorkCopy, ACopyCutShortAnywhereFailsBeforeAnythingIsWritten) {
  for (uint32_t version : {kBookVersion30001, kBookVersion50001}) {
    // The version decides both the parse road and the step between cuts: 7 bytes for online copies
    // and 13 for local ones.
    const bool online = CqBookHeader::fnIsOnlineVersion(version);
    const std::vector<uint8_t> bytes = fnWorkCopy(version, 3);
    // Every cut past the version's field: the header, a side file, the
    // sizes, the page names, a page.
    for (size_t cut = 16; cut < bytes.size(); cut += online ? 7 : 13) {
      SCOPED_TRACE(testing::Message() << std::hex << version << std::dec << " cut at " << cut);
      CqWorkCopy copy;
      // Each prefix must throw; a prefix that parses, or that returns kIncorrect, fails the test.
      EXPECT_THROW(copy.fnParse(std::span(bytes.data(), cut), online), CqArchiveException);
      EXPECT_TRUE(copy.fnGetSideFiles().empty());
    }
  }
}

TEST_F(WorkCopy, CountsBeyondWhatTheCopyHoldsAreRefused) {
  // A local copy claiming four billion pages, and a slot count past the
  // table (6 side files for an online book).
  const std::vector<uint8_t> local = fnWorkCopy(kBookVersion20001, 1);
  CqWorkCopy copy;
  // The same copy object is reused for the hand-built records below, after this successful parse.
  ASSERT_EQ(copy.fnParse(local, false), CqWorkCopy::kParsed);
  // The page count sits after the first size: find it by writing it anew.
  CqRecordBytes b;
  // An online record built field by field: marker, version, two numbers, then eleven strings with
  // the book id second.
  b.fnW(u"Tamso").fnU32(kBookVersion40001).fnU32(5).fnU32(0);
  for (int i = 0; i < 11; ++i) b.fnS(i == 1 ? fnUtf8ToUtf16(kId) : u"t");
  // The last number is the side file count, 6, one more than the five an online table holds; six
  // blobs follow it.
  b.fnU32(1).fnU32(0).fnU32(3).fnU32(6);
  for (int i = 0; i < 6; ++i) b.fnBlob("side");
  b.fnU32(100).fnU32(3);
  EXPECT_THROW(copy.fnParse(b.fnBytes(), true), CqArchiveException);

  CqRecordBytes many;
  many.fnW(u"Tamso").fnU32(kBookVersion40001).fnU32(5).fnU32(0);
  for (int i = 0; i < 11; ++i) many.fnS(i == 1 ? fnUtf8ToUtf16(kId) : u"t");
  // This record has zero side files, then a page count one past kMaxOnlinePages. It is refused
  // with kIncorrect rather than a throw.
  many.fnU32(1).fnU32(0).fnU32(3).fnU32(0).fnU32(100).fnU32(CqWorkCopy::kMaxOnlinePages + 1);
  EXPECT_EQ(copy.fnParse(many.fnBytes(), true), CqWorkCopy::kIncorrect);

  CqRecordBytes huge;
  // The local layout carries two more numbers before its nine strings, and the id is the third
  // string.
  huge.fnW(u"Tamso").fnU32(kBookVersion20001).fnU32(5).fnU32(0).fnU32(7).fnU32(8);
  for (int i = 0; i < 9; ++i) huge.fnS(i == 2 ? fnUtf8ToUtf16(kId) : u"t");
  // The page count 0xFFFFFFFF is followed by only one name and one page, so the parse throws.
  huge.fnU32(1).fnU32(0).fnU32(2).fnU32(1).fnU32(100).fnU32(0xFFFFFFFF).fnS(u"p1").fnBlob("page");
  EXPECT_THROW(copy.fnParse(huge.fnBytes(), false), CqArchiveException);
}
