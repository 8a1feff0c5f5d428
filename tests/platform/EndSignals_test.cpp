// The end of a session as signals announce it: the first one calls the end
// on a thread of its own; a second one during that end ends the process.
#include "platform/EndSignals.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <future>

#include "Waiting.h"

TEST(EndSignals, EachEndSignalCallsTheEndOnceAndTheEarlierHandlingComesBack) {
  for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(signal);
    std::promise<int> ended;
    std::future<int> end = ended.get_future();
    {
      CqEndSignals signals([&](int number) { ended.set_value(number); });
      ASSERT_EQ(::raise(signal), 0);  // handled: the test goes on
      ASSERT_EQ(end.wait_for(kHangGuard), std::future_status::ready);
      EXPECT_EQ(end.get(), signal);
    }
    struct sigaction now {};
    ASSERT_EQ(::sigaction(signal, nullptr, &now), 0);
    EXPECT_EQ(now.sa_handler, SIG_DFL);
  }
}

TEST(EndSignalsDeathTest, ASecondSignalDuringTheEndEndsTheProcessAtOnce) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        // The end asked for by the first signal is still under way.
        CqEndSignals signals([](int) {});
        ::raise(SIGINT);
        ::raise(SIGTERM);
        std::_Exit(0);  // not reached
      },
      ::testing::KilledBySignal(SIGTERM), "");
}
