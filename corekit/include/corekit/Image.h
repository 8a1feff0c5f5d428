// The raster image of corekit: width, height, a depth of 1, 4, 8, 16, 24 or
// 32 bits per pixel, a colour table at 8 bits and below, and pixels held in
// tiles of at most 128 x 128 whose memory comes from the memory policy.
//
// Stored pixel formats:
//   1, 4, 8 bits  colour-table indexes; the leftmost pixel of a byte in its
//                 high bits (at 4 bits the even column is the high nibble)
//   16 bits       5-6-5, high byte first: red's 5 bits and green's upper 3,
//                 then green's lower 3 and blue's 5
//   24 bits       red, green, blue
//   32 bits       alpha, red, green, blue
//
// Failures: allocation (and any size whose block would not fit 32 bits)
// throws CqMemoryException and leaves the image as it was; a bitmap that
// cannot be read throws CqResourceException. Pixel accessors and views do not
// check coordinates: callers keep 0 <= x < width, 0 <= y < height.
// An image belongs to one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

#include "corekit/Color.h"
#include "corekit/WinTypes.h"

class CqTileMap;
class CqImageTile;
class CqImageLine;
class CqMask;
class CqProgressDisplay;
class CPalette;
// The platform layer's drawing objects; images only pass them on.
class CqDC;
class CqWnd;
class CqRgn;

// The data a file-format handler keeps with an image it read.
class CqImagePluginData {
 public:
  virtual ~CqImagePluginData() = default;
};

// How a merge or a transparent drawing decides which source pixels count.
enum MERGE_TYPE { MERGE_KEY = 0, MERGE_MASK = 1, MERGE_ALPHA = 2 };

struct CqMergeParam {
  // MERGE_KEY with the key COLORREF.
  explicit CqMergeParam(unsigned long key) : m_eType(MERGE_KEY), m_dwKey(uint32_t(key)), m_pMask(nullptr) {}
  // MERGE_MASK with the mask (not owned); the key is 0.
  explicit CqMergeParam(CqMask& mask) : m_eType(MERGE_MASK), m_dwKey(0), m_pMask(&mask) {}
  CqMergeParam(MERGE_TYPE type, unsigned long key, CqMask* mask)
      : m_eType(type), m_dwKey(uint32_t(key)), m_pMask(mask) {}
  CqMergeParam(const CqMergeParam&) = default;
  CqMergeParam& operator=(const CqMergeParam&) = default;

  MERGE_TYPE m_eType;
  uint32_t m_dwKey;  // COLORREF: red in the low byte
  CqMask* m_pMask;
};

class CqImage {
 public:
  CqImage();
  // fnAlloc with the same arguments.
  CqImage(unsigned width, unsigned height, unsigned bits, const RGBQUAD* table = nullptr, unsigned colors = 0);
  CqImage(unsigned width, unsigned height, unsigned bits, CPalette& palette);
  // fnLoad of a bitmap resource.
  CqImage(int resourceId, unsigned bits);
  CqImage(const CqImage& other);
  // Takes the other image's pixels; the other is left empty.
  CqImage(CqImage&& other) noexcept;
  // A packed bitmap the caller made (see operator= below).
  explicit CqImage(const BITMAPINFOHEADER* dib);
  virtual ~CqImage();

  // Pixels of the size and depth; a table of `colors` entries (null: the
  // depth's default table; kImageGrayRamp: the grey ramp). Nothing happens
  // when the image already has that size and depth. New pixels have no
  // defined value. Throws CqMemoryException; the old pixels stay then.
  void fnAlloc(unsigned width, unsigned height, unsigned bits, const RGBQUAD* table = nullptr, unsigned colors = 0);
  void fnAlloc(unsigned width, unsigned height, unsigned bits, CPalette& palette);
  // Loads bitmap resource `resourceId` of the process; `bits` 0 keeps its
  // depth, otherwise it is converted. Throws CqResourceException for a
  // missing or unreadable resource.
  virtual void fnLoad(int resourceId, unsigned bits);

  bool fnIsEmpty() const { return m_pTileMap == nullptr; }
  unsigned fnGetWidth() const { return m_nWidth; }
  unsigned fnGetHeight() const { return m_nHeight; }
  unsigned fnGetBitCount() const { return m_nBitCount; }
  unsigned fnGetBytesPerPixel() const { return m_nBytesPerPixel; }
  unsigned fnGetRowBytes() const { return m_nRowBytes; }
  unsigned fnGetColorCount() const { return m_nColors; }
  unsigned fnGetTileCount() const { return m_nTiles; }
  unsigned fnGetTilesAcross() const { return m_nTilesAcross; }
  unsigned fnGetTilesDown() const { return m_nTilesDown; }
  CSize fnGetResolution() const { return CSize(int(m_nXResolution), int(m_nYResolution)); }
  void fnSetResolution(unsigned x, unsigned y) { m_nXResolution = x, m_nYResolution = y; }

