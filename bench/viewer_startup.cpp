// The main dialog's start-up up to the library movie's first call, and its
// shut-down, with a catalogue of 5,000 books in User.dat. No service is
// configured, so every request of the start-up returns at once.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "BenchFolders.h"
#include "app/App.h"
#include "app/TamsoViewerDlg.h"
#include "platform/EventLoop.h"
#include "platform/Folders.h"
#include "platform/Text.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

void fnWriteCatalogue(int books) {
  theApp.fnReset();
  theApp.fnSetupFolders();
  for (int i = 0; i < books; ++i) {
    const std::u16string id = fnUtf8ToUtf16("BOOK" + std::to_string(100000 + i));
    theApp.m_BookshelfMngr.fnAddBook(3, 1, 2, id, 0, 5, u"Title " + id, u"Publisher", u"2012/05", u"Issue", u"1.00MB",
                                     u"", id + u".tmb.tmp3", id + u"_FullText.xml", id + u"_Prev.tmb", u"", id + u"_Big.tmb",
                                     u"2012/05/07 14:05:09", u"", u"");
  }
  theApp.fnSaveUserData();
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

}  // namespace
