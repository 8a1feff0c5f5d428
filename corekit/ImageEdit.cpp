// Editing of whole areas: fills, block copies, merges and key regions.
// Every area is clipped to both images, so no rectangle or position can
// reach outside either.
#include <algorithm>
#include <cstring>
#include <vector>

#include "TileMap.h"
#include "corekit/Image.h"
#include "corekit/ImageLine.h"
#include "corekit/Mask.h"
#include "platform/Gdi.h"

namespace {

// The rectangle or the whole image, limited to the image.
RECT fnClampTo(const CRect* rect, unsigned width, unsigned height) {
  RECT r{0, 0, LONG(width), LONG(height)};
  if (rect) {
    r.left = std::max<LONG>(rect->left, 0);
    r.top = std::max<LONG>(rect->top, 0);
    r.right = std::min<LONG>(rect->right, LONG(width));
    r.bottom = std::min<LONG>(rect->bottom, LONG(height));
  }
  return r;
}

// The source rectangle (or the whole source) clamped to the source and cut
// so that, placed at (x, y), it lies inside a destination of width x height;
// a negative position moves the start of the source instead. Empty when
// nothing of it lands.
RECT fnClipBlock(const CRect* rect, const CqImage& source, int& x, int& y, unsigned width, unsigned height) {
  RECT s = fnClampTo(rect, source.fnGetWidth(), source.fnGetHeight());
  // In 64 bits: any int position, however far off, only empties the block.
  int64_t left = s.left, top = s.top;
  if (x < 0) left -= x, x = 0;
  if (y < 0) top -= y, y = 0;
  const int64_t right = std::min<int64_t>(s.right, left + (int64_t(width) - x));
  const int64_t bottom = std::min<int64_t>(s.bottom, top + (int64_t(height) - y));
  if (right <= left || bottom <= top) return RECT{0, 0, 0, 0};
  return RECT{LONG(left), LONG(top), LONG(right), LONG(bottom)};
}

// Repeats `n` bytes at p until `total` bytes are filled (doubling copies).
void fnRepeat(uint8_t* p, size_t n, size_t total) {
  for (size_t done = n; done < total;) {
    const size_t chunk = std::min(done, total - done);
    std::memcpy(p + done, p, chunk);
    done += chunk;
  }
}

// Index of pixel (x, y) of an indexed image and writing it back.
unsigned fnGetIndex(const CqImage& image, int x, int y) {
  return fnGetIndexAt(image.fnGetPixelAddr(x, y), unsigned(x), image.fnGetBitCount());
}
void fnSetIndex(CqImage& image, int x, int y, unsigned v) {
  fnSetIndexAt(image.fnGetPixelAddr(x, y), unsigned(x), image.fnGetBitCount(), v);
}

}  // namespace

void CqImage::fnFill(const CqColor& color, const CRect* rect, bool draw) {
  if (!m_pTileMap) return;
  if (!rect) {
    m_pTileMap->fnFill(color, draw);
    return;
  }
  const RECT r = fnClampTo(rect, m_nWidth, m_nHeight);
  if (r.right <= r.left || r.bottom <= r.top) return;
  const unsigned count = unsigned(r.right - r.left);
  if (m_nBitCount >= 8) {
    // The stored value once, then repeated over each tile's piece of a row.
    std::vector<uint8_t> value(m_nBytesPerPixel);
    m_pTileMap->fnEncode(color, value.data());
    for (LONG y = r.top; y < r.bottom; ++y)
      m_pTileMap->fnForRowSpan(unsigned(y), unsigned(r.left), count, [&](uint8_t* p, unsigned n) {
        std::memcpy(p, value.data(), value.size());
        fnRepeat(p, value.size(), size_t(n) * value.size());
      });
  } else {
    CqImageLine line(false, true);
    for (LONG y = r.top; y < r.bottom; ++y) {
      fnAccessLine(unsigned(y), &line, false);
      line.fnFillColor(color, unsigned(r.left), count);
    }
  }
  if (draw) fnRedraw(r);
}

