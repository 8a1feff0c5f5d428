/*
 * Holds an advisory flock on a lock file for the object's lifetime: shared, exclusive, or
 * exclusive without waiting. On any failure the descriptor is closed and m_fd stays -1. Moves hand
 * over the descriptor, and closing it releases the lock.
 */
#include "platform/FileLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

CqFileLock::CqFileLock(const std::filesystem::path& lockFile, Mode mode) {
  m_fd = ::open(lockFile.c_str(), O_CREAT | O_RDWR | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (m_fd < 0) return;
  const int how = mode == shared ? LOCK_SH : mode == exclusive ? LOCK_EX : (LOCK_EX | LOCK_NB);
  int r;
  // The call is retried when a signal interrupts it; any other failure releases the descriptor.
  while ((r = ::flock(m_fd, how)) != 0 && errno == EINTR) {
  }
  if (r != 0) fnRelease();
}

CqFileLock::~CqFileLock() { fnRelease(); }

CqFileLock::CqFileLock(CqFileLock&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}

CqFileLock& CqFileLock::operator=(CqFileLock&& other) noexcept {
  if (this != &other) {
    fnRelease();
    m_fd = std::exchange(other.m_fd, -1);
  }
  return *this;
}

void CqFileLock::fnRelease() {
  if (m_fd >= 0) ::close(m_fd);
  m_fd = -1;
}
