/*
 * Runs book packages, built byte by byte for each magic and version, through the installer and
 * checks what lands on disk and in the catalogue. The fixture gives each test its own scratch
 * folder with a book folder inside it, a catalogue aimed at that folder and at three list files
 * beside it, and an installer with a fixed clock. An install must leave one side file per slot,
 * hidden and not content-indexed, a record, and list files whose bytes match exactly. Header-only
 * calls, refused checks and damaged or cut packages must write nothing at all.
 */
#include "library/PackageInstaller.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "PackageBytes.h"
#include "ScratchFolder.h"
#include "ShelfTestHelpers.h"
#include "library/BookshelfMngr.h"
#include "platform/DiskCallLog.h"
#include "platform/Files.h"
#include "platform/Text.h"

using namespace package_test;
using namespace shelf_test;
namespace fs = std::filesystem;

namespace {

// The six versions each loop goes through; 0x60001, outside this set, is refused in
// WrongMagicsAndVersions.
constexpr uint32_t kVersions[] = {kBookVersion1,     kBookVersion10001, kBookVersion20001,
                                  kBookVersion30001, kBookVersion40001, kBookVersion50001};

// Packages are written under m_scratch while side files go to m_folder, so the book folder holds
// only what the installer wrote.
class PackageInstall : public ::testing::Test {
 protected:
  // Members start in declaration order, so m_folder already lies under the scratch folder here;
  // the folder must exist before an install writes into it.
  PackageInstall() {
    fs::create_directories(m_folder);
    m_catalogue.fnSetBookshelfFolder(m_folder);
    m_catalogue.fnSetListFiles(m_scratch / "BookshelfMenu.dat", m_scratch / "Bookshelf.dat", m_scratch / "Bookmark.dat");
  }

  CqPackageInstaller fnInstaller() {
    // The "&" in this address shows up as a space where version 1 stores the address (see info6
    // below).
    CqPackageInstaller installer(m_catalogue, m_folder, u"https://store.example/?a=1&b=2");
    // A fixed time makes the date field of Bookshelf.dat predictable.
    installer.m_fnNow = [] { return std::u16string(u"2026/12/14 21:00:00"); };
    return installer;
  }

  // Each call with the same name overwrites the previous package file.
  fs::path fnWrite(const CqPackageSpec& spec, const std::string& name = "book.tmb") {
    const auto bytes = fnBuildPackage(spec);
    fnWriteTestFile(m_scratch / name, std::string(bytes.begin(), bytes.end()));
    return m_scratch / name;
  }

  // Every entry of the book folder, used both to count side files and to prove none was written.
  std::set<std::string> fnSideFiles() const {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(m_folder)) names.insert(e.path().filename().string());
    return names;
  }

  CqScratchFolder m_scratch;
  fs::path m_folder = m_scratch / "Bookshelf";
  CqBookshelfMngr m_catalogue;
};


}  // namespace

