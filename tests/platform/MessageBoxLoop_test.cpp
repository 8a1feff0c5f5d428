// Message boxes as modal loops: answered at once or later, asked for from
// workers, scoped responders.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/EventLoop.h"
#include "platform/MessageBox.h"
#include "platform/Window.h"

namespace {

// Counts timer messages, so a test can see that timers kept firing while a modal box was up.
class CqTickWnd : public CqWnd {
 public:
  int m_nTicks = 0;
  void OnTimer(uintptr_t) override { ++m_nTicks; }
};

}  // namespace

TEST(MessageBoxLoop, TimersKeepFiringWhileTheBoxWaitsAndTheDriverAnswersLater) {
  CqTestClock clock;
  CqTickWnd main;
  ASSERT_TRUE(main.fnCreate(u"TamsoViewer", WS_VISIBLE, {0, 0, 100, 100}));
  main.fnSetTimer(1, 100);
  // The responder keeps the box; the driver's turns move the clock and
  // answer once two timers have fired.
  CqMessageBox* kept = nullptr;
  // The responder only keeps the box. The wait handler does the answering later.
  CqScopedMessageBoxResponder responder([&](CqMessageBox& box) { kept = &box; });
  CqScopedWaitHandler wait([&] {
    // Until two ticks have arrived, each turn the driver takes moves the test clock to the next
    // timer. After that the handler answers the box that is open, and it returns false while no
    // box is open.
    if (main.m_nTicks < 2) return clock.fnAdvanceToNextTimer();
    CqMessageBox* open = fnGetOpenMessageBox();
    if (!open) return false;
    EXPECT_EQ(open, kept);
    EXPECT_EQ(open->fnGetText(), u"Retry?");
    EXPECT_EQ(open->fnGetOwner(), &main);
    EXPECT_FALSE(main.fnIsWindowEnabled()) << "the owner takes no input while the box is up";
    open->fnAnswer(IDRETRY);
    return true;
  });
  // Returns only after the wait handler has answered. The owner is disabled while the box is up
  // and enabled again afterwards.
  EXPECT_EQ(fnMessageBox(u"Retry?", u"Tamso", MB_RETRYCANCEL, &main), IDRETRY);
  EXPECT_EQ(main.m_nTicks, 2);
  EXPECT_TRUE(main.fnIsWindowEnabled());
  EXPECT_EQ(fnGetOpenMessageBox(), nullptr);
}

// The same responder runs for both boxes. The inner box is opened from inside the responder for
// the outer one and is answered before the outer one.
TEST(MessageBoxLoop, BoxesNestAndAnImpossibleAnswerIsTheSafeOne) {
  CqTestClock clock;
  std::vector<std::u16string> order;
  CqScopedMessageBoxResponder responder([&](CqMessageBox& box) {
    order.push_back(u"up " + box.fnGetText());
    if (box.fnGetText() == u"outer") {
      // A box asked for while another is up: the inner one is the open one.
      const int inner = fnMessageBox(u"inner", u"c", MB_YESNO);
      order.push_back(inner == IDNO ? u"inner no" : u"inner ?");
      EXPECT_EQ(fnGetOpenMessageBox(), &box);
      box.fnAnswer(IDOK);
    } else {
      EXPECT_EQ(fnGetOpenMessageBox(), &box);
      // IDOK is not a choice on MB_YESNO, so the box settles on IDNO. The later IDYES is ignored
      // because the box is already answered.
      box.fnAnswer(IDOK);  // a Yes/No box has no OK: No
      box.fnAnswer(IDYES);  // a second answer changes nothing
    }
  });
  EXPECT_EQ(fnMessageBox(u"outer", u"c", MB_OKCANCEL), IDOK);
  EXPECT_EQ(order, (std::vector<std::u16string>{u"up outer", u"up inner", u"inner no"}));
}

