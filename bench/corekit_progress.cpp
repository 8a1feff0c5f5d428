// Reporting progress. Image operations report after every row, so a report
// that changes no percentage must cost next to nothing: goal under 100 ns
// (BM_ReportSamePercentage, with the abort test, which looks at the
// keyboard and the message queue).
#include <benchmark/benchmark.h>

#include "corekit/ProgressDisplay.h"
#include "platform/EventLoop.h"
#include "platform/Frame.h"

namespace {

void BM_ReportSamePercentage(benchmark::State& state) {
  CqFrameWnd frame;
  frame.fnCreate(u"Frame", 0, {0, 0, 800, 600});
  frame.fnCreateMessageBar(20);
  CqEventLoop::fnGet().fnSetMainWindow(frame.fnGetSafeHwnd());
  CqProgressDisplay display;
  bool aborted = false;
  display.fnDrawStatus(42, &aborted);
  for (auto _ : state) {
    display.fnDrawStatus(42, &aborted);
    benchmark::DoNotOptimize(aborted);
  }
}
BENCHMARK(BM_ReportSamePercentage);

// Every percentage drawn once on an 800-pixel message bar.
void BM_DrawEveryPercentage(benchmark::State& state) {
  CqFrameWnd frame;
  frame.fnCreate(u"Frame", 0, {0, 0, 800, 600});
  frame.fnCreateMessageBar(20);
  CqEventLoop::fnGet().fnSetMainWindow(frame.fnGetSafeHwnd());
  for (auto _ : state) {
    CqProgressDisplay display;
    bool aborted = false;
    for (unsigned p = 0; p <= 100; ++p) display.fnDrawStatus(p, &aborted);
  }
  state.SetItemsProcessed(state.iterations() * 101);
}
BENCHMARK(BM_DrawEveryPercentage)->Unit(benchmark::kMillisecond);

}  // namespace