// One fixture serves every version, so folder and catalogue are rebuilt on each pass.
TEST_F(PackageInstall, EveryVersionOfTheFirstMagicInstalls) {
  for (uint32_t version : kVersions) {
    SCOPED_TRACE(testing::Message() << "version " << std::hex << version);
    fs::remove_all(m_folder);
    fs::create_directories(m_folder);
    // A new manager is set up again exactly as the constructor did.
    m_catalogue = CqBookshelfMngr();
    m_catalogue.fnSetBookshelfFolder(m_folder);
    m_catalogue.fnSetListFiles(m_scratch / "BookshelfMenu.dat", m_scratch / "Bookshelf.dat", m_scratch / "Bookmark.dat");
    CqPackageSpec spec;
    spec.version = version;
    spec.title = u"Cats, Dogs & Birds";
    CqPackageInstaller installer = fnInstaller();
    ASSERT_EQ(installer.fnImportBookPackage(fnWrite(spec), false), CqPackageInstaller::kInstalled);
    EXPECT_EQ(installer.m_strOutName, spec.id + u".tmb");
    EXPECT_EQ(installer.m_strBookId, spec.id);
    EXPECT_EQ(installer.m_bPackageV20001, version == kBookVersion20001);
    EXPECT_EQ(installer.m_bPackageV30001, version == kBookVersion30001);
    EXPECT_EQ(installer.m_bPackageV40001, version == kBookVersion40001);
    EXPECT_EQ(installer.m_bPackageV50001, version == kBookVersion50001);
    const bool online = CqBookHeader::fnIsOnlineVersion(version);
    // Only online versions carry the two base addresses.
    EXPECT_EQ(installer.m_strPackageUrl1.has_value(), online);

    // Six side files, hidden and not content-indexed, each with its slot.
    const char* suffixes[] = {".tmb.tmp3", "_Big.tmb", "_Cate.xml", "_Prev.tmb", "_FullText.xml", "_LOGO.tmb"};
    // The default six slots hold "slot0" to "slot5", one per suffix in this order.
    EXPECT_EQ(fnSideFiles().size(), 6u);
    for (int i = 0; i < 6; ++i) {
      const fs::path path = m_folder / (kId8 + suffixes[i]);
      EXPECT_EQ(fnReadTestFile(path), "slot" + std::to_string(i));
      EXPECT_EQ(fnGetFileAttributes(path), kFileAttributeHidden | kFileAttributeNotContentIndexed);
    }

    // The record and the two list files, byte for byte.
    ASSERT_EQ(m_catalogue.fnGetBookCount(), 1);
    const CqBookData& book = *m_catalogue.fnGetBook(0);
    EXPECT_EQ(book.fnGetContentFile(), spec.id + u".tmb.tmp3");
    EXPECT_EQ(book.fnGetFullTextFile(), spec.id + u"_FullText.xml");
    EXPECT_EQ(book.fnGetInfoText1(), u"Cats\uFF0C Dogs   Birds");
    // Online headers carry no category ids, so main is 0; offline ones give mainId 7 and subId 8,
    // while 0x40001 takes its sub id from text 8, "12".
    const std::u16string main = online ? u"0" : u"7";
    const std::u16string sub = version == kBookVersion40001 ? u"12" : online ? u"0" : u"8";
    const std::u16string title = u"Cats\uFF0C Dogs   Birds";
    // Online headers name no categories, so the cleaned title stands in for both names.
    const std::u16string mainName = online ? title : u"Main", subName = online ? title : u"Sub";
    EXPECT_EQ(fnReadTestFile(m_scratch / "BookshelfMenu.dat"),
              fnListBytes(u"MainMenu=" + main + u"," + mainName + u",&SubMenu=" + main + u"," + sub + u"," + subName + u","));
    // Version 1 writes no info6 into its header, so the installer's address takes its place,
    // cleaned.
    const std::u16string info6 = version == kBookVersion1 ? u"https://store.example/?a=1 b=2" : u"info6";
    const std::u16string folder = m_folder.u16string() + u"/";
    // The size 1572864 is 1.5 × 1048576, written as "1.50MB".
    EXPECT_EQ(fnReadTestFile(m_scratch / "Bookshelf.dat"),
              fnListBytes(u"Bookshelf=" + main + u"," + sub + u"," + spec.id + u",5,2026/12/14 21:00:00," + title +
                          u",info2,info3,info4,1.50MB," + info6 + u"," + folder + spec.id + u"_Big.tmb,,info5,"));
  }
}

