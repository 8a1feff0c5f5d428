// Resampling: nearest neighbour by exact integer stepping, or a separable
// two-pass Mitchell filter through an intermediate image. The new tile map is
// filled aside and swapped in only when the sampler finished.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <vector>

#include "ImageProgress.h"
#include "Resample.h"
#include "TileMap.h"
#include "VMBuf.h"
#include "corekit/Image.h"
#include "platform/Exceptions.h"

double fnMitchell(double x) {
  constexpr double k16by3 = 16.0 / 3, k32by3 = 32.0 / 3, k7by3 = 7.0 / 3, k1by6 = 1.0 / 6;
  const double xx = x * x;
  if (x < 1) return ((7 * x - 12) * xx + k16by3) * k1by6;
  if (x < 2) return (((12 - k7by3 * x) * xx - 20 * x) + k32by3) * k1by6;
  return 0;
}

CqContribTable fnBuildWeights(double scale, int destinationCount, int sourceCount) {
  const bool enlarge = scale >= 1;
  const double radius = enlarge ? 2.0 : 2.0 / scale;
  const double room = std::floor(2 * radius + 1.5);
  // A table past a few hundred million pairs cannot be had; such factors
  // fail as running out of memory would.
  constexpr double kMaxPairs = double(1u << 27);
  if (!(room <= kMaxPairs) || double(destinationCount) * room > kMaxPairs) throw CqMemoryException();
  CqContribTable table;
  table.m_nRoom = int(room);
  try {
    table.m_counts.assign(size_t(destinationCount), 0);
    table.m_pairs.resize(size_t(destinationCount) * size_t(table.m_nRoom));
  } catch (const std::bad_alloc&) {
    throw CqMemoryException();
  }
  const double inverse = 1.0 / scale;
  const int64_t last = int64_t(sourceCount) - 1;
  for (int i = 0; i < destinationCount; ++i) {
    const double centre = i * inverse;
    const int64_t left = int64_t(std::ceil(centre - radius)), right = int64_t(std::floor(centre + radius));
    CqContrib* pairs = table.m_pairs.data() + size_t(i) * size_t(table.m_nRoom);
    int n = 0;
    double sum = 0;
    for (int64_t j = left; j <= right && n < table.m_nRoom; ++j) {
      const double x = enlarge ? std::fabs(centre - double(j)) : std::fabs(centre - double(j)) * scale;
      const double weight = enlarge ? fnMitchell(x) : fnMitchell(x) * scale;
      // Mirrored about the first pixel, and with the last one repeated; a
      // source shorter than the support is clamped to its edge pixels.
      int64_t pixel = j < 0 ? -j : j > last ? 2 * (last + 1) - j - 1 : j;
      pixel = std::clamp<int64_t>(pixel, 0, last);
      pairs[n++] = CqContrib{int32_t(pixel), weight};
      sum += weight;
    }
    if (std::fabs(sum - 1) > 1e-10 && sum != 0) {
      const double factor = 1 / sum;
      for (int k = 0; k < n; ++k) pairs[k].m_dWeight *= factor;
    }
    table.m_counts[size_t(i)] = n;
  }
  return table;
}

namespace {

// A filtered total as a byte: rounded (halves up) and limited to 0..255,
// since the kernel's negative lobes can leave the range. Without branches,
// so that whole rows of totals convert side by side.
inline uint8_t fnToByte(double v) { return uint8_t(int(std::min(std::max(v + 0.5, 0.0), 255.0))); }

// 16-bit pixels are filtered on their channels widened to bytes.
void fnWiden565(const uint8_t* in, uint8_t* out, size_t pixels) {
  for (size_t i = 0; i < pixels; ++i, in += 2, out += 3) {
    out[0] = in[0] & 0xF8;
    out[1] = uint8_t(((in[0] * 256 + in[1]) >> 3) & 0xFC);
    out[2] = uint8_t(in[1] * 8);
  }
}
void fnNarrow565(const uint8_t* in, uint8_t* out, size_t pixels) {
  for (size_t i = 0; i < pixels; ++i, in += 3, out += 2) {
    out[0] = uint8_t((in[0] & 0xF8) | (in[1] >> 5));
    out[1] = uint8_t(((in[1] & 0x1C) << 3) | (in[2] >> 3));
  }
}

// Pixels of the filter: a tile map, or the intermediate image (plain rows).
struct CqPlane {
  const CqTileMap* m_pMap = nullptr;
  uint8_t* m_pBits = nullptr;
  unsigned m_nWidth = 0, m_nHeight = 0, m_nBpp = 0;

