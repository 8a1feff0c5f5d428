// The library movie's commands, the calendar and the download view under the
// driver: the transcript of each script, and the files each leaves behind
// (the catalogue's lists, the shelf file, User.dat, the queue's partial
// files, the e-reader's FAT image).
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "../library/BookshelfTestBytes.h"
#include "../library/PackageBytes.h"
#include "../library/ShelfTestHelpers.h"
#include "AudioPeers.h"
#include "DialogFixture.h"
#include "LibraryFixture.h"
#include "PageServerFixture.h"
#include "TestPeers.h"
#include "Waiting.h"
#include "app/Helpers.h"
#include "net/DownloadMngr.h"
#include "net/SinglePageDownloadMngr.h"
#include "platform/Files.h"
#include "platform/Profile.h"

using namespace catalogue_test;
using namespace package_test;
using namespace shelf_test;
namespace fs = std::filesystem;

namespace {

constexpr const char* kMarker = "b8cebd18-7b78-492b-9d86-f0b4c8697629";

// A catalogue record whose files are named after its id.
bool fnAddRecord(const std::u16string& id, const std::u16string& title) {
  return theApp.m_BookshelfMngr.fnAddBook(0, 7, 8, id, 5, 0, title, u"i2", u"i3", u"i4", u"1.00MB", u"i5", id + u".tmb",
                                          id + u"_FullText.xml", id + u"_Preview.tmb", id + u"_Cate.xml",
                                          id + u"_Big.tmb", u"2024/01/02 03:04:05", u"", u"i6");
}

// The files of the folder whose names begin with `prefix`.
std::vector<std::string> fnFilesStartingWith(const fs::path& folder, const std::string& prefix) {
  std::vector<std::string> names;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(folder, error))
    if (entry.path().filename().string().rfind(prefix, 0) == 0) names.push_back(entry.path().filename().string());
  return names;
}

// The download-queue section of User.dat holding one task per file name,
// all into `folder`.
std::string fnQueueSection(const std::vector<std::u16string>& files, const fs::path& folder) {
  std::string out = fnLe32(uint32_t(files.size()));
  for (const auto& file : files)
    out += fnLe32(0) + fnLe32(0) + fnLe32(0) + fnText(u"Book " + file) + fnText(file) + fnLe32(4 << 20) +
           fnText(folder.u16string()) + fnText(u"");
  return out;
}

// A list file's text (U+FEFF and UTF-16LE units), as UTF-16.
std::u16string fnListText(const std::string& bytes) {
  std::u16string text;
  for (size_t i = 2; i + 1 < bytes.size(); i += 2)
    text += char16_t(uint8_t(bytes[i]) | uint8_t(bytes[i + 1]) << 8);
  return text;
}

class LibraryCommands : public CqLibraryTest {};

}  // namespace

TEST_F(LibraryCommands, StoreRestoreShelvesAndAccountWords) {
  std::string shelfListBefore;
  fnRun("libcmds/shelves", [&](CqTamsoViewerDlg& dlg) {
    ASSERT_TRUE(fnAddRecord(u"B1", u"One"));
    ASSERT_TRUE(fnAddRecord(u"B2", u"Two"));
    dlg.m_PersonalShelves.fnRemoveAll();
    shelfListBefore = fnReadTestFile(fnMovies() / "PBM.dat");
  });
  EXPECT_EQ(theApp.m_BookshelfMngr.fnFindBook(u"B1")->fnGetStatus(), CqBookData::statusOpened);
  EXPECT_EQ(theApp.m_BookshelfMngr.fnFindBook(u"B2")->fnGetStatus(), CqBookData::statusAdded);
  // The shelves reached the shelf file at the exit; the movie's list was
  // not written by the commands.
  EXPECT_EQ(fnReadTestFile(fnBookshelf() / ".pbm"),
            fnLe32(2) + fnText(u"Novels") + fnLe32(1) + fnText(u"B1") + fnText(u"Manga") + fnLe32(1) + fnText(u"B1"));
  EXPECT_EQ(fnReadTestFile(fnMovies() / "PBM.dat"), shelfListBefore);
}

TEST_F(LibraryCommands, SearchHelpAndAddingBooksInTheLibrary) {
  fnRun("libcmds/search", [](CqTamsoViewerDlg&) {});
}

TEST_F(LibraryCommands, TheSearchDoesNothingWhileABookIsOpen) {
  fnRun("libcmds/searchopen", [](CqTamsoViewerDlg& dlg) { fnOpenBook(dlg, u"B1"); });
}