  // Pixels by coordinates (no bounds checks).
  uint8_t* fnGetPixelAddr(int x, int y) const {
    // Tiles are 128 x 128 wherever there is more than one across or down.
    const unsigned c = m_nTilesAcross > 1 ? unsigned(x) >> 7 : 0;
    const unsigned r = m_nTilesDown > 1 ? unsigned(y) >> 7 : 0;
    const size_t rowBytes = c + 1 == m_nTilesAcross ? m_nLastTileRowBytes : m_nTileRowBytes;
    return m_pTileStarts[r * m_nTilesAcross + c] + rowBytes * (unsigned(y) - (r << 7)) +
           ((size_t(unsigned(x) - (c << 7)) * m_nBitCount) >> 3);
  }
  CqColor fnGetPixelColor(int x, int y) const;
  void fnSetPixelColor(int x, int y, const CqColor& color);
  // Whole rows in the stored format (row bytes each), copied across tiles;
  // a row past the image throws std::out_of_range.
  void fnGetRow(unsigned y, uint8_t* out) const;
  void fnSetRow(unsigned y, const uint8_t* in);
  bool fnIsGrayScale() const;
  CSize fnGetMaxTileSize() const;

  // Views (see ImageTile.h, ImageLine.h). A line taken read-only is never
  // written back; one taken writable goes back to the tiles when the view
  // moves on or is released. A tile or row that does not exist throws
  // std::out_of_range. Views are released before their image.
  void fnAccessTile(unsigned index, CqImageTile* view) const;
  void fnAccessTile(const CPoint& pt, CqImageTile* view) const;
  void fnAccessLine(unsigned row, CqImageLine* view, bool readOnly) const;

  // Drawing set-up and drawing (see ImageTile.h).
  void fnDrawInit(double unused, const CRect& destination, CqWnd* wnd);
  void fnDrawInit(unsigned factor, bool shrink, const CRect& destination, const CPoint& source, CqWnd* wnd);
  bool fnDraw(CqDC* dc, const CRect& destination, int x, int y, bool withoutGamma = false,
              bool backgroundPalette = false);
  bool fnKeyDraw(CqDC* dc, const CRect& destination, int x, int y, const CqMergeParam& param,
                 bool withoutGamma = false, bool backgroundPalette = false);
  // Draws a line of one colour (Bresenham); pixels outside are skipped.
  void fnDrawLine(int x1, int y1, int x2, int y2, const CqColor& color, bool unused = false);

  // Colour table.
  // Makes `palette` anew from the colour table (red and blue exchanged).
  void fnGetPalette(CPalette& palette) const;
  unsigned fnGetPaletteEntry(unsigned first, unsigned count, RGBQUAD* out) const;
  unsigned fnSetPaletteEntry(unsigned first, unsigned count, const RGBQUAD* in);

  CqImage& operator=(const CqImage& other);
  CqImage& operator=(CqImage&& other) noexcept;
  // Makes the image from a packed bitmap (40-byte or larger header, colour
  // table, rows) that the caller made and vouches for: the block must hold
  // what the header describes (for RLE, biSizeImage bytes of codes). Bitmaps
  // from outside go through fnLoadDib with their size.
  CqImage& operator=(const BITMAPINFOHEADER* dib);
  // Makes the image from `size` bytes of a packed bitmap, trusting nothing
  // in it. Throws CqResourceException for a bitmap it cannot read (the image
  // is then unchanged) and CqMemoryException when it is too large.
  void fnLoadDib(const void* data, size_t size);
  // The same for a .bmp file (throws CqFileException when it cannot be read).
  void fnLoadBitmapFile(const std::filesystem::path& path);
  // A new packed bitmap of the image; the caller frees it with ::operator delete.
  explicit operator BITMAPINFOHEADER*() const;
  // The packed bitmap as bytes, and as a .bmp file.
  std::vector<uint8_t> fnSaveDib() const;
  void fnSaveBitmapFile(const std::filesystem::path& path) const;

  // Editing (see Image editing in docs/DESIGN.md).
  void fnFill(const CqColor& color, const CRect* rect = nullptr, bool draw = false);
  void fnFill(const CqImage& source, const CRect* destination, const CRect* sourceRect);
  void fnCopyBlock(const CqImage& source, const CRect* sourceRect, int x, int y);
  void fnMerge(const CqImage& source, const CRect* sourceRect, const CqMergeParam& param, int x, int y);
  void fnCreateRgn(unsigned long key, CqRgn& rgn) const;

