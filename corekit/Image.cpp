/*
 * Holds an image as a CqTileMap of 128-pixel tiles and mirrors the map's sizes into its own fields
 * through fnSetBuf, which every path that attaches pixels goes through. fnFreeBuf and fnClear drop
 * the map and the mirrors together. Every constructor calls fnInit first, which empties the image
 * and takes the screen's resolution, and only then allocates, loads or assigns. Copying builds a
 * fresh map with the same layout and copies its pixel block whole; moving hands over the map
 * itself.
 */
#include "corekit/Image.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "TileMap.h"
#include "corekit/ImageLine.h"
#include "corekit/ImageTile.h"
#include "platform/Exceptions.h"
#include "platform/Gdi.h"

// ---------------------------------------------------------------- lifetime

CqImage::CqImage() { fnInit(); }

CqImage::CqImage(unsigned width, unsigned height, unsigned bits, const RGBQUAD* table, unsigned colors) {
  fnInit();
  fnAlloc(width, height, bits, table, colors);
}

CqImage::CqImage(unsigned width, unsigned height, unsigned bits, CPalette& palette) {
  fnInit();
  fnAlloc(width, height, bits, palette);
}

CqImage::CqImage(int resourceId, unsigned bits) {
  fnInit();
  fnLoad(resourceId, bits);
}

CqImage::CqImage(const CqImage& other) {
  // fnInit comes first so operator= finds an empty image with defined fields.
  fnInit();
  *this = other;
}

CqImage::CqImage(CqImage&& other) noexcept {
  // Goes through the move assignment, which replaces the screen resolution read by fnInit with the
  // source's.
  fnInit();
  *this = std::move(other);
}

CqImage& CqImage::operator=(CqImage&& other) noexcept {
  if (this == &other) return *this;
  // An empty source clears this image. Afterwards the source has no pixels but keeps its
  // resolution; its plugin data moves here.
  if (other.m_pTileMap)
    fnSetBuf(std::move(other.m_pTileMap));
  else
    fnClear();
  other.fnClear();
  m_nXResolution = other.m_nXResolution;
  m_nYResolution = other.m_nYResolution;
  m_nFioPlugin = other.m_nFioPlugin;
  m_pPluginData = std::move(other.m_pPluginData);
  return *this;
}

CqImage::CqImage(const BITMAPINFOHEADER* dib) {
  fnInit();
  *this = dib;
}

CqImage::~CqImage() = default;

void CqImage::fnInit() {
  fnClear();
  const CqDC screen;
  // The screen's logical pixels per inch, kept until a loader or an assignment replaces them.
  m_nXResolution = unsigned(screen.fnGetDeviceCaps(kLogPixelsX));
  m_nYResolution = unsigned(screen.fnGetDeviceCaps(kLogPixelsY));
  m_nFioPlugin = 0xFFFFFFFF;
  m_pPluginData.reset();
}

void CqImage::fnFreeBuf() {
  m_pTileMap.reset();
  // m_pTileStarts points into the map's vector, so it is cleared together with the map.
  m_pTileStarts = nullptr;
}

void CqImage::fnClear() {
  fnFreeBuf();
  m_nWidth = m_nHeight = m_nBitCount = m_nBytesPerPixel = m_nRowBytes = m_nColors = 0;
  m_nTiles = m_nTilesAcross = m_nTilesDown = 0;
}

void CqImage::fnSetBuf(std::unique_ptr<CqTileMap> map) {
  fnFreeBuf();
  m_pTileMap = std::move(map);
  const CqTileMap& m = *m_pTileMap;
  m_nWidth = m.m_nWidth, m_nHeight = m.m_nHeight, m_nBitCount = m.m_nBitCount;
  m_nBytesPerPixel = m.m_nBytesPerPixel, m_nRowBytes = m.m_nRowBytes, m_nColors = m.m_nColors;
  m_nTiles = m.m_nTiles, m_nTilesAcross = m.m_nTilesAcross, m_nTilesDown = m.m_nTilesDown;
  // The tile size is a power of two, 128 = 2^7, which lets pixel addressing use shifts.
  static_assert(CqTileMap::kTileSize == 128, "fnGetPixelAddr shifts by 7");
  m_pTileStarts = m.m_tileStarts.data();
  // Bytes per row of a full tile and of the rightmost, narrower tile, rounded up to whole bytes. A
  // 128-wide tile at 1 bit takes (128 + 7) / 8 = 16; a last tile 3 pixels wide at 4 bits takes (12
  // + 7) / 8 = 2.
  m_nTileRowBytes = (size_t(m.m_nTileWidth) * m.m_nBitCount + 7) / 8;
  m_nLastTileRowBytes = (size_t(m.m_nLastWidth) * m.m_nBitCount + 7) / 8;
}