TEST(LibraryHelp, TheAddressFollowsTheLanguageAndTheHelpSite) {
  CqScratchFolder scratch;
  CqScopedSetting windows("TAMSO_WINDOWS_DIR", (scratch / "windows").string());
  fs::create_directories(scratch / "windows");
  const std::u16string page = u"_help/2/ViewerLibraryHelp.aspx";
  // Without a help site or a service host there is no address.
  EXPECT_EQ(CqTamsoViewerDlg::fnGetHelpAddress(page, 0), u"");
  fnWritePrivateProfileString(u"Service", u"Host", u"store.example:8443", fnGetAppProfilePath());
  struct Case {
    int language;
    std::u16string address;
  } cases[] = {
      {0, u"https://store.example:8443/_help/2/ViewerLibraryHelp.aspx?en-us"},
      {1, u"https://store.example:8443/_help/2/ViewerLibraryHelp.aspx?zh-tw"},
      {2, u"https://store.example:8443/_help/2/ViewerLibraryHelp.aspx?zh-cn"},
      {3, u""},
      {-1, u""},
  };
  for (const Case& c : cases) EXPECT_EQ(CqTamsoViewerDlg::fnGetHelpAddress(page, c.language), c.address) << c.language;
  // The help site's own setting comes first; its "/" is added when missing.
  fnWritePrivateProfileString(u"Settings", u"HelpSite", u"https://help.example/site", fnGetAppProfilePath());
  EXPECT_EQ(CqTamsoViewerDlg::fnGetHelpAddress(u"_help/3/ViewerHelp.aspx", 1),
            u"https://help.example/site/_help/3/ViewerHelp.aspx?zh-tw");
}

TEST_F(LibraryCommands, DeletingABookTakesItsFilesTasksAndShelfPlaces) {
  fnRun("libcmds/delete", [&](CqTamsoViewerDlg& dlg) {
    ASSERT_EQ(fnInstallPackage(dlg, fnBuildPackage(CqPackageSpec{})), kId + u".tmb");
    // The installed book is the dialog's chosen one (m_strBookId): its
    // annotations must not come back when the exit saves them.
    ASSERT_EQ(dlg.m_strBookId, kId);
    ASSERT_TRUE(fnAddRecord(u"B7", u"Other"));
    // Annotations, voice notes and an EPUB copy of the book; a queued
    // download of its package with its partial file, twice over.
    for (const char* suffix : {".drw", ".txd", ".vrf", ".epub"}) fnWriteTestFile(fnBookshelf() / (kId8 + suffix), "x");
    fnWriteTestFile(fnBookshelf() / (kId8 + ".tmb.tmp"), "partial");
    fnWriteTestFile(fnBookshelf() / "B7.tmb", "other book");
    ASSERT_TRUE(fnLoadAll(fnQueueSection({kId + u".tmb", u"B7.tmb", kId + u".tmb"}, fnBookshelf()),
                          [&](CqArchive& ar) { theApp.m_DownloadMngr.fnLoad(ar); }));
    dlg.m_PersonalShelves.fnRemoveAll();
    dlg.m_PersonalShelves.fnAddShelf(u"TMB");
    dlg.m_PersonalShelves.fnAddShelf(u"Mine");
    dlg.m_PersonalShelves.fnAddBookToShelf(u"TMB", kId);
    dlg.m_PersonalShelves.fnAddBookToShelf(u"Mine", u"B7");
    dlg.m_PersonalShelves.fnAddBookToShelf(u"Mine", kId);
  });
  EXPECT_EQ(theApp.m_BookshelfMngr.fnFindBook(kId), nullptr);
  EXPECT_NE(theApp.m_BookshelfMngr.fnFindBook(u"B7"), nullptr);
  EXPECT_EQ(fnFilesStartingWith(fnBookshelf(), kId8), std::vector<std::string>{});
  EXPECT_EQ(fnReadTestFile(fnBookshelf() / "B7.tmb"), "other book");
  ASSERT_EQ(theApp.m_DownloadMngr.fnGetTasks().size(), 1u);
  EXPECT_EQ(theApp.m_DownloadMngr.fnGetTasks()[0].fnGetFileName(), u"B7.tmb");
  EXPECT_EQ(fnReadTestFile(fnBookshelf() / ".pbm"),
            fnLe32(2) + fnText(u"TMB") + fnLe32(0) + fnText(u"Mine") + fnLe32(1) + fnText(u"B7"));
  EXPECT_TRUE(fs::exists(theApp.fnGetUserDataPath()));
}

