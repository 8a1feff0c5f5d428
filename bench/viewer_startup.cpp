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
// TAMSO_BENCH_PROGRAM runs another build of the program; TAMSO_BENCH_ROUNDS
// sets the rounds (default 7); TAMSO_BENCH_KEEP names a folder that receives
// the libraries. No service is configured, so every request of
// the start-up returns at once.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "BenchFolders.h"
#include "app/App.h"
#include "app/TamsoViewerDlg.h"
#include "net/SinglePageDownloadMngr.h"
#include "platform/Archive.h"
#include "platform/EventLoop.h"
#include "platform/Files.h"
#include "platform/Folders.h"
#include "platform/Text.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

std::u16string fnBookId(int i) { return fnUtf8ToUtf16("BOOK" + std::to_string(100000 + i)); }

// The catalogue as the program writes it: books added one by one, then
// User.dat saved by the application object.
void fnWriteCatalogue(int books) {
  theApp.fnReset();
  theApp.fnSetupFolders();
  for (int i = 0; i < books; ++i) {
    const std::u16string id = fnBookId(i);
    theApp.m_BookshelfMngr.fnAddBook(3, 1, 2, id, 0, 5, u"Title " + id, u"Publisher", u"2012/05", u"Issue", u"1.00MB",
                                     u"", id + u".tmb.tmp3", id + u"_FullText.xml", id + u"_Prev.tmb", u"", id + u"_Big.tmb",
                                     u"2012/05/07 14:05:09", u"", u"");
  }
  theApp.fnSaveUserData();
}

