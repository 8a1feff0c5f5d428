// What the benchmarks that race the command-line tools share: book-like
// text, shell quoting and the race itself.
#pragma once

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace bench_files {

namespace fs = std::filesystem;

// Text-like data that deflates about as well as book content does: words
// of a 4,096-word vocabulary in random order.
inline std::string fnMakeText(size_t bytes, uint32_t seed) {
  static const std::vector<std::string> words = [] {
    std::vector<std::string> v;
    uint32_t x = 7;
    for (int i = 0; i < 4096; ++i) {
      std::string w;
      x = x * 1664525u + 1013904223u;
      for (uint32_t n = 2 + (x >> 28) % 8; n; --n) {
        x = x * 1664525u + 1013904223u;
        w += static_cast<char>('a' + (x >> 24) % 26);
      }
      v.push_back(w + " ");
    }
    return v;
  }();
  std::string s;
  s.reserve(bytes + 16);
  uint32_t x = seed * 2654435761u + 1;
  while (s.size() < bytes) {
    x = x * 1664525u + 1013904223u;
    s += words[(x >> 16) & 4095];
    if (((x >> 8) & 15) == 0) s += ".\n";
  }
  s.resize(bytes);
  return s;
}

inline void fnWriteFile(const fs::path& p, const std::string& data) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary).write(data.data(), static_cast<std::streamsize>(data.size()));
}

inline std::string fnQuote(const fs::path& p) {
  std::string q = "'";
  q += p.string();
  q += '\'';
  return q;
}

// Runs our side and the tool's side once each per iteration, the order
// alternating, each timed alone; the counters give each side's mean in ms
// ("ours_ms" and `theirName`) and their ratio. A side that returns false
// ends the run with an error.
template <class Ours, class Theirs>
void fnRace(benchmark::State& state, const char* theirName, Ours ours, Theirs theirs) {
  using Clock = std::chrono::steady_clock;
  double oursSeconds = 0, theirSeconds = 0;
  int64_t round = 0;
  for (auto _ : state) {
    for (int side = 0; side < 2; ++side) {
      const bool oursNow = (side == 0) == (round % 2 == 0);
      const auto start = Clock::now();
      const bool ok = oursNow ? ours() : theirs();
      (oursNow ? oursSeconds : theirSeconds) += std::chrono::duration<double>(Clock::now() - start).count();
      if (!ok) state.SkipWithError(oursNow ? "our side failed" : "the tool failed");
    }
    ++round;
  }
  state.counters["ours_ms"] = 1000 * oursSeconds / double(round);
  state.counters[theirName] = 1000 * theirSeconds / double(round);
  state.counters["ratio"] = oursSeconds / theirSeconds;
}

}  // namespace bench_files
