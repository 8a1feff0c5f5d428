/*
 * Holds the screen's size, resolution and colour depth and the tools for showing images on it. A
 * 4x4 threshold matrix dithers 24-bit pixels down to 16-bit displays, and an 8x8 matrix dithers
 * them onto a 216-colour 6x6x6 palette shared by all instances. A gamma curve, whose value 180 is
 * the identity, corrects pixels and the palette's entries. The constructor fills these in order:
 * screen settings, matrices, level tables, curve, palette. fnSerialize loads or saves the
 * dithering and gamma settings through the config file.
 */
#include "corekit/DisplayProperty.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <string>

#include "Config.h"
#include "Resources.h"
#include "corekit/Corekit.h"
#include "platform/Exceptions.h"
#include "platform/Screen.h"

// Static, so every instance shares one palette, and each gamma change rebuilds it for all.
CPalette CqDisplayProperty::m_Pal666;

namespace {

struct Cell {
  int x, y;
};
// The 2x2 ordered-dither ranks 0 to 3 at (0,0), (1,1), (0,1), (1,0); larger tables repeat this
// order recursively.
constexpr Cell kBaseOrder[4] = {{0, 0}, {1, 1}, {0, 1}, {1, 0}};

// Non-negative remainder: columns and rows left of or above the origin
// still pick a matrix entry.
inline int fnMod(int v, int m) {
  const int r = v % m;
  // E.g. fnMod(-1, 4) is 3.
  return r < 0 ? r + m : r;
}

// The rows of a bitmap: the first pixel byte and the row count.
unsigned char* fnBitmapBits(BITMAPINFOHEADER* h) {
  unsigned colours = h->biClrUsed;
  // A palette bitmap with biClrUsed 0 has 2^bits four-byte entries, e.g. 1024 bytes for 8 bits.
  if (colours == 0 && h->biBitCount <= 8) colours = 1u << h->biBitCount;
  return reinterpret_cast<unsigned char*>(h) + h->biSize + colours * 4u;
}

}  // namespace

CqDisplayProperty::CqDisplayProperty() {
  fnUpdate();
  fnBuildDitherTable(m_byHiColorMatrix, DITHER_4X4);
  fnBuildDitherTable(m_byDitherMatrix, DITHER_8X8);
  // Scales ranks 0..63 to 0..50, the range of the remainders by 51 they are compared with, e.g. 63
  // * 51 / 64 = 50.
  for (uint8_t& v : m_byDitherMatrix) v = static_cast<uint8_t>(v * 51 / 64);
  for (int i = 0; i < 6; ++i) {
    // Level tables turn 0..5 levels into a palette index r * 36 + g * 6 + b.
    m_byLevel36[i] = static_cast<uint8_t>(i * 36);
    m_byLevel6[i] = static_cast<uint8_t>(i * 6);
    m_byLevel1[i] = static_cast<uint8_t>(i);
  }
  m_pGammaCurve.reset(new uint8_t[256]);
  fnCalcGammaCurve();
  // Only the first instance creates the palette; later ones reuse it.
  if (!m_Pal666.fnIsCreated() && !m_Pal666.fnCreate(216)) throw CqMemoryException();
  fnBuild666Palette();
}

CqDisplayProperty::~CqDisplayProperty() = default;

void CqDisplayProperty::fnUpdate() {
  // The platform layer's screen settings: there may be no display to ask.
  const CqSize size = fnGetScreenSize();
  m_nWidth = static_cast<unsigned>(std::max(size.cx, 0));
  m_nHeight = static_cast<unsigned>(std::max(size.cy, 0));
  m_nDpiX = m_nDpiY = static_cast<unsigned>(std::max(fnGetScreenDpi(), 0));
  unsigned depth = static_cast<unsigned>(std::max(fnGetScreenBitsPerPixel(), 0));
  m_bHiColorDisplay = depth == 16;
  // 16-bit displays count as 24-bit depth, with m_bHiColorDisplay recording the difference.
  if (depth == 16) depth = 24;
  if (depth != m_nColorDepth) {
    // The 512-byte map table exists only while the depth is 8.
    if (m_nColorDepth == 8) m_pMapTable.reset();
    if (depth == 8) {
      m_pMapTable.reset(new uint8_t[512]);
      fnPrepareMappingTable();
    }
  }
  m_nColorDepth = depth;
}

void CqDisplayProperty::fnBuildDitherTable(unsigned char* table, DITHER_PATTERN pattern) {
  if (pattern == DITHER_2X2) {
    for (int n = 0; n < 4; ++n) table[kBaseOrder[n].x + kBaseOrder[n].y * 2] = static_cast<unsigned char>(n);
    return;
  }
  Cell order4[16];
  int n = 0;
  // Rank n = outer * 4 + inner puts consecutive ranks in different quadrants, e.g. rank 1 is at
  // (2,2).
  for (const Cell& o : kBaseOrder)
    for (const Cell& i : kBaseOrder) order4[n++] = Cell{o.x + 2 * i.x, o.y + 2 * i.y};
  if (pattern == DITHER_4X4) {
    for (n = 0; n < 16; ++n) table[order4[n].x + order4[n].y * 4] = static_cast<unsigned char>(n);
    return;
  }
  n = 0;
  for (const Cell& o : kBaseOrder)
    for (const Cell& i : order4) {
      // The same recursion on the 4x4 order gives ranks 0..63.
      table[(o.x + 2 * i.x) + (o.y + 2 * i.y) * 8] = static_cast<unsigned char>(n);
      ++n;
    }
}

