// What the fuzz targets share: a scratch folder of their own and the
// refusals the parsers document, which are answers, not findings.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <span>
#include <string>
#include <system_error>

// A folder for this process's files, removed at exit. Below TMPDIR, else
// /tmp; named by the process id so parallel workers never share one.
inline const std::filesystem::path& fnFuzzScratch() {
  struct Scratch {
    std::filesystem::path m_path;
    Scratch() {
      const char* base = std::getenv("TMPDIR");
      m_path = std::filesystem::path(base && *base ? base : "/tmp") / ("tamso-fuzz-" + std::to_string(getpid()));
      std::filesystem::create_directories(m_path);
    }
    ~Scratch() {
      std::error_code ec;
      std::filesystem::remove_all(m_path, ec);
    }
  };
  static Scratch scratch;
  return scratch.m_path;
}

// Points the platform's temporary folder into the scratch folder ("temp"),
// for targets whose parsers write temporary files; call it from
// LLVMFuzzerInitialize, before anything asks for the folder.
inline void fnFuzzUseScratchTemp() {
  const auto temp = fnFuzzScratch() / "temp";
  std::filesystem::create_directories(temp);
  setenv("TAMSO_TEMP_DIR", temp.c_str(), 1);
}

// Writes the input to a file in the scratch folder and returns its path.
inline std::filesystem::path fnFuzzWriteFile(std::span<const uint8_t> bytes, const char* name = "input") {
  const auto path = fnFuzzScratch() / name;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return path;
}

// Empties the scratch folder between inputs (files a parser left behind).
inline void fnFuzzClearScratch() {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(fnFuzzScratch(), ec))
    std::filesystem::remove_all(entry.path(), ec);
}

// Splits the input: the first byte chooses a variant, the rest is the data.
struct CqFuzzInput {
  uint8_t m_nChoice = 0;
  std::span<const uint8_t> m_bytes;
  CqFuzzInput(const uint8_t* data, size_t size) {
    if (size) m_nChoice = data[0], m_bytes = {data + 1, size - 1};
  }
};