TEST_F(PackageInstall, EveryVersionOfTheSecondMagicMovesItsContentIntoPlace) {
  for (uint32_t version : kVersions) {
    SCOPED_TRACE(testing::Message() << "version " << std::hex << version);
    fs::remove_all(m_folder);
    fs::create_directories(m_folder);
    CqPackageSpec spec;
    spec.magic = u"Tamso2";
    spec.version = version;
    // Seven slots: here the cover is slot 2 and the logo slot 6.
    spec.slotCount = 7;
    // The id comes from the version's high half, e.g. 0x30001 gives "B3"; the catalogue is not
    // reset, so a separate id per version lets fnFindBook find this pass's record.
    spec.id = u"B" + std::u16string(1, char16_t(u'0' + (version >> 16)));
    CqPackageInstaller installer = fnInstaller();
    // Through the first dispatcher, which hands the package over.
    ASSERT_EQ(installer.fnImportBookPackage(fnWrite(spec), false), CqPackageInstaller::kInstalled);
    const std::string id(spec.id.begin(), spec.id.end());
    EXPECT_EQ(fnReadTestFile(m_folder / (id + ".tmb.tmp3")), "slot0");  // the content, not the placeholder
    EXPECT_FALSE(fs::exists(m_folder / (id + ".tmb.tmp4")));
    EXPECT_EQ(fnGetFileAttributes(m_folder / (id + ".tmb.tmp3")), kFileAttributeHidden | kFileAttributeNotContentIndexed);
    EXPECT_EQ(fnReadTestFile(m_folder / (id + "_Big.tmb")), "slot2");
    EXPECT_EQ(fnReadTestFile(m_folder / (id + "_LOGO.tmb")), "slot6");
    const CqBookData* book = m_catalogue.fnFindBook(spec.id);
    ASSERT_NE(book, nullptr);
    EXPECT_EQ(book->fnGetFullTextFile(), spec.id + u"_FullText.xml");
    // Version 0x40001 of this magic ignores text 8.
    EXPECT_EQ(book->fnGetSubCategoryId(), 0u + (version < kBookVersion40001 ? 8 : 0));
  }
  // Two slots: the content replaces the placeholder; nothing else is written.
  fs::remove_all(m_folder);
  fs::create_directories(m_folder);
  CqPackageSpec spec;
  spec.magic = u"Tamso2";
  spec.slotCount = 2;
  CqPackageInstaller installer = fnInstaller();
  // Calls the second-magic reader directly, without the dispatcher.
  ASSERT_EQ(installer.fnInstallFromHeader2(fnWrite(spec), false), CqPackageInstaller::kInstalled);
  EXPECT_EQ(fnSideFiles(), (std::set<std::string>{kId8 + ".tmb.tmp3"}));
  EXPECT_EQ(fnReadTestFile(m_folder / (kId8 + ".tmb.tmp3")), "slot0");
  // With no full-text slot, the record names no full-text file.
  EXPECT_EQ(m_catalogue.fnFindBook(spec.id)->fnGetFullTextFile(), u"");
}

// The content renamed over the placeholder is in place even when the device
// fails to flush the folder after the rename: the book installs (before,
// a copy from the content's old name, gone by then, failed it).
TEST_F(PackageInstall, ContentRenamedIntoPlaceInstallsWhenItsNameCannotBeFlushed) {
  CqPackageSpec spec;
  spec.magic = u"Tamso2";
  spec.slotCount = 7;
  const fs::path package = fnWrite(spec);
  const fs::path content = m_folder / (kId8 + ".tmb.tmp4"), placeholder = m_folder / (kId8 + ".tmb.tmp3");
  CqDiskCallLog log;
  int failed = 0;
  // Once the content has left its own name for the placeholder's.
  log.fnFailFolderFlushes([&](const fs::path& folder) {
    std::error_code ec;
    // The error_code form keeps fs::equivalent from throwing while a path does not exist.
    const bool fail = fs::equivalent(folder, m_folder, ec) && !fs::exists(content) && fs::exists(placeholder);
    failed += fail;
    return fail;
  });
  CqPackageInstaller installer = fnInstaller();
  ASSERT_EQ(installer.fnImportBookPackage(package, false), CqPackageInstaller::kInstalled);
  EXPECT_GT(failed, 0);
  EXPECT_EQ(fnReadTestFile(placeholder), "slot0");
  EXPECT_FALSE(fs::exists(content));
  EXPECT_EQ(fnGetFileAttributes(placeholder), kFileAttributeHidden | kFileAttributeNotContentIndexed);
  ASSERT_NE(m_catalogue.fnFindBook(spec.id), nullptr);
  EXPECT_EQ(m_catalogue.fnFindBook(spec.id)->fnGetContentFile(), spec.id + u".tmb.tmp3");
}

