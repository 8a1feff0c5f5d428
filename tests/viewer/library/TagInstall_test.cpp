// Book headers carried in tag 998 of a movie: the tag put by python before
// the End tag of a movie ffmpeg made (and seen there by yaswfp), installed
// for every version; movies without the tag, compressed movies and damaged
// tags refused. And a "Tamso2" package whose content cannot be moved into
// place: refused, its downloaded content kept.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "PackageBytes.h"
#include "RecordBytes.h"
#include "ScratchFolder.h"
#include "ShelfTestHelpers.h"
#include "library/BookshelfMngr.h"
#include "library/PackageInstaller.h"
#include "platform/Files.h"

using namespace package_test;
using namespace shelf_test;
namespace fs = std::filesystem;

namespace {

struct CqTagSpec {
  uint32_t version = kBookVersion10001;
  uint32_t contentType = 3;
  uint32_t slotCount = 6;
};

// A header in the movie-tag form: the magic (never compared), the version,
// two more numbers before the kind in the online versions, two numbers
// after the texts in 0x20001 and 0x30001, slots that take no bytes when
// the content is absent.
std::vector<uint8_t> fnTagBody(const CqTagSpec& s) {
  CqRecordBytes b;
  b.fnW(u"Vesk").fnU32(s.version);
  uint32_t carried = s.slotCount;
  if (CqBookHeader::fnIsOnlineVersion(s.version)) {
    b.fnU32(91).fnU32(92).fnU32(5).fnU32(s.contentType);
    b.fnS(u"alt").fnS(kId).fnS(u"A Title").fnS(u"info3").fnS(u"info2").fnS(u"info4").fnS(u"info6").fnS(u"12");
    b.fnS(u"info5").fnS(u"https://one.example/base/").fnS(u"https://two.example/base/");
    b.fnU32(1).fnU32(2).fnU32(3);
  } else {
    b.fnU32(5).fnU32(s.contentType).fnU32(7).fnU32(8);
    for (const auto& t : {u"Main", u"Sub", kId.c_str(), u"A Title", u"info2", u"info3", u"info4", u"info5"}) {
      if (s.version == kBookVersion1)
        b.fnW(t);
      else
        b.fnS(t);
    }
    if (s.version != kBookVersion1) b.fnS(u"info6");
    if (s.version == kBookVersion20001 || s.version == kBookVersion30001) b.fnU32(1).fnU32(2);
    if (s.slotCount && (s.contentType == 0 || s.version == kBookVersion20001 || s.version == kBookVersion30001)) {
      --carried;  // slot 0 counted, no bytes
    }
  }
  b.fnU32(s.slotCount);
  const uint32_t first = s.slotCount - carried;
  for (uint32_t i = first; i < s.slotCount; ++i) b.fnBlob("slot" + std::to_string(i));
  b.fnU32(1572864);
  return b.fnBytes();
}

class TagInstall : public ::testing::Test {
 protected:
  TagInstall() {
    fs::create_directories(m_shelf);
    m_catalogue.fnSetBookshelfFolder(m_shelf);
    m_catalogue.fnSetListFiles(m_scratch / "menu.dat", m_scratch / "shelf.dat", {});
  }

  // A movie made by ffmpeg; with a body, python puts tag 998 before its End
  // tag and corrects the length in the movie's header.
  fs::path fnMovie(const std::string& name, const std::vector<uint8_t>* body, bool compress = false) {
    const fs::path plain = m_scratch / "plain.swf";
    if (!fs::exists(plain)) {
      auto [out, status] = fnRunCommand("ffmpeg -loglevel error -y -f lavfi -i color=c=red:s=32x32:d=0.2 -r 5 -f swf " +
                                        plain.string() + " 2>&1");
      EXPECT_EQ(status, 0) << out;
    }
    const fs::path movie = m_shelf / name;
    fnWriteTestFile(m_scratch / "body.bin", body ? std::string(body->begin(), body->end()) : std::string());
    auto [out, status] = fnRunCommand(
        "python3 -c \"import struct, sys, zlib\n"
        "d = open(sys.argv[1], 'rb').read(); body = open(sys.argv[2], 'rb').read()\n"
        "assert d[:3] == b'FWS' and d[-2:] == b'\\0\\0'\n"
        "if sys.argv[4] == '1':\n"
        "    d = d[:-2] + struct.pack('<HI', (998 << 6) | 63, len(body)) + body + d[-2:]\n"
        "d = d[:4] + struct.pack('<I', len(d)) + d[8:]\n"
        "if sys.argv[5] == '1': d = b'CWS' + d[3:8] + zlib.compress(d[8:])\n"
        "open(sys.argv[3], 'wb').write(d)\" " +
        plain.string() + " " + (m_scratch / "body.bin").string() + " " + movie.string() + " " + (body ? "1" : "0") +
        " " + (compress ? "1" : "0"));
    EXPECT_EQ(status, 0) << out;
    return movie;
  }

