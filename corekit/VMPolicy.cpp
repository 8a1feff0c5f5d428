#include "corekit/VMPolicy.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <exception>

#include "Config.h"
#include "Resources.h"
#include "corekit/PowerStr.h"
#include "platform/Folders.h"
#include "platform/System.h"

namespace {

// The folder text may hold at most this many bytes, so that the folder and
// the pattern "~qd*.tmp" fit a buffer of 260 bytes with its terminator.
constexpr size_t kMaxFolder = CqVMPolicy::kMaxPath - 1 - 8;

// Physical memory times the percentage, saturated to 32 bits.
uint32_t fnBudget(uint64_t total, uint32_t percent) {
  const unsigned __int128 bytes = static_cast<unsigned __int128>(total) * percent / 100;
  return bytes > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(bytes);
}

std::string fnTempFolderText() {
  try {
    std::string t = fnGetTempFolder().string();
    if (t.empty() || t.back() != '/') t.push_back('/');
    return t;
  } catch (const std::exception&) {
    return {};
  }
}

// The bytes free for the caller on the file system of `folder`, asking the
// nearest existing folder on the way up when it does not exist yet.
bool fnFreeBytes(std::string folder, uint64_t& free) {
  for (;;) {
    struct statvfs st;
    if (statvfs(folder.c_str(), &st) == 0) {
      free = static_cast<uint64_t>(st.f_bavail) * st.f_frsize;
      return true;
    }
    if (errno != ENOENT) return false;
    while (!folder.empty() && folder.back() == '/') folder.pop_back();
    const size_t slash = folder.rfind('/');
    if (slash == std::string::npos) return false;
    folder.resize(slash + 1);
  }
}

// "~qd" followed by 1 to 8 hexadecimal digits and ".tmp": the names the
// allocator gives its swap files.
bool fnIsSwapFileName(const char* name) {
  const size_t n = std::strlen(name);
  if (n < 8 || n > 15 || std::strncmp(name, "~qd", 3) != 0 || std::strcmp(name + n - 4, ".tmp") != 0) return false;
  for (size_t i = 3; i < n - 4; ++i)
    if (!std::isxdigit(static_cast<unsigned char>(name[i]))) return false;
  return true;
}

}  // namespace

CqVMPolicy::CqVMPolicy()
    : m_bDiskEnabled{true, false, false, false},
      m_szDiskPath{},
      m_nMemPercent(100),
      m_bMemEnabled(false),
      m_nMemBudget(fnBudget(fnGetTotalPhysicalMemory(), 100)),
      m_nMemUsed(0) {
  fnStoreDisk(0, fnTempFolderText());
}

bool CqVMPolicy::fnStoreDisk(unsigned int i, const std::string& path) {
  if (i >= kDiskCount || path.size() > kMaxFolder) return false;
  std::memcpy(m_szDiskPath[i], path.data(), path.size());
  m_szDiskPath[i][path.size()] = '\0';
  return true;
}

std::string CqVMPolicy::fnGetDisk(unsigned int i) const { return i < kDiskCount ? m_szDiskPath[i] : ""; }

bool CqVMPolicy::fnSetDisk(unsigned int i, const char* path) {
  if (i >= kDiskCount) return false;
  if (!path || !*path) {
    m_szDiskPath[i][0] = '\0';
    m_bDiskEnabled[i] = false;
    return true;
  }
  if (path[0] != '/') return false;
  CqPowerStr folder{std::string(path)};
  folder.fnAppendSlash();
  return fnStoreDisk(i, folder);
}

void CqVMPolicy::fnGetDiskFreeSpace(unsigned int i, ULARGE_INTEGER& free) const {
  free.QuadPart = 0;
  if (i >= kDiskCount || !m_szDiskPath[i][0]) return;
  struct statvfs st;
  if (statvfs(m_szDiskPath[i], &st) == 0) free.QuadPart = static_cast<uint64_t>(st.f_bavail) * st.f_frsize;
}

void CqVMPolicy::fnComputeBudget() {
  m_nMemBudget = fnBudget(fnGetTotalPhysicalMemory(), m_bMemEnabled ? m_nMemPercent : 100);
}

