// The library under the driver: a downloaded package installed by the book
// download timer (and a damaged one refused), the annotation and bookmark
// commands of the reader movie, the personal shelves; the files each leaves
// behind, byte for byte.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <thread>

#include "../library/BookshelfTestBytes.h"
#include "../library/PackageBytes.h"
#include "../library/ShelfTestHelpers.h"
#include "DialogFixture.h"
#include "LibraryFixture.h"
#include "TestPeers.h"
#include "app/App.h"
#include "app/TamsoViewerDlg.h"
#include "net/DownloadThread.h"
#include "platform/DiskCallLog.h"
#include "platform/Files.h"
#include "platform/Folders.h"
#include "platform/Text.h"

using namespace catalogue_test;
using namespace package_test;
using namespace shelf_test;
namespace fs = std::filesystem;

namespace {

class Library : public CqLibraryTest {};

}  // namespace

TEST_F(Library, ADownloadedPackageIsInstalledByTheTimer) {
  CqNginxPeer nginx(m_scratch / "nginx");
  ASSERT_TRUE(nginx.fnStart());
  CqPackageSpec spec;
  spec.version = kBookVersion30001;
  spec.title = u"News, Views & More";
  const auto bytes = fnBuildPackage(spec);
  fnWriteTestFile(nginx.fnRoot() / "book.tmb", std::string(bytes.begin(), bytes.end()));
  fnRun("install", [&](CqTamsoViewerDlg& dlg) { fnQueueDownload(dlg, nginx.fnHttpUrl("/book.tmb")); });

  // The cover stays, hidden; the exit's clean-up took the work files.
  EXPECT_EQ(fnGetFileAttributes(fnBookshelf() / (kId8 + "_Big.tmb")), kFileAttributeHidden | kFileAttributeNotContentIndexed);
  EXPECT_EQ(fnReadTestFile(fnBookshelf() / (kId8 + "_Big.tmb")), "slot1");
  EXPECT_FALSE(fs::exists(fnBookshelf() / (kId8 + ".tmb.tmp3")));
  // The record and both list files of the library movie.
  const CqBookData* book = theApp.m_BookshelfMngr.fnFindBook(kId);
  ASSERT_NE(book, nullptr);
  const std::u16string folder = fnBookshelf().u16string() + (fnBookshelf().u16string().ends_with(u'/') ? u"" : u"/");
  EXPECT_EQ(fnReadTestFile(fnMovies() / "Bookshelf.dat"),
            fnListBytes(u"Bookshelf=7,8," + kId + u",5," + std::u16string(book->fnGetAddedTime()) +
                        u",News\uFF0C Views   More,info2,info3,info4,1.50MB,info6," + folder + kId + u"_Big.tmb,,info5,"));
  EXPECT_EQ(fnReadTestFile(fnMovies() / "BookshelfMenu.dat"), fnListBytes(u"MainMenu=7,Main,&SubMenu=7,8,Sub,"));
}

TEST_F(Library, ADamagedDownloadIsRefused) {
  CqNginxPeer nginx(m_scratch / "nginx");
  ASSERT_TRUE(nginx.fnStart());
  CqPackageSpec spec;
  spec.withSize = false;  // cut after the last slot
  const auto bytes = fnBuildPackage(spec);
  fnWriteTestFile(nginx.fnRoot() / "cut.tmb", std::string(bytes.begin(), bytes.end()));
  fnRun("install-damaged", [&](CqTamsoViewerDlg& dlg) { fnQueueDownload(dlg, nginx.fnHttpUrl("/cut.tmb")); });
  EXPECT_EQ(theApp.m_BookshelfMngr.fnGetBookCount(), 0);
  EXPECT_FALSE(fs::exists(fnBookshelf() / (kId8 + "_Big.tmb")));
  EXPECT_EQ(fnReadTestFile(fnMovies() / "Bookshelf.dat"), fnListBytes(u"Bookshelf="));
}