void CqImage::fnAlloc(unsigned width, unsigned height, unsigned bits, const RGBQUAD* table, unsigned colors) {
  // The same size and depth keeps the existing map, with its pixels and its colour table; the
  // table passed in is then not applied.
  if (m_pTileMap && m_nWidth == width && m_nHeight == height && m_nBitCount == bits) return;
  unsigned count = 0;
  // The colour count for palette depths is 256 for the grey-ramp marker, the caller's count when a
  // table is given, and the full range otherwise; for example, 4 bits with no table gives 16.
  // Above 8 bits the count is 0.
  if (bits <= 8) count = table == kImageGrayRamp ? 256 : table ? colors : 1u << bits;
  // Built first and attached after: a failure leaves the old pixels.
  fnSetBuf(std::make_unique<CqTileMap>(width, height, bits, table, count));
}

void CqImage::fnAlloc(unsigned width, unsigned height, unsigned bits, CPalette& palette) {
  const unsigned n = palette.GetEntryCount();
  std::vector<PALETTEENTRY> entries(n);
  std::vector<RGBQUAD> table;
  // A palette that cannot be read whole gives no table, so fnAlloc falls back to the default
  // count. Entries are reordered from red, green, blue, flags to the blue, green, red, reserved
  // order of RGBQUAD.
  if (n && palette.GetPaletteEntries(0, n, entries.data()) == n) {
    for (const PALETTEENTRY& e : entries) table.push_back({e.peBlue, e.peGreen, e.peRed, e.peFlags});
  }
  fnAlloc(width, height, bits, table.empty() ? nullptr : table.data(), unsigned(table.size()));
}

void CqImage::fnSetPluginData(CqImagePluginData* data) {
  // Takes ownership of data; passing the pointer already held does nothing, so that object is not
  // freed under itself.
  if (data != m_pPluginData.get()) m_pPluginData.reset(data);
}

// ---------------------------------------------------------------- pixels

CqColor CqImage::fnGetPixelColor(int x, int y) const {
  // Expects an allocated image with x and y inside it; the coordinates are made unsigned and
  // addressed directly.
  const CqTileMap& m = *m_pTileMap;
  const uint8_t* p = m.fnPixelAddr(unsigned(x), unsigned(y));
  auto entry = [&](unsigned i) {
    // An index past the table reads as black instead of past the table.
    if (i >= m.m_nColors) return CqColor(0, 0, 0, 255);
    const RGBQUAD& q = m.m_pPalette[i];
    return CqColor(q.rgbRed, q.rgbGreen, q.rgbBlue, 255);
  };
  switch (m_nBitCount) {
    case 1:
    case 4:
    case 8: return entry(fnGetIndexAt(p, unsigned(x), m_nBitCount));
    case 16:
      // A 16-bit pixel holds 5 red, 6 green and 5 blue bits over two bytes, widened to 8 bits by
      // shifting: bytes 0xFF 0xFF give red 0xF8, green 0xFC and blue 0xF8.
      return CqColor(uint8_t(p[0] & 0xF8), uint8_t(((p[0] & 7) << 5) | ((p[1] >> 5) << 2)), uint8_t((p[1] & 0x1F) << 3),
                     255);
    case 24: return CqColor(p[0], p[1], p[2], 255);
    // Any other depth is read as four bytes: alpha first, then red, green, blue.
    default: return CqColor(p[1], p[2], p[3], p[0]);
  }
}

void CqImage::fnSetPixelColor(int x, int y, const CqColor& c) {
  CqTileMap& m = *m_pTileMap;
  uint8_t* p = m.fnPixelAddr(unsigned(x), unsigned(y));
  // Below 8 bits, the colour is looked up as a table index and written into its bit field; from 8
  // bits on, the map encodes the colour bytes.
  if (m_nBitCount < 8)
    fnSetIndexAt(p, unsigned(x), m_nBitCount, m.fnFindIndex(c));
  else
    m.fnEncode(c, p);
}

void CqImage::fnGetRow(unsigned y, uint8_t* out) const { m_pTileMap->fnReadRow(y, out); }
void CqImage::fnSetRow(unsigned y, const uint8_t* in) { m_pTileMap->fnWriteRow(y, in); }

// An image without pixels is never grey.
bool CqImage::fnIsGrayScale() const { return m_pTileMap && m_pTileMap->m_bGrayScale; }

CSize CqImage::fnGetMaxTileSize() const {
  if (!m_pTileMap) return CSize(0, 0);
  return CSize(int(m_pTileMap->m_nTileWidth), int(m_pTileMap->m_nTileHeight));
}

void CqImage::fnAccessTile(unsigned index, CqImageTile* view) const { m_pTileMap->fnAccessTile(index, view); }
void CqImage::fnAccessTile(const CPoint& pt, CqImageTile* view) const { m_pTileMap->fnAccessTile(pt, view); }
void CqImage::fnAccessLine(unsigned row, CqImageLine* view, bool readOnly) const {
  m_pTileMap->fnAccessLine(row, view, readOnly);
}

// ---------------------------------------------------------------- colour table

void CqImage::fnGetPalette(CPalette& palette) const {
  std::vector<PALETTEENTRY> entries;
  // Converts the entries back to red, green, blue, flags order.
  if (m_pTileMap)
    for (const RGBQUAD& q : m_pTileMap->m_pPalette) entries.push_back({q.rgbRed, q.rgbGreen, q.rgbBlue, q.rgbReserved});
  palette = CPalette();
  // The palette is reset first. No image, or no colour table, throws CqMemoryException, the same
  // as a failed palette creation.
  if (entries.empty() || !palette.fnCreate(unsigned(entries.size()))) throw CqMemoryException();
  palette.SetPaletteEntries(0, unsigned(entries.size()), entries.data());
}

