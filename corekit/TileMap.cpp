/*
 * Keeps an image's pixels in one block from fnAllocVMBuf, cut into tiles at most kTileSize on a
 * side and stored band by band, with m_tileStarts pointing at each tile. Tile views and line views
 * are aimed at that data through fnAccessTile and fnAccessLine. Process-wide locks guard the
 * in-use marks and the locked-line lists, and a locking view that finds its tile or line already
 * taken drops its lock instead of waiting. Images of 8 bits or fewer carry a palette, while
 * fnPixelAddr, fnReadRow and fnWriteRow cross tile edges for callers that work in rows.
 */
#include "TileMap.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <mutex>
#include <stdexcept>

#include "VMBuf.h"
#include "corekit/Color.h"
#include "corekit/ImageLine.h"
#include "corekit/ImageTile.h"
#include "platform/Exceptions.h"
#include "platform/Gdi.h"

namespace {

// The tile lock guards the in-use marks of every tile map, the line lock
// every line list; each is held only while a mark or the list changes.
std::mutex& fnTileLock() {
  static std::mutex m;
  return m;
}
std::mutex& fnLineLock() {
  static std::mutex m;
  return m;
}

// Depths the map can lay out; any other makes the constructor throw.
bool fnIsDepth(unsigned bits) { return bits == 1 || bits == 4 || bits == 8 || bits == 16 || bits == 24 || bits == 32; }

}  // namespace

CqTileMap::CqTileMap(unsigned width, unsigned height, unsigned bits, const RGBQUAD* palette, unsigned colors) {
  if (!fnIsDepth(bits)) throw std::invalid_argument("image depth");
  // Coordinates are ints and block sizes 32-bit: anything larger cannot be held.
  constexpr uint64_t kMaxSide = uint64_t(std::numeric_limits<int32_t>::max());
  if (width > kMaxSide || height > kMaxSide) throw CqMemoryException();
  // Rows are packed without padding: width 100 at 1 bit gives 13 bytes.
  const uint64_t rowBytes = (uint64_t(width) * bits + 7) / 8;
  const uint64_t blockSize = rowBytes * height;
  if (blockSize > std::numeric_limits<uint32_t>::max()) throw CqMemoryException();

  m_nWidth = width, m_nHeight = height, m_nBitCount = bits;
  m_nBytesPerPixel = bits / 8;
  m_nRowBytes = unsigned(rowBytes);
  // Only depths up to 8 keep a palette, of at most 256 entries.
  m_nColors = bits <= 8 ? std::min(colors, 256u) : 0;

  if (width == 0 || height == 0) {
    m_nTileWidth = m_nLastWidth = width, m_nTileHeight = m_nLastHeight = height;
    m_nTilesAcross = m_nTilesDown = m_nTiles = 0;
  } else if (bits == 4) {
    m_nTileWidth = m_nLastWidth = width, m_nTileHeight = m_nLastHeight = height;
    m_nTilesAcross = m_nTilesDown = m_nTiles = 1;
  } else {
    m_nTileWidth = std::min(width, kTileSize), m_nTileHeight = std::min(height, kTileSize);
    // Tiles are full size except in the last column and row: with width 2 * kTileSize + 10, three
    // tiles go across and the last is 10 pixels wide.
    m_nTilesAcross = (width + m_nTileWidth - 1) / m_nTileWidth;
    m_nTilesDown = (height + m_nTileHeight - 1) / m_nTileHeight;
    m_nLastWidth = width - (m_nTilesAcross - 1) * m_nTileWidth;
    m_nLastHeight = height - (m_nTilesDown - 1) * m_nTileHeight;
    m_nTiles = m_nTilesAcross * m_nTilesDown;
  }
  const size_t tw = std::min(m_nTileWidth, kTileSize), th = std::min(m_nTileHeight, kTileSize);
  // DIB rows are padded to 4 bytes: 10 pixels at 24 bits take 30 bytes, rounded to 32, times the
  // height. Stage tiles use one byte per pixel at 8 bits or fewer.
  m_nDibTileSize = (((tw * bits) / 8 + 3) & ~size_t(3)) * th;
  m_nStageTileSize = bits <= 8 ? tw * th : (tw * bits / 8) * th;

  try {
    m_tileStarts.resize(m_nTiles);
    m_inUse.resize(m_nTiles);
    if (bits <= 8) {
      m_pPalette.resize(m_nColors);
      fnInitPalette(palette);
    }
    // A block in memory takes large pages under the platform's policy
    // (fnAllocVMBuf): far fewer page faults when a new image is first
    // written.
    m_pBlock = static_cast<uint8_t*>(fnAllocVMBuf(blockSize, m_hFile, m_hMapping, m_strSwapPath));
    m_nBlockSize = blockSize;
  } catch (const std::bad_alloc&) {
    // Allocation failures surface as CqMemoryException, as the size checks do.
    throw CqMemoryException();
  }
  fnSetTiles(m_pBlock);
}

