// Rotation: quarter turns move whole pixels into a new tile map with width
// and height exchanged, a half turn works in place, any other angle samples
// the turned picture (nearest or bilinear) into a new tile map large enough
// for it. Positive angles turn counter-clockwise as seen on the screen.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <new>

#include "ImageProgress.h"
#include "TileMap.h"
#include "corekit/Image.h"
#include "corekit/ImageLine.h"
#include "corekit/ImageTile.h"
#include "platform/Exceptions.h"

namespace {

inline unsigned fnPercent(uint64_t done, uint64_t scale, uint64_t total) { return unsigned(done * scale / total); }

// Copies `n` bytes of one pixel (n of 1 to 4).
inline void fnCopyPixel(uint8_t* d, const uint8_t* s, unsigned n) {
  switch (n) {
    case 1: d[0] = s[0]; break;
    case 2: std::memcpy(d, s, 2); break;
    case 3: std::memcpy(d, s, 3); break;
    default: std::memcpy(d, s, 4); break;
  }
}

// Quarter turn into `destination` (h x w). Counter-clockwise moves (x, y)
// to (y, w - 1 - x), clockwise to (h - 1 - y, x). Source tiles in order,
// each row by row; false when stopped.
bool fnQuarterTurn(const CqImage& image, CqTileMap& source, CqTileMap& destination, bool counterClockwise,
                   CqImageProgress& progress) {
  const unsigned w = source.m_nWidth, h = source.m_nHeight, bits = source.m_nBitCount, bpp = source.m_nBytesPerPixel;
  const unsigned tile = CqTileMap::kTileSize;
  CqImageTile view(true);
  for (unsigned t = 0; t < source.m_nTiles; ++t) {
    source.fnAccessTile(t, &view);
    const RECT& r = view.fnGetRect();
    const unsigned left = unsigned(r.left), top = unsigned(r.top), right = unsigned(r.right), bottom = unsigned(r.bottom);
    if (bits < 8) {
      for (unsigned y = top; y < bottom; ++y)
        for (unsigned x = left; x < right; ++x) {
          const unsigned dx = counterClockwise ? y : h - 1 - y, dy = counterClockwise ? w - 1 - x : x;
          fnSetIndexAt(destination.fnPixelAddr(dx, dy), dx, bits, fnGetIndexAt(image.fnGetPixelAddr(int(x), int(y)), x, bits));
        }
    } else {
      // Source columns become destination rows and source rows destination
      // columns; the tile is cut where either changes destination tile, so
      // each piece writes into one destination tile.
      auto runLength = [&](unsigned d, bool falling) { return falling ? d % tile + 1 : tile - d % tile; };
      for (unsigned y0 = top; y0 < bottom;) {
        const unsigned dx0 = counterClockwise ? y0 : h - 1 - y0;
        const unsigned y1 = std::min(bottom, y0 + runLength(dx0, !counterClockwise));
        const unsigned dcol = destination.m_nTilesAcross == 1 ? 0 : dx0 / tile;
        const ptrdiff_t rowStep = ptrdiff_t(destination.fnTileRowBytes(dcol));
        const ptrdiff_t down = counterClockwise ? -rowStep : rowStep;                  // per source column
        const ptrdiff_t across = counterClockwise ? ptrdiff_t(bpp) : -ptrdiff_t(bpp);  // per source row
        for (unsigned x0 = left; x0 < right;) {
          const unsigned dy0 = counterClockwise ? w - 1 - x0 : x0;
          const unsigned x1 = std::min(right, x0 + runLength(dy0, counterClockwise));
          uint8_t* first = destination.fnPixelAddr(dx0, dy0);
          for (unsigned y = y0; y < y1; ++y) {
            const uint8_t* s = image.fnGetPixelAddr(int(x0), int(y));
            uint8_t* d = first + across * ptrdiff_t(y - y0);
            for (unsigned x = x0; x < x1; ++x, s += bpp, d += down) fnCopyPixel(d, s, bpp);
          }
          x0 = x1;
        }
        y0 = y1;
      }
    }
    if (progress.fnReport(fnPercent(t, 100, source.m_nTiles))) return false;
  }
  return true;
}

// The background as stored at the depth (an index below 16 bits).
struct CqBackground {
  uint8_t m_bytes[4] = {};
  unsigned m_nIndex = 0;
};

// Reads pixel (x, y) of the source, or the background outside it, as
// channels (widened at 16 bits).
template <unsigned C>
inline void fnChannels(const CqImage& image, int64_t x, int64_t y, const uint8_t* background, unsigned bpp,
                       double* out) {
  const uint8_t* p = background;
  if (x >= 0 && y >= 0 && x < int64_t(image.fnGetWidth()) && y < int64_t(image.fnGetHeight()))
    p = image.fnGetPixelAddr(int(x), int(y));
  if (bpp == 2) {
    out[0] = p[0] & 0xF8;
    out[1] = ((p[0] * 256 + p[1]) >> 3) & 0xFC;
    out[2] = uint8_t(p[1] * 8);
  } else {
    for (unsigned c = 0; c < C; ++c) out[c] = p[c];
  }
}

inline uint8_t fnToByte(double v) { return v <= 0 ? 0 : v >= 255 ? 255 : uint8_t(int(v + 0.5)); }

// Round half away from zero, for positions that may lie far outside.
inline bool fnNearest(double u, unsigned size, int64_t& at) {
  if (!(u > -0.5 && u < double(size))) return false;
  at = int64_t(u + 0.5);
  return at < int64_t(size);
}

// Fills every destination tile in tile order, each row by row, from the
// source position stepped from the tile's top left pixel; `pixel` writes
// one destination pixel (its byte, its column) from (u, v).
template <class Pixel>
bool fnWalkTiles(CqTileMap& destination, double cosA, double sinA, double ox, double oy, int64_t cx, int64_t cy,
                 CqImageProgress& progress, Pixel pixel) {
  const unsigned bits = destination.m_nBitCount;
  for (unsigned t = 0; t < destination.m_nTiles; ++t) {
    RECT r;
    destination.fnGetTileRect(r, t, false);
    const double dx = double(r.left - cx), dy = double(r.top - cy);
    double rowU = dx * cosA - dy * sinA + ox, rowV = dx * sinA + dy * cosA + oy;
    uint8_t* row = destination.fnGetTile(t);
    const size_t rowBytes = destination.fnTileRowBytes(destination.m_nTilesAcross == 1 ? 0 : t % destination.m_nTilesAcross);
    for (LONG y = r.top; y < r.bottom; ++y, row += rowBytes) {
      double u = rowU, v = rowV;
      for (LONG x = r.left; x < r.right; ++x) {
        pixel(u, v, row + ((size_t(x - r.left) * bits) >> 3), unsigned(x));
        u += cosA, v += sinA;
      }
      rowU -= sinA, rowV += cosA;
    }
    if (progress.fnReport(fnPercent(t, 100, destination.m_nTiles))) return false;
  }
  return true;
}

template <unsigned C>
bool fnBilinear(const CqImage& image, CqTileMap& destination, const CqBackground& bg, double cosA, double sinA,
                double ox, double oy, int64_t cx, int64_t cy, CqImageProgress& progress) {
  const unsigned bpp = image.fnGetBytesPerPixel();
  const int64_t w = image.fnGetWidth(), h = image.fnGetHeight();
  return fnWalkTiles(destination, cosA, sinA, ox, oy, cx, cy, progress, [&](double u, double v, uint8_t* d, unsigned) {
    // Far outside, every corner is the background.
    if (!(u > -2 && v > -2 && u < double(w) + 1 && v < double(h) + 1)) {
      fnCopyPixel(d, bg.m_bytes, bpp);
      return;
    }
    const double fu = std::floor(u), fv = std::floor(v);
    const int64_t x0 = int64_t(fu), y0 = int64_t(fv);
    const double fx = u - fu, fy = v - fv, fxy = fx * fy;
    const double w00 = 1 - fx - fy + fxy, w01 = fy - fxy, w10 = fx - fxy, w11 = fxy;
    double p00[C], p10[C], p01[C], p11[C];
    fnChannels<C>(image, x0, y0, bg.m_bytes, bpp, p00);
    fnChannels<C>(image, x0 + 1, y0, bg.m_bytes, bpp, p10);
    fnChannels<C>(image, x0, y0 + 1, bg.m_bytes, bpp, p01);
    fnChannels<C>(image, x0 + 1, y0 + 1, bg.m_bytes, bpp, p11);
    uint8_t out[C];
    for (unsigned c = 0; c < C; ++c) out[c] = fnToByte(p00[c] * w00 + p01[c] * w01 + p10[c] * w10 + p11[c] * w11);
    // 16-bit pixels pack three channels (the one-channel forms never have them).
    if constexpr (C >= 3) {
      if (bpp == 2) {
        d[0] = uint8_t((out[0] & 0xF8) | (out[1] >> 5));
        d[1] = uint8_t(((out[1] & 0x1C) << 3) | (out[2] >> 3));
        return;
      }
    }
    std::memcpy(d, out, C);
  });
}

bool fnNearestTurn(const CqImage& image, CqTileMap& destination, const CqBackground& bg, double cosA, double sinA,
                   double ox, double oy, int64_t cx, int64_t cy, CqImageProgress& progress) {
  const unsigned bits = image.fnGetBitCount(), bpp = image.fnGetBytesPerPixel(), w = image.fnGetWidth(),
                 h = image.fnGetHeight();
  if (bits < 8) {
    return fnWalkTiles(destination, cosA, sinA, ox, oy, cx, cy, progress, [&](double u, double v, uint8_t* d, unsigned X) {
      int64_t x, y;
      const unsigned index = fnNearest(u, w, x) && fnNearest(v, h, y)
                                 ? fnGetIndexAt(image.fnGetPixelAddr(int(x), int(y)), unsigned(x), bits)
                                 : bg.m_nIndex;
      fnSetIndexAt(d, X, bits, index);
    });
  }
  return fnWalkTiles(destination, cosA, sinA, ox, oy, cx, cy, progress, [&](double u, double v, uint8_t* d, unsigned) {
    int64_t x, y;
    if (fnNearest(u, w, x) && fnNearest(v, h, y)) fnCopyPixel(d, image.fnGetPixelAddr(int(x), int(y)), bpp);
    else fnCopyPixel(d, bg.m_bytes, bpp);
  });
}

// Angles at which the reduction by whole turns below would take long are
// first brought below one turn.
double fnReduce(double angle) {
  double a = std::fabs(angle);
  if (a > 1e6) a = std::fmod(a, 360.0);
  while (a > 359.9999999999) a -= 360;
  return angle < 0 ? -a : a;
}

}  // namespace

