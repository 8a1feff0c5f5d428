// The tiled pixel store of one image. Internal to corekit: only CqImage
// creates, owns and deletes it.
//
// The image is cut into tiles of at most 128 x 128 pixels (a 4-bit image is
// one tile) that all live in one block of the block allocator. Tiles follow
// each other in index order (row of tiles by row of tiles), each tile's rows
// packed without padding, so the block holds exactly row bytes x height.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "corekit/Image.h"
#include "corekit/WinTypes.h"

class CqColor;
class CqImageTile;
class CqImageLine;
class CqPalette;
class CqWnd;
class CqDC;

// The colour-table index of pixel x of an image at 1, 4 or 8 bits, `p`
// being the byte that holds it (the leftmost pixel in the high bits), and
// writing it with the byte's other pixels kept.
inline unsigned fnGetIndexAt(const uint8_t* p, unsigned x, unsigned bits) {
  switch (bits) {
    case 1: return (*p >> (7 - (x & 7))) & 1;
    case 4: return (*p >> ((x & 1) ? 0 : 4)) & 15;
    default: return *p;
  }
}
inline void fnSetIndexAt(uint8_t* p, unsigned x, unsigned bits, unsigned index) {
  switch (bits) {
    case 1: {
      const unsigned s = 7 - (x & 7);
      *p = uint8_t((*p & ~(1u << s)) | ((index & 1) << s));
      break;
    }
    case 4: {
      const unsigned s = (x & 1) ? 0 : 4;
      *p = uint8_t((*p & ~(15u << s)) | ((index & 15) << s));
      break;
    }
    default: *p = uint8_t(index);
  }
}

class CqTileMap {
 public:
  static constexpr unsigned kTileSize = 128;

  // Builds the layout, colour table and tile table and takes the block.
  // Throws CqMemoryException when the block cannot be had or its size does
  // not fit 32 bits, std::invalid_argument for an unknown depth.
  CqTileMap(unsigned width, unsigned height, unsigned bits, const RGBQUAD* palette, unsigned colors);
  ~CqTileMap();
  CqTileMap(const CqTileMap&) = delete;
  CqTileMap& operator=(const CqTileMap&) = delete;

  unsigned fnSetPaletteEntry(unsigned first, unsigned count, const RGBQUAD* entries);
  unsigned fnGetPaletteEntry(unsigned first, unsigned count, RGBQUAD* entries) const;
  // Every pixel becomes the colour; with `draw`, each tile is drawn into the
  // drawing set-up's window afterwards.
  void fnFill(const CqColor& color, bool draw);
  void fnAccessTile(unsigned index, CqImageTile* view);
  void fnAccessTile(const CPoint& pt, CqImageTile* view);
  void fnAccessLine(unsigned row, CqImageLine* view, bool readOnly);
  void fnReleaseTile(unsigned index);
  void fnReleaseLine(unsigned row);
  void fnGetTileRect(RECT& rect, unsigned index, bool scaled) const;
  // Image pixels to the drawing set-up's scaled pixels.
  void fnScaleRect(RECT& rect) const;
  bool fnIsTileInUse(unsigned index) const;
  bool fnIsLineInUse(unsigned row) const;

