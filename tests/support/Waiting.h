// How a test waits for what other threads and processes do: for a state or
// an event, never for a span of time. The guard only ends a wait that would
// otherwise hang; it lies far beyond anything a loaded machine needs, so it
// never decides whether a test passes.
#pragma once

#include <chrono>
#include <functional>

// The one hang guard of the tests' waits.
inline constexpr std::chrono::milliseconds kHangGuard = std::chrono::minutes(5);

// Checks `done` again and again (a few milliseconds apart) until it holds;
// false only when the guard ran out first.
bool fnWaitUntil(const std::function<bool()>& done, std::chrono::milliseconds guard = kHangGuard);

// The same on the interface thread: what the event loop has waiting is
// dispatched before each check, so posted results arrive meanwhile.
bool fnPumpUntil(const std::function<bool()>& done, std::chrono::milliseconds guard = kHangGuard);
