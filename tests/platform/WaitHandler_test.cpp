// The loop's turn for whoever drives the program, and what is bound to a
// window in the queue.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/EventLoop.h"
#include "platform/Window.h"

namespace {

class CqTimerWnd : public CqWnd {
 public:
  std::vector<std::string> m_log;
  void OnTimer(uintptr_t id) override { m_log.push_back("timer " + std::to_string(id)); }
  intptr_t WindowProc(uint32_t message, uintptr_t wParam, intptr_t lParam) override {
    if (message == WM_USER) m_log.push_back("user " + std::to_string(wParam));
    return CqWnd::WindowProc(message, wParam, lParam);
  }
};

// Sets a flag when destroyed, to see when the queue lets go of it.
struct CqTracked {
  CqTracked(std::atomic<bool>* gone, int value) : m_pGone(gone), m_nValue(value) {}
  ~CqTracked() { *m_pGone = true; }
  CqTracked(const CqTracked&) = delete;
  std::atomic<bool>* m_pGone;
  int m_nValue;
};

}  // namespace

TEST(WaitHandler, UnderTheTestClockALoopWithNothingToWaitForSaysSoInsteadOfHanging) {
  CqTestClock clock;
  CqTimerWnd wnd;
  ASSERT_TRUE(wnd.fnCreate(u"w", 0, {}));
  // No handler: nothing can come, so the loop fails loudly.
  try {
    CqEventLoop::fnGet().fnRunUntil([] { return false; });
    FAIL() << "the loop returned";
  } catch (const CqWaitingForInput& e) {
    EXPECT_STREQ(e.what(), "the program waits for input");
  }
  // A periodic timer is no reason to spin simulated time: the clock stays.
  wnd.fnSetTimer(1, 100);
  const uint64_t before = clock.fnNow();
  EXPECT_THROW(CqEventLoop::fnGet().fnRunUntil([] { return false; }), CqWaitingForInput);
  EXPECT_EQ(clock.fnNow(), before);
  EXPECT_TRUE(wnd.m_log.empty());
}

TEST(WaitHandler, TheHandlerSuppliesInputAndTheClockUntilItHasNothingLeft) {
  CqTestClock clock;
  CqTimerWnd wnd;
  ASSERT_TRUE(wnd.fnCreate(u"w", 0, {}));
  wnd.fnSetTimer(7, 100);
  // A script of three turns: post, advance past one timer, post again; then
  // nothing more.
  int turn = 0;
  CqScopedWaitHandler wait([&] {
    switch (turn++) {
      case 0:
        return wnd.fnPostMessage(WM_USER, 1);
      case 1:
        clock.fnAdvance(150);
        return true;
      case 2:
        return wnd.fnPostMessage(WM_USER, 2);
      default:
        return false;
    }
  });
  bool done = false;
  EXPECT_THROW(CqEventLoop::fnGet().fnRunUntil([&] { return done; }), CqWaitingForInput);
  EXPECT_EQ(wnd.m_log, (std::vector<std::string>{"user 1", "timer 7", "user 2"}));
  EXPECT_EQ(turn, 4);
  // The handler's turn counts as a step: the loop ends as soon as it may.
  turn = 0;
  wnd.m_log.clear();
  EXPECT_TRUE(CqEventLoop::fnGet().fnRunUntil([&] { return !wnd.m_log.empty(); }));
  EXPECT_EQ(turn, 1);
}