  // Changes the depth; `palette` is the table of a result of 8 bits or below,
  // 2^bits entries (null: the depth's default); indexed results take the
  // nearest entry. Throws CqMemoryException with the image unchanged.
  void fnConvert(unsigned bits, bool keep = true, const RGBQUAD* palette = nullptr);

  // Transforms. Each builds a new tile map and swaps it in at the end, so
  // an abort through `progress` or a CqMemoryException leaves the image as it
  // was (the half turn works in place; see ImageRotate.cpp). `progress` may
  // be null; it gets a percentage after each row, column or tile.
  //
  // To width x height: filtered (Mitchell, B = C = 1/3) when `smooth` and the
  // image has 16, 24 or 32 bits or is 8-bit grey, else nearest neighbour. A
  // size of 0 changes nothing.
  void fnResample(unsigned width, unsigned height, bool smooth, CqProgressDisplay* progress = nullptr);
  // By factors (positive and finite, else nothing happens): filtered where
  // the image allows it, with the factors as given.
  void fnResample(double scaleX, double scaleY, CqProgressDisplay* progress = nullptr);
  // Turns by `angle` degrees (positive: counter-clockwise on the screen)
  // about `origin` (null: the centre), which is moved to where it lies in
  // the result. Uncovered areas take `background`. `smooth` blends four
  // pixels (not for palette images). A non-finite angle changes nothing.
  void fnRotate(double angle, const CqColor& background, CPoint* origin, bool smooth,
                CqProgressDisplay* progress = nullptr);

  // Adjustments, in place tile by tile; an abort keeps the tiles done.
  // Palette images change their colour table instead of their indexes.
  // `redraw` draws each finished tile in the drawing set-up's window.
  void fnBrightContrast(int brightness, int contrast, bool redraw, CqProgressDisplay* progress = nullptr);
  void fnColorBalance(int red, int green, int blue, bool redraw, CqProgressDisplay* progress = nullptr);
  void fnHueSaturation(int hue, int saturation, bool redraw, CqProgressDisplay* progress = nullptr);
  void fnThresholding(unsigned char threshold, bool redraw, CqProgressDisplay* progress = nullptr);

  unsigned fnGetFioPlugin() const { return m_nFioPlugin; }
  void fnSetFioPlugin(unsigned id) { m_nFioPlugin = id; }
  void fnGetPluginData(CqImagePluginData*& data) const { data = m_pPluginData.get(); }
  // Takes ownership; the previous object is deleted (unless it is the same).
  void fnSetPluginData(CqImagePluginData* data);

 protected:
  void fnInit();
  void fnFreeBuf();
  // fnFreeBuf, and every copied value 0 (the state of an image never allocated).
  void fnClear();
  // Attaches a new tile map (the old one is freed) and copies its values.
  void fnSetBuf(std::unique_ptr<CqTileMap> map);
  CqTileMap* fnGetTileMap() const { return m_pTileMap.get(); }
  // Builds the pixels of a packed bitmap; `size` bounds every read. The rows
  // start after the header parts unless `rowsOffset` says otherwise.
  static constexpr size_t kDefaultRowsOffset = ~size_t(0);
  void fnReadDib(const uint8_t* data, size_t size, size_t rowsOffset);

  unsigned m_nWidth = 0, m_nHeight = 0, m_nBitCount = 0, m_nBytesPerPixel = 0, m_nRowBytes = 0, m_nColors = 0,
           m_nTiles = 0, m_nTilesAcross = 0, m_nTilesDown = 0;
  unsigned m_nXResolution = 0, m_nYResolution = 0;
  std::unique_ptr<CqTileMap> m_pTileMap;
  // Copies of the tile map's addressing for fnGetPixelAddr.
  uint8_t* const* m_pTileStarts = nullptr;
  size_t m_nTileRowBytes = 0, m_nLastTileRowBytes = 0;
  unsigned m_nFioPlugin = 0xFFFFFFFF;
  std::unique_ptr<CqImagePluginData> m_pPluginData;

 private:
  void fnConvert24(CqTileMap* destination) const;
  void fnConvert32(CqTileMap* destination) const;
  void fnConvertAny(CqTileMap* destination) const;
  void fnResampleTo(unsigned width, unsigned height, bool filter, double scaleX, double scaleY,
                    CqProgressDisplay* progress);
  void fnRotateBy(double angle, const CqColor& background, CPoint* origin, bool smooth, CqProgressDisplay* progress);
  // Redraws an area of the image in the drawing set-up's window.
  void fnRedraw(const RECT& area);
  friend class CqMask;
};

// The table pointer value that asks fnAlloc for the grey ramp.
inline const RGBQUAD* const kImageGrayRamp = reinterpret_cast<const RGBQUAD*>(1);
