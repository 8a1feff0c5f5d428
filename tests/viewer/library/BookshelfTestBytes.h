// Byte builders for the User.dat sections the catalogue tests write by hand.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/Archive.h"
#include "platform/File.h"

namespace catalogue_test {

inline std::string fnLe32(uint32_t v) {
  return {char(v & 0xFF), char((v >> 8) & 0xFF), char((v >> 16) & 0xFF), char((v >> 24) & 0xFF)};
}

// An archive text with the Unicode marker; ASCII or BMP texts only.
inline std::string fnText(const std::u16string& text) {
  std::string out = "\xFF\xFE\xFF";
  if (text.size() < 0xFF) {
    out += char(text.size());
  } else {
    out += '\xFF';
    out += char(text.size() & 0xFF);
    out += char(text.size() >> 8);
  }
  for (char16_t c : text) {
    out += char(c & 0xFF);
    out += char(c >> 8);
  }
  return out;
}

inline std::string fnBytesOf(const CqMemFile& file) {
  auto d = file.fnData();
  return std::string(d.begin(), d.end());
}

inline CqMemFile fnMemFileOf(const std::string& bytes) {
  return CqMemFile(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
}

// Runs `load` over the bytes and reports whether it consumed all of them.
template <class F>
bool fnLoadAll(const std::string& bytes, F&& load) {
  CqMemFile file = fnMemFileOf(bytes);
  CqArchive ar(file, CqArchive::load);
  load(ar);
  return ar.fnRemaining() == 0;
}

template <class F>
std::string fnStoreWith(F&& store) {
  CqMemFile file;
  {
    CqArchive ar(file, CqArchive::store);
    store(ar);
    ar.fnClose();
  }
  return fnBytesOf(file);
}

}  // namespace catalogue_test
