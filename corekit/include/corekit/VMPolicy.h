// The memory policy: where the library's large blocks (image tiles, sound
// samples, work buffers) may live.
//
// A block goes into ordinary memory while the RAM budget allows it, else into
// a swap file on the first of four scratch folders with room, mapped into
// memory. One policy exists per process (q32GetVMPolicy), loaded from the
// section "VMPolicy" of Rmq.cfg; a host may change the settings and save them
// with fnSerialize(false). The library itself never saves them.
//
// Folder texts are UTF-8 paths ending in "/" when not empty, at most 251
// bytes so that the swap-file pattern still fits 260 bytes. Disk indexes are
// 0-3 for scratch disks 1-4; other indexes are ignored (false, "", 0).
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "corekit/WinTypes.h"

class CqVMPolicy {
 public:
  enum : unsigned { kDiskCount = 4, kMaxPath = 260 };

  // Disk 1 is the private temporary folder and enabled, disks 2-4 empty;
  // 100 %, percentage off; the budget is the physical memory (saturated to
  // the largest 32-bit value on larger machines).
  CqVMPolicy();
  CqVMPolicy(const CqVMPolicy&) = delete;
  CqVMPolicy& operator=(const CqVMPolicy&) = delete;

  // The configured percentage (not the bytes in use).
  unsigned int fnGetMemUsage() const { return m_nMemPercent; }
  bool fnIsMemEnabled() const { return m_bMemEnabled; }
  // These two take effect at the next load.
  void fnSetMemUsage(unsigned int percentage) { m_nMemPercent = percentage; }
  void fnEnableMemUsage(bool enable) { m_bMemEnabled = enable; }

  std::string fnGetDisk(unsigned int i) const;
  bool fnIsDiskEnabled(unsigned int i) const { return i < kDiskCount && m_bDiskEnabled[i]; }
  void fnEnableDisk(unsigned int i, bool enable) {
    if (i < kDiskCount) m_bDiskEnabled[i] = enable;
  }
  // An empty text clears the folder and disables the disk; otherwise the
  // text with "/" appended becomes the folder (the flag is kept). A text that
  // does not fit, or a relative path, is refused and changes nothing: false.
  bool fnSetDisk(unsigned int i, const char* path);
  // The bytes free for the caller on the file system of disk i's folder; 0
  // when it cannot be asked.
  void fnGetDiskFreeSpace(unsigned int i, ULARGE_INTEGER& free) const;

  // Loads (true) or saves (false) the settings in Rmq.cfg. A load keeps the
  // current value for every absent key and recomputes the budget; it always
  // succeeds. A save stops with false at the first write that fails.
  bool fnSerialize(bool load);

  // Where a block of `size` bytes goes: true with `folder` empty for ordinary
  // memory (only when `ramAllowed`), true with a folder for a swap file
  // (created, one level, when missing), false when there is no place.
  bool fnSearchAvail(unsigned long size, bool ramAllowed, std::string& folder);

  void fnConsumeRAM(unsigned long size);
  void fnReleaseRAM(unsigned long size);
  // Reserves `size` bytes of the budget in one step; false when they do
  // not fit.
  bool fnTryConsumeRAM(unsigned long size);

  // Removes swap files left behind by processes that ended without freeing
  // their blocks, in every non-empty scratch folder. Only files named as the
  // library names them, owned by this user and not held by a live process
  // are removed.
  void fnDeleteVMFiles();

  uint32_t fnGetMemBudget() const { return m_nMemBudget; }
  uint32_t fnGetMemUsed() const { return m_nMemUsed.load(); }

 protected:
  bool m_bDiskEnabled[kDiskCount];
  char m_szDiskPath[kDiskCount][kMaxPath];
  uint32_t m_nMemPercent;
  bool m_bMemEnabled;
  uint32_t m_nMemBudget;
  std::atomic<uint32_t> m_nMemUsed;

 private:
  bool fnStoreDisk(unsigned int i, const std::string& path);
  void fnComputeBudget();
};

// The process-wide memory policy, created and loaded on first use. Throws
// CqMemoryException when it cannot be created.
extern "C" CqVMPolicy* q32GetVMPolicy();
