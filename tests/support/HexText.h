// Bytes as lower-case hexadecimal text, as the openssl command prints them.
#pragma once

#include <cstdint>
#include <span>
#include <string>

inline std::string fnHex(std::span<const uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string s;
  s.reserve(bytes.size() * 2);
  for (uint8_t b : bytes) {
    s += kDigits[b >> 4];
    s += kDigits[b & 15];
  }
  return s;
}
