// Speed of the reader's statistics events: a 64 KB event text of page and
// button events parsed into sized tables (goal: well under 1 ms).
#include <benchmark/benchmark.h>

#include <string>

#include "app/TamsoViewerDlg.h"

namespace {

std::u16string fnEventText(size_t units) {
  std::u16string text = u"$PAGE01&Mag=Weekly News&TotalPage=400&TotalBTN=40";
  for (int i = 0; text.size() < units; ++i) {
    const std::string part = "$PAGE" + std::to_string(i % 400 + 1) + "$BTN" + std::to_string(i % 40 + 1) +
                             "&Mag=Issue " + std::to_string(i);
    text.append(part.begin(), part.end());
  }
  text.resize(units);
  return text;
}

void BM_StatisticsEvent64K(benchmark::State& state) {
  CqTamsoViewerDlg dlg;
  const std::u16string text = fnEventText(32 * 1024);  // 64 KB of UTF-16
  for (auto _ : state) {
    dlg.fnResetStatistics();
    dlg.fnParseStatisticsEvent(text);
    benchmark::DoNotOptimize(dlg.m_arrStatButtonClicks.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size() * 2));
}
BENCHMARK(BM_StatisticsEvent64K)->Unit(benchmark::kMicrosecond);

}  // namespace
