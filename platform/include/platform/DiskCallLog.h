// What the layer asks of the disk when it writes, saves, copies, moves and
// removes files, in the order it asks: which file's bytes were written and
// which were flushed to the device, which names came and went, which folders
// were flushed. Tests read it to check what a save promises against a power
// cut (see fnSyncFolder in Files.h); the program never keeps one.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <vector>

struct CqDiskCall {
  enum EKind {
    kWrite,       // bytes written to the file `m_nFile` (in place: under the name `m_path`)
    kSyncFile,    // the file's bytes flushed to the device (fsync)
    kRename,      // the file `m_nFile` named `m_to`, no longer `m_path` (empty: an unnamed file gets its first name)
    kRemove,      // the name `m_path` removed
    kSyncFolder,  // the names in the folder `m_path` flushed to the device
  };
  EKind m_nKind;
  std::filesystem::path m_path;
  std::filesystem::path m_to;
  // The file's inode (0 for names and folders): an unnamed file and the
  // names it gets are one file.
  uint64_t m_nFile = 0;
  // kSyncFile: the file's permissions as flushed (a change after the flush
  // may not outlive a power cut).
  uint32_t m_nMode = 0;
  // kSyncFile, in a log that keeps bytes: what the file held when flushed.
  std::vector<uint8_t> m_bytes = {};

  bool operator==(const CqDiskCall&) const = default;
};

// While one exists (one at a time), every call above is recorded into it,
// from any thread. One that keeps bytes also reads each file as it is
// flushed (for tests of small files: what the device would hold).
class CqDiskCallLog {
 public:
  explicit CqDiskCallLog(bool keepBytes = false);
  ~CqDiskCallLog();
  CqDiskCallLog(const CqDiskCallLog&) = delete;
  CqDiskCallLog& operator=(const CqDiskCallLog&) = delete;

  std::vector<CqDiskCall> fnGetCalls() const;
  void fnClear();

  // A seam of the tests: from now on each flush of a folder that `fails`
  // answers true for fails (EIO) as a failing device's would, and is not
  // recorded; an empty function fails none. The folder comes spelt
  // lexically normal, without a trailing "/". `fails` is asked from the
  // thread that flushes, one call at a time, and must not use the log.
  void fnFailFolderFlushes(std::function<bool(const std::filesystem::path& folder)> fails);

  // The layer's own entries: each adds the call to the log that exists, if
  // any. Without one they cost a load and nothing more: the file's inode
  // (and its bytes) are looked up only for a log, so saves pay nothing for
  // it. A call on an open file, known by its descriptor (and, for a file
  // written in place, by its name `path`; an unnamed file getting its first
  // name `to`):
  static void fnRecordFile(CqDiskCall::EKind kind, int fd, const std::filesystem::path& path = {},
                           const std::filesystem::path& to = {});
  // A call on names: a rename to `to` or a write in place (the file is the
  // one the name now stands for), a removal, a folder's flush.
  static void fnRecordName(CqDiskCall::EKind kind, const std::filesystem::path& path,
                           const std::filesystem::path& to = {});
  // Asked before a folder is flushed: true when the log's seam has it fail.
  static bool fnFolderFlushFails(const std::filesystem::path& folder);

 private:
  static void fnRecord(CqDiskCallLog& log, CqDiskCall call);

  mutable std::mutex m_mutex;
  std::vector<CqDiskCall> m_arrCalls;
  std::function<bool(const std::filesystem::path&)> m_fnFailFolderFlush;
  const bool m_bKeepBytes;
};
