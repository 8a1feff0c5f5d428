#include "platform/Files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <random>

#include "platform/DiskCallLog.h"
#include "platform/Text.h"
#include "platform/UpdateFile.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kAttrName = "user.tamso.attributes";
constexpr uint32_t kKeptAttributes = kFileAttributeHidden | kFileAttributeArchive | kFileAttributeNotContentIndexed;

// Where extended attributes are missing, the attributes live here.
std::mutex g_attrMutex;
std::map<std::string, uint32_t>& fnAttrTable() {
  static std::map<std::string, uint32_t> table;
  return table;
}

std::string fnKeyOf(const fs::path& p) {
  std::error_code ec;
  fs::path c = fs::weakly_canonical(p, ec);
  return (ec ? p : c).string();
}

uint32_t fnReadKept(const fs::path& path) {
  char buf[16] = {};
  ssize_t n = getxattr(path.c_str(), kAttrName, buf, sizeof buf - 1);
  if (n > 0) return static_cast<uint32_t>(std::strtoul(buf, nullptr, 10)) & kKeptAttributes;
  if (n < 0 && (errno == ENOTSUP || errno == EOPNOTSUPP)) {
    std::lock_guard lock(g_attrMutex);
    auto it = fnAttrTable().find(fnKeyOf(path));
    return it == fnAttrTable().end() ? 0 : it->second;
  }
  return 0;
}

bool fnWriteKept(const fs::path& path, uint32_t kept) {
  const std::string v = std::to_string(kept);
  int rc = kept ? setxattr(path.c_str(), kAttrName, v.data(), v.size(), 0) : removexattr(path.c_str(), kAttrName);
  if (rc == 0 || (!kept && errno == ENODATA)) return true;
  if (errno == ENOTSUP || errno == EOPNOTSUPP) {
    std::lock_guard lock(g_attrMutex);
    if (kept)
      fnAttrTable()[fnKeyOf(path)] = kept;
    else
      fnAttrTable().erase(fnKeyOf(path));
    return true;
  }
  return false;
}

uint32_t fnAttributesOf(const fs::path& path, const struct stat& st) {
  uint32_t a = fnReadKept(path);
  if (S_ISDIR(st.st_mode)) a |= kFileAttributeDirectory;
  if (!(st.st_mode & S_IWUSR)) a |= kFileAttributeReadOnly;
  return a ? a : kFileAttributeNormal;
}

}  // namespace

uint32_t fnGetFileAttributes(const fs::path& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return kInvalidFileAttributes;
  return fnAttributesOf(path, st);
}

bool fnSetFileAttributes(const fs::path& path, uint32_t attributes) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return false;
  if (attributes == kFileAttributeNormal) attributes = 0;
  const bool readOnly = attributes & kFileAttributeReadOnly;
  const mode_t mode = readOnly ? (st.st_mode & ~mode_t(0222)) : (st.st_mode | S_IWUSR);
  auto setMode = [&] { return (mode & 07777) == (st.st_mode & 07777) || chmod(path.c_str(), mode & 07777) == 0; };
  // The extended attribute is written while the file is writable: a user's
  // attributes cannot change on a file without write permission.
  if (readOnly) return fnWriteKept(path, attributes & kKeptAttributes) && setMode();
  return setMode() && fnWriteKept(path, attributes & kKeptAttributes);
}