void CqImage::fnFill(const CqImage& source, const CRect* destination, const CRect* sourceRect) {
  if (!m_pTileMap || !source.m_pTileMap) return;
  const RECT d = fnClampTo(destination, m_nWidth, m_nHeight);
  if (d.right <= d.left || d.bottom <= d.top) return;
  RECT s = fnClampTo(sourceRect, source.m_nWidth, source.m_nHeight);
  s.right = std::min(s.right, s.left + (d.right - d.left));
  s.bottom = std::min(s.bottom, s.top + (d.bottom - d.top));
  const LONG sw = s.right - s.left, sh = s.bottom - s.top;
  if (sw <= 0 || sh <= 0) return;
  // Row of repeats by row of repeats, the last ones cut to what is left.
  for (LONG y = d.top; y < d.bottom; y += sh) {
    const LONG h = std::min(sh, d.bottom - y);
    for (LONG x = d.left; x < d.right; x += sw) {
      const LONG w = std::min(sw, d.right - x);
      const CRect part(s.left, s.top, s.left + w, s.top + h);
      fnCopyBlock(source, &part, x, y);
    }
  }
}

void CqImage::fnCopyBlock(const CqImage& source, const CRect* sourceRect, int x, int y) {
  if (!m_pTileMap || !source.m_pTileMap) return;
  const RECT s = fnClipBlock(sourceRect, source, x, y, m_nWidth, m_nHeight);
  if (s.right <= s.left || s.bottom <= s.top) return;
  const unsigned w = unsigned(s.right - s.left), h = unsigned(s.bottom - s.top);
  // Copying within one image: rows go bottom-up when the target lies lower,
  // and each row passes through a buffer, so overlapping areas copy right.
  const bool upward = &source == this && y > s.top;
  const bool sameDepth = source.m_nBitCount == m_nBitCount;
  std::vector<uint8_t> buffer;
  std::vector<unsigned> indexes;
  std::vector<CqColor> colors;
  if (sameDepth && m_nBitCount >= 8 && &source != this) {
    // Destination tile by tile, each tile's rows in order: memory is walked
    // the way it lies, and each piece comes straight from the source tiles.
    const CqTileMap& d = *m_pTileMap;
    const size_t bpp = m_nBytesPerPixel;
    const unsigned r0 = unsigned(y) / d.m_nTileHeight, r1 = (unsigned(y) + h - 1) / d.m_nTileHeight;
    const unsigned c0 = unsigned(x) / d.m_nTileWidth, c1 = (unsigned(x) + w - 1) / d.m_nTileWidth;
    for (unsigned r = r0; r <= r1; ++r) {
      const unsigned top = std::max(r * d.m_nTileHeight, unsigned(y));
      const unsigned bottom = std::min(r * d.m_nTileHeight + d.fnRowHeight(r), unsigned(y) + h);
      for (unsigned c = c0; c <= c1; ++c) {
        const unsigned left = std::max(c * d.m_nTileWidth, unsigned(x));
        const unsigned right = std::min(c * d.m_nTileWidth + d.fnColumnWidth(c), unsigned(x) + w);
        const size_t rowBytes = d.fnTileRowBytes(c);
        uint8_t* out = d.fnGetTile(r * d.m_nTilesAcross + c) + rowBytes * (top - r * d.m_nTileHeight) +
                       (left - c * d.m_nTileWidth) * bpp;
        for (unsigned yy = top; yy < bottom; ++yy, out += rowBytes) {
          uint8_t* q = out;
          source.m_pTileMap->fnForRowSpan(unsigned(s.top) + (yy - unsigned(y)), unsigned(s.left) + (left - unsigned(x)),
                                          right - left, [&](uint8_t* p, unsigned n) {
                                            std::memcpy(q, p, n * bpp);
                                            q += n * bpp;
                                          });
        }
      }
    }
    return;
  }
  for (unsigned k = 0; k < h; ++k) {
    const unsigned i = upward ? h - 1 - k : k;
    const unsigned sy = unsigned(s.top) + i, dy = unsigned(y) + i;
    if (sameDepth && m_nBitCount >= 8) {
      buffer.resize(size_t(w) * m_nBytesPerPixel);
      uint8_t* q = buffer.data();
      source.m_pTileMap->fnForRowSpan(sy, unsigned(s.left), w, [&](uint8_t* p, unsigned n) {
        std::memcpy(q, p, size_t(n) * m_nBytesPerPixel);
        q += size_t(n) * m_nBytesPerPixel;
      });
      q = buffer.data();
      m_pTileMap->fnForRowSpan(dy, unsigned(x), w, [&](uint8_t* p, unsigned n) {
        std::memcpy(p, q, size_t(n) * m_nBytesPerPixel);
        q += size_t(n) * m_nBytesPerPixel;
      });
    } else if (sameDepth) {
      // 1 and 4 bits: each pixel's index into the other pixel's bits.
      indexes.resize(w);
      for (unsigned j = 0; j < w; ++j) indexes[j] = fnGetIndex(source, int(s.left + j), int(sy));
      for (unsigned j = 0; j < w; ++j) fnSetIndex(*this, int(x + j), int(dy), indexes[j]);
    } else {
      // Different depths: by colour.
      colors.resize(w);
      for (unsigned j = 0; j < w; ++j) colors[j] = source.fnGetPixelColor(int(s.left + j), int(sy));
      for (unsigned j = 0; j < w; ++j) fnSetPixelColor(int(x + j), int(dy), colors[j]);
    }
  }
}

