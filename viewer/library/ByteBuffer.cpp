/*
 * Implements the record stream's reads and writes over one byte range described by a base pointer,
 * a capacity and the bytes left. The cursor is base + capacity − left, so every item moves it by
 * shrinking m_nLeft. Reads first check with fnRequire that the count and payload fit, then decode
 * little-endian numbers and UTF-16LE units in place. Writes refuse a fixed stream, reserve room
 * (which may reallocate and copy), store, then advance.
 */
#include "library/ByteBuffer.h"

#include <cstring>
#include <new>

#include "platform/Exceptions.h"

namespace {

// Little-endian whatever the host's byte order; fnStoreU32 is its inverse.
uint32_t fnLoadU32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}

void fnStoreU32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}

// UTF-16LE units from bytes, stopping at the first zero unit.
std::u16string fnUnitsToText(const uint8_t* p, size_t units) {
  // Scans first so the text is sized once: units 3 over bytes 61 00 00 00 62 00 give the one-unit
  // text "a".
  std::u16string text;
  size_t len = 0;
  while (len < units && (p[2 * len] | p[2 * len + 1]) != 0) ++len;
  text.resize(len);
  for (size_t i = 0; i < len; ++i) text[i] = static_cast<char16_t>(p[2 * i] | (p[2 * i + 1] << 8));
  return text;
}

}  // namespace

CqByteBuffer::CqByteBuffer() = default;

CqByteBuffer::CqByteBuffer(const uint8_t* buffer, size_t size) {
  if (buffer == nullptr) return;  // an empty own stream, as with no buffer at all
  // The stream never writes through a fixed buffer (writes throw), so the
  // caller's const bytes stay untouched.
  m_pBase = const_cast<uint8_t*>(buffer);
  m_nCapacity = size;
  m_nLeft = size;
  m_bFixed = true;
}

// m_handed now owns the bytes, and moving the vector keeps its data pointer, so m_pBase stays
// valid for the stream's life.
CqByteBuffer::CqByteBuffer(std::vector<uint8_t>&& bytes) : m_handed(std::move(bytes)) {
  m_pBase = m_handed.data();
  m_nCapacity = m_handed.size();
  m_nLeft = m_handed.size();
  m_bFixed = true;
}

CqByteBuffer::~CqByteBuffer() = default;

uint32_t CqByteBuffer::fnGetBuffer(const uint8_t*& base) const {
  base = m_pBase;
  // Capacity minus left is the cursor's offset: bytes written on an own stream, bytes consumed on
  // a fixed one.
  return static_cast<uint32_t>(m_nCapacity - m_nLeft);
}

void CqByteBuffer::fnReserve(uint32_t n) {
  if (m_bFixed) return;
  // At least n + 1 must stay left, so a write that would fill the buffer exactly still grows it.
  if (m_nLeft >= static_cast<uint64_t>(n) + 1) return;
  // Grows in whole KiB: n = 4 gives (0 + 100) << 10 = 102400 bytes; n = 5000 gives (4 + 100) << 10
  // = 106496.
  const uint64_t step = ((static_cast<uint64_t>(n) >> 10) + 100) << 10;
  const uint64_t newCapacity = m_nCapacity + step;
  if (newCapacity > UINT32_MAX) throw CqMemoryException();
  std::unique_ptr<uint8_t[]> grown(new (std::nothrow) uint8_t[newCapacity]);
  if (!grown) throw CqMemoryException();
  // Taken before the capacity changes; setting left to newCapacity − used keeps the cursor at the
  // same offset in the new buffer.
  const size_t used = m_nCapacity - m_nLeft;
  if (m_nCapacity) std::memcpy(grown.get(), m_pBase, m_nCapacity);
  m_pOwn = std::move(grown);
  m_pBase = m_pOwn.get();
  m_nCapacity = newCapacity;
  m_nLeft = newCapacity - used;
}

void CqByteBuffer::fnRequire(uint64_t n) const {
  if (n > m_nLeft) throw CqArchiveException(CqArchiveException::endOfFile);
}

void CqByteBuffer::fnRequireWritable() const {
  if (m_bFixed) throw CqArchiveException(CqArchiveException::readOnly);
}

uint32_t CqByteBuffer::fnTakeU32() {
  fnRequire(4);
  const uint32_t v = fnLoadU32(fnCursor());
  fnAdvance(4);
  return v;
}

CqByteBuffer& CqByteBuffer::fnReadInt(uint32_t& value) {
  value = fnTakeU32();
  return *this;
}