namespace {

// Takes a writer's lock on a regular file without waiting; false when
// another holds it (a live writer, or a clean-up of leftovers).
bool fnLockSaveFile(int fd) {
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) return false;
  struct stat st {};
  return fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

// The same for a named file just made; false too when a clean-up took it
// for a leftover and removed it before the lock was taken.
bool fnLockNewFile(int fd) {
  struct stat st {};
  return fnLockSaveFile(fd) && fstat(fd, &st) == 0 && st.st_nlink > 0;
}

// A new empty file "<prefix><hex>.tmp" made with O_EXCL and `mode` (less
// the umask), open for writing: its path and descriptor. With `lock` the
// file is locked as a writer's (see fnRemoveLeftovers) until it is closed.
std::optional<std::pair<fs::path, int>> fnOpenUniqueFile(const fs::path& folder, std::string_view prefix, mode_t mode,
                                                         bool lock = false) {
  static std::atomic<uint32_t> counter{static_cast<uint32_t>(std::random_device{}())};
  for (int attempt = 0; attempt < 1000; ++attempt) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "%X", (counter.fetch_add(1) ^ static_cast<uint32_t>(getpid() << 16)) & 0xFFFFF);
    fs::path p = folder / (std::string(prefix) + hex + ".tmp");
    int fd = ::open(p.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC | O_NOFOLLOW, mode);
    if (fd >= 0 && lock && !fnLockNewFile(fd)) {
      // A clean-up took it for a leftover in the moment before the lock.
      ::close(fd);
      continue;
    }
    if (fd >= 0) return std::pair{std::move(p), fd};
    if (errno != EEXIST) return std::nullopt;
  }
  return std::nullopt;
}

std::optional<fs::path> fnCreateUniqueFile(const fs::path& folder, std::string_view prefix, mode_t mode) {
  auto file = fnOpenUniqueFile(folder, prefix, mode);
  if (!file) return std::nullopt;
  ::close(file->second);
  return std::move(file->first);
}

bool fnWriteAll(int fd, std::span<const uint8_t> bytes) {
  if (!bytes.empty()) CqDiskCallLog::fnRecordFile(CqDiskCall::kWrite, fd);
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n == 0) errno = ENOSPC;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// Flushes the file's bytes to the device. A file system that cannot (a
// pipe, some special files) has nothing to flush.
bool fnSyncFd(int fd) {
  if (::fsync(fd) != 0 && errno != EINVAL) return false;
  CqDiskCallLog::fnRecordFile(CqDiskCall::kSyncFile, fd);
  return true;
}

// Flushes the regular file `path` names (never a link) to the device.
bool fnSyncFileAt(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat st {};
  const bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && fnSyncFd(fd);
  ::close(fd);
  return ok;
}

// Renames `from` to `to`, replacing it or not, and records it.
bool fnRenameFile(const fs::path& from, const fs::path& to, bool replace) {
  const int rc = replace ? ::rename(from.c_str(), to.c_str())
                         : ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE);
  if (rc != 0) return false;
  CqDiskCallLog::fnRecordName(CqDiskCall::kRename, from, to);
  return true;
}

fs::path fnFolderOf(const fs::path& path) { return path.has_parent_path() ? path.parent_path() : fs::path("."); }

// Appends `length` bytes of `from` at `offset` to `to` at its position: in
// the kernel where it can, else through 1 MiB blocks. False when `from`
// gives fewer.
bool fnCopyRange(const CqReadOnlyFile& from, uint64_t offset, uint64_t length, int to) {
  if (to < 0 || !from.fnIsOpen()) return false;
  if (length > 0) CqDiskCallLog::fnRecordFile(CqDiskCall::kWrite, to);
  loff_t at = static_cast<loff_t>(offset);
  while (length > 0) {
    const size_t chunk = static_cast<size_t>(std::min<uint64_t>(length, size_t{1} << 30));
    const ssize_t n = ::copy_file_range(from.fnGetHandle(), &at, to, nullptr, chunk, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP)) break;
    if (n <= 0) return false;  // an error, or the file ended early
    length -= static_cast<uint64_t>(n);
  }
  std::vector<uint8_t> block;
  while (length > 0) {
    block.resize(static_cast<size_t>(std::min<uint64_t>(length, size_t{1} << 20)));
    if (from.fnReadAt(static_cast<uint64_t>(at), block) != block.size() || !fnWriteAll(to, block)) return false;
    at += static_cast<loff_t>(block.size());
    length -= block.size();
  }
  return true;
}

