#include "net/Base64.h"

#include <array>
#include <cstring>

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr uint8_t kInvalid = 0xFF;

constexpr std::array<uint8_t, 256> fnMakeDecodeTable() {
  std::array<uint8_t, 256> table{};
  for (auto& v : table) v = kInvalid;
  for (int i = 0; i < 64; ++i) table[static_cast<uint8_t>(kAlphabet[i])] = static_cast<uint8_t>(i);
  return table;
}
constexpr std::array<uint8_t, 256> kDecode = fnMakeDecodeTable();

// Two characters per 12 bits, so that a group of three bytes takes two
// lookups.
struct CqPairTable {
  std::array<char, 4096 * 2> m_chars{};
  constexpr CqPairTable() {
    for (int i = 0; i < 4096; ++i) {
      m_chars[2 * i] = kAlphabet[i >> 6];
      m_chars[2 * i + 1] = kAlphabet[i & 63];
    }
  }
};
constexpr CqPairTable kPairs;

}  // namespace

int CqBase64::fnBase64Encode(std::span<char> output, std::span<const uint8_t> input) const {
  const size_t need = fnEncodedSize(input.size());
  if (output.size() < need || need > static_cast<size_t>(INT32_MAX)) return 0;
  const uint8_t* in = input.data();
  char* out = output.data();
  size_t n = input.size();
  size_t i = 0;
  for (; i + 3 <= n; i += 3, out += 4) {
    const uint32_t v = (uint32_t{in[i]} << 16) | (uint32_t{in[i + 1]} << 8) | in[i + 2];
    std::memcpy(out, &kPairs.m_chars[2 * (v >> 12)], 2);
    std::memcpy(out + 2, &kPairs.m_chars[2 * (v & 0xFFF)], 2);
  }
  if (n - i == 1) {
    out[0] = kAlphabet[in[i] >> 2];
    out[1] = kAlphabet[(in[i] & 3) << 4];
    out[2] = '=';
    out[3] = '=';
    out += 4;
  } else if (n - i == 2) {
    out[0] = kAlphabet[in[i] >> 2];
    out[1] = kAlphabet[((in[i] & 3) << 4) | (in[i + 1] >> 4)];
    out[2] = kAlphabet[(in[i + 1] & 15) << 2];
    out[3] = '=';
    out += 4;
  }
  *out = '\0';
  return static_cast<int>(need);
}

std::string CqBase64::fnBase64Encode(std::span<const uint8_t> input) const {
  std::string text(fnEncodedSize(input.size()), '\0');
  int written = fnBase64Encode(std::span<char>(text), input);
  text.resize(written > 0 ? static_cast<size_t>(written) - 1 : 0);
  return text;
}

int CqBase64::fnBase64Decode(std::span<uint8_t> output, std::string_view text, int* count) const {
  const size_t n = text.size();
  size_t i = 0;
  if (n >= 2 && text[0] == '+' && text[1] == ' ') i = 2;
  if (i < n && text[i] == '\r') return 0;
  auto at = [&](size_t k) -> uint8_t { return k < n ? static_cast<uint8_t>(text[k]) : 0; };
  size_t written = 0;
  uint8_t* out = output.data();
  const size_t room = output.size();
  for (;;) {
    // Whole groups of four alphabet characters: the common case.
    while (i + 4 <= n && written + 3 <= room) {
      const uint8_t d0 = kDecode[static_cast<uint8_t>(text[i])];
      const uint8_t d1 = kDecode[static_cast<uint8_t>(text[i + 1])];
      const uint8_t d2 = kDecode[static_cast<uint8_t>(text[i + 2])];
      const uint8_t d3 = kDecode[static_cast<uint8_t>(text[i + 3])];
      if ((d0 | d1 | d2 | d3) & 0xC0) break;
      const uint32_t v = (uint32_t{d0} << 18) | (uint32_t{d1} << 12) | (uint32_t{d2} << 6) | d3;
      out[written] = static_cast<uint8_t>(v >> 16);
      out[written + 1] = static_cast<uint8_t>(v >> 8);
      out[written + 2] = static_cast<uint8_t>(v);
      written += 3;
      i += 4;
    }
    if (count && written > 0) *count = static_cast<int>(written);
    const uint8_t c0 = at(i);
    if (c0 == 0 || c0 == '\r') return static_cast<int>(written);
    const uint8_t c1 = at(i + 1), c2 = at(i + 2), c3 = at(i + 3);
    const uint8_t d0 = kDecode[c0], d1 = kDecode[c1];
    const uint8_t d2 = c2 == '=' ? 0 : kDecode[c2];
    const uint8_t d3 = c3 == '=' ? 0 : kDecode[c3];
    if ((d0 | d1 | d2 | d3) & 0xC0) return -1;
    const size_t bytes = c2 == '=' ? 1 : c3 == '=' ? 2 : 3;
    if (written + bytes > room) return -1;
    const uint32_t v = (uint32_t{d0} << 18) | (uint32_t{d1} << 12) | (uint32_t{d2} << 6) | d3;
    out[written] = static_cast<uint8_t>(v >> 16);
    if (bytes > 1) out[written + 1] = static_cast<uint8_t>(v >> 8);
    if (bytes > 2) out[written + 2] = static_cast<uint8_t>(v);
    written += bytes;
    i += 4;
    if (count) *count = static_cast<int>(written);
    if (c3 == '=') return static_cast<int>(written);
  }
}

int CqBase64::fnBase64Decode(std::vector<uint8_t>& output, std::string_view text) const {
  output.assign(fnDecodedSizeBound(text.size()), 0);
  int count = 0;
  int result = fnBase64Decode(std::span<uint8_t>(output), text, &count);
  output.resize(static_cast<size_t>(count));
  return result;
}