TEST_F(LibraryCommands, TheCalendarKeepsDatesMemosAndBackgrounds) {
  fnRun("libcmds/calendar", [](CqTamsoViewerDlg&) {});
  // What the exit saved, read back.
  theApp.fnReset();
  theApp.fnSetupFolders();
  ASSERT_TRUE(theApp.fnLoadUserData());
  const std::vector<CqDateData> expected = {{u"2024", u"5", u"17", u"", u"lunch", u"with,friends"}};
  EXPECT_EQ(theApp.m_CalendarMngr.fnGetEntries(), expected);
  EXPECT_TRUE(theApp.m_CalendarMngrSpare.fnGetEntries().empty());
}

// ------------------------------------------------- commands on the dialog

namespace {

class LibraryDialog : public CqDialogTest {};

}  // namespace

TEST_F(LibraryDialog, CalendarChangesSaveTheUserDataOnlyWhenTheyAddOrHoldAMemo) {
  fnWithDialog([&](CqTamsoViewerDlg& dlg) {
    const fs::path userData = theApp.fnGetUserDataPath();
    struct Step {
      std::u16string command, args;
      bool saved;
    } steps[] = {
        {u"Memo", u"no comma at all", false},
        {u"MemoClick", u"2012,5", false},
        {u"Memo", u"a,b", true},  // taken; the selection is not a date, nothing stored
        {u"MemoClick", u"2012,5,7", false},
        {u"Memo", u"first,second", true},
        {u"DeleteIcon", u"", false},  // the entry keeps its memo: no new entry
        {u"MemoClick", u"2012,5,8", false},
        {u"DeleteIcon", u"", true},  // a new entry with an empty icon
        {u"DeleteIcon", u"", false},  // now empty: removed, and not saved at once
    };
    for (const Step& s : steps) {
      fs::remove(userData);
      EXPECT_EQ(dlg.fnOnCalendarCommand(s.command, s.args), 1);
      EXPECT_EQ(fs::exists(userData), s.saved) << std::string(s.command.begin(), s.command.end());
    }
    EXPECT_EQ(theApp.m_CalendarMngr.fnGetEntries(),
              (std::vector<CqDateData>{{u"2012", u"5", u"7", u"", u"first", u"second"}}));
    for (const char16_t* word : {u"MN_READ", u"Calendar", u"memo", u""})
      EXPECT_EQ(dlg.fnOnCalendarCommand(word, u"2012,5,7"), 0);
  });
}