CqByteBuffer& CqByteBuffer::fnReadString(std::u16string& text) {
  // Read as signed, so a count such as 0xFFFFFFFF becomes −1 and yields an empty text after
  // consuming only its 4 bytes.
  const int32_t length = static_cast<int32_t>(fnTakeU32());
  if (length < 1) {
    text.clear();
    return *this;
  }
  fnRequire(static_cast<uint64_t>(length));
  // Takes length / 2 units but consumes the whole length: L = 7 yields 3 units and skips the odd
  // byte.
  text = fnUnitsToText(fnCursor(), static_cast<size_t>(length) / 2);
  fnAdvance(static_cast<size_t>(length));
  return *this;
}

CqByteBuffer& CqByteBuffer::fnReadWideArray(std::u16string& text) {
  const uint32_t n = fnTakeU32();
  if (n == 0) {
    text.clear();
    return *this;
  }
  // Doubled in 64 bits, so a count near 2^32 cannot wrap below the bytes left.
  fnRequire(2 * static_cast<uint64_t>(n));
  text = fnUnitsToText(fnCursor(), n);
  fnAdvance(2 * static_cast<size_t>(n));
  return *this;
}

CqByteBuffer& CqByteBuffer::fnReadBlobView(std::span<const uint8_t>& bytes) {
  const uint32_t n = fnTakeU32();
  fnRequire(n);
  // The view points into the stream's own buffer; nothing is copied.
  bytes = {fnCursor(), n};
  fnAdvance(n);
  return *this;
}

CqByteBuffer& CqByteBuffer::fnReadBlob(CqFile& file) {
  std::span<const uint8_t> bytes;
  fnReadBlobView(bytes);
  if (!bytes.empty()) file.fnWrite(bytes.data(), bytes.size());
  return *this;
}

CqByteBuffer& CqByteBuffer::fnReadBlobToMemFile(CqMemFile& file) {
  // A memory file writes from any source, so no temporary copy is needed.
  return fnReadBlob(file);
}

CqByteBuffer& CqByteBuffer::fnWriteInt(uint32_t value) {
  fnRequireWritable();
  fnReserve(4);
  fnStoreU32(fnCursor(), value);
  fnAdvance(4);
  return *this;
}

CqByteBuffer& CqByteBuffer::fnWriteString(std::u16string_view text, uint32_t count) {
  fnRequireWritable();
  // Length prefix plus two bytes per unit, in 64 bits: "ab" with count 3 takes 4 + 6 = 10 bytes,
  // the last unit zero.
  const uint64_t bytes = 4 + 2 * static_cast<uint64_t>(count);
  if (bytes > UINT32_MAX) throw CqMemoryException();
  fnReserve(static_cast<uint32_t>(bytes));
  fnStoreU32(fnCursor(), count);
  fnAdvance(4);
  uint8_t* p = fnCursor();
  for (uint32_t i = 0; i < count; ++i) {
    const char16_t c = i < text.size() ? text[i] : u'\0';
    p[2 * i] = static_cast<uint8_t>(c);
    p[2 * i + 1] = static_cast<uint8_t>(c >> 8);
  }
  fnAdvance(2 * static_cast<size_t>(count));
  return *this;
}

CqByteBuffer& CqByteBuffer::fnWriteBlob(std::span<const uint8_t> bytes) {
  fnRequireWritable();
  // Keeps size + 4 within u32 for fnReserve and the length field.
  if (bytes.size() > UINT32_MAX - 4) throw CqArchiveException(CqArchiveException::badIndex);
  fnReserve(static_cast<uint32_t>(bytes.size() + 4));
  fnStoreU32(fnCursor(), static_cast<uint32_t>(bytes.size()));
  fnAdvance(4);
  if (!bytes.empty()) std::memcpy(fnCursor(), bytes.data(), bytes.size());
  fnAdvance(bytes.size());
  return *this;
}

CqByteBuffer& CqByteBuffer::fnWriteFile(CqFile& file) {
  fnRequireWritable();
  const uint64_t length = file.fnGetLength();
  if (length > UINT32_MAX - 4) throw CqArchiveException(CqArchiveException::badIndex, file.fnGetFilePath());
  fnReserve(static_cast<uint32_t>(length + 4));
  // The data is read straight into the buffer, but the cursor moves only after the whole file is
  // in, so a throw leaves the written count unchanged.
  uint8_t* start = fnCursor();
  fnStoreU32(start, static_cast<uint32_t>(length));
  if (length != 0) {
    file.fnSeekToBegin();
    size_t got = 0;
    while (got < length) {
      const size_t n = file.fnRead(start + 4 + got, static_cast<size_t>(length - got));
      // A read of zero bytes before reaching the length means the file held fewer bytes than it
      // reported.
      if (n == 0) throw CqFileException(CqFileException::endOfFile, file.fnGetFilePath());
      got += n;
    }
  }
  fnAdvance(4 + static_cast<size_t>(length));
  return *this;
}
