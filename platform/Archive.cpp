#include "platform/Archive.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "platform/Text.h"

CqArchive::CqArchive(CqFile& file, Mode mode, size_t bufferSize)
    : m_file(file), m_mode(mode), m_nBufferSize(std::max<size_t>(bufferSize, 64)) {
  if (mode == store) {
    m_pMemory = dynamic_cast<CqMemFile*>(&file);
    if (!m_pMemory) m_buffer.reserve(m_nBufferSize);
    return;
  }
  if (auto* memory = dynamic_cast<CqMemFile*>(&file)) {
    const std::span<const uint8_t> bytes = memory->fnData();
    m_pView = bytes.data();
    m_nFilled = bytes.size();
    m_nPos = static_cast<size_t>(std::min<uint64_t>(memory->fnGetPosition(), bytes.size()));
    return;
  }
  m_buffer.resize(m_nBufferSize);
  m_nFileLength = file.fnGetLength();
  m_nFilePos = file.fnGetPosition();
}

CqArchive::~CqArchive() {
  if (m_bClosed) return;
  try {
    fnClose();
  } catch (...) {
    // A destructor cannot report; callers that care call fnClose().
  }
}

void CqArchive::fnRequire(Mode mode) const {
  if (m_bClosed) throw CqArchiveException(CqArchiveException::genericException, m_file.fnGetFilePath());
  if (mode != m_mode)
    throw CqArchiveException(mode == load ? CqArchiveException::writeOnly : CqArchiveException::readOnly, m_file.fnGetFilePath());
}

void CqArchive::fnFill() {
  m_nPos = m_nFilled = 0;
  if (m_pView) return;  // a memory file has nothing beyond its bytes
  m_nFilled = m_file.fnRead(m_buffer.data(), m_nBufferSize);
  m_nFilePos += m_nFilled;
}

bool CqArchive::fnEnsureBuffered(size_t count) {
  if (m_nFilled - m_nPos >= count) return true;
  if (m_pView || count > m_nBufferSize) return false;
  // What is left moves to the front and the rest of the buffer is filled.
  const size_t left = m_nFilled - m_nPos;
  std::memmove(m_buffer.data(), m_buffer.data() + m_nPos, left);
  m_nPos = 0;
  m_nFilled = left;
  while (m_nFilled < count) {
    const size_t n = m_file.fnRead(m_buffer.data() + m_nFilled, m_nBufferSize - m_nFilled);
    if (n == 0) break;
    m_nFilled += n;
    m_nFilePos += n;
  }
  return m_nFilled >= count;
}

size_t CqArchive::fnRead(void* buffer, size_t count) {
  fnRequire(load);
  auto* out = static_cast<uint8_t*>(buffer);
  size_t done = 0;
  while (done < count) {
    if (m_nPos == m_nFilled) {
      if (m_pView) break;
      // Large reads bypass the buffer.
      if (count - done >= m_nBufferSize) {
        const size_t n = m_file.fnRead(out + done, count - done);
        m_nFilePos += n;
        done += n;
        break;
      }
      fnFill();
      if (m_nFilled == 0) break;
    }
    const size_t n = std::min(count - done, m_nFilled - m_nPos);
    std::memcpy(out + done, fnBytes() + m_nPos, n);
    m_nPos += n;
    done += n;
  }
  return done;
}

void CqArchive::fnReadExact(void* buffer, size_t count) {
  if (fnRead(buffer, count) != count) throw CqArchiveException(CqArchiveException::endOfFile, m_file.fnGetFilePath());
}

void CqArchive::fnWrite(const void* buffer, size_t count) {
  fnRequire(store);
  if (m_pMemory) {
    m_pMemory->fnWrite(buffer, count);
    return;
  }
  const auto* in = static_cast<const uint8_t*>(buffer);
  if (m_buffer.size() + count > m_nBufferSize) {
    fnFlush();
    if (count >= m_nBufferSize) {
      m_file.fnWrite(in, count);
      return;
    }
  }
  m_buffer.insert(m_buffer.end(), in, in + count);
}

std::span<const uint8_t> CqArchive::fnPeek(size_t count) {
  fnRequire(load);
  fnEnsureBuffered(std::min(count, m_nBufferSize));
  return {fnBytes() + m_nPos, m_nFilled - m_nPos};
}

void CqArchive::fnTake(size_t count) { m_nPos += std::min(count, m_nFilled - m_nPos); }

