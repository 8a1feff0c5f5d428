// Files for the benchmarks that race the command-line tools: book-like text
// and shell quoting.
#pragma once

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

}  // namespace bench_files