  CqPackageInstaller::EStatus fnInstall(const fs::path& movie, uint32_t version) {
    CqPackageInstaller installer(m_catalogue, m_shelf);
    installer.m_fnNow = [] { return std::u16string(u"2020/02/02 02:02:02"); };
    const auto status = installer.fnInstallFromTag(movie, version);
    m_strUrl1 = installer.m_strPackageUrl1.value_or(u"");
    return status;
  }

  std::string fnShelfFile(const std::string& suffix) const {
    const fs::path path = m_shelf / (kId8 + suffix);
    return fs::exists(path) ? fnReadTestFile(path) : "<missing>";
  }

  CqScratchFolder m_scratch;
  fs::path m_shelf = m_scratch / "shelf";
  CqBookshelfMngr m_catalogue;
  std::u16string m_strUrl1;
};

}  // namespace

TEST_F(TagInstall, TheTagOfAnFfmpegMovieIsSeenByYaswfpAndInstalled) {
  const std::vector<uint8_t> body = fnTagBody({});
  const fs::path movie = fnMovie("book.swf", &body);
  if (std::system("/usr/bin/python3 -c 'import yaswfp' 2>/dev/null") == 0) {
    auto [out, status] = fnRunCommand(
        "/usr/bin/python3 -c \"import sys\nfrom yaswfp import swfparser\n"
        "print([t.name for t in swfparser.parsefile(sys.argv[1]).tags][-2:])\" " + movie.string());
    EXPECT_EQ(status, 0);
    EXPECT_EQ(out, "['ShowFrame', 'UnspecifiedObject(tag=998)']\n");
  }
  EXPECT_EQ(CqPackageInstaller::fnReadTagVersion(movie), std::optional<uint32_t>(kBookVersion10001));
  ASSERT_EQ(fnInstall(movie, 0), CqPackageInstaller::kInstalled);
  const CqBookData* book = m_catalogue.fnFindBook(kId);
  ASSERT_NE(book, nullptr);
  EXPECT_EQ(fnShelfFile(".tmb"), "slot0");
  EXPECT_EQ(fnShelfFile("_Big.tmb"), "slot1");
  EXPECT_EQ(fnShelfFile("_Cate.xml"), "slot2");
  EXPECT_EQ(fnShelfFile("_Prev.tmb"), "slot3");
  EXPECT_EQ(fnShelfFile("_FullText.xml"), "slot4");
  EXPECT_EQ(fnShelfFile("_LOGO.tmb"), "slot5");
  EXPECT_EQ(fnGetFileAttributes(m_shelf / (kId8 + "_Big.tmb")), kFileAttributeHidden | kFileAttributeNotContentIndexed);
  EXPECT_EQ(fnReadTestFile(m_scratch / "shelf.dat"),
            fnListBytes(u"Bookshelf=7,8," + kId + u",5,2020/02/02 02:02:02,A Title,info2,info3,info4,1.50MB,info6," +
                        m_shelf.u16string() + u"/" + kId + u"_Big.tmb,,info5,"));
  // The movie itself stays as it was.
  EXPECT_TRUE(fs::exists(movie));
}

