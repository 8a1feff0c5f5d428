// A power cut, modelled on what the program asked of the disk (a
// CqDiskCallLog that keeps bytes): the device of a file system that keeps
// only what was flushed, and may have kept more.
// - A file's bytes are kept as they were at its last flush; written after
//   it (or never flushed), the file is torn and reads as empty, as a file
//   whose blocks were never written does.
// - The name changes of a folder (a name made, renamed or removed) are kept
//   once the folder was flushed after them. Those not flushed yet may have
//   reached the device all the same, in the order they were made: a cut
//   keeps any first few of them, folder by folder. A rename is one change
//   (a rename to another folder is kept in both or in neither). So a name
//   can reach the device before its file's bytes, and the file under it is
//   then torn.
// - Names the log never touched hold what they held before the run; a file
//   written in place under a name made outside the layer's saves is there
//   under that name from its first write.
// A cut falls after any number of calls, with any choice of those first few
// changes per folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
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
  using CqNames = std::map<std::filesystem::path, CqKept>;

  // One cut: after the first `m_nCalls` calls, with, for each folder that
  // had name changes not flushed yet, how many of them reached the device.
  struct CqCut {
    size_t m_nCalls = 0;
    std::map<std::filesystem::path, size_t> m_arrReached;
    std::string fnDescribe() const;
  };

  // The number of calls.
  size_t fnCount() const { return m_arrCalls.size(); }
  // Every cut: after each number of calls, each choice of the unflushed
  // changes that reached the device; `visit` gets the cut and the names the
  // run touched as it leaves them.
  void fnForEachCut(const std::function<void(const CqCut&, const CqNames&)>& visit) const;
  // The names as one cut leaves them.
  CqNames fnNamesAt(const CqCut& cut) const;
  // The names as a cut after the first `count` calls leaves them, for each
  // choice of the unflushed changes.
  std::vector<CqNames> fnNamesAfter(size_t count) const;
  // Puts a cut's state on the disk: over the tree as it was before the run
  // (restored by the caller), the names kept are written (torn ones empty)
  // and the names gone removed.
  static void fnApply(const CqNames& names);

 private:
  class CqReplay;
  std::vector<CqDiskCall> m_arrCalls;
};
