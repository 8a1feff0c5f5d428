// The drawing layer: surfaces in device-independent bitmap layout, device
// contexts over them, logical palettes, regions made of rectangles, the
// transfer of device-independent bitmap rows onto a device context,
// bit-block transfers and bitmap resources.
//
// There is no display: the "screen" is a memory surface of the layer's
// screen size and depth (Screen.h: TAMSO_SCREEN, TAMSO_SCREEN_DEPTH), so
// whatever is drawn on it can be read back pixel by pixel.
//
// Colours cross as colour references: red in bits 0-7, green in bits 8-15,
// blue in bits 16-23 (fnRgb). Every size is checked before memory is taken;
// a surface too large throws CqMemoryException. Drawing is clipped to the
// target surface and to the device context's clip region; nothing is ever
// written outside a surface.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/EventLoop.h"
#include "platform/Exceptions.h"

class CqWnd;  // the window layer's window

// Colour reference helpers.
constexpr uint32_t fnRgb(uint8_t r, uint8_t g, uint8_t b) { return r | (g << 8) | (uint32_t(b) << 16); }
constexpr uint8_t fnGetRValue(uint32_t c) { return uint8_t(c); }
constexpr uint8_t fnGetGValue(uint32_t c) { return uint8_t(c >> 8); }
constexpr uint8_t fnGetBValue(uint32_t c) { return uint8_t(c >> 16); }

// Bitmap header values (the 40-byte header of device-independent bitmaps).
constexpr uint32_t kBiRgb = 0;
constexpr uint32_t kBiRle8 = 1;
constexpr uint32_t kBiRle4 = 2;
constexpr uint32_t kBiBitfields = 3;
constexpr uint32_t kBitmapHeaderSize = 40;

// Colour-table use of a transferred bitmap.
constexpr unsigned kDibRgbColors = 0;  // the table holds blue, green, red, reserved
constexpr unsigned kDibPalColors = 1;  // the table holds 16-bit indexes into the selected palette

// Result of a failed transfer.
constexpr int kGdiError = -1;

// Raster operations of bit-block transfers.
constexpr uint32_t kSrcCopy = 0x00CC0020;
constexpr uint32_t kSrcPaint = 0x00EE0086;
constexpr uint32_t kSrcAnd = 0x008800C6;
constexpr uint32_t kSrcInvert = 0x00660046;
constexpr uint32_t kSrcErase = 0x00440328;
constexpr uint32_t kNotSrcCopy = 0x00330008;
constexpr uint32_t kNotSrcErase = 0x001100A6;
constexpr uint32_t kMergePaint = 0x00BB0226;
constexpr uint32_t kDstInvert = 0x00550009;
constexpr uint32_t kPatCopy = 0x00F00021;
constexpr uint32_t kBlackness = 0x00000042;
constexpr uint32_t kWhiteness = 0x00FF0062;

// Device capabilities.
enum CqDeviceCap { kHorzRes, kVertRes, kBitsPixel, kPlanes, kLogPixelsX, kLogPixelsY, kNumColors, kSizePalette, kRasterCaps };
constexpr int kRcPalette = 0x0100;  // raster capability: the device has a palette

// Region combination modes and kinds.
enum CqRgnMode { kRgnAnd = 1, kRgnOr = 2, kRgnXor = 3, kRgnDiff = 4, kRgnCopy = 5 };
enum CqRgnKind { kRgnError = 0, kNullRegion = 1, kSimpleRegion = 2, kComplexRegion = 3 };

struct CqGdiRect {
  int m_nLeft = 0, m_nTop = 0, m_nRight = 0, m_nBottom = 0;
  bool fnIsEmpty() const { return m_nRight <= m_nLeft || m_nBottom <= m_nTop; }
  bool operator==(const CqGdiRect&) const = default;
};

// One colour of a palette or colour table.
struct CqGdiColor {
  uint8_t m_byRed = 0, m_byGreen = 0, m_byBlue = 0, m_byFlags = 0;
  bool operator==(const CqGdiColor&) const = default;
};

