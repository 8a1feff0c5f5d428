// Allocating and freeing blocks through the memory policy against plain
// malloc and free. Goal: the policy within 2 times of malloc/free in the
// same run ("ratio" of BM_PolicyAgainstMalloc at most 2).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "../corekit/VMBuf.h"
#include "corekit/VMPolicy.h"

namespace {

// Each run allocates all 100,000 blocks before freeing any, so at 16384 bytes about 1.6 GB (100000
// × 16384) is held at once.
constexpr int kBlocks = 100000;

// Per-block values passed to both fnAllocVMBuf and fnFreeVMBuf for the same block; the vector is
// kept across iterations and refilled by each run.
struct Block {
  void* data;
  int file;
  void* mapping;
  std::string path;
};

// Allocates every block and only then frees them all, returning the real time in seconds that
// SetIterationTime expects under UseManualTime.
double fnMallocRun(std::vector<void*>& blocks, size_t size) {
  const auto start = std::chrono::steady_clock::now();
  for (auto& b : blocks) b = std::malloc(size);
  // Makes the pointers look used, so the allocations cannot be dropped as dead.
  benchmark::DoNotOptimize(blocks.data());
  for (auto& b : blocks) std::free(b);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Same shape as fnMallocRun, so the ratio compares the two on like terms.
double fnPolicyRun(std::vector<Block>& blocks, unsigned long size) {
  const auto start = std::chrono::steady_clock::now();
  for (auto& b : blocks) b.data = fnAllocVMBuf(size, b.file, b.mapping, b.path);
  benchmark::DoNotOptimize(blocks.data());
  for (auto& b : blocks) fnFreeVMBuf(b.data, size, b.file, b.mapping, b.path);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_MallocFree(benchmark::State& state) {
  std::vector<void*> blocks(kBlocks);
  for (auto _ : state) state.SetIterationTime(fnMallocRun(blocks, static_cast<size_t>(state.range(0))));
  state.SetItemsProcessed(state.iterations() * kBlocks);
}

void BM_PolicyAllocFree(benchmark::State& state) {
  // Called before the loop, so any work its first call does falls outside the measured iterations.
  q32GetVMPolicy();
  std::vector<Block> blocks(kBlocks);
  for (auto _ : state) state.SetIterationTime(fnPolicyRun(blocks, static_cast<unsigned long>(state.range(0))));
  state.SetItemsProcessed(state.iterations() * kBlocks);
}

// Both in one run, alternating, with their ratio.
void BM_PolicyAgainstMalloc(benchmark::State& state) {
  q32GetVMPolicy();
  std::vector<void*> plain(kBlocks);
  std::vector<Block> blocks(kBlocks);
  // The malloc time only feeds the ratio; the reported iteration time is the policy's alone.
  double mallocTime = 0, policyTime = 0;
  for (auto _ : state) {
    mallocTime += fnMallocRun(plain, static_cast<size_t>(state.range(0)));
    const double t = fnPolicyRun(blocks, static_cast<unsigned long>(state.range(0)));
    policyTime += t;
    state.SetIterationTime(t);
  }
  // With a policy total of 30 ms against a malloc total of 20 ms the ratio is 1.5, inside the goal
  // of 2.
  state.counters["ratio"] = policyTime / mallocTime;
}

// Block sizes that keep 100,000 blocks inside the memory budget.
BENCHMARK(BM_MallocFree)->Arg(4096)->Arg(16384)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PolicyAllocFree)->Arg(4096)->Arg(16384)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PolicyAgainstMalloc)->Arg(4096)->Arg(16384)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
