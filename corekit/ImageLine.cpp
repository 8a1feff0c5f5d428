/*
 * Holds one image row in a buffer and converts between its packed pixels and colours, writes
 * pixels straight into tile memory through a cursor, and draws a row to a device context. fnSetup
 * reads a row from the tile map into m_pBuffer, and fnFlush or fnUnAssociate writes it back. The
 * buffer layouts are: 1, 4 and 8 bits hold palette indexes; 16 bits are 5-6-5 with the high byte
 * first; 24 bits are red, green, blue; 32 bits are alpha, red, green, blue. fnStartSegment places
 * the cursor, and fnSetPixel then fnNextPixel walk it across tile borders. fnDraw fills the tile
 * map's DIB block through fnBlt8, fnBlt24 or fnBlt32.
 */
#include "corekit/ImageLine.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <utility>

#include "TileMap.h"
#include "corekit/DisplayProperty.h"
#include "platform/Gdi.h"

// Without a tile map every colour maps to index 0.
unsigned CqImageLine::fnIndexOf(const CqColor& color) const { return m_pTileMap ? m_pTileMap->fnFindIndex(color) : 0; }

void CqImageLine::fnSetup(unsigned line, bool readOnly) {
  // Asking for the row already loaded keeps the buffer as it is, without reading it again.
  if (m_nRow == int(line)) return;
  // The previous row is written back before the read overwrites the buffer; otherwise its edits
  // are lost. fnFlush itself does not look at m_bReadOnly, so that check has to be made here.
  if (m_nRow >= 0 && !m_bReadOnly) fnFlush();
  m_pTileMap->fnReadRow(line, m_pBuffer.get());
  m_nRow = int(line);
  m_bReadOnly = readOnly;
}

void CqImageLine::fnFlush() {
  // Memoryless lines never write back.
  if (m_nRow < 0 || !m_pBuffer || !m_pTileMap || m_bMemoryless) return;
  m_pTileMap->fnWriteRow(unsigned(m_nRow), m_pBuffer.get());
}

void CqImageLine::fnUnAssociate() {
  if (m_nRow >= 0 && m_pTileMap) {
    if (!m_bMemoryless && !m_bReadOnly) fnFlush();
    // The locked line is released only after its content has been flushed.
    if (m_bLockLine) m_pTileMap->fnReleaseLine(unsigned(m_nRow));
  }
  m_pBuffer.reset();
  m_nBufferSize = 0;
  m_nRow = -1;
  m_bReadOnly = true;
  m_pTileMap = nullptr;
  m_pCursor = nullptr;
}

CqColor CqImageLine::fnGetPixelColor(int x) const {
  const uint8_t* b = m_pBuffer.get();
  auto entry = [&](unsigned i) {
    // An index past the palette reads as opaque black.
    if (!m_pTileMap || i >= m_pTileMap->m_nColors) return CqColor(0, 0, 0, 255);
    const RGBQUAD& q = m_pTileMap->m_pPalette[i];
    return CqColor(q.rgbRed, q.rgbGreen, q.rgbBlue, 255);
  };
  switch (m_nBitsPerPixel) {
    case 1:
    case 4:
    // The byte is x times bits over 8. For example, at 4 bits x = 3 lies in byte 1, and
    // fnGetIndexAt picks the nibble by x.
    case 8: return entry(fnGetIndexAt(b + ((size_t(x) * m_nBitsPerPixel) >> 3), unsigned(x), m_nBitsPerPixel));
    case 16: {
      const uint8_t* p = b + 2 * x;
      // The bytes 0xFF, 0xFF give red 0xF8, green 0xFC and blue 0xF8; the low bits of each channel
      // stay zero.
      return CqColor(uint8_t(p[0] & 0xF8), uint8_t(((p[0] & 7) << 5) | ((p[1] >> 5) << 2)), uint8_t((p[1] & 0x1F) << 3),
                     255);
    }
    case 24: return CqColor(b[3 * x], b[3 * x + 1], b[3 * x + 2], 255);
    default: return CqColor(b[4 * x + 1], b[4 * x + 2], b[4 * x + 3], b[4 * x]);
  }
}