// The device fails the flush of a downloaded package: nothing names it (no
// record, no side file), the user reads that it could not be saved, and
// the downloaded file stays as it came.
TEST_F(Library, ADownloadThatCannotBeFlushedIsReportedNotInstalledAndKept) {
  CqNginxPeer nginx(m_scratch / "nginx");
  ASSERT_TRUE(nginx.fnStart());
  const auto bytes = fnBuildPackage(CqPackageSpec{});
  fnWriteTestFile(nginx.fnRoot() / "book.tmb", std::string(bytes.begin(), bytes.end()));
  std::optional<CqDiskCallLog> log;
  int asked = 0;
  fnRun("install-unflushed", [&](CqTamsoViewerDlg& dlg) {
    fnQueueDownload(dlg, nginx.fnHttpUrl("/book.tmb"));
    log.emplace();
    // The bookshelf folder's next flush, the download's own, fails.
    log->fnFailFolderFlushes([&, shelf = fnBookshelf()](const fs::path& folder) {
      std::error_code ec;
      return fs::equivalent(folder, shelf, ec) && ++asked == 1;
    });
  });
  log.reset();
  EXPECT_GE(asked, 1);
  EXPECT_EQ(theApp.m_BookshelfMngr.fnGetBookCount(), 0);
  EXPECT_EQ(fnReadTestFile(fnBookshelf() / "book.tmb"), std::string(bytes.begin(), bytes.end()));
  EXPECT_FALSE(fs::exists(fnBookshelf() / (kId8 + "_Big.tmb")));
  EXPECT_EQ(fnReadTestFile(fnMovies() / "Bookshelf.dat"), fnListBytes(u"Bookshelf="));
}

TEST_F(Library, AnnotationsOfTheOpenBookAreStoredWhenItCloses) {
  fnRun("annotations", [&](CqTamsoViewerDlg& dlg) { fnOpenBook(dlg, u"B1"); });
  EXPECT_EQ(fnReadTestFile(fnBookshelf() / "B1.drw"), fnLe32(1) + fnText(u"3") + fnText(u"<svg w=\"2\"/>"));
  EXPECT_EQ(fnReadTestFile(fnBookshelf() / "B1.txd"),
            fnLe32(1) + fnText(u"5") + fnText(u"obj") + fnText(u"10") + fnText(u"20") + fnText(u"a<b"));
}

// Annotation files another program cut short: what was read before the
// fault stays, and the book opens all the same.
class AnnotationFiles : public CqDialogTest {};

TEST_F(AnnotationFiles, ADamagedFileKeepsWhatWasReadAndTheBookOpens) {
  const std::filesystem::path shelf = theApp.fnGetFsPath(kPathBookshelf);
  fnWriteTestFile(shelf / "B1.drw", fnLe32(2) + fnText(u"3") + fnText(u"<svg/>") + fnText(u"4"));
  fnWriteTestFile(shelf / "B1.txd", "\x07");
  fnWithDialog([](CqTamsoViewerDlg& dlg) {
    dlg.m_strBookId = u"B1";
    EXPECT_NO_THROW(dlg.fnLoadAnnotations());
    ASSERT_EQ(dlg.m_DrawDataList.m_arrEntries.size(), 1u);
    EXPECT_EQ(dlg.m_DrawDataList.m_arrEntries[0].m_strPage, u"3");
    EXPECT_TRUE(dlg.m_TextDataList.m_arrEntries.empty());
  });
}

TEST_F(Library, BookmarksAndShelvesOfAnInstalledBook) {
  fnRun("bookmarks", [&](CqTamsoViewerDlg& dlg) {
    ASSERT_EQ(fnInstallPackage(dlg, fnBuildPackage(CqPackageSpec{})), kId + u".tmb");
    fnOpenBook(dlg, kId);
    dlg.m_nCurrentPage = 7;
    dlg.m_PersonalShelves.fnAddShelf(u"MyBookshelf");
    dlg.m_PersonalShelves.fnAddShelf(u"TMB");
    dlg.fnAddBookToShelfAndSave(u"TMB", kId);
  });
  // The bookmark of page 7 was added and then deleted again.
  EXPECT_EQ(fnReadTestFile(fnMovies() / "Bookmark.dat"), fnListBytes(u"Bookmark="));
  EXPECT_EQ(theApp.m_BookshelfMngr.fnFindBook(kId)->fnGetBookmarkCount(), 0u);
  // Start-up made the default shelves.
  EXPECT_EQ(fnReadTestFile(fnMovies() / "PBM.dat"),
            fnListBytes(u"command=3,MyBookshelf,0,TMB,1," + kId + u",EPUB,0,"));
  EXPECT_EQ(fnReadTestFile(fnBookshelf() / ".pbm"), fnLe32(3) + fnText(u"MyBookshelf") + fnLe32(0) + fnText(u"TMB") +
                                                         fnLe32(1) + fnText(kId) + fnText(u"EPUB") + fnLe32(0));
}