CqTileMap::~CqTileMap() {
  // The block goes back through the same file, mapping and path that fnAllocVMBuf filled in.
  if (m_pBlock) fnFreeVMBuf(m_pBlock, m_nBlockSize, m_hFile, m_hMapping, m_strSwapPath);
  std::lock_guard lock(fnLineLock());
  m_lstLockedLines.clear();
}

void CqTileMap::fnSetTiles(uint8_t* block) {
  if (!m_nTiles) return;
  // Every in-use mark is cleared when the tiles are placed.
  std::fill(m_inUse.begin(), m_inUse.end(), 0);
  if (m_nBitCount == 4) {
    m_tileStarts[0] = block;
    return;
  }
  const size_t fullRow = (size_t(m_nTileWidth) * m_nBitCount + 7) / 8;
  const size_t lastRow = (size_t(m_nLastWidth) * m_nBitCount + 7) / 8;
  // A band of tiles is stored tile after tile, each tile contiguous with its own row stride,
  // fullRow for inner columns and lastRow for the last. band is the size of a full-height band: 3
  // tiles across, fullRow 64, lastRow 16 and tile height 64 give 16 * 64 + 2 * 64 * 64 = 9216.
  const size_t band = lastRow * m_nTileHeight + size_t(m_nTilesAcross - 1) * m_nTileHeight * fullRow;
  for (unsigned r = 0; r < m_nTilesDown; ++r) {
    const size_t h = fnRowHeight(r);
    for (unsigned c = 0; c < m_nTilesAcross; ++c) {
      // Tile c of band r starts after c tiles of that band's height; only the last band is
      // shorter, so r * band holds for every band.
      m_tileStarts[r * m_nTilesAcross + c] = block + r * band + c * h * fullRow;
    }
  }
}

void CqTileMap::fnInitPalette(const RGBQUAD* palette) {
  m_bGrayScale = false;
  // kImageGrayRamp is recognised by address and gives entry i the gray i.
  if (palette == kImageGrayRamp) {
    for (unsigned i = 0; i < m_nColors; ++i) m_pPalette[i] = {uint8_t(i), uint8_t(i), uint8_t(i), 0};
    m_bGrayScale = true;
  } else if (palette) {
    std::copy_n(palette, m_nColors, m_pPalette.begin());
    // A copied 256-entry palette at 8 bits counts as gray only when every entry i is exactly gray
    // i.
    if (m_nBitCount == 8 && m_nColors >= 256) {
      m_bGrayScale = true;
      for (unsigned i = 0; i < 256 && m_bGrayScale; ++i)
        m_bGrayScale = m_pPalette[i].rgbRed == i && m_pPalette[i].rgbGreen == i && m_pPalette[i].rgbBlue == i;
    }
  } else if (m_nBitCount == 4) {
    static const uint8_t vga[16][3] = {{0, 0, 0},       {128, 0, 0},   {0, 128, 0},   {128, 128, 0},
                                       {0, 0, 128},     {128, 0, 128}, {0, 128, 128}, {128, 128, 128},
                                       {192, 192, 192}, {255, 0, 0},   {0, 255, 0},   {255, 255, 0},
                                       {0, 0, 255},     {255, 0, 255}, {0, 255, 255}, {255, 255, 255}};
    // The table lists red, green, blue, and RGBQUAD stores blue first, hence the reversed indexes.
    for (unsigned i = 0; i < m_nColors && i < 16; ++i) m_pPalette[i] = {vga[i][2], vga[i][1], vga[i][0], 0};
  } else {
    // Blue in steps of 51, green in seven levels, red in steps of 51 (an
    // 8-bit value that wraps past 255).
    static const uint8_t greenSteps[6] = {43, 42, 43, 42, 43, 42};
    uint8_t red = 0, green = 0, blue = 0;
    unsigned greenStep = 0;
    for (unsigned i = 0; i < m_nColors; ++i) {
      m_pPalette[i] = {blue, green, red, 0};
      if (blue != 255) {
        blue = uint8_t(blue + 51);
      } else {
        blue = 0;
        if (green != 255) {
          // The steps 43, 42, ... take green through 0, 43, 85, 128, 170, 213 and 255 before it
          // resets and red moves on.
          green = uint8_t(green + greenSteps[greenStep++ % 6]);
        } else {
          green = 0, greenStep = 0;
          red = uint8_t(red + 51);
        }
      }
    }
  }
  // Any change drops the GDI palette so it is built again from the new entries.
  m_pGdiPalette.reset();
}