// A Dl.dat of `books` unfinished online books of `pages` pages each, by the
// list's own writer, in the bookshelf folder.
void fnWriteDownloadList(int books, int pages) {
  std::u16string names;
  for (int p = 1; p <= pages; ++p) {
    char name[16];
    std::snprintf(name, sizeof name, "P%04d", p);
    if (p > 1) names += u'|';
    names += fnUtf8ToUtf16(name);
  }
  std::vector<CqDownloadListEntry> entries;
  for (int b = 0; b < books; ++b)
    entries.push_back({fnBookId(900000 + b), 0.0, static_cast<uint32_t>(pages), u"http://127.0.0.1:9/pages/", names, 0x20001});
  CqMemFile file(1 << 20);
  CqArchive ar(file, CqArchive::store);
  CqSinglePageDownloadMngr::fnWriteDownloadList(ar, entries);
  ar.fnClose();
  fnWriteFileAtomic(theApp.fnGetFsPath(kPathBookshelf) / "Dl.dat", file.fnData());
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
  fnWriteCatalogue(static_cast<int>(state.range(0)));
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
  fnWriteCatalogue(static_cast<int>(state.range(0)));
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

double fnSeconds(const timeval& tv) { return static_cast<double>(tv.tv_sec) + static_cast<double>(tv.tv_usec) / 1e6; }

struct CqRunFigures {
  double m_dblStartCpu = 0, m_dblStartWall = 0, m_dblExitCpu = 0, m_dblExitWall = 0;
};

// A library of its own: the layer's folders under `root`, given to the
// program through its environment.
class CqBenchLibrary {
 public:
  CqBenchLibrary(const fs::path& root, std::string name) : m_strName(std::move(name)), m_root(root / m_strName) {
    for (const char* sub : {"documents", "program", "windows", "temp", "state"}) fs::create_directories(m_root / sub);
  }

  // Points this process's folders at the library (to write it).
  void fnUseHere() const {
    for (const auto& [var, value] : fnVariables()) setenv(var.c_str(), value.c_str(), 1);
    fnResetFolders();
  }

  // Starts the program on the library, lets it run to the end of its
  // initialisation and quit.
  CqRunFigures fnRun(const std::string& program) const {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
      const std::string entry(*e);
      if (entry.rfind("TAMSO_", 0) != 0) env.push_back(entry);
    }
    for (const auto& [var, value] : fnVariables()) env.push_back(var + "=" + value);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string arg0 = program, arg1 = "--drive";
    char* argv[] = {arg0.data(), arg1.data(), nullptr};

    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    const std::string devnull = "/dev/null";
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, devnull.c_str(), O_WRONLY, 0);
    pid_t pid = 0;
    const Clock::time_point t0 = Clock::now();
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    if (spawned != 0) throw std::runtime_error("cannot start " + program);

    CqRunFigures figures;
    double quitCpu = 0;
    Clock::time_point quitAt = t0;
    std::string pending;
    bool called = false, quitting = false;
    const Clock::time_point deadline = t0 + std::chrono::minutes(10);  // guards against a hang only
    for (;;) {
      pollfd fd{out[0], POLLIN, 0};
      if (Clock::now() > deadline) {
        kill(pid, SIGKILL);
        break;
      }
      if (poll(&fd, 1, 1000) <= 0) continue;
      char block[65536];
      const ssize_t got = read(out[0], block, sizeof block);
      if (got <= 0) break;
      pending.append(block, static_cast<size_t>(got));
      for (size_t nl; (nl = pending.find('\n')) != std::string::npos; pending.erase(0, nl + 1)) {
        const std::string line = pending.substr(0, nl);
        if (!called && line == "dialog CqTamsoViewerDlg open") {
          figures.m_dblStartCpu = fnLiveCpuSeconds(pid);
          figures.m_dblStartWall = std::chrono::duration<double>(Clock::now() - t0).count();
          called = true;
          const char quit[] = "quit\n";
          if (write(in[1], quit, sizeof quit - 1) < 0) throw std::runtime_error("write");
        } else if (called && !quitting && line == "> quit") {
          quitCpu = fnLiveCpuSeconds(pid);
          quitAt = Clock::now();
          quitting = true;
        }
      }
    }
    close(out[0]);
    close(in[1]);
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    const Clock::time_point end = Clock::now();
    if (!called || !quitting) throw std::runtime_error(m_strName + ": the program ended before its first movie call");
    figures.m_dblExitWall = std::chrono::duration<double>(end - quitAt).count();
    figures.m_dblExitCpu = std::max(0.0, fnSeconds(usage.ru_utime) + fnSeconds(usage.ru_stime) - quitCpu);
    return figures;
  }

  const std::string& fnName() const { return m_strName; }

 private:
  std::vector<std::pair<std::string, std::string>> fnVariables() const {
    return {{"TAMSO_DOCUMENTS_DIR", (m_root / "documents").string()},
            {"TAMSO_PROGRAM_DIR", (m_root / "program").string()},
            {"TAMSO_WINDOWS_DIR", (m_root / "windows").string()},
            {"TAMSO_TEMP_DIR", (m_root / "temp").string()},
            {"TAMSO_STATE_DIR", (m_root / "state").string()}};
  }

  std::string m_strName;
  fs::path m_root;
};

double fnMedian(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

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
  fnWriteCatalogue(0);
  libraries[1].fnUseHere();
  fnWriteCatalogue(5000);
  libraries[2].fnUseHere();
  fnWriteCatalogue(50000);
  libraries[3].fnUseHere();
  fnWriteCatalogue(0);
  fnWriteDownloadList(400, 2000);
  theApp.fnReset();

  std::map<std::string, std::vector<CqRunFigures>> runs;
  for (auto _ : state) {
    // A first start of each library makes its default shelves and list
    // files; it is not counted.
    for (const auto& library : libraries) library.fnRun(program);
    for (int round = 0; round < rounds; ++round)
      for (const auto& library : libraries) runs[library.fnName()].push_back(library.fnRun(program));
  }

  auto median = [&runs](const std::string& name, double CqRunFigures::*field) {
    std::vector<double> values;
    for (const auto& run : runs[name]) values.push_back(run.*field);
    return fnMedian(values);
  };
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