// The worker's fnMessageBox blocks while the box is shown on the bound interface thread.
// fnRunUntil pumps that thread until the task the worker posts after the answer sets `finished`.
TEST(MessageBoxLoop, ABoxAskedForOnAWorkerIsShownOnTheInterfaceThread) {
  CqEventLoop::fnGet().fnBindInterfaceThread();
  CqWnd main;
  ASSERT_TRUE(main.fnCreate(u"TamsoViewer", WS_VISIBLE, {}));
  const std::thread::id ui = std::this_thread::get_id();
  bool shownOnUi = false;
  CqScopedMessageBoxResponder responder([&](CqMessageBox& box) {
    shownOnUi = std::this_thread::get_id() == ui;
    EXPECT_EQ(box.fnGetOwner(), &main);
    box.fnAnswer(IDYES);
  });
  int answer = 0;
  bool finished = false;
  std::thread worker([&] {
    answer = fnMessageBox(u"Download again?", u"Tamso", MB_YESNO, &main);
    CqEventLoop::fnGet().fnPostTask([&] { finished = true; });
  });
  EXPECT_TRUE(CqEventLoop::fnGet().fnRunUntil([&] { return finished; }));
  worker.join();
  EXPECT_TRUE(shownOnUi);
  EXPECT_EQ(answer, IDYES);
}

TEST(MessageBoxLoop, AQuitOrTheOwnersEndClosesTheBoxWithItsSafeAnswer) {
  CqTestClock clock;
  {
    CqScopedMessageBoxResponder responder([](CqMessageBox&) { CqEventLoop::fnGet().fnPostQuitMessage(0); });
    // A quit posted while the box is up closes it with IDNO. The quit request stays pending, and
    // fnTakeQuit then returns its exit code, 0.
    EXPECT_EQ(fnMessageBox(u"quit", u"c", MB_YESNO), IDNO);
    EXPECT_EQ(CqEventLoop::fnGet().fnTakeQuit(), 0) << "the request stays for the application's loop";
  }
  CqWnd owner;
  ASSERT_TRUE(owner.fnCreate(u"owner", WS_VISIBLE, {}));
  CqScopedMessageBoxResponder responder([&](CqMessageBox&) { owner.fnPostMessage(WM_CLOSE); });
  // Closing the owner while the box is up ends the box with IDCANCEL and destroys the owner.
  EXPECT_EQ(fnMessageBox(u"orphan", u"c", MB_OKCANCEL, &owner), IDCANCEL);
  EXPECT_FALSE(owner.fnIsCreated());
}

TEST(MessageBoxLoop, ScopedRespondersNestAndRestoreThePreviousOne) {
  CqScopedMessageBoxResponder outer(fnAnswerAtOnce([](const CqMessageBox&) { return IDYES; }));
  {
    // When the inner responder goes out of scope, the outer one answers again.
    CqScopedMessageBoxResponder inner(fnAnswerAtOnce([](const CqMessageBox&) { return IDNO; }));
    EXPECT_EQ(fnMessageBox(u"q", u"c", MB_YESNO), IDNO);
  }
  EXPECT_EQ(fnMessageBox(u"q", u"c", MB_YESNO), IDYES);
}

TEST(MessageBoxLoop, ABoxNobodyAnswersUnderTheTestClockSaysTheProgramWaitsAndCleansUp) {
  CqTestClock clock;
  CqWnd owner;
  ASSERT_TRUE(owner.fnCreate(u"owner", WS_VISIBLE, {}));
  CqScopedMessageBoxResponder responder([](CqMessageBox&) {});  // keeps it, answers never
  // With no answer under the test clock, fnMessageBox throws CqWaitingForInput. Even then, the box
  // is no longer open and the owner is enabled again.
  EXPECT_THROW(fnMessageBox(u"stuck", u"c", MB_OK, &owner), CqWaitingForInput);
  EXPECT_EQ(fnGetOpenMessageBox(), nullptr);
  EXPECT_TRUE(owner.fnIsWindowEnabled());
}