// Copies `source` whole (its size at opening) into a new "<prefix><hex>.tmp"
// in `folder`, locked (see fnRemoveLeftovers), with the source's mode and
// the `kept` attributes; flushed when `durable`. Its path and the
// descriptor that holds the lock; nothing, and no file left, on failure.
std::optional<std::pair<fs::path, int>> fnCopyToLockedFile(const CqReadOnlyFile& source, const fs::path& folder,
                                                           std::string_view prefix, bool durable, uint32_t kept = 0) {
  struct stat st {};
  if (!source.fnIsOpen() || fstat(source.fnGetHandle(), &st) != 0) return std::nullopt;
  auto temp = fnOpenUniqueFile(folder, prefix, 0600, true);
  if (!temp) return std::nullopt;
  const auto& [path, fd] = *temp;
  // While the copy is still writable: a read-only mode comes with the copy.
  if (kept) fnWriteKept(path, kept);
  // A new file, never truncated: nothing makes the file system flush it
  // early on its close.
  if (fnCopyRange(source, 0, source.fnGetSize(), fd) && ::fchmod(fd, st.st_mode & 07777) == 0 &&
      (!durable || fnSyncFd(fd)))
    return temp;
  // A failed copy goes while it is still locked, so no clean-up meets it.
  ::unlink(path.c_str());
  ::close(fd);
  return std::nullopt;
}

}  // namespace

std::optional<fs::path> fnCreateTempFile(const fs::path& folder, std::string_view prefix) {
  return fnCreateUniqueFile(folder, prefix, 0600);
}

std::optional<fs::path> fnCopyToTempFile(const CqReadOnlyFile& source, const fs::path& folder, std::string_view prefix,
                                         bool durable) {
  auto temp = fnCopyToLockedFile(source, folder, prefix, durable);
  if (!temp) return std::nullopt;
  if (::close(temp->second) != 0) {
    ::unlink(temp->first.c_str());
    return std::nullopt;
  }
  return std::move(temp->first);
}

bool fnFileExists(const fs::path& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0;
}

bool fnIsDirectory(const fs::path& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

namespace {

std::optional<CqFileIdentity> fnIdentityOf(int rc, const struct stat& st) {
  if (rc != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  auto ns = [](const timespec& t) { return int64_t{t.tv_sec} * 1000000000 + t.tv_nsec; };
  return CqFileIdentity{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino),
                        static_cast<uint64_t>(st.st_size), ns(st.st_mtim), ns(st.st_ctim)};
}

}  // namespace

std::optional<CqFileIdentity> fnGetFileIdentity(const fs::path& path) {
  struct stat st {};
  const int rc = stat(path.c_str(), &st);
  return fnIdentityOf(rc, st);
}

std::optional<CqFileIdentity> fnGetFileIdentity(const CqReadOnlyFile& file) {
  struct stat st {};
  const int rc = file.fnIsOpen() ? fstat(file.fnGetHandle(), &st) : -1;
  return fnIdentityOf(rc, st);
}

std::optional<CqFileIdentity> fnGetSettledFileIdentity(const fs::path& path) {
  std::optional<CqFileIdentity> file = fnGetFileIdentity(path);
  const int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                          std::chrono::system_clock::now().time_since_epoch()).count();
  // Its content time decides: any later write of the content moves it on
  // (a change of status alone leaves the content as it was, and the
  // identity still tells it).
  constexpr int64_t kSettled = int64_t{3} * 1000000000;
  if (file && file->m_nModified < now - kSettled) return file;
  return std::nullopt;
}

std::optional<uint64_t> fnGetFileSize(const fs::path& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return static_cast<uint64_t>(st.st_size);
}

bool fnCreateDirectory(const fs::path& path) {
  std::error_code ec;
  fs::create_directories(path, ec);
  return fnIsDirectory(path);
}

bool fnRemoveDirectory(const fs::path& path) { return fnIsDirectory(path) && ::rmdir(path.c_str()) == 0; }

bool fnDeleteFile(const fs::path& path) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return false;
  if (::unlink(path.c_str()) != 0) return false;
  CqDiskCallLog::fnRecordName(CqDiskCall::kRemove, path);
  std::lock_guard lock(g_attrMutex);
  fnAttrTable().erase(fnKeyOf(path));
  return true;
}

