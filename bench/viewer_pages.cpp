// A page already in the page store handed to the reader, end to end through
// the console driver of a release build: an online book (a package of
// version 0x50001 made by the store's packager, 200 pages of 100 KB in its
// page store from an earlier reading, the sign-in stored) is opened with
// "MN_READ", and at once, while its pages are still being restored, the
// reader asks for pages one after another ("MN_SINGLE_PAGE_LOAD_PAGE"):
// each page a first time (its cache file is written) and then again (the
// file is there). Beside each ask a bare round trip of the driver (a
// `pixel` line and its answer) gives what the pipe and the loop take alone.
//
// Times run from writing the script line to reading the answer ("movie 1039
// play Page_Finish"; the `pixel` line for the bare trip); asks and bare
// trips alternate. A page not restored yet when asked (no answer before
// the command's end) is asked again later and not counted. With
// TAMSO_BENCH_BASELINE naming another build's binary (BenchDrive.h), that
// build runs in the same iterations, the order alternating. Counters:
// median and maximum of each kind in milliseconds (the other build's
// prefixed "base_"), the medians as ratios of the bare trip's and of the
// other build's (goal: median 1 ms, maximum 5 ms).
//
// In process (BM_PageHandOffInProcess): the same book and asks with the
// dialog run in the benchmark process, timed from the ask reaching the
// dialog (its command handler called) to the hand-off (the reader movie
// told to play "Page_Finish", the page's cache file in place): the
// program's own time for an ask, without the pipe, the driver's thread and
// the loop's wake-up. A page not restored yet is asked once the restore has
// published it.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "BenchDrive.h"
#include "BenchFolders.h"
#include "Waiting.h"
#include "app/App.h"
#include "app/TamsoViewerDlg.h"
#include "net/SinglePageDownloadBookData.h"
#include "platform/EventLoop.h"
#include "platform/Files.h"
#include "platform/MovieCtrl.h"
#include "platform/Text.h"
#include "platform/Window.h"

