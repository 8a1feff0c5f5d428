// The record stream: a byte buffer with a cursor, read or written one record
// item after another.
//
// Items (all numbers little-endian):
//   u32     4 bytes.
//   W text  u32 n, then n UTF-16 units; n counts a terminating zero unit, and
//           the text is the units before the first zero unit.
//   S text  u32 L (taken as signed), then L bytes of UTF-16LE; L < 1 is an
//           empty text; an odd last byte is consumed and ignored.
//   blob    u32 n, then n bytes.
//
// Two modes. Attached to bytes (a package read into memory, a tag body, an
// exchange file) the stream is a fixed reader: every read checks that its
// count and payload fit in what is left before it touches or allocates
// anything, and throws CqArchiveException(endOfFile) otherwise. Created empty,
// the stream owns a buffer that grows as items are written; fnGetBuffer()
// hands out what was written.
//
// One thread at a time; a failed read leaves the stream unusable.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/File.h"

class CqByteBuffer {
 public:
  // An empty own stream: capacity 0, grows as it is written.
  CqByteBuffer();
  // A fixed reader over bytes the caller keeps alive and owns.
  CqByteBuffer(const uint8_t* buffer, size_t size);
  explicit CqByteBuffer(std::span<const uint8_t> bytes) : CqByteBuffer(bytes.data(), bytes.size()) {}
  // A fixed reader that takes the bytes over and frees them with itself (the
  // page store hands its file's content over this way).
  explicit CqByteBuffer(std::vector<uint8_t>&& bytes);
  ~CqByteBuffer();
  CqByteBuffer(const CqByteBuffer&) = delete;
  CqByteBuffer& operator=(const CqByteBuffer&) = delete;

  // The start of the buffer (null for an own stream never written) and the
  // number of bytes between it and the cursor: what was written so far on an
  // own stream. The bytes stay the stream's.
  uint32_t fnGetBuffer(const uint8_t*& base) const;
  std::span<const uint8_t> fnWritten() const { return {m_pBase, m_nCapacity - m_nLeft}; }

  // Makes room for n more bytes on an own stream: grows by
  // ((n >> 10) + 100) << 10 bytes unless more than n are left. Nothing on a
  // fixed stream. Throws CqMemoryException when the buffer cannot grow
  // (allocation, or capacity past 4 GiB).
  void fnReserve(uint32_t n);
  void fnReserve2(uint32_t n) { fnReserve(n); }

  size_t fnGetBytesLeft() const { return m_nLeft; }
  // The bytes between the cursor and the end of a fixed stream.
  std::span<const uint8_t> fnRemaining() const { return {fnCursor(), m_nLeft}; }
  size_t fnGetCapacity() const { return m_nCapacity; }
  bool fnIsFixed() const { return m_bFixed; }

  // Reads; each throws CqArchiveException(endOfFile) when the item does not
  // fit in the bytes left, having read nothing beyond them.
  CqByteBuffer& fnReadInt(uint32_t& value);
  // An S text.
  CqByteBuffer& fnReadString(std::u16string& text);
  // A W text: the units before the first zero unit, at most n. n = 0 leaves
  // `text` empty.
  CqByteBuffer& fnReadWideArray(std::u16string& text);
  // A blob, written to `file` at its position straight from the buffer.
  // Failures of the file pass through as CqFileException.
  CqByteBuffer& fnReadBlob(CqFile& file);
  // The same into a memory file.
  CqByteBuffer& fnReadBlobToMemFile(CqMemFile& file);
  // A blob as a view into the buffer, valid while the stream lives.
  CqByteBuffer& fnReadBlobView(std::span<const uint8_t>& bytes);

  // Writes (own stream; on a fixed stream they throw
  // CqArchiveException(readOnly) as nothing may grow or overwrite it).
  CqByteBuffer& fnWriteInt(uint32_t value);
  // Writes `count` as u32, then `count` UTF-16 units: the text's units and,
  // where count runs past the text, zero units (never more of the caller's
  // memory than the text). count = length + 1 makes a W text.
  CqByteBuffer& fnWriteString(std::u16string_view text, uint32_t count);
  // A blob of the given bytes.
  CqByteBuffer& fnWriteBlob(std::span<const uint8_t> bytes);
  // A blob of the file's whole content: its length as u32, then the bytes
  // read from its start. A file of 4 GiB or more throws CqArchiveException
  // (badIndex); a file that gives fewer bytes than its length throws
  // CqFileException(endOfFile).
  CqByteBuffer& fnWriteFile(CqFile& file);

 private:
  // Makes sure n bytes are left to read; throws otherwise.
  void fnRequire(uint64_t n) const;
  void fnRequireWritable() const;
  uint8_t* fnCursor() { return m_pBase + (m_nCapacity - m_nLeft); }
  const uint8_t* fnCursor() const { return m_pBase + (m_nCapacity - m_nLeft); }
  void fnAdvance(size_t n) { m_nLeft -= n; }
  uint32_t fnTakeU32();

  std::unique_ptr<uint8_t[]> m_pOwn;  // the own stream's buffer
  std::vector<uint8_t> m_handed;      // bytes handed over to a fixed stream
  uint8_t* m_pBase = nullptr;
  size_t m_nCapacity = 0;
  size_t m_nLeft = 0;
  bool m_bFixed = false;
};