bool fnCopyFile(const fs::path& from, const fs::path& to, bool failIfExists, bool durable) {
  std::error_code ec;
  if (!fs::is_regular_file(from, ec)) return false;
  const auto opt = failIfExists ? fs::copy_options::none : fs::copy_options::overwrite_existing;
  if (!fs::copy_file(from, to, opt, ec) || ec) return false;
  CqDiskCallLog::fnRecordName(CqDiskCall::kWrite, to);
  return !durable || fnSyncFile(to);
}

bool fnSyncFile(const fs::path& path) { return fnSyncFileAt(path) && fnSyncFolder(fnFolderOf(path)); }

bool fnSyncFolder(const fs::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  // A file system that keeps no folder on a device (EINVAL) has nothing to
  // flush. A test's log may have the device fail the flush.
  const bool failed = CqDiskCallLog::fnFolderFlushFails(folder);
  const bool ok = !failed && (::fsync(fd) == 0 || errno == EINVAL);
  ::close(fd);
  if (failed) errno = EIO;
  if (ok) CqDiskCallLog::fnRecordName(CqDiskCall::kSyncFolder, folder);
  return ok;
}

namespace {

// A file moved to another file system: copied beside the target, flushed and
// renamed into place, so the target is the old file or the whole new one,
// never half of either; the source goes only then.
CqMoveResult fnMoveFileAcross(const fs::path& from, const fs::path& to, bool replace, uint32_t kept, bool durable) {
  // Locked until it is renamed or removed: a clean-up of leftovers passes it
  // by. Flushed whether or not the move is to be durable: the source goes
  // only once its copy is on the device.
  auto temp = fnCopyToLockedFile(CqReadOnlyFile(from), fnFolderOf(to), "~qd", true, kept);
  if (!temp) return CqMoveResult::kNotMoved;
  const auto& [path, fd] = *temp;
  const bool renamed = fnRenameFile(path, to, replace);
  if (!renamed) ::unlink(path.c_str());
  ::close(fd);
  if (!renamed) return CqMoveResult::kNotMoved;
  // The new name not on the device: the source stays, so that a power cut
  // cannot take both.
  if (!fnSyncFolder(fnFolderOf(to))) return CqMoveResult::kMovedNotFlushed;
  fnDeleteFile(from);
  if (durable && !fnSyncFolder(fnFolderOf(from))) return CqMoveResult::kMovedNotFlushed;
  return CqMoveResult::kMoved;
}

}  // namespace

CqMoveResult fnMoveFile(const fs::path& from, const fs::path& to, bool replace, bool durable) {
  struct stat st {};
  if (lstat(from.c_str(), &st) != 0) return CqMoveResult::kNotMoved;
  const uint32_t kept = fnReadKept(from);  // hidden and the like go along
  // A file's bytes reach the device before its new name does: a name kept
  // through a power cut never stands for bytes that were lost.
  if (durable && S_ISREG(st.st_mode) && !fnSyncFileAt(from)) return CqMoveResult::kNotMoved;
  CqMoveResult moved;
  // renameat2(RENAME_NOREPLACE) closes the gap between the check and the move.
  if (fnRenameFile(from, to, replace)) {
    moved = CqMoveResult::kMoved;
    if (durable) {
      const fs::path fromFolder = fnFolderOf(from), toFolder = fnFolderOf(to);
      bool synced = fnSyncFolder(toFolder);
      std::error_code ec;
      if (!fs::equivalent(fromFolder, toFolder, ec)) synced = fnSyncFolder(fromFolder) && synced;
      if (!synced) moved = CqMoveResult::kMovedNotFlushed;
    }
  } else if (errno != EXDEV || (!replace && fnFileExists(to))) {
    return CqMoveResult::kNotMoved;
  } else if (!S_ISDIR(st.st_mode)) {
    moved = fnMoveFileAcross(from, to, replace, kept, durable);
  } else {
    // A folder across file systems: copied whole, then the source removed.
    std::error_code ec;
    fs::copy(from, to,
             fs::copy_options::recursive | (replace ? fs::copy_options::overwrite_existing : fs::copy_options::none),
             ec);
    if (!ec) moved = CqMoveResult::kMoved;
    if (moved) fs::remove_all(from, ec);
  }
  if (moved && kept) {
    fnWriteKept(to, kept);  // carries a table entry; an extended attribute came along already
    // A source kept beside its unflushed copy keeps its attributes too.
    struct stat left {};
    std::lock_guard lock(g_attrMutex);
    if (lstat(from.c_str(), &left) != 0) fnAttrTable().erase(fnKeyOf(from));
  }
  // Moved but not flushed where it was to be: the file is at its target,
  // and the caller learns that the move is not kept for certain.
  return moved;
}