// One colour channel of a bitmap pixel given by a bit mask (BI_BITFIELDS
// masks, or the fixed 5-5-5 and 8-8-8 layouts), brought to 8 bits: a
// narrower channel fills the high bits and its missing low bits are 0.
struct CqDibChannel {
  uint32_t m_nMask = 0;
  int m_nShift = 0, m_nWidth = 0;
  constexpr explicit CqDibChannel(uint32_t mask = 0) : m_nMask(mask) {
    if (!mask) return;
    while (!((mask >> m_nShift) & 1)) ++m_nShift;
    while (m_nShift + m_nWidth < 32 && ((mask >> (m_nShift + m_nWidth)) & 1)) ++m_nWidth;
  }
  constexpr uint8_t fnGet(uint32_t v) const {
    if (!m_nMask) return 0;
    const uint32_t c = (v & m_nMask) >> m_nShift;
    return uint8_t(m_nWidth >= 8 ? c >> (m_nWidth - 8) : c << (8 - m_nWidth));
  }
};

// A text drawn on a surface (CqDC::fnDrawText, TextMetrics.h). No glyphs
// are rendered: the surface keeps what was written where, so a test reads
// texts back as it reads pixels. Whatever paints over a text's box (a fill,
// a copy) takes the text away; a copy brings the source's texts along.
struct CqDrawnText {
  std::u16string m_strText;
  CqGdiRect m_rect;      // the box asked for, in surface coordinates
  uint32_t m_nFormat;    // the DT_ flags
  int m_nFont;           // the font id (TextMetrics.h)
  uint32_t m_nColor;     // the text colour
  bool m_bTransparent;   // drawn without filling its background
};

// A surface in device-independent bitmap layout: rows padded to 4 bytes,
// bottom-up unless made top-down; 1, 4, 8 bits hold colour-table indexes
// (the leftmost pixel in the high bits), 16 bits a little-endian 5-5-5 word
// (or 5-6-5 when made so), 24 bits blue, green, red, 32 bits blue, green,
// red and a fourth byte.
class CqDib {
 public:
  CqDib() = default;
  // Makes a surface of zero bytes; throws CqMemoryException when the size
  // cannot be held, std::invalid_argument for a depth other than 1, 4, 8,
  // 16, 24, 32 or a non-positive size. Indexed surfaces get `colors`
  // (missing entries black). The zero bytes are the system's fresh pages:
  // memory is taken only where the surface is written.
  CqDib(int width, int height, unsigned bits, bool topDown = false, std::span<const CqGdiColor> colors = {},
        bool rgb565 = false);

  bool fnIsValid() const { return m_nWidth > 0; }
  int fnGetWidth() const { return m_nWidth; }
  int fnGetHeight() const { return m_nHeight; }
  unsigned fnGetBitCount() const { return m_nBits; }
  bool fnIsTopDown() const { return m_bTopDown; }
  bool fnIs565() const { return m_b565; }
  size_t fnGetStride() const { return m_nStride; }
  // Row y counted from the top of the picture.
  uint8_t* fnGetRow(int y) { return m_bits.data() + size_t(m_bTopDown ? y : m_nHeight - 1 - y) * m_nStride; }
  const uint8_t* fnGetRow(int y) const {
    return m_bits.data() + size_t(m_bTopDown ? y : m_nHeight - 1 - y) * m_nStride;
  }
  // The block as stored (first row in memory first).
  uint8_t* fnGetBits() { return m_bits.data(); }
  const uint8_t* fnGetBits() const { return m_bits.data(); }
  size_t fnGetSize() const { return m_bits.size(); }
  std::vector<CqGdiColor>& fnGetColorTable() { return m_colors; }
  const std::vector<CqGdiColor>& fnGetColorTable() const { return m_colors; }