  // The stored value of a colour at this depth (index lookup at 8 bits and
  // below): the colour table entry's index, the 5-6-5 word, or the bytes.
  unsigned fnFindIndex(const CqColor& color) const;
  // The stored bytes of a colour (a whole byte of indexes below 8 bits);
  // returns how many.
  unsigned fnEncode(const CqColor& color, uint8_t* value) const;
  uint8_t* fnGetTile(unsigned index) const { return m_tileStarts[index]; }
  // Width of tile column c and height of tile row r.
  unsigned fnColumnWidth(unsigned c) const { return c + 1 == m_nTilesAcross ? m_nLastWidth : m_nTileWidth; }
  unsigned fnRowHeight(unsigned r) const { return r + 1 == m_nTilesDown ? m_nLastHeight : m_nTileHeight; }
  unsigned fnTileRowBytes(unsigned c) const { return (fnColumnWidth(c) * m_nBitCount + 7) / 8; }
  // The first byte of pixel (x, y).
  uint8_t* fnPixelAddr(unsigned x, unsigned y) const;
  // Calls fn(first byte, pixels) for each tile's piece of `count` pixels of
  // row y from column x (8 bits and more).
  template <class Fn>
  void fnForRowSpan(unsigned y, unsigned x, unsigned count, Fn fn) const {
    const unsigned r = m_nTilesDown == 1 ? 0 : y / m_nTileHeight;
    const unsigned inTile = y - r * m_nTileHeight;
    while (count) {
      const unsigned c = m_nTilesAcross == 1 ? 0 : x / m_nTileWidth;
      const unsigned left = c * m_nTileWidth;
      const unsigned n = std::min(count, left + fnColumnWidth(c) - x);
      fn(m_tileStarts[r * m_nTilesAcross + c] + size_t(fnTileRowBytes(c)) * inTile + size_t(x - left) * m_nBytesPerPixel,
         n);
      x += n, count -= n;
    }
  }
  // Copies row y out of the tiles into `out` (row bytes) and back; a row
  // past the image throws std::out_of_range.
  void fnReadRow(unsigned y, uint8_t* out) const;
  void fnWriteRow(unsigned y, const uint8_t* in);
  // Calls fn(first byte, bytes) for the piece of row y in each tile, left to right.
  template <class Fn>
  void fnForRowPieces(unsigned y, Fn fn) const {
    if (y >= m_nHeight) throw std::out_of_range("image row");
    const unsigned r = m_nTilesDown == 1 ? 0 : y / m_nTileHeight;
    const unsigned inTile = y - r * m_nTileHeight;
    for (unsigned c = 0; c < m_nTilesAcross; ++c) {
      const size_t rb = fnTileRowBytes(c);
      fn(m_tileStarts[r * m_nTilesAcross + c] + rb * inTile, rb);
    }
  }

  // Drawing (see ImageTile.cpp).
  bool fnPrepareDraw(const SIZE* size);
  bool fnPrepareDib(size_t extra);
  bool fnPrepareStage(size_t extra);
  bool fnCreatePalette();
  void fnSelectPalette(CqDC* dc, bool background, bool restore);

  unsigned m_nWidth = 0, m_nHeight = 0;
  unsigned m_nBitCount = 0;
  unsigned m_nBytesPerPixel = 0;
  unsigned m_nRowBytes = 0;
  unsigned m_nTiles = 0;
  unsigned m_nTilesAcross = 0, m_nTilesDown = 0;
  unsigned m_nTileWidth = 0, m_nTileHeight = 0;
  unsigned m_nLastWidth = 0;
  unsigned m_nColors = 0;
  std::vector<RGBQUAD> m_pPalette;
  // Staging bitmap for drawing: header, colour table, bits (4-aligned).
  std::vector<uint8_t> m_pDib;
  unsigned m_nDibBits = 0;  // the display depth it was made for
  std::vector<uint8_t> m_pStage;
  CqWnd* m_pWnd = nullptr;
  double m_dZoom = 1.0;
  unsigned m_nDrawMode = 1;
  RECT m_rcDest{0, 0, 0, 0};
  RECT m_rcView{0, 0, 0, 0};
  uint8_t* m_pBlock = nullptr;
  unsigned long m_nBlockSize = 0;
  int m_hFile = -1;
  void* m_hMapping = nullptr;
  std::string m_strSwapPath;
  bool m_bGrayScale = false;
  unsigned m_nLastHeight = 0;
  std::unique_ptr<CqPalette> m_pGdiPalette;
  std::unique_ptr<CqPalette> m_p666;  // the display's palette, for deep images
  CqPalette* m_pOldPalette = nullptr;
  size_t m_nDibTileSize = 0;
  size_t m_nStageTileSize = 0;
  size_t m_nDibCapacity = 0, m_nStageCapacity = 0;
  // The first byte of each tile (the image addresses pixels through it too).
  std::vector<uint8_t*> m_tileStarts;

 private:
  void fnSetTiles(uint8_t* block);
  void fnInitPalette(const RGBQUAD* palette);

  std::vector<uint8_t> m_inUse;  // per tile, under the tile lock
  std::vector<unsigned> m_lstLockedLines;
};