void CqImage::fnRotate(double angle, const CqColor& background, CPoint* origin, bool smooth,
                       CqProgressDisplay* display) {
  try {
    fnRotateBy(angle, background, origin, smooth, display);
  } catch (const std::bad_alloc&) {
    throw CqMemoryException();  // a view's row copy; nothing has changed yet
  }
}

void CqImage::fnRotateBy(double angle, const CqColor& background, CPoint* origin, bool smooth,
                         CqProgressDisplay* display) {
  if (!m_pTileMap || !m_nWidth || !m_nHeight || !std::isfinite(angle)) return;
  const double phi = fnReduce(angle);
  if (std::fabs(phi) < 1e-10) return;
  auto near = [&](double value) { return std::fabs(phi - value) <= 1e-10; };
  const int64_t w = m_nWidth, h = m_nHeight;
  const int64_t ox = origin ? origin->x : w / 2, oy = origin ? origin->y : h / 2;
  CqImageProgress progress(display);
  CqTileMap& source = *m_pTileMap;
  const RGBQUAD* table = source.m_nColors ? source.m_pPalette.data() : nullptr;

  if (near(90) || near(-270) || near(-90) || near(270)) {
    const bool counterClockwise = near(90) || near(-270);
    auto destination = std::make_unique<CqTileMap>(m_nHeight, m_nWidth, m_nBitCount, table, source.m_nColors);
    if (!fnQuarterTurn(*this, source, *destination, counterClockwise, progress) || progress.fnIsAborted()) return;
    fnSetBuf(std::move(destination));
    if (origin) *origin = counterClockwise ? CPoint(int(oy), int(w - ox)) : CPoint(int(h - oy), int(ox));
    return;
  }

  if (near(180) || near(-180)) {
    // In place, row pairs exchanged and mirrored; an abort keeps the pairs done.
    std::unique_ptr<uint8_t[]> buffer;
    try {
      buffer.reset(new uint8_t[std::max(m_nRowBytes, 1u)]);
    } catch (const std::bad_alloc&) {
      throw CqMemoryException();
    }
    {
      CqImageLine top(false, true), bottom(false, true);
      for (unsigned y = 0; y < m_nHeight / 2; ++y) {
        fnAccessLine(y, &top, false);
        fnAccessLine(m_nHeight - 1 - y, &bottom, false);
        top.fnReverseLine();
        bottom.fnReverseLine();
        std::memcpy(buffer.get(), top.fnGetBuffer(), m_nRowBytes);
        std::memcpy(top.fnGetBuffer(), bottom.fnGetBuffer(), m_nRowBytes);
        std::memcpy(bottom.fnGetBuffer(), buffer.get(), m_nRowBytes);
        if (progress.fnReport(fnPercent(y, 200, m_nHeight))) return;
      }
      if (m_nHeight % 2) {
        fnAccessLine(m_nHeight / 2, &top, false);
        top.fnReverseLine();
      }
    }
    if (origin) *origin = CPoint(int(w - ox), int(h - oy));
    return;
  }

  // Any other angle: the box of the turned corners plus a margin.
  const double radians = phi * (4 * std::atan(1.0)) / 180;
  const double cosA = std::cos(radians), sinA = std::sin(radians);
  const double xs[2] = {double(-ox), double(w - 1 - ox)}, ys[2] = {double(-oy), double(h - 1 - oy)};
  double minX = 0, maxX = 0, minY = 0, maxY = 0;
  for (int i = 0; i < 4; ++i) {
    const double x = xs[(i == 1 || i == 2) ? 1 : 0], y = ys[i >= 2 ? 1 : 0];
    const double tx = x * cosA + y * sinA, ty = y * cosA - x * sinA;
    if (i == 0 || tx < minX) minX = tx;
    if (i == 0 || tx > maxX) maxX = tx;
    if (i == 0 || ty < minY) minY = ty;
    if (i == 0 || ty > maxY) maxY = ty;
  }
  auto up = [](double v) { return int64_t(std::trunc(v)) + (v - std::trunc(v) > 1e-10 ? 1 : 0); };
  const int64_t margin = smooth ? 4 : 2;
  const int64_t left = int64_t(std::trunc(minX)), top = int64_t(std::trunc(minY));
  const int64_t width = up(maxX) - left + 1 + margin;
  const int64_t height = up(maxY) - top + 1 + margin;
  if (width > std::numeric_limits<int32_t>::max() || height > std::numeric_limits<int32_t>::max())
    throw CqMemoryException();
  auto destination = std::make_unique<CqTileMap>(unsigned(width), unsigned(height), m_nBitCount, table, source.m_nColors);
  CqBackground bg;
  destination->fnEncode(background, bg.m_bytes);
  bg.m_nIndex = destination->fnFindIndex(background);
  // The origin goes to the centre of the result. An origin away from the
  // picture's centre would cut the turned picture there: it then goes where
  // the whole box fits, half the margin in from its corner.
  auto place = [&](int64_t size, int64_t low, double lowest, double highest) {
    const int64_t centre = size / 2;
    if (-centre <= int64_t(std::floor(lowest)) && size - 1 - centre >= int64_t(std::ceil(highest))) return centre;
    return margin / 2 - low;
  };
  const int64_t cx = place(width, left, minX, maxX), cy = place(height, top, minY, maxY);
  const bool bilinear = smooth && (m_nBitCount >= 16 || (m_nBitCount == 8 && source.m_bGrayScale));
  bool done;
  if (!bilinear) {
    done = fnNearestTurn(*this, *destination, bg, cosA, sinA, double(ox), double(oy), cx, cy, progress);
  } else {
    switch (m_nBytesPerPixel) {
      case 1: done = fnBilinear<1>(*this, *destination, bg, cosA, sinA, double(ox), double(oy), cx, cy, progress); break;
      case 4: done = fnBilinear<4>(*this, *destination, bg, cosA, sinA, double(ox), double(oy), cx, cy, progress); break;
      default: done = fnBilinear<3>(*this, *destination, bg, cosA, sinA, double(ox), double(oy), cx, cy, progress); break;
    }
  }
  if (!done || progress.fnIsAborted()) return;
  fnSetBuf(std::move(destination));
  if (origin) *origin = CPoint(int(cx), int(cy));
}