void CqDisplayProperty::fnPrepareMappingTable() {
  if (!m_pMapTable) return;
  for (int v = 0; v < 256; ++v) {
    // Quotient and remainder by 51, e.g. 200 gives 3 and 47.
    m_pMapTable[v] = static_cast<uint8_t>(v / 51);
    m_pMapTable[256 + v] = static_cast<uint8_t>(v % 51);
  }
}

void CqDisplayProperty::fnCalcGammaCurve() {
  if (!m_pGammaCurve) return;
  if (m_nGammaValue == 180) {
    for (int i = 0; i < 256; ++i) m_pGammaCurve[i] = static_cast<uint8_t>(i);
    return;
  }
  // The exponent is 180 / value, so values above 180 brighten; value 0 is treated as 1. E.g. 360
  // gives exponent 0.5 and maps 64 to 127.
  const double e = 180.0 / std::max(m_nGammaValue, 1u);
  for (int i = 0; i < 256; ++i) {
    const double v = std::pow(i * 0.00392156862745098, e) * 255;
    m_pGammaCurve[i] = static_cast<uint8_t>(std::clamp(static_cast<int>(v), 0, 255));
  }
}

void CqDisplayProperty::fnBuild666Palette() {
  const bool curve = m_bGamma && m_pGammaCurve;
  for (int r = 0; r < 6; ++r)
    for (int g = 0; g < 6; ++g)
      for (int b = 0; b < 6; ++b) {
        // Levels 0, 51, ..., 255 per channel, stored at index r * 36 + g * 6 + b.
        PALETTEENTRY e{static_cast<BYTE>(51 * r), static_cast<BYTE>(51 * g), static_cast<BYTE>(51 * b), 0};
        if (curve) {
          e.peRed = m_pGammaCurve[e.peRed];
          e.peGreen = m_pGammaCurve[e.peGreen];
          e.peBlue = m_pGammaCurve[e.peBlue];
        }
        m_Pal666.SetPaletteEntries(static_cast<UINT>(r * 36 + g * 6 + b), 1, &e);
      }
}

void CqDisplayProperty::fnSetGammaValue(unsigned int value) {
  // Ignored while gamma is off.
  if (!m_bGamma || value == m_nGammaValue) return;
  m_nGammaValue = value;
  fnCalcGammaCurve();
  fnBuild666Palette();
}

bool CqDisplayProperty::fnEnableGamma(bool enable) {
  if (enable == m_bGamma) return true;
  if (!enable) {
    m_pGammaCurve.reset();
    m_bGamma = false;
    return true;
  }
  // On failure a message is shown and gamma stays off.
  m_pGammaCurve.reset(new (std::nothrow) uint8_t[256]);
  if (!m_pGammaCurve) {
    q32ShowMsg(-1, nullptr, nullptr, nullptr, 0);
    return false;
  }
  m_bGamma = true;
  fnCalcGammaCurve();
  fnBuild666Palette();
  return true;
}

void CqDisplayProperty::fnGammaCorrect(unsigned char* pixels, unsigned int count, unsigned int bitsPerPixel) const {
  if (!fnIsGammaInEffect() || !m_pGammaCurve || !pixels) return;
  // Any depth but 24 steps four bytes; only the first three bytes of each pixel are mapped.
  const unsigned step = bitsPerPixel == 24 ? 3 : 4;
  const uint8_t* curve = m_pGammaCurve.get();
  for (unsigned i = 0; i < count; ++i, pixels += step) {
    pixels[0] = curve[pixels[0]];
    pixels[1] = curve[pixels[1]];
    pixels[2] = curve[pixels[2]];
  }
}

void CqDisplayProperty::fnGammaCorrect(BITMAPINFOHEADER* header, unsigned long stride) const {
  // Only bitmaps of 3- or 4-byte pixels: walking a palette or 16-bit
  // bitmap in 4-byte steps would run past its rows.
  if (!fnIsGammaInEffect() || !header || header->biWidth <= 0) return;
  if (header->biBitCount != 24 && header->biBitCount != 32) return;
  unsigned char* row = fnBitmapBits(header);
  // The row count ignores top-down or bottom-up order, since every row gets the same change.
  const long rows = std::labs(static_cast<long>(header->biHeight));
  for (long r = 0; r < rows; ++r, row += stride)
    fnGammaCorrect(row, static_cast<unsigned>(header->biWidth), header->biBitCount);
}