TEST_F(LibraryDialog, TheDownloadViewStartsPausesAndRemovesTasks) {
  if (!fnHaveTool("nginx")) GTEST_SKIP() << "nginx needed";
  fnClearProxyEnvironment();
  CqNginxPeer nginx(m_scratch / "nginx");
  ASSERT_TRUE(nginx.fnStart());
  // At the slow location's 64 KB/s the file takes minutes: both transfers
  // run for the whole test.
  fnWriteTestFile(nginx.fnRoot() / "big.tmb", std::string(32 << 20, 'b'));
  const fs::path folder = m_scratch / "dl";
  fs::create_directories(folder);
  const fs::path status = theApp.fnGetFilePath(kFileDownloadData);
  // The word of each task's line in DownloadData.dat ("" when the task has none).
  auto fnWords = [&] {
    const std::u16string text = fnListText(fnReadTestFile(status));
    std::vector<std::u16string> fields;
    fnSplitString(fields, std::u16string_view(text).substr(text.find(u'=') + 1), u',');
    std::map<std::u16string, std::u16string> words;
    for (size_t i = 0; i + 5 < fields.size(); i += 6) words[fields[i]] = fields[i + 5];
    return words;
  };
  fnWithDialog([&](CqTamsoViewerDlg& dlg) {
    CqDownloadMngr& queue = theApp.m_DownloadMngr;
    ASSERT_TRUE(fnLoadAll(fnQueueSection({u"one.tmb", u"two.tmb"}, folder), [&](CqArchive& ar) { queue.fnLoad(ar); }));
    for (size_t i = 0; i < 2; ++i) ASSERT_TRUE(queue.fnGetTask(i)->fnStartWorker(fnUtf8ToUtf16(nginx.fnHttpUrl("/slow/big.tmb")), nullptr));
    // Both run until data flows (a worker is in state 3 from its start until
    // its first bytes arrive, and the view shows that as waiting).
    ASSERT_TRUE(fnWaitUntil([&] {
      for (size_t i = 0; i < 2; ++i) {
        double speed = 0, percent = 0;
        int state = 0;
        queue.fnGetTask(i)->fnGetWorker()->fnGetProgress(speed, percent, state);
        if (state != CqTaskWorker::stateDownload) return false;
      }
      return true;
    }));
    dlg.OnTimer(3006);
    EXPECT_EQ(fnWords()[u"one.tmb"], u"Download HTTP");

    EXPECT_EQ(dlg.fnOnDownloadViewCommand(u"DL_STOP", u"one.tmb"), 1);
    EXPECT_FALSE(queue.fnFindTask(u"one.tmb")->fnIsActive());
    dlg.OnTimer(3006);
    EXPECT_EQ(fnWords()[u"one.tmb"], u"PauseHTTP");
    EXPECT_EQ(fnWords()[u"two.tmb"], u"Download HTTP");

    EXPECT_EQ(dlg.fnOnDownloadViewCommand(u"DL_START", u"one.tmb"), 1);
    EXPECT_TRUE(queue.fnFindTask(u"one.tmb")->fnIsActive());

    EXPECT_EQ(dlg.fnOnDownloadViewCommand(u"DL_DELETE", u"one.tmb"), 1);
    EXPECT_EQ(queue.fnFindTask(u"one.tmb"), nullptr);
    EXPECT_FALSE(fs::exists(folder / "one.tmb"));
    EXPECT_FALSE(fs::exists(folder / "one.tmb.tmp"));
    dlg.OnTimer(3006);
    EXPECT_EQ(fnWords().count(u"one.tmb"), 0u);
    EXPECT_EQ(fnWords()[u"two.tmb"], u"Download HTTP");

    // Names without a task change nothing.
    for (const char16_t* word : {u"DL_START", u"DL_STOP", u"DL_DELETE"})
      EXPECT_EQ(dlg.fnOnDownloadViewCommand(word, u"none.tmb"), 1);
    EXPECT_EQ(queue.fnGetTasks().size(), 1u);
    EXPECT_TRUE(fs::exists(folder / "two.tmb"));

    // The view: the text becomes the book id, also while a book is open.
    dlg.m_strBookId = u"OPEN";
    dlg.m_nCurrentPage = dlg.m_nGotoPage = 5;
    EXPECT_EQ(dlg.fnOnDownloadViewCommand(u"MN_DOWNLOADVIEW", u"B9"), 1);
    EXPECT_EQ(dlg.m_nViewMode, kViewDownloads);
    EXPECT_EQ(dlg.m_strBookId, u"B9");
    EXPECT_EQ(dlg.m_nCurrentPage + dlg.m_nGotoPage, 0);
    EXPECT_EQ(dlg.fnOnDownloadViewCommand(u"MN_READ", u"B9"), 0);
    queue.fnRemoveTask(u"two.tmb", true);
  });
  EXPECT_FALSE(fs::exists(folder / "two.tmb"));
}

// --------------------------------------------- deleting the open online book

namespace {

std::string fnPageBytes(int index) { return "FWS page " + std::to_string(index) + std::string(3000, 'p'); }

class DeletingTheOpenBook : public CqPageServerTest {
 protected:
  static void SetUpTestSuite() { fnStartPageServer(fnPageBytes); }
};

}  // namespace

