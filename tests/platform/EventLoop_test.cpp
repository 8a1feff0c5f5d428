/*
 * Checks the event loop against windows and dialogs that record what reaches them: timers on a
 * test clock, posted messages, nested modal dialogs, a quit code, posts and sends from another
 * thread, peeking, pre-translation and the message filter. CqProbeWnd hands each message to a
 * test's m_onMessage before the base procedure and logs each timer with the milliseconds since
 * m_nStart; CqProbeDialog passes its init and timers to callbacks. Tests with a CqTestClock move
 * time by advancing it, and the modal tests install a wait handler that advances it to the next
 * timer.
 */
#include "platform/EventLoop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "platform/Window.h"

namespace {

// A window that logs what reaches it and lets each test add behaviour.
class CqProbeWnd : public CqWnd {
 public:
  // Called before the base procedure, so it sees every message, including the WM_TIMER that leads
  // to OnTimer.
  std::function<void(uint32_t, uintptr_t, intptr_t)> m_onMessage;
  std::vector<std::string> m_log;

  intptr_t WindowProc(uint32_t message, uintptr_t wParam, intptr_t lParam) override {
    if (m_onMessage) m_onMessage(message, wParam, lParam);
    return CqWnd::WindowProc(message, wParam, lParam);
  }
  void OnTimer(uintptr_t id) override {
    m_log.push_back("timer " + std::to_string(id) + " at " + std::to_string(CqEventLoop::fnGet().fnGetTickCount() - m_nStart));
  }
  // Taken from the loop's clock when the window is made; tests with a test clock set it again
  // after creating the window, so logged times count from there.
  uint64_t m_nStart = CqEventLoop::fnGet().fnGetTickCount();
};

class CqProbeDialog : public CqDialog {
 public:
  using CqDialog::CqDialog;
  std::function<void()> m_onInit;
  std::function<void(uintptr_t)> m_onTimer;
  bool OnInitDialog() override {
    if (m_onInit) m_onInit();
    return true;
  }
  void OnTimer(uintptr_t id) override {
    if (m_onTimer) m_onTimer(id);
  }
};

}  // namespace

TEST(EventLoop, TimersFireByTheTestClockInOrderWithOneReplacedAndOneKilled) {
  CqTestClock clock;
  CqProbeWnd wnd;
  ASSERT_TRUE(wnd.fnCreate(u"probe", 0, {0, 0, 10, 10}));
  wnd.m_nStart = clock.fnNow();
  ASSERT_TRUE(wnd.fnSetTimer(1, 100));
  ASSERT_TRUE(wnd.fnSetTimer(2, 250));
  ASSERT_TRUE(wnd.fnSetTimer(3, 120));
  // Setting id 2 again gives it the 50 ms period in place of 250.
  ASSERT_TRUE(wnd.fnSetTimer(2, 50));  // replaces the 250 ms timer
  ASSERT_TRUE(wnd.fnKillTimer(3));
  // Timer 3 is already gone, so the second kill fails.
  EXPECT_FALSE(wnd.fnKillTimer(3));
  // At 49 ms nothing is due yet; the earliest timer is at 50.
  clock.fnAdvance(49);
  EXPECT_TRUE(wnd.m_log.empty());
  // Now at 200 ms: timer 2 fires at 50, 100, 150 and 200, timer 1 at 100 and 200, and where both
  // are due, timer 1 is logged first.
  clock.fnAdvance(151);
  const std::vector<std::string> expected = {"timer 2 at 50",  "timer 1 at 100", "timer 2 at 100",
                                             "timer 2 at 150", "timer 1 at 200", "timer 2 at 200"};
  EXPECT_EQ(wnd.m_log, expected);
  // Sleeping moves the test clock without firing anything; the next pump
  // finds both timers due and fires each once.
  CqEventLoop::fnGet().fnSleep(1000);
  // 49 + 151 + 1000 = 1200 ms since the start.
  EXPECT_EQ(clock.fnNow() - wnd.m_nStart, 1200u);
  EXPECT_EQ(wnd.m_log.size(), expected.size());
  CqEventLoop::fnGet().fnPumpWaiting();
  // Exactly two: each timer fires once, however many of its periods the sleep passed.
  EXPECT_EQ(wnd.m_log.size(), expected.size() + 2);
}

TEST(EventLoop, PostedMessagesComeBeforeTimersAndATimerCanReplaceItself) {
  CqTestClock clock;
  CqProbeWnd wnd;
  ASSERT_TRUE(wnd.fnCreate(u"probe", 0, {}));
  wnd.m_nStart = clock.fnNow();
  // The handler runs before OnTimer logs, so at the first tick the log holds only "user 1" and its
  // size is 1.
  wnd.m_onMessage = [&](uint32_t message, uintptr_t wParam, intptr_t) {
    if (message == WM_USER + 1) wnd.m_log.push_back("user " + std::to_string(wParam));
    // The first tick stretches its own period, as the drag timer does.
    if (message == WM_TIMER && wnd.m_log.size() == 1) wnd.fnSetTimer(wParam, 300);
  };
  wnd.fnSetTimer(7, 100);
  clock.fnAdvance(50);
  wnd.fnPostMessage(WM_USER + 1, 1);
  // Trace: the post is handled at 50; the tick at 100 resets the period to 300, so the next ticks
  // come at 400 and 700, the end of the 700 ms.
  clock.fnAdvance(650);
  const std::vector<std::string> expected = {"user 1", "timer 7 at 100", "timer 7 at 400", "timer 7 at 700"};
  EXPECT_EQ(wnd.m_log, expected);
}