void CqImageLine::fnSetPixelColor(int x, const CqColor& c) {
  uint8_t* b = m_pBuffer.get();
  switch (m_nBitsPerPixel) {
    case 1:
    case 4:
    // The colour is stored as the palette index that fnIndexOf finds for it.
    case 8: fnSetIndexAt(b + ((size_t(x) * m_nBitsPerPixel) >> 3), unsigned(x), m_nBitsPerPixel, fnIndexOf(c)); break;
    case 16:
      b[2 * x] = uint8_t((c.m_byRed & 0xF8) | (c.m_byGreen >> 5));
      b[2 * x + 1] = uint8_t(((c.m_byGreen << 3) & 0xE0) | (c.m_byBlue >> 3));
      break;
    case 24: b[3 * x] = c.m_byRed, b[3 * x + 1] = c.m_byGreen, b[3 * x + 2] = c.m_byBlue; break;
    default: b[4 * x] = c.m_byAlpha, b[4 * x + 1] = c.m_byRed, b[4 * x + 2] = c.m_byGreen, b[4 * x + 3] = c.m_byBlue;
  }
}

void CqImageLine::fnFillColor(const CqColor& c, unsigned start, unsigned count) {
  if (!m_pBuffer || start >= m_nWidth) return;
  // With a width of 10, start 8 and count 5, the count is cut to 2.
  count = std::min(count, m_nWidth - start);
  uint8_t* b = m_pBuffer.get();
  switch (m_nBitsPerPixel) {
    case 1:
    case 4:
      // Pixel by pixel, so odd starts keep their neighbours.
      for (unsigned i = 0; i < count; ++i) fnSetPixelColor(int(start + i), c);
      break;
    case 8: std::memset(b + start, int(fnIndexOf(c)), count); break;
    default: {
      const unsigned n = m_nBytesPerPixel;
      uint8_t* p = b + size_t(start) * n;
      if (!count) break;
      // The first pixel is encoded once and then copied onto itself in doubling chunks. At 3 bytes
      // and a count of 5 (15 bytes), done goes 3, 6, 12, 15.
      fnSetPixelColor(int(start), c);
      for (size_t done = n, total = size_t(count) * n; done < total;) {
        const size_t chunk = std::min(done, total - done);
        std::memcpy(p + done, p, chunk);
        done += chunk;
      }
    }
  }
}

void CqImageLine::fnReverseLine() {
  if (!m_pBuffer || m_nWidth < 2) return;
  if (m_nBitsPerPixel < 8) {
    for (unsigned i = 0; i < m_nWidth / 2; ++i) {
      // Indexes are swapped directly so duplicate colours keep their index.
      auto byte = [&](unsigned x) { return m_pBuffer.get() + ((size_t(x) * m_nBitsPerPixel) >> 3); };
      auto get = [&](unsigned x) { return fnGetIndexAt(byte(x), x, m_nBitsPerPixel); };
      auto put = [&](unsigned x, unsigned v) { fnSetIndexAt(byte(x), x, m_nBitsPerPixel, v); };
      const unsigned j = m_nWidth - 1 - i, vi = get(i), vj = get(j);
      put(i, vj), put(j, vi);
    }
    return;
  }
  const unsigned n = m_nBytesPerPixel;
  uint8_t* b = m_pBuffer.get();
  // Whole pixels are swapped from both ends inward; the middle pixel of an odd width stays where
  // it is.
  for (unsigned i = 0; i < m_nWidth / 2; ++i) std::swap_ranges(b + size_t(i) * n, b + size_t(i + 1) * n, b + size_t(m_nWidth - 1 - i) * n);
}

// Reverses the byte order inside each pixel: 3-byte pixels swap their first and third bytes,
// 4-byte pixels reverse all four, and other sizes are left alone.
void CqImageLine::fnReversePixel(int start, unsigned count) {
  if (!m_pBuffer || start < 0 || unsigned(start) >= m_nWidth) return;
  count = std::min(count, m_nWidth - unsigned(start));
  uint8_t* p = m_pBuffer.get() + size_t(start) * m_nBytesPerPixel;
  if (m_nBytesPerPixel == 3) {
    for (unsigned i = 0; i < count; ++i, p += 3) std::swap(p[0], p[2]);
  } else if (m_nBytesPerPixel == 4) {
    for (unsigned i = 0; i < count; ++i, p += 4) std::swap(p[0], p[3]), std::swap(p[1], p[2]);
  }
}

