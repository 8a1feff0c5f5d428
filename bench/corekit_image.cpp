// Speed of the image store on a 4000 x 3000, 24-bit image.
//
// Goals, each measured against a reference in the same run:
//   BM_Fill, BM_CopyBlock, BM_Convert24To32: "ratio" (memcpy's bandwidth over
//     ours for the same bytes) at most 4, i.e. at least a quarter of memcpy.
//   BM_ImportBitmap: "ratio" (our import over Pillow's open-and-load of the
//     same file) at most 1.5. Needs /usr/bin/python3 with Pillow.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "corekit/Image.h"

namespace {

// Times fills, block copies, 24-to-32-bit conversion and bitmap loading of a 4000 x 3000 image,
// each against a reference measured in the same run: one memcpy of the 24-bit image's bytes, or
// Pillow's load of the same file. The manual iteration time covers only our side, while counters
// give the last or best time of each side and their ratio.
constexpr unsigned kWidth = 4000, kHeight = 3000;
constexpr size_t kBytes = size_t(kWidth) * kHeight * 3;

using Clock = std::chrono::steady_clock;

double fnSeconds(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Seconds of one memcpy of `bytes` (warm buffers).
double fnMemcpySeconds(size_t bytes) {
  // Static so they are allocated once; the first copy touches the pages so the timed copy measures
  // bandwidth, not page faults.
  static std::vector<uint8_t> a(kBytes * 2, 1), b(kBytes * 2, 2);
  std::memcpy(b.data(), a.data(), bytes);
  const auto start = Clock::now();
  std::memcpy(b.data(), a.data(), bytes);
  benchmark::DoNotOptimize(b.data());
  return fnSeconds(start);
}

CqImage& fnSource() {
  // Built once and shared: bytes follow i * 7 + y, wrapping at 256, so the rows differ.
  static CqImage image = [] {
    CqImage im(kWidth, kHeight, 24);
    for (unsigned y = 0; y < kHeight; ++y) {
      std::vector<uint8_t> row(im.fnGetRowBytes());
      for (size_t i = 0; i < row.size(); ++i) row[i] = uint8_t(i * 7 + y);
      im.fnSetRow(y, row.data());
    }
    return im;
  }();
  return image;
}

// The ratio is ours over the reference: ours at 0.02 s against memcpy's 0.005 s gives 4, the
// limit.
void fnReport(benchmark::State& state, double ours, double reference) {
  state.counters["ours_s"] = ours;
  state.counters["reference_s"] = reference;
  state.counters["ratio"] = ours / reference;
}

void BM_Fill(benchmark::State& state) {
  CqImage image(kWidth, kHeight, 24);
  double ours = 0, ref = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    image.fnFill(CqColor(10, 20, 30, 255));
    // Only the last pass's figures reach the counters; SetIterationTime keeps the memcpy reference
    // out of the reported time.
    ours = fnSeconds(start);
    ref = fnMemcpySeconds(kBytes);
    state.SetIterationTime(ours);
  }
  fnReport(state, ours, ref);
}
BENCHMARK(BM_Fill)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

void BM_CopyBlock(benchmark::State& state) {
  CqImage target(kWidth, kHeight, 24);
  double ours = 0, ref = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    target.fnCopyBlock(fnSource(), nullptr, 0, 0);
    ours = fnSeconds(start);
    ref = fnMemcpySeconds(kBytes);
    state.SetIterationTime(ours);
  }
  fnReport(state, ours, ref);
}
BENCHMARK(BM_CopyBlock)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

void BM_Convert24To32(benchmark::State& state) {
  double ours = 0, ref = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // fnConvert changes the image in place, so each pass converts a fresh 24-bit copy.
    CqImage image(fnSource());
    state.ResumeTiming();
    const auto start = Clock::now();
    image.fnConvert(32);
    ours = fnSeconds(start);
    ref = fnMemcpySeconds(kBytes);
    state.SetIterationTime(ours);
  }
  fnReport(state, ours, ref);
}
BENCHMARK(BM_Convert24To32)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

void BM_ImportBitmap(benchmark::State& state) {
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("tamso-bench-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const std::filesystem::path file = dir / "big.bmp";
  fnSource().fnSaveBitmapFile(file);
  // Pillow's open and load of the same file, best of three, timed inside Python.
  const std::filesystem::path script = dir / "load.py";
  // Pillow is timed once, before the loop, and its best of three is printed for fscanf to read.
  std::ofstream(script) << "import sys, time\nfrom PIL import Image\nbest = 1e9\nfor _ in range(3):\n"
                           "    t = time.perf_counter()\n    with Image.open(sys.argv[1]) as im:\n        im.load()\n"
                           "    best = min(best, time.perf_counter() - t)\nprint(best)\n";
  double pillow = 0;
  const std::string command = "/usr/bin/python3 '" + script.string() + "' '" + file.string() + "'";
  if (FILE* p = popen(command.c_str(), "r")) {
    // Any failure to start or to print leaves 0, which makes the benchmark skip below.
    if (fscanf(p, "%lf", &pillow) != 1) pillow = 0;
    pclose(p);
  }
  double ours = 1e9;
  for (auto _ : state) {
    const auto start = Clock::now();
    CqImage image;
    image.fnLoadBitmapFile(file);
    benchmark::DoNotOptimize(image.fnGetPixelAddr(0, 0));
    const double t = fnSeconds(start);
    // Our best pass, to match Pillow's best of three.
    ours = std::min(ours, t);
    state.SetIterationTime(t);
  }
  // Removed before the skip check so a failed Pillow run leaves no files.
  std::filesystem::remove_all(dir);
  if (pillow <= 0) {
    state.SkipWithError("Pillow did not run");
    return;
  }
  fnReport(state, ours, pillow);
}
BENCHMARK(BM_ImportBitmap)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