  // The stored value of a pixel (index, 16-bit word, or blue | green << 8 |
  // red << 16 | fourth << 24); outside the surface 0 and nothing written.
  uint32_t fnGetRaw(int x, int y) const;
  void fnSetRaw(int x, int y, uint32_t value);
  // The pixel as a colour reference; writing takes the nearest table entry
  // on indexed surfaces. Outside the surface: 0xFFFFFFFF and nothing written.
  uint32_t fnGetPixel(int x, int y) const;
  void fnSetPixel(int x, int y, uint32_t color);
  uint32_t fnToRaw(uint32_t color) const;
  uint32_t fnRawToColor(uint32_t raw) const;
  void fnFill(uint32_t color);
  // Sets every pixel of the rectangle (clipped to the surface; the whole
  // surface without one) to a stored value; row padding stays as it is.
  void fnFillRaw(uint32_t raw, const CqGdiRect* area = nullptr);

  // The texts drawn on the surface, oldest first.
  const std::vector<CqDrawnText>& fnGetTexts() const { return m_texts; }
  void fnAddText(CqDrawnText text) { m_texts.push_back(std::move(text)); }
  // Forgets the texts whose box meets `area` (it was painted over).
  void fnEraseTexts(const CqGdiRect& area);

  // Bytes of one padded row of `width` pixels at `bits`, or nothing on overflow.
  static std::optional<size_t> fnRowBytes(int64_t width, unsigned bits);
  // The stored value of pixel x of a row in this layout at `bits` (no
  // bounds check: the row holds pixel x).
  static uint32_t fnRawAt(const uint8_t* row, int x, unsigned bits);
  // Writes `count` pixels of one stored value from `at` in a layout of 8,
  // 16, 24 or 32 bits.
  static void fnFillSpan(uint8_t* at, size_t count, unsigned bits, uint32_t raw);

 private:
  // Hands out zeroed blocks of fresh pages and leaves new elements as they
  // are, so that making a surface does not write it.
  template <class T>
  struct CqZeroedAllocator {
    using value_type = T;
    CqZeroedAllocator() = default;
    template <class U>
    CqZeroedAllocator(const CqZeroedAllocator<U>&) noexcept {}
    T* allocate(size_t n) {
      void* p = n ? std::calloc(n, sizeof(T)) : nullptr;
      if (n && !p) throw std::bad_alloc();
      return static_cast<T*>(p);
    }
    void deallocate(T* p, size_t) noexcept { std::free(p); }
    template <class U>
    void construct(U*) noexcept {}
    template <class U, class... Args>
    void construct(U* p, Args&&... args) {
      ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
    template <class U>
    bool operator==(const CqZeroedAllocator<U>&) const noexcept { return true; }
  };

  int m_nWidth = 0, m_nHeight = 0;
  unsigned m_nBits = 0;
  bool m_bTopDown = false, m_b565 = false;
  size_t m_nStride = 0;
  std::vector<uint8_t, CqZeroedAllocator<uint8_t>> m_bits;
  std::vector<CqGdiColor> m_colors;
  std::vector<CqDrawnText> m_texts;
};

// A logical palette.
class CqPalette {
 public:
  // Makes the palette from its entries (at most 65535, at least 1); false otherwise.
  bool fnCreatePalette(std::span<const CqGdiColor> entries);
  void fnDeleteObject() { m_entries.clear(); m_bCreated = false; }
  bool fnIsCreated() const { return m_bCreated; }
  unsigned fnGetEntryCount() const { return unsigned(m_entries.size()); }
  // Copies up to `count` entries from `first`; returns how many were copied.
  unsigned fnGetPaletteEntries(unsigned first, unsigned count, CqGdiColor* out) const;
  unsigned fnSetPaletteEntries(unsigned first, unsigned count, const CqGdiColor* in);
  // The index of the entry nearest to the colour (exact match first).
  unsigned fnGetNearestPaletteIndex(uint32_t color) const;
  const std::vector<CqGdiColor>& fnGetEntries() const { return m_entries; }