namespace {

namespace fs = std::filesystem;
using Clock = CqDriveChild::Clock;

const std::string kBook = "6F9619FF-8B86-D011-B42D-00C04FC964FF";
constexpr int kPages = 200;
constexpr size_t kPageBytes = 100 * 1024;
constexpr int kAsked = 20;  // pages asked for in each run

double fnMs(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// The book's package on the bookshelf, its page store of an earlier reading
// and the stored sign-in. False when the packager could not run.
bool fnPrepareBook() {
  theApp.fnReset();
  theApp.fnSetupFolders();
  const fs::path shelf = theApp.fnGetFsPath(kPathBookshelf);
  const std::string command = "python3 '" TAMSO_BOOKSTORE_DIR "/packager.py' --version 0x50001 --id '" + kBook +
                              "' --pages " + std::to_string(kPages) + " --out '" + (shelf / (kBook + ".tmb")).string() +
                              "' >/dev/null 2>&1";
  if (std::system(command.c_str()) != 0) return false;
  // Records of index, length and the page's bytes (an uncompressed movie
  // header and filler), in increasing index.
  std::vector<uint8_t> store;
  store.reserve(kPages * (kPageBytes + 8));
  auto u32 = [&store](uint32_t v) {
    for (int shift = 0; shift < 32; shift += 8) store.push_back(static_cast<uint8_t>(v >> shift));
  };
  for (int i = 0; i < kPages; ++i) {
    u32(static_cast<uint32_t>(i));
    u32(static_cast<uint32_t>(kPageBytes));
    const size_t at = store.size();
    store.resize(at + kPageBytes, static_cast<uint8_t>('a' + i % 26));
    store[at] = 'F', store[at + 1] = 'W', store[at + 2] = 'S', store[at + 3] = 10;
  }
  if (!fnWriteFileAtomic(shelf / (kBook + ".tmp"), store)) return false;
  {
    CqTamsoViewerDlg records;
    records.fnWriteIDInfo(u"reader-042", fnUtf8ToUtf16(kBook));
    records.fnWriteOTPInfo(u"SESSION-STORED", fnUtf8ToUtf16(kBook));
  }
  theApp.fnReset();
  return true;
}

struct CqSamples {
  std::vector<double> m_first, m_again, m_bare;
};

// A bare round trip of the driver.
bool fnBareTrip(CqDriveChild& child, CqSamples& samples) {
  const Clock::time_point sent = child.fnWrite("pixel 0 0");
  const auto answer = child.fnWaitFor("pixel 0,0");
  if (!answer) return false;
  samples.m_bare.push_back(fnMs(answer->m_time - sent));
  return true;
}

// Asks for page n; the time to its answer, or nothing when the page was
// not ready. Every reader command ends with the reader told to stop
// speaking ("movie 1039 play StopTTS"): an answer comes before it.
std::optional<double> fnAsk(CqDriveChild& child, int n, bool& failed) {
  const Clock::time_point sent = child.fnWrite("fs 1039 MN_SINGLE_PAGE_LOAD_PAGE " + std::to_string(n));
  const auto answer = child.fnWaitFor([](const std::string& text) {
    return text == "movie 1039 play Page_Finish" || text == "movie 1039 play StopTTS";
  });
  if (!answer) return failed = true, std::nullopt;
  if (answer->m_strText != "movie 1039 play Page_Finish") return std::nullopt;
  if (!child.fnWaitFor("movie 1039 play StopTTS")) return failed = true, std::nullopt;
  return fnMs(answer->m_time - sent);
}

// One program run: the book opened, then kAsked pages asked for.
bool fnRunOnce(CqDriveChild& child, CqSamples& samples) {
  if (!child.fnWaitFor("dialog CqTamsoViewerDlg open")) return false;
  child.fnWrite("fs 1040 MN_READ " + kBook);
  if (!child.fnWaitFor("movie 1039 play MagLoader")) return false;
  std::vector<int> waiting;
  for (int n = 0; n < kAsked; ++n) waiting.push_back(n * (kPages / kAsked));
  bool failed = false;
  // Pages not restored yet are asked again after a pause, for a minute at
  // most (a loaded machine restores slowly).
  const Clock::time_point end = Clock::now() + std::chrono::seconds(60);
  for (int pass = 0; !waiting.empty() && Clock::now() < end; ++pass) {
    if (pass) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::vector<int> later;
    for (const int n : waiting) {
      if (!fnBareTrip(child, samples)) return false;
      const auto first = fnAsk(child, n, failed);
      if (failed) return false;
      if (!first) {
        later.push_back(n);
        continue;
      }
      samples.m_first.push_back(*first);
      if (!fnBareTrip(child, samples)) return false;
      const auto again = fnAsk(child, n, failed);
      if (failed || !again) return false;
      samples.m_again.push_back(*again);
    }
    waiting = std::move(later);
  }
  return waiting.empty() && child.fnExit() == 0;
}

// The medians and maxima of one build's samples as counters, and its
// medians against the bare trip's.
void fnReport(benchmark::State& state, const CqSamples& samples, const std::string& prefix) {
  const double bare = fnMedian(samples.m_bare);
  auto max = [](const std::vector<double>& v) { return v.empty() ? 0 : *std::max_element(v.begin(), v.end()); };
  state.counters[prefix + "first_median_ms"] = fnMedian(samples.m_first);
  state.counters[prefix + "first_max_ms"] = max(samples.m_first);
  state.counters[prefix + "again_median_ms"] = fnMedian(samples.m_again);
  state.counters[prefix + "again_max_ms"] = max(samples.m_again);
  state.counters[prefix + "bare_median_ms"] = bare;
  state.counters[prefix + "bare_max_ms"] = max(samples.m_bare);
  state.counters[prefix + "first_per_bare"] = fnMedian(samples.m_first) / bare;
  state.counters[prefix + "again_per_bare"] = fnMedian(samples.m_again) / bare;
}

void BM_PageHandOff(benchmark::State& state) {
  CqBenchFolders folders;
  if (!fnPrepareBook()) {
    state.SkipWithError("the book could not be made (python3 and the packager are needed)");
    return;
  }
  // This build, and beside it the one TAMSO_BENCH_BASELINE names, each run
  // once an iteration, the order alternating.
  std::vector<std::string> binaries{TAMSO_BINARY};
  if (!fnBaselineBinary().empty()) binaries.push_back(fnBaselineBinary());
  std::vector<CqSamples> samples(binaries.size());
  int64_t round = 0;
  for (auto _ : state) {
    for (size_t i = 0; i < binaries.size(); ++i) {
      const size_t b = (i + static_cast<size_t>(round)) % binaries.size();
      CqDriveChild child({"--drive"}, binaries[b]);
      if (!fnRunOnce(child, samples[b])) {
        state.SkipWithError(("the program did not answer as expected; its last lines:\n" + child.fnTail()).c_str());
        return;
      }
    }
    ++round;
  }
  fnReport(state, samples[0], "");
  state.counters["asks"] = static_cast<double>(samples[0].m_first.size() + samples[0].m_again.size());
  if (samples.size() > 1) {
    fnReport(state, samples[1], "base_");
    state.counters["first_per_base"] = fnMedian(samples[0].m_first) / fnMedian(samples[1].m_first);
  }
}
BENCHMARK(BM_PageHandOff)->Unit(benchmark::kSecond)->Iterations(5)->UseRealTime();

// The reader movie as the driver's, noting when it is told to play
// "Page_Finish".
class CqHandOffBackend : public CqRecordingMovieBackend {
 public:
  std::optional<Clock::time_point> m_handOff;
  void fnTPlay(CqMovieCtrl& ctrl, std::u16string_view target) override {
    if (target == u"Page_Finish") m_handOff = Clock::now();
    CqRecordingMovieBackend::fnTPlay(ctrl, target);
  }
};

// One dialog in this process: the book opened, then kAsked pages asked for,
// each a first time and again, every ask timed from the command reaching
// the dialog to the hand-off.
bool fnRunInProcess(CqSamples& samples) {
  theApp.fnReset();
  theApp.fnSetupFolders();
  bool ok = false;
  CqScopedDialogResponder responder([&](CqDialog& opened) {
    auto& dialog = static_cast<CqTamsoViewerDlg&>(opened);
    dialog.OnFSCommand(kIdLibrary, u"MN_READ", fnUtf8ToUtf16(kBook));
    CqSinglePageDownloadBookData* store = dialog.m_pPageStore;
    auto backend = std::make_unique<CqHandOffBackend>();
    CqHandOffBackend& reader = *backend;
    dialog.m_flashReader.fnSetBackend(std::move(backend));
    if (store && store->fnGetPageCount() == kPages) {
      ok = true;
      for (int n = 0; n < kAsked && ok; ++n) {
        const int page = n * (kPages / kAsked);
        // Asked once the restore has published the page (a page asked
        // earlier is not ready and is asked again, as the reader does).
        ok = fnPumpUntil([&] { return store->fnGetPageState(page) == 1; });
        const std::u16string args = fnUtf8ToUtf16(std::to_string(page));
        for (std::vector<double>* kind : {&samples.m_first, &samples.m_again}) {
          // Between asks the interface thread waits for the reader's next
          // one, as in the program: it comes to each ask from a wait, not
          // from a run of work.
          std::this_thread::sleep_for(std::chrono::milliseconds(2));
          reader.m_handOff.reset();
          const Clock::time_point t0 = Clock::now();
          dialog.OnFSCommand(kIdReader, u"MN_SINGLE_PAGE_LOAD_PAGE", args);
          if (!reader.m_handOff) {
            ok = false;
            break;
          }
          kind->push_back(fnMs(*reader.m_handOff - t0));
        }
        ok = ok && fnFileExists(store->fnGetDecodedPagePath(page));
      }
    }
    dialog.EndDialog(IDCANCEL);
  });
  {
    CqTamsoViewerDlg dialog(false, false, false, u"", nullptr);
    dialog.DoModal();
  }
  theApp.fnReset();
  return ok;
}

void BM_PageHandOffInProcess(benchmark::State& state) {
  CqBenchFolders folders;
  if (!fnPrepareBook()) {
    state.SkipWithError("the book could not be made (python3 and the packager are needed)");
    return;
  }
  CqSamples samples;
  for (auto _ : state) {
    if (!fnRunInProcess(samples)) {
      state.SkipWithError("the book did not open, or a page asked for got no cache file");
      return;
    }
  }
  auto max = [](const std::vector<double>& v) { return v.empty() ? 0 : *std::max_element(v.begin(), v.end()); };
  state.counters["first_median_ms"] = fnMedian(samples.m_first);
  state.counters["first_max_ms"] = max(samples.m_first);
  state.counters["again_median_ms"] = fnMedian(samples.m_again);
  state.counters["again_max_ms"] = max(samples.m_again);
  state.counters["asks"] = static_cast<double>(samples.m_first.size() + samples.m_again.size());
}
BENCHMARK(BM_PageHandOffInProcess)->Unit(benchmark::kSecond)->Iterations(5)->UseRealTime();

}  // namespace
