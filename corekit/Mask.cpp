/*
 * Keeps an 8-bit grey mask plus the rectangle m_rcBound that places it in a shared coordinate
 * space. Loading and copying turn other depths into grey levels. fnMerge combines two placed masks
 * pixel by pixel, adding with a ceiling of 255 or subtracting with a floor of 0, and rebuilds the
 * tile map for the resulting rectangle; operator+ and operator- run it on a copy.
 */
#include "corekit/Mask.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "TileMap.h"
#include "platform/Exceptions.h"

namespace {

// Zero or negative width or height counts as empty, so a bound of (5,5,5,9) takes no part in a
// merge.
bool fnIsEmptyRect(const CRect& r) { return r.right <= r.left || r.bottom <= r.top; }

}  // namespace

CqMask::CqMask(unsigned width, unsigned height) { fnAlloc(width, height); }

CqMask::CqMask(const CqMask& other) : CqImage() { *this = other; }

void CqMask::fnAlloc(unsigned width, unsigned height) {
  // Every mask is 8 bits with a 256-entry grey ramp, which lets operator= and fnMerge read and
  // copy bytes directly.
  CqImage::fnAlloc(width, height, 8, kImageGrayRamp, 256);
  m_rcBound = CRect(0, 0, int(width), int(height));
}

void CqMask::fnLoad(int resourceId, unsigned) {
  m_rcBound = CRect(0, 0, 1, 1);
  CqImage loaded;
  loaded.fnLoad(resourceId, 0);
  if (loaded.fnGetBitCount() == 8) {
    CqImage::operator=(loaded);
  } else {
    // Other depths become grey levels: the mask stays 8-bit.
    CqMask grey(loaded.fnGetWidth(), loaded.fnGetHeight());
    for (unsigned y = 0; y < loaded.fnGetHeight(); ++y)
      for (unsigned x = 0; x < loaded.fnGetWidth(); ++x) {
        const CqColor c = loaded.fnGetPixelColor(int(x), int(y));
        *grey.fnGetPixelAddr(int(x), int(y)) = uint8_t((c.m_byRed * 299 + c.m_byGreen * 587 + c.m_byBlue * 114) / 1000);
      }
    CqImage::operator=(grey);
  }
  // The bound restarts at the origin with the loaded size, so any earlier position is lost.
  m_rcBound = CRect(0, 0, int(m_nWidth), int(m_nHeight));
}

void CqMask::fnSetPos(const CPoint& p) {
  m_rcBound = CRect(p.x, p.y, p.x + int(m_nWidth), p.y + int(m_nHeight));
}

void CqMask::fnOffsetPos(int dx, int dy) {
  m_rcBound.left += dx, m_rcBound.right += dx, m_rcBound.top += dy, m_rcBound.bottom += dy;
}

CqMask& CqMask::operator=(const CqMask& other) {
  if (this == &other) return *this;
  if (other.fnIsEmpty()) {
    fnClear();
  } else {
    auto map = std::make_unique<CqTileMap>(other.m_nWidth, other.m_nHeight, 8, kImageGrayRamp, 256);
    if (other.m_nBitCount == 8) {
      std::memcpy(map->m_pBlock, other.fnGetTileMap()->m_pBlock, map->m_nBlockSize);
    } else {
      // Not an 8-bit mask (never made here): its grey levels.
      for (unsigned y = 0; y < other.m_nHeight; ++y)
        for (unsigned x = 0; x < other.m_nWidth; ++x) *map->fnPixelAddr(x, y) = other.fnGetPixelColor(int(x), int(y)).m_byRed;
    }
    fnSetBuf(std::move(map));
  }
  m_rcBound = other.m_rcBound;
  m_nXResolution = other.m_nXResolution;
  m_nYResolution = other.m_nYResolution;
  return *this;
}

// Subtraction keeps this mask's rectangle and shrinks it only when the overlap spans a whole side:
// a = (0,0,10,10) minus b = (0,0,10,4) gives n = (0,4,10,10). An overlap covering all of a empties
// only the bound, not the pixels. Addition takes the union of both rectangles, or b alone when
// this mask is empty.
void CqMask::fnMerge(const CqMask& other, bool add) {
  const CRect b = other.m_rcBound;
  if (fnIsEmptyRect(b) || other.fnIsEmpty()) return;
  const CRect a = m_rcBound;
  const bool aEmpty = fnIsEmptyRect(a) || fnIsEmpty();
  CRect n = a;
  if (!add) {
    if (aEmpty) return;
    const CRect i(std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
                  std::min(a.bottom, b.bottom));
    if (fnIsEmptyRect(i)) return;
    if (i == a) {
      m_rcBound = CRect(0, 0, 0, 0);
      return;
    }
    if (i.left == a.left && i.right == a.right) {
      if (i.top == a.top) n.top = i.bottom;
      else if (i.bottom == a.bottom) n.bottom = i.top;
    } else if (i.top == a.top && i.bottom == a.bottom) {
      if (i.left == a.left) n.left = i.right;
      else if (i.right == a.right) n.right = i.left;
    }
  } else {
    n = aEmpty ? b
               : CRect(std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right),
                       std::max(a.bottom, b.bottom));
  }
  // Sizes are taken in 64 bits so that bounds near the int limits cannot overflow the difference;
  // a side longer than INT32_MAX throws CqMemoryException.
  const int64_t wide = int64_t(n.right) - n.left, high = int64_t(n.bottom) - n.top;
  if (wide > INT32_MAX || high > INT32_MAX) throw CqMemoryException();
  const int nw = int(wide), nh = int(high);
  auto map = std::make_unique<CqTileMap>(unsigned(nw), unsigned(nh), 8, kImageGrayRamp, 256);
  if (map->m_nBlockSize) std::memset(map->m_pBlock, 0, map->m_nBlockSize);
  // A mask's pixel (x, y) in its own coordinates, 0 outside its pixels.
  auto value = [](const CqMask& m, int x, int y) -> unsigned {
    if (m.fnIsEmpty() || x < 0 || y < 0 || unsigned(x) >= m.m_nWidth || unsigned(y) >= m.m_nHeight) return 0;
    return m.m_nBitCount == 8 ? *m.fnGetPixelAddr(x, y) : m.fnGetPixelColor(x, y).m_byRed;
  };
  std::vector<uint8_t> row(size_t(std::max(nw, 0)));
  for (int r = 0; r < nh; ++r) {
    const int y = n.top + r;
    for (int c = 0; c < nw; ++c) {
      const int x = n.left + c;
      unsigned v = aEmpty ? 0 : value(*this, x - a.left, y - a.top);
      if (x >= b.left && x < b.right && y >= b.top && y < b.bottom) {
        const unsigned bv = value(other, x - b.left, y - b.top);
        // Addition saturates, so 200 + 100 gives 255; subtraction floors, so 50 - 80 gives 0.
        v = add ? std::min(v + bv, 255u) : (v > bv ? v - bv : 0);
      }
      row[size_t(c)] = uint8_t(v);
    }
    map->fnWriteRow(unsigned(r), row.data());
  }
  fnSetBuf(std::move(map));
  // The bound changes only after the new pixels are in place, so a throw above leaves the mask as
  // it was.
  m_rcBound = n;
}

CqMask CqMask::operator+(const CqMask& other) const {
  CqMask result(*this);
  result.fnMerge(other, true);
  return result;
}

CqMask CqMask::operator-(const CqMask& other) const {
  CqMask result(*this);
  result.fnMerge(other, false);
  return result;
}
