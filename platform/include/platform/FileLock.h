// An advisory lock on a lock file, held for as long as the object lives.
//
// Processes that share a store (the registry, a profile file, the
// running-copy slots) take this lock around each access. The kernel drops
// it when the holder dies, so a crash never leaves a store locked.
#pragma once

#include <filesystem>

class CqFileLock {
 public:
  enum Mode {
    shared,        // waits; many readers at once
    exclusive,     // waits; one holder
    tryExclusive,  // does not wait: fnHeld() says whether it was free
  };

  CqFileLock() = default;  // holds nothing
  // Opens (creating, mode 0600, never through a link) and locks the file.
  CqFileLock(const std::filesystem::path& lockFile, Mode mode);
  ~CqFileLock();
  CqFileLock(CqFileLock&& other) noexcept;
  CqFileLock& operator=(CqFileLock&& other) noexcept;
  CqFileLock(const CqFileLock&) = delete;
  CqFileLock& operator=(const CqFileLock&) = delete;

  bool fnHeld() const { return m_fd >= 0; }
  void fnRelease();

 private:
  int m_fd = -1;
};
