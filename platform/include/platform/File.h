// Files as streams of bytes: a file on disk and a growing memory file.
//
// Every operation that fails throws CqFileException; reads return how many
// bytes they got, which is short only at the end of the file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

#include "platform/Exceptions.h"

class CqFile {
 public:
  enum OpenFlags : unsigned {
    modeRead = 0x0000,
    modeWrite = 0x0001,
    modeReadWrite = 0x0002,
    modeCreate = 0x1000,      // create, truncating an existing file
    modeNoTruncate = 0x2000,  // with modeCreate: keep an existing file
  };
  enum SeekPosition { begin, current, end };

  CqFile() = default;
  // Opens or throws CqFileException.
  CqFile(const std::filesystem::path& path, unsigned flags);
  virtual ~CqFile();
  CqFile(const CqFile&) = delete;
  CqFile& operator=(const CqFile&) = delete;

  // Opens; on failure returns false and, when given, fills `error`.
  bool fnOpen(const std::filesystem::path& path, unsigned flags, CqFileException* error = nullptr);
  bool fnIsOpen() const { return m_fd >= 0; }
  const std::filesystem::path& fnGetFilePath() const { return m_path; }

  virtual size_t fnRead(void* buffer, size_t count);
  virtual void fnWrite(const void* buffer, size_t count);
  virtual uint64_t fnSeek(int64_t offset, SeekPosition from);
  virtual uint64_t fnGetPosition() const;
  virtual uint64_t fnGetLength() const;
  virtual void fnSetLength(uint64_t length);
  virtual void fnFlush();
  virtual void fnClose();

  uint64_t fnSeekToEnd() { return fnSeek(0, end); }
  void fnSeekToBegin() { fnSeek(0, begin); }

 protected:
  [[noreturn]] void fnThrowErrno(int err) const;

  int m_fd = -1;
  std::filesystem::path m_path;
};

// A file in memory that grows in steps of `growBytes` as it is written.
class CqMemFile : public CqFile {
 public:
  explicit CqMemFile(size_t growBytes = 1024);
  // Starts with a copy of `bytes`, positioned at the beginning.
  explicit CqMemFile(std::span<const uint8_t> bytes, size_t growBytes = 1024);

  size_t fnRead(void* buffer, size_t count) override;
  void fnWrite(const void* buffer, size_t count) override;
  uint64_t fnSeek(int64_t offset, SeekPosition from) override;
  uint64_t fnGetPosition() const override { return m_nPosition; }
  uint64_t fnGetLength() const override { return m_nFileSize; }
  void fnSetLength(uint64_t length) override;
  void fnFlush() override {}
  void fnClose() override {}

  std::span<const uint8_t> fnData() const { return {m_buffer.data(), m_nFileSize}; }
  // Hands the bytes over and leaves the file empty.
  std::vector<uint8_t> fnDetach();
  size_t fnGetBufferSize() const { return m_buffer.size(); }
  // Room for `bytes` in all without moving what is written (the buffer's
  // size, and so its steps, stay as they are).
  void fnReserve(size_t bytes);

 private:
  void fnGrowTo(uint64_t size);

  std::vector<uint8_t> m_buffer;
  size_t m_nGrowBytes;
  uint64_t m_nFileSize = 0;
  uint64_t m_nPosition = 0;
};
