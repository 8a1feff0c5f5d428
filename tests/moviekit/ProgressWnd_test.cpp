#include "moviekit/ProgressWnd.h"

#include <gtest/gtest.h>

#include "ScratchFolder.h"
#include "platform/Profile.h"
#include "platform/Screen.h"

TEST(ProgressWnd, PercentageInTheCaption) {
  CqScratchFolder scratch;
  CqSProgressWnd wnd(nullptr, "Progress");
  EXPECT_EQ(wnd.fnGetShownCaption(), "Progress");
  wnd.fnSetRange(0, 0, 1);
  wnd.fnSetPos(5);
  EXPECT_EQ(wnd.fnGetPercent(), 0);  // an empty range never divides by zero
  wnd.fnSetRange(0, 8, 3);
  wnd.fnSetPos(1);
  EXPECT_EQ(wnd.fnGetShownCaption(), "Progress [13%]");
  wnd.fnStep();
  EXPECT_EQ(wnd.fnGetPercent(), 50);
  EXPECT_EQ(wnd.fnSetPos(20), 4);
  EXPECT_EQ(wnd.fnGetPercent(), 100);
  EXPECT_EQ(wnd.fnGetPos(), 8);
  wnd.fnStep();  // the position held is the one given, not the clamped one
  EXPECT_EQ(wnd.fnGetPos(), 8);
}

TEST(ProgressWnd, CancelByEscOrClick) {
  CqScratchFolder scratch;
  {
    CqSProgressWnd wnd;
    wnd.fnPostEscape();
    EXPECT_TRUE(wnd.fnPeekAndPump(false));
    wnd.fnPostCancelClick();
    EXPECT_TRUE(wnd.fnPeekAndPump(true)) << "a click is seen only while modal";
    wnd.fnGoModal();
    wnd.fnPostCancelClick();
    EXPECT_FALSE(wnd.fnPeekAndPump(true));
    EXPECT_TRUE(wnd.fnIsCancelled());
    EXPECT_FALSE(wnd.fnIsVisible());
  }
  CqSProgressWnd wnd;
  wnd.fnPostEscape();
  EXPECT_FALSE(wnd.fnPeekAndPump(true));
}

TEST(ProgressWnd, PositionIsKeptInTheProfile) {
  CqScratchFolder scratch;
  const int w = fnGetSystemMetrics(SM_CXSCREEN), h = fnGetSystemMetrics(SM_CYSCREEN);
  {
    CqSProgressWnd wnd;
    EXPECT_EQ(wnd.fnGetLeft(), (w - CqSProgressWnd::nWidth) / 2);
    wnd.fnMoveTo(12, 34);
  }
  {
    CqSProgressWnd wnd;
    EXPECT_EQ(wnd.fnGetLeft(), 12);
    EXPECT_EQ(wnd.fnGetTop(), 34);
  }
  fnWritePrivateProfileString(u"Settings", u"X", u"99999", fnGetAppProfilePath());
  CqSProgressWnd outside;
  EXPECT_EQ(outside.fnGetTop(), (h - CqSProgressWnd::nHeight) / 2);
}