unsigned CqTileMap::fnSetPaletteEntry(unsigned first, unsigned count, const RGBQUAD* entries) {
  // The range is clipped to the palette: with 16 colors, first 10 and count 10 handle 6; a null
  // entries pointer copies nothing but still returns the clipped count.
  if (first >= m_nColors) count = 0;
  else if (count > m_nColors - first) count = m_nColors - first;
  if (count && entries) std::copy_n(entries, count, m_pPalette.begin() + first);
  m_pGdiPalette.reset();
  return count;
}

unsigned CqTileMap::fnGetPaletteEntry(unsigned first, unsigned count, RGBQUAD* entries) const {
  if (first >= m_nColors) count = 0;
  else if (count > m_nColors - first) count = m_nColors - first;
  if (count && entries) std::copy_n(m_pPalette.begin() + first, count, entries);
  return count;
}

unsigned CqTileMap::fnFindIndex(const CqColor& color) const {
  for (unsigned i = 0; i < m_nColors; ++i)
    if (m_pPalette[i].rgbRed == color.m_byRed && m_pPalette[i].rgbGreen == color.m_byGreen &&
        m_pPalette[i].rgbBlue == color.m_byBlue)
      return i;
  // No exact match gives 0, the same as a match on the first entry.
  return 0;
}

unsigned CqTileMap::fnEncode(const CqColor& color, uint8_t* value) const {
  // value receives a fill pattern, and the return is its byte count: a 1-bit index fills all 8
  // pixels of a byte, and a 4-bit index times 17 fills both nibbles (5 gives 0x55). 24 bits store
  // red, green, blue, and 32 bits store alpha, red, green, blue.
  switch (m_nBitCount) {
    case 1: value[0] = fnFindIndex(color) & 1 ? 0xFF : 0x00; return 1;
    case 4: value[0] = uint8_t((fnFindIndex(color) & 15) * 17); return 1;
    case 8: value[0] = uint8_t(fnFindIndex(color)); return 1;
    case 16:
      value[0] = uint8_t((color.m_byRed & 0xF8) | (color.m_byGreen >> 5));
      value[1] = uint8_t(((color.m_byGreen << 3) & 0xE0) | (color.m_byBlue >> 3));
      return 2;
    case 24: value[0] = color.m_byRed, value[1] = color.m_byGreen, value[2] = color.m_byBlue; return 3;
    default:
      value[0] = color.m_byAlpha, value[1] = color.m_byRed, value[2] = color.m_byGreen, value[3] = color.m_byBlue;
      return 4;
  }
}

void CqTileMap::fnFill(const CqColor& color, bool draw) {
  uint8_t value[4] = {};
  const unsigned n = fnEncode(color, value);
  CqImageTile view(true);
  // Every tile is taken in turn through the same view.
  for (unsigned i = 0; i < m_nTiles; ++i) {
    fnAccessTile(i, &view);
    uint8_t* p = view.fnGetBits();
    const size_t size = view.fnGetSize();
    if (n == 1) {
      std::memset(p, value[0], size);
    } else {
      // Doubling copies: a few memcpy calls per tile whatever its size.
      const size_t first = std::min(size, size_t(n));
      std::memcpy(p, value, first);
      // Each round copies what is done so far: 12 bytes of a 3-byte pattern take copies of 3 and
      // then 6 bytes.
      for (size_t done = first; done < size;) {
        const size_t chunk = std::min(done, size - done);
        std::memcpy(p + done, p, chunk);
        done += chunk;
      }
    }
    // Each tile is drawn right after it is filled.
    if (draw) view.fnDraw(nullptr);
  }
}

