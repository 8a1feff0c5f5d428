// Depth conversion. A new tile map of the same size is filled from the
// current pixels and then replaces the old one; an allocation failure leaves
// the image as it was.
#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

#include "TileMap.h"
#include "corekit/Image.h"

namespace {

// The colour table as red, green, blue triples padded to 256 entries with
// black, so that any index reads inside the table.
struct CqLookup {
  uint8_t m_rgb[256][3] = {};
  explicit CqLookup(const CqTileMap& m) {
    for (unsigned i = 0; i < m.m_nColors && i < 256; ++i)
      m_rgb[i][0] = m.m_pPalette[i].rgbRed, m_rgb[i][1] = m.m_pPalette[i].rgbGreen, m_rgb[i][2] = m.m_pPalette[i].rgbBlue;
  }
};

// Index of pixel x of a packed row at 1, 4 or 8 bits.
inline unsigned fnIndexAt(const uint8_t* row, unsigned x, unsigned bits) {
  return fnGetIndexAt(row + ((size_t(x) * bits) >> 3), x, bits);
}

// Converts `count` pixels from the source format into red, green, blue
// (24) or alpha, red, green, blue (32), with table look-ups and shifts only.
template <unsigned kOut>
void fnToTrueColor(const uint8_t* s, uint8_t* d, size_t count, unsigned bits, const CqLookup& lut) {
  switch (bits) {
    case 8:
      for (size_t i = 0; i < count; ++i, d += kOut) {
        const uint8_t* c = lut.m_rgb[s[i]];
        uint8_t* o = kOut == 4 ? (d[0] = 255, d + 1) : d;
        o[0] = c[0], o[1] = c[1], o[2] = c[2];
      }
      break;
    case 16:
      for (size_t i = 0; i < count; ++i, s += 2, d += kOut) {
        uint8_t* o = kOut == 4 ? (d[0] = 255, d + 1) : d;
        o[0] = s[0] & 0xF8;
        o[1] = uint8_t(((s[0] * 256 + s[1]) >> 3) & 0xFC);
        o[2] = uint8_t(s[1] * 8);
      }
      break;
    case 24: {  // to 32
      size_t i = 0;
      if constexpr (std::endian::native == std::endian::little) {
        // Four pixels from three words: 255 then red, green, blue each.
        for (; i + 4 <= count; i += 4, s += 12, d += 16) {
          uint32_t w[3];
          std::memcpy(w, s, 12);
          const uint32_t out[4] = {0xFFu | (w[0] << 8), 0xFFu | ((w[0] >> 16) & 0xFF00u) | (w[1] << 16),
                                   0xFFu | ((w[1] >> 8) & 0xFFFF00u) | (w[2] << 24), 0xFFu | (w[2] & 0xFFFFFF00u)};
          std::memcpy(d, out, 16);
        }
      }
      for (; i < count; ++i, s += 3, d += 4) d[0] = 255, d[1] = s[0], d[2] = s[1], d[3] = s[2];
      break;
    }
    case 32:  // to 24
      for (size_t i = 0; i < count; ++i, s += 4, d += 3) d[0] = s[1], d[1] = s[2], d[2] = s[3];
      break;
  }
}

// A row of 1- or 4-bit indexes into true colour.
template <unsigned kOut>
void fnIndexedRowToTrueColor(const uint8_t* row, uint8_t* d, unsigned width, unsigned bits, const CqLookup& lut) {
  for (unsigned x = 0; x < width; ++x, d += kOut) {
    const uint8_t* c = lut.m_rgb[fnIndexAt(row, x, bits)];
    uint8_t* o = kOut == 4 ? (d[0] = 255, d + 1) : d;
    o[0] = c[0], o[1] = c[1], o[2] = c[2];
  }
}

// Same tile layout at 8 bits and more: tile i into tile i, one run each.
template <unsigned kOut>
void fnConvertTiles(const CqTileMap& src, CqTileMap& destination) {
  const CqLookup lut(src);
  for (unsigned i = 0; i < src.m_nTiles; ++i) {
    RECT r;
    src.fnGetTileRect(r, i, false);
    const size_t count = size_t(r.right - r.left) * size_t(r.bottom - r.top);
    fnToTrueColor<kOut>(src.fnGetTile(i), destination.fnGetTile(i), count, src.m_nBitCount, lut);
  }
}

}  // namespace