bool CqArchive::CqSpanReader::fnTakeNumber(uint32_t& value) {
  if (fnLeft() < 4) return false;
  fnDecode(m_pAt, value);
  m_pAt += 4;
  return true;
}

bool CqArchive::CqSpanReader::fnTakeShortString(std::u16string& out) {
  // Through a buffer of the form's longest: a string made longer first
  // would be filled with zeros only to be overwritten.
  char16_t units[0xFE];
  size_t count = 0;
  if (!fnTakeShortString(units, std::size(units), count)) return false;
  out.append(units, count);
  return true;
}

bool CqArchive::CqSpanReader::fnTakeShortString(char16_t* out, size_t room, size_t& units) {
  const uint8_t* in = m_pAt;
  if (fnLeft() < 4 || in[0] != 0xFF || in[1] != 0xFE || in[2] != 0xFF || in[3] == 0xFF) return false;
  const size_t count = in[3];
  if (fnLeft() - 4 < 2 * count || room < count) return false;
  // Four units at a time, then one: most texts are a few units long, too
  // short for a block copy's start-up to pay for itself.
  in += 4;
  size_t i = 0;
  if constexpr (std::endian::native == std::endian::little) {
    for (; i + 4 <= count; i += 4) std::memcpy(out + i, in + 2 * i, 8);
  }
  for (; i < count; ++i) out[i] = static_cast<char16_t>(in[2 * i] | (in[2 * i + 1] << 8));
  m_pAt = in + 2 * count;
  units = count;
  return true;
}

uint64_t CqArchive::fnRemaining() const {
  const uint64_t buffered = m_nFilled - m_nPos;
  if (m_pView || m_mode == store) return buffered;
  return (m_nFilePos >= m_nFileLength ? 0 : m_nFileLength - m_nFilePos) + buffered;
}

uint32_t CqArchive::fnReadLengthTier(uint8_t first) {
  if (first < 0xFF) return first;
  uint16_t w = 0;
  *this >> w;
  if (w < 0xFFFF) return w;
  uint32_t d = 0;
  *this >> d;
  if (d == 0xFFFFFFFF) throw CqArchiveException(CqArchiveException::badIndex, m_file.fnGetFilePath());
  return d;
}

std::u16string CqArchive::fnReadString() {
  std::u16string text;
  fnAppendString(text);
  return text;
}

void CqArchive::fnAppendString(std::u16string& out) {
  fnRequire(load);
  // The usual form, whole in the buffer, decoded with no further calls.
  CqSpanReader buffered({fnBytes() + m_nPos, m_nFilled - m_nPos});
  if (buffered.fnTakeShortString(out)) {
    m_nPos = m_nFilled - buffered.fnLeft();
    return;
  }
  const size_t at = out.size();
  auto decode = [&out](const uint8_t* in, size_t from, size_t units) {
    if constexpr (std::endian::native == std::endian::little) {
      if (units) std::memcpy(out.data() + from, in, units * 2);
    } else {
      for (size_t i = 0; i < units; ++i) out[from + i] = static_cast<char16_t>(in[2 * i] | (in[2 * i + 1] << 8));
    }
  };
  uint8_t b = 0;
  *this >> b;
  bool unicode = false;
  uint32_t length = 0;
  if (b < 0xFF) {
    length = b;
  } else {
    uint16_t w = 0;
    *this >> w;
    if (w == 0xFFFE) {
      unicode = true;
      *this >> b;
      length = fnReadLengthTier(b);
    } else if (w < 0xFFFF) {
      length = w;
    } else {
      uint32_t d = 0;
      *this >> d;
      if (d == 0xFFFFFFFF) throw CqArchiveException(CqArchiveException::badIndex, m_file.fnGetFilePath());
      length = d;
    }
  }
  const uint64_t bytes = static_cast<uint64_t>(length) * (unicode ? 2 : 1);
  if (bytes > fnRemaining()) throw CqArchiveException(CqArchiveException::endOfFile, m_file.fnGetFilePath());
  if (!unicode) {
    std::string raw(length, '\0');
    fnReadExact(raw.data(), length);
    out += fnLegacyToUtf16(raw);
    return;
  }
  out.resize(at + length);
  if (fnEnsureBuffered(static_cast<size_t>(bytes))) {
    // The usual case: decoded where it stands.
    decode(fnBytes() + m_nPos, at, length);
    m_nPos += static_cast<size_t>(bytes);
    return;
  }
  // Longer than the buffer: through it, a block at a time.
  std::vector<uint8_t> block(std::min<size_t>(static_cast<size_t>(bytes), size_t{1} << 16));
  for (size_t done = 0; done < length;) {
    const size_t units = std::min(length - done, block.size() / 2);
    fnReadExact(block.data(), units * 2);
    decode(block.data(), at + done, units);
    done += units;
  }
}