TEST_F(PackageInstall, HeaderOnlyReadsFlagsAndAddressesAndWritesNothing) {
  for (std::u16string magic : {u"Tamso", u"Tamso2"}) {
    for (uint32_t version : kVersions) {
      CqPackageSpec spec;
      spec.magic = magic;
      spec.version = version;
      CqPackageInstaller installer = fnInstaller();
      // Set beforehand to show a header-only read clears flags left by an earlier call.
      installer.m_bPackageV20001 = 1;  // a flag of an earlier call goes
      EXPECT_EQ(installer.fnImportBookPackage(fnWrite(spec), true), CqPackageInstaller::kHeaderRead);
      EXPECT_EQ(installer.m_bPackageV20001, version == kBookVersion20001);
      EXPECT_EQ(installer.m_bPackageV40001, version == kBookVersion40001);
      EXPECT_EQ(installer.m_bPackageV50001, version == kBookVersion50001);
      if (CqBookHeader::fnIsOnlineVersion(version)) {
        EXPECT_EQ(installer.m_strPackageUrl1, u"https://one.example/base/");
        EXPECT_EQ(installer.m_strPackageUrl2, u"https://two.example/base/");
      }
      // A header-only read names no output file and no book id.
      EXPECT_EQ(installer.m_strOutName, u"");
      EXPECT_EQ(installer.m_strBookId, u"");
    }
  }
  // Checked once, after all twelve magic and version runs.
  EXPECT_TRUE(fnSideFiles().empty());
  EXPECT_EQ(m_catalogue.fnGetBookCount(), 0);
  EXPECT_FALSE(fs::exists(m_scratch / "Bookshelf.dat"));
}

// Slot count and content type decide the record's content name and whether a full-text file is
// named; the cover is named even with no slots.
TEST_F(PackageInstall, SlotCountsAndContentTypesNameTheRecordsFiles) {
  struct Case {
    uint32_t slots;
    uint32_t contentType;
    std::u16string content;
    bool fullText;
  };
  // Content type 1 gives .tmb.tmp and type 2 .exe; with four slots slot 4, the full text, is
  // missing, so none is named.
  const Case cases[] = {
      {5, 0, u".tmb.tmp3", true},
      {6, 1, u".tmb.tmp", true},  // a logo besides the full text: still named
      {4, 2, u".exe", false},
      {0, 0, u".tmb.tmp3", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.slots);
    m_catalogue = CqBookshelfMngr();
    fs::remove_all(m_folder);
    fs::create_directories(m_folder);
    CqPackageSpec spec;
    spec.slotCount = c.slots;
    spec.contentType = c.contentType;
    CqPackageInstaller installer = fnInstaller();
    ASSERT_EQ(installer.fnImportBookPackage(fnWrite(spec), false), CqPackageInstaller::kInstalled);
    const CqBookData* book = m_catalogue.fnFindBook(spec.id);
    ASSERT_NE(book, nullptr);
    EXPECT_EQ(book->fnGetContentFile(), spec.id + c.content);
    EXPECT_EQ(book->fnGetFullTextFile(), c.fullText ? spec.id + u"_FullText.xml" : u"");
    EXPECT_EQ(book->fnGetCoverFile(), spec.id + u"_Big.tmb");
    // One side file per slot, none for zero slots.
    EXPECT_EQ(fnSideFiles().size(), c.slots);
    if (c.slots) {
      EXPECT_TRUE(fs::exists(m_folder / (kId8 + ".tmb.tmp3")));  // slot 0 always under this name
    }
  }
}

