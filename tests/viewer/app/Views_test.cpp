// The frame and window commands on a running main dialog: maximising and
// restoring by size, the resize corner, the view modes, the skins, the
// reader movie loaded once; the shut-down on a public computer and the
// temporary files.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "../library/BookshelfTestBytes.h"
#include "DialogFixture.h"
#include "app/App.h"
#include "app/TamsoViewerDlg.h"
#include "platform/Driver.h"
#include "platform/Folders.h"
#include "platform/Registry.h"
#include "platform/Screen.h"

namespace fs = std::filesystem;

namespace {

class Views : public CqDialogTest {
 protected:
  // Counts transcript lines equal to the whole of line, not lines that contain it.
  static size_t fnCount(const std::vector<std::string>& lines, const std::string& line) {
    return static_cast<size_t>(std::count(lines.begin(), lines.end(), line));
  }
};

}  // namespace

TEST_F(Views, MaximiseOrRestoreGoesBySize) {
  const CqSize screen = fnGetScreenSize();
  struct Case {
    int w, h;
    bool maximises;
  } cases[] = {{1024, 730, true}, {1025, 731, false}, {1025, 729, true}, {800, 900, true}};
  fnWithDialog([&](CqTamsoViewerDlg& dlg) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
      dlg.fnMoveWindow(10, 10, c.w, c.h);
      dlg.fnOnFrameCommand(u"MN_MAX", u"");
      const CqRect r = dlg.fnGetWindowRect();
      if (c.maximises) {
        EXPECT_EQ(r, fnGetWorkArea());
        EXPECT_EQ(dlg.m_bMaximized, 1);
      } else {
        // The restored window is 1024 × 730, centred as if it were 745 tall. On a 1920 × 1080
        // screen that gives left 448, top 167, bottom 897.
        EXPECT_EQ(r, (CqRect{(screen.cx - 1024) / 2, (screen.cy - 745) / 2, (screen.cx - 1024) / 2 + 1024,
                             (screen.cy - 745) / 2 + 730}));
        EXPECT_EQ(dlg.m_bMaximized, 0);
        EXPECT_EQ(dlg.m_bNormalWindow, 1);
      }
    }
  });
}

TEST_F(Views, TheResizeCornerKeepsTheAspectAndAMinimum) {
  fnWithDialog([&](CqTamsoViewerDlg& dlg) {
    dlg.fnMoveWindow(100, 50, 1024, 730);
    dlg.fnOnFrameCommand(u"MN_ONSIZE", u"1");
    // 512/1024 = 0.5 is smaller than 500/730 ≈ 0.68, so both sides scale by 0.5, giving 512 × 365.
    EXPECT_TRUE(dlg.OnMouseMove(0, {512, 500}));  // width ratio 0.5 is the smaller
    EXPECT_EQ(dlg.fnGetWindowRect(), (CqRect{100, 50, 100 + 512, 50 + 365}));
    // A width of 299 would be too small: nothing changes, the move is dropped.
    EXPECT_FALSE(dlg.OnMouseMove(0, {299, 700}));
    EXPECT_EQ(dlg.fnGetWindowRect().fnWidth(), 512);
    // Any argument but exactly "1" turns aspect resizing off, and mouse moves then leave the size
    // alone.
    for (const char16_t* other : {u" 1", u"0", u"", u"1 "}) {
      dlg.fnOnFrameCommand(u"MN_ONSIZE", other);
      EXPECT_EQ(dlg.m_bAspectResize, 0);
      EXPECT_TRUE(dlg.OnMouseMove(0, {800, 600}));
      EXPECT_EQ(dlg.fnGetWindowRect().fnWidth(), 512);
    }
  });
}

TEST_F(Views, TheFirstOnSize2IsIgnoredAndALaterOneRecentres) {
  const CqSize screen = fnGetScreenSize();
  fnWithDialog([&](CqTamsoViewerDlg& dlg) {
    dlg.fnSetViewMode(kViewReader);
    dlg.m_bMaximized = 0;
    dlg.fnMoveWindow(0, 0, 900, 700);
    dlg.fnOnFrameCommand(u"MN_ONSIZE_2", u"");
    EXPECT_EQ(dlg.fnGetWindowRect(), (CqRect{0, 0, 900, 700}));
    // Only the second MN_ONSIZE_2 acts, recentring the window at width 1024.
    dlg.fnOnFrameCommand(u"MN_ONSIZE_2", u"");
    EXPECT_EQ(dlg.fnGetWindowRect().left, (screen.cx - 1024) / 2);
    EXPECT_EQ(dlg.fnGetWindowRect().fnWidth(), 1024);
  });
}