  static CqPlane fnOf(const CqTileMap& map) { return CqPlane{&map, nullptr, map.m_nWidth, map.m_nHeight, map.m_nBytesPerPixel}; }
  // Pixel (x, y); the pixels right of it up to the end of its tile column
  // (the end of the row for plain rows) follow it.
  uint8_t* fnAt(unsigned x, unsigned y) const {
    return m_pMap ? m_pMap->fnPixelAddr(x, y) : m_pBits + (size_t(y) * m_nWidth + x) * m_nBpp;
  }
};

// Percentages in 64 bits: rows and columns times 100 do not fit 32.
inline unsigned fnPercent(uint64_t done, uint64_t scale, uint64_t total, unsigned base = 0) {
  return base + unsigned(done * scale / total);
}

// Filters down the columns of `src` into `dst` (same width) by the table of
// the destination rows, one strip of columns (within one tile column) at a
// time, row by row across the strip; reports after each column. False when
// the display asked to stop.
template <class Percent>
bool fnVerticalPass(const CqPlane& src, const CqPlane& dst, const CqContribTable& table, CqImageProgress& progress,
                    Percent percent) {
  const unsigned bpp = src.m_nBpp, channels = bpp == 2 ? 3 : bpp, strip = CqTileMap::kTileSize;
  std::vector<double> acc(size_t(strip) * channels);
  std::vector<uint8_t> wide(size_t(strip) * 3), out(size_t(strip) * 3);
  for (unsigned x0 = 0; x0 < src.m_nWidth; x0 += strip) {
    const unsigned n = std::min(strip, src.m_nWidth - x0);
    const size_t values = size_t(n) * channels;
    for (unsigned y = 0; y < dst.m_nHeight; ++y) {
      const CqContrib* pairs = table.fnEntry(int(y));
      const int count = table.fnCount(int(y));
      std::fill_n(acc.data(), values, 0.0);
      for (int k = 0; k < count; ++k) {
        const uint8_t* s = src.fnAt(x0, unsigned(pairs[k].m_nPixel));
        if (bpp == 2) fnWiden565(s, wide.data(), n), s = wide.data();
        const double w = pairs[k].m_dWeight;
        double* a = acc.data();
        for (size_t i = 0; i < values; ++i) a[i] += s[i] * w;
      }
      uint8_t* d = dst.fnAt(x0, y);
      if (bpp == 2) {
        for (size_t i = 0; i < values; ++i) out[i] = fnToByte(acc[i]);
        fnNarrow565(out.data(), d, n);
      } else {
        for (size_t i = 0; i < values; ++i) d[i] = fnToByte(acc[i]);
      }
    }
    for (unsigned x = x0; x < x0 + n; ++x)
      if (progress.fnReport(percent(x))) return false;
  }
  return true;
}

// Two doubles side by side (GCC and Clang vector extension): the same
// multiplications and additions per lane as the scalar code, two at once.
typedef double CqDouble2 __attribute__((vector_size(16)));

inline CqDouble2 fnLoad2(const double* p) {
  CqDouble2 v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// One row along itself: output pixel i from the pairs of entry i. The row
// is widened to doubles once (`values`), not once per contributor; three
// channels take four places, so that each contributor is two pairs of
// lanes.
template <unsigned C>
void fnFilterRow(const uint8_t* in, unsigned inCount, double* values, uint8_t* out, const CqContribTable& table,
                 unsigned count) {
  constexpr unsigned S = C == 3 ? 4 : C;
  for (size_t i = 0; i < inCount; ++i)
    for (unsigned c = 0; c < S; ++c) values[i * S + c] = c < C ? in[i * C + c] : 0;
  if constexpr (S == 4) {
    // Two output pixels at a time: their sums are independent, so the
    // additions of one need not wait for those of the other.
    auto add = [&](CqDouble2& low, CqDouble2& high, const CqContrib& pair) {
      const double* s = values + size_t(pair.m_nPixel) * 4;
      const CqDouble2 w = {pair.m_dWeight, pair.m_dWeight};
      low += fnLoad2(s) * w;
      high += fnLoad2(s + 2) * w;
    };
    auto store = [&](const CqDouble2& low, const CqDouble2& high, uint8_t* o) {
      const double acc[4] = {low[0], low[1], high[0], high[1]};
      for (unsigned c = 0; c < C; ++c) o[c] = fnToByte(acc[c]);
    };
    unsigned i = 0;
    for (; i + 1 < count; i += 2, out += 2 * C) {
      const CqContrib *a = table.fnEntry(int(i)), *b = table.fnEntry(int(i + 1));
      const int na = table.fnCount(int(i)), nb = table.fnCount(int(i + 1)), both = std::min(na, nb);
      CqDouble2 aLow = {0, 0}, aHigh = {0, 0}, bLow = {0, 0}, bHigh = {0, 0};
      int k = 0;
      for (; k < both; ++k) add(aLow, aHigh, a[k]), add(bLow, bHigh, b[k]);
      for (int j = k; j < na; ++j) add(aLow, aHigh, a[j]);
      for (int j = k; j < nb; ++j) add(bLow, bHigh, b[j]);
      store(aLow, aHigh, out);
      store(bLow, bHigh, out + C);
    }
    if (i < count) {
      CqDouble2 low = {0, 0}, high = {0, 0};
      for (int k = 0; k < table.fnCount(int(i)); ++k) add(low, high, table.fnEntry(int(i))[k]);
      store(low, high, out);
    }
  } else {
    for (unsigned i = 0; i < count; ++i, ++out) {
      const CqContrib* pairs = table.fnEntry(int(i));
      double acc = 0;
      for (int k = 0; k < table.fnCount(int(i)); ++k) acc += values[pairs[k].m_nPixel] * pairs[k].m_dWeight;
      out[0] = fnToByte(acc);
    }
  }
}

// Filters along the rows of `src` into `dst` (same height) by the table of
// the destination columns; reports after each row.
template <class Percent>
bool fnHorizontalPass(const CqPlane& src, const CqPlane& dst, const CqContribTable& table, CqImageProgress& progress,
                      Percent percent) {
  const unsigned bpp = src.m_nBpp, channels = bpp == 2 ? 3 : bpp;
  std::vector<uint8_t> row(size_t(src.m_nWidth) * bpp), wide(bpp == 2 ? size_t(src.m_nWidth) * 3 : 0),
      out(size_t(dst.m_nWidth) * channels), packed(size_t(dst.m_nWidth) * bpp);
  std::vector<double> values(size_t(src.m_nWidth) * (channels == 3 ? 4 : channels));
  for (unsigned y = 0; y < src.m_nHeight; ++y) {
    const uint8_t* in;
    if (src.m_pMap) src.m_pMap->fnReadRow(y, row.data()), in = row.data();
    else in = src.fnAt(0, y);
    if (bpp == 2) fnWiden565(in, wide.data(), src.m_nWidth), in = wide.data();
    // Plain rows of the depth's own channels are written in place.
    const bool direct = !dst.m_pMap && bpp != 2;
    uint8_t* o = direct ? dst.fnAt(0, y) : out.data();
    switch (channels) {
      case 1: fnFilterRow<1>(in, src.m_nWidth, values.data(), o, table, dst.m_nWidth); break;
      case 3: fnFilterRow<3>(in, src.m_nWidth, values.data(), o, table, dst.m_nWidth); break;
      default: fnFilterRow<4>(in, src.m_nWidth, values.data(), o, table, dst.m_nWidth); break;
    }
    if (!direct) {
      const uint8_t* rowOut = out.data();
      if (bpp == 2) fnNarrow565(out.data(), packed.data(), dst.m_nWidth), rowOut = packed.data();
      if (dst.m_pMap) const_cast<CqTileMap*>(dst.m_pMap)->fnWriteRow(y, rowOut);
      else std::memcpy(dst.fnAt(0, y), rowOut, size_t(dst.m_nWidth) * bpp);
    }
    if (progress.fnReport(percent(y))) return false;
  }
  return true;
}

// The smooth path; false when stopped.
bool fnResampleFiltered(const CqTileMap& source, CqTileMap& destination, double scaleX, double scaleY,
                        CqImageProgress& progress) {
  const unsigned sw = source.m_nWidth, sh = source.m_nHeight, dw = destination.m_nWidth, dh = destination.m_nHeight;
  const CqPlane src = CqPlane::fnOf(source), dst = CqPlane::fnOf(destination);
  if (sw == dw) {
    const CqContribTable t = fnBuildWeights(scaleY, int(dh), int(sh));
    return fnVerticalPass(src, dst, t, progress, [&](unsigned x) { return fnPercent(x, 100, sw); });
  }
  if (sh == dh) {
    const CqContribTable t = fnBuildWeights(scaleX, int(dw), int(sw));
    return fnHorizontalPass(src, dst, t, progress, [&](unsigned y) { return fnPercent(y, 100, sh); });
  }
  const unsigned bpp = source.m_nBytesPerPixel;
  // The narrower axis first keeps the intermediate small.
  const bool horizontalFirst = dw < dh;
  CqPlane mid;
  mid.m_nBpp = bpp;
  mid.m_nWidth = horizontalFirst ? dw : sw;
  mid.m_nHeight = horizontalFirst ? sh : dh;
  CqVMBlock block((unsigned long)(uint64_t(bpp) * mid.m_nWidth * mid.m_nHeight));
  mid.m_pBits = static_cast<uint8_t*>(block.fnGetData());
  if (horizontalFirst) {
    {
      const CqContribTable t = fnBuildWeights(scaleX, int(dw), int(sw));
      if (!fnHorizontalPass(src, mid, t, progress, [&](unsigned y) { return fnPercent(y, 50, sh); })) return false;
    }
    const CqContribTable t = fnBuildWeights(scaleY, int(dh), int(sh));
    return fnVerticalPass(mid, dst, t, progress, [&](unsigned x) { return fnPercent(x, 50, dw, 50); });
  }
  {
    const CqContribTable t = fnBuildWeights(scaleY, int(dh), int(sh));
    if (!fnVerticalPass(src, mid, t, progress, [&](unsigned x) { return fnPercent(x, 50, sw); })) return false;
  }
  const CqContribTable t = fnBuildWeights(scaleX, int(dw), int(sw));
  return fnHorizontalPass(mid, dst, t, progress, [&](unsigned y) { return fnPercent(y, 50, dh, 50); });
}

// Source column (or row) floor(i x source / destination) for each
// destination position, by integer stepping with a remainder.
std::vector<uint32_t> fnNearestMap(unsigned sourceCount, unsigned destinationCount) {
  std::vector<uint32_t> map(destinationCount);
  const uint64_t step = sourceCount / destinationCount, carry = sourceCount % destinationCount;
  uint64_t at = 0, rest = 0;
  for (unsigned i = 0; i < destinationCount; ++i) {
    map[i] = uint32_t(at);
    at += step, rest += carry;
    if (rest >= destinationCount) rest -= destinationCount, ++at;
  }
  return map;
}

// Nearest neighbour at any depth; false when stopped.
bool fnResampleNearest(const CqTileMap& source, CqTileMap& destination, CqImageProgress& progress) {
  const unsigned dw = destination.m_nWidth, dh = destination.m_nHeight, bits = source.m_nBitCount;
  const std::vector<uint32_t> columns = fnNearestMap(source.m_nWidth, dw);
  const std::vector<uint32_t> rows = fnNearestMap(source.m_nHeight, dh);
  std::vector<uint8_t> in(source.m_nRowBytes), out(destination.m_nRowBytes);
  int64_t loaded = -1;
  for (unsigned y = 0; y < dh; ++y) {
    // Rows repeated by an enlargement are written again from the same copy.
    if (rows[y] != loaded) {
      loaded = rows[y];
      source.fnReadRow(rows[y], in.data());
      const uint8_t* s = in.data();
      uint8_t* d = out.data();
      switch (bits) {
        case 8:
          for (unsigned x = 0; x < dw; ++x) d[x] = s[columns[x]];
          break;
        case 16:
          for (unsigned x = 0; x < dw; ++x) std::memcpy(d + size_t(x) * 2, s + size_t(columns[x]) * 2, 2);
          break;
        case 24:
          for (unsigned x = 0; x < dw; ++x) std::memcpy(d + size_t(x) * 3, s + size_t(columns[x]) * 3, 3);
          break;
        case 32:
          for (unsigned x = 0; x < dw; ++x) std::memcpy(d + size_t(x) * 4, s + size_t(columns[x]) * 4, 4);
          break;
        default:  // 1 and 4 bits: indexes moved within their bytes
          for (unsigned x = 0; x < dw; ++x) {
            const unsigned sx = columns[x];
            fnSetIndexAt(d + ((size_t(x) * bits) >> 3), x, bits, fnGetIndexAt(s + ((size_t(sx) * bits) >> 3), sx, bits));
          }
      }
    }
    destination.fnWriteRow(y, out.data());
    if (progress.fnReport(fnPercent(y, 100, dh))) return false;
  }
  return true;
}

bool fnCanFilter(const CqTileMap& map) { return map.m_nBitCount >= 16 || (map.m_nBitCount == 8 && map.m_bGrayScale); }

// The size along one axis for a factor: the product's integer part, plus 1
// when it exceeds that by more than 1e-10; sizes that do not fit 32 bits
// cannot be held.
unsigned fnScaledSize(unsigned size, double scale) {
  const double product = double(size) * scale;
  if (!(product < 4294967296.0)) throw CqMemoryException();
  const double whole = std::floor(product);
  return unsigned(whole) + (product - whole > 1e-10 ? 1 : 0);
}

}  // namespace

void CqImage::fnResample(unsigned width, unsigned height, bool smooth, CqProgressDisplay* progress) {
  if (!m_pTileMap || !m_nWidth || !m_nHeight || !width || !height) return;
  if (width == m_nWidth && height == m_nHeight) return;
  fnResampleTo(width, height, smooth && fnCanFilter(*m_pTileMap), double(width) / double(m_nWidth),
               double(height) / double(m_nHeight), progress);
}

void CqImage::fnResample(double scaleX, double scaleY, CqProgressDisplay* progress) {
  if (!m_pTileMap || !m_nWidth || !m_nHeight) return;
  if (!(scaleX > 0 && scaleY > 0 && std::isfinite(scaleX) && std::isfinite(scaleY))) return;
  const unsigned width = fnScaledSize(m_nWidth, scaleX), height = fnScaledSize(m_nHeight, scaleY);
  if (!width || !height || (width == m_nWidth && height == m_nHeight)) return;
  fnResampleTo(width, height, fnCanFilter(*m_pTileMap), scaleX, scaleY, progress);
}

void CqImage::fnResampleTo(unsigned width, unsigned height, bool filter, double scaleX, double scaleY,
                           CqProgressDisplay* display) {
  const CqTileMap& source = *m_pTileMap;
  auto destination = std::make_unique<CqTileMap>(width, height, source.m_nBitCount,
                                                 source.m_nColors ? source.m_pPalette.data() : nullptr, source.m_nColors);
  CqImageProgress progress(display);
  bool done;
  try {
    done = filter ? fnResampleFiltered(source, *destination, scaleX, scaleY, progress)
                  : fnResampleNearest(source, *destination, progress);
  } catch (const std::bad_alloc&) {
    throw CqMemoryException();  // a work buffer; the image stays
  }
  if (!done || progress.fnIsAborted()) return;
  fnSetBuf(std::move(destination));
}
