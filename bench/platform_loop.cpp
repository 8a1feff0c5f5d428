// The interface thread's loop. Goals: at least a million posted messages
// dispatched a second (items_per_second of BM_PostAndDispatch, beside a bare
// locked queue for comparison), and an idle loop that waits without
// polling: BM_IdleWait's cpu_per_wall (processor time of the whole process
// over real time while the loop waits for a timer far away) stays near 0.
#include <benchmark/benchmark.h>
#include <time.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "platform/EventLoop.h"
#include "platform/Window.h"

namespace {

constexpr int kMessages = 100'000;

class CqCountWnd : public CqWnd {
 public:
  int64_t m_nCount = 0;
  intptr_t WindowProc(uint32_t message, uintptr_t wParam, intptr_t lParam) override {
    if (message == WM_USER) ++m_nCount;
    return CqWnd::WindowProc(message, wParam, lParam);
  }
};

void BM_PostAndDispatch(benchmark::State& state) {
  CqCountWnd wnd;
  wnd.fnCreate(u"bench", 0, {});
  CqEventLoop& loop = CqEventLoop::fnGet();
  for (auto _ : state) {
    for (int i = 0; i < kMessages; ++i) loop.fnPostMessage(wnd.fnGetSafeHwnd(), WM_USER, 0, i);
    loop.fnPumpWaiting();
  }
  state.SetItemsProcessed(wnd.m_nCount);
}
BENCHMARK(BM_PostAndDispatch)->Unit(benchmark::kMillisecond);

// Posted from a worker while the interface thread dispatches.
void BM_PostFromWorkerAndDispatch(benchmark::State& state) {
  CqCountWnd wnd;
  wnd.fnCreate(u"bench", 0, {});
  CqEventLoop& loop = CqEventLoop::fnGet();
  const CqHwnd hWnd = wnd.fnGetSafeHwnd();
  for (auto _ : state) {
    const int64_t target = wnd.m_nCount + kMessages;
    std::thread worker([&] {
      for (int i = 0; i < kMessages; ++i) loop.fnPostMessage(hWnd, WM_USER, 0, i);
    });
    loop.fnRunUntil([&] { return wnd.m_nCount >= target; });
    worker.join();
  }
  state.SetItemsProcessed(wnd.m_nCount);
}
BENCHMARK(BM_PostFromWorkerAndDispatch)->Unit(benchmark::kMillisecond);

// The peer: a bare deque under a mutex, the least a queue of messages costs.
void BM_BareLockedQueue(benchmark::State& state) {
  std::mutex mutex;
  std::condition_variable cv;
  std::deque<CqMsg> queue;
  int64_t count = 0;
  for (auto _ : state) {
    for (int i = 0; i < kMessages; ++i) {
      {
        std::lock_guard lock(mutex);
        queue.push_back({CqHwnd{1}, WM_USER, 0, i});
      }
      cv.notify_all();
    }
    for (;;) {
      std::lock_guard lock(mutex);
      if (queue.empty()) break;
      benchmark::DoNotOptimize(queue.front());
      queue.pop_front();
      ++count;
    }
  }
  state.SetItemsProcessed(count);
}
BENCHMARK(BM_BareLockedQueue)->Unit(benchmark::kMillisecond);

double fnProcessCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// The loop waits 200 ms of real time for a message while a timer is set a
// minute away; a worker posts at the end. A polling loop would burn the
// processor meanwhile.
void BM_IdleWait(benchmark::State& state) {
  CqCountWnd wnd;
  wnd.fnCreate(u"bench", 0, {});
  wnd.fnSetTimer(1, 60'000);
  CqEventLoop& loop = CqEventLoop::fnGet();
  const CqHwnd hWnd = wnd.fnGetSafeHwnd();
  double cpu = 0, wall = 0;
  for (auto _ : state) {
    const int64_t target = wnd.m_nCount + 1;
    const auto start = std::chrono::steady_clock::now();
    const double cpuStart = fnProcessCpuSeconds();
    std::thread worker([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      loop.fnPostMessage(hWnd, WM_USER);
    });
    loop.fnRunUntil([&] { return wnd.m_nCount >= target; });
    worker.join();
    cpu += fnProcessCpuSeconds() - cpuStart;
    wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  state.counters["cpu_per_wall"] = wall > 0 ? cpu / wall : 0;
}
BENCHMARK(BM_IdleWait)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

}  // namespace