CqReadOnlyFile::CqReadOnlyFile(const fs::path& path) {
  // O_NONBLOCK: a pipe put where a file belongs is refused below, not waited on.
  m_fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  struct stat st {};
  if (m_fd >= 0 && fstat(m_fd, &st) == 0 && S_ISREG(st.st_mode)) {
    m_nSize = static_cast<uint64_t>(st.st_size);
    return;
  }
  if (m_fd >= 0) ::close(m_fd);
  m_fd = -1;
}

CqReadOnlyFile::~CqReadOnlyFile() {
  if (m_fd >= 0) ::close(m_fd);
}

size_t CqReadOnlyFile::fnReadAt(uint64_t offset, std::span<uint8_t> bytes) const {
  size_t done = 0;
  while (m_fd >= 0 && done < bytes.size()) {
    const ssize_t n = ::pread(m_fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  return done;
}

namespace {

template <class Buffer>
std::optional<Buffer> fnReadWholeFileInto(const fs::path& path, uint64_t maxBytes) {
  const CqReadOnlyFile file(path);
  if (!file.fnIsOpen() || file.fnGetSize() > maxBytes) return std::nullopt;
  Buffer bytes(static_cast<size_t>(file.fnGetSize()), 0);
  bytes.resize(file.fnReadAt(0, {reinterpret_cast<uint8_t*>(bytes.data()), bytes.size()}));
  return bytes;
}

}  // namespace

std::optional<std::vector<uint8_t>> fnReadWholeFile(const fs::path& path, uint64_t maxBytes) {
  return fnReadWholeFileInto<std::vector<uint8_t>>(path, maxBytes);
}

std::optional<std::string> fnReadWholeFileText(const fs::path& path, uint64_t maxBytes) {
  return fnReadWholeFileInto<std::string>(path, maxBytes);
}

bool fnWriteFileAtomic(const fs::path& path, std::span<const uint8_t> bytes, bool durable) {
  CqSaveFile file(path);
  return file.fnWrite(bytes) && file.fnCommit(durable);
}

bool fnFileHoldsBytes(const fs::path& path, std::span<const uint8_t> bytes) {
  const CqReadOnlyFile file(path);
  if (!file.fnIsOpen() || file.fnGetSize() != bytes.size()) return false;
  // Compared a block at a time: a file that differs early costs little.
  std::vector<uint8_t> block(std::min<size_t>(bytes.size(), size_t{1} << 20));
  for (size_t at = 0; at < bytes.size();) {
    const size_t n = std::min(block.size(), bytes.size() - at);
    if (file.fnReadAt(at, {block.data(), n}) != n || std::memcmp(block.data(), bytes.data() + at, n) != 0) return false;
    at += n;
  }
  return true;
}

bool fnWriteFileIfChanged(const fs::path& path, std::span<const uint8_t> bytes, bool durable) {
  try {
    CqUpdateFile file(path);
    file.fnWrite(bytes.data(), bytes.size());
    return file.fnCommit(durable);
  } catch (const std::exception&) {
    return false;
  }
}

namespace {

// "~qd<name>." and ".tmp" around the hexadecimal number of a save's named
// temporary file; long names are cut so the whole stays a valid name.
std::string fnSaveTempPrefix(const fs::path& target) {
  std::string name = target.filename().string();
  if (name.size() > 200) name.resize(200);
  return "~qd" + name + ".";
}

bool fnIsHexDigits(std::string_view s) {
  return !s.empty() && s.size() <= 8 && std::all_of(s.begin(), s.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
}


}  // namespace

bool fnIsLeftoverName(std::string_view name) {
  if (!name.starts_with("~qd") || !name.ends_with(".tmp") || name.size() < 3 + 4 + 1) return false;
  const std::string_view stem = name.substr(3, name.size() - 3 - 4);
  if (fnIsHexDigits(stem)) return true;  // a copy's
  // A save's: the target's name, ".", the number.
  const size_t dot = stem.rfind('.');
  return dot != std::string_view::npos && dot > 0 && fnIsHexDigits(stem.substr(dot + 1));
}

int fnRemoveLeftovers(const fs::path& folder, const std::function<bool(std::string_view name)>& keep) {
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return 0;
  int removed = 0;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (!fnIsLeftoverName(name) || (keep && keep(name))) continue;
    const int fd = ::openat(::dirfd(dir), entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat st {};
    // Held by a live copy or save: its writer keeps the lock until it
    // renames or removes it.
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink > 0 && fnLockSaveFile(fd) &&
        ::unlinkat(::dirfd(dir), entry->d_name, 0) == 0)
      ++removed;
    ::close(fd);
  }
  ::closedir(dir);
  return removed;
}

CqSaveFile::CqSaveFile(const fs::path& target) : m_target(target) {
  const fs::path folder = fnFolderOf(target);
  // Made as any new file is (0666 less the umask).
  m_fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
  if (m_fd >= 0 && access("/proc/self/fd", X_OK) == 0) {
    if (fnLockSaveFile(m_fd)) return;
  }
  if (m_fd >= 0) ::close(m_fd);
  m_fd = -1;
  // No unnamed files here: a named one, locked at once.
  static std::atomic<uint32_t> counter{static_cast<uint32_t>(std::random_device{}())};
  for (int attempt = 0; attempt < 1000; ++attempt) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "%X", counter.fetch_add(1) ^ static_cast<uint32_t>(getpid()) << 12);
    fs::path p = folder / (fnSaveTempPrefix(target) + hex + ".tmp");
    const int fd = ::open(p.c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      m_nError = errno;
      return;
    }
    // A clean-up that took it for a leftover in the moment before the lock.
    if (!fnLockNewFile(fd)) {
      ::close(fd);
      continue;
    }
    m_fd = fd;
    m_named = p;
    return;
  }
  m_nError = EEXIST;
}

