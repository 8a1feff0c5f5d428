// Small helpers that build SWF bytes by hand for the movie tests.
#pragma once

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

using Bytes = std::vector<uint8_t>;

inline Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

inline Bytes fnU16(uint32_t v) { return {uint8_t(v), uint8_t(v >> 8)}; }
inline Bytes fnU32(uint32_t v) { return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; }
inline Bytes fnStr(const std::string& s) {
  Bytes b(s.begin(), s.end());
  b.push_back(0);
  return b;
}

// A whole tag: short header up to 62 bytes unless `longForm`.
inline Bytes fnTag(uint16_t code, const Bytes& body, bool longForm = false) {
  Bytes out;
  if (body.size() <= 62 && !longForm) {
    out = fnU16(uint32_t(code) << 6 | uint32_t(body.size()));
  } else {
    out = fnU16(uint32_t(code) << 6 | 63) + fnU32(uint32_t(body.size()));
  }
  return out + body;
}

// A movie of 100 x 100 pixels (RECT of 15-bit fields), 24 fps, with the
// given tags followed by End; the length field is right.
inline Bytes fnMovie(const Bytes& tags, uint8_t version = 6, uint16_t frames = 1) {
  // RECT 0, 2000, 0, 2000 twips with 13 bits each: 5 + 52 bits = 8 bytes.
  Bytes rect = {0x68, 0x00, 0x0F, 0xA0, 0x00, 0x03, 0xE8, 0x00};
  Bytes out = Bytes{'F', 'W', 'S', version} + fnU32(0) + rect + fnU16(24 << 8) + fnU16(frames) + tags + fnTag(0, {});
  const Bytes len = fnU32(uint32_t(out.size()));
  std::copy(len.begin(), len.end(), out.begin() + 4);
  return out;
}

struct CqTestTag {
  uint16_t code;
  Bytes body;
  bool longForm;
};

// The tags of a movie file, header skipped.
inline std::vector<CqTestTag> fnSplitTags(const Bytes& file) {
  std::vector<CqTestTag> tags;
  const unsigned nbits = file[8] >> 3;
  size_t pos = 8 + (5 + 4 * nbits + 7) / 8 + 4;
  while (pos + 2 <= file.size()) {
    const uint16_t h = uint16_t(file[pos] | file[pos + 1] << 8);
    pos += 2;
    uint32_t len = h & 63;
    const bool longForm = len == 63;
    if (longForm) {
      len = uint32_t(file[pos]) | uint32_t(file[pos + 1]) << 8 | uint32_t(file[pos + 2]) << 16 | uint32_t(file[pos + 3]) << 24;
      pos += 4;
    }
    tags.push_back({uint16_t(h >> 6), Bytes(file.begin() + long(pos), file.begin() + long(pos + len)), longForm});
    pos += len;
  }
  return tags;
}

// The whole tag bytes of every tag but SetBackgroundColor, ShowFrame and End.
inline Bytes fnContentTags(const Bytes& file) {
  Bytes out;
  for (const CqTestTag& t : fnSplitTags(file))
    if (t.code != 9 && t.code != 1 && t.code != 0) out = out + fnTag(t.code, t.body, t.longForm);
  return out;
}

// Packs (value, bit count) fields most significant bit first, zero-padded
// to whole bytes; independent of the library's own bit writer.
inline Bytes fnBits(std::initializer_list<std::pair<int64_t, unsigned>> fields) {
  Bytes out;
  unsigned used = 0;
  for (auto [v, n] : fields)
    for (unsigned i = n; i-- > 0;) {
      if (used % 8 == 0) out.push_back(0);
      if ((uint64_t(v) >> i) & 1) out.back() |= uint8_t(0x80 >> (used % 8));
      ++used;
    }
  return out;
}

// MATRIX as this library writes it: scale and rotate always present.
inline Bytes fnMatrix(int32_t sx = 65536, int32_t sy = 65536, int32_t r0 = 0, int32_t r1 = 0, int32_t tx = 0,
                      int32_t ty = 0) {
  auto bitsOf = [](std::initializer_list<int64_t> vs) {
    unsigned n = 0;
    for (int64_t v : vs) {
      if (v == 0) continue;
      uint64_t a = v < 0 ? uint64_t(-v) : uint64_t(v);
      unsigned k = 2;
      while (a >>= 1) ++k;
      n = std::max(n, k);
    }
    return n;
  };
  const unsigned ns = bitsOf({sx, sy}), nr = bitsOf({r0, r1}), nt = bitsOf({tx, ty});
  return fnBits({{1, 1}, {ns, 5}, {sx, ns}, {sy, ns}, {1, 1}, {nr, 5}, {r0, nr}, {r1, nr}, {nt, 5}, {tx, nt}, {ty, nt}});
}

// The identity CXFORM with alpha as this library writes it.
inline Bytes fnCxformIdentity() {
  return fnBits({{1, 1}, {1, 1}, {10, 4}, {256, 10}, {256, 10}, {256, 10}, {256, 10}, {0, 10}, {0, 10}, {0, 10}, {0, 10}});
}

inline Bytes fnPlace(uint16_t id, uint16_t depth) { return fnTag(26, Bytes{0x06} + fnU16(depth) + fnU16(id) + fnMatrix()); }

inline Bytes fnHex(const char* hex) {
  Bytes out;
  for (size_t i = 0; hex[i] && hex[i + 1]; i += 2) out.push_back(uint8_t(std::stoi(std::string(hex + i, 2), nullptr, 16)));
  return out;
}

// RECT 0..200 twips in both directions (9-bit fields).
inline Bytes fnRect200() { return fnBits({{9, 5}, {0, 9}, {200, 9}, {0, 9}, {200, 9}}); }

// The records of a 10 x 10 pixel square filled with fill style 1.
inline Bytes fnSquareRecords() {
  return fnBits({{0, 1}, {0x02, 5}, {1, 1},                                     // fill style 0 := 1
                 {1, 1}, {1, 1}, {7, 4}, {0, 1}, {0, 1}, {200, 9},             // right
                 {1, 1}, {1, 1}, {7, 4}, {0, 1}, {1, 1}, {200, 9},             // down
                 {1, 1}, {1, 1}, {7, 4}, {0, 1}, {0, 1}, {-200, 9},            // left
                 {1, 1}, {1, 1}, {7, 4}, {0, 1}, {1, 1}, {-200, 9}, {0, 6}});  // up, end
}

// DefineShape3 of the square with one fill style given as bytes.
inline Bytes fnShape3(uint16_t id, const Bytes& fill) {
  return fnTag(32, fnU16(id) + fnRect200() + Bytes{1} + fill + Bytes{0, 0x11} + fnSquareRecords());
}
inline Bytes fnSolid(uint8_t r, uint8_t g, uint8_t b, uint8_t a) { return {0x00, r, g, b, a}; }