void CqTileMap::fnGetTileRect(RECT& rect, unsigned index, bool scaled) const {
  // An image without tiles has an empty rectangle.
  if (!m_nTilesAcross) {
    rect = {0, 0, 0, 0};
    return;
  }
  const unsigned c = index % m_nTilesAcross, r = index / m_nTilesAcross;
  rect.left = LONG(c * m_nTileWidth);
  rect.top = LONG(r * m_nTileHeight);
  // The last column and row use their shorter sizes.
  rect.right = rect.left + LONG(fnColumnWidth(c));
  rect.bottom = rect.top + LONG(fnRowHeight(r));
  if (scaled) fnScaleRect(rect);
}

void CqTileMap::fnScaleRect(RECT& rect) const {
  // Mode 2 divides by the whole part of the zoom, at least 1; a zoom above 1 or mode 3 multiplies;
  // anything else leaves the pixels as they are.
  if (m_nDrawMode == 2) {
    const LONG f = std::max<LONG>(1, LONG(m_dZoom));
    rect.left /= f, rect.top /= f, rect.right /= f, rect.bottom /= f;
  } else if (m_dZoom > 1.0 || m_nDrawMode == 3) {
    // A fitted image scales both ways.
    rect.left = LONG(rect.left * m_dZoom), rect.top = LONG(rect.top * m_dZoom);
    rect.right = LONG(rect.right * m_dZoom), rect.bottom = LONG(rect.bottom * m_dZoom);
  }
}

void CqTileMap::fnAccessTile(unsigned index, CqImageTile* view) {
  // A tile that does not exist would point the view at foreign memory.
  if (index >= m_nTiles) throw std::out_of_range("tile index");
  // Asking again for the tile the view already shows keeps its state and its mark.
  if (view->m_pMap == this && view->m_nIndex == int(index)) return;
  if (view->m_bLock) {
    std::lock_guard lock(fnTileLock());
    // A locking view gives up the mark of its previous tile, in whichever map it was; if the new
    // tile is marked already, the view goes on without a lock and never marks it.
    if (view->m_pMap && view->m_nIndex >= 0) view->m_pMap->m_inUse[unsigned(view->m_nIndex)] = 0;
    if (m_inUse[index]) view->m_bLock = false;
  }
  view->m_pMap = this;
  view->m_nIndex = int(index);
  fnGetTileRect(view->m_rcTile, index, false);
  view->m_nWidth = unsigned(view->m_rcTile.right - view->m_rcTile.left);
  view->m_nHeight = unsigned(view->m_rcTile.bottom - view->m_rcTile.top);
  view->m_nBitCount = m_nBitCount;
  view->m_nBytesPerPixel = m_nBytesPerPixel;
  view->m_nRowBytes = (view->m_nWidth * m_nBitCount + 7) / 8;
  view->m_nSize = size_t(view->m_nRowBytes) * view->m_nHeight;
  // The view's size and stride are the tile's own, as fnSetTiles laid it out.
  view->m_pBits = m_tileStarts[index];
  if (view->m_bLock) {
    std::lock_guard lock(fnTileLock());
    m_inUse[index] = 1;
  }
}

void CqTileMap::fnAccessTile(const CPoint& pt, CqImageTile* view) {
  unsigned index = 0;
  if (m_nTiles > 1) {
    // The point is taken to lie inside the image, and a single column or row forces index 0 on
    // that axis.
    const unsigned c = m_nTilesAcross == 1 ? 0 : unsigned(pt.x) / kTileSize;
    const unsigned r = m_nTilesDown == 1 ? 0 : unsigned(pt.y) / kTileSize;
    index = r * m_nTilesAcross + c;
  }
  fnAccessTile(index, view);
}

void CqTileMap::fnReleaseTile(unsigned index) {
  std::lock_guard lock(fnTileLock());
  // Indexes out of range are ignored.
  if (index < m_inUse.size()) m_inUse[index] = 0;
}

bool CqTileMap::fnIsTileInUse(unsigned index) const {
  std::lock_guard lock(fnTileLock());
  return index < m_inUse.size() && m_inUse[index];
}