TEST(EventLoop, NestedModalLoopsStillDeliverPostedMessagesAndTimers) {
  CqTestClock clock;
  CqScopedWaitHandler wait([&] { return clock.fnAdvanceToNextTimer(); });
  CqProbeWnd main;
  ASSERT_TRUE(main.fnCreate(u"main", WS_VISIBLE, {0, 0, 100, 100}));
  CqProbeDialog outer(&main, u"outer", {10, 10, 50, 50});
  CqProbeDialog inner(&outer, u"inner", {20, 20, 40, 40});
  std::vector<std::string> events;
  intptr_t innerResult = 0;

  // The outer dialog's owner is checked from inside its init; the expected list shows it disabled.
  outer.m_onInit = [&] {
    events.push_back(std::string("outer up, main enabled ") + (main.fnIsWindowEnabled() ? "yes" : "no"));
    outer.fnSetTimer(1, 100);
  };
  outer.m_onTimer = [&](uintptr_t id) {
    // Killed first so the timer fires only once, before the inner dialog's loop runs nested inside
    // this handler.
    outer.fnKillTimer(id);
    innerResult = inner.DoModal();
    events.push_back("inner ended " + std::to_string(innerResult));
    outer.EndDialog(IDCANCEL);
  };
  inner.m_onInit = [&] {
    events.push_back(std::string("inner up, outer enabled ") + (outer.fnIsWindowEnabled() ? "yes" : "no"));
    // Posted to main, which is disabled by then, to show that the inner loop still delivers it.
    main.fnPostMessage(WM_USER + 7, 0, 0);
  };
  main.m_onMessage = [&](uint32_t message, uintptr_t, intptr_t) {
    if (message != WM_USER + 7) return;
    events.push_back("main got the posted message");
    // This command ends the inner dialog; the expected list shows its DoModal returning 1.
    inner.fnPostMessage(WM_COMMAND, fnMakeWParam(IDOK, 0), 0);
  };

  EXPECT_EQ(outer.DoModal(), IDCANCEL);
  const std::vector<std::string> expected = {"outer up, main enabled no", "inner up, outer enabled no",
                                             "main got the posted message", "inner ended 1"};
  EXPECT_EQ(events, expected);
  // Once both dialogs have ended, main is enabled again and neither dialog window remains.
  EXPECT_TRUE(main.fnIsWindowEnabled());
  EXPECT_FALSE(outer.fnIsCreated());
  EXPECT_FALSE(inner.fnIsCreated());
}

TEST(EventLoop, QuitEndsEveryNestedLoopAndStaysUntilTaken) {
  CqTestClock clock;
  CqScopedWaitHandler wait([&] { return clock.fnAdvanceToNextTimer(); });
  CqProbeDialog outer(nullptr, u"outer");
  CqProbeDialog inner(nullptr, u"inner");
  intptr_t innerResult = 0;
  outer.m_onInit = [&] { outer.fnSetTimer(1, 10); };
  outer.m_onTimer = [&](uintptr_t) {
    outer.fnKillTimer(1);
    innerResult = inner.DoModal();
  };
  // The quit is posted while the inner loop sits inside the outer one.
  inner.m_onInit = [&] { CqEventLoop::fnGet().fnPostQuitMessage(3); };
  // Both loops end with -1: one quit ends every nested loop.
  EXPECT_EQ(outer.DoModal(), -1);
  EXPECT_EQ(innerResult, -1);
  // Taking the quit returns its code, 3, and clears it, so it is no longer pending.
  EXPECT_EQ(CqEventLoop::fnGet().fnTakeQuit(), 3);
  EXPECT_FALSE(CqEventLoop::fnGet().fnGetQuit());
}

