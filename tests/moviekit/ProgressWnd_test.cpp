/*
 * Tests the progress window: the percentage it adds to its caption, cancelling by Esc or by a
 * cancel click, the screen position it stores in the profile, and how its pumping of waiting
 * messages and its modal state affect other windows. Each test creates a CqScratchFolder before
 * any window is made.
 */
#include "moviekit/ProgressWnd.h"

#include <gtest/gtest.h>

#include "ScratchFolder.h"
#include "platform/Profile.h"
#include "platform/Screen.h"
#include "platform/Window.h"

TEST(ProgressWnd, PercentageInTheCaption) {
  CqScratchFolder scratch;
  CqSProgressWnd wnd(nullptr, "Progress");
  EXPECT_EQ(wnd.fnGetShownCaption(), "Progress");
  wnd.fnSetRange(0, 0, 1);
  wnd.fnSetPos(5);
  EXPECT_EQ(wnd.fnGetPercent(), 0);  // an empty range never divides by zero
  // Range 0 to 8 with a step of 3. Position 1 is 1/8, or 12.5%, and the caption shows 13%, so the
  // percentage is rounded.
  wnd.fnSetRange(0, 8, 3);
  wnd.fnSetPos(1);
  EXPECT_EQ(wnd.fnGetShownCaption(), "Progress [13%]");
  // The step adds 3 to position 1, giving 4, which is 4/8 or 50%.
  wnd.fnStep();
  EXPECT_EQ(wnd.fnGetPercent(), 50);
  // fnSetPos returns the previous position, 4. The new value 20 lies past the end of the range, so
  // fnGetPos reports the clamped 8.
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
    // Without the Esc flag, Esc does not cancel, so the pump returns true.
    EXPECT_TRUE(wnd.fnPeekAndPump(false));
    wnd.fnPostCancelClick();
    EXPECT_TRUE(wnd.fnPeekAndPump(true)) << "a click is seen only while modal";
    // After going modal, a cancel click does cancel. The pump then returns false and the window is
    // hidden.
    wnd.fnGoModal();
    wnd.fnPostCancelClick();
    EXPECT_FALSE(wnd.fnPeekAndPump(true));
    EXPECT_TRUE(wnd.fnIsCancelled());
    EXPECT_FALSE(wnd.fnIsVisible());
  }
  // This is a fresh window, because the first one was destroyed at the end of its block. With the
  // Esc flag set, Esc alone cancels it.
  CqSProgressWnd wnd;
  wnd.fnPostEscape();
  EXPECT_FALSE(wnd.fnPeekAndPump(true));
}

TEST(ProgressWnd, PositionIsKeptInTheProfile) {
  CqScratchFolder scratch;
  const int w = fnGetSystemMetrics(SM_CXSCREEN), h = fnGetSystemMetrics(SM_CYSCREEN);
  {
    CqSProgressWnd wnd;
    // With no stored position, the window is centred horizontally on the screen.
    EXPECT_EQ(wnd.fnGetLeft(), (w - CqSProgressWnd::nWidth) / 2);
    // The moved position is stored when this window is destroyed at the end of the block, and the
    // next window reads it back.
    wnd.fnMoveTo(12, 34);
  }
  {
    CqSProgressWnd wnd;
    EXPECT_EQ(wnd.fnGetLeft(), 12);
    EXPECT_EQ(wnd.fnGetTop(), 34);
  }
  // An X far off the screen makes the stored position be ignored as a whole. Even the top, whose
  // stored 34 is on screen, goes back to the centre.
  fnWritePrivateProfileString(u"Settings", u"X", u"99999", fnGetAppProfilePath());
  CqSProgressWnd outside;
  EXPECT_EQ(outside.fnGetTop(), (h - CqSProgressWnd::nHeight) / 2);
}

namespace {

class CqCountingWnd : public CqWnd {
 public:
  int m_nChars = 0;
  // Counts each WM_CHAR and then hands every message on to the base procedure.
  intptr_t WindowProc(uint32_t message, uintptr_t wParam, intptr_t lParam) override {
    if (message == WM_CHAR) ++m_nChars;
    return CqWnd::WindowProc(message, wParam, lParam);
  }
};

}  // namespace

TEST(ProgressWnd, PumpDispatchesWaitingMessagesAndStopsAtEsc) {
  CqScratchFolder scratch;
  CqCountingWnd target;
  ASSERT_TRUE(target.fnCreate(u"target", 0, {0, 0, 10, 10}));
  CqSProgressWnd wnd;
  // Without the Esc flag everything waiting is dispatched, Esc included.
  target.fnPostMessage(WM_CHAR, 'a');
  target.fnPostMessage(WM_CHAR, VK_ESCAPE);
  EXPECT_TRUE(wnd.fnPeekAndPump(false));
  EXPECT_EQ(target.m_nChars, 2);
  EXPECT_FALSE(CqEventLoop::fnGet().fnPeekMessage());
  // With it, Esc cancels and pumping stops after it.
  target.fnPostMessage(WM_CHAR, VK_ESCAPE);
  target.fnPostMessage(WM_CHAR, 'b');
  // The count becomes 3: 'a' and the first Esc from before, plus this Esc. 'b' stays in the queue.
  EXPECT_FALSE(wnd.fnPeekAndPump(true));
  EXPECT_TRUE(wnd.fnIsCancelled());
  EXPECT_EQ(target.m_nChars, 3);
  EXPECT_TRUE(CqEventLoop::fnGet().fnPeekMessage()) << "the rest waits for the program's loop";
  CqEventLoop::fnGet().fnPumpWaiting();
  EXPECT_EQ(target.m_nChars, 4);
}

TEST(ProgressWnd, GoingModalDisablesTheMainWindowUntilDestroyed) {
  CqScratchFolder scratch;
  CqWnd main, other;
  ASSERT_TRUE(main.fnCreate(u"main", WS_VISIBLE, {0, 0, 100, 100}));
  ASSERT_TRUE(other.fnCreate(u"other", WS_VISIBLE, {0, 0, 100, 100}));
  CqEventLoop::fnGet().fnSetMainWindow(main.fnGetSafeHwnd());
  {
    CqSProgressWnd wnd;
    wnd.fnGoModal();
    EXPECT_FALSE(main.fnIsWindowEnabled());
    other.fnSetForegroundWindow();
    ASSERT_EQ(CqWnd::fnGetForegroundWindow(), &other);
    wnd.fnPostCancelClick();
    EXPECT_FALSE(wnd.fnPeekAndPump());
    EXPECT_EQ(CqWnd::fnGetForegroundWindow(), &main) << "cancelling returns to the main window";
    EXPECT_FALSE(main.fnIsWindowEnabled()) << "still disabled until the window goes";
  }
  EXPECT_TRUE(main.fnIsWindowEnabled());
  // Clears the main window so the event loop no longer refers to a window that is destroyed when
  // this test ends.
  CqEventLoop::fnGet().fnSetMainWindow(CqHwnd::none);
}
