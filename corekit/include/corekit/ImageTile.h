// A view of one tile of an image: its rectangle, its size and its pixels in
// place (rows packed, stored format of the image). A locking view marks the
// tile in use while it shows it; the mark records use and stops nobody.
// The view also draws its tile for the image's drawing set-up.
#pragma once

#include <cstddef>
#include <cstdint>

#include "corekit/WinTypes.h"

class CqTileMap;
class CqDC;

class CqImageTile {
 public:
  explicit CqImageTile(bool lock = false) : m_bLock(lock) {}
  ~CqImageTile();
  CqImageTile(const CqImageTile&) = delete;
  CqImageTile& operator=(const CqImageTile&) = delete;

  // Draws the whole tile at its place in the drawing set-up; a null device
  // context means the set-up's window. False when drawing fails.
  bool fnDraw(CqDC* dc);
  // Draws the part of the tile from the scaled source point (x, y) into the
  // destination rectangle.
  bool fnDraw(CqDC* dc, const CRect& destination, int x, int y, bool unused = false);
  // Copies the other view's pixels over this one's (same tile size and depth).
  void fnCopy(const CqImageTile& other);

  int fnGetIndex() const { return m_nIndex; }
  const RECT& fnGetRect() const { return m_rcTile; }
  unsigned fnGetWidth() const { return m_nWidth; }
  unsigned fnGetHeight() const { return m_nHeight; }
  unsigned fnGetRowBytes() const { return m_nRowBytes; }
  size_t fnGetSize() const { return m_nSize; }
  uint8_t* fnGetBits() const { return m_pBits; }
  bool fnIsLocking() const { return m_bLock; }

 protected:
  void fnDrawFit(double, int, int, int, int) {}
  void fnDrawInflate(unsigned factor, int x, int y, int width, int rows);
  void fnDrawShrink(unsigned factor, int x, int y, int width, int rows);
  void fnBlt8(uint8_t* bits, unsigned long stride, int x, int y, int width, int rows);
  void fnBlt24(uint8_t* bits, unsigned long stride, int width, int rows);
  void fnBlt32(uint8_t* bits, unsigned long stride, int width, int rows);

 private:
  friend class CqTileMap;
  // Fills the staging pixels for the scale: one source pixel per output pixel.
  void fnSample(int x, int y, int width, int rows);

  int m_nIndex = -1;
  RECT m_rcTile{0, 0, 0, 0};
  unsigned m_nWidth = 0, m_nHeight = 0;
  unsigned m_nBitCount = 0, m_nBytesPerPixel = 0;
  unsigned m_nRowBytes = 0;
  size_t m_nSize = 0;
  uint8_t* m_pBits = nullptr;
  CqTileMap* m_pMap = nullptr;
  bool m_bLock = false;
};
