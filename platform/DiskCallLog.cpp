/*
 * Records disk calls (file syncs, renames, writes and the like) in the one live log so tests can
 * inspect them, and lets a test make folder flushes fail on demand. A log puts itself in a global
 * atomic pointer when constructed and clears it when destroyed. The static record functions do
 * nothing while no log is live. Each record takes the log's mutex, and a sync of a regular file
 * can also copy the file's bytes when the log keeps bytes.
 */
#include "platform/DiskCallLog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cassert>
#include <string>
#include <utility>

namespace {

std::atomic<CqDiskCallLog*> g_pLog{nullptr};

}  // namespace

// One log at a time; the assert checks this only in builds with assertions on.
CqDiskCallLog::CqDiskCallLog(bool keepBytes) : m_bKeepBytes(keepBytes) {
  [[maybe_unused]] CqDiskCallLog* previous = g_pLog.exchange(this);
  assert(previous == nullptr && "one disk call log at a time");
}

CqDiskCallLog::~CqDiskCallLog() { g_pLog.store(nullptr); }

// Returns a copy, so the caller can read it without holding the lock.
std::vector<CqDiskCall> CqDiskCallLog::fnGetCalls() const {
  std::lock_guard lock(m_mutex);
  return m_arrCalls;
}

void CqDiskCallLog::fnClear() {
  std::lock_guard lock(m_mutex);
  m_arrCalls.clear();
}

void CqDiskCallLog::fnFailFolderFlushes(std::function<bool(const std::filesystem::path& folder)> fails) {
  std::lock_guard lock(m_mutex);
  m_fnFailFolderFlush = std::move(fails);
}

// Normalizes the folder so that spellings with and without a trailing slash match: "a/b/" has an
// empty filename, so it becomes "a/b". The predicate runs under the log's mutex.
bool CqDiskCallLog::fnFolderFlushFails(const std::filesystem::path& folder) {
  CqDiskCallLog* log = g_pLog.load(std::memory_order_acquire);
  if (!log) return false;
  std::filesystem::path key = folder.lexically_normal();
  if (!key.has_filename() && key.has_parent_path()) key = key.parent_path();
  std::lock_guard lock(log->m_mutex);
  return log->m_fnFailFolderFlush && log->m_fnFailFolderFlush(key);
}

void CqDiskCallLog::fnRecord(CqDiskCallLog& log, CqDiskCall call) {
  std::lock_guard lock(log.m_mutex);
  log.m_arrCalls.push_back(std::move(call));
}

void CqDiskCallLog::fnRecordFile(CqDiskCall::EKind kind, int fd, const std::filesystem::path& path,
                                 const std::filesystem::path& to) {
  CqDiskCallLog* log = g_pLog.load(std::memory_order_acquire);
  if (!log) return;
  // Zeroed, so a failed fstat records inode 0 and mode 0.
  struct stat st {};
  const bool known = fstat(fd, &st) == 0;
  // Only a sync records a mode, and only its permission bits (07777).
  CqDiskCall call{kind, path, to, known ? static_cast<uint64_t>(st.st_ino) : 0,
                  kind == CqDiskCall::kSyncFile && known ? static_cast<uint32_t>(st.st_mode & 07777) : 0u, {}};
  if (kind == CqDiskCall::kSyncFile && log->m_bKeepBytes && S_ISREG(st.st_mode)) {
    // Read through a descriptor of its own: the writer's may be write-only.
    const int reader = ::open(("/proc/self/fd/" + std::to_string(fd)).c_str(), O_RDONLY | O_CLOEXEC);
    // Sized from fstat. The loop stops at end of file or on an error, and the buffer shrinks to
    // what was read, so a file that shrank meanwhile gives fewer bytes, and an open that failed
    // gives none.
    call.m_bytes.resize(static_cast<size_t>(st.st_size));
    size_t done = 0;
    while (reader >= 0 && done < call.m_bytes.size()) {
      const ssize_t n = ::pread(reader, call.m_bytes.data() + done, call.m_bytes.size() - done, static_cast<off_t>(done));
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    call.m_bytes.resize(done);
    if (reader >= 0) ::close(reader);
  }
  fnRecord(*log, std::move(call));
}

void CqDiskCallLog::fnRecordName(CqDiskCall::EKind kind, const std::filesystem::path& path,
                                 const std::filesystem::path& to) {
  CqDiskCallLog* log = g_pLog.load(std::memory_order_acquire);
  if (!log) return;
  uint64_t file = 0;
  struct stat st {};
  // Renames and writes record the inode of the destination when one is given, else of the path.
  // lstat gives a symlink's own inode.
  if ((kind == CqDiskCall::kRename || kind == CqDiskCall::kWrite) && lstat((to.empty() ? path : to).c_str(), &st) == 0)
    file = static_cast<uint64_t>(st.st_ino);
  fnRecord(*log, {kind, path, to, file, 0, {}});
}