TEST(EventLoop, OtherThreadsPostAndSendIntoTheInterfaceThread) {
  CqProbeWnd wnd;
  ASSERT_TRUE(wnd.fnCreate(u"probe", 0, {}));
  const std::thread::id ui = std::this_thread::get_id();
  std::vector<intptr_t> received;
  bool sentOnUi = false;
  wnd.m_onMessage = [&](uint32_t message, uintptr_t, intptr_t lParam) {
    if (message == WM_USER + 2) received.push_back(lParam);
    if (message == WM_USER + 3) sentOnUi = std::this_thread::get_id() == ui;
  };
  const CqHwnd hWnd = wnd.fnGetSafeHwnd();
  intptr_t sendResult = -1;
  std::thread worker([&] {
    // Each post carries its index in lParam, so the order of arrival can be checked.
    for (int i = 0; i < 200; ++i) CqEventLoop::fnGet().fnPostMessage(hWnd, WM_USER + 2, 1, i);
    sendResult = CqEventLoop::fnGet().fnSendMessage(hWnd, WM_USER + 3, 0, 0);
  });
  // Pumps this thread until the send has been handled here; the test expects all 200 posts to have
  // arrived, in order, by then.
  ASSERT_TRUE(CqEventLoop::fnGet().fnRunUntil([&] { return sentOnUi; }));
  worker.join();
  ASSERT_EQ(received.size(), 200u);
  for (int i = 0; i < 200; ++i) EXPECT_EQ(received[i], i);
  EXPECT_EQ(sendResult, 0);
  // A window that is gone takes nothing more, from any thread.
  wnd.fnPostMessage(WM_USER + 2, 1, 999);
  wnd.DestroyWindow();
  EXPECT_FALSE(CqEventLoop::fnGet().fnPostMessage(hWnd, WM_USER + 2, 1, 1000));
  EXPECT_FALSE(CqEventLoop::fnGet().fnSetTimer(hWnd, 1, 100));
  EXPECT_TRUE(CqEventLoop::fnGet().fnPumpWaiting());
  EXPECT_EQ(received.size(), 200u);
}

TEST(EventLoop, SendWithTimeoutGivesUpWhenTheInterfaceThreadDoesNotPump) {
  CqProbeWnd wnd;
  ASSERT_TRUE(wnd.fnCreate(u"probe", 0, {}));
  // Starts holding a value, so the check below shows the timed-out send replaced it with nothing.
  std::optional<intptr_t> result = 1;
  std::thread worker([&] {
    // This thread only joins and never pumps, so the send cannot be handled within the 20 ms.
    result = CqEventLoop::fnGet().fnSendMessageTimeout(wnd.fnGetSafeHwnd(), WM_USER, 0, 0, std::chrono::milliseconds(20));
  });
  worker.join();
  EXPECT_FALSE(result);
  EXPECT_TRUE(CqEventLoop::fnGet().fnPumpWaiting());  // the late task finds its promise still there
}

TEST(EventLoop, PeekShowsTheNextMessageWithoutTakingIt) {
  CqTestClock clock;
  CqProbeWnd wnd;
  ASSERT_TRUE(wnd.fnCreate(u"probe", 0, {}));
  EXPECT_FALSE(CqEventLoop::fnGet().fnPeekMessage());
  wnd.fnSetTimer(4, 100);
  // The timer is not due yet, so the next peek still finds nothing.
  clock.fnAdvance(0);
  EXPECT_FALSE(CqEventLoop::fnGet().fnPeekMessage());
  wnd.fnPostMessage(WM_CHAR, VK_ESCAPE, 0);
  auto msg = CqEventLoop::fnGet().fnPeekMessage();
  ASSERT_TRUE(msg);
  EXPECT_EQ(msg->m_nMessage, WM_CHAR);
  EXPECT_EQ(msg->m_hWnd, wnd.fnGetSafeHwnd());
  // Pumping takes the message the peek showed, leaving the queue empty again.
  EXPECT_TRUE(CqEventLoop::fnGet().fnPumpMessage());
  EXPECT_FALSE(CqEventLoop::fnGet().fnPeekMessage());
}

TEST(EventLoop, PreTranslationAndTheFilterSeeQueuedMessagesFirst) {
  struct Parent : CqProbeWnd {
    // Returning true swallows the key: the Return posted to the child never reaches it.
    bool PreTranslateMessage(const CqMsg& msg) override { return msg.m_nMessage == WM_KEYDOWN && msg.m_wParam == VK_RETURN; }
  } parent;
  CqProbeWnd child;
  ASSERT_TRUE(parent.fnCreate(u"parent", WS_VISIBLE, {0, 0, 100, 100}));
  ASSERT_TRUE(child.fnCreate(u"child", WS_CHILD | WS_VISIBLE, {0, 0, 10, 10}, &parent));
  std::vector<uintptr_t> keys;
  child.m_onMessage = [&](uint32_t message, uintptr_t wParam, intptr_t) {
    if (message == WM_KEYDOWN) keys.push_back(wParam);
  };
  // The filter swallows F keydowns before they reach the window.
  CqEventLoop::fnGet().fnSetMessageFilter([](const CqMsg& msg) { return msg.m_nMessage == WM_KEYDOWN && msg.m_wParam == 'F'; });
  for (uintptr_t key : {uintptr_t{'A'}, uintptr_t{VK_RETURN}, uintptr_t{'F'}, uintptr_t{VK_ESCAPE}})
    child.fnPostMessage(WM_KEYDOWN, key, 0);
  CqEventLoop::fnGet().fnPumpWaiting();
  // Cleared so that later tests using the same loop are not filtered.
  CqEventLoop::fnGet().fnSetMessageFilter(nullptr);
  // Of the four keys, only A and Escape pass both the parent's pre-translation and the filter.
  EXPECT_EQ(keys, (std::vector<uintptr_t>{'A', VK_ESCAPE}));
}
