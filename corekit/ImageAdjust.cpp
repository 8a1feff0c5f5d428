// Colour adjustments in place: each builds its mapping once, then walks the
// tiles, changing each, redrawing it when asked and reporting after it; an
// abort keeps the tiles done. Palette images (below 8 bits, and 8 bits
// other than the grey ramp) change their colour table instead, since their
// pixels are indexes, not levels.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

#include "ImageProgress.h"
#include "TileMap.h"
#include "corekit/Color.h"
#include "corekit/Image.h"
#include "corekit/ImageTile.h"

namespace {

using CqTable = std::array<uint8_t, 256>;

// The channels of one colour: red, green, blue in, mapped values out.
struct CqRGB {
  uint8_t r, g, b;
};

// Walks the tiles in index order; `change` gets each tile's bytes.
template <class Change>
void fnWalkTiles(const CqImage& image, bool redraw, CqProgressDisplay* display, Change change) {
  CqImageProgress progress(display);
  CqImageTile view(true);
  const unsigned tiles = image.fnGetTileCount();
  for (unsigned i = 0; i < tiles; ++i) {
    image.fnAccessTile(i, &view);
    change(view.fnGetBits(), view.fnGetSize());
    if (redraw) view.fnDraw(nullptr);
    if (progress.fnReport(unsigned(uint64_t(i) * 100 / tiles))) return;
  }
}

// Applies `map` (CqRGB -> CqRGB) to every colour of the bytes of a tile at
// 16, 24 or 32 bits; 16-bit channels are widened first and narrowed after,
// 32-bit alpha is kept.
template <class Map>
void fnMapPixels(uint8_t* p, size_t size, unsigned bits, Map map) {
  switch (bits) {
    case 16:
      for (uint8_t* end = p + size; p < end; p += 2) {
        const CqRGB c = map(CqRGB{uint8_t(p[0] & 0xF8), uint8_t(((p[0] * 256 + p[1]) >> 3) & 0xFC), uint8_t(p[1] * 8)});
        p[0] = uint8_t((c.r & 0xF8) | (c.g >> 5));
        p[1] = uint8_t(((c.g & 0x1C) << 3) | (c.b >> 3));
      }
      break;
    case 24:
      for (uint8_t* end = p + size; p < end; p += 3) {
        const CqRGB c = map(CqRGB{p[0], p[1], p[2]});
        p[0] = c.r, p[1] = c.g, p[2] = c.b;
      }
      break;
    case 32:
      for (uint8_t* end = p + size; p < end; p += 4) {
        const CqRGB c = map(CqRGB{p[1], p[2], p[3]});
        p[1] = c.r, p[2] = c.g, p[3] = c.b;
      }
      break;
  }
}

// One table for every channel: 8-bit grey bytes and 24-bit bytes all go
// through it, 32-bit bytes but alpha.
void fnApplyTable(uint8_t* p, size_t size, unsigned bits, const CqTable& t) {
  if (bits == 8 || bits == 24) {
    for (size_t i = 0; i < size; ++i) p[i] = t[p[i]];
  } else if (bits == 32) {
    for (size_t i = 0; i < size; i += 4) p[i + 1] = t[p[i + 1]], p[i + 2] = t[p[i + 2]], p[i + 3] = t[p[i + 3]];
  } else {
    fnMapPixels(p, size, bits, [&](CqRGB c) { return CqRGB{t[c.r], t[c.g], t[c.b]}; });
  }
}

bool fnIsPaletteImage(const CqImage& image) {
  return image.fnGetBitCount() < 8 || (image.fnGetBitCount() == 8 && !image.fnIsGrayScale());
}

}  // namespace

// Palette images: every colour-table entry through `map`, then the tiles
// walked for the redraw and the reports. The grey flag follows the table.
template <class Map>
static void fnAdjustPalette(CqImage& image, CqTileMap& tiles, bool redraw, CqProgressDisplay* display, Map map) {
  std::vector<RGBQUAD> entries(tiles.m_nColors);
  tiles.fnGetPaletteEntry(0, tiles.m_nColors, entries.data());
  for (RGBQUAD& e : entries) {
    const CqRGB c = map(CqRGB{e.rgbRed, e.rgbGreen, e.rgbBlue});
    e.rgbRed = c.r, e.rgbGreen = c.g, e.rgbBlue = c.b;
  }
  tiles.fnSetPaletteEntry(0, tiles.m_nColors, entries.data());
  if (tiles.m_nBitCount == 8) {
    bool ramp = tiles.m_nColors >= 256;
    for (unsigned i = 0; i < 256 && ramp; ++i)
      ramp = entries[i].rgbRed == i && entries[i].rgbGreen == i && entries[i].rgbBlue == i;
    tiles.m_bGrayScale = ramp;
  }
  fnWalkTiles(image, redraw, display, [](uint8_t*, size_t) {});
}

