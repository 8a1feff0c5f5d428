// Packages for the viewer's benchmarks, built field by field as the tests
// build theirs (tests/viewer/library/PackageBytes.h), with the size field
// giving the file's own size as the store's packager writes it.
#pragma once

#include <cstdint>
#include <vector>

#include "PackageBytes.h"
#include "RecordBytes.h"

inline std::vector<uint8_t> fnBenchPackage(package_test::CqPackageSpec spec) {
  spec.withSize = true;
  std::vector<uint8_t> bytes = package_test::fnBuildPackage(spec);
  const auto size = static_cast<uint32_t>(bytes.size());
  for (int i = 0; i < 4; ++i) bytes[bytes.size() - 4 + i] = static_cast<uint8_t>(size >> (8 * i));
  return bytes;
}