 private:
  std::vector<CqGdiColor> m_entries;
  bool m_bCreated = false;
};

// A region: disjoint rectangles in bands (rows of equal top and bottom,
// sorted left to right, bands sorted top to bottom, no two touching in a band).
class CqRgn {
 public:
  CqRgn() = default;
  void fnCreateRectRgn(int left, int top, int right, int bottom);
  // Builds a region from any rectangles (overlaps allowed).
  void fnCreateFromRects(std::span<const CqGdiRect> rects);
  void fnSetRectRgn(int left, int top, int right, int bottom) { fnCreateRectRgn(left, top, right, bottom); }
  // this = a (mode) b; returns the kind of the result. a or b may be this.
  int fnCombineRgn(const CqRgn& a, const CqRgn& b, CqRgnMode mode);
  int fnGetKind() const;
  bool fnPtInRegion(int x, int y) const;
  CqGdiRect fnGetRgnBox() const;
  const std::vector<CqGdiRect>& fnGetRects() const { return m_rects; }
  void fnOffsetRgn(int dx, int dy);
  bool operator==(const CqRgn& other) const { return m_rects == other.m_rects; }

 private:
  std::vector<CqGdiRect> m_rects;
};

// A bitmap object: a surface that a memory device context can draw on.
class CqBitmap {
 public:
  // A device-independent section of the given layout (throws like CqDib).
  void fnCreateDIBSection(int width, int height, unsigned bits, bool topDown = false,
                          std::span<const CqGdiColor> colors = {});
  // A bitmap of the screen's depth.
  void fnCreateCompatibleBitmap(int width, int height);
  // Loads bitmap resource `id` (see fnAddBitmapResource); false when absent or unreadable.
  bool fnLoadBitmap(unsigned id);
  void fnDeleteObject() { m_dib.reset(); }
  CqDib* fnGetDib() { return m_dib.get(); }
  const CqDib* fnGetDib() const { return m_dib.get(); }

 private:
  std::unique_ptr<CqDib> m_dib;
};

// A device context: the screen, a memory context with a selected bitmap, or
// the screen seen through a window's origin.
class CqDC {
 public:
  // The screen (null window) or a window's client area: the window's own
  // surface, copied to the screen at the window's place when the context
  // goes. Drawing through it after the window has gone does nothing.
  explicit CqDC(CqWnd* wnd = nullptr);
  // A memory device context; it draws on nothing until a bitmap is selected.
  static std::unique_ptr<CqDC> fnCreateCompatibleDC(CqDC* like = nullptr);
  virtual ~CqDC();
  CqDC(const CqDC&) = delete;
  CqDC& operator=(const CqDC&) = delete;

  // The surface drawn on (null for a memory context without a bitmap).
  CqDib* fnGetSurface() const;
  // Selects a bitmap into a memory context; returns the previous one.
  CqBitmap* fnSelectBitmap(CqBitmap* bitmap);
  // Selects a palette (null: the default palette); returns the previous one.
  CqPalette* fnSelectPalette(CqPalette* palette, bool background);
  CqPalette* fnGetSelectedPalette() const { return m_pPalette; }
  // On a palette device (8-bit screen) the selected palette's entries become
  // the device's colours; returns how many entries were mapped.
  unsigned fnRealizePalette();
  int fnGetDeviceCaps(CqDeviceCap cap) const;
  // Viewport origin: where logical (0, 0) lies on the surface.
  void fnSetViewportOrg(int x, int y) { m_nOrgX = x; m_nOrgY = y; }
  int fnGetViewportOrgX() const { return m_nOrgX; }
  int fnGetViewportOrgY() const { return m_nOrgY; }
  // Whether drawing reaches every pixel of the surface (no clip region).
  bool fnIsUnclipped() const { return !m_clip; }
  // The clip region in surface coordinates (the origin applied); null
  // without one.
  const CqRgn* fnGetClipRgn() const { return m_clip ? &*m_clip : nullptr; }
  // Limits drawing to the region (in logical coordinates); null removes the limit.
  void fnSelectClipRgn(const CqRgn* rgn);

  uint32_t fnGetPixel(int x, int y) const;
  void fnSetPixel(int x, int y, uint32_t color);
  void fnFillSolidRect(const CqGdiRect& rect, uint32_t color);
  void fnFillRgn(const CqRgn& rgn, uint32_t color);
  // Inverts the colours in the rectangle (InvertRect); texts stay.
  void fnInvertRect(const CqGdiRect& rect);