CqSaveFile::~CqSaveFile() {
  if (m_fd < 0) return;
  if (!m_named.empty()) ::unlink(m_named.c_str());
  ::close(m_fd);
}

bool CqSaveFile::fnWrite(std::span<const uint8_t> bytes) { return fnKeepError(m_fd >= 0 && fnWriteAll(m_fd, bytes)); }

bool CqSaveFile::fnCopyFrom(const CqReadOnlyFile& from, uint64_t offset, uint64_t length) {
  return fnKeepError(fnCopyRange(from, offset, length, m_fd));
}

bool CqSaveFile::fnKeepError(bool ok) {
  if (!ok && m_nError == 0) m_nError = errno ? errno : EIO;
  return ok;
}

bool CqSaveFile::fnCommit(bool durable) {
  if (m_fd < 0) return fnKeepError(false);
  // The mode first: a change of it after the flush could be lost to a
  // power cut that keeps the file.
  struct stat st {};
  if (stat(m_target.c_str(), &st) == 0) ::fchmod(m_fd, st.st_mode & 07777);
  bool ok = !durable || fnSyncFd(m_fd);
  if (ok && m_named.empty()) {
    // The unnamed file gets a name beside the target for the rename; the
    // lock comes along, so no clean-up takes it meanwhile.
    const std::string self = "/proc/self/fd/" + std::to_string(m_fd);
    static std::atomic<uint32_t> counter{static_cast<uint32_t>(std::random_device{}())};
    for (int attempt = 0; attempt < 1000 && m_named.empty(); ++attempt) {
      char hex[16];
      std::snprintf(hex, sizeof hex, "%X", counter.fetch_add(1) ^ static_cast<uint32_t>(getpid()) << 12);
      fs::path p = fnFolderOf(m_target) / (fnSaveTempPrefix(m_target) + hex + ".tmp");
      if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, p.c_str(), AT_SYMLINK_FOLLOW) == 0) m_named = p;
      else if (errno != EEXIST) break;
    }
    ok = !m_named.empty();
    if (ok) CqDiskCallLog::fnRecordFile(CqDiskCall::kRename, m_fd, {}, m_named);
  }
  if (ok) ok = fnRenameFile(m_named, m_target, true);
  if (ok) m_named.clear();  // it is the target now
  // Closing releases the lock; a failed file goes with the destructor.
  if (ok) {
    ::close(m_fd);
    m_fd = -1;
    // The new name reaches the device too: nothing that names the target
    // afterwards can outlive it through a power cut.
    if (durable) ok = fnSyncFolder(fnFolderOf(m_target));
  }
  return fnKeepError(ok);
}