// With rgb565 set, only the two bytes are swapped. Otherwise toImage turns a little-endian 5-5-5
// word into high-byte-first 5-6-5, doubling green; the reverse direction drops green's low bit.
// For example, 0x7FFF becomes 0xFFDF, stored as 0xFF, 0xDF, with green 62.
void CqImageLine::fnReversePixel(bool rgb565, bool toImage) {
  if (!m_pBuffer || m_nBitsPerPixel != 16) return;
  uint8_t* p = m_pBuffer.get();
  for (unsigned i = 0; i < m_nWidth; ++i, p += 2) {
    if (rgb565) {
      std::swap(p[0], p[1]);
    } else if (toImage) {
      const unsigned w = p[0] | (p[1] << 8);
      const unsigned v = (((w >> 10) & 31) << 11) | ((((w >> 5) & 31) << 1) << 5) | (w & 31);
      p[0] = uint8_t(v >> 8), p[1] = uint8_t(v);
    } else {
      const unsigned v = (p[0] << 8) | p[1];
      const unsigned w = ((v >> 11) << 10) | ((((v >> 5) & 63) >> 1) << 5) | (v & 31);
      p[0] = uint8_t(w), p[1] = uint8_t(w >> 8);
    }
  }
}

void CqImageLine::fnStartSegment(int x) {
  if (!m_pTileMap || m_nRow < 0) return;
  const CqTileMap& map = *m_pTileMap;
  const unsigned line = unsigned(m_nRow);
  // A map one tile across or down skips the division. With tiles 64 wide at 4 bits, x = 70 gives
  // column 1, segment left 64, row bytes (4*64+7)/8 = 32 and a byte offset of 3.
  const unsigned col = map.m_nTilesAcross == 1 ? 0 : unsigned(x) / map.m_nTileWidth;
  const unsigned row = map.m_nTilesDown == 1 ? 0 : line / map.m_nTileHeight;
  m_nCursorX = x;
  m_nSegLeft = int(col * map.m_nTileWidth);
  m_nSegTop = int(row * map.m_nTileHeight);
  // fnColumnWidth gives this column's own width, which is used for the segment end and for the
  // tile's row stride.
  const unsigned tileWidth = map.fnColumnWidth(col);
  m_nSegRight = m_nSegLeft + int(tileWidth);
  m_nCursorTile = int(row * map.m_nTilesAcross + col);
  m_pCursor = map.fnGetTile(unsigned(m_nCursorTile)) + size_t(line - m_nSegTop) * ((m_nBitsPerPixel * tileWidth + 7) / 8) +
              (size_t(x - m_nSegLeft) * m_nBitsPerPixel) / 8;
}

void CqImageLine::fnSetPixel(uint8_t red, uint8_t green, uint8_t blue, uint8_t alpha) {
  // The cursor does not advance when there is none or it is past the row end.
  if (!m_pCursor || m_nCursorX < 0 || unsigned(m_nCursorX) >= m_nWidth) return;
  uint8_t* p = m_pCursor;
  const CqColor c(red, green, blue, alpha);
  switch (m_nBitsPerPixel) {
    case 1:
    case 4:
    case 8: fnSetIndexAt(p, unsigned(m_nCursorX), m_nBitsPerPixel, fnIndexOf(c)); break;
    case 16:
      p[0] = uint8_t((red & 0xF8) | (green >> 5));
      p[1] = uint8_t(((green << 3) & 0xE0) | (blue >> 3));
      break;
    case 24: p[0] = red, p[1] = green, p[2] = blue; break;
    default: p[0] = alpha, p[1] = red, p[2] = green, p[3] = blue;
  }
  fnNextPixel();
}

void CqImageLine::fnNextPixel() {
  if (!m_pCursor) return;
  ++m_nCursorX;
  if (unsigned(m_nCursorX) >= m_nWidth) return;
  // Crossing the segment's right edge moves to the next tile number, the one to the right, at the
  // start of this row within that tile.
  if (m_nCursorX >= m_nSegRight) {
    const CqTileMap& map = *m_pTileMap;
    m_nSegLeft = m_nSegRight;
    const unsigned col = unsigned(m_nSegLeft) / map.m_nTileWidth;
    const unsigned tileWidth = map.fnColumnWidth(col);
    m_nSegRight = m_nSegLeft + int(tileWidth);
    ++m_nCursorTile;
    m_pCursor = map.fnGetTile(unsigned(m_nCursorTile)) +
                size_t(m_nRow - m_nSegTop) * ((m_nBitsPerPixel * tileWidth + 7) / 8);
  } else if (m_nBitsPerPixel == 4) {
    // At 4 bits the byte advances on each even x, and at 1 bit on every eighth x.
    if (!(m_nCursorX & 1)) ++m_pCursor;
  } else if (m_nBitsPerPixel == 1) {
    if (!(m_nCursorX & 7)) ++m_pCursor;
  } else {
    m_pCursor += m_nBytesPerPixel;
  }
}

// ---------------------------------------------------------------- drawing