TEST_F(DeletingTheOpenBook, ItIsClosedAndItsThreadsEndBeforeItsFilesGo) {
  // Every page is held at the server: downloads are in flight when the book goes.
  s_pStore->fnSetControl(R"({"hold": ["PAGE"]})");
  const fs::path shelf = theApp.fnGetFsPath(kPathBookshelf);
  std::vector<std::string> lines = fnWithDialog([&](CqTamsoViewerDlg& dlg) {
    ASSERT_TRUE(fnAddRecord(u"book6", u"Online"));
    ASSERT_TRUE(fnAddRecord(u"B2", u"Stays"));
    for (const char* name : {"book6.tmb", "book6_FullText.xml", "book6_Big.tmb", "book6.drw", "B2.tmb"})
      fnWriteTestFile(shelf / name, "x");
    // Two pages stored from an earlier reading: the restore has work.
    std::string stored;
    for (uint32_t page : {0u, 1u}) {
      const std::string bytes = fnPageBytes(int(page));
      stored += fnLe32(page) + fnLe32(uint32_t(bytes.size())) + bytes;
    }
    fnWriteTestFile(shelf / "book6.tmp", stored);
    dlg.m_PersonalShelves.fnRemoveAll();
    dlg.m_PersonalShelves.fnAddShelf(u"Web");
    dlg.m_PersonalShelves.fnAddBookToShelf(u"Web", u"book6");

    dlg.fnSetViewMode(kViewReader);
    auto* store = dlg.m_pPageDownloadList->fnGetBookData(u"book6");
    store->fnSetPageUrl(fnUtf8ToUtf16(s_pStore->fnPageUrlBase("book6")));
    store->fnInitPages(6);
    dlg.m_strBookId = theApp.m_strOpenBookId = u"book6";
    dlg.m_bLibraryMode = 0;
    dlg.m_bReaderView = 1;
    dlg.m_pPageStore = store;
    dlg.fnStartPageRestoreThread();
    store->fnAddPageDownload(4);
    ASSERT_TRUE(store->fnIsDownloadRunning());

    CqDriver::fnGetActive()->fnTrace("-- delete");
    // Given the dialog's own book id, which closing the book clears.
    EXPECT_EQ(dlg.fnOnLibraryCommand(u"MN_DELETE", dlg.m_strBookId), 1);
    // Closed, its threads ended, its store gone.
    EXPECT_EQ(dlg.m_pPageStore, nullptr);
    EXPECT_EQ(dlg.m_hRestoreThread, kNoThread);
    EXPECT_EQ(dlg.m_pPageDownloadList->fnFindBook(u"book6"), nullptr);
    EXPECT_EQ(dlg.m_bLibraryMode, 1);
    EXPECT_EQ(dlg.m_nViewMode, kViewLibrary);
    EXPECT_EQ(dlg.m_strBookId, u"");
    EXPECT_EQ(theApp.m_strOpenBookId, u"");
    // Its files are gone at once, and the lists the library movie reads
    // again no longer name it.
    EXPECT_EQ(fnFilesStartingWith(shelf, "book6"), std::vector<std::string>{});
    EXPECT_EQ(fnListText(fnReadTestFile(theApp.fnGetFilePath(kFileBookshelf))).find(u"book6"), std::u16string::npos);
    EXPECT_EQ(dlg.m_PersonalShelves.fnGetShelf(0).m_arrBookIds.size(), 0u);
  });
  EXPECT_EQ(fnFilesStartingWith(shelf, "book6"), std::vector<std::string>{});
  EXPECT_EQ(fnReadTestFile(shelf / "B2.tmb"), "x");
  // The display was refreshed after the book had gone.
  const auto at = std::find(lines.begin(), lines.end(), "-- delete");
  ASSERT_NE(at, lines.end());
  EXPECT_NE(std::find(at, lines.end(),
                      "movie 1040 call \"<invoke name='fnLoadBookshelf' returntype='xml'></invoke>\""),
            lines.end());
}

// ---------------------------------------------- the e-reader's FAT image

namespace {

// A FAT file system in an image file, made by mkfs.vfat, mounted through
// FUSE (fusefat) under the media folder; unmounted when it goes.
class CqFatImage {
 public:
  CqFatImage(const fs::path& image, const fs::path& mountPoint) : m_image(image), m_mount(mountPoint) {}
  ~CqFatImage() { fnUnmount(); }
  bool fnMount() {
    fs::create_directories(m_mount);
    m_bMounted = fnRunCommand("fusefat -o rw+ '" + m_image.string() + "' '" + m_mount.string() + "' 2>&1").second == 0;
    return m_bMounted;
  }
  bool fnUnmount() {
    if (!m_bMounted) return true;
    m_bMounted = fnRunCommand("fusermount -u '" + m_mount.string() + "' 2>&1").second != 0;
    // fusefat may still be writing the image back after the unmount: the
    // image is whole once its process has ended.
    // "[f]" keeps the pattern from matching the shell that runs pgrep.
    return !m_bMounted && fnWaitUntil([&] {
      return fnRunCommand("pgrep -f -- '[f]usefat .*" + m_image.string() + "' >/dev/null").second != 0;
    });
  }

 private:
  fs::path m_image, m_mount;
  bool m_bMounted = false;
};

}  // namespace