bool fnMatchWildcard(std::u16string_view pattern, std::u16string_view name) {
  // Iterative matcher with one backtrack point for the last "*".
  size_t p = 0, n = 0, starP = std::u16string_view::npos, starN = 0;
  while (n < name.size()) {
    if (p < pattern.size() && (pattern[p] == u'?' || fnAsciiLower(pattern[p]) == fnAsciiLower(name[n]))) {
      ++p, ++n;
    } else if (p < pattern.size() && pattern[p] == u'*') {
      starP = p++;
      starN = n;
    } else if (starP != std::u16string_view::npos) {
      p = starP + 1;
      n = ++starN;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == u'*') ++p;
  // "*.*" also matches names without a dot, as file patterns always have.
  if (p + 2 == pattern.size() && pattern[p] == u'.' && pattern[p + 1] == u'*') return true;
  return p == pattern.size();
}

namespace {

// A name as the program sees it. Names on disk need not be UTF-8 (a file
// unpacked from an old zip); their bad bytes read as U+FFFD instead of
// throwing, as the path's own conversion would.
std::u16string fnNameOf(const fs::path& path) { return fnUtf8ToUtf16(path.filename().native()); }

}  // namespace

bool CqFileFind::fnFindFile(const fs::path& pattern) {
  m_entries.clear();
  m_nIndex = 0;
  const fs::path folder = pattern.has_parent_path() ? pattern.parent_path() : fs::path(".");
  const std::u16string mask = fnNameOf(pattern);
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code statEc;  // a dangling link is no folder, and no reason to stop
    if (fnMatchWildcard(mask, fnNameOf(it->path()))) m_entries.push_back({it->path(), it->is_directory(statEc)});
  }
  std::sort(m_entries.begin(), m_entries.end(), [](const Entry& a, const Entry& b) { return a.m_path < b.m_path; });
  return !m_entries.empty();
}

bool CqFileFind::fnFindNextFile() {
  if (m_nIndex + 1 >= m_entries.size()) {
    m_nIndex = m_entries.size();
    return false;
  }
  ++m_nIndex;
  return true;
}

fs::path CqFileFind::fnGetFilePath() const { return m_nIndex < m_entries.size() ? m_entries[m_nIndex].m_path : fs::path(); }
std::u16string CqFileFind::fnGetFileName() const { return fnNameOf(fnGetFilePath()); }
bool CqFileFind::fnIsDirectory() const { return m_nIndex < m_entries.size() && m_entries[m_nIndex].m_bDirectory; }
uint64_t CqFileFind::fnGetLength() const { return fnGetFileSize(fnGetFilePath()).value_or(0); }
uint32_t CqFileFind::fnGetAttributes() const { return fnGetFileAttributes(fnGetFilePath()); }
