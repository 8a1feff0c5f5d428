// The main dialog's start-up up to the library movie's first call, and its
// shut-down, at several library sizes.
//
// In process (BM_MainDialogStartUp, BM_MainDialogShutDown): the dialog alone,
// wall time. As a program (BM_DriveLibrarySizes): the release `Tamso --drive`
// started once per library in turn (empty, 5,000 books, 50,000 books, a
// Dl.dat of 400 online books of 2,000 pages), round after round, so that the
// machine's load falls on every side alike. Per side it takes the process's
// CPU time and the wall time to the end of the dialog's initialisation (its
// last start-up call into the library movie, then "dialog CqTamsoViewerDlg
// open"), and the wall and CPU time from the played "quit" to the process's
// end; the counters are the empty library's figures and every other side's
// as a ratio to them.
// Per library it also gives the start's median wall time, its spread
// (slowest less fastest) and the minor page faults the process took by the
// end of its initialisation.
// TAMSO_BENCH_PROGRAM runs another build of the program; TAMSO_BENCH_BASELINE
// names a second build run beside it, library by library in every round
// (its counters begin "base_"), so that both meet the same load;
// TAMSO_BENCH_ROUNDS sets the rounds (default 7); TAMSO_BENCH_KEEP names a
// folder that receives the libraries. No service is configured, so every
// request of the start-up returns at once.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "BenchCatalogue.h"
#include "BenchDrive.h"
#include "BenchFolders.h"
#include "app/App.h"
#include "app/TamsoViewerDlg.h"
#include "net/SinglePageDownloadMngr.h"
#include "platform/Archive.h"
#include "platform/EventLoop.h"
#include "platform/Files.h"
#include "platform/Text.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// A Dl.dat of `books` unfinished online books of `pages` pages each, by the
// list's own writer, in the bookshelf folder.
void fnWriteDownloadList(int books, int pages) {
  theApp.fnReset();
  theApp.fnSetupFolders();
  std::u16string names;
  for (int p = 1; p <= pages; ++p) {
    char name[16];
    std::snprintf(name, sizeof name, "P%04d", p);
    if (p > 1) names += u'|';
    names += fnUtf8ToUtf16(name);
  }
  std::vector<CqDownloadListEntry> entries;
  for (int b = 0; b < books; ++b)
    entries.push_back({fnBenchBookId(900000 + b), 0.0, static_cast<uint32_t>(pages), u"http://127.0.0.1:9/pages/", names, 0x20001});
  CqMemFile file(1 << 20);
  CqArchive ar(file, CqArchive::store);
  CqSinglePageDownloadMngr::fnWriteDownloadList(ar, entries);
  ar.fnClose();
  fnWriteFileAtomic(theApp.fnGetFsPath(kPathBookshelf) / "Dl.dat", file.fnData());
  theApp.fnReset();
}

// One run: the time to the dialog's first call into the library movie (its
// initialisation ends with it) and the time its shut-down takes.
void fnRunOnce(double& startUp, double& shutDown) {
  theApp.fnReset();
  theApp.fnSetupFolders();
  CqTestClock clock;
  Clock::time_point t0 = Clock::now(), t1 = t0;
  CqScopedDialogResponder responder([&](CqDialog& dialog) {
    t1 = Clock::now();
    dialog.EndDialog(IDCANCEL);
  });
  {
    CqTamsoViewerDlg dialog(false, false, false, u"", nullptr);
    dialog.DoModal();
  }
  const Clock::time_point t2 = Clock::now();
  startUp = std::chrono::duration<double>(t1 - t0).count();
  shutDown = std::chrono::duration<double>(t2 - t1).count();
}

