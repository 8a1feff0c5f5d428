#include "platform/Archive.h"

#include <algorithm>
#include <cstring>

#include "platform/Text.h"

CqArchive::CqArchive(CqFile& file, Mode mode, size_t bufferSize)
    : m_file(file), m_mode(mode), m_nBufferSize(std::max<size_t>(bufferSize, 64)) {
  m_buffer.reserve(m_nBufferSize);
  if (mode == load) m_buffer.resize(m_nBufferSize);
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
  m_nFilled = m_file.fnRead(m_buffer.data(), m_nBufferSize);
  m_nPos = 0;
}

size_t CqArchive::fnRead(void* buffer, size_t count) {
  fnRequire(load);
  auto* out = static_cast<uint8_t*>(buffer);
  size_t done = 0;
  while (done < count) {
    if (m_nPos == m_nFilled) {
      // Large reads bypass the buffer.
      if (count - done >= m_nBufferSize) {
        const size_t n = m_file.fnRead(out + done, count - done);
        done += n;
        break;
      }
      fnFill();
      if (m_nFilled == 0) break;
    }
    const size_t n = std::min(count - done, m_nFilled - m_nPos);
    std::memcpy(out + done, m_buffer.data() + m_nPos, n);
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

uint64_t CqArchive::fnRemaining() const {
  const uint64_t length = m_file.fnGetLength();
  const uint64_t filePos = m_file.fnGetPosition();
  const uint64_t buffered = m_nFilled - m_nPos;
  return (filePos >= length ? 0 : length - filePos) + buffered;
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
  fnRequire(load);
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
  // What the buffer holds needs no look at the file.
  if (bytes > m_nFilled - m_nPos && bytes > fnRemaining())
    throw CqArchiveException(CqArchiveException::endOfFile, m_file.fnGetFilePath());
  if (!unicode) {
    std::string raw(length, '\0');
    fnReadExact(raw.data(), length);
    return fnLegacyToUtf16(raw);
  }
  std::u16string text(length, u'\0');
  std::vector<uint8_t> raw(static_cast<size_t>(bytes));
  fnReadExact(raw.data(), raw.size());
  for (size_t i = 0; i < length; ++i) text[i] = static_cast<char16_t>(raw[2 * i] | (raw[2 * i + 1] << 8));
  return text;
}

void CqArchive::fnWriteString(std::u16string_view text) {
  fnRequire(store);
  *this << static_cast<uint8_t>(0xFF) << static_cast<uint16_t>(0xFFFE);
  const size_t n = text.size();
  if (n > 0xFFFFFFFEu) throw CqArchiveException(CqArchiveException::genericException, m_file.fnGetFilePath());
  if (n < 0xFF) {
    *this << static_cast<uint8_t>(n);
  } else if (n < 0xFFFE) {
    *this << static_cast<uint8_t>(0xFF) << static_cast<uint16_t>(n);
  } else {
    *this << static_cast<uint8_t>(0xFF) << static_cast<uint16_t>(0xFFFF) << static_cast<uint32_t>(n);
  }
  std::vector<uint8_t> raw(n * 2);
  for (size_t i = 0; i < n; ++i) {
    raw[2 * i] = static_cast<uint8_t>(text[i] & 0xFF);
    raw[2 * i + 1] = static_cast<uint8_t>(text[i] >> 8);
  }
  fnWrite(raw.data(), raw.size());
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
    // Clear first: a failed write must not be written twice by a later flush.
    std::vector<uint8_t> pending;
    pending.swap(m_buffer);
    m_buffer.reserve(m_nBufferSize);
    m_file.fnWrite(pending.data(), pending.size());
  }
}

void CqArchive::fnClose() {
  if (m_bClosed) return;
  if (m_mode == store) fnFlush();
  else if (m_nFilled > m_nPos) {
    // Give back what was read ahead, so the file stands where the archive stopped.
    m_file.fnSeek(-static_cast<int64_t>(m_nFilled - m_nPos), CqFile::current);
    m_nPos = m_nFilled;
  }
  m_bClosed = true;
}