void CqTileMap::fnAccessLine(unsigned row, CqImageLine* view, bool readOnly) {
  if (row >= m_nHeight) throw std::out_of_range("image row");
  if (view->m_pTileMap == this && view->m_nRow == int(row)) {
    // Taking a read-only line again writable makes it writable.
    if (!readOnly && !view->m_bMemoryless) view->m_bReadOnly = false;
    return;
  }
  // A view that moves from another image gives that image its line back first.
  if (view->m_pTileMap && view->m_pTileMap != this) view->fnUnAssociate();
  if (view->m_bLockLine) {
    std::lock_guard lock(fnLineLock());
    if (view->m_pTileMap == this && view->m_nRow >= 0) {
      // A locking view first drops its own old row, then drops its lock if another view holds the
      // new row.
      auto it = std::find(m_lstLockedLines.begin(), m_lstLockedLines.end(), unsigned(view->m_nRow));
      if (it != m_lstLockedLines.end()) m_lstLockedLines.erase(it);
    }
    if (std::find(m_lstLockedLines.begin(), m_lstLockedLines.end(), row) != m_lstLockedLines.end())
      view->m_bLockLine = false;
  }
  view->m_nWidth = m_nWidth;
  view->m_nBitsPerPixel = m_nBitCount;
  view->m_nBytesPerPixel = m_nBytesPerPixel;
  view->m_nRowBytes = m_nRowBytes;
  view->m_pTileMap = this;
  if (!view->m_bMemoryless) {
    // The buffer grows with the row: a view reused on a wider image never
    // writes past it.
    if (!view->m_pBuffer || view->m_nBufferSize < m_nRowBytes) {
      // A pending writable row is flushed before the old buffer goes, and the row becomes -1
      // because the new buffer holds none.
      if (view->m_nRow >= 0 && !view->m_bReadOnly) view->fnFlush();
      // At least 1 byte, so an image of zero width still gets a buffer.
      view->m_pBuffer.reset(new uint8_t[std::max(m_nRowBytes, 1u)]);
      view->m_nBufferSize = std::max(m_nRowBytes, 1u);
      view->m_nRow = -1;
    }
    view->fnSetup(row, readOnly);
  } else {
    // A memoryless view only records the row.
    view->m_nRow = int(row);
  }
  if (view->m_bLockLine) {
    std::lock_guard lock(fnLineLock());
    // Only a view still locking adds the row.
    m_lstLockedLines.push_back(row);
  }
}

void CqTileMap::fnReleaseLine(unsigned row) {
  std::lock_guard lock(fnLineLock());
  auto it = std::find(m_lstLockedLines.begin(), m_lstLockedLines.end(), row);
  if (it != m_lstLockedLines.end()) m_lstLockedLines.erase(it);
  // An emptied list gives its storage back.
  if (m_lstLockedLines.empty()) m_lstLockedLines.shrink_to_fit();
}

bool CqTileMap::fnIsLineInUse(unsigned row) const {
  std::lock_guard lock(fnLineLock());
  return std::find(m_lstLockedLines.begin(), m_lstLockedLines.end(), row) != m_lstLockedLines.end();
}

uint8_t* CqTileMap::fnPixelAddr(unsigned x, unsigned y) const {
  const unsigned c = m_nTilesAcross == 1 ? 0 : x / m_nTileWidth;
  const unsigned r = m_nTilesDown == 1 ? 0 : y / m_nTileHeight;
  const size_t rowBytes = fnTileRowBytes(c);
  // The offset inside a tile uses that column's row stride; below 8 bits the byte holding the
  // pixel is returned, so 1-bit x 13 within the tile gives byte 1.
  return m_tileStarts[r * m_nTilesAcross + c] + rowBytes * (y - r * m_nTileHeight) +
         (size_t(x - c * m_nTileWidth) * m_nBitCount) / 8;
}

void CqTileMap::fnReadRow(unsigned y, uint8_t* out) const {
  // Each piece is copied right after the previous one, so a row split across tiles arrives
  // contiguous in out.
  fnForRowPieces(y, [&](uint8_t* piece, size_t n) {
    std::memcpy(out, piece, n);
    out += n;
  });
}

void CqTileMap::fnWriteRow(unsigned y, const uint8_t* in) {
  // The inverse of fnReadRow: consecutive bytes of in are spread over the row's pieces.
  fnForRowPieces(y, [&](uint8_t* piece, size_t n) {
    std::memcpy(piece, in, n);
    in += n;
  });
}
