// Packages for the viewer's benchmarks, built field by field as the tests
// build theirs (tests/viewer/library/PackageBytes.h), with the size field
// giving the file's own size as the store's packager writes it.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "PackageBytes.h"
#include "RecordBytes.h"
#include "library/BookshelfMngr.h"

inline std::vector<uint8_t> fnBenchPackage(package_test::CqPackageSpec spec) {
  spec.withSize = true;
  std::vector<uint8_t> bytes = package_test::fnBuildPackage(spec);
  const auto size = static_cast<uint32_t>(bytes.size());
  for (int i = 0; i < 4; ++i) bytes[bytes.size() - 4 + i] = static_cast<uint8_t>(size >> (8 * i));
  return bytes;
}

// A scratch folder with a "shelf" and a "work" folder, removed at the end of
// the benchmark.
struct CqBenchFolder {
  explicit CqBenchFolder(const std::string& name)
      : m_path(std::filesystem::temp_directory_path() / ("tamso-bench-" + name + "-" + std::to_string(getpid()))) {
    std::filesystem::create_directories(m_path / "shelf");
    std::filesystem::create_directories(m_path / "work");
  }
  ~CqBenchFolder() { std::filesystem::remove_all(m_path); }
  CqBenchFolder(const CqBenchFolder&) = delete;
  CqBenchFolder& operator=(const CqBenchFolder&) = delete;

  // Points the catalogue at the shelf, its list files beside it.
  void fnUseFor(CqBookshelfMngr& catalogue) const {
    catalogue.fnSetBookshelfFolder(m_path / "shelf");
    catalogue.fnSetListFiles(m_path / "BookshelfMenu.dat", m_path / "Bookshelf.dat", {});
  }

  std::filesystem::path m_path;
};
