// An atomic save beside 25,000 other files (a large bookshelf folder)
// costs what it costs beside none: saves no longer list their folder for
// leftovers. Beside it the bare write, flush and rename of the same bytes,
// and the one listing a start makes to remove leftovers.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "BenchFolders.h"
#include "platform/Files.h"

namespace fs = std::filesystem;

namespace {

// A folder holding `count` small files named like a bookshelf's.
fs::path fnFolderOf(const CqBenchFolders& folders, int count) {
  const fs::path folder = folders.fnPath() / ("shelf" + std::to_string(count));
  fs::create_directories(folder);
  for (int i = 0; i < count; ++i) {
    char name[64];
    std::snprintf(name, sizeof name, "book-%05d_Cate.xml", i);
    const int fd = ::open((folder / name).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
    if (fd >= 0) ::close(fd);
  }
  return folder;
}

const std::vector<uint8_t> kBytes(4096, 'u');

void BM_AtomicSave(benchmark::State& state) {
  CqBenchFolders folders;
  const fs::path target = fnFolderOf(folders, static_cast<int>(state.range(0))) / "User.dat";
  for (auto _ : state) fnWriteFileAtomic(target, kBytes);
}
BENCHMARK(BM_AtomicSave)->Arg(0)->Arg(25000)->Unit(benchmark::kMicrosecond);

// The peer: write a new file, flush it, rename it over the target.
void BM_BareWriteFlushRename(benchmark::State& state) {
  CqBenchFolders folders;
  const fs::path folder = fnFolderOf(folders, static_cast<int>(state.range(0)));
  const fs::path target = folder / "User.dat", temp = folder / "User.dat.new";
  for (auto _ : state) {
    const int fd = ::open(temp.c_str(), O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC, 0644);
    if (::write(fd, kBytes.data(), kBytes.size()) < 0) state.SkipWithError("write");
    ::fsync(fd);
    ::close(fd);
    ::rename(temp.c_str(), target.c_str());
  }
}
BENCHMARK(BM_BareWriteFlushRename)->Arg(0)->Arg(25000)->Unit(benchmark::kMicrosecond);

// What a start pays once: one listing of a 25,000-file folder.
void BM_RemoveLeftovers(benchmark::State& state) {
  CqBenchFolders folders;
  const fs::path folder = fnFolderOf(folders, static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(fnRemoveLeftovers(folder));
}
BENCHMARK(BM_RemoveLeftovers)->Arg(25000)->Unit(benchmark::kMillisecond);

}  // namespace
