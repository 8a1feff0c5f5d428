/*
 * CqFile wraps a POSIX descriptor, maps mode flags to open flags and turns failures into
 * CqFileException carrying the errno cause and the path. CqMemFile keeps a byte vector grown in
 * whole steps, with a logical size and position apart from the vector's length. Gaps left by
 * seeking past the end or by lengthening are zero-filled. Writes and syncs of CqFile are recorded
 * in the disk call log.
 */
#include "platform/File.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

#include "platform/DiskCallLog.h"

CqFile::CqFile(const std::filesystem::path& path, unsigned flags) {
  CqFileException error(CqFileException::none, {});
  // Throws the exception that fnOpen filled in.
  if (!fnOpen(path, flags, &error)) throw error;
}

CqFile::~CqFile() {
  if (m_fd >= 0) ::close(m_fd);
}

// Reopening closes any earlier descriptor first. The path is kept even when opening fails, so
// later errors name it.
bool CqFile::fnOpen(const std::filesystem::path& path, unsigned flags, CqFileException* error) {
  if (m_fd >= 0) ::close(m_fd);
  m_fd = -1;
  m_path = path;
  int oflags = O_CLOEXEC;
  // Read-write wins over write-only; with neither flag the file opens read-only.
  if (flags & modeReadWrite)
    oflags |= O_RDWR;
  else if (flags & modeWrite)
    oflags |= O_WRONLY;
  else
    oflags |= O_RDONLY;
  if (flags & modeCreate) {
    oflags |= O_CREAT;
    // modeCreate truncates unless modeNoTruncate is also given. New files get mode 0644 before the
    // umask.
    if (!(flags & modeNoTruncate)) oflags |= O_TRUNC;
  }
  m_fd = ::open(path.c_str(), oflags, 0644);
  if (m_fd < 0) {
    if (error) *error = CqFileException(CqFileException::fnCauseFromErrno(errno), path, errno);
    return false;
  }
  struct stat st {};
  // Opening a folder read-only succeeds, so it is refused here as accessDenied with EISDIR.
  if (fstat(m_fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(m_fd);
    m_fd = -1;
    if (error) *error = CqFileException(CqFileException::accessDenied, path, EISDIR);
    return false;
  }
  return true;
}

void CqFile::fnThrowErrno(int err) const {
  throw CqFileException(CqFileException::fnCauseFromErrno(err), m_path, err);
}

// Loops until count bytes are read or end of file is reached, so a short count means end of file;
// an interrupted read is retried.
size_t CqFile::fnRead(void* buffer, size_t count) {
  if (m_fd < 0) throw CqFileException(CqFileException::invalidFile, m_path);
  auto* p = static_cast<char*>(buffer);
  size_t done = 0;
  while (done < count) {
    ssize_t n = ::read(m_fd, p + done, count - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      fnThrowErrno(errno);
    }
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  return done;
}

void CqFile::fnWrite(const void* buffer, size_t count) {
  if (m_fd < 0) throw CqFileException(CqFileException::invalidFile, m_path);
  const auto* p = static_cast<const char*>(buffer);
  // Logged once per call, not once per chunk.
  if (count > 0) CqDiskCallLog::fnRecordFile(CqDiskCall::kWrite, m_fd, m_path);
  size_t done = 0;
  while (done < count) {
    ssize_t n = ::write(m_fd, p + done, count - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      fnThrowErrno(errno);
    }
    done += static_cast<size_t>(n);
  }
}

uint64_t CqFile::fnSeek(int64_t offset, SeekPosition from) {
  if (m_fd < 0) throw CqFileException(CqFileException::invalidFile, m_path);
  const int whence = from == begin ? SEEK_SET : from == current ? SEEK_CUR : SEEK_END;
  off_t pos = ::lseek(m_fd, offset, whence);
  if (pos < 0) throw CqFileException(CqFileException::badSeek, m_path, errno);
  return static_cast<uint64_t>(pos);
}

uint64_t CqFile::fnGetPosition() const {
  if (m_fd < 0) throw CqFileException(CqFileException::invalidFile, m_path);
  off_t pos = ::lseek(m_fd, 0, SEEK_CUR);
  if (pos < 0) fnThrowErrno(errno);
  return static_cast<uint64_t>(pos);
}

uint64_t CqFile::fnGetLength() const {
  if (m_fd < 0) throw CqFileException(CqFileException::invalidFile, m_path);
  struct stat st {};
  if (fstat(m_fd, &st) != 0) fnThrowErrno(errno);
  return static_cast<uint64_t>(st.st_size);
}

void CqFile::fnSetLength(uint64_t length) {
  if (m_fd < 0) throw CqFileException(CqFileException::invalidFile, m_path);
  if (::ftruncate(m_fd, static_cast<off_t>(length)) != 0) fnThrowErrno(errno);
}

void CqFile::fnFlush() {
  if (m_fd < 0) return;
  // An EINVAL failure, given by descriptors that cannot be synced, is ignored rather than thrown.
  if (::fsync(m_fd) != 0 && errno != EINVAL) fnThrowErrno(errno);
  CqDiskCallLog::fnRecordFile(CqDiskCall::kSyncFile, m_fd);
}

void CqFile::fnClose() {
  if (m_fd < 0) return;
  int fd = m_fd;
  // Marked closed before close is called, so a throw still leaves the object closed; EINTR is not
  // reported.
  m_fd = -1;
  if (::close(fd) != 0 && errno != EINTR) fnThrowErrno(errno);
}

// A grow step of 0 becomes 1024.
CqMemFile::CqMemFile(size_t growBytes) : m_nGrowBytes(growBytes ? growBytes : 1024) {}

CqMemFile::CqMemFile(std::span<const uint8_t> bytes, size_t growBytes)
    : m_buffer(bytes.begin(), bytes.end()), m_nGrowBytes(growBytes ? growBytes : 1024), m_nFileSize(bytes.size()) {}

void CqMemFile::fnReserve(size_t bytes) {
  try {
    m_buffer.reserve(bytes);
  } catch (const std::exception&) {
    throw CqMemoryException();
  }
}

// m_buffer's length is a whole number of steps and may exceed the logical size. Example: step 1024
// and size 1500 give 2 steps, a 2048-byte buffer and a capacity of at least double the old one.
void CqMemFile::fnGrowTo(uint64_t size) {
  if (size <= m_buffer.size()) return;
  if (size > std::numeric_limits<size_t>::max() - m_nGrowBytes) throw CqMemoryException();
  // Grow in whole steps, as the memory file always has; the storage beneath
  // at least doubles, so that a file written in small pieces is moved only
  // a few times in all.
  const uint64_t steps = (size + m_nGrowBytes - 1) / m_nGrowBytes;
  try {
    if (steps * m_nGrowBytes > m_buffer.capacity())
      m_buffer.reserve(std::max(static_cast<size_t>(steps * m_nGrowBytes), std::min(m_buffer.capacity() * 2, m_buffer.max_size() / 2)));
    m_buffer.resize(static_cast<size_t>(steps * m_nGrowBytes));
  } catch (const std::exception&) {  // bad_alloc, length_error
    throw CqMemoryException();
  }
}

// Reads stop at the logical size, not at the buffer's end.
size_t CqMemFile::fnRead(void* buffer, size_t count) {
  if (m_nPosition >= m_nFileSize) return 0;
  const size_t n = static_cast<size_t>(std::min<uint64_t>(count, m_nFileSize - m_nPosition));
  std::memcpy(buffer, m_buffer.data() + m_nPosition, n);
  m_nPosition += n;
  return n;
}

void CqMemFile::fnWrite(const void* buffer, size_t count) {
  if (count == 0) return;
  const uint64_t end = m_nPosition + count;
  fnGrowTo(end);
  // Written past the end: the gap reads as zeros, never as bytes cut off
  // by an earlier fnSetLength.
  if (m_nPosition > m_nFileSize)
    std::fill(m_buffer.begin() + static_cast<ptrdiff_t>(m_nFileSize), m_buffer.begin() + static_cast<ptrdiff_t>(m_nPosition), 0);
  std::memcpy(m_buffer.data() + m_nPosition, buffer, count);
  m_nPosition = end;
  m_nFileSize = std::max(m_nFileSize, end);
}

// Seeking past the end is allowed; only a negative position throws.
uint64_t CqMemFile::fnSeek(int64_t offset, SeekPosition from) {
  const int64_t base = from == begin ? 0 : from == current ? static_cast<int64_t>(m_nPosition) : static_cast<int64_t>(m_nFileSize);
  const int64_t pos = base + offset;
  if (pos < 0) throw CqFileException(CqFileException::badSeek, {});
  m_nPosition = static_cast<uint64_t>(pos);
  return m_nPosition;
}

// Shrinking keeps the bytes beyond the new length in the buffer, while lengthening zero-fills
// them; the position is pulled back within the new length.
void CqMemFile::fnSetLength(uint64_t length) {
  fnGrowTo(length);
  if (length > m_nFileSize) std::fill(m_buffer.begin() + static_cast<ptrdiff_t>(m_nFileSize), m_buffer.begin() + static_cast<ptrdiff_t>(length), 0);
  m_nFileSize = length;
  if (m_nPosition > length) m_nPosition = length;
}

// Trims the buffer to the logical size and hands it over, leaving the file empty at position 0.
std::vector<uint8_t> CqMemFile::fnDetach() {
  m_buffer.resize(static_cast<size_t>(m_nFileSize));
  std::vector<uint8_t> out = std::move(m_buffer);
  m_buffer.clear();
  m_nFileSize = 0;
  m_nPosition = 0;
  return out;
}
