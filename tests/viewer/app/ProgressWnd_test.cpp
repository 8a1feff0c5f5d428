// The progress window: caption percentages, clamping, its remembered place,
// Esc while it pumps, the disabled owner, and being deleted while pumping.
#include <gtest/gtest.h>

#include <memory>

#include "ScratchFolder.h"
#include "app/ProgressWnd.h"
#include "platform/EventLoop.h"
#include "platform/Profile.h"
#include "platform/Screen.h"

namespace {

class ProgressWnd : public ::testing::Test {
 protected:
  CqScratchFolder m_scratch;
  CqTestClock m_clock;
};

// A window that runs a function on a timer.
class CqTimerWnd : public CqWnd {
 public:
  std::function<void()> m_onTimer;
  void OnTimer(uintptr_t) override {
    fnKillTimer(1);
    if (m_onTimer) m_onTimer();
  }
};

}  // namespace

TEST_F(ProgressWnd, TheCaptionShowsTheWholePercentage) {
  CqProgressWnd wnd(nullptr, u"Adding", true);
  ASSERT_TRUE(wnd.fnIsCreated());
  wnd.fnSetRange(0, 3, 1);
  EXPECT_EQ(wnd.fnGetWindowText(), u"Adding");  // position 0: the plain caption
  std::vector<std::u16string> captions;
  for (int i = 0; i < 3; ++i) {
    wnd.fnStepIt();
    captions.push_back(wnd.fnGetWindowText());
  }
  EXPECT_EQ(captions, (std::vector<std::u16string>{u"Adding [33%]", u"Adding [67%]", u"Adding [100%]"}));
  // Past the upper end the bar and caption stay; the position grows.
  EXPECT_EQ(wnd.fnStepIt(), 3);
  EXPECT_EQ(wnd.fnGetBarPosition(), 3);
  EXPECT_EQ(wnd.fnGetPosition(), 4);
  EXPECT_EQ(wnd.fnGetWindowText(), u"Adding [100%]");
}

TEST_F(ProgressWnd, AnEmptyRangeNeverShowsAPercentage) {
  CqProgressWnd wnd(nullptr, u"Busy", false);
  wnd.fnSetRange(5, 5, 1);
  for (int i = 0; i < 8; ++i) wnd.fnStepIt();
  EXPECT_EQ(wnd.fnGetWindowText(), u"Busy");
}

TEST_F(ProgressWnd, TheLayoutLeavesTheBarBesideAButtonsPlace) {
  CqProgressWnd wnd(nullptr, u"P", true);
  EXPECT_EQ(wnd.fnGetClientRect().fnWidth(), 350);
  EXPECT_EQ(wnd.fnGetTextRect().left, 10);
  EXPECT_EQ(wnd.fnGetTextRect().right, 340);
  EXPECT_EQ(wnd.fnGetBarRect().left, 10);
  EXPECT_EQ(wnd.fnGetBarRect().right, 320);
  EXPECT_GT(wnd.fnGetBarRect().top, wnd.fnGetTextRect().bottom);
  // The text is shown literally and cut at 511 units.
  wnd.fnSetText(u"100%s %d");
  EXPECT_EQ(wnd.fnGetText(), u"100%s %d");
  wnd.fnSetText(std::u16string(600, u'x'));
  EXPECT_EQ(wnd.fnGetText().size(), 511u);
}

TEST_F(ProgressWnd, ItOpensWhereTheLastOneWasLeftWhenThatIsOnTheScreen) {
  const CqSize screen = fnGetScreenSize();
  const auto profile = fnGetAppProfilePath();
  {
    CqProgressWnd first(nullptr, u"P", true);  // no saved place: centred
    const CqRect r = first.fnGetWindowRect();
    EXPECT_EQ(r.left, (screen.cx - r.fnWidth()) / 2);
    EXPECT_EQ(r.top, (screen.cy - r.fnHeight() - 15) / 2);  // on the screen, 15 pixels high
    first.fnMoveWindow(40, 50, r.fnWidth(), r.fnHeight());
  }  // destroying saves the place
  EXPECT_EQ(fnGetPrivateProfileInt(u"Settings", u"X", -1, profile), 40);
  {
    CqProgressWnd second(nullptr, u"P", true);
    EXPECT_EQ(second.fnGetWindowRect().left, 40);
    EXPECT_EQ(second.fnGetWindowRect().top, 50);
  }
  fnWritePrivateProfileString(u"Settings", u"X", u"5000", profile);
  CqProgressWnd third(nullptr, u"P", true);  // off the screen: centred
  EXPECT_EQ(third.fnGetWindowRect().left, (screen.cx - third.fnGetWindowRect().fnWidth()) / 2);
  EXPECT_EQ(third.fnGetWindowRect().top, (screen.cy - third.fnGetWindowRect().fnHeight() - 15) / 2);
}

TEST_F(ProgressWnd, ModalDisablesTheOwnerUntilItGoes) {
  CqWnd owner;
  ASSERT_TRUE(owner.fnCreate(u"owner", WS_VISIBLE, {0, 0, 800, 600}));
  {
    CqProgressWnd wnd(&owner, u"P", true);
    ASSERT_TRUE(wnd.fnGoModal());
    EXPECT_FALSE(owner.fnIsWindowEnabled());
    EXPECT_TRUE(wnd.fnIsWindowEnabled());
    EXPECT_EQ(wnd.fnGetWindowText(), u"P");  // the constructor's caption stays
  }
  EXPECT_TRUE(owner.fnIsWindowEnabled());
}

TEST_F(ProgressWnd, EscWhilePumpingCancelsAndTheNextStepShowsItAgain) {
  CqWnd owner;
  ASSERT_TRUE(owner.fnCreate(u"owner", WS_VISIBLE, {0, 0, 800, 600}));
  CqProgressWnd wnd(&owner, u"P", true);
  wnd.fnGoModal();
  wnd.fnSetRange(0, 10, 1);
  const CqRect place = wnd.fnGetWindowRect();
  ASSERT_TRUE(wnd.fnPostMessage(WM_CHAR, VK_ESCAPE, 0));
  wnd.fnPeekAndPump(true);
  EXPECT_TRUE(wnd.fnIsCancelled());
  EXPECT_EQ(fnGetPrivateProfileInt(u"Settings", u"X", -1, fnGetAppProfilePath()), place.left);
  // The modal cancel's close destroyed the window: every call is a no-op,
  // and the owner stays disabled until the object goes.
  CqEventLoop::fnGet().fnPumpWaiting();
  EXPECT_EQ(wnd.fnStepIt(), 0);
  EXPECT_FALSE(owner.fnIsWindowEnabled());
}

TEST_F(ProgressWnd, PumpingSurvivesTheWindowBeingDeletedByAHandler) {
  CqTimerWnd owner;
  ASSERT_TRUE(owner.fnCreate(u"owner", WS_VISIBLE, {0, 0, 800, 600}));
  auto wnd = std::make_unique<CqProgressWnd>(&owner, u"P", true);
  wnd->fnGoModal();
  CqProgressWnd* raw = wnd.get();
  owner.m_onTimer = [&] { wnd.reset(); };  // a command closing the window
  owner.fnPostMessage(WM_NULL);
  owner.fnPostMessage(WM_TIMER, 1, 0);
  raw->fnPeekAndPump(true);  // the handler runs inside and deletes it
  EXPECT_FALSE(wnd);
  EXPECT_TRUE(owner.fnIsWindowEnabled());
}