void BM_MainDialogStartUp(benchmark::State& state) {
  CqBenchFolders folders;
  fnWriteBenchCatalogue(static_cast<int>(state.range(0)), 5);
  for (auto _ : state) {
    double startUp = 0, shutDown = 0;
    fnRunOnce(startUp, shutDown);
    state.SetIterationTime(startUp);
  }
  theApp.fnReset();
}
BENCHMARK(BM_MainDialogStartUp)->Arg(5000)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_MainDialogShutDown(benchmark::State& state) {
  CqBenchFolders folders;
  fnWriteBenchCatalogue(static_cast<int>(state.range(0)), 5);
  for (auto _ : state) {
    double startUp = 0, shutDown = 0;
    fnRunOnce(startUp, shutDown);
    state.SetIterationTime(shutDown);
  }
  theApp.fnReset();
}
BENCHMARK(BM_MainDialogShutDown)->Arg(5000)->UseManualTime()->Unit(benchmark::kMillisecond);

// ------------------------------------------------------------ the program

// CPU time so far of every live thread of a process, in seconds (the
// scheduler's nanosecond count).
double fnLiveCpuSeconds(pid_t pid) {
  double total = 0;
  std::error_code ec;
  for (fs::directory_iterator it("/proc/" + std::to_string(pid) + "/task", ec), end; !ec && it != end; it.increment(ec)) {
    std::ifstream in(it->path() / "schedstat");
    unsigned long long ns = 0;
    if (in >> ns) total += static_cast<double>(ns) / 1e9;
  }
  return total;
}

// Minor page faults of a process so far (field 10 of /proc/<pid>/stat,
// counted after the command's closing parenthesis).
double fnMinorFaults(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  for (int i = 3; i <= 10 && fields >> field; ++i) {
  }
  return std::atof(field.c_str());
}

struct CqRunFigures {
  double m_dblStartCpu = 0, m_dblStartWall = 0, m_dblExitCpu = 0, m_dblExitWall = 0, m_dblStartFaults = 0;
};

// A library of its own: the layer's folders under `root`, given to the
// program through its environment.
class CqBenchLibrary {
 public:
  CqBenchLibrary(const fs::path& root, std::string name) : m_strName(std::move(name)), m_root(root / m_strName) {
    for (const char* sub : {"documents", "program", "windows", "temp", "state"}) fs::create_directories(m_root / sub);
  }

  // Points this process's folders, and those of the programs it starts, at
  // the library.
  void fnUseHere() const { CqBenchFolders::fnUseFolders(m_root); }

  // Starts the program on the library, lets it run to the end of its
  // initialisation and quit.
  CqRunFigures fnRun(const std::string& program) const {
    fnUseHere();
    constexpr double kHang = 600;  // seconds; guards against a hang only
    const Clock::time_point t0 = Clock::now();
    CqDriveChild child({"--drive"}, program);
    CqRunFigures figures;
    const auto open = child.fnWaitFor("dialog CqTamsoViewerDlg open", kHang);
    if (!open) throw std::runtime_error(m_strName + ": the program ended before its first movie call");
    figures.m_dblStartCpu = fnLiveCpuSeconds(child.fnPid());
    figures.m_dblStartFaults = fnMinorFaults(child.fnPid());
    figures.m_dblStartWall = std::chrono::duration<double>(open->m_time - t0).count();
    child.fnWrite("quit");
    const auto quit = child.fnWaitFor("> quit", kHang);
    if (!quit) throw std::runtime_error(m_strName + ": the program did not take its quit");
    const double quitCpu = fnLiveCpuSeconds(child.fnPid());
    if (child.fnWaitEnd(kHang) < 0) throw std::runtime_error(m_strName + ": the program did not end");
    figures.m_dblExitWall = std::chrono::duration<double>(Clock::now() - quit->m_time).count();
    figures.m_dblExitCpu = std::max(0.0, child.fnEndedCpuSeconds() - quitCpu);
    return figures;
  }

  const std::string& fnName() const { return m_strName; }

 private:
  std::string m_strName;
  fs::path m_root;
};

