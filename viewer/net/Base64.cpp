/*
 * Encodes bytes as standard Base64 text with '=' padding, and decodes such text back to bytes.
 * Both directions use constexpr lookup tables built from one alphabet. Encoding turns each 3-byte
 * group into two 12-bit indexes into a table of character pairs. Decoding first runs a fast loop
 * over whole 4-character groups using pre-shifted tables, then a per-group path that handles
 * padding, the end of the text, invalid characters and a full output buffer. The vector and string
 * overloads size their buffers and trim them to the count actually produced.
 */
#include "net/Base64.h"

#include <algorithm>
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

// The decode table with each value already in its place in a group's 24
// bits; characters outside the alphabet set kBad.
constexpr uint32_t kBad = 0x80000000u;
constexpr std::array<uint32_t, 256> fnMakeShiftedTable(int shift) {
  std::array<uint32_t, 256> table{};
  // For example, 'B' (value 1) becomes 4096 in the shift-12 table. kBad lies above the 24 data
  // bits, so OR-ing four entries flags any invalid character.
  for (int c = 0; c < 256; ++c) table[c] = kDecode[c] == kInvalid ? kBad : uint32_t{kDecode[c]} << shift;
  return table;
}
constexpr std::array<uint32_t, 256> kDecode0 = fnMakeShiftedTable(18);
constexpr std::array<uint32_t, 256> kDecode1 = fnMakeShiftedTable(12);
constexpr std::array<uint32_t, 256> kDecode2 = fnMakeShiftedTable(6);
constexpr std::array<uint32_t, 256> kDecode3 = fnMakeShiftedTable(0);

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
  // Example: "Man" is 0x4D616E; 0x4D6 picks "TW" and 0x16E picks "Fu", giving "TWFu".
  for (; i + 3 <= n; i += 3, out += 4) {
    const uint32_t v = (uint32_t{in[i]} << 16) | (uint32_t{in[i + 1]} << 8) | in[i + 2];
    std::memcpy(out, &kPairs.m_chars[2 * (v >> 12)], 2);
    std::memcpy(out + 2, &kPairs.m_chars[2 * (v & 0xFFF)], 2);
  }
  // A single leftover byte 0x4D gives 'T', then 'Q' from its low two bits shifted up, then "==".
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
  // The count includes the terminating zero, which is dropped here; a failed encode (0) gives an
  // empty string.
  text.resize(written > 0 ? static_cast<size_t>(written) - 1 : 0);
  return text;
}

int CqBase64::fnBase64Decode(std::span<uint8_t> output, std::string_view text, int* count) const {
  const size_t n = text.size();
  size_t i = 0;
  // A leading "+ " is skipped, and a '\r' right at the start yields zero bytes.
  if (n >= 2 && text[0] == '+' && text[1] == ' ') i = 2;
  if (i < n && text[i] == '\r') return 0;
  auto at = [&](size_t k) -> uint8_t { return k < n ? static_cast<uint8_t>(text[k]) : 0; };
  size_t written = 0;
  uint8_t* out = output.data();
  const size_t room = output.size();
  for (;;) {
    // Whole groups of four alphabet characters: the common case. Each group
    // is stored as four bytes, the fourth overwritten by the next group, so
    // the loop keeps one byte of room in hand.
    {
      // Groups are limited by the text left and by room: with room 7 and nothing written,
      // (7−0−1)/3 = 2 groups, whose last 4-byte store ends at byte 6.
      const size_t groups = std::min((n - std::min(n, i)) / 4, room > written ? (room - written - 1) / 3 : 0);
      const auto* in = reinterpret_cast<const uint8_t*>(text.data()) + i;
      size_t g = 0;
      for (; g < groups; ++g, in += 4) {
        const uint32_t v = kDecode0[in[0]] | kDecode1[in[1]] | kDecode2[in[2]] | kDecode3[in[3]];
        // '=' is not in the alphabet, so a padded final group also leaves the fast loop and goes
        // to the path below.
        if (v & kBad) break;
        // Shifting the 24 bits to the top and byte-swapping stores the first decoded byte at the
        // lowest address on a little-endian host.
        const uint32_t be = __builtin_bswap32(v << 8);
        std::memcpy(out + written, &be, 4);
        written += 3;
      }
      i += g * 4;
    }
    if (count && written > 0) *count = static_cast<int>(written);
    const uint8_t c0 = at(i);
    // The end of the text (at() gives 0), a NUL character or '\r' ends decoding with success.
    if (c0 == 0 || c0 == '\r') return static_cast<int>(written);
    const uint8_t c1 = at(i + 1), c2 = at(i + 2), c3 = at(i + 3);
    const uint8_t d0 = kDecode[c0], d1 = kDecode[c1];
    // '=' counts as zero only in the third or fourth place. Elsewhere, or for a group cut short by
    // the end of the text, the 0xFF table value fails the 0xC0 test and the call returns -1.
    const uint8_t d2 = c2 == '=' ? 0 : kDecode[c2];
    const uint8_t d3 = c3 == '=' ? 0 : kDecode[c3];
    if ((d0 | d1 | d2 | d3) & 0xC0) return -1;
    // "TQ==" gives 1 byte and "TWE=" gives 2.
    const size_t bytes = c2 == '=' ? 1 : c3 == '=' ? 2 : 3;
    if (written + bytes > room) return -1;
    const uint32_t v = (uint32_t{d0} << 18) | (uint32_t{d1} << 12) | (uint32_t{d2} << 6) | d3;
    out[written] = static_cast<uint8_t>(v >> 16);
    if (bytes > 1) out[written + 1] = static_cast<uint8_t>(v >> 8);
    if (bytes > 2) out[written + 2] = static_cast<uint8_t>(v);
    written += bytes;
    i += 4;
    if (count) *count = static_cast<int>(written);
    // Padding ends the data; anything after it is ignored.
    if (c3 == '=') return static_cast<int>(written);
  }
}

int CqBase64::fnBase64Decode(std::vector<uint8_t>& output, std::string_view text) const {
  output.assign(fnDecodedSizeBound(text.size()), 0);
  int count = 0;
  int result = fnBase64Decode(std::span<uint8_t>(output), text, &count);
  // The vector is trimmed to the bytes decoded even when the result is -1, so the bytes decoded
  // before an error stay in it.
  output.resize(static_cast<size_t>(count));
  return result;
}
