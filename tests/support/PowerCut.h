// A power cut, modelled on what the program asked of the disk (a
// CqDiskCallLog that keeps bytes): the device of a file system that keeps
// only what was flushed. A file's bytes are kept as they were at its last
// flush; written after it (or never flushed), the file is torn and reads as
// empty, as a file whose blocks were never written does. A name made,
// renamed or removed is kept only once its folder was flushed after it;
// until then the folder holds the name as it was. Names the log never
// touched hold what they held before the run.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <vector>

#include "platform/DiskCallLog.h"

class CqPowerCut {
 public:
  explicit CqPowerCut(std::vector<CqDiskCall> calls);

  // What a name stands for on the device.
  struct CqKept {
    bool m_bThere = false;  // false: the name is gone (removed, or a rename's old name)
    // The file: one per file the run touched (an inode reused for a new
    // file is another file).
    size_t m_nFile = 0;
    bool m_bWhole = true;  // false: written after its last flush, or never flushed
    // A whole file's bytes: as flushed; for a file of before the run that
    // was only renamed, where it stood before.
    std::optional<std::vector<uint8_t>> m_bytes;
    std::filesystem::path m_origin;
  };

  // The number of calls; a cut falls after any number of them.
  size_t fnCount() const { return m_arrCalls.size(); }
  // The cuts worth trying: none made yet, and one after each flush (the
  // device's state changes only there).
  std::vector<size_t> fnCuts() const;
  // The names the run touched, as a cut after the first `count` calls
  // leaves them.
  std::map<std::filesystem::path, CqKept> fnNamesAt(size_t count) const;
  // Puts that state on the disk: over the tree as it was before the run
  // (restored by the caller), the names kept are written (torn ones empty)
  // and the names gone removed.
  void fnApply(size_t count) const;

 private:
  std::vector<CqDiskCall> m_arrCalls;
};