void BM_DriveLibrarySizes(benchmark::State& state) {
  const char* chosen = std::getenv("TAMSO_BENCH_PROGRAM");
  const std::string program = chosen && *chosen ? chosen : TAMSO_PROGRAM_PATH;
  const char* roundsText = std::getenv("TAMSO_BENCH_ROUNDS");
  const int rounds = roundsText && *roundsText ? std::max(1, std::atoi(roundsText)) : 7;

  CqBenchFolders scratch;
  const std::vector<CqBenchLibrary> libraries = {{scratch.fnPath(), "empty"},
                                                 {scratch.fnPath(), "books5000"},
                                                 {scratch.fnPath(), "books50000"},
                                                 {scratch.fnPath(), "dl400x2000"}};
  libraries[0].fnUseHere();
  fnWriteBenchCatalogue(0, 5);
  libraries[1].fnUseHere();
  fnWriteBenchCatalogue(5000, 5);
  libraries[2].fnUseHere();
  fnWriteBenchCatalogue(50000, 5);
  libraries[3].fnUseHere();
  fnWriteBenchCatalogue(0, 5);
  fnWriteDownloadList(400, 2000);

  const std::string baseline = fnBaselineBinary();
  std::map<std::string, std::vector<CqRunFigures>> runs;
  for (auto _ : state) {
    // A first start of each library makes its default shelves and list
    // files; it is not counted.
    for (const auto& library : libraries) library.fnRun(program);
    for (int round = 0; round < rounds; ++round)
      for (const auto& library : libraries) {
        runs[library.fnName()].push_back(library.fnRun(program));
        if (!baseline.empty()) runs["base_" + library.fnName()].push_back(library.fnRun(baseline));
      }
  }

  auto median = [&runs](const std::string& name, double CqRunFigures::*field) {
    std::vector<double> values;
    for (const auto& run : runs[name]) values.push_back(run.*field);
    return fnMedian(values);
  };
  // Each library's own figures: the start's median wall and CPU time, its
  // spread, the page faults by then.
  for (const std::string prefix : {"", "base_"}) {
    for (const auto& library : libraries) {
      const std::string name = prefix + library.fnName();
      if (!runs.contains(name)) continue;
      std::vector<double> walls;
      for (const auto& run : runs[name]) walls.push_back(run.m_dblStartWall);
      state.counters[name + "_start_wall_ms"] = median(name, &CqRunFigures::m_dblStartWall) * 1000;
      state.counters[name + "_start_cpu_ms"] = median(name, &CqRunFigures::m_dblStartCpu) * 1000;
      state.counters[name + "_start_spread_ms"] =
          (*std::max_element(walls.begin(), walls.end()) - *std::min_element(walls.begin(), walls.end())) * 1000;
      state.counters[name + "_start_faults"] = median(name, &CqRunFigures::m_dblStartFaults);
    }
  }
  const double startCpu = median("empty", &CqRunFigures::m_dblStartCpu);
  const double startWall = median("empty", &CqRunFigures::m_dblStartWall);
  const double exitWall = median("empty", &CqRunFigures::m_dblExitWall);
  state.counters["empty_start_cpu_ms"] = startCpu * 1000;
  state.counters["empty_start_wall_ms"] = startWall * 1000;
  state.counters["empty_exit_wall_ms"] = exitWall * 1000;
  state.counters["empty_exit_cpu_ms"] = median("empty", &CqRunFigures::m_dblExitCpu) * 1000;
  for (const std::string name : {"books5000", "books50000", "dl400x2000"}) {
    state.counters[name + "_start_cpu_x"] = median(name, &CqRunFigures::m_dblStartCpu) / startCpu;
    state.counters[name + "_start_wall_x"] = median(name, &CqRunFigures::m_dblStartWall) / startWall;
    state.counters[name + "_exit_wall_x"] = median(name, &CqRunFigures::m_dblExitWall) / exitWall;
    state.counters[name + "_exit_wall_ms"] = median(name, &CqRunFigures::m_dblExitWall) * 1000;
  }
  // TAMSO_BENCH_KEEP: a folder that receives the libraries, to profile the
  // program on them by hand.
  if (const char* keep = std::getenv("TAMSO_BENCH_KEEP"); keep && *keep)
    fs::copy(scratch.fnPath(), keep, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
  theApp.fnReset();
}
BENCHMARK(BM_DriveLibrarySizes)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