void CqImage::fnBrightContrast(int brightness, int contrast, bool redraw, CqProgressDisplay* progress) {
  if (!m_pTileMap || (brightness == 0 && contrast == 0)) return;
  const int64_t b = std::clamp<int64_t>(int64_t(brightness) * 128 / 100, -127, 127);
  const int64_t c = std::clamp<int64_t>(int64_t(contrast) * 128 / 100, -127, 127);
  const int64_t d = 255 - 2 * c;
  int64_t loIn, hiIn, loOut, hiOut;
  if (c >= 0) {
    loIn = c - b, hiIn = 255 - c - b, loOut = 0, hiOut = 255;
    if (loIn < 0) loOut = (d / 2 - loIn * 255) / d, loIn = 0;
    if (hiIn > 255) hiOut = 255 - ((hiIn - 255) * 255 + d / 2) / d, hiIn = 255;
  } else {
    loIn = 0, hiIn = 255, loOut = b - c, hiOut = b + c + 255;
    if (loOut < 0) loIn = (d / 2 - loOut * 255) / d, loOut = 0;
    if (hiOut > 255) hiIn = 255 - ((hiOut - 255) * 255 + d / 2) / d, hiOut = 255;
  }
  CqTable t;
  for (int64_t i = 0; i < 256; ++i) {
    int64_t v;
    if (i < loIn) v = loOut;
    else if (i > hiIn) v = hiOut;
    else v = hiIn > loIn ? loOut + (hiOut - loOut) * (i - loIn) / (hiIn - loIn) : hiOut;
    t[size_t(i)] = uint8_t(std::clamp<int64_t>(v, 0, 255));
  }
  if (fnIsPaletteImage(*this)) {
    fnAdjustPalette(*this, *m_pTileMap, redraw, progress, [&](CqRGB x) { return CqRGB{t[x.r], t[x.g], t[x.b]}; });
    return;
  }
  const unsigned bits = m_nBitCount;
  fnWalkTiles(*this, redraw, progress, [&](uint8_t* p, size_t size) { fnApplyTable(p, size, bits, t); });
}

namespace {

// The colour-balance table of one channel value v (-128 to 127).
CqTable fnBalanceTable(int v) {
  CqTable table;
  for (unsigned i = 0; i < 256; ++i) table[i] = uint8_t(i);
  const int p = (std::clamp(v, -128, 127) + 128) * 200 / 255;
  if (p == 100) return table;
  int lo = 0, hi = 255;
  if (p > 100) hi = (99 - p) & 0xFF;
  else lo = 99 - p;
  lo = std::min(lo, hi);
  const int m = 127 + 60 * (100 - p) / 100;
  const double e = std::log(0.5) / std::log(m * (1.0 / 255));
  CqTable curve = table;
  if (std::fabs(e - 1) > 1e-10)
    for (unsigned i = 0; i < 256; ++i) curve[i] = uint8_t(std::clamp(int(std::pow(i * (1.0 / 255), e) * 255), 0, 255));
  const int span = hi - lo;
  const int step = span ? 255 / span : 0, extra = span ? 255 % span : 0;
  int k = 0, error = span / 2;
  for (int i = 0; i < 256; ++i) {
    if (i < lo) {
      table[size_t(i)] = 0;
    } else if (i > hi) {
      table[size_t(i)] = 255;
    } else {
      table[size_t(i)] = curve[size_t(std::min(k, 255))];
      k += step, error += extra;
      if (error > span) ++k, error -= span;
    }
  }
  return table;
}

}  // namespace

void CqImage::fnColorBalance(int red, int green, int blue, bool redraw, CqProgressDisplay* progress) {
  if (!m_pTileMap || (red == 0 && green == 0 && blue == 0)) return;
  const CqTable r = fnBalanceTable(red), g = fnBalanceTable(green), b = fnBalanceTable(blue);
  auto map = [&](CqRGB x) { return CqRGB{r[x.r], g[x.g], b[x.b]}; };
  // Grey images too: three tables turn the ramp into tinted colours.
  if (m_nBitCount <= 8) {
    fnAdjustPalette(*this, *m_pTileMap, redraw, progress, map);
    return;
  }
  const unsigned bits = m_nBitCount;
  fnWalkTiles(*this, redraw, progress, [&](uint8_t* p, size_t size) {
    if (bits == 24) {
      for (size_t i = 0; i < size; i += 3) p[i] = r[p[i]], p[i + 1] = g[p[i + 1]], p[i + 2] = b[p[i + 2]];
    } else {
      fnMapPixels(p, size, bits, map);
    }
  });
}

void CqImage::fnHueSaturation(int hue, int saturation, bool redraw, CqProgressDisplay* progress) {
  if (!m_pTileMap || (hue == 0 && saturation == 0)) return;
  // A whole number of turns changes no hue; what is left is added below
  // without overflow and wraps once into 0..360.
  const int turn = hue % 360;
  const int added = int(std::clamp<int64_t>(int64_t(saturation) * 255 / 100, -255, 255));
  auto map = [&](CqRGB x) {
    CqColor c(x.r, x.g, x.b, 255);
    int h, s, v;
    c.fnConvertToHSB(h, s, v);
    if (h != 32767) h += turn, s = std::clamp(s + added, 0, 255);
    c.fnAssignFromHSB(h, s, v);
    return CqRGB{c.m_byRed, c.m_byGreen, c.m_byBlue};
  };
  if (m_nBitCount <= 8) {
    fnAdjustPalette(*this, *m_pTileMap, redraw, progress, map);
    return;
  }
  const unsigned bits = m_nBitCount;
  fnWalkTiles(*this, redraw, progress, [&](uint8_t* p, size_t size) { fnMapPixels(p, size, bits, map); });
}

void CqImage::fnThresholding(unsigned char threshold, bool redraw, CqProgressDisplay* progress) {
  if (!m_pTileMap) return;
  CqTable t;
  for (unsigned i = 0; i < 256; ++i) t[i] = i < threshold ? 0 : 255;
  if (fnIsPaletteImage(*this)) {
    fnAdjustPalette(*this, *m_pTileMap, redraw, progress, [&](CqRGB x) { return CqRGB{t[x.r], t[x.g], t[x.b]}; });
    return;
  }
  const unsigned bits = m_nBitCount;
  fnWalkTiles(*this, redraw, progress, [&](uint8_t* p, size_t size) { fnApplyTable(p, size, bits, t); });
}
