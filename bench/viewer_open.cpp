// Opening a book for reading (goals: a 300-page package of version 0x30001
// installed, opened and its first page handed to the reader within 150 ms;
// a page store of 300 pages, 60 MB, restored within 150 ms; a page already
// in the store handed to the reader within 5 ms). The package is as large
// as the install benchmark's, whose plain file copy gives the scale.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "BenchPackages.h"
#include "app/TamsoViewerDlg.h"
#include "library/BookshelfMngr.h"
#include "library/PackageInstaller.h"
#include "library/WorkCopy.h"
#include "net/SingleBookData.h"
#include "net/SinglePageDownloadBookData.h"
#include "platform/Files.h"

namespace fs = std::filesystem;

namespace {

constexpr int kPages = 300;
constexpr size_t kPackagePageBytes = 60 * 1024;  // a package's pages (as the install benchmark's)
constexpr size_t kPageBytes = 200 * 1024;        // a page store's: 300 pages of 200 KB, 60 MB
using package_test::kId;

// The header of the package and of its work copy: version 0x30001.
package_test::CqPackageSpec fnSpec() {
  package_test::CqPackageSpec spec;
  spec.version = 0x30001;
  spec.id = kId;
  spec.title = u"A title";
  spec.mainId = 3;
  spec.subId = 4;
  return spec;
}

// A package whose work copy (slot 0) carries 300 pages of 60 KB.
std::vector<uint8_t> fnPackage() {
  const std::string side(20 * 1024, '\x11');
  CqRecordBytes work = package_test::fnBuildFixedPart(fnSpec());
  work.fnU32(6);
  for (int i = 1; i < 6; ++i) work.fnBlob(side);
  work.fnU32(static_cast<uint32_t>(kPages * kPackagePageBytes));
  work.fnU32(kPages);
  for (int i = 0; i < kPages; ++i) work.fnS(u"page");
  for (int i = 0; i < kPages; ++i) work.fnBlob(std::string(kPackagePageBytes, static_cast<char>(i)));
  work.fnU32(4096);
  package_test::CqPackageSpec spec = fnSpec();
  spec.slots = {std::string(work.fnBytes().begin(), work.fnBytes().end())};
  for (int i = 1; i < 6; ++i) spec.slots.push_back(side);
  return fnBenchPackage(spec);
}

// "MN_READ" of a book read for the first time, without the windows: the
// package installed, its work copy read, its side files written, the page
// list filled and the first page's file written for the reader.
void BM_OpenPackage300PagesToFirstPage(benchmark::State& state) {
  CqBenchFolder folder("open");
  const auto bytes = fnPackage();
  fnWriteFileAtomic(folder.m_path / "book.tmb", bytes);
  CqBookshelfMngr catalogue;
  folder.fnUseFor(catalogue);
  for (auto _ : state) {
    CqPackageInstaller installer(catalogue, folder.m_path / "shelf");
    if (installer.fnImportBookPackage(folder.m_path / "book.tmb", false) != CqPackageInstaller::kInstalled) {
      state.SkipWithError("not installed");
      break;
    }
    const auto work = fnReadWholeFile(folder.m_path / "shelf" / (kId + u".tmb.tmp3"));
    CqWorkCopy copy;
    if (!work || copy.fnParse(*work, false) != CqWorkCopy::kParsed) {
      state.SkipWithError("not opened");
      break;
    }
    copy.fnWriteSideFiles(folder.m_path / "shelf");
    CqSingleBookData pages;
    copy.fnFillPageList(pages, folder.m_path / "work");
    if (pages.fnWritePageFile(0).empty()) state.SkipWithError("no first page");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_OpenPackage300PagesToFirstPage)->Unit(benchmark::kMillisecond);

// A page store file of 300 pages (60 MB) read back into memory.
void BM_RestorePageStore300Pages(benchmark::State& state) {
  CqBenchFolder folder("open");
  CqRecordBytes bytes;
  for (int i = 0; i < kPages; ++i)
    bytes.fnU32(static_cast<uint32_t>(i)).fnBlob(std::string(kPageBytes, static_cast<char>(i)));
  const std::vector<uint8_t>& file = bytes.fnBytes();
  fnWriteFileAtomic(folder.m_path / "shelf" / (kId + u".tmp"), file);
  for (auto _ : state) {
    state.PauseTiming();
    {
      CqSinglePageDownloadBookData store(folder.m_path / "shelf", kId, folder.m_path / "work", nullptr);
      store.fnInitPages(kPages);
      state.ResumeTiming();
      store.fnOpenPageStore();
      while (store.fnRestoreNext() >= 0) {
      }
      state.PauseTiming();
      if (store.fnGetPercentDone() != 100.0) state.SkipWithError("not restored");
      // Nothing was downloaded: the store leaves its file as it is.
    }
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * file.size()));
}
BENCHMARK(BM_RestorePageStore300Pages)->Unit(benchmark::kMillisecond);

// A page present in the store handed to the reader: its prepared copy made
// and its hidden cache file written.
void BM_HandOutStoredPage(benchmark::State& state) {
  CqBenchFolder folder("open");
  CqRecordBytes file;
  file.fnU32(0).fnBlob(std::string(kPageBytes, '\x42'));
  fnWriteFileAtomic(folder.m_path / "shelf" / (kId + u".tmp"), file.fnBytes());
  CqSinglePageDownloadBookData store(folder.m_path / "shelf", kId, folder.m_path / "work", nullptr);
  store.fnInitPages(1);
  store.fnRestoreAll();
  for (auto _ : state) {
    auto data = store.fnGetPageData(0);
    auto prepared = std::make_unique<CqMemFile>(data->fnData(), 1024);
    CqTamsoViewerDlg::fnWriteHiddenFile(*prepared, store.fnGetDecodedPagePath(0));
    store.fnSetDecodedPage(std::move(prepared), 0);
  }
}
BENCHMARK(BM_HandOutStoredPage)->Unit(benchmark::kMicrosecond);

}  // namespace