TEST_F(TagInstall, EveryVersionWithItsSlotTable) {
  struct Case {
    CqTagSpec spec;
    std::vector<std::pair<std::string, std::string>> files;  // suffix, bytes
    std::u16string contentFile;
    uint32_t subCategory;
  };
  const Case cases[] = {
      {{kBookVersion1, 2, 2}, {{".exe", "slot0"}, {"_Big.tmb", "slot1"}}, kId + u".exe", 8},
      {{kBookVersion10001, 1, 3}, {{".tmb.tmp2", "slot0"}, {"_Cate.xml", "slot2"}}, kId + u".tmb.tmp", 8},
      {{kBookVersion10001, 0, 2}, {{".tmb", "<missing>"}, {"_Big.tmb", "slot1"}}, kId + u".tmb", 8},
      // Slot 0 never takes bytes: four blobs for slots 1 to 4.
      {{kBookVersion20001, 3, 5},
       {{".tmb", "<missing>"}, {"_Big.tmb", "slot1"}, {"_FullText.xml", "slot4"}},
       kId + u".tmb",
       8},
      {{kBookVersion30001, 3, 6}, {{".tmb", "<missing>"}, {"_LOGO.tmb", "slot5"}}, kId + u".tmb", 8},
      // Online headers: no content slot; preview first.
      {{kBookVersion40001, 3, 5},
       {{"_Prev.tmb", "slot0"}, {"_Big.tmb", "slot1"}, {"_Cate.xml", "slot2"}, {"_FullText.xml", "slot3"},
        {"_LOGO.tmb", "slot4"}},
       kId + u".tmb",
       12},
      {{kBookVersion50001, 3, 2}, {{"_Prev.tmb", "slot0"}, {"_Big.tmb", "slot1"}}, kId + u".tmb", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.spec.version);
    fs::remove_all(m_shelf);
    fs::create_directories(m_shelf);
    m_catalogue.fnDeleteBook(kId);
    const std::vector<uint8_t> body = fnTagBody(c.spec);
    const fs::path movie = fnMovie("book.swf", &body);
    // The reader of another version refuses it; its own reader installs it.
    const uint32_t other = c.spec.version == kBookVersion1 ? kBookVersion50001 : kBookVersion1;
    EXPECT_EQ(fnInstall(movie, other), CqPackageInstaller::kIncorrect);
    EXPECT_EQ(m_catalogue.fnFindBook(kId), nullptr);
    ASSERT_EQ(fnInstall(movie, c.spec.version), CqPackageInstaller::kInstalled);
    for (const auto& [suffix, bytes] : c.files) EXPECT_EQ(fnShelfFile(suffix), bytes) << suffix;
    const CqBookData* book = m_catalogue.fnFindBook(kId);
    ASSERT_NE(book, nullptr);
    EXPECT_EQ(book->fnGetContentFile(), c.contentFile);
    EXPECT_EQ(book->fnGetSubCategoryId(), c.subCategory);
    const bool online = CqBookHeader::fnIsOnlineVersion(c.spec.version);
    EXPECT_EQ(m_strUrl1, online ? u"https://one.example/base/" : u"");
    // The full-text XML is named when its slot came.
    EXPECT_EQ(book->fnGetFullTextFile().empty(), c.spec.slotCount <= (online ? 3u : 4u));
  }
}

TEST_F(TagInstall, AVersionOneTagTakesTheHomePageAsInformationText6) {
  // As the package road does: version 1 has no text 9, the configured home
  // page address stands in for it and is taken as it is.
  const std::u16string home = u"https://store.example/a?x=1&y=2";
  const std::vector<uint8_t> body = fnTagBody({kBookVersion1, 3, 2});
  const fs::path movie = fnMovie("book.swf", &body);
  CqPackageInstaller installer(m_catalogue, m_shelf, home);
  ASSERT_EQ(installer.fnInstallFromTag(movie, kBookVersion1), CqPackageInstaller::kInstalled);
  const CqBookData* book = m_catalogue.fnFindBook(kId);
  ASSERT_NE(book, nullptr);
  EXPECT_EQ(book->fnGetInfoText6(), home);
  EXPECT_EQ(book->fnGetInfoText5(), u"info5");

  // The package of the same version gives the record the same text.
  m_catalogue.fnDeleteBook(kId);
  CqPackageSpec spec;
  spec.version = kBookVersion1;
  spec.slotCount = 2;
  const auto bytes = fnBuildPackage(spec);
  fnWriteTestFile(m_scratch / "book.tmb", std::string(bytes.begin(), bytes.end()));
  CqPackageInstaller packages(m_catalogue, m_shelf, home);
  ASSERT_EQ(packages.fnImportBookPackage(m_scratch / "book.tmb", false), CqPackageInstaller::kInstalled);
  ASSERT_NE(m_catalogue.fnFindBook(kId), nullptr);
  EXPECT_EQ(m_catalogue.fnFindBook(kId)->fnGetInfoText6(), home);
}