namespace {

// The marker (0xFF, 0xFFFE) and the length's tiers of a text of `n` units,
// at `out`; returns their end.
uint8_t* fnEncodeStringHead(size_t n, uint8_t* out) {
  *out++ = 0xFF;
  *out++ = 0xFE;
  *out++ = 0xFF;
  auto fnPut = [&out](uint64_t value, size_t bytes) {
    for (size_t i = 0; i < bytes; ++i) *out++ = static_cast<uint8_t>(value >> (8 * i));
  };
  if (n < 0xFF) {
    fnPut(n, 1);
  } else if (n < 0xFFFE) {
    fnPut(0xFF, 1);
    fnPut(n, 2);
  } else {
    fnPut(0xFF, 1);
    fnPut(0xFFFF, 2);
    fnPut(n, 4);
  }
  return out;
}

// Units as UTF-16LE at `out`; returns the end.
uint8_t* fnEncodeUnits(std::u16string_view text, uint8_t* out) {
  if constexpr (std::endian::native == std::endian::little) {
    if (!text.empty()) std::memcpy(out, text.data(), text.size() * 2);  // UTF-16LE in memory already
    return out + text.size() * 2;
  } else {
    for (char16_t c : text) {
      *out++ = static_cast<uint8_t>(c & 0xFF);
      *out++ = static_cast<uint8_t>(c >> 8);
    }
    return out;
  }
}

}  // namespace

size_t CqArchive::fnStringBytes(std::u16string_view text) {
  const size_t n = text.size();
  return (n < 0xFF ? 4 : n < 0xFFFE ? 6 : 10) + 2 * n;
}

uint8_t* CqArchive::fnEncodeString(std::u16string_view text, uint8_t* out) {
  return fnEncodeUnits(text, fnEncodeStringHead(text.size(), out));
}

void CqArchive::fnWriteString(std::u16string_view text) {
  fnRequire(store);
  const size_t n = text.size();
  if (n > 0xFFFFFFFEu) throw CqArchiveException(CqArchiveException::genericException, m_file.fnGetFilePath());
  // The head in one piece, then the units (a block at a time when they
  // must be turned round).
  uint8_t head[10];
  fnWrite(head, static_cast<size_t>(fnEncodeStringHead(n, head) - head));
  if constexpr (std::endian::native == std::endian::little) {
    fnWrite(text.data(), n * 2);
  } else {
    uint8_t block[512];
    for (size_t done = 0; done < n;) {
      const size_t units = std::min(n - done, sizeof block / 2);
      fnWrite(block, static_cast<size_t>(fnEncodeUnits(text.substr(done, units), block) - block));
      done += units;
    }
  }
}

void CqArchive::fnWriteCount(uint32_t count) {
  if (count < 0xFFFF) {
    *this << static_cast<uint16_t>(count);
  } else {
    *this << static_cast<uint16_t>(0xFFFF) << count;
  }
}

uint32_t CqArchive::fnReadCount() {
  uint16_t w = 0;
  *this >> w;
  if (w != 0xFFFF) return w;
  uint32_t d = 0;
  *this >> d;
  return d;
}

void CqArchive::fnFlush() {
  if (m_mode == store && !m_buffer.empty()) {
    // Emptied even when the write fails, so that a later flush never writes
    // it twice; the buffer's room is kept for the next block.
    struct CqEmptied {
      std::vector<uint8_t>& m_bytes;
      ~CqEmptied() { m_bytes.clear(); }
    } emptied{m_buffer};
    m_file.fnWrite(m_buffer.data(), m_buffer.size());
  }
}

void CqArchive::fnClose() {
  if (m_bClosed) return;
  if (m_mode == store) fnFlush();
  else if (m_pView) {
    // The memory file stands where the archive stopped.
    m_file.fnSeek(static_cast<int64_t>(m_nPos), CqFile::begin);
  } else if (m_nFilled > m_nPos) {
    // Give back what was read ahead, so the file stands where the archive stopped.
    m_file.fnSeek(-static_cast<int64_t>(m_nFilled - m_nPos), CqFile::current);
    m_nPos = m_nFilled;
  }
  m_bClosed = true;
}