TEST_F(LibraryDialog, ABookReachesAnEReaderOnAFatImageWhole) {
  for (const char* tool : {"mkfs.vfat", "fsck.vfat", "mcopy", "mmd", "fusefat", "fusermount", "zip", "unzip", "cmp"})
    if (!fnHaveTool(tool)) GTEST_SKIP() << tool << " needed";
  const fs::path image = m_scratch / "ereader.img";
  const std::string img = "'" + image.string() + "'";
  // The device as its maker leaves it: the marker folder with its
  // configuration, and an earlier copy of the book.
  fnWriteTestFile(m_scratch / "eBook.cfg", "[device]\nmodel=Corvane\n");
  fnWriteTestFile(m_scratch / "old.epub", "an earlier copy");
  ASSERT_EQ(fnRunCommand("truncate -s 32M " + img + " && mkfs.vfat -n EREADER " + img + " >/dev/null && MTOOLS_SKIP_CHECK=1 mmd -i " +
                         img + " ::/" + kMarker + " && MTOOLS_SKIP_CHECK=1 mcopy -i " + img + " '" +
                         (m_scratch / "eBook.cfg").string() + "' '" + (m_scratch / "old.epub").string() + "' ::/" + kMarker)
                .second,
            0);
  ASSERT_EQ(fnRunCommand("MTOOLS_SKIP_CHECK=1 mren -i " + img + " ::/" + kMarker + "/old.epub ::/" + kMarker + "/B1.epub")
                .second,
            0);
  // The book: an EPUB made by zip, with a few megabytes that do not compress.
  const fs::path work = m_scratch / "epub";
  fnWriteTestFile(work / "mimetype", "application/epub+zip");
  fnWriteTestFile(work / "META-INF" / "container.xml", "<container/>");
  {
    std::ofstream noise(work / "OEBPS" / "noise.bin", std::ios::binary);
    uint32_t x = 12345;
    for (int i = 0; i < (3 << 20); ++i) noise.put(char((x = x * 1103515245 + 12345) >> 24));
  }
  const fs::path shelf = theApp.fnGetFsPath(kPathBookshelf);
  ASSERT_EQ(fnRunCommand("cd '" + work.string() + "' && zip -X -0 -q '" + (shelf / "B1.epub").string() +
                         "' mimetype && zip -X -r -q '" + (shelf / "B1.epub").string() + "' META-INF OEBPS")
                .second,
            0);

  const fs::path media = m_scratch / "media";
  CqScopedSetting mediaSetting("TAMSO_MEDIA_FOLDERS", media.string());
  CqScopedSetting tableSetting("TAMSO_MOUNT_TABLE", "/proc/self/mounts");
  CqFatImage fat(image, media / "EREADER");
  if (!fat.fnMount()) GTEST_SKIP() << "FUSE mounts are not allowed here";

  std::vector<std::string> lines = fnWithDialog([&](CqTamsoViewerDlg& dlg) {
    dlg.m_detectCorvane.fnScanDrives();
    ASSERT_TRUE(dlg.m_detectCorvane.m_bPresent);
    EXPECT_EQ(dlg.fnOnLibraryCommand(u"MN_SEND_TO_CORVANE", u"B1"), 1);
    // An id that leaves the folder and a book without an EPUB send nothing.
    EXPECT_EQ(dlg.fnOnLibraryCommand(u"MN_SEND_TO_CORVANE", u"../B1"), 1);
    EXPECT_EQ(dlg.fnOnLibraryCommand(u"MN_SEND_TO_CORVANE", u"B2"), 1);
  });
  ASSERT_TRUE(fat.fnUnmount());
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "movie 1040 call \"<invoke name='fnShowMessageBox' returntype='xml'><arguments><string>Send to "
                      "eReader</string><string>Success</string></arguments></invoke>\""),
            lines.end());
  // The file system is sound, holds the whole book in place of the earlier
  // copy, and nothing half-written beside it.
  EXPECT_EQ(fnRunCommand("fsck.vfat -n " + img + " >/dev/null 2>&1").second, 0);
  const fs::path copy = m_scratch / "copy.epub";
  ASSERT_EQ(fnRunCommand("MTOOLS_SKIP_CHECK=1 mcopy -n -i " + img + " ::/" + kMarker + "/B1.epub '" + copy.string() + "'")
                .second,
            0);
  EXPECT_EQ(fnRunCommand("cmp -s '" + copy.string() + "' '" + (shelf / "B1.epub").string() + "'").second, 0);
  EXPECT_EQ(fnRunCommand("unzip -tq '" + copy.string() + "' >/dev/null").second, 0);
  const std::string listing = fnRunCommand("MTOOLS_SKIP_CHECK=1 mdir -b -i " + img + " ::/" + kMarker).first;
  EXPECT_EQ(listing.find(".part"), std::string::npos) << listing;
  EXPECT_EQ(listing.find("../"), std::string::npos) << listing;
}