  // Text (TextMetrics.h): the selected font, colour and background mode,
  // measured with the layer's fixed metrics and recorded on the surface.
  int fnSelectFont(int font);  // returns the previous font id
  int fnGetFont() const { return m_nFont; }
  uint32_t fnSetTextColor(uint32_t color);
  int fnSetBkMode(int mode);  // TRANSPARENT or OPAQUE; returns the previous mode
  // Measures or draws `text` in `rect` by the DT_ flags; returns the height
  // of the text (0 when nothing could be drawn). DT_CALCRECT only measures:
  // `rect` gets the text's right and bottom edges.
  int fnDrawText(std::u16string_view text, CqGdiRect& rect, uint32_t format);

  // Puts rows of a device-independent bitmap on the context. `info` is the
  // 40-byte header followed by its colour table; `bits` holds `lines` rows
  // starting with scan line `startScan` (scan lines count from the bottom
  // of a bottom-up bitmap). Returns the number of scan lines set, or
  // kGdiError for a header it cannot use (only uncompressed 1/4/8/16/24/32
  // bits; 8 bits and below with kDibPalColors too).
  int fnSetDIBitsToDevice(int x, int y, unsigned width, unsigned height, int srcX, int srcY, unsigned startScan,
                          unsigned lines, const void* bits, const void* info, unsigned usage);
  // Bit-block transfer from another context (or none for the pattern and
  // constant operations); `brush` is the pattern colour. False for an
  // unknown operation or a missing source.
  bool fnBitBlt(int x, int y, int width, int height, const CqDC* src, int srcX, int srcY, uint32_t rop,
                uint32_t brush = 0);

 protected:
  CqHwnd m_hWnd = CqHwnd::none;  // a window's context: its window

 private:
  struct CqMemoryTag {};
  explicit CqDC(CqMemoryTag) {}
  bool fnVisible(int sx, int sy) const;
  // Whether filling `rect` (logical) covers all of a window's client area
  // of this size within the clip.
  bool fnFillsWholeWindow(const CqGdiRect& rect, int width, int height) const;
  // A transfer paints over the destination's texts; a copy brings the
  // source's texts in its rectangle along.
  void fnBlitTexts(CqDib* dest, const CqDib* source, const CqDC* src, uint32_t rop, int x, int y, int width,
                   int height, int srcX, int srcY);
  uint32_t fnPaletteColor(unsigned index) const;

  bool m_bScreen = false;
  CqBitmap* m_pBitmap = nullptr;
  CqPalette* m_pPalette = nullptr;
  int m_nOrgX = 0, m_nOrgY = 0;
  std::optional<CqRgn> m_clip;  // in surface coordinates
  int m_nFont = 0;
  uint32_t m_nTextColor = 0;
  int m_nBkMode = 2;  // OPAQUE
};

// The device context of OnPaint: a window's context limited to the part
// waiting to be painted, which it takes from the window (validating it); it
// erases first when that was asked and not yet done.
class CqPaintDC : public CqDC {
 public:
  explicit CqPaintDC(CqWnd* wnd);
  // The part being painted, in client coordinates.
  const CqGdiRect& fnGetPaintRect() const { return m_rcPaint; }

 private:
  CqGdiRect m_rcPaint;
};

// The screen surface of the process, of the screen settings' size and depth;
// made anew (black; an 8-bit screen gets the default palette) when the
// settings change. fnResetScreen clears it.
CqDib& fnGetScreen();
void fnResetScreen();
// A screen of the given size and depth whatever the settings say, until
// fnResetScreen (tests of other displays).
void fnSetScreenMode(int width, int height, unsigned bits);

// Bitmap resources of the process: packed device-independent bitmaps (the
// header, its colour table and rows, without a file header) by id.
void fnAddBitmapResource(unsigned id, std::vector<uint8_t> packed);
// Reads a .bmp file into resource `id`; false when it is no bitmap file.
bool fnAddBitmapResourceFile(unsigned id, const std::filesystem::path& path);
void fnRemoveBitmapResource(unsigned id);
std::shared_ptr<const std::vector<uint8_t>> fnFindBitmapResource(unsigned id);
