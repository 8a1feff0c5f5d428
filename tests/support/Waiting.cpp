/*
 * Both waits share one loop that may pump the event loop, tests the condition and sleeps 2 ms
 * between tries until a steady-clock deadline passes.
 */
#include "Waiting.h"

#include <thread>

#include "platform/EventLoop.h"

namespace {

bool fnPoll(const std::function<bool()>& done, std::chrono::milliseconds guard, bool pump) {
  const auto end = std::chrono::steady_clock::now() + guard;
  for (;;) {
    if (pump) CqEventLoop::fnGet().fnPumpWaiting();
    // The condition is tested before the deadline, so even a zero guard checks once.
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

}  // namespace

bool fnWaitUntil(const std::function<bool()>& done, std::chrono::milliseconds guard) {
  return fnPoll(done, guard, false);
}

bool fnPumpUntil(const std::function<bool()>& done, std::chrono::milliseconds guard) {
  return fnPoll(done, guard, true);
}