TEST_F(PackageInstall, AnIdWithACommaAndAnAmpersandIsCleanedByTheVersionsThatCleanIt) {
  // Versions 1 to 0x30001 clean the book id (their text 3); 0x40001 and
  // 0x50001 keep it (their text 2) and name the side files with it.
  const std::u16string id = u"book,1&2";
  for (uint32_t version : kVersions) {
    SCOPED_TRACE(testing::Message() << "version " << std::hex << version);
    m_catalogue = CqBookshelfMngr();
    fs::remove_all(m_folder);
    fs::create_directories(m_folder);
    CqPackageSpec spec;
    spec.version = version;
    spec.id = id;
    spec.slotCount = 2;
    ASSERT_EQ(fnInstaller().fnImportBookPackage(fnWrite(spec), false), CqPackageInstaller::kInstalled);
    // Online versions keep the raw id; the others store it cleaned, and the side files carry the
    // stored form.
    const std::u16string stored = CqBookHeader::fnIsOnlineVersion(version) ? id : u"book\uFF0C1 2";
    ASSERT_EQ(m_catalogue.fnGetBookCount(), 1);
    EXPECT_EQ(m_catalogue.fnGetBook(0)->fnGetID(), stored);
    EXPECT_EQ(fnSideFiles(), (std::set<std::string>{fnUtf16ToUtf8(stored) + ".tmb.tmp3", fnUtf16ToUtf8(stored) + "_Big.tmb"}));
  }
}

TEST_F(PackageInstall, InstallingTwiceKeepsOneRecord) {
  CqPackageSpec spec;
  const fs::path path = fnWrite(spec);
  ASSERT_EQ(fnInstaller().fnImportBookPackage(path, false), CqPackageInstaller::kInstalled);
  // Status 1 marks the record, so the second install can be shown to keep it.
  m_catalogue.fnSetBookStatus(spec.id, 1, false);
  // The side files are there (hidden) already; a newer package is written over them.
  spec.slots = {"new0"};
  spec.mainId = 9;
  ASSERT_EQ(fnInstaller().fnImportBookPackage(fnWrite(spec), false), CqPackageInstaller::kInstalled);
  ASSERT_EQ(m_catalogue.fnGetBookCount(), 1);
  EXPECT_EQ(m_catalogue.fnGetBook(0)->fnGetStatus(), 1u);  // the record stays as it was
  EXPECT_EQ(fnReadTestFile(m_folder / (kId8 + ".tmb.tmp3")), "new0");
  // The new main id 9 joins the category list after 7.
  EXPECT_EQ(m_catalogue.fnGetMainCategoryIds(), (std::vector<uint32_t>{7, 9}));
}

