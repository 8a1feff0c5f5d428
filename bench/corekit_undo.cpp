// Pushing onto a full undo stack. Goal: 1,000,000 pushes at 1,000 levels in
// under 200 ms (a push costs the same however many levels there are).
#include <benchmark/benchmark.h>

#include "corekit/UndoMngr.h"

namespace {

class CqTinySnap : public CObject {};

void BM_PushOnFullStack(benchmark::State& state) {
  const auto levels = static_cast<UINT>(state.range(0));
  for (auto _ : state) {
    CqUndoMngr undo;
    undo.fnCreate(nullptr, levels, nullptr);
    for (int i = 0; i < 1'000'000; ++i) undo.fnAddUndoBuf(new CqTinySnap, DWORD(i));
    benchmark::DoNotOptimize(undo.fnPeekLastBuf(true));
  }
  state.SetItemsProcessed(state.iterations() * 1'000'000);
}
BENCHMARK(BM_PushOnFullStack)->Arg(10)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace
