/*
 * Draws an image onto a device context, tile by tile. fnDrawInit stores the mode, zoom,
 * destination and shown area on the tile map, and every later draw reads them from there.
 * CqImage::fnDraw finds the tiles that cover the requested scaled area and hands each one a part
 * of the destination. Each tile samples its pixels into the map's shared staging buffer, converts
 * them into the shared bitmap, and sends them to the device in bands. fnSelectPalette is called
 * before drawing and again with restore afterwards, so each select must be paired with a restore.
 */
#include "corekit/ImageTile.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "TileMap.h"
#include "corekit/DisplayProperty.h"
#include "corekit/Image.h"
#include "corekit/ImageLine.h"
#include "corekit/Mask.h"
#include "platform/Endian.h"
#include "platform/Gdi.h"

CqImageTile::~CqImageTile() {
  // Only a locking view that holds a real tile index releases the tile; a view whose index is
  // negative holds nothing to release.
  if (m_bLock && m_pMap && m_nIndex >= 0) m_pMap->fnReleaseTile(unsigned(m_nIndex));
}

void CqImageTile::fnCopy(const CqImageTile& other) {
  // Copies only as many bytes as the smaller of the two tiles holds, and does nothing when either
  // side has no bits.
  if (m_pBits && other.m_pBits) std::memcpy(m_pBits, other.m_pBits, std::min(m_nSize, other.m_nSize));
}

// ---------------------------------------------------------------- drawing
//
// A tile is sampled for the scale into the staging pixels (the image's
// format, one byte per pixel below 8 bits), converted into a bottom-up
// device-independent bitmap of the display's depth, gamma-corrected and
// dithered for the display, and put on the device context band by band.

namespace {

// 40 bytes is the size of a Windows bitmap info header.
constexpr size_t kDibHeader = 40;
// Each of the 256 palette indexes takes two bytes, so the pixel rows start 40 + 512 = 552 bytes
// into the bitmap buffer.
constexpr size_t kDibBitsOffset = kDibHeader + 256 * 2;  // header, 256 palette indexes

// Rounds up to a multiple of four, the row alignment of device-independent bitmaps: 9 becomes 12
// and 12 stays 12.
size_t fnPadded(size_t bytes) { return (bytes + 3) & ~size_t(3); }

unsigned fnDisplayBits() {
  const unsigned bits = q32GetDisplayProperty()->fnGetColorDepth();
  // Depths up to 8 draw as 8 bits and 32 stays 32; every other depth, such as 15, 16 or 24, draws
  // as 24 bits.
  return bits <= 8 ? 8 : bits == 32 ? 32 : 24;
}

// Switches gamma correction off for one drawing and back on at the end.
class CqGammaOff {
 public:
  explicit CqGammaOff(bool off) {
    CqDisplayProperty* d = q32GetDisplayProperty();
    // Only remembers to restore when gamma was on, so a display whose gamma was already off stays
    // off afterwards.
    if (off && d->fnIsGammaEnabled()) m_bRestore = true, d->fnEnableGamma(false);
  }
  ~CqGammaOff() {
    if (m_bRestore) q32GetDisplayProperty()->fnEnableGamma(true);
  }

 private:
  bool m_bRestore = false;
};

RECT fnIntersect(const RECT& a, const RECT& b) {
  // With no overlap the result has right <= left or bottom <= top, which callers test with
  // fnIsEmptyRect.
  RECT r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right), std::min(a.bottom, b.bottom)};
  return r;
}
bool fnIsEmptyRect(const RECT& r) { return r.right <= r.left || r.bottom <= r.top; }

// Where a part of the shown area (scaled pixels) lies in the window: the
// set-up's destination moved by the part's distance from the shown corner.
CRect fnShownDestination(const CqTileMap& map, const RECT& part) {
  // For example, with the destination left at 100 and the view left at 30, a part starting at 40
  // lands at 110 in the window.
  const LONG dx = map.m_rcDest.left - map.m_rcView.left, dy = map.m_rcDest.top - map.m_rcView.top;
  return CRect(part.left + dx, part.top + dy, part.right + dx, part.bottom + dy);
}

}  // namespace

bool CqTileMap::fnPrepareDib(size_t extra) {
  const unsigned bits = fnDisplayBits();
  // The buffer is dropped only when switching between an 8-bit display and a deeper one, because
  // the palette-index layout differs.
  if (!m_pDib.empty() && (m_nDibBits == 8) != (bits == 8)) m_pDib.clear();
  if (m_pDib.empty()) {
    const size_t tw = std::min(m_nTileWidth, kTileSize), th = std::min(m_nTileHeight, kTileSize);
    // The capacity covers the stored bitmap tile size or one tile's padded rows at display depth,
    // whichever is larger. For a 256-pixel-wide tile at 24 bits that is 768 bytes per row.
    const size_t capacity = std::max(m_nDibTileSize, fnPadded(tw * bits / 8) * th) + extra;
    m_pDib.assign(kDibBitsOffset + capacity, 0);
    m_nDibCapacity = capacity;
  }
  m_nDibBits = bits;
  return true;
}

bool CqTileMap::fnPrepareStage(size_t extra) {
  if (m_pStage.empty()) {
    // Created once and never zero bytes long, even when the stage tile size and extra are both
    // zero.
    m_pStage.assign(std::max<size_t>(m_nStageTileSize + extra, 1), 0);
    m_nStageCapacity = m_pStage.size();
  }
  return true;
}

bool CqTileMap::fnCreatePalette() {
  // Images of 16 bits and more have no palette of their own to build.
  if (m_nBitCount >= 16) return true;
  auto palette = std::make_unique<CqPalette>();
  std::vector<CqGdiColor> entries;
  for (const RGBQUAD& q : m_pPalette) entries.push_back({q.rgbRed, q.rgbGreen, q.rgbBlue, q.rgbReserved});
  // On failure the previously created GDI palette, if any, is left in place.
  if (!palette->fnCreatePalette(entries)) return false;
  m_pGdiPalette = std::move(palette);
  return true;
}

bool CqTileMap::fnPrepareDraw(const SIZE* size) {
  try {
    // With no size this only makes sure the buffers exist, plus the display palette when the
    // display is 8 bits.
    if (!fnPrepareDib(0) || !fnPrepareStage(0)) return false;
    if (!m_pGdiPalette && fnDisplayBits() == 8 && !fnCreatePalette()) return false;
    if (size && size->cx > 0 && size->cy > 0) {
      const size_t w = size_t(size->cx), h = size_t(size->cy);
      // Bitmap rows are rounded up to whole bytes and then padded. At 8 bits and a width of 10,
      // each row takes 12 bytes, times the rows.
      const size_t dib = fnPadded(m_nDibBits * w / 8 + ((m_nDibBits * w) % 8 ? 1 : 0)) * h;
      if (dib > m_nDibCapacity) {
        m_pDib.assign(kDibBitsOffset + dib, 0);
        m_nDibCapacity = dib;
      }
      // Above 8 bits the stage holds packed bytes per row; at 8 bits or below it holds one byte
      // per pixel.
      const size_t stage = m_nBitCount > 8 ? ((m_nBitCount * w + 7) / 8) * h : w * h;
      if (stage > m_nStageCapacity) {
        // Buffers only grow and their contents are discarded; the header is rewritten for every
        // band anyway.
        m_pStage.assign(stage, 0);
        m_nStageCapacity = stage;
      }
    }
  } catch (const std::bad_alloc&) {
    // Dropping the palette makes the next call build it again.
    m_pGdiPalette.reset();
    return false;
  }
  return true;
}

void CqTileMap::fnSelectPalette(CqDC* dc, bool background, bool restore) {
  // Palettes matter only on 8-bit displays; elsewhere this does nothing.
  if (!dc || fnDisplayBits() != 8) return;
  if (restore) {
    // Puts back the palette saved by the last non-restore call.
    dc->fnSelectPalette(m_pOldPalette, true);
    m_pOldPalette = nullptr;
    return;
  }
  CqPalette* palette = m_pGdiPalette.get();
  // Deep images draw through the display's 6 x 6 x 6 palette, built once and then cached in
  // m_p666.
  if (m_nBitCount >= 16) {
    // The display's 6 x 6 x 6 palette.
    if (!m_p666) {
      const CPalette* p = q32GetDisplayProperty()->fnGetPalette666();
      std::vector<PALETTEENTRY> e(p->GetEntryCount());
      p->GetPaletteEntries(0, unsigned(e.size()), e.data());
      std::vector<CqGdiColor> entries;
      for (const PALETTEENTRY& q : e) entries.push_back({q.peRed, q.peGreen, q.peBlue, 0});
      m_p666 = std::make_unique<CqPalette>();
      m_p666->fnCreatePalette(entries);
    }
    palette = m_p666.get();
  }
  m_pOldPalette = dc->fnSelectPalette(palette, background);
  dc->fnRealizePalette();
}

// Writes the staging bitmap's header for width x rows at the display depth.
static void fnDibHeader(CqTileMap& map, int width, int rows) {
  uint8_t* h = map.m_pDib.data();
  // Writes the header size, width, a positive height (which makes the bitmap bottom-up), one plane
  // at offset 12 and the bit count at 14; every other field stays zero.
  std::memset(h, 0, kDibBitsOffset);
  fnPut32(h, 40);
  fnPut32(h + 4, uint32_t(width));
  fnPut32(h + 8, uint32_t(rows));
  h[12] = 1;
  h[14] = uint8_t(map.m_nDibBits);
  // At 8 bits the colour table is the identity indexes 0 to 255 into the palette selected into the
  // device context.
  if (map.m_nDibBits == 8)
    for (unsigned i = 0; i < 256; ++i) h[kDibHeader + 2 * i] = uint8_t(i), h[kDibHeader + 2 * i + 1] = 0;
}

void CqImageTile::fnSample(int x, int y, int width, int rows) {
  // (x, y) are scaled coordinates; each output pixel takes one source pixel.
  CqTileMap& map = *m_pMap;
  // f is the whole zoom factor, at least 1.
  const unsigned f = std::max(1u, unsigned(map.m_dZoom));
  // Below 8 bits the bytes per pixel may be zero, yet each staged pixel still takes one byte.
  const unsigned stagePixel = std::max(m_nBytesPerPixel, 1u);
  uint8_t* out = map.m_pStage.data();
  auto source = [&](int v, LONG lo, LONG hi) {
    int64_t s;
    // Shrinking multiplies by the factor, fitting divides by the real zoom, and enlarging divides
    // by the whole factor. The result is clamped into the tile and made relative to its corner.
    // For example, enlarging by 3 maps scaled row 10 to source row 3.
    if (map.m_nDrawMode == 2) s = int64_t(v) * f;
    else if (map.m_nDrawMode == 3) s = map.m_dZoom > 0 ? int64_t(v / map.m_dZoom) : v;
    else s = map.m_dZoom > 1.0 ? int64_t(v) / f : v;
    return unsigned(std::clamp<int64_t>(s, lo, hi - 1) - lo);
  };
  for (int r = 0; r < rows; ++r) {
    const unsigned sy = source(y + r, m_rcTile.top, m_rcTile.bottom);
    const uint8_t* row = m_pBits + size_t(m_nRowBytes) * sy;
    int lastX = -1;
    for (int c = 0; c < width; ++c, out += stagePixel) {
      const int sx = int(source(x + c, m_rcTile.left, m_rcTile.right));
      // When enlarging, neighbouring output pixels share a source column, so the previous staged
      // pixel is reused instead of read again.
      if (sx == lastX) {  // a repeated source pixel
        std::memcpy(out, out - stagePixel, stagePixel);
        continue;
      }
      lastX = sx;
      switch (m_nBitCount) {
        case 1:
        // Packed 1- and 4-bit pixels are unpacked into one index byte each.
        case 4: *out = uint8_t(fnGetIndexAt(row + ((size_t(sx) * m_nBitCount) >> 3), unsigned(sx), m_nBitCount)); break;
        default: std::memcpy(out, row + size_t(sx) * m_nBytesPerPixel, m_nBytesPerPixel);
      }
    }
  }
}

// Both sizes use the same nearest-pixel sampling; the first argument is ignored.
void CqImageTile::fnDrawInflate(unsigned, int x, int y, int width, int rows) { fnSample(x, y, width, rows); }
void CqImageTile::fnDrawShrink(unsigned, int x, int y, int width, int rows) { fnSample(x, y, width, rows); }

// Converts staging pixels into bitmap rows, the first staging row into the
// last bitmap row (`bits` is the start of that row, `stride` apart upwards).
void CqImageTile::fnBlt8(uint8_t* bits, unsigned long stride, int x, int y, int width, int rows) {
  const uint8_t* in = m_pMap->m_pStage.data();
  const size_t inRow = size_t(width) * std::max(m_nBytesPerPixel, 1u);
  // The staging pointer moves forward a row while the bitmap pointer moves up by one stride, so
  // the bitmap comes out bottom-up.
  for (int r = 0; r < rows; ++r, in += inRow, bits -= stride) {
    // Indexed stages are copied as palette indexes. Deeper pixels are dithered to the 6 x 6 x 6
    // palette using their output position.
    if (m_nBitCount <= 8)
      std::memcpy(bits, in, size_t(width));
    else
      q32GetDisplayProperty()->fnDitherRGB666(const_cast<uint8_t*>(in), bits, m_nBitCount, x, y + r, width);
  }
}

namespace {
// One staging row into blue, green, red (and a fourth byte at 32 bits).
void fnToScreen(const CqTileMap& map, const uint8_t* in, uint8_t* out, int width, unsigned bits, bool four) {
  const unsigned step = four ? 4 : 3;
  for (int i = 0; i < width; ++i, out += step) {
    switch (bits) {
      case 1:
      case 4:
      case 8: {
        const unsigned index = *in++;
        RGBQUAD q{0, 0, 0, 0};
        // An index outside the palette draws as black.
        if (index < map.m_nColors) q = map.m_pPalette[index];
        out[0] = q.rgbBlue, out[1] = q.rgbGreen, out[2] = q.rgbRed;
        if (four) out[3] = q.rgbReserved;
        break;
      }
      case 16:
        // Red is the first byte's top five bits. Green is its low three bits followed by the
        // second byte's top three. Blue is the second byte's low five bits.
        out[2] = in[0] & 0xF8;
        out[1] = uint8_t(((in[0] & 7) << 5) | ((in[1] >> 5) << 2));
        out[0] = uint8_t((in[1] & 0x1F) << 3);
        if (four) out[3] = 0;
        in += 2;
        break;
      case 24:
        // 24-bit pixels are stored red, green, blue and are reversed into blue, green, red.
        out[0] = in[2], out[1] = in[1], out[2] = in[0];
        if (four) out[3] = 0;
        in += 3;
        break;
      default:
        // The first stored byte is the fourth channel, which reaches the output only at 32 bits;
        // red, green and blue follow it.
        out[0] = in[3], out[1] = in[2], out[2] = in[1];
        if (four) out[3] = in[0];
        in += 4;
    }
  }
}
}  // namespace

void CqImageTile::fnBlt24(uint8_t* bits, unsigned long stride, int width, int rows) {
  const uint8_t* in = m_pMap->m_pStage.data();
  const size_t inRow = size_t(width) * std::max(m_nBytesPerPixel, 1u);
  // Three output bytes per pixel.
  for (int r = 0; r < rows; ++r, in += inRow, bits -= stride) fnToScreen(*m_pMap, in, bits, width, m_nBitCount, false);
}

void CqImageTile::fnBlt32(uint8_t* bits, unsigned long stride, int width, int rows) {
  const uint8_t* in = m_pMap->m_pStage.data();
  const size_t inRow = size_t(width) * std::max(m_nBytesPerPixel, 1u);
  // Four output bytes per pixel.
  for (int r = 0; r < rows; ++r, in += inRow, bits -= stride) fnToScreen(*m_pMap, in, bits, width, m_nBitCount, true);
}

bool CqImageTile::fnDraw(CqDC* dc, const CRect& destination, int x, int y, bool) {
  if (!m_pMap || m_nIndex < 0) return false;
  CqTileMap& map = *m_pMap;
  RECT rect;
  map.fnGetTileRect(rect, unsigned(m_nIndex), true);
  // x and y are the scaled coordinates of the first drawn pixel. The drawn size is limited by both
  // the destination and the tile's scaled right and bottom edges.
  const int drawnW = std::min<int>(destination.Width(), int(rect.right) - x);
  const int drawnH = std::min<int>(destination.Height(), int(rect.bottom) - y);
  // Nothing to draw counts as success.
  if (drawnW <= 0 || drawnH <= 0) return true;
  int outX = destination.left, outY = destination.top;
  const unsigned f = std::max(1u, unsigned(map.m_dZoom));
  if (!map.fnPrepareDraw(nullptr)) return false;
  const unsigned dispBits = map.m_nDibBits;
  // Bands: when enlarging, as many rows as fit in one tile's bitmap bytes.
  int band = drawnH;
  // Only when enlarging by 2 or more is the drawing cut into bands: as many drawn rows as fit in
  // one tile's bitmap bytes. For example, 256 rows of 768 bytes divided by 1536-byte drawn rows
  // gives 128 rows per band.
  if (map.m_nDrawMode == 1 && f >= 2) {
    const size_t tileRow = fnPadded((std::min(map.m_nTileWidth, CqTileMap::kTileSize) * dispBits + 7) / 8);
    const size_t drawnRow = fnPadded((size_t(drawnW) * dispBits + 7) / 8);
    band = int(std::clamp<size_t>(std::min(map.m_nTileHeight, CqTileMap::kTileSize) * tileRow / drawnRow, 1,
                                  size_t(drawnH)));
  }
  const CqDisplayProperty* display = q32GetDisplayProperty();
  for (int done = 0; done < drawnH;) {
    const int rows = std::min(band, drawnH - done);
    const SIZE size{drawnW, rows};
    // Grows the shared buffers to this band's size before the header is written.
    if (!map.fnPrepareDraw(&size)) return false;
    fnDibHeader(map, drawnW, rows);
    fnSample(x, y, drawnW, rows);
    const size_t stride = fnPadded((size_t(drawnW) * dispBits + 7) / 8);
    uint8_t* bits = map.m_pDib.data() + kDibBitsOffset;
    // The first staging row goes into the bottom bitmap row.
    uint8_t* last = bits + stride * size_t(rows - 1);
    if (dispBits == 8) {
      fnBlt8(last, stride, outX, outY, drawnW, rows);
    } else {
      if (dispBits == 24) fnBlt24(last, stride, drawnW, rows);
      else fnBlt32(last, stride, drawnW, rows);
      for (int r = 0; r < rows; ++r) {
        uint8_t* row = bits + stride * size_t(r);
        display->fnGammaCorrect(row, unsigned(drawnW), dispBits);
        // The bitmap's last row is the band's first output row.
        if (display->fnIsHiColorDisplay()) display->fnHiColorDither(row, unsigned(drawnW), 0, outX, outY + rows - 1 - r);
      }
    }
    // No device context puts no rows: the drawing fails.
    const int set = dc ? dc->fnSetDIBitsToDevice(outX, outY, unsigned(drawnW), unsigned(rows), 0, 0, 0, unsigned(rows),
                                                 bits, map.m_pDib.data(), dispBits == 8 ? kDibPalColors : kDibRgbColors)
                       : 0;
    // The draw fails on a device error or whenever fewer rows were set than asked for.
    if (set == kGdiError || set != rows) return false;
    // The output position and the scaled source row move on together.
    outY += rows, y += rows, done += rows;
  }
  return true;
}

// Draws only the part of this tile inside the shown area, at its place in the window. A device
// context for the stored window is made when none is given.
bool CqImageTile::fnDraw(CqDC* dc) {
  if (!m_pMap || m_nIndex < 0) return false;
  CqTileMap& map = *m_pMap;
  if (!map.fnPrepareDraw(nullptr)) return false;
  RECT rect;
  map.fnGetTileRect(rect, unsigned(m_nIndex), true);
  const RECT shown = fnIntersect(rect, map.m_rcView);
  if (fnIsEmptyRect(shown)) return true;
  std::unique_ptr<CqDC> own;
  if (!dc) own = std::make_unique<CqDC>(map.m_pWnd), dc = own.get();
  map.fnSelectPalette(dc, false, false);
  const bool ok = fnDraw(dc, fnShownDestination(map, shown), shown.left, shown.top);
  map.fnSelectPalette(dc, false, true);
  return ok;
}

// ---------------------------------------------------------------- CqImage drawing

void CqImage::fnDrawInit(double, const CRect& destination, CqWnd* wnd) {
  if (!m_pTileMap) return;
  CqTileMap& m = *m_pTileMap;
  m.m_pWnd = wnd;
  m.m_nDrawMode = 3;
  m.m_rcDest = destination;
  // Fitting uses the smaller of the two ratios so the whole image fits. An 800 x 600 image in 400
  // x 400 gets min(0.5, 0.667) = 0.5 and a 400 x 300 view.
  m.m_dZoom = (m_nWidth && m_nHeight)
                  ? std::min(double(destination.Width()) / m_nWidth, double(destination.Height()) / m_nHeight)
                  : 1.0;
  if (m.m_dZoom <= 0) m.m_dZoom = 1.0;
  m.m_rcView = RECT{0, 0, LONG(m_nWidth * m.m_dZoom), LONG(m_nHeight * m.m_dZoom)};
}

// Stores whole-factor drawing: shrinking divides the image size and enlarging multiplies it. The
// view starts at the source point and ends at the destination size or the scaled image edge,
// whichever comes first.
void CqImage::fnDrawInit(unsigned factor, bool shrink, const CRect& destination, const CPoint& source, CqWnd* wnd) {
  if (!m_pTileMap) return;
  CqTileMap& m = *m_pTileMap;
  factor = std::max(factor, 1u);
  m.m_pWnd = wnd;
  m.m_dZoom = factor;
  m.m_nDrawMode = shrink ? 2 : 1;
  m.m_rcDest = destination;
  const int64_t sw = shrink ? m_nWidth / factor : int64_t(m_nWidth) * factor;
  const int64_t sh = shrink ? m_nHeight / factor : int64_t(m_nHeight) * factor;
  m.m_rcView = RECT{source.x, source.y, LONG(std::min<int64_t>(int64_t(source.x) + destination.Width(), sw)),
                    LONG(std::min<int64_t>(int64_t(source.y) + destination.Height(), sh))};
}

bool CqImage::fnDraw(CqDC* dc, const CRect& destination, int x, int y, bool withoutGamma, bool backgroundPalette) {
  if (!m_pTileMap || destination.Width() <= 0 || destination.Height() <= 0) return false;
  CqTileMap& m = *m_pTileMap;
  if (!m.fnPrepareDraw(nullptr)) return false;
  m.fnSelectPalette(dc, backgroundPalette, false);
  // Works out the scaled image size for the current mode, matching the arithmetic in fnSample.
  int64_t sw = m_nWidth, sh = m_nHeight;
  if (m.m_nDrawMode == 2) {
    const unsigned f = std::max(1u, unsigned(m.m_dZoom));
    sw /= f, sh /= f;
  } else if (m.m_dZoom > 1.0 || m.m_nDrawMode == 3) {
    sw = int64_t(sw * m.m_dZoom), sh = int64_t(sh * m.m_dZoom);
  }
  const int drawnW = int(std::min<int64_t>(destination.Width(), sw));
  const int drawnH = int(std::min<int64_t>(destination.Height(), sh));
  x = std::max(x, 0), y = std::max(y, 0);
  // Moves the start back so the drawn area ends inside the scaled image.
  if (x + int64_t(drawnW) > sw) x = int(sw - drawnW);
  if (y + int64_t(drawnH) > sh) y = int(sh - drawnH);
  bool ok = true;
  {
    const CqGammaOff gamma(withoutGamma);
    CqImageTile tile(true);
    // A single tile is drawn directly at the requested position.
    if (m_nTiles == 1) {
      fnAccessTile(0u, &tile);
      ok = tile.fnDraw(dc, destination, x, y);
    } else if (drawnW > 0 && drawnH > 0) {
      // The first tile whose scaled rectangle holds the source point.
      unsigned first = 0;
      // If no tile holds the point, drawing starts from tile 0.
      for (unsigned i = 0; i < m_nTiles; ++i) {
        RECT r;
        m.fnGetTileRect(r, i, true);
        if (x >= r.left && x < r.right && y >= r.top && y < r.bottom) {
          first = i;
          break;
        }
      }
      int cy = y, outY = destination.top;
      // Goes down one row of tiles at a time; the inner loop crosses a row until the width is
      // covered.
      for (unsigned rowFirst = first; ok && cy < y + drawnH && rowFirst < m_nTiles; rowFirst += m_nTilesAcross) {
        int cx = x, outX = destination.left;
        RECT r{};
        for (unsigned i = rowFirst; ok && cx < x + drawnW; ++i) {
          m.fnGetTileRect(r, i, true);
          // The part spans from the current column to the tile's right edge, clipped to the
          // destination.
          const CRect part(outX, outY, std::min<LONG>(outX + (r.right - cx), destination.right),
                           std::min<LONG>(outY + (r.bottom - cy), destination.bottom));
          fnAccessTile(i, &tile);
          ok = tile.fnDraw(dc, part, cx, cy);
          outX += r.right - cx;
          cx = r.right;
          // Stops at the end of a row of tiles.
          if ((i + 1) % m_nTilesAcross == 0) break;
        }
        // The next tile row starts where the first tile of this row ends.
        m.fnGetTileRect(r, rowFirst, true);
        outY += r.bottom - cy;
        cy = r.bottom;
      }
    }
  }
  m.fnSelectPalette(dc, backgroundPalette, true);
  return ok;
}

// Draws at 1:1 scale one image row at a time, sending only the runs of pixels that are not
// transparent.
bool CqImage::fnKeyDraw(CqDC* dc, const CRect& destination, int x, int y, const CqMergeParam& param, bool withoutGamma,
                        bool backgroundPalette) {
  if (!m_pTileMap || destination.Width() <= 0 || destination.Height() <= 0) return false;
  CqTileMap& m = *m_pTileMap;
  x = std::max(x, 0), y = std::max(y, 0);
  const int drawnW = int(std::min<int64_t>(destination.Width(), int64_t(m_nWidth) - x));
  const int drawnH = int(std::min<int64_t>(destination.Height(), int64_t(m_nHeight) - y));
  if (!m.fnPrepareDraw(nullptr)) return false;
  m.fnSelectPalette(dc, backgroundPalette, false);
  // The key in the image's own terms.
  uint8_t key[4] = {};
  const CqColor keyColor(param.m_dwKey);
  // For indexed images the key is the first palette entry equal to the key colour. With no match
  // the palette is restored and the draw fails.
  if (param.m_eType == MERGE_KEY) {
    if (m_nBitCount <= 8) {
      bool found = false;
      for (unsigned i = 0; i < m_nColors && !found; ++i)
        if (keyColor == &m.m_pPalette[i]) key[0] = uint8_t(i), found = true;
      if (!found) {
        m.fnSelectPalette(dc, backgroundPalette, true);
        return false;
      }
    } else {
      // For deep images the key is encoded in the pixel format, so pixels can be compared byte by
      // byte.
      m.fnEncode(keyColor, key);
    }
  }
  const CqMask* mask = param.m_eType == MERGE_MASK ? param.m_pMask : nullptr;
  bool ok = true;
  {
    const CqGammaOff gamma(withoutGamma);
    CqImageLine line(false, false), maskLine(false, false);
    for (int r = y; ok && r < y + drawnH; ++r) {
      fnAccessLine(unsigned(r), &line, true);
      const uint8_t* maskRow = nullptr;
      if (mask) {
        // The mask is in image coordinates here; rows it lacks are transparent.
        if (mask->fnIsEmpty() || mask->fnGetBitCount() != 8 || unsigned(r) >= mask->fnGetHeight()) continue;
        mask->fnAccessLine(unsigned(r), &maskLine, true);
        maskRow = maskLine.fnGetBuffer();
      }
      const uint8_t* p = line.fnGetBuffer();
      auto transparent = [&](int c) {
        switch (param.m_eType) {
          case MERGE_KEY:
            if (m_nBitCount <= 8)
              return fnGetIndexAt(p + ((size_t(c) * m_nBitCount) >> 3), unsigned(c), m_nBitCount) == key[0];
            if (m_nBitCount == 16) return p[2 * c] == key[0] && p[2 * c + 1] == key[1];
            if (m_nBitCount == 24) return std::memcmp(p + 3 * c, key, 3) == 0;
            // 32-bit pixels compare only the three colour bytes and ignore the first byte.
            return std::memcmp(p + 4 * c + 1, key + 1, 3) == 0;
          case MERGE_MASK: return unsigned(c) >= mask->fnGetWidth() || maskRow[c] == 0;
          // With no key or mask, only 32-bit pixels whose first byte is zero count as transparent.
          default: return m_nBitCount == 32 && p[4 * c] == 0;
        }
      };
      int c = x;
      // Alternately skips a transparent run and gathers an opaque run, drawing each non-empty run
      // at its offset from the destination corner.
      while (ok && c < x + drawnW) {
        while (c < x + drawnW && transparent(c)) ++c;
        const int start = c;
        while (c < x + drawnW && !transparent(c)) ++c;
        if (c > start)
          ok = line.fnDraw(dc, destination.left - x + start, destination.top - y + r, c - start, start);
      }
    }
  }
  m.fnSelectPalette(dc, backgroundPalette, true);
  return ok;
}

void CqImage::fnRedraw(const RECT& area) {
  if (!m_pTileMap) return;
  CqTileMap& m = *m_pTileMap;
  RECT r = area;
  // The area is given in image pixels and is scaled before it is clipped to the shown area.
  m.fnScaleRect(r);
  const RECT shown = fnIntersect(r, m.m_rcView);
  if (fnIsEmptyRect(shown)) return;
  CqDC dc(m.m_pWnd);
  fnDraw(&dc, fnShownDestination(m, shown), shown.left, shown.top, false, false);
}