TEST_F(PackageInstall, WrongMagicsAndVersions) {
  CqPackageSpec spec;
  spec.magic = u"Other";
  CqPackageInstaller installer = fnInstaller();
  EXPECT_EQ(installer.fnImportBookPackage(fnWrite(spec), false), CqPackageInstaller::kFailed);
  // An empty path fails, while a missing or empty file is an incorrect package.
  EXPECT_EQ(installer.fnImportBookPackage("", false), CqPackageInstaller::kFailed);
  EXPECT_EQ(installer.fnImportBookPackage(m_scratch / "missing.tmb", false), CqPackageInstaller::kIncorrect);
  fnWriteTestFile(m_scratch / "empty.tmb", "");
  EXPECT_EQ(installer.fnImportBookPackage(m_scratch / "empty.tmb", false), CqPackageInstaller::kIncorrect);

  spec.magic = u"Tamso";
  spec.version = 0x60001;
  EXPECT_EQ(installer.fnImportBookPackage(fnWrite(spec), false), CqPackageInstaller::kIncorrect);
  spec.version = kBookVersion20001;
  const fs::path v2 = fnWrite(spec);
  // A header whose version differs from the one the reader expects is incorrect.
  EXPECT_EQ(installer.fnImportPackage(v2, kBookVersion30001, true), CqPackageInstaller::kIncorrect);
  EXPECT_EQ(installer.fnImportPackage(v2, kBookVersion20001, true), CqPackageInstaller::kHeaderRead);
  // The second magic's readers take no package of the first magic.
  EXPECT_EQ(installer.fnInstallFromHeader2(v2, true), CqPackageInstaller::kFailed);
  EXPECT_EQ(installer.fnInstallHeader2(v2, kBookVersion20001, true), CqPackageInstaller::kFailed);
  // The refused second-magic readers set no flag.
  EXPECT_EQ(installer.m_bPackageV20001, 0);
  // A version reader of the first magic hands a second-magic package over.
  spec.magic = u"Tamso2";
  spec.slotCount = 7;
  // Seven slots to fit the second magic's layout.
  EXPECT_EQ(installer.fnImportPackage(fnWrite(spec), kBookVersion10001, false), CqPackageInstaller::kInstalled);
  // A book id that would leave the folder is an incorrect package.
  spec.id = u"../escape";
  // The count stays 1, the book installed just above, and no content file appears outside the
  // folder.
  EXPECT_EQ(installer.fnImportBookPackage(fnWrite(spec), false), CqPackageInstaller::kIncorrect);
  EXPECT_EQ(m_catalogue.fnGetBookCount(), 1);
  EXPECT_FALSE(fs::exists(m_scratch / "escape.tmb.tmp4"));
}

TEST_F(PackageInstall, DamagedPackagesAreRefusedBeforeAnythingIsWritten) {
  CqPackageSpec spec;
  // The first magic has six named slots; a seventh is refused.
  spec.slotCount = 7;  // one slot beyond the table
  EXPECT_EQ(fnInstaller().fnImportBookPackage(fnWrite(spec), false), CqPackageInstaller::kIncorrect);
  spec.slotCount = 6;
  spec.withSize = false;  // the file ends after the last slot
  EXPECT_EQ(fnInstaller().fnImportBookPackage(fnWrite(spec), false), CqPackageInstaller::kIncorrect);
  EXPECT_TRUE(fnSideFiles().empty());

  // Cut at every length: refused cleanly, nothing registered, no file.
  spec.withSize = true;
  // Version 0x40001 uses the online layout; every prefix from 0 bytes to one short of whole is
  // refused.
  spec.version = kBookVersion40001;
  const auto whole = fnBuildPackage(spec);
  for (size_t n = 0; n < whole.size(); ++n) {
    fnWriteTestFile(m_scratch / "cut.tmb", std::string(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(n)));
    // A fresh installer per length, so no state carries over between cuts.
    CqPackageInstaller installer = fnInstaller();
    ASSERT_EQ(installer.fnImportBookPackage(m_scratch / "cut.tmb", false), CqPackageInstaller::kIncorrect) << n;
  }
  EXPECT_TRUE(fnSideFiles().empty());
  EXPECT_EQ(m_catalogue.fnGetBookCount(), 0);
  EXPECT_FALSE(fs::exists(m_scratch / "Bookshelf.dat"));
}

TEST_F(PackageInstall, UnwrittenListFilesAreReported) {
  // List files in a folder that does not exist: the install still succeeds and reports the two
  // paths, Bookshelf.dat first.
  m_catalogue.fnSetListFiles(m_scratch / "none" / "BookshelfMenu.dat", m_scratch / "none" / "Bookshelf.dat", {});
  CqPackageInstaller installer = fnInstaller();
  ASSERT_EQ(installer.fnImportBookPackage(fnWrite(CqPackageSpec()), false), CqPackageInstaller::kInstalled);
  EXPECT_EQ(installer.m_arrUnwrittenFiles,
            (std::vector<fs::path>{m_scratch / "none" / "Bookshelf.dat", m_scratch / "none" / "BookshelfMenu.dat"}));
}

