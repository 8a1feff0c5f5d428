// Speed of the zip layer against the Info-ZIP tools on the same data:
//   extracting every entry of a 50 MB archive over an earlier extraction
//                                               vs  unzip -o -q (alternating, same bytes)
//   writing a 50 MB folder tree                 vs  zip -8 -r -q
//   looking up every name of a 5,000-entry archive (goal: under 20 ms in all)
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "BenchFiles.h"
#include "library/ZipReader.h"
#include "library/ZipWriter.h"

namespace fs = std::filesystem;

namespace {

using namespace bench_files;

// The data, made once per run in a private folder.
struct CqBenchData {
  fs::path m_root;
  fs::path m_tree;      // 50 MB in 200 files below two levels of folders
  fs::path m_archive;   // the tree zipped by zip -8
  fs::path m_many;      // 5,000 small entries
  std::vector<std::u16string> m_names;

  CqBenchData() {
    std::string tmpl = (fs::temp_directory_path() / "tamso-bench-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) std::abort();
    m_root = tmpl;
    m_tree = m_root / "tree";
    for (int i = 0; i < 200; ++i)
      fnWriteFile(m_tree / ("part" + std::to_string(i % 10)) / ("sub" + std::to_string(i % 3)) /
                      ("file" + std::to_string(i) + ".xhtml"),
                  fnMakeText(250 * 1024, static_cast<uint32_t>(i)));
    m_archive = m_root / "tree.zip";
    if (std::system(("cd " + fnQuote(m_tree) + " && zip -8 -r -q " + fnQuote(m_archive) + " .").c_str()) != 0)
      std::abort();
    m_many = m_root / "many.zip";
    CqZipHandlePtr w(fnZipCreate(const_cast<char*>(m_many.c_str()), 0, kZipKindFile));
    for (int i = 0; i < 5000; ++i) {
      std::u16string name = u"OEBPS/Text/chapter" + std::u16string(1, static_cast<char16_t>(u'a' + i % 26));
      for (char c : std::to_string(i)) name += static_cast<char16_t>(c);
      name += u".xhtml";
      fnZipAddItem(w.get(), name, "x", 1, kZipKindMemory);
      m_names.push_back(name);
    }
    fnZipCloseWriter(w.release());
  }
  ~CqBenchData() {
    std::error_code ec;
    fs::remove_all(m_root, ec);
  }
};

CqBenchData& fnData() {
  static CqBenchData data;
  return data;
}

// Extracts the whole archive below `out` with the zip layer.
bool fnExtractOurs(const fs::path& archive, const fs::path& out) {
  fs::create_directories(out);
  CqZipHandlePtr h(fnZipOpen(archive.c_str(), 0, kZipKindFile));
  if (!h) return false;
  fnZipSetRootFolder(h.get(), out);
  CqZipItem count;
  fnZipGetItem(h.get(), -1, count);
  for (int32_t i = 0; i < count.m_nIndex; ++i) {
    CqZipItem item;
    fnZipGetItem(h.get(), i, item);
    std::string name(item.m_strName.begin(), item.m_strName.end());
    if (fnZipUnzipItem(h.get(), i, name.data(), 0, kZipKindFile) != kZipOk) return false;
  }
  return true;
}

// Every file below `folder` by relative name, with its bytes.
std::map<std::string, std::string> fnTreeBytes(const fs::path& folder) {
  std::map<std::string, std::string> tree;
  for (const auto& e : fs::recursive_directory_iterator(folder))
    if (e.is_regular_file()) {
      std::ifstream in(e.path(), std::ios::binary);
      tree[fs::relative(e.path(), folder).string()] = std::string(std::istreambuf_iterator<char>(in), {});
    }
  return tree;
}

// Extraction over an earlier extraction, the zip layer and `unzip -o` in
// turn (the order alternating), each timed alone; the two trees must hold
// the same bytes. The counters give each side's mean and their ratio.
void BM_ExtractOverEarlierExtraction(benchmark::State& state) {
  CqBenchData& d = fnData();
  const fs::path ours = d.m_root / "out-ours", theirs = d.m_root / "out-unzip";
  const std::string unzip = "unzip -o -q " + fnQuote(d.m_archive) + " -d " + fnQuote(theirs);
  if (!fnExtractOurs(d.m_archive, ours) || std::system(unzip.c_str()) != 0) state.SkipWithError("first extraction failed");
  fnRace(state, "unzip_ms", [&] { return fnExtractOurs(d.m_archive, ours); },
         [&] { return std::system(unzip.c_str()) == 0; });
  if (fnTreeBytes(ours) != fnTreeBytes(theirs)) state.SkipWithError("the two extractions differ");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 2 * 200 * 250 * 1024);
}
BENCHMARK(BM_ExtractOverEarlierExtraction)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

void BM_WriteTree(benchmark::State& state) {
  CqBenchData& d = fnData();
  const fs::path out = d.m_root / "ours.zip";
  for (auto _ : state) {
    CqZipHandlePtr w(fnZipCreate(const_cast<char*>(out.c_str()), 0, kZipKindFile));
    if (!fnZipAddFolderTree(w.get(), d.m_root, "tree")) state.SkipWithError("walk failed");
    fnZipCloseWriter(w.release());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 200 * 250 * 1024);
}
BENCHMARK(BM_WriteTree)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_WriteTreeZipTool(benchmark::State& state) {
  CqBenchData& d = fnData();
  const fs::path out = d.m_root / "tool.zip";
  const std::string command = "cd " + fnQuote(d.m_tree) + " && rm -f " + fnQuote(out) + " && zip -8 -r -q " + fnQuote(out) + " .";
  for (auto _ : state)
    if (std::system(command.c_str()) != 0) state.SkipWithError("zip failed");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 200 * 250 * 1024);
}
BENCHMARK(BM_WriteTreeZipTool)->Unit(benchmark::kMillisecond)->UseRealTime();

// Every name of a 5,000-entry archive, found exactly and ignoring case.
void BM_FindAllNames(benchmark::State& state) {
  CqBenchData& d = fnData();
  CqZipHandlePtr h(fnZipOpen(d.m_many.c_str(), 0, kZipKindFile));
  const bool ignoreCase = state.range(0) != 0;
  for (auto _ : state) {
    for (const auto& name : d.m_names) {
      int32_t index;
      CqZipItem item;
      if (fnZipFindItem(h.get(), name, ignoreCase, index, item) != kZipOk) state.SkipWithError("not found");
      benchmark::DoNotOptimize(index);
    }
  }
}
BENCHMARK(BM_FindAllNames)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Opening builds the name index: its cost belongs to the lookups.
void BM_OpenManyEntries(benchmark::State& state) {
  CqBenchData& d = fnData();
  for (auto _ : state) {
    CqZipHandlePtr h(fnZipOpen(d.m_many.c_str(), 0, kZipKindFile));
    benchmark::DoNotOptimize(h.get());
  }
}
BENCHMARK(BM_OpenManyEntries)->Unit(benchmark::kMillisecond);

}  // namespace