void CqImage::fnConvert(unsigned bits, bool, const RGBQUAD* palette) {
  if (!m_pTileMap || bits == m_nBitCount) return;
  const unsigned colors = bits <= 8 ? 1u << bits : 0;
  auto map = std::make_unique<CqTileMap>(m_nWidth, m_nHeight, bits, palette, colors);
  if (bits == 24 && m_nBitCount != 1 && m_nBitCount != 4)
    fnConvert24(map.get());
  else if (bits == 32 && m_nBitCount != 1 && m_nBitCount != 4)
    fnConvert32(map.get());
  else
    fnConvertAny(map.get());
  fnSetBuf(std::move(map));
}

void CqImage::fnConvert24(CqTileMap* destination) const { fnConvertTiles<3>(*m_pTileMap, *destination); }

void CqImage::fnConvert32(CqTileMap* destination) const { fnConvertTiles<4>(*m_pTileMap, *destination); }

void CqImage::fnConvertAny(CqTileMap* destination) const {
  // Row by row through true colour: from 1 and 4 bits (whose tiles differ
  // from the destination's) and into 1, 4, 8 and 16 bits.
  const CqTileMap& src = *m_pTileMap;
  const CqLookup lut(src);
  CqTileMap& dst = *destination;
  std::vector<uint8_t> in(src.m_nRowBytes), rgba(size_t(m_nWidth) * 4), out(dst.m_nRowBytes);
  // Nearest colour-table entry of a colour, remembered for recent colours in
  // a small direct-mapped table (a photograph has few repeats in a row, but
  // many across the picture).
  constexpr size_t kCacheSize = 4096;
  std::vector<std::pair<uint32_t, unsigned>> cache(kCacheSize, {~0u, 0});
  auto nearest = [&](uint8_t r, uint8_t g, uint8_t b) {
    const uint32_t key = r | (g << 8) | (uint32_t(b) << 16);
    auto& slot = cache[((key * 2654435761u) >> 20) & (kCacheSize - 1)];
    if (slot.first == key) return slot.second;
    unsigned best = 0;
    long bestDist = -1;
    for (unsigned i = 0; i < dst.m_nColors; ++i) {
      const RGBQUAD& e = dst.m_pPalette[i];
      const long dr = e.rgbRed - r, dg = e.rgbGreen - g, db = e.rgbBlue - b;
      const long d = dr * dr + dg * dg + db * db;
      if (bestDist < 0 || d < bestDist) bestDist = d, best = i;
      if (!d) break;
    }
    slot = {key, best};
    return best;
  };
  for (unsigned y = 0; y < m_nHeight; ++y) {
    src.fnReadRow(y, in.data());
    // To alpha, red, green, blue.
    if (m_nBitCount <= 8) {
      fnIndexedRowToTrueColor<4>(in.data(), rgba.data(), m_nWidth, m_nBitCount, lut);
    } else if (m_nBitCount == 16) {
      fnToTrueColor<4>(in.data(), rgba.data(), m_nWidth, 16, lut);
    } else if (m_nBitCount == 24) {
      fnToTrueColor<4>(in.data(), rgba.data(), m_nWidth, 24, lut);
    } else {
      std::memcpy(rgba.data(), in.data(), rgba.size());
    }
    std::fill(out.begin(), out.end(), 0);
    for (unsigned x = 0; x < m_nWidth; ++x) {
      const uint8_t* p = &rgba[size_t(x) * 4];
      switch (dst.m_nBitCount) {
        case 1: out[x >> 3] |= uint8_t((nearest(p[1], p[2], p[3]) & 1) << (7 - (x & 7))); break;
        case 4: out[x >> 1] |= uint8_t((nearest(p[1], p[2], p[3]) & 15) << ((x & 1) ? 0 : 4)); break;
        case 8: out[x] = uint8_t(nearest(p[1], p[2], p[3])); break;
        case 16:
          out[2 * x] = uint8_t((p[1] & 0xF8) | (p[2] >> 5));
          out[2 * x + 1] = uint8_t(((p[2] << 3) & 0xE0) | (p[3] >> 3));
          break;
        case 24: out[3 * x] = p[1], out[3 * x + 1] = p[2], out[3 * x + 2] = p[3]; break;
        default: std::memcpy(&out[size_t(x) * 4], p, 4);
      }
    }
    dst.fnWriteRow(y, out.data());
  }
}