void CqImage::fnMerge(const CqImage& source, const CRect* sourceRect, const CqMergeParam& param, int x, int y) {
  if (!m_pTileMap || !source.m_pTileMap) return;
  const RECT s = fnClipBlock(sourceRect, source, x, y, m_nWidth, m_nHeight);
  if (s.right <= s.left || s.bottom <= s.top) return;
  if (param.m_eType == MERGE_MASK && (!param.m_pMask || param.m_pMask->fnIsEmpty())) return;
  const unsigned w = unsigned(s.right - s.left), h = unsigned(s.bottom - s.top);
  const CqColor key(param.m_dwKey);
  const bool upward = &source == this && y > s.top;
  std::vector<CqColor> src(w);
  const CqMask* mask = param.m_eType == MERGE_MASK ? param.m_pMask : nullptr;
  RECT bound{0, 0, 0, 0};
  if (mask) bound = mask->fnGetBoundRect();
  for (unsigned k = 0; k < h; ++k) {
    const unsigned i = upward ? h - 1 - k : k;
    const int sy = int(s.top + i), dy = int(y + int(i));
    for (unsigned j = 0; j < w; ++j) src[j] = source.fnGetPixelColor(int(s.left + j), sy);
    for (unsigned j = 0; j < w; ++j) {
      const int dx = x + int(j);
      const CqColor& c = src[j];
      unsigned a = 255;
      if (param.m_eType == MERGE_KEY) {
        if (c.fnIsEqual(key, false)) continue;
      } else if (mask) {
        // The mask lies in source coordinates; outside it nothing shows.
        const int64_t mx = int64_t(s.left) + j - bound.left, my = int64_t(sy) - bound.top;
        if (mx < 0 || my < 0 || mx >= mask->fnGetWidth() || my >= mask->fnGetHeight()) continue;
        a = mask->fnGetBitCount() == 8 ? *mask->fnGetPixelAddr(int(mx), int(my))
                                       : mask->fnGetPixelColor(int(mx), int(my)).m_byRed;
      } else {
        a = source.m_nBitCount == 32 ? c.m_byAlpha : 255;
      }
      if (a == 0) continue;
      CqColor d = fnGetPixelColor(dx, dy);
      if (a == 255) {
        d.m_byRed = c.m_byRed, d.m_byGreen = c.m_byGreen, d.m_byBlue = c.m_byBlue;
      } else {
        d.m_byRed = uint8_t((d.m_byRed * (255 - a) + c.m_byRed * a) / 255);
        d.m_byGreen = uint8_t((d.m_byGreen * (255 - a) + c.m_byGreen * a) / 255);
        d.m_byBlue = uint8_t((d.m_byBlue * (255 - a) + c.m_byBlue * a) / 255);
      }
      // The destination keeps its own alpha.
      fnSetPixelColor(dx, dy, d);
    }
  }
}

void CqImage::fnCreateRgn(unsigned long key, CqRgn& rgn) const {
  rgn.fnCreateRectRgn(0, 0, int(m_nWidth), int(m_nHeight));
  if (!m_pTileMap || !m_nWidth || !m_nHeight) return;
  const CqColor k(key);
  unsigned index = 0;
  bool indexed = m_nBitCount <= 8;
  if (indexed) {
    bool found = false;
    for (unsigned i = 0; i < m_nColors && !found; ++i)
      if (k == &m_pTileMap->m_pPalette[i]) index = i, found = true;
    if (!found) return;
  }
  // The pixels that are not the key, as runs one row high.
  std::vector<CqGdiRect> keep;
  for (unsigned y = 0; y < m_nHeight; ++y) {
    unsigned x = 0;
    while (x < m_nWidth) {
      auto isKey = [&](unsigned px) {
        return indexed ? fnGetIndex(*this, int(px), int(y)) == index : fnGetPixelColor(int(px), int(y)).fnIsEqual(k, false);
      };
      const unsigned start = x;
      while (x < m_nWidth && !isKey(x)) ++x;
      if (x > start) keep.push_back({int(start), int(y), int(x), int(y + 1)});
      while (x < m_nWidth && isKey(x)) ++x;
    }
  }
  rgn.fnCreateFromRects(keep);
}
