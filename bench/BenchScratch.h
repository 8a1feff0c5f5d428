// A folder of the benchmark program's own in the temporary folder, named
// with the process id, removed with everything in it when the object goes
// (a function's static one: when the program ends).
#pragma once

#include <unistd.h>

#include <filesystem>
#include <string>
#include <system_error>

class CqBenchScratch {
 public:
  explicit CqBenchScratch(const std::string& prefix)
      : m_path(std::filesystem::temp_directory_path() / (prefix + "-" + std::to_string(::getpid()))) {
    std::filesystem::create_directories(m_path);
  }
  ~CqBenchScratch() {
    std::error_code ec;
    std::filesystem::remove_all(m_path, ec);
  }
  CqBenchScratch(const CqBenchScratch&) = delete;
  CqBenchScratch& operator=(const CqBenchScratch&) = delete;

  const std::filesystem::path& fnPath() const { return m_path; }

 private:
  std::filesystem::path m_path;
};