TEST_F(Views, TheReaderMovieLoadsOnceAndTheCurrentModeMovesNothing) {
  auto lines = fnWithDialog([&](CqTamsoViewerDlg& dlg) {
    dlg.fnSetViewMode(kViewReader);
    dlg.fnSetViewMode(kViewLibrary);
    dlg.fnSetViewMode(kViewReader);
    const size_t before = CqDriver::fnGetActive()->fnGetTranscript().size();
    // Asking for the current mode must add no transcript line at all.
    dlg.fnSetViewMode(kViewReader);  // the mode that is current: nothing at all
    EXPECT_EQ(CqDriver::fnGetActive()->fnGetTranscript().size(), before);
    EXPECT_EQ(dlg.m_bReaderView, 1);
  });
  EXPECT_EQ(fnCount(lines, "movie 1039 load {program}/Tamso/TamsoViewer1.tv"), 1u);
  EXPECT_EQ(fnCount(lines, "movie 1039 play SetResourceEN"), 3u);  // the language each time
}

TEST_F(Views, TheSkinCommandSendsTheReaderToItsFrame) {
  auto lines = fnWithDialog([&](CqTamsoViewerDlg& dlg) {
    // The skin option is the argument minus one, and each change sends the reader movie to the
    // matching frame.
    dlg.fnOnFrameCommand(u"MN_SKINCHANGE", u"2");
    EXPECT_EQ(theApp.m_nSkinOption, 1);
    EXPECT_EQ(dlg.m_strFrameAnim, u"MN_OPEN");
    dlg.fnOnFrameCommand(u"MN_SKINCHANGE", u"1");
    EXPECT_EQ(theApp.m_nSkinOption, 0);
  });
  EXPECT_EQ(fnCount(lines, "movie 1039 goto 1"), 1u);
  EXPECT_EQ(fnCount(lines, "movie 1039 goto 0"), 1u);
}

TEST_F(Views, APublicComputerLeavesNoBooksBehind) {
  using namespace catalogue_test;
  CqRegKey key;
  ASSERT_TRUE(key.fnCreate(HKEY_CURRENT_USER, u"Software\\Vellora\\TamsoViewer"));
  ASSERT_TRUE(key.fnSetString(u"PublicComputer", u"1"));
  const fs::path shelf = theApp.fnGetFsPath(kPathBookshelf);
  // On a public computer, closing the dialog deletes the shelf's package and Dl.dat and empties
  // the catalogue. A reset and reload then shows that the saved file holds no books either.
  theApp.m_BookshelfMngr.fnAddBook(3, 1, 2, u"A1", 0, 5, u"t", u"", u"", u"", u"", u"", u"A1.tmb.tmp3", u"", u"", u"",
                                   u"A1_Big.tmb", u"", u"", u"");
  fnWriteTestFile(shelf / "A1.tmb", "package");
  fnWriteTestFile(shelf / "Dl.dat", "list");
  fnWithDialog([](CqTamsoViewerDlg&) {});
  EXPECT_FALSE(fs::exists(shelf / "A1.tmb"));
  EXPECT_FALSE(fs::exists(shelf / "Dl.dat"));
  EXPECT_EQ(theApp.m_BookshelfMngr.fnGetBookCount(), 0);
  theApp.fnReset();
  theApp.fnSetupFolders();
  ASSERT_TRUE(theApp.fnLoadUserData());
  EXPECT_EQ(theApp.m_BookshelfMngr.fnGetBookCount(), 0);
}

TEST_F(Views, TemporaryFilesGoAtStartAndAtExit) {
  const fs::path temp = fnGetTempFolder();
  // Only names starting with "~qd" are removed: "~qd1A.tmp" at start, "~qdwork.xml" and the
  // "~qdfolder" tree at exit. "other.tmp" stays.
  for (const char* name : {"~qd1A.tmp", "~qdwork.xml", "other.tmp"}) fnWriteTestFile(temp / name, "x");
  fnWriteTestFile(temp / "~qdfolder/inner/deep.txt", "x");
  fnWithDialog([&](CqTamsoViewerDlg&) {
    EXPECT_FALSE(fs::exists(temp / "~qd1A.tmp"));  // removed at start
    EXPECT_TRUE(fs::exists(temp / "~qdwork.xml"));
  });
  EXPECT_FALSE(fs::exists(temp / "~qdwork.xml"));  // and the rest at exit
  EXPECT_FALSE(fs::exists(temp / "~qdfolder"));
  EXPECT_TRUE(fs::exists(temp / "other.tmp"));
}
