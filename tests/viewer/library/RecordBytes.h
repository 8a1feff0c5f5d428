// Builds record-stream fixtures byte by byte, so that tests state the exact
// bytes a reader meets.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class CqRecordBytes {
 public:
  CqRecordBytes& fnU32(uint32_t v) {
    for (int i = 0; i < 4; ++i) m_bytes.push_back(static_cast<uint8_t>(v >> (8 * i)));
    return *this;
  }
  CqRecordBytes& fnUnits(std::u16string_view text) {
    for (char16_t c : text) {
      m_bytes.push_back(static_cast<uint8_t>(c));
      m_bytes.push_back(static_cast<uint8_t>(c >> 8));
    }
    return *this;
  }
  // W text with its terminating zero unit (n = length + 1).
  CqRecordBytes& fnW(std::u16string_view text) {
    fnU32(static_cast<uint32_t>(text.size() + 1)).fnUnits(text);
    m_bytes.push_back(0);
    m_bytes.push_back(0);
    return *this;
  }
  // S text: byte length, then UTF-16LE without terminator.
  CqRecordBytes& fnS(std::u16string_view text) { return fnU32(static_cast<uint32_t>(2 * text.size())).fnUnits(text); }
  CqRecordBytes& fnBlob(std::string_view bytes) {
    fnU32(static_cast<uint32_t>(bytes.size()));
    m_bytes.insert(m_bytes.end(), bytes.begin(), bytes.end());
    return *this;
  }
  CqRecordBytes& fnRaw(std::initializer_list<uint8_t> bytes) {
    m_bytes.insert(m_bytes.end(), bytes);
    return *this;
  }
  const std::vector<uint8_t>& fnBytes() const { return m_bytes; }
  size_t fnSize() const { return m_bytes.size(); }

 private:
  std::vector<uint8_t> m_bytes;
};