namespace {

constexpr size_t kDibHeader = 40;
// The bits follow a 40-byte header and a table of 256 two-byte entries.
constexpr size_t kDibBitsOffset = kDibHeader + 256 * 2;

}  // namespace

void CqImageLine::fnBlt8(uint8_t* destination, int start, int count) {
  const uint8_t* p = m_pBuffer.get();
  // Indexed lines copy one palette index per output byte. Deeper lines go through the display's
  // RGB666 dither, which is given the x position and the row.
  if (m_nBitsPerPixel <= 8) {
    for (int i = 0; i < count; ++i) {
      const unsigned x = unsigned(start + i);
      destination[i] = uint8_t(fnGetIndexAt(p + ((size_t(x) * m_nBitsPerPixel) >> 3), x, m_nBitsPerPixel));
    }
  } else {
    q32GetDisplayProperty()->fnDitherRGB666(const_cast<uint8_t*>(p) + size_t(start) * m_nBytesPerPixel, destination, m_nBitsPerPixel, start,
                                            m_nRow, count);
  }
}

void CqImageLine::fnBlt24(uint8_t* destination, int start, int count) {
  for (int i = 0; i < count; ++i, destination += 3) {
    const CqColor c = fnGetPixelColor(start + i);
    // The bytes are written in blue, green, red order.
    destination[0] = c.m_byBlue, destination[1] = c.m_byGreen, destination[2] = c.m_byRed;
  }
}

void CqImageLine::fnBlt32(uint8_t* destination, int start, int count) {
  const uint8_t* p = m_pBuffer.get();
  for (int i = 0; i < count; ++i, destination += 4) {
    const int x = start + i;
    const CqColor c = fnGetPixelColor(x);
    destination[0] = c.m_byBlue, destination[1] = c.m_byGreen, destination[2] = c.m_byRed;
    // The fourth byte: the table entry's, none, or alpha.
    uint8_t fourth = 0;
    if (m_nBitsPerPixel == 32) {
      fourth = p[4 * x];
    } else if (m_nBitsPerPixel <= 8) {
      const unsigned index = fnGetIndexAt(p + ((size_t(x) * m_nBitsPerPixel) >> 3), unsigned(x), m_nBitsPerPixel);
      if (index < m_pTileMap->m_nColors) fourth = m_pTileMap->m_pPalette[index].rgbReserved;
    }
    destination[3] = fourth;
  }
}

bool CqImageLine::fnDraw(CqDC* dc, int x, int y, int count, int start, bool) {
  if (!m_pBuffer || !m_pTileMap || start < 0 || unsigned(start) >= m_nWidth) return false;
  // With a width of 100, start 90 and count 50, the count becomes 10.
  count = int(std::min<int64_t>({count, int64_t(m_nWidth), int64_t(m_nWidth) - start}));
  if (count <= 0) return true;
  CqTileMap& map = *m_pTileMap;
  const SIZE size{count, 1};
  if (!map.fnPrepareDraw(&size)) return false;
  const unsigned bits = map.m_nDibBits;
  uint8_t* h = map.m_pDib.data();
  std::memset(h, 0, kDibBitsOffset);
  // The header size, width and a height of 1 are stored little-endian at offsets 0, 4 and 8.
  // Planes and bit count go at 12 and 14, and the rest stays zero from the memset.
  const uint32_t head[] = {40, uint32_t(count), 1};
  for (int k = 0; k < 3; ++k)
    for (int i = 0; i < 4; ++i) h[4 * k + i] = uint8_t(head[k] >> (8 * i));
  h[12] = 1, h[14] = uint8_t(bits);
  if (bits == 8)
    for (unsigned i = 0; i < 256; ++i) h[kDibHeader + 2 * i] = uint8_t(i);
  uint8_t* run = h + kDibBitsOffset;
  const CqDisplayProperty* display = q32GetDisplayProperty();
  if (bits == 8) {
    fnBlt8(run, start, count);
  } else {
    if (bits == 24) fnBlt24(run, start, count);
    else fnBlt32(run, start, count);
    // Gamma and hi-colour dithering apply only to 24 and 32 bits.
    display->fnGammaCorrect(run, unsigned(count), bits);
    if (display->fnIsHiColorDisplay()) display->fnHiColorDither(run, unsigned(count), 0, start, m_nRow);
  }
  // Without a device context the row is prepared but nothing is drawn.
  if (!dc) return true;
  return dc->fnSetDIBitsToDevice(x, y, unsigned(count), 1, 0, 0, 0, 1, run, h,
                                 bits == 8 ? kDibPalColors : kDibRgbColors) != kGdiError;
}
