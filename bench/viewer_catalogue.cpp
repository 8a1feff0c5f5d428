// The catalogue of a large library: loading and saving its User.dat
// section, adding books one by one, looking them up and deleting one.
#include <benchmark/benchmark.h>

#include <string>

#include "library/BookshelfMngr.h"
#include "platform/Archive.h"
#include "platform/File.h"

namespace {

constexpr int kBooks = 10000;

// For i = 5 this gives "10000005-1234-5678-9abc-100000000005", which is distinct for each i.
// Widening byte by byte into char16_t works because every character is ASCII.
std::u16string fnGuid(int i) {
  std::string s = std::to_string(10000000 + i);
  s = s.substr(0, 8) + "-1234-5678-9abc-" + std::to_string(100000000000LL + i);
  return std::u16string(s.begin(), s.end());
}

// The values i % 20 and i % 7 stay within the 20 main and 7 sub categories that fnLargeShelf adds.
// Each file name is derived from the id.
void fnAddBookNumber(CqBookshelfMngr& shelf, int i) {
  const std::u16string id = fnGuid(i);
  shelf.fnAddBook(3, i % 20, i % 7, id, 5, 0, u"A title of some length, part " + id, u"Publisher", u"Author",
                  u"2012/05", u"12.34MB", u"A description that is a little longer than the others are.",
                  id + u".tmb.tmp3", id + u"_FullText.xml", id + u"_Prev.tmb", id + u"_Cate.xml", id + u"_Big.tmb",
                  u"2012/05/07 14:05:09", u"", u"relation");
}

// Every tenth book gets a bookmark (1,000 in all), and 100 usage records are pushed, so the
// section holds more than books.
CqBookshelfMngr fnLargeShelf() {
  CqBookshelfMngr shelf;
  for (int m = 0; m < 20; ++m) {
    shelf.fnAddMainCategory(m, u"Main");
    for (int s = 0; s < 7; ++s) shelf.fnAddSubCategory(m, s, u"Sub");
  }
  for (int i = 0; i < kBooks; ++i) {
    fnAddBookNumber(shelf, i);
    if (i % 10 == 0) shelf.fnAddBookmark(fnGuid(i), 12);
  }
  for (int i = 0; i < 100; ++i) shelf.fnPushLog(u"a pending usage record");
  return shelf;
}

// The archive sits in its own scope and is closed there, so its writing is finished before the
// buffer is detached.
std::vector<uint8_t> fnStoredSection(const CqBookshelfMngr& shelf) {
  CqMemFile file(1 << 20);
  {
    CqArchive ar(file, CqArchive::store);
    shelf.fnSerializeStore(ar);
    ar.fnClose();
  }
  return file.fnDetach();
}

void BM_CatalogueSave10000(benchmark::State& state) {
  const CqBookshelfMngr shelf = fnLargeShelf();
  for (auto _ : state) {
    auto bytes = fnStoredSection(shelf);
    benchmark::DoNotOptimize(bytes.data());
  }
}
BENCHMARK(BM_CatalogueSave10000)->Unit(benchmark::kMillisecond);

void BM_CatalogueLoad10000(benchmark::State& state) {
  // The section is built once; each iteration loads it from a fresh memory file.
  const auto bytes = fnStoredSection(fnLargeShelf());
  for (auto _ : state) {
    CqMemFile file(bytes);
    CqArchive ar(file, CqArchive::load);
    CqBookshelfMngr shelf;
    shelf.fnSerializeLoad(ar);
    benchmark::DoNotOptimize(shelf.fnGetBookCount());
  }
  // Reports the size of the stored section, for comparing with the load time.
  state.counters["bytes"] = static_cast<double>(bytes.size());
}
BENCHMARK(BM_CatalogueLoad10000)->Unit(benchmark::kMillisecond);

// Each iteration starts from an empty shelf, so it measures 10,000 additions from nothing.
void BM_CatalogueAdd10000OneByOne(benchmark::State& state) {
  for (auto _ : state) {
    CqBookshelfMngr shelf;
    for (int i = 0; i < kBooks; ++i) fnAddBookNumber(shelf, i);
    benchmark::DoNotOptimize(shelf.fnGetBookCount());
  }
}
BENCHMARK(BM_CatalogueAdd10000OneByOne)->Unit(benchmark::kMillisecond);

void BM_CatalogueFind10000(benchmark::State& state) {
  CqBookshelfMngr shelf = fnLargeShelf();
  std::vector<std::u16string> ids;
  for (int i = 0; i < kBooks; ++i) ids.push_back(fnGuid(i));
  // Each iteration looks up all 10,000 ids.
  for (auto _ : state)
    for (const auto& id : ids) benchmark::DoNotOptimize(shelf.fnFindBook(id));
}
BENCHMARK(BM_CatalogueFind10000)->Unit(benchmark::kMillisecond);

// Deleting one book of 10,000 (its files are missing, as most are).
void BM_CatalogueDeleteOneOf10000(benchmark::State& state) {
  // Built once; each iteration copies it, so every deletion starts from the full 10,000 books.
  const CqBookshelfMngr full = fnLargeShelf();
  for (auto _ : state) {
    // The copy and folder setup run with timing paused, leaving only the deletion measured.
    state.PauseTiming();
    CqBookshelfMngr shelf = full;
    // A folder that does not exist, so the book's files are absent.
    shelf.fnSetBookshelfFolder("/nonexistent-tamso-bench");
    state.ResumeTiming();
    // kBooks / 2 is book 5000, one in the middle of the shelf.
    shelf.fnDeleteBook(fnGuid(kBooks / 2));
    benchmark::DoNotOptimize(shelf.fnGetBookCount());
  }
}
BENCHMARK(BM_CatalogueDeleteOneOf10000)->Unit(benchmark::kMillisecond);

}  // namespace