// The depth argument is unused: pixels are always three bytes.
void CqDisplayProperty::fnHiColorDither(unsigned char* pixels, unsigned int count, unsigned int, int x, int y) const {
  if (!m_bHiColorDither || !pixels) return;
  const uint8_t* thresholds = m_byHiColorMatrix + fnMod(y, 4) * 4;
  int column = fnMod(x, 4);
  for (unsigned i = 0; i < count; ++i, pixels += 3, column = (column + 1) & 3) {
    const int t = thresholds[column];
    for (int k = 0; k < 3; ++k) {
      const int v = pixels[k];
      // Keeps the top five bits and rounds up by 8 when the low three exceed the threshold, e.g.
      // 101 with threshold 3 gives 104; 253 would give 256 and is capped to 255.
      const int out = (v & ~7) + ((v & 7) > t ? 8 : 0);
      pixels[k] = static_cast<unsigned char>(out > 255 ? 255 : out);
    }
  }
}

void CqDisplayProperty::fnHiColorDither(BITMAPINFOHEADER* header, unsigned long stride, int x, int y) const {
  if (!m_bHiColorDither || !header || header->biWidth <= 0 || header->biHeight == 0) return;
  if (header->biBitCount != 24) return;  // 3-byte pixels only
  unsigned char* bits = fnBitmapBits(header);
  const long rows = std::labs(static_cast<long>(header->biHeight));
  // The top row first: the last row in memory of a bottom-up bitmap, the
  // first of a top-down one.
  const bool bottomUp = header->biHeight > 0;
  for (long r = 0; r < rows; ++r) {
    // The matrix row follows y plus the screen row, whichever way the bitmap is stored.
    unsigned char* row = bits + (bottomUp ? rows - 1 - r : r) * static_cast<long>(stride);
    fnHiColorDither(row, static_cast<unsigned>(header->biWidth), 0, x, y + static_cast<int>(r));
  }
}

void CqDisplayProperty::fnDitherRGB666(unsigned char* source, unsigned char* destination, unsigned int bitsPerPixel,
                                       int x, int y, int count) const {
  if (!source || !destination) return;
  const uint8_t* thresholds = m_byDitherMatrix + fnMod(y, 8) * 8;
  auto level = [this](int v, int d) {
    const int whole = m_pMapTable ? m_pMapTable[v] : v / 51;
    const int rest = m_pMapTable ? m_pMapTable[256 + v] : v % 51;
    // E.g. 200 with threshold 30 gives level 3 + 1 = 4.
    return whole + (rest > d ? 1 : 0);
  };
  int column = fnMod(x, 8);
  for (int i = 0; i < count; ++i, column = (column + 1) & 7) {
    int r, g, b;
    if (bitsPerPixel == 16) {
      // Five, six and five bits across two bytes, the first holding red, each shifted up to 8
      // bits.
      r = source[0] & 0xF8;
      g = (((source[0] & 7) << 3) | (source[1] >> 5)) << 2;
      b = (source[1] & 0x1F) << 3;
      source += 2;
    } else if (bitsPerPixel == 32) {
      // The first byte of a 32-bit pixel is skipped.
      r = source[1], g = source[2], b = source[3];
      source += 4;
    } else {
      r = source[0], g = source[1], b = source[2];
      source += 3;
    }
    const int d = thresholds[column];
    destination[i] =
        static_cast<unsigned char>(m_byLevel36[level(r, d)] + m_byLevel6[level(g, d)] + m_byLevel1[level(b, d)]);
  }
}

void CqDisplayProperty::fnDitherRGB666(unsigned char* source, unsigned char* destination, unsigned long stride,
                                       unsigned int bitsPerPixel, int x, int y, int width, int height) const {
  if (width <= 0 || height <= 0) return;
  const unsigned bytes = bitsPerPixel == 16 ? 2 : bitsPerPixel == 32 ? 4 : 3;
  for (int r = 0; r < height; ++r) {
    fnDitherRGB666(source, destination, bitsPerPixel, x, y + r, width);
    // Source rows are packed with no padding; destination rows step backwards by stride, so the
    // destination starts at its last row in memory.
    source += static_cast<size_t>(width) * bytes;
    destination -= stride;
  }
}

bool CqDisplayProperty::fnSerialize(bool load) {
  std::string path;
  // A missing path fails both load and save.
  if (!fnGetConfigPath(path)) return false;
  if (load) {
    auto read = [](unsigned key) { return fnReadConfigInt(kIdsSecDispProp, key); };
    // Only keys present in the file change a setting.
    if (auto dither = read(kIdsDitherHC)) m_bHiColorDither = *dither != 0;
    // The flag is read before the value because fnSetGammaValue ignores values while gamma is off.
    if (auto flag = read(kIdsGammaFlag))
      if (!fnEnableGamma(*flag != 0)) return false;
    // Values are clamped to 1..799.
    if (auto value = read(kIdsGammaVal)) fnSetGammaValue(static_cast<unsigned>(std::clamp(*value, 1, 799)));
    return true;
  }
  // Writing stops at the first failure.
  return fnWriteConfig(kIdsSecDispProp, kIdsDitherHC, m_bHiColorDither ? "1" : "0") &&
         fnWriteConfig(kIdsSecDispProp, kIdsGammaFlag, m_bGamma ? "1" : "0") &&
         fnWriteConfig(kIdsSecDispProp, kIdsGammaVal, std::to_string(m_nGammaValue));
}