unsigned CqImage::fnGetPaletteEntry(unsigned first, unsigned count, RGBQUAD* out) const {
  // Returns the number of entries handled, or 0 without an image.
  return m_pTileMap ? m_pTileMap->fnGetPaletteEntry(first, count, out) : 0;
}

unsigned CqImage::fnSetPaletteEntry(unsigned first, unsigned count, const RGBQUAD* in) {
  return m_pTileMap ? m_pTileMap->fnSetPaletteEntry(first, count, in) : 0;
}

// ---------------------------------------------------------------- assignment

CqImage& CqImage::operator=(const CqImage& other) {
  if (this == &other) return *this;
  if (!other.m_pTileMap) {
    fnClear();
  } else {
    const CqTileMap& src = *other.m_pTileMap;
    // The new map is built before anything is released, so a failing allocation leaves this image
    // as it was.
    auto map = std::make_unique<CqTileMap>(src.m_nWidth, src.m_nHeight, src.m_nBitCount,
                                           src.m_pPalette.empty() ? nullptr : src.m_pPalette.data(), src.m_nColors);
    // Both maps have the same layout: the block is copied whole.
    if (src.m_nBlockSize) std::memcpy(map->m_pBlock, src.m_pBlock, src.m_nBlockSize);
    // The grey flag is copied separately, since the constructor receives only the table.
    map->m_bGrayScale = src.m_bGrayScale;
    fnSetBuf(std::move(map));
  }
  m_nXResolution = other.m_nXResolution;
  m_nYResolution = other.m_nYResolution;
  return *this;
}

// ---------------------------------------------------------------- line drawing

void CqImage::fnDrawLine(int x1, int y1, int x2, int y2, const CqColor& color, bool) {
  // The last parameter is ignored. Points outside the image are skipped, not clipped.
  if (!m_pTileMap) return;
  const int w = int(m_nWidth), h = int(m_nHeight);
  auto plot = [&](int x, int y) {
    if (x >= 0 && x < w && y >= 0 && y < h) fnSetPixelColor(x, y, color);
  };
  if (x1 == x2 && y1 == y2) {
    plot(x1, y1);
    return;
  }
  // Distances are taken in 64 bits: between ends at the int limits the difference reaches 2^32 -
  // 1.
  const int64_t dx = std::llabs(int64_t(x2) - x1), dy = std::llabs(int64_t(y2) - y1);
  const int sx = x2 > x1 ? 1 : -1, sy = y2 > y1 ? 1 : -1;
  // Along the axis of the larger distance ("major") every step moves one
  // pixel; only the steps whose major coordinate lies in the image can set a
  // pixel, so the walk starts and ends there (a line far outside costs
  // nothing). The other coordinate and the error term at the first step
  // follow from the step count: after k steps the minor coordinate has
  // moved floor((2 dMinor k + dMajor) / (2 dMajor)) times.
  auto walk = [&](int64_t major, int64_t minor, int64_t dMajor, int64_t dMinor, int sMajor, int sMinor, int size,
                  auto put) {
    // first and last are the step counts whose major coordinate lies in 0 to size - 1. Stepping
    // upward from -3, for example, the first step inside the image is step 3.
    const int64_t first = std::max<int64_t>(0, sMajor > 0 ? -major : major - (size - 1));
    const int64_t last = std::min<int64_t>(dMajor, sMajor > 0 ? size - 1 - major : major);
    if (first > last) return;
    // Worked example: from (-3, 0) to (7, 4), dMajor is 10, dMinor is 4 and first is 3. Then moves
    // = (24 + 10) / 20 = 1, so the walk starts at (0, 1) with err = 8 - 10 + 24 - 20 = 2, the same
    // values a full walk from -3 reaches there. The 128-bit products keep 2 dMinor first from
    // overflowing.
    const int64_t moves = int64_t((__int128(2) * dMinor * first + dMajor) / (__int128(2) * dMajor));
    major += sMajor * first;
    minor += sMinor * moves;
    int64_t err = 2 * dMinor - dMajor + int64_t(__int128(2) * dMinor * first - __int128(2) * dMajor * moves);
    for (int64_t k = first;; ++k) {
      put(major, minor);
      if (k == last) break;
      if (err >= 0) minor += sMinor, err -= 2 * dMajor;
      major += sMajor, err += 2 * dMinor;
    }
  };
  auto inside = [&](int64_t x, int64_t y) {
    // The minor coordinate may still lie outside the image, so each put checks both coordinates.
    if (x >= 0 && x < w && y >= 0 && y < h) fnSetPixelColor(int(x), int(y), color);
  };
  // When the distances are equal, the walk runs along y.
  if (dx <= dy)
    walk(y1, x1, dy, dx, sy, sx, h, [&](int64_t y, int64_t x) { inside(x, y); });
  else
    walk(x1, y1, dx, dy, sx, sy, w, inside);
}
