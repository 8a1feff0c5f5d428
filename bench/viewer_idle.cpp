// The program as a user starts it, run through its console driver from a
// release build: the CPU time its start-up takes up to its first call into
// a movie (every thread's) and the resident memory of the idle library once
// the splash screen is gone, with an empty library and with 5,000 books in
// User.dat (written by the program's own catalogue writer). The start-up's
// CPU time to the main dialog's modal loop, at these and larger library
// sizes, is viewer_startup.cpp's.
//
// Each round starts the program with each library in turn, the order
// turning, and a bare start (`Tamso --version`: loading the program and its
// libraries, nothing more) beside them; with TAMSO_BENCH_BASELINE naming
// another build's binary (BenchDrive.h), that build runs in the same
// rounds. Counters: medians of the rounds in milliseconds and megabytes
// (the other build's prefixed "base_"), each figure as a ratio of its goal
// (120 ms to the first movie call; idle memory 25 MB empty, 30 MB with 5,000
// books) and of the other build's.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "BenchCatalogue.h"
#include "BenchDrive.h"
#include "BenchFolders.h"

namespace {

namespace fs = std::filesystem;

struct CqRun {
  double m_dblFirstCallCpu = -1;  // seconds
  double m_dblIdleBytes = -1;
};

// One run of `binary` in the library folders `folders`: its CPU time when
// its first call into a movie is read (the program goes on meanwhile, so
// this is at least that start's time), then its memory once its
// initialisation has ended (the modal loop runs), the splash has gone and a
// round trip of the driver has been played after it.
CqRun fnRunOnce(const std::string& binary, const fs::path& folders) {
  CqBenchFolders::fnUseFolders(folders);
  CqRun run;
  CqDriveChild child({"--drive"}, binary);
  if (!child.fnWaitFor("movie ")) return run;
  run.m_dblFirstCallCpu = child.fnCpuSeconds();
  if (!child.fnWaitFor("dialog CqTamsoViewerDlg open")) return run;
  if (!child.fnWaitFor("window CSplashWnd hide")) return run;
  child.fnWrite("pixel 0 0");
  if (!child.fnWaitFor("pixel 0,0")) return run;
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  run.m_dblIdleBytes = child.fnResidentBytes();
  child.fnExit();
  return run;
}

// The CPU time of `Tamso --version`: the program and its libraries loaded.
double fnBareStart(const std::string& binary) {
  CqDriveChild child({"--version"}, binary);
  return child.fnWaitEnd() == 0 ? child.fnEndedCpuSeconds() : -1;
}

// The figures of one build: first-call CPU and idle memory with each
// library, and its bare start.
struct CqBuildFigures {
  explicit CqBuildFigures(std::string binary) : m_strBinary(std::move(binary)) {}
  std::string m_strBinary;
  std::vector<double> m_firstCall[2], m_idle[2], m_bare;
};

void BM_IdleLibrary(benchmark::State& state) {
  CqBenchFolders folders;
  const fs::path libraries[2] = {folders.fnPath() / "empty", folders.fnPath() / "large"};
  CqBenchFolders::fnUseFolders(libraries[0]);
  fnWriteBenchCatalogue(0);
  CqBenchFolders::fnUseFolders(libraries[1]);
  fnWriteBenchCatalogue(5000);
  std::vector<CqBuildFigures> builds{CqBuildFigures(TAMSO_BINARY)};
  if (!fnBaselineBinary().empty()) builds.emplace_back(fnBaselineBinary());
  // Every run of a round: each build with each library, in an order that
  // turns by one each round.
  std::vector<std::pair<size_t, int>> runs;
  for (size_t b = 0; b < builds.size(); ++b)
    for (int library = 0; library < 2; ++library) runs.emplace_back(b, library);
  int64_t round = 0;
  for (auto _ : state) {
    for (size_t i = 0; i < runs.size(); ++i) {
      const auto [b, library] = runs[(i + static_cast<size_t>(round)) % runs.size()];
      const CqRun run = fnRunOnce(builds[b].m_strBinary, libraries[library]);
      if (run.m_dblFirstCallCpu < 0 || run.m_dblIdleBytes < 0) {
        state.SkipWithError(("the program did not come up: " + builds[b].m_strBinary).c_str());
        return;
      }
      builds[b].m_firstCall[library].push_back(run.m_dblFirstCallCpu);
      builds[b].m_idle[library].push_back(run.m_dblIdleBytes);
    }
    for (CqBuildFigures& build : builds) build.m_bare.push_back(fnBareStart(build.m_strBinary));
    ++round;
  }
  const double mb = 1024.0 * 1024.0;
  for (size_t b = 0; b < builds.size(); ++b) {
    const CqBuildFigures& f = builds[b];
    const std::string prefix = b == 0 ? "" : "base_";
    state.counters[prefix + "first_call_cpu_ms"] = 1000 * fnMedian(f.m_firstCall[0]);
    state.counters[prefix + "bare_cpu_ms"] = 1000 * fnMedian(f.m_bare);
    state.counters[prefix + "idle_mb"] = fnMedian(f.m_idle[0]) / mb;
    state.counters[prefix + "idle_5000_mb"] = fnMedian(f.m_idle[1]) / mb;
  }
  const CqBuildFigures& ours = builds[0];
  state.counters["first_call_per_goal"] = fnMedian(ours.m_firstCall[0]) / 0.120;
  state.counters["idle_per_goal"] = fnMedian(ours.m_idle[0]) / (25 * mb);
  state.counters["idle_5000_per_goal"] = fnMedian(ours.m_idle[1]) / (30 * mb);
  if (builds.size() > 1) {
    const CqBuildFigures& base = builds[1];
    state.counters["first_call_per_base"] = fnMedian(ours.m_firstCall[0]) / fnMedian(base.m_firstCall[0]);
    state.counters["idle_per_base"] = fnMedian(ours.m_idle[0]) / fnMedian(base.m_idle[0]);
    state.counters["idle_5000_per_base"] = fnMedian(ours.m_idle[1]) / fnMedian(base.m_idle[1]);
  }
}
BENCHMARK(BM_IdleLibrary)->Unit(benchmark::kSecond)->Iterations(7)->UseRealTime();

}  // namespace
