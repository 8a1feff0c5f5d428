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
const std::u16string kId = u"0f8fad5b-d9cb-469f-a165-70867728950e";

struct CqBenchFolder {
  CqBenchFolder() {
    m_path = fs::temp_directory_path() / ("tamso-bench-open-" + std::to_string(getpid()));
    fs::create_directories(m_path / "shelf");
    fs::create_directories(m_path / "work");
  }
  ~CqBenchFolder() { fs::remove_all(m_path); }
  fs::path m_path;
};

void fnU32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void fnW(std::vector<uint8_t>& out, std::u16string_view text) {
  fnU32(out, static_cast<uint32_t>(text.size() + 1));
  for (char16_t c : text) out.push_back(static_cast<uint8_t>(c)), out.push_back(static_cast<uint8_t>(c >> 8));
  out.push_back(0), out.push_back(0);
}
void fnS(std::vector<uint8_t>& out, std::u16string_view text) {
  fnU32(out, static_cast<uint32_t>(2 * text.size()));
  for (char16_t c : text) out.push_back(static_cast<uint8_t>(c)), out.push_back(static_cast<uint8_t>(c >> 8));
}
void fnBlob(std::vector<uint8_t>& out, const std::vector<uint8_t>& bytes) {
  fnU32(out, static_cast<uint32_t>(bytes.size()));
  out.insert(out.end(), bytes.begin(), bytes.end());
}

// The fixed part of a version-0x30001 header.
std::vector<uint8_t> fnFixedPart() {
  std::vector<uint8_t> p;
  fnW(p, u"Tamso");
  fnU32(p, 0x30001);
  fnU32(p, 5), fnU32(p, 0), fnU32(p, 3), fnU32(p, 4);
  for (std::u16string_view t : std::initializer_list<std::u16string_view>{u"Main", u"Sub", kId, u"A title", u"i2", u"i3",
                                                                          u"i4", u"i5", u"i6"})
    fnS(p, t);
  fnU32(p, 1), fnU32(p, 2), fnU32(p, 3);
  return p;
}

// A package whose work copy (slot 0) carries 300 pages of 60 KB.
std::vector<uint8_t> fnPackage() {
  std::vector<uint8_t> work = fnFixedPart();
  const std::vector<uint8_t> side(20 * 1024, 0x11);
  fnU32(work, 6);
  for (int i = 1; i < 6; ++i) fnBlob(work, side);
  fnU32(work, static_cast<uint32_t>(kPages * kPackagePageBytes));
  fnU32(work, kPages);
  for (int i = 0; i < kPages; ++i) fnS(work, u"page");
  for (int i = 0; i < kPages; ++i) fnBlob(work, std::vector<uint8_t>(kPackagePageBytes, static_cast<uint8_t>(i)));
  fnU32(work, 4096);
  std::vector<uint8_t> p = fnFixedPart();
  fnU32(p, 6);
  fnBlob(p, work);
  for (int i = 1; i < 6; ++i) fnBlob(p, side);
  fnU32(p, static_cast<uint32_t>(p.size() + 4));
  return p;
}

// "MN_READ" of a book read for the first time, without the windows: the
// package installed, its work copy read, its side files written, the page
// list filled and the first page's file written for the reader.
void BM_OpenPackage300PagesToFirstPage(benchmark::State& state) {
  CqBenchFolder folder;
  const auto bytes = fnPackage();
  fnWriteFileAtomic(folder.m_path / "book.tmb", bytes);
  CqBookshelfMngr catalogue;
  catalogue.fnSetBookshelfFolder(folder.m_path / "shelf");
  catalogue.fnSetListFiles(folder.m_path / "BookshelfMenu.dat", folder.m_path / "Bookshelf.dat", {});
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
  CqBenchFolder folder;
  std::vector<uint8_t> file;
  for (int i = 0; i < kPages; ++i) {
    fnU32(file, static_cast<uint32_t>(i));
    fnU32(file, static_cast<uint32_t>(kPageBytes));
    file.insert(file.end(), kPageBytes, static_cast<uint8_t>(i));
  }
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
  CqBenchFolder folder;
  std::vector<uint8_t> file;
  fnU32(file, 0);
  fnU32(file, static_cast<uint32_t>(kPageBytes));
  file.insert(file.end(), kPageBytes, 0x42);
  fnWriteFileAtomic(folder.m_path / "shelf" / (kId + u".tmp"), file);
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
