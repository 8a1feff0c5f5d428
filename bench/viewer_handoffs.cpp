// Adding a 200 MB package from disk beside `cp` of the same file (goal:
// within 1.5 times), and sorting a catalogue of 5,000 books into the default
// shelves at start-up (goal: under 300 ms).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "BenchFolders.h"
#include "BenchPackages.h"
#include "app/App.h"
#include "app/TamsoViewerDlg.h"
#include "platform/Files.h"
#include "platform/Folders.h"
#include "platform/Text.h"

namespace {

namespace fs = std::filesystem;

// The application's folders in a scratch folder.
class CqAppFolders : public CqBenchFolders {
 public:
  // CqBenchFolders is constructed before this body runs, so theApp is reset and its folders set up
  // after it.
  CqAppFolders() {
    theApp.fnReset();
    theApp.fnSetupFolders();
  }
  // This body runs before CqBenchFolders is destroyed.
  ~CqAppFolders() { theApp.fnReset(); }
};

// A version-0x10001 package whose content slot holds `size` bytes.
std::vector<uint8_t> fnPackage(size_t size) {
  package_test::CqPackageSpec spec;
  spec.id = u"bk-big";
  spec.title = u"A big book";
  spec.mainId = 3;
  spec.subId = 4;
  // Slot 0 holds `size` bytes of 0x5A; the loop then adds five 1 KB slots filled with 1 to 5, six
  // slots in all.
  spec.slots = {std::string(size, '\x5A')};
  for (int i = 1; i < 6; ++i) spec.slots.push_back(std::string(1024, static_cast<char>(i)));
  return fnBenchPackage(spec);
}

void BM_AddPackageFile200MB(benchmark::State& state) {
  CqAppFolders folders;
  const fs::path source = folders.fnPath() / "big.tmb";
  // 200u << 20 is 209,715,200 content bytes; the file is written once, outside the loop.
  fnWriteFileAtomic(source, fnPackage(200u << 20));
  CqTamsoViewerDlg dialog;
  for (auto _ : state) {
    if (!dialog.fnAddPackageFile(source.u16string(), false)) state.SkipWithError("not added");
    // Deleting "bk-big", the package's id, is left out of the timing, so each iteration adds the
    // same package anew.
    state.PauseTiming();
    theApp.m_BookshelfMngr.fnDeleteBook(u"bk-big");
    state.ResumeTiming();
  }
  // Counts only the content slot, as the cp peer does.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * (200 << 20));
}
BENCHMARK(BM_AddPackageFile200MB)->Unit(benchmark::kMillisecond)->Iterations(5);

// The peer: `cp` of the same file.
void BM_CpPackage200MB(benchmark::State& state) {
  CqAppFolders folders;
  const fs::path source = folders.fnPath() / "big.tmb", target = folders.fnPath() / "copy.tmb";
  fnWriteFileAtomic(source, fnPackage(200u << 20));
  const std::string command = "cp '" + source.string() + "' '" + target.string() + "'";
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) state.SkipWithError("cp failed");
    state.PauseTiming();
    // The copy is removed untimed, so each cp writes a new target.
    fs::remove(target);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * (200 << 20));
}
BENCHMARK(BM_CpPackage200MB)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_ClassifyDefaultShelves5000(benchmark::State& state) {
  CqAppFolders folders;
  for (int i = 0; i < 5000; ++i) {
    const std::u16string id = fnUtf8ToUtf16("BOOK" + std::to_string(100000 + i));
    // Ids BOOK100000 to BOOK104999 are all distinct; every third book (1,667 of 5,000, counting
    // from i = 0) gets 1 as the fifth argument, the rest 5.
    theApp.m_BookshelfMngr.fnAddBook(0, 0, 0, id, i % 3 == 0 ? 1 : 5, 0, u"Title", u"", u"", u"", u"", u"", u"", u"",
                                     u"", u"", u"", u"", u"", u"");
  }
  CqTamsoViewerDlg dialog;
  if (!dialog.fnCreateModeless(false)) state.SkipWithError("no dialog");
  for (auto _ : state) {
    // The .pbm file in the bookshelf folder and the dialog's personal shelves are cleared before
    // each timed call, so every call starts without either.
    state.PauseTiming();
    fs::remove(theApp.fnGetFsPath(kPathBookshelf) / ".pbm");
    dialog.m_PersonalShelves.fnRemoveAll();
    state.ResumeTiming();
    dialog.fnInitPersonalBookshelves();
  }
  // The window is destroyed explicitly, before the dialog and folders leave scope.
  dialog.DestroyWindow();
}
BENCHMARK(BM_ClassifyDefaultShelves5000)->Unit(benchmark::kMillisecond);

}  // namespace