TEST_F(TagInstall, MoviesWithoutAUsableTagAreRefused) {
  // No tag, an empty tag, a compressed movie, a file that is no movie, a
  // version outside the six, a tag cut short, too many slots.
  const std::vector<uint8_t> empty;
  std::vector<uint8_t> unknown = fnTagBody({});
  unknown[14] = 9;  // the version, after the magic "Vesk" (4 + 5 units)
  std::vector<uint8_t> cut = fnTagBody({});
  cut.resize(cut.size() - 3);
  const std::vector<uint8_t> body = fnTagBody({});
  const std::vector<fs::path> movies = {
      fnMovie("none.swf", nullptr),          fnMovie("empty.swf", &empty),     fnMovie("cws.swf", &body, true),
      fnMovie("unknown.swf", &unknown),      fnMovie("cut.swf", &cut),
  };
  fnWriteTestFile(m_shelf / "gif.swf", "GIF89a.........");
  for (const fs::path& movie : {movies[0], movies[1], movies[2], m_shelf / "gif.swf", movies[3], movies[4]}) {
    SCOPED_TRACE(movie.filename().string());
    EXPECT_EQ(fnInstall(movie, 0), CqPackageInstaller::kIncorrect);
    EXPECT_EQ(m_catalogue.fnGetBookCount(), 0);
  }
  EXPECT_EQ(CqPackageInstaller::fnReadTagVersion(movies[0]), std::nullopt);
  EXPECT_EQ(CqPackageInstaller::fnReadTagVersion(movies[2]), std::nullopt);
  EXPECT_EQ(fnInstall(m_shelf / "missing.swf", 0), CqPackageInstaller::kIncorrect);
  // Nothing was written for any of them.
  size_t files = 0;
  for (const auto& entry : fs::directory_iterator(m_shelf)) files += entry.path().extension() != ".swf";
  EXPECT_EQ(files, 0u);

  // An online tag of six slots: the whole tag is checked first, so not even
  // the first five files are written.
  const std::vector<uint8_t> six = fnTagBody({kBookVersion40001, 3, 6});
  EXPECT_EQ(fnInstall(fnMovie("six.swf", &six), 0), CqPackageInstaller::kIncorrect);
  EXPECT_EQ(fnShelfFile("_Prev.tmb"), "<missing>");
  EXPECT_EQ(m_catalogue.fnGetBookCount(), 0);
}

TEST(SecondMagic, ContentThatCannotBeMovedKeepsItsDownloadAndIsNotInstalled) {
  CqScratchFolder scratch;
  const fs::path shelf = scratch / "shelf";
  fs::create_directories(shelf / (kId8 + ".tmb.tmp3") / "inside");
  CqBookshelfMngr catalogue;
  catalogue.fnSetBookshelfFolder(shelf);
  CqPackageSpec spec;
  spec.magic = u"Tamso2";
  spec.version = kBookVersion30001;
  spec.slotCount = 1;  // the content only: nothing else stands at .tmp3
  const auto bytes = fnBuildPackage(spec);
  fnWriteTestFile(scratch / "p.tmb", std::string(bytes.begin(), bytes.end()));
  CqPackageInstaller installer(catalogue, shelf);
  EXPECT_EQ(installer.fnImportBookPackage(scratch / "p.tmb", false), CqPackageInstaller::kIncorrect);
  EXPECT_EQ(fnReadTestFile(shelf / (kId8 + ".tmb.tmp4")), "slot0");
  EXPECT_TRUE(fs::is_directory(shelf / (kId8 + ".tmb.tmp3") / "inside"));
  EXPECT_EQ(catalogue.fnGetBookCount(), 0);
  EXPECT_EQ(installer.m_strOutName, u"");

  // With the way clear the same package installs, and its content replaces
  // the placeholder.
  fs::remove_all(shelf / (kId8 + ".tmb.tmp3"));
  spec.slotCount = 2;
  const auto two = fnBuildPackage(spec);
  fnWriteTestFile(scratch / "p.tmb", std::string(two.begin(), two.end()));
  EXPECT_EQ(installer.fnInstallFromHeader2(scratch / "p.tmb", false), CqPackageInstaller::kInstalled);
  EXPECT_EQ(fnReadTestFile(shelf / (kId8 + ".tmb.tmp3")), "slot0");
  EXPECT_FALSE(fs::exists(shelf / (kId8 + ".tmb.tmp4")));
  EXPECT_EQ(catalogue.fnGetBookCount(), 1);
}