TEST(WaitHandler, PendingWorkIsWaitedForUnderTheTestClock) {
  CqTestClock clock;
  CqTimerWnd wnd;
  ASSERT_TRUE(wnd.fnCreate(u"w", 0, {}));
  const CqHwnd hWnd = wnd.fnGetSafeHwnd();
  auto work = std::make_unique<CqPendingWork>();
  // The worker posts once the loop runs (after its first task), so the loop
  // has had its chance to give up on the work in flight.
  std::promise<void> running;
  CqEventLoop::fnGet().fnPostTask([&] { running.set_value(); });
  std::thread worker([&, token = std::move(work)]() mutable {
    running.get_future().wait();
    CqEventLoop::fnGet().fnPostMessage(hWnd, WM_USER, 9);
    token.reset();
  });
  EXPECT_TRUE(CqEventLoop::fnGet().fnRunUntil([&] { return !wnd.m_log.empty(); }));
  worker.join();
  EXPECT_EQ(wnd.m_log, std::vector<std::string>{"user 9"});
  // Work that ends once a handler saw it in flight and let the loop wait
  // for it, before the loop waits (here within the turn itself, the
  // narrowest case of a worker ending it right then): the loop neither
  // reports that it waits for input nor waits; the handler has its turn
  // again at once.
  wnd.m_log.clear();
  work = std::make_unique<CqPendingWork>();
  int turns = 0;
  CqScopedWaitHandler wait([&] {
    ++turns;
    if (work) {
      work.reset();
      return false;
    }
    CqEventLoop::fnGet().fnPostMessage(hWnd, WM_USER, 7);
    return true;
  });
  EXPECT_TRUE(CqEventLoop::fnGet().fnRunUntil([&] { return !wnd.m_log.empty(); }));
  EXPECT_EQ(turns, 2);
  EXPECT_EQ(wnd.m_log, std::vector<std::string>{"user 7"});
}

TEST(WaitHandler, TheHandlersTurnComesWhileWorkIsInFlight) {
  // Work in flight that ends only once the handler had a turn (a download
  // that waits for the user, say): the turn is not held back for it, on
  // either clock. Under the test clock a handler with nothing lets the loop
  // wait for the work's post instead of failing.
  for (const bool testClock : {false, true}) {
    std::optional<CqTestClock> clock;
    if (testClock) clock.emplace();
    CqTimerWnd wnd;
    ASSERT_TRUE(wnd.fnCreate(u"w", 0, {}));
    const CqHwnd hWnd = wnd.fnGetSafeHwnd();
    std::promise<void> turn;
    bool first = true;
    CqScopedWaitHandler wait([&] {
      if (first) turn.set_value();
      first = false;
      return false;
    });
    std::thread worker([&, token = std::make_unique<CqPendingWork>()]() mutable {
      turn.get_future().wait();
      CqEventLoop::fnGet().fnPostMessage(hWnd, WM_USER, 5);
      token.reset();
    });
    EXPECT_TRUE(CqEventLoop::fnGet().fnRunUntil([&] { return !wnd.m_log.empty(); })) << testClock;
    worker.join();
    EXPECT_EQ(wnd.m_log, std::vector<std::string>{"user 5"}) << testClock;
  }
}

TEST(WaitHandler, OnTheRealClockTheLoopBlocksUntilAnotherThreadPosts) {
  CqTimerWnd wnd;
  ASSERT_TRUE(wnd.fnCreate(u"w", 0, {}));
  const CqHwnd hWnd = wnd.fnGetSafeHwnd();
  int turns = 0;
  std::promise<void> waiting;
  CqScopedWaitHandler wait([&] {
    if (turns++ == 0) waiting.set_value();
    return false;  // nothing from the driver: the loop waits for real
  });
  // The worker posts once the loop has come to wait.
  std::thread worker([&] {
    waiting.get_future().wait();
    CqEventLoop::fnGet().fnPostMessage(hWnd, WM_USER, 4);
  });
  EXPECT_TRUE(CqEventLoop::fnGet().fnRunUntil([&] { return !wnd.m_log.empty(); }));
  worker.join();
  EXPECT_GE(turns, 1);
}

