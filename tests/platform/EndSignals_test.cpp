// The end of a session as signals announce it: the first one calls the end
// on a thread of its own; a second one during that end ends the process; a
// signal ignored when the object is made stays ignored.
#include "platform/EndSignals.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <future>

#include "Waiting.h"

namespace {

constexpr int kEndSignals[] = {SIGTERM, SIGINT, SIGHUP};

// Sets a signal's handling for a while (the test program may have been
// started with one ignored), and puts the earlier one back.
class CqScopedDisposition {
 public:
  CqScopedDisposition(int signal, void (*handler)(int)) : m_nSignal(signal) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    ::sigaction(signal, &action, &m_previous);
  }
  ~CqScopedDisposition() { ::sigaction(m_nSignal, &m_previous, nullptr); }
  CqScopedDisposition(const CqScopedDisposition&) = delete;
  CqScopedDisposition& operator=(const CqScopedDisposition&) = delete;

 private:
  int m_nSignal;
  struct sigaction m_previous {};
};

void (*fnHandlerOf(int signal))(int) {
  struct sigaction now {};
  ::sigaction(signal, nullptr, &now);
  return now.sa_handler;
}

}  // namespace

TEST(EndSignals, EachEndSignalCallsTheEndOnceAndTheEarlierHandlingComesBack) {
  for (const int signal : kEndSignals) {
    SCOPED_TRACE(signal);
    const CqScopedDisposition start(signal, SIG_DFL);
    std::promise<int> ended;
    std::future<int> end = ended.get_future();
    {
      CqEndSignals signals([&](int number) { ended.set_value(number); });
      ASSERT_EQ(::raise(signal), 0);  // handled: the test goes on
      ASSERT_EQ(end.wait_for(kHangGuard), std::future_status::ready);
      EXPECT_EQ(end.get(), signal);
    }
    EXPECT_EQ(fnHandlerOf(signal), SIG_DFL);
  }
}

// Each end signal in turn is ignored before the object is made (as nohup
// does for SIGHUP): it stays ignored, raising it reaches no end, and the
// others are still taken. The ignored one is raised first, so had it been
// handled its number would have been the end's. Objects made one after the
// other in a process each find the handling of their own time.
TEST(EndSignals, ASignalIgnoredWhenTheObjectIsMadeStaysIgnored) {
  for (const int ignored : kEndSignals) {
    SCOPED_TRACE(ignored);
    const int other = ignored == SIGHUP ? SIGTERM : SIGHUP;
    const CqScopedDisposition ignoring(ignored, SIG_IGN), defaulting(other, SIG_DFL);
    std::promise<int> ended;
    std::future<int> end = ended.get_future();
    {
      CqEndSignals signals([&](int number) { ended.set_value(number); });
      // Taken over, raising it would end the test program.
      ASSERT_EQ(fnHandlerOf(ignored), SIG_IGN);
      EXPECT_NE(fnHandlerOf(other), SIG_DFL);
      ASSERT_EQ(::raise(ignored), 0);
      ASSERT_EQ(::raise(other), 0);
      ASSERT_EQ(end.wait_for(kHangGuard), std::future_status::ready);
      EXPECT_EQ(end.get(), other);
    }
    EXPECT_EQ(fnHandlerOf(ignored), SIG_IGN);
    EXPECT_EQ(fnHandlerOf(other), SIG_DFL);
  }
}

TEST(EndSignalsDeathTest, ASecondSignalDuringTheEndEndsTheProcessAtOnce) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        // Whatever the test program was started with.
        ::signal(SIGINT, SIG_DFL);
        ::signal(SIGTERM, SIG_DFL);
        // The end asked for by the first signal is still under way.
        CqEndSignals signals([](int) {});
        ::raise(SIGINT);
        ::raise(SIGTERM);
        std::_Exit(0);  // not reached
      },
      ::testing::KilledBySignal(SIGTERM), "");
}