bool CqVMPolicy::fnSerialize(bool load) {
  if (load) {
    for (unsigned i = 0; i < kDiskCount; ++i) {
      if (auto flag = fnReadConfigInt(kIdsSecVMPolicy, kIdsScratchFlag1 + i)) m_bDiskEnabled[i] = *flag == 1;
      const auto path = fnReadConfig(kIdsSecVMPolicy, kIdsScratchPath1 + i);
      bool stored = false;
      if (path && (*path)[0] == '/') {
        CqPowerStr folder(*path);
        folder.fnAppendSlash();
        stored = fnStoreDisk(i, folder);
      }
      if (stored) continue;
      // No usable folder: disk 1 falls back to the temporary folder, the
      // others are cleared and disabled.
      if (i == 0) {
        fnStoreDisk(0, fnTempFolderText());
      } else {
        m_szDiskPath[i][0] = '\0';
        m_bDiskEnabled[i] = false;
      }
    }
    if (auto percent = fnReadConfigInt(kIdsSecVMPolicy, kIdsMemPercent))
      m_nMemPercent = static_cast<uint32_t>(*percent < 0 ? 0 : *percent);
    if (auto enabled = fnReadConfigInt(kIdsSecVMPolicy, kIdsMemEnabled)) m_bMemEnabled = *enabled == 1;
    fnComputeBudget();
    return true;
  }
  for (unsigned i = 0; i < kDiskCount; ++i) {
    if (!fnWriteConfig(kIdsSecVMPolicy, kIdsScratchFlag1 + i, m_bDiskEnabled[i] ? "1" : "0")) return false;
    if (!fnWriteConfig(kIdsSecVMPolicy, kIdsScratchPath1 + i, m_szDiskPath[i])) return false;
  }
  if (!fnWriteConfig(kIdsSecVMPolicy, kIdsMemPercent, std::to_string(m_nMemPercent))) return false;
  return fnWriteConfig(kIdsSecVMPolicy, kIdsMemEnabled, m_bMemEnabled ? "1" : "0");
}

bool CqVMPolicy::fnSearchAvail(unsigned long size, bool ramAllowed, std::string& folder) {
  folder.clear();
  if (ramAllowed && static_cast<uint64_t>(m_nMemUsed.load()) + size <= m_nMemBudget) return true;
  for (unsigned i = 0; i < kDiskCount; ++i) {
    if (!m_bDiskEnabled[i] || !m_szDiskPath[i][0]) continue;
    uint64_t free = 0;
    if (!fnFreeBytes(m_szDiskPath[i], free)) free = 0;
    // Swap files are allocated in full, so a disk needs room for the whole
    // block whatever its size.
    if (free <= size) continue;
    struct stat st;
    if (stat(m_szDiskPath[i], &st) != 0) {
      if (mkdir(m_szDiskPath[i], 0700) != 0 && errno != EEXIST) return false;
    } else if (!S_ISDIR(st.st_mode)) {
      return false;
    }
    folder = m_szDiskPath[i];
    return true;
  }
  return false;
}

void CqVMPolicy::fnConsumeRAM(unsigned long size) {
  // Saturates rather than wraps.
  uint32_t used = m_nMemUsed.load();
  uint32_t next;
  do {
    const uint64_t sum = static_cast<uint64_t>(used) + size;
    next = sum > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(sum);
  } while (!m_nMemUsed.compare_exchange_weak(used, next));
}

void CqVMPolicy::fnReleaseRAM(unsigned long size) {
  // Never below 0, even for a release that was not consumed.
  uint32_t used = m_nMemUsed.load();
  uint32_t next;
  do {
    next = used > size ? used - static_cast<uint32_t>(size) : 0;
  } while (!m_nMemUsed.compare_exchange_weak(used, next));
}

bool CqVMPolicy::fnTryConsumeRAM(unsigned long size) {
  uint32_t used = m_nMemUsed.load();
  for (;;) {
    const uint64_t next = static_cast<uint64_t>(used) + size;
    if (next > m_nMemBudget) return false;
    if (m_nMemUsed.compare_exchange_weak(used, static_cast<uint32_t>(next))) return true;
  }
}

void CqVMPolicy::fnDeleteVMFiles() {
  const uid_t me = geteuid();
  for (unsigned i = 0; i < kDiskCount; ++i) {
    if (!m_szDiskPath[i][0]) continue;
    const int dirFd = ::open(m_szDiskPath[i], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0) continue;
    DIR* dir = fdopendir(dirFd);
    if (!dir) {
      ::close(dirFd);
      continue;
    }
    while (dirent* e = readdir(dir)) {
      if (!fnIsSwapFileName(e->d_name)) continue;
      struct stat st;
      if (fstatat(dirFd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      if (!S_ISREG(st.st_mode) || st.st_uid != me) continue;
      // A live block's file is locked by its process (this one included).
      const int fd = openat(dirFd, e->d_name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
      if (fd < 0) continue;
      if (flock(fd, LOCK_EX | LOCK_NB) == 0) unlinkat(dirFd, e->d_name, 0);
      ::close(fd);
    }
    closedir(dir);
  }
}
