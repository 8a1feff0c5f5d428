// The mount table the drive watcher reads: every drive found has an
// absolute mount point, and each mount point counts once.
#include <cstdlib>
#include <set>
#include <string_view>

#include "FuzzSupport.h"
#include "platform/Drives.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::set<std::filesystem::path> roots;
  for (const CqDrive& drive : fnParseMountTable(text)) {
    if (!drive.m_root.is_absolute()) abort();
    if (!roots.insert(drive.m_root).second) abort();
  }
  return 0;
}