// A package larger than what is read of it at once, with a header longer
// than that: installed byte for byte from the file; the check that comes
// before the first side file sees the whole package, and a cut anywhere
// (in the long header, in the big slot, in the size) still writes nothing.
TEST_F(PackageInstall, LargePackagesAndLongHeadersInstallFromTheFile) {
  CqPackageSpec spec;
  spec.version = kBookVersion30001;
  // 40,000 UTF-16 units make 80,000 bytes of title.
  spec.title = std::u16string(40000, u'T');  // 80,000 bytes: beyond the first read
  // 3 << 20 is 3,145,728 bytes; the multiplicative hash fills them with varying bytes so a
  // misplaced block would not compare equal.
  std::string content(3 << 20, '\0');
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>((i * 2654435761u) >> 24);
  spec.slots = {content, "cover", "<cate/>", std::string(70000, 'p'), "<text/>", "logo"};
  const fs::path path = fnWrite(spec);
  const auto whole = fnBuildPackage(spec);

  int checked = 0;
  auto fnInstallWatched = [&](const fs::path& package) {
    CqPackageInstaller installer = fnInstaller();
    // The hook counts its calls, checks that nothing is written yet and that six side-file names
    // came with the header, and returns true to go on.
    installer.m_fnOnChecked = [&](const std::vector<std::u16string>& sideFiles) {
      ++checked;
      EXPECT_TRUE(fnSideFiles().empty());  // checked before the first side file
      EXPECT_EQ(installer.fnGetHeader().fnGetBookId(), spec.id);
      EXPECT_EQ(sideFiles.size(), 6u);
      return true;
    };
    return installer.fnImportBookPackage(package, false);
  };

  // Cut in the title, in the big slot, in the preview, and in the size.
  const size_t titleAt = 60000, contentAt = whole.size() - 70000 - 200 - (1 << 20);
  // The last two cuts fall in the preview and in the four-byte size.
  for (size_t n : {titleAt, contentAt, whole.size() - 70000, whole.size() - 2}) {
    fnWriteTestFile(m_scratch / "cut.tmb", std::string(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(n)));
    EXPECT_EQ(fnInstallWatched(m_scratch / "cut.tmb"), CqPackageInstaller::kIncorrect) << n;
  }
  // No cut package ever reached the check.
  EXPECT_EQ(checked, 0);
  EXPECT_TRUE(fnSideFiles().empty());
  EXPECT_EQ(m_catalogue.fnGetBookCount(), 0);

  EXPECT_EQ(fnInstaller().fnImportBookPackage(path, true), CqPackageInstaller::kHeaderRead);
  EXPECT_TRUE(fnSideFiles().empty());
  // A whole package the check refuses writes nothing either.
  {
    CqPackageInstaller refusing = fnInstaller();
    // A check that returns false gives kRefused before any side file.
    refusing.m_fnOnChecked = [](const std::vector<std::u16string>&) { return false; };
    EXPECT_EQ(refusing.fnImportBookPackage(path, false), CqPackageInstaller::kRefused);
    EXPECT_TRUE(fnSideFiles().empty());
    EXPECT_EQ(m_catalogue.fnGetBookCount(), 0);
  }
  ASSERT_EQ(fnInstallWatched(path), CqPackageInstaller::kInstalled);
  // The check ran once, for the whole package.
  EXPECT_EQ(checked, 1);
  const char* suffixes[] = {".tmb.tmp3", "_Big.tmb", "_Cate.xml", "_Prev.tmb", "_FullText.xml", "_LOGO.tmb"};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(fnReadTestFile(m_folder / (kId8 + suffixes[i])), spec.slots[i]) << i;
  ASSERT_EQ(m_catalogue.fnGetBookCount(), 1);
  // A title with no comma or ampersand is stored unchanged, all 40,000 units of it.
  EXPECT_EQ(m_catalogue.fnGetBook(0)->fnGetInfoText1(), spec.title);
}
