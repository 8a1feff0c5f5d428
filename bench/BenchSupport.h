// The record-stream pieces the viewer's benchmarks build packages from.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

// A u32 and an S text (byte length, UTF-16LE) of the record stream.
inline void fnU32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
inline void fnS(std::vector<uint8_t>& out, std::u16string_view text) {
  fnU32(out, static_cast<uint32_t>(2 * text.size()));
  for (char16_t c : text) out.push_back(static_cast<uint8_t>(c)), out.push_back(static_cast<uint8_t>(c >> 8));
}