TEST(PostBoundToAWindow, ATaskOrPayloadIsDroppedWithItsWindowAndFreedAtOnce) {
  auto wnd = std::make_unique<CqTimerWnd>();
  ASSERT_TRUE(wnd->fnCreate(u"w", 0, {}));
  const CqHwnd hWnd = wnd->fnGetSafeHwnd();
  std::atomic<bool> taskCaptureGone = false, payloadGone = false;
  bool ran = false;
  auto capture = std::make_shared<CqTracked>(&taskCaptureGone, 1);
  ASSERT_TRUE(CqEventLoop::fnGet().fnPostTask(hWnd, [&ran, capture] { ran = capture->m_nValue == 1; }));
  capture.reset();
  ASSERT_TRUE(CqEventLoop::fnGet().fnPostPayload(hWnd, WM_USER + 5, 0, std::make_shared<CqTracked>(&payloadGone, 2)));
  EXPECT_FALSE(taskCaptureGone);
  EXPECT_FALSE(payloadGone);
  wnd.reset();  // the window goes first
  EXPECT_TRUE(taskCaptureGone);
  EXPECT_TRUE(payloadGone);
  EXPECT_TRUE(CqEventLoop::fnGet().fnPumpWaiting());
  EXPECT_FALSE(ran);
  EXPECT_FALSE(CqEventLoop::fnGet().fnPostTask(hWnd, [] {}));
}

TEST(PostBoundToAWindow, APayloadLivesUntilItsMessageIsHandled) {
  struct Reader : CqWnd {
    int m_nSeen = 0;
    intptr_t WindowProc(uint32_t message, uintptr_t wParam, intptr_t lParam) override {
      if (message == WM_USER + 2) m_nSeen = reinterpret_cast<const CqTracked*>(lParam)->m_nValue;
      return CqWnd::WindowProc(message, wParam, lParam);
    }
  } wnd;
  ASSERT_TRUE(wnd.fnCreate(u"w", 0, {}));
  std::atomic<bool> gone = false;
  std::thread worker([&] {
    CqEventLoop::fnGet().fnPostPayload(wnd.fnGetSafeHwnd(), WM_USER + 2, 0, std::make_shared<CqTracked>(&gone, 42));
  });
  worker.join();
  EXPECT_FALSE(gone);  // the worker let go of it; the queue holds it
  CqEventLoop::fnGet().fnPumpWaiting();
  EXPECT_EQ(wnd.m_nSeen, 42);
  EXPECT_TRUE(gone);
}

TEST(Quit, TheApplicationsLoopTakesTheRequestThatModalLoopsLeave) {
  CqTestClock clock;
  CqTimerWnd main;
  ASSERT_TRUE(main.fnCreate(u"main", WS_VISIBLE, {}));
  struct Dlg : CqDialog {
    using CqDialog::CqDialog;
    bool OnInitDialog() override {
      CqEventLoop::fnGet().fnPostQuitMessage(4);
      return true;
    }
  };
  intptr_t result = 0;
  CqEventLoop::fnGet().fnPostTask(main.fnGetSafeHwnd(), [&] {
    Dlg dlg(&main, u"dialog");
    result = dlg.DoModal();
    EXPECT_EQ(CqEventLoop::fnGet().fnGetQuit(), 4) << "a modal loop leaves the request";
  });
  EXPECT_EQ(CqEventLoop::fnGet().fnRun(), 4);
  EXPECT_EQ(result, -1);
  EXPECT_FALSE(CqEventLoop::fnGet().fnGetQuit());
}

TEST(WaitHandler, ADialogLeftWaitingGoesAndGivesItsOwnerBack) {
  CqTestClock clock;
  CqWnd owner;
  ASSERT_TRUE(owner.fnCreate(u"owner", WS_VISIBLE, {}));
  CqDialog dlg(&owner, u"stuck");
  EXPECT_THROW(dlg.DoModal(), CqWaitingForInput);
  EXPECT_FALSE(dlg.fnIsCreated());
  EXPECT_FALSE(dlg.fnIsModal());
  EXPECT_TRUE(owner.fnIsWindowEnabled());
}
