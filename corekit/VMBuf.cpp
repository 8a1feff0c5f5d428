#include "VMBuf.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <random>
#include <set>

#include "Resources.h"
#include "corekit/VMPolicy.h"
#include "platform/Exceptions.h"
#include "platform/System.h"

namespace {

// The swap files of blocks now held by this process, removed at unload.
struct LiveSwapFiles {
  std::mutex m_mutex;
  std::set<std::string> m_paths;
  ~LiveSwapFiles() {
    for (const auto& p : m_paths) ::unlink(p.c_str());
  }
};

LiveSwapFiles& fnLiveSwapFiles() {
  static LiveSwapFiles files;
  return files;
}

// Creates a new swap file "~qdXXXX.tmp" in `folder`, exclusively: an
// existing name (a planted link included) is never opened.
int fnCreateSwapFile(const std::string& folder, std::string& path) {
  static std::mutex mutex;
  static std::mt19937 engine{std::random_device{}()};
  for (int attempt = 0; attempt < 64; ++attempt) {
    unsigned n;
    {
      std::lock_guard lock(mutex);
      n = engine() & 0xFFFF;
    }
    char name[16];
    std::snprintf(name, sizeof name, "%s%04X.tmp", fnLoadCorekitString(kIdsSwapPrefix), n);
    path = folder + name;
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) return fd;
    if (errno != EEXIST) break;
  }
  path.clear();
  return -1;
}

}  // namespace

void* fnAllocVMBuf(CqVMPolicy& policy, unsigned long size, int& file, void*& mapping, std::string& path) {
  file = -1;
  mapping = nullptr;
  path.clear();
  bool ramAllowed = true;
  std::string folder;
  for (;;) {
    if (!policy.fnSearchAvail(size, ramAllowed, folder)) throw CqMemoryException();
    if (!folder.empty()) break;
    // Ordinary memory, tried once; a refusal falls back to the scratch disks.
    ramAllowed = false;
    if (!policy.fnTryConsumeRAM(size)) continue;
    // In memory under the platform's policy for big blocks (large pages for
    // an image of a few megabytes).
    try {
      return fnAllocateLarge(size ? size : 1);
    } catch (const std::bad_alloc&) {
      policy.fnReleaseRAM(size);
    }
  }

  const int fd = fnCreateSwapFile(folder, path);
  if (fd < 0) throw CqMemoryException();
  // The whole file is allocated now: a sparse file on a disk that fills up
  // later would fault when a page of the mapping is first written.
  void* view = MAP_FAILED;
  if (size != 0 && posix_fallocate(fd, 0, static_cast<off_t>(size)) == 0 && flock(fd, LOCK_EX | LOCK_NB) == 0)
    view = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (view == MAP_FAILED) {
    ::close(fd);
    ::unlink(path.c_str());
    path.clear();
    throw CqMemoryException();
  }
  {
    auto& live = fnLiveSwapFiles();
    std::lock_guard lock(live.m_mutex);
    live.m_paths.insert(path);
  }
  file = fd;
  mapping = view;
  return view;
}

void* fnAllocVMBuf(unsigned long size, int& file, void*& mapping, std::string& path) {
  return fnAllocVMBuf(*q32GetVMPolicy(), size, file, mapping, path);
}

void fnFreeVMBuf(CqVMPolicy& policy, void* block, unsigned long size, int& file, void*& mapping, std::string& path) {
  if (file == -1) {
    if (block) {
      fnFreeLarge(block, size ? size : 1);
      policy.fnReleaseRAM(size);
    }
  } else {
    if (mapping) munmap(mapping, size);
    mapping = nullptr;
    ::close(file);
    file = -1;
    if (!path.empty()) {
      ::unlink(path.c_str());
      auto& live = fnLiveSwapFiles();
      std::lock_guard lock(live.m_mutex);
      live.m_paths.erase(path);
    }
  }
  file = -1;
  mapping = nullptr;
  path.clear();
}

void fnFreeVMBuf(void* block, unsigned long size, int& file, void*& mapping, std::string& path) {
  fnFreeVMBuf(*q32GetVMPolicy(), block, size, file, mapping, path);
}

void fnDeleteLiveSwapFiles() {
  auto& live = fnLiveSwapFiles();
  std::lock_guard lock(live.m_mutex);
  for (const auto& p : live.m_paths) ::unlink(p.c_str());
  live.m_paths.clear();
}

void CqVMBlock::fnAlloc(unsigned long size) {
  fnFree();
  m_pData = m_pPolicy ? fnAllocVMBuf(*m_pPolicy, size, m_hFile, m_hMapping, m_strPath)
                      : fnAllocVMBuf(size, m_hFile, m_hMapping, m_strPath);
  m_nSize = size;
}

void CqVMBlock::fnFree() {
  if (!m_pData) return;
  if (m_pPolicy)
    fnFreeVMBuf(*m_pPolicy, m_pData, m_nSize, m_hFile, m_hMapping, m_strPath);
  else
    fnFreeVMBuf(m_pData, m_nSize, m_hFile, m_hMapping, m_strPath);
  m_pData = nullptr;
  m_nSize = 0;
}
