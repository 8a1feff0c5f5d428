/*
 * Draws in software the way GDI does. CqDib holds packed pixel rows of 1 to 32 bits with an
 * optional colour table; CqPalette and CqRgn hold logical palettes and banded rectangle regions.
 * CqDC draws on whatever surface it resolves to: a window's drawing surface, the shared screen or
 * a selected CqBitmap. Coordinates given to a context are shifted by its origin and tested against
 * its clip region, which is stored already shifted. The screen surface is made lazily from the
 * display settings unless fnSetScreenMode fixed it, and bitmap resources are packed headers,
 * tables and rows kept by id, which fnLoadBitmap decodes through fnSetDIBitsToDevice on a memory
 * context.
 */
#include "platform/Endian.h"
#include "platform/Gdi.h"

#include "platform/Files.h"
#include "platform/Screen.h"
#include "platform/Window.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <limits>
#include <map>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>

namespace {


// The depths that fnRawAt, fnSetRaw and the CqDib constructor handle; every other bit count is
// refused wherever a layout is checked.
bool fnIsDepth(unsigned bits) { return bits == 1 || bits == 4 || bits == 8 || bits == 16 || bits == 24 || bits == 32; }

// Bytes from the start of a packed bitmap to its rows: the header, the three
// masks after a 40-byte BI_BITFIELDS header, then the colour table of
// biClrUsed entries (2^bits when 0 at 8 bits and below; a deep bitmap may
// carry an optional one). Nothing for a count no bitmap can have.
std::optional<size_t> fnHeaderPartsBytes(uint32_t headerSize, unsigned bits, uint32_t compression, uint32_t used) {
  // A colour count above 65536 is refused, which also keeps the product below it small.
  if (used > 65536) return std::nullopt;
  // Example: a 40-byte header at 8 bits with biClrUsed 0 gives 40 + 256 * 4 = 1064 bytes. A 16-bit
  // BI_BITFIELDS bitmap with the same header and no table gives 40 + 0 + 12 = 52.
  size_t bytes = headerSize + size_t(bits <= 8 && !used ? 1u << bits : used) * 4;
  if (compression == kBiBitfields && headerSize == kBitmapHeaderSize) bytes += 12;
  return bytes;
}

// A bitmap header as transfers use it, checked.
struct CqDibInfo {
  int m_nWidth = 0, m_nHeight = 0;
  bool m_bTopDown = false;
  unsigned m_nBits = 0;
  size_t m_nStride = 0;
  unsigned m_nTableEntries = 0;  // entries present at the table's place
  // Points just past the header into the caller's buffer, so it is valid only as long as that
  // buffer is; it is not owned.
  const uint8_t* m_pTable = nullptr;
  // Channel masks used to split a deep pixel; bitmaps of 8 bits and below leave them default and
  // use the table instead.
  CqDibChannel m_red, m_green, m_blue;

  // Reads the header fields at their fixed offsets: size 0, width 4, height 8, bit count 14,
  // compression 16, colours used 32. The caller must supply at least a full base header, since all
  // of them are read. It returns false without touching the members read later, so a failed parse
  // may leave some fields set.
  bool fnParse(const uint8_t* p) {
    const uint32_t size = fnLe32(p);
    // Bounding the size keeps m_pTable and the mask pointer within 4096 bytes of p.
    if (size < kBitmapHeaderSize || size > 4096) return false;
    const int32_t width = int32_t(fnLe32(p + 4));
    const int32_t height = int32_t(fnLe32(p + 8));
    m_nBits = fnLe16(p + 14);
    const uint32_t compression = fnLe32(p + 16);
    const uint32_t used = fnLe32(p + 32);
    // INT32_MIN is refused because negating it to get the row count would overflow.
    if (width <= 0 || height == 0 || height == std::numeric_limits<int32_t>::min() || !fnIsDepth(m_nBits))
      return false;
    m_nWidth = width;
    // A negative height marks rows stored top to bottom; -100 gives m_bTopDown true and 100 rows.
    m_bTopDown = height < 0;
    m_nHeight = m_bTopDown ? -height : height;
    const auto stride = CqDib::fnRowBytes(width, m_nBits);
    // A null here would mean a width too large for fnRowBytes.
    if (!stride) return false;
    m_nStride = *stride;
    m_pTable = p + size;
    if (m_nBits <= 8) {
      // Example: 300 colours used at 8 bits is clamped to 256; 0 used at 4 bits means all 16. Only
      // BI_RGB is taken at these depths, so run-length data is refused.
      m_nTableEntries = used ? std::min<uint32_t>(used, 1u << m_nBits) : 1u << m_nBits;
      if (compression != kBiRgb) return false;
    } else if (compression == kBiBitfields && (m_nBits == 16 || m_nBits == 32)) {
      // The masks follow a 40-byte header; larger headers carry them inside.
      const uint8_t* masks = size == kBitmapHeaderSize ? p + size : p + 40;
      m_red = CqDibChannel(fnLe32(masks));
      m_green = CqDibChannel(fnLe32(masks + 4));
      m_blue = CqDibChannel(fnLe32(masks + 8));
    } else if (compression == kBiRgb) {
      // Without masks a 16-bit bitmap is 5-5-5, and 24- and 32-bit ones are 8-8-8 with red
      // highest.
      if (m_nBits == 16) {
        m_red = CqDibChannel(0x7C00), m_green = CqDibChannel(0x03E0), m_blue = CqDibChannel(0x001F);
      } else {
        m_red = CqDibChannel(0xFF0000), m_green = CqDibChannel(0xFF00), m_blue = CqDibChannel(0xFF);
      }
    } else {
      // Any other pairing, such as BI_BITFIELDS at 24 bits, is refused.
      return false;
    }
    return true;
  }
};

// Guards g_screen; every function that creates or replaces the screen holds it.
std::mutex g_screenMutex;
std::unique_ptr<CqDib> g_screen;

std::mutex g_resourceMutex;
// A function-local table, so it exists before its first use. Entries are shared pointers, so data
// handed out by fnFindBitmapResource stays alive after a removal or a replacement of its id.
std::map<unsigned, std::shared_ptr<const std::vector<uint8_t>>>& fnResources() {
  static std::map<unsigned, std::shared_ptr<const std::vector<uint8_t>>> table;
  return table;
}

// The colours an 8-bit screen starts with: the sixteen standard colours,
// black, and white last.
std::vector<CqGdiColor> fnDefaultScreenPalette() {
  static const uint8_t base[16][3] = {{0, 0, 0},     {128, 0, 0},   {0, 128, 0},   {128, 128, 0},
                                      {0, 0, 128},   {128, 0, 128}, {0, 128, 128}, {128, 128, 128},
                                      {192, 192, 192}, {255, 0, 0}, {0, 255, 0},   {255, 255, 0},
                                      {0, 0, 255},   {255, 0, 255}, {0, 255, 255}, {255, 255, 255}};
  // Only the first sixteen and the last entry are set; the rest keep CqGdiColor's default.
  std::vector<CqGdiColor> colors(256);
  for (int i = 0; i < 16; ++i) colors[i] = {base[i][0], base[i][1], base[i][2], 0};
  colors[255] = {255, 255, 255, 0};
  return colors;
}

bool g_bModeSet = false;  // fnSetScreenMode chose the screen, not the settings

// Callers must hold g_screenMutex, as fnFollowSettings, fnSetScreenMode and fnResetScreen do.
// CqDib's constructor throws on a bad size before g_screen is assigned, so a failure leaves the
// old screen in place.
void fnMakeScreen(int width, int height, unsigned bits) {
  std::vector<CqGdiColor> colors;
  if (bits <= 8) colors = fnDefaultScreenPalette();
  // A 16-bit screen is 5-6-5 like the usual hardware.
  g_screen = std::make_unique<CqDib>(width, height, bits, true, colors, bits == 16);
}

// The screen as the settings describe it; made anew when they change.
void fnFollowSettings() {
  // After fnSetScreenMode the settings are ignored until fnResetScreen clears the flag.
  if (g_bModeSet) return;
  const CqSize size = fnGetScreenSize();
  int bits = fnGetScreenBitsPerPixel();
  // Depths the screen is not made in, such as 1, 4 or 15, fall back to 32.
  if (bits != 8 && bits != 16 && bits != 24 && bits != 32) bits = 32;
  // Rebuilt only when size or depth differ, so a palette realized into the screen's table survives
  // calls that leave the mode alone.
  if (!g_screen || g_screen->fnGetWidth() != size.cx || g_screen->fnGetHeight() != size.cy ||
      g_screen->fnGetBitCount() != unsigned(bits))
    fnMakeScreen(size.cx, size.cy, unsigned(bits));
}

}  // namespace

// ---------------------------------------------------------------- CqDib

std::optional<size_t> CqDib::fnRowBytes(int64_t width, unsigned bits) {
  // The width cap keeps width * bits, with bits at most 32, far inside 64 bits.
  if (width < 0 || width > (int64_t(1) << 40)) return std::nullopt;
  // Rows are padded to whole 32-bit words. Example: width 10 at 1 bit gives (10 + 31) / 32 = 1
  // word, or 4 bytes; width 10 at 24 bits gives (240 + 31) / 32 = 8 words, or 32 bytes.
  return size_t(((uint64_t(width) * bits + 31) / 32) * 4);
}

CqDib::CqDib(int width, int height, unsigned bits, bool topDown, std::span<const CqGdiColor> colors, bool rgb565)
    : m_nWidth(width), m_nHeight(height), m_nBits(bits), m_bTopDown(topDown), m_b565(rgb565 && bits == 16) {
  if (width <= 0 || height <= 0 || !fnIsDepth(bits)) throw std::invalid_argument("bitmap layout");
  // Width is positive and an int here, so fnRowBytes always has a value.
  m_nStride = *fnRowBytes(width, bits);
  // Larger than any surface the layer draws on: refused before allocating.
  constexpr size_t kMaxSurfaceBytes = size_t(1) << 33;
  // Compared by division so stride * height cannot overflow before the 8 GiB limit is tested.
  if (m_nStride > kMaxSurfaceBytes / size_t(height)) throw CqMemoryException();
  try {
    m_bits.resize(m_nStride * size_t(height));  // zero from the allocator, not written
    if (bits <= 8) {
      // The table always has 2^bits entries: a shorter colours list leaves the rest default, and a
      // longer one is cut.
      m_colors.assign(size_t(1) << bits, CqGdiColor{});
      std::copy_n(colors.begin(), std::min(colors.size(), m_colors.size()), m_colors.begin());
    }
  } catch (const std::bad_alloc&) {
    throw CqMemoryException();
  } catch (const std::length_error&) {
    throw CqMemoryException();
  }
}

uint32_t CqDib::fnGetRaw(int x, int y) const {
  // Outside the surface this gives 0, unlike fnGetPixel's 0xFFFFFFFF marker.
  if (x < 0 || y < 0 || x >= m_nWidth || y >= m_nHeight) return 0;
  return fnRawAt(fnGetRow(y), x, m_nBits);
}

// No bounds check; the caller keeps x inside the row.
uint32_t CqDib::fnRawAt(const uint8_t* row, int x, unsigned bits) {
  switch (bits) {
    // One bit per pixel, leftmost in the high bit. Example: x = 10 reads byte 1 and shift 7 - 2 =
    // 5.
    case 1: return (row[x >> 3] >> (7 - (x & 7))) & 1;
    // An even x is in the high nibble, an odd x in the low one.
    case 4: return (row[x >> 1] >> ((x & 1) ? 0 : 4)) & 15;
    case 8: return row[x];
    // Wider pixels are little-endian; a 24-bit pixel is read as three bytes, low first.
    case 16: return fnLe16(row + 2 * x);
    case 24: return row[3 * x] | (row[3 * x + 1] << 8) | (row[3 * x + 2] << 16);
    default: return fnLe32(row + 4 * x);
  }
}

// Writes outside the surface are dropped. v is cut to the pixel's width, and sub-byte pixels are
// read, masked and rewritten so their neighbours in the byte keep their bits.
void CqDib::fnSetRaw(int x, int y, uint32_t v) {
  if (x < 0 || y < 0 || x >= m_nWidth || y >= m_nHeight) return;
  uint8_t* row = fnGetRow(y);
  switch (m_nBits) {
    case 1: {
      const int s = 7 - (x & 7);
      row[x >> 3] = uint8_t((row[x >> 3] & ~(1 << s)) | ((v & 1) << s));
      break;
    }
    case 4: {
      const int s = (x & 1) ? 0 : 4;
      row[x >> 1] = uint8_t((row[x >> 1] & ~(15 << s)) | ((v & 15) << s));
      break;
    }
    case 8: row[x] = uint8_t(v); break;
    case 16: row[2 * x] = uint8_t(v), row[2 * x + 1] = uint8_t(v >> 8); break;
    case 24: row[3 * x] = uint8_t(v), row[3 * x + 1] = uint8_t(v >> 8), row[3 * x + 2] = uint8_t(v >> 16); break;
    default:
      for (int i = 0; i < 4; ++i) row[4 * x + i] = uint8_t(v >> (8 * i));
  }
}

uint32_t CqDib::fnRawToColor(uint32_t raw) const {
  if (m_nBits <= 8) {
    // An index past the table reads as black.
    if (raw >= m_colors.size()) return 0;
    const CqGdiColor& c = m_colors[raw];
    return fnRgb(c.m_byRed, c.m_byGreen, c.m_byBlue);
  }
  if (m_nBits == 16) {
    // Each channel's high bits are placed at the top of its byte and the low bits are left zero.
    // Example: 5-6-5 white 0xFFFF becomes (0xF8, 0xFC, 0xF8), and 0xF800 becomes pure red 0xF8.
    if (m_b565) return fnRgb(uint8_t((raw >> 8) & 0xF8), uint8_t((raw >> 3) & 0xFC), uint8_t((raw << 3) & 0xF8));
    return fnRgb(uint8_t((raw >> 7) & 0xF8), uint8_t((raw >> 2) & 0xF8), uint8_t((raw << 3) & 0xF8));
  }
  // Deep pixels hold red in bits 16 to 23; the byte casts drop the top byte of a 32-bit value.
  return fnRgb(uint8_t(raw >> 16), uint8_t(raw >> 8), uint8_t(raw));
}

// Returns the pixel value that fnRawToColor maps back to the nearest colour this surface can hold.
uint32_t CqDib::fnToRaw(uint32_t color) const {
  const uint8_t r = fnGetRValue(color), g = fnGetGValue(color), b = fnGetBValue(color);
  if (m_nBits <= 8) {
    // Nearest table entry by squared RGB distance: the lowest index wins a tie, an exact match
    // ends the search, and an empty table gives 0.
    unsigned best = 0;
    long bestDist = std::numeric_limits<long>::max();
    for (unsigned i = 0; i < m_colors.size(); ++i) {
      const CqGdiColor& c = m_colors[i];
      const long dr = c.m_byRed - r, dg = c.m_byGreen - g, db = c.m_byBlue - b;
      const long d = dr * dr + dg * dg + db * db;
      if (d < bestDist) bestDist = d, best = i;
      if (!d) break;
    }
    return best;
  }
  if (m_nBits == 16) {
    // Shallow channels keep only their high bits: red 0xFF becomes 31 at 5 bits.
    if (m_b565) return ((r >> 3) << 11) | ((g >> 2) << 5) | (b >> 3);
    return ((r >> 3) << 10) | ((g >> 3) << 5) | (b >> 3);
  }
  // Laid out as blue, green, red in memory, with the fourth byte of a 32-bit pixel left 0.
  return b | (g << 8) | (uint32_t(r) << 16);
}

uint32_t CqDib::fnGetPixel(int x, int y) const {
  // 0xFFFFFFFF, which no colour here has, marks a point outside; fnBitBlt skips source pixels that
  // read as it.
  if (x < 0 || y < 0 || x >= m_nWidth || y >= m_nHeight) return 0xFFFFFFFF;
  return fnRawToColor(fnGetRaw(x, y));
}

void CqDib::fnSetPixel(int x, int y, uint32_t color) { fnSetRaw(x, y, fnToRaw(color)); }

void CqDib::fnFill(uint32_t color) {
  // A fill of the whole surface covers everything, so the recorded m_texts are all dropped.
  m_texts.clear();
  fnFillRaw(fnToRaw(color));
}

// Handles 8 bits and up only; fnFillRaw sends sub-byte depths through fnSetRaw.
void CqDib::fnFillSpan(uint8_t* at, size_t count, unsigned bits, uint32_t raw) {
  switch (bits) {
    case 8: std::memset(at, int(raw & 0xFF), count); return;
    case 16:
      for (size_t i = 0; i < count; ++i, at += 2) at[0] = uint8_t(raw), at[1] = uint8_t(raw >> 8);
      return;
    case 24:
      for (size_t i = 0; i < count; ++i, at += 3) at[0] = uint8_t(raw), at[1] = uint8_t(raw >> 8), at[2] = uint8_t(raw >> 16);
      return;
    default: {
      const uint8_t value[4] = {uint8_t(raw), uint8_t(raw >> 8), uint8_t(raw >> 16), uint8_t(raw >> 24)};
      for (size_t i = 0; i < count; ++i, at += 4) std::memcpy(at, value, 4);
      return;
    }
  }
}

void CqDib::fnFillRaw(uint32_t raw, const CqGdiRect* area) {
  // The area is clamped to the surface with right and bottom exclusive; no area means the whole
  // surface.
  const int x0 = area ? std::max(area->m_nLeft, 0) : 0, x1 = area ? std::min(area->m_nRight, m_nWidth) : m_nWidth;
  const int y0 = area ? std::max(area->m_nTop, 0) : 0, y1 = area ? std::min(area->m_nBottom, m_nHeight) : m_nHeight;
  if (x0 >= x1 || y0 >= y1) return;
  // Pixels smaller than a byte are set one by one, since a span may start inside a byte.
  if (m_nBits < 8) {
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) fnSetRaw(x, y, raw);
    return;
  }
  // One row's span is filled, the other rows' spans are copies of it.
  const size_t from = size_t(x0) * (m_nBits / 8), bytes = size_t(x1 - x0) * (m_nBits / 8);
  uint8_t* first = fnGetRow(y0) + from;
  fnFillSpan(first, size_t(x1 - x0), m_nBits, raw);
  for (int y = y0 + 1; y < y1; ++y) std::memcpy(fnGetRow(y) + from, first, bytes);
}

// ---------------------------------------------------------------- CqPalette

bool CqPalette::fnCreatePalette(std::span<const CqGdiColor> entries) {
  // The entries replace any earlier ones; empty or over-long lists are refused and the palette is
  // left as it was.
  if (entries.empty() || entries.size() > 65535) return false;
  m_entries.assign(entries.begin(), entries.end());
  m_bCreated = true;
  return true;
}

// Clamped to the entries present. Example: 10 entries, first 8, count 5 gives 2. A null out only
// reports the count.
unsigned CqPalette::fnGetPaletteEntries(unsigned first, unsigned count, CqGdiColor* out) const {
  if (first >= m_entries.size()) return 0;
  count = std::min<unsigned>(count, unsigned(m_entries.size()) - first);
  if (out) std::copy_n(m_entries.begin() + first, count, out);
  return count;
}

// Clamped like fnGetPaletteEntries; a null source or a first index past the end sets nothing and
// gives 0.
unsigned CqPalette::fnSetPaletteEntries(unsigned first, unsigned count, const CqGdiColor* in) {
  if (first >= m_entries.size() || !in) return 0;
  count = std::min<unsigned>(count, unsigned(m_entries.size()) - first);
  std::copy_n(in, count, m_entries.begin() + first);
  return count;
}

unsigned CqPalette::fnGetNearestPaletteIndex(uint32_t color) const {
  // Same search as CqDib::fnToRaw: lowest index on a tie, an exact match stops it, and an empty
  // palette gives 0.
  unsigned best = 0;
  long bestDist = std::numeric_limits<long>::max();
  for (unsigned i = 0; i < m_entries.size(); ++i) {
    const CqGdiColor& c = m_entries[i];
    const long dr = c.m_byRed - fnGetRValue(color), dg = c.m_byGreen - fnGetGValue(color),
               db = c.m_byBlue - fnGetBValue(color);
    const long d = dr * dr + dg * dg + db * db;
    if (d < bestDist) bestDist = d, best = i;
    if (!d) break;
  }
  return best;
}

// ---------------------------------------------------------------- CqRgn

namespace {

using CqSpans = std::vector<std::pair<int, int>>;  // sorted, disjoint, not touching

// The union of the horizontal extents of rectangles (any order).
CqSpans fnUnionSpans(std::vector<std::pair<int, int>> spans) {
  // Sorted by start; empty or inverted spans are skipped, and overlapping or touching ones merge.
  // Example: (5,8), (0,5), (10,12) gives (0,8), (10,12).
  std::sort(spans.begin(), spans.end());
  CqSpans out;
  for (const auto& s : spans) {
    if (s.second <= s.first) continue;
    if (!out.empty() && s.first <= out.back().second)
      out.back().second = std::max(out.back().second, s.second);
    else
      out.push_back(s);
  }
  return out;
}

bool fnApply(CqRgnMode mode, bool a, bool b) {
  switch (mode) {
    case kRgnAnd: return a && b;
    case kRgnOr: return a || b;
    case kRgnXor: return a != b;
    case kRgnDiff: return a && !b;
    // Any other mode keeps the first operand.
    default: return a;
  }
}

// Splits the line at every edge of both inputs, so each piece is wholly inside or outside each
// input. The two cursors only move forward because the pieces come left to right. Example: a
// (0,10), b (5,15), XOR gives pieces [0,5) a only, [5,10) both, [10,15) b only, so (0,5), (10,15).
CqSpans fnCombineSpans(const CqSpans& a, const CqSpans& b, CqRgnMode mode) {
  std::vector<int> xs;
  for (const auto& s : a) xs.push_back(s.first), xs.push_back(s.second);
  for (const auto& s : b) xs.push_back(s.first), xs.push_back(s.second);
  std::sort(xs.begin(), xs.end());
  xs.erase(std::unique(xs.begin(), xs.end()), xs.end());
  CqSpans out;
  size_t ia = 0, ib = 0;
  for (size_t i = 0; i + 1 < xs.size(); ++i) {
    const int x0 = xs[i], x1 = xs[i + 1];
    while (ia < a.size() && a[ia].second <= x0) ++ia;
    while (ib < b.size() && b[ib].second <= x0) ++ib;
    const bool inA = ia < a.size() && a[ia].first <= x0;
    const bool inB = ib < b.size() && b[ib].first <= x0;
    if (!fnApply(mode, inA, inB)) continue;
    // Accepted pieces that meet are joined, which keeps the output disjoint and non-touching.
    if (!out.empty() && out.back().second == x0)
      out.back().second = x1;
    else
      out.emplace_back(x0, x1);
  }
  return out;
}

// Walks the bands of one or two rectangle lists: calls fn(top, bottom,
// spansOfA, spansOfB) for every band between consecutive edges.
template <class Fn>
void fnWalkBands(const std::vector<CqGdiRect>& a, const std::vector<CqGdiRect>& b, Fn fn) {
  // Only edges of non-empty rectangles split bands. A band crossed by nothing is still passed to
  // fn, with empty spans.
  std::vector<int> ys;
  for (const auto* list : {&a, &b})
    for (const auto& r : *list)
      if (!r.fnIsEmpty()) ys.push_back(r.m_nTop), ys.push_back(r.m_nBottom);
  std::sort(ys.begin(), ys.end());
  ys.erase(std::unique(ys.begin(), ys.end()), ys.end());
  // Rectangles sorted by top; an active list per source keeps the walk linear
  // in the number of rectangles that cross each band.
  auto sorted = [](const std::vector<CqGdiRect>& list) {
    std::vector<CqGdiRect> s;
    for (const auto& r : list)
      if (!r.fnIsEmpty()) s.push_back(r);
    std::stable_sort(s.begin(), s.end(), [](const CqGdiRect& l, const CqGdiRect& r) { return l.m_nTop < r.m_nTop; });
    return s;
  };
  const std::vector<CqGdiRect> sa = sorted(a), sb = sorted(b);
  std::vector<CqGdiRect> activeA, activeB;
  size_t na = 0, nb = 0;
  for (size_t i = 0; i + 1 < ys.size(); ++i) {
    const int y0 = ys[i], y1 = ys[i + 1];
    auto step = [&](const std::vector<CqGdiRect>& s, size_t& n, std::vector<CqGdiRect>& active) {
      // Each band lies between consecutive edges, so an active rectangle covers the whole band;
      // ones ending at its top leave first.
      std::erase_if(active, [&](const CqGdiRect& r) { return r.m_nBottom <= y0; });
      while (n < s.size() && s[n].m_nTop <= y0) {
        // A rectangle whose top is at or above the band is added only if it reaches below the
        // band's top.
        if (s[n].m_nBottom > y0) active.push_back(s[n]);
        ++n;
      }
      std::vector<std::pair<int, int>> spans;
      spans.reserve(active.size());
      for (const auto& r : active) spans.emplace_back(r.m_nLeft, r.m_nRight);
      return fnUnionSpans(std::move(spans));
    };
    const CqSpans spA = step(sa, na, activeA);
    const CqSpans spB = step(sb, nb, activeB);
    fn(y0, y1, spA, spB);
  }
}

// Appends a band, joining it with the band above when they have the same spans.
void fnAppendBand(std::vector<CqGdiRect>& out, size_t& lastBandStart, int y0, int y1, const CqSpans& spans) {
  // An empty band adds nothing. Because the next band then starts below the last rectangle's
  // bottom, it is not joined across the gap.
  if (spans.empty()) return;
  const size_t lastCount = out.size() - lastBandStart;
  // Joined only when the last band ends exactly at y0 and has the same spans. Example: bands [0,5)
  // and [5,9), each with span (0,10), become one rectangle (0,0,10,9). The output stays in bands
  // sorted by top, each sorted left to right, which fnPtInRegion and fnFillsWholeWindow rely on.
  if (lastCount == spans.size() && lastCount && out.back().m_nBottom == y0) {
    bool same = true;
    for (size_t i = 0; i < spans.size() && same; ++i)
      same = out[lastBandStart + i].m_nLeft == spans[i].first && out[lastBandStart + i].m_nRight == spans[i].second;
    if (same) {
      for (size_t i = lastBandStart; i < out.size(); ++i) out[i].m_nBottom = y1;
      return;
    }
  }
  lastBandStart = out.size();
  for (const auto& s : spans) out.push_back({s.first, y0, s.second, y1});
}

}  // namespace

void CqRgn::fnCreateRectRgn(int left, int top, int right, int bottom) {
  m_rects.clear();
  // Corners given in either order are normalized; a zero-width or zero-height rectangle makes an
  // empty region.
  if (left > right) std::swap(left, right);
  if (top > bottom) std::swap(top, bottom);
  if (right > left && bottom > top) m_rects.push_back({left, top, right, bottom});
}

// The rectangles may overlap or come in any order; the walk turns them into the banded form.
void CqRgn::fnCreateFromRects(std::span<const CqGdiRect> rects) {
  std::vector<CqGdiRect> in(rects.begin(), rects.end()), out;
  size_t last = 0;
  fnWalkBands(in, {}, [&](int y0, int y1, const CqSpans& a, const CqSpans&) { fnAppendBand(out, last, y0, y1, a); });
  m_rects = std::move(out);
}

int CqRgn::fnCombineRgn(const CqRgn& a, const CqRgn& b, CqRgnMode mode) {
  // Copy uses only a; b is ignored.
  if (mode == kRgnCopy) {
    m_rects = a.m_rects;
    return fnGetKind();
  }
  // Modes outside the enum's range give kRgnError and leave this region as it was.
  if (mode < kRgnAnd || mode > kRgnCopy) return kRgnError;
  std::vector<CqGdiRect> out;
  size_t last = 0;
  // fnWalkBands sorts copies of both lists before the walk, and the result is assigned last, so
  // this region may also be a or b.
  fnWalkBands(a.m_rects, b.m_rects, [&](int y0, int y1, const CqSpans& sa, const CqSpans& sb) {
    fnAppendBand(out, last, y0, y1, fnCombineSpans(sa, sb, mode));
  });
  m_rects = std::move(out);
  return fnGetKind();
}

int CqRgn::fnGetKind() const {
  return m_rects.empty() ? kNullRegion : m_rects.size() == 1 ? kSimpleRegion : kComplexRegion;
}

bool CqRgn::fnPtInRegion(int x, int y) const {
  for (const auto& r : m_rects) {
    // Rectangles are sorted by top, so none after this one can contain y.
    if (r.m_nTop > y) break;  // bands are sorted
    if (y < r.m_nBottom && x >= r.m_nLeft && x < r.m_nRight) return true;
  }
  return false;
}

CqGdiRect CqRgn::fnGetRgnBox() const {
  // An empty region gives a default rectangle.
  if (m_rects.empty()) return {};
  CqGdiRect box = m_rects.front();
  for (const auto& r : m_rects) {
    box.m_nLeft = std::min(box.m_nLeft, r.m_nLeft);
    box.m_nTop = std::min(box.m_nTop, r.m_nTop);
    box.m_nRight = std::max(box.m_nRight, r.m_nRight);
    box.m_nBottom = std::max(box.m_nBottom, r.m_nBottom);
  }
  return box;
}

void CqRgn::fnOffsetRgn(int dx, int dy) {
  for (auto& r : m_rects) r.m_nLeft += dx, r.m_nRight += dx, r.m_nTop += dy, r.m_nBottom += dy;
}

// ---------------------------------------------------------------- CqBitmap

void CqBitmap::fnCreateDIBSection(int width, int height, unsigned bits, bool topDown,
                                  std::span<const CqGdiColor> colors) {
  // Replaces any previous pixels; CqDib's exceptions pass through and leave the old ones.
  m_dib = std::make_unique<CqDib>(width, height, bits, topDown, colors);
}

void CqBitmap::fnCreateCompatibleBitmap(int width, int height) {
  const CqDib& screen = fnGetScreen();
  // Takes the screen's depth, colour table and 5-6-5 choice as they are now, always stored
  // bottom-up.
  m_dib = std::make_unique<CqDib>(width, height, screen.fnGetBitCount(), false, screen.fnGetColorTable(),
                                  screen.fnIs565());
}

bool CqBitmap::fnLoadBitmap(unsigned id) {
  const auto res = fnFindBitmapResource(id);
  // fnParse reads a full base header, so shorter data is refused first.
  if (!res || res->size() < kBitmapHeaderSize) return false;
  CqDibInfo info;
  if (!info.fnParse(res->data())) return false;
  const size_t headerSize = fnLe32(res->data());
  // The rows start where the header, masks and table end, worked out from the header's own fields.
  const auto parts = fnHeaderPartsBytes(uint32_t(headerSize), info.m_nBits, fnLe32(res->data() + 16),
                                        fnLe32(res->data() + 32));
  if (!parts) return false;
  const size_t offset = *parts;
  // Enough bytes must follow for every row; the stride is never zero because width and depth are
  // positive. Division keeps stride * height from overflowing.
  if (offset > res->size() || (res->size() - offset) / info.m_nStride < size_t(info.m_nHeight)) return false;
  std::vector<CqGdiColor> colors;
  for (unsigned i = 0; i < info.m_nTableEntries; ++i) {
    // Table entries are stored blue, green, red, reserved.
    const uint8_t* q = res->data() + headerSize + 4 * i;
    colors.push_back({q[2], q[1], q[0], 0});
  }
  auto dib = std::make_unique<CqDib>(info.m_nWidth, info.m_nHeight, info.m_nBits, false, colors);
  CqBitmap holder;
  holder.m_dib = std::move(dib);
  // The pixels are decoded through the same path as any transfer, on a memory context holding the
  // new bitmap.
  auto dc = CqDC::fnCreateCompatibleDC();
  dc->fnSelectBitmap(&holder);
  const int set = dc->fnSetDIBitsToDevice(0, 0, unsigned(info.m_nWidth), unsigned(info.m_nHeight), 0, 0, 0,
                                          unsigned(info.m_nHeight), res->data() + offset, res->data(),
                                          kDibRgbColors);
  // Deselected before the context goes so it keeps no pointer to the local holder.
  dc->fnSelectBitmap(nullptr);
  if (set != info.m_nHeight) return false;
  // The bitmap is replaced only once every row was set; on failure it keeps what it had.
  m_dib = std::move(holder.m_dib);
  return true;
}

// ---------------------------------------------------------------- CqDC

CqDC::CqDC(CqWnd* wnd) : m_bScreen(true) {
  // Without a window this is a screen context.
  if (wnd) m_hWnd = wnd->fnGetSafeHwnd();
}

// The argument is ignored. A memory context has no surface until a bitmap is selected.
std::unique_ptr<CqDC> CqDC::fnCreateCompatibleDC(CqDC*) { return std::unique_ptr<CqDC>(new CqDC(CqMemoryTag{})); }

CqDC::~CqDC() {
  // What was drawn on a window shows on the screen once the context goes.
  if (m_hWnd != CqHwnd::none)
    if (CqWnd* wnd = CqWnd::fnFromHandle(m_hWnd)) wnd->fnPresent();
}

CqDib* CqDC::fnGetSurface() const {
  // A window context draws on the window's surface. A handle that no longer resolves gives no
  // surface, so its drawing is dropped.
  if (m_hWnd != CqHwnd::none) {
    CqWnd* wnd = CqWnd::fnFromHandle(m_hWnd);
    return wnd ? wnd->fnGetDrawingSurface() : nullptr;
  }
  if (m_bScreen) return &fnGetScreen();
  return m_pBitmap ? m_pBitmap->fnGetDib() : nullptr;
}

CqPaintDC::CqPaintDC(CqWnd* wnd) : CqDC(wnd) {
  CqRect paint;
  // The paint rectangle is clipped in client coordinates. fnSelectClipRgn shifts it by the origin,
  // which is still the default here.
  const bool erase = wnd->fnBeginPaint(paint);
  m_rcPaint = {paint.left, paint.top, paint.right, paint.bottom};
  CqRgn clip;
  clip.fnCreateRectRgn(paint.left, paint.top, paint.right, paint.bottom);
  fnSelectClipRgn(&clip);
  // The background message gets this context as its first parameter, so handlers can erase through
  // it.
  if (erase) wnd->WindowProc(WM_ERASEBKGND, reinterpret_cast<uintptr_t>(static_cast<CqDC*>(this)), 0);
}

CqBitmap* CqDC::fnSelectBitmap(CqBitmap* bitmap) {
  CqBitmap* old = m_pBitmap;
  // Screen and window contexts never hold a bitmap, but the old one (null) is still returned.
  if (!m_bScreen) m_pBitmap = bitmap;
  return old;
}

CqPalette* CqDC::fnSelectPalette(CqPalette* palette, bool) {
  CqPalette* old = m_pPalette;
  m_pPalette = palette;
  return old;
}

unsigned CqDC::fnRealizePalette() {
  CqDib* s = fnGetSurface();
  // Only a screen or window context on an 8-bit surface with a palette selected copies anything;
  // the rest report 0.
  if (!m_bScreen || !s || s->fnGetBitCount() != 8 || !m_pPalette) return 0;
  auto& table = s->fnGetColorTable();
  const auto& entries = m_pPalette->fnGetEntries();
  const size_t n = std::min(entries.size(), table.size());
  // The first n palette entries overwrite the surface's table, where n is the smaller count; the
  // rest of the table stays.
  for (size_t i = 0; i < n; ++i) table[i] = {entries[i].m_byRed, entries[i].m_byGreen, entries[i].m_byBlue, 0};
  // A window's context realizes into the screen too: the device has one palette.
  if (m_hWnd != CqHwnd::none && fnGetScreen().fnGetBitCount() == 8) {
    auto& screen = fnGetScreen().fnGetColorTable();
    for (size_t i = 0; i < std::min(n, screen.size()); ++i) screen[i] = table[i];
  }
  return unsigned(n);
}

int CqDC::fnGetDeviceCaps(CqDeviceCap cap) const {
  const CqDib* s = fnGetSurface();
  // A context without a surface, such as a memory one with no bitmap, reports the screen.
  if (!s) s = &fnGetScreen();
  const unsigned bits = s->fnGetBitCount();
  switch (cap) {
    case kHorzRes: return s->fnGetWidth();
    case kVertRes: return s->fnGetHeight();
    case kBitsPixel: return int(bits);
    case kPlanes: return 1;
    case kLogPixelsX:
    case kLogPixelsY: return fnGetScreenDpi();
    // Deep surfaces report -1 colours.
    case kNumColors: return bits <= 8 ? 1 << bits : -1;
    case kSizePalette: return bits == 8 && m_bScreen ? 256 : 0;
    case kRasterCaps: return bits == 8 && m_bScreen ? kRcPalette : 0;
  }
  return 0;
}

void CqDC::fnSelectClipRgn(const CqRgn* rgn) {
  if (!rgn) {
    m_clip.reset();
    return;
  }
  // The clip is shifted by the origin as it is now, so it is kept in surface coordinates. A later
  // origin change does not move it.
  m_clip = *rgn;
  m_clip->fnOffsetRgn(m_nOrgX, m_nOrgY);
}

// Takes surface coordinates; without a clip every point is visible.
bool CqDC::fnVisible(int sx, int sy) const { return !m_clip || m_clip->fnPtInRegion(sx, sy); }

uint32_t CqDC::fnGetPixel(int x, int y) const {
  const CqDib* s = fnGetSurface();
  // No surface reads like a point outside: 0xFFFFFFFF.
  return s ? s->fnGetPixel(x + m_nOrgX, y + m_nOrgY) : 0xFFFFFFFF;
}

void CqDC::fnSetPixel(int x, int y, uint32_t color) {
  CqDib* s = fnGetSurface();
  if (s && fnVisible(x + m_nOrgX, y + m_nOrgY)) s->fnSetPixel(x + m_nOrgX, y + m_nOrgY, color);
}

bool CqDC::fnFillsWholeWindow(const CqGdiRect& rect, int width, int height) const {
  // The fill is first clamped to the window in surface coordinates.
  const CqGdiRect fill{std::max(rect.m_nLeft + m_nOrgX, 0), std::max(rect.m_nTop + m_nOrgY, 0),
                       std::min(rect.m_nRight + m_nOrgX, width), std::min(rect.m_nBottom + m_nOrgY, height)};
  if (fill.fnIsEmpty()) return false;
  if (!m_clip) return fill == CqGdiRect{0, 0, width, height};
  // The clip's rectangles are disjoint: their parts inside the fill cover it
  // all when their areas add up to the whole window's.
  int64_t covered = 0;
  for (const CqGdiRect& c : m_clip->fnGetRects()) {
    const int l = std::max(fill.m_nLeft, c.m_nLeft), r = std::min(fill.m_nRight, c.m_nRight);
    const int t = std::max(fill.m_nTop, c.m_nTop), b = std::min(fill.m_nBottom, c.m_nBottom);
    if (l < r && t < b) covered += int64_t(r - l) * (b - t);
  }
  return covered == int64_t(width) * height;
}

void CqDC::fnFillSolidRect(const CqGdiRect& rect, uint32_t color) {
  if (m_hWnd != CqHwnd::none) {
    // A window filled whole keeps the colour, not a surface of it.
    CqWnd* wnd = CqWnd::fnFromHandle(m_hWnd);
    if (!wnd) return;
    const CqRect client = wnd->fnGetClientRect();
    if (fnFillsWholeWindow(rect, client.fnWidth(), client.fnHeight())) {
      wnd->fnFillWhole(color);
      return;
    }
  }
  CqDib* s = fnGetSurface();
  if (!s) return;
  // Recorded texts under the rectangle are dropped before it is painted over.
  s->fnEraseTexts({rect.m_nLeft + m_nOrgX, rect.m_nTop + m_nOrgY, rect.m_nRight + m_nOrgX, rect.m_nBottom + m_nOrgY});
  const uint32_t raw = s->fnToRaw(color);
  const int x0 = std::max(rect.m_nLeft + m_nOrgX, 0), x1 = std::min(rect.m_nRight + m_nOrgX, s->fnGetWidth());
  const int y0 = std::max(rect.m_nTop + m_nOrgY, 0), y1 = std::min(rect.m_nBottom + m_nOrgY, s->fnGetHeight());
  if (s->fnGetBitCount() == 32) {
    // Row by row, within the clip's rectangles: backgrounds are filled often.
    const CqGdiRect whole{x0, y0, x1, y1};
    // Without a clip the clamped rectangle is the only one; with a clip each clip rectangle is cut
    // to it.
    const std::span<const CqGdiRect> rects = m_clip ? std::span<const CqGdiRect>(m_clip->fnGetRects()) : std::span(&whole, 1);
    for (const CqGdiRect& c : rects) {
      const int l = std::max(x0, c.m_nLeft), r = std::min(x1, c.m_nRight);
      const int t = std::max(y0, c.m_nTop), b = std::min(y1, c.m_nBottom);
      // The l < r test skips clip rectangles that miss the fill horizontally.
      for (int y = t; y < b && l < r; ++y) {
        uint8_t* row = s->fnGetRow(y) + size_t(l) * 4;
        for (int x = l; x < r; ++x, row += 4)
          row[0] = uint8_t(raw), row[1] = uint8_t(raw >> 8), row[2] = uint8_t(raw >> 16), row[3] = uint8_t(raw >> 24);
      }
    }
    return;
  }
  // Other depths go pixel by pixel, testing the clip for each.
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x)
      if (fnVisible(x, y)) s->fnSetRaw(x, y, raw);
}

void CqDC::fnFillRgn(const CqRgn& rgn, uint32_t color) {
  // The region's rectangles are in logical coordinates and pass through the origin and clip like
  // any fill.
  for (const auto& r : rgn.fnGetRects()) fnFillSolidRect(r, color);
}

uint32_t CqDC::fnPaletteColor(unsigned index) const {
  // Without a palette, or past its end, an index gives black.
  if (m_pPalette && index < m_pPalette->fnGetEntryCount()) {
    const CqGdiColor& c = m_pPalette->fnGetEntries()[index];
    return fnRgb(c.m_byRed, c.m_byGreen, c.m_byBlue);
  }
  return 0;
}

int CqDC::fnSetDIBitsToDevice(int x, int y, unsigned width, unsigned height, int srcX, int srcY, unsigned startScan,
                              unsigned lines, const void* bits, const void* infoBytes, unsigned usage) {
  // The bits hold the scan lines from startScan on, lines of them, row 0 first. Scans count in the
  // bitmap's storage order. The return value is the number of lines given, after clamping.
  if (!bits || !infoBytes || (usage != kDibRgbColors && usage != kDibPalColors)) return kGdiError;
  CqDibInfo info;
  if (!info.fnParse(static_cast<const uint8_t*>(infoBytes))) return kGdiError;
  if (usage == kDibPalColors && info.m_nBits > 8) return kGdiError;
  // A first scan past the bitmap sets nothing.
  if (startScan >= unsigned(info.m_nHeight)) return 0;
  lines = std::min<unsigned>(lines, unsigned(info.m_nHeight) - startScan);
  CqDib* s = fnGetSurface();
  // Without a surface the lines are reported as set, though nothing is drawn.
  if (!s) return int(lines);
  // Capping keeps the 64-bit sums below far from overflow.
  width = std::min<unsigned>(width, 1u << 30), height = std::min<unsigned>(height, 1u << 30);

  // Colours of the bitmap's table (or of the palette indexes it holds).
  std::vector<uint32_t> table;
  std::vector<unsigned> palIndex;
  if (info.m_nBits <= 8) {
    for (unsigned i = 0; i < info.m_nTableEntries; ++i) {
      // Palette-index tables hold 16-bit entries, colour tables 4-byte blue, green, red, reserved
      // ones.
      const uint8_t* q = info.m_pTable + (usage == kDibPalColors ? 2 * i : 4 * i);
      if (usage == kDibPalColors) {
        palIndex.push_back(fnLe16(q));
        table.push_back(fnPaletteColor(fnLe16(q)));
      } else {
        table.push_back(fnRgb(q[2], q[1], q[0]));
      }
    }
  }
  // On a palette screen the palette indexes go straight into the device.
  const bool direct = usage == kDibPalColors && m_bScreen && s->fnGetBitCount() == 8;
  // Bytes can be copied as they are only without a clip, with both sides at least 24 bits, and
  // with red, green and blue in the standard byte order.
  const bool fast = !m_clip && info.m_nBits >= 24 && s->fnGetBitCount() >= 24 && info.m_red.m_nMask == 0xFF0000 && info.m_green.m_nMask == 0xFF00 && info.m_blue.m_nMask == 0xFF;
  const uint8_t* base = static_cast<const uint8_t*>(bits);

  // Only scan lines that are both given and inside the source rectangle.
  const int64_t firstScan = std::max<int64_t>(startScan, srcY);
  const int64_t endScan = std::min<int64_t>(int64_t(startScan) + lines, int64_t(srcY) + height);
  for (int64_t scan = firstScan; scan < endScan; ++scan) {
    // The destination row of this scan line.
    const int64_t j = info.m_bTopDown ? scan - srcY : int64_t(srcY) + int64_t(height) - 1 - scan;
    // The scan's row within the memory given, counted from startScan.
    const int64_t memRow = scan - startScan;
    const uint8_t* row = base + size_t(memRow) * info.m_nStride;
    const int64_t dy = int64_t(y) + j + m_nOrgY;
    if (dy < 0 || dy >= s->fnGetHeight()) continue;
    const int64_t sx0 = std::max<int64_t>(srcX, 0);
    // Only source columns inside the bitmap are read.
    const int64_t sx1 = std::min<int64_t>(int64_t(srcX) + width, info.m_nWidth);
    if (fast) {
      uint8_t* drow = s->fnGetRow(int(dy));
      const unsigned sb = info.m_nBits / 8, db = s->fnGetBitCount() / 8;
      for (int64_t sx = sx0; sx < sx1; ++sx) {
        const int64_t dx = int64_t(x) + (sx - srcX) + m_nOrgX;
        if (dx < 0 || dx >= s->fnGetWidth()) continue;
        const uint8_t* p = row + sx * sb;
        uint8_t* d = drow + dx * db;
        d[0] = p[0], d[1] = p[1], d[2] = p[2];
        // A 32-bit destination takes a 32-bit source's fourth byte, or 0 from a 24-bit one.
        if (db == 4) d[3] = sb == 4 ? p[3] : 0;
      }
      continue;
    }
    for (int64_t sx = sx0; sx < sx1; ++sx) {
      const int64_t dx = int64_t(x) + (sx - srcX) + m_nOrgX;
      if (dx < 0 || dx >= s->fnGetWidth() || !fnVisible(int(dx), int(dy))) continue;
      const uint32_t raw = CqDib::fnRawAt(row, int(sx), info.m_nBits);
      if (info.m_nBits <= 8) {
        // An index past the table becomes black.
        if (raw >= table.size()) {
          s->fnSetPixel(int(dx), int(dy), 0);
        } else if (direct) {
          // The palette index is written as the pixel value, which fnRealizePalette has made refer
          // to the same colour in the screen's table.
          s->fnSetRaw(int(dx), int(dy), palIndex[raw]);
        } else {
          s->fnSetPixel(int(dx), int(dy), table[raw]);
        }
      } else {
        s->fnSetPixel(int(dx), int(dy), fnRgb(info.m_red.fnGet(raw), info.m_green.fnGet(raw), info.m_blue.fnGet(raw)));
      }
    }
  }
  return int(lines);
}

namespace {

// Copies the pixels (i0..i1, j0..j1) of the transfer from `source` at
// (sx + i, sy + j) to `dest` at (dx + i, dy + j); pixels outside the source
// stay as they are. `dest` holds 24 or 32 bits.
void fnCopyToTrueColor(CqDib& dest, const CqDib& source, int64_t dx, int64_t dy, int64_t sx, int64_t sy, int64_t i0,
                       int64_t i1, int64_t j0, int64_t j1) {
  // The caller keeps every destination pixel in i0..i1, j0..j1 inside dest; only the source is
  // checked here.
  const unsigned sbits = source.fnGetBitCount(), bytes = dest.fnGetBitCount() / 8;
  std::vector<uint32_t> table;
  if (sbits <= 8) {
    table.resize(size_t{1} << sbits);
    // Each table index is converted once, with the colour cut to 24 bits first.
    for (size_t k = 0; k < table.size(); ++k) table[k] = dest.fnToRaw(source.fnRawToColor(uint32_t(k)) & 0xFFFFFF);
  }
  const int64_t sw = source.fnGetWidth(), sh = source.fnGetHeight();
  for (int64_t j = j0; j < j1; ++j) {
    if (sy + j < 0 || sy + j >= sh) continue;
    const uint8_t* from = source.fnGetRow(int(sy + j));
    uint8_t* to = dest.fnGetRow(int(dy + j));
    // Source columns outside the source are skipped. Example: sx = -3 with i0 = 0 makes first 3.
    const int64_t first = std::max(i0, -sx), last = std::min(i1, sw - sx);
    if (sbits == 8 && bytes == 4) {
      // The common case: an indexed skin onto a window's surface.
      for (int64_t i = first; i < last; ++i) {
        const uint32_t v = table[from[sx + i]];
        uint8_t* p = to + size_t(dx + i) * 4;
        p[0] = uint8_t(v), p[1] = uint8_t(v >> 8), p[2] = uint8_t(v >> 16), p[3] = uint8_t(v >> 24);
      }
      continue;
    }
    for (int64_t i = first; i < last; ++i) {
      const uint32_t raw = CqDib::fnRawAt(from, int(sx + i), sbits);
      const uint32_t v = sbits <= 8 ? table[raw] : dest.fnToRaw(source.fnRawToColor(raw) & 0xFFFFFF);
      uint8_t* p = to + size_t(dx + i) * bytes;
      p[0] = uint8_t(v), p[1] = uint8_t(v >> 8), p[2] = uint8_t(v >> 16);
      if (bytes == 4) p[3] = uint8_t(v >> 24);
    }
  }
}

}  // namespace

bool CqDC::fnBitBlt(int x, int y, int width, int height, const CqDC* src, int srcX, int srcY, uint32_t rop,
                    uint32_t brush) {
  // These four operations read no source, so src may be null for them.
  const bool needsSource = rop != kDstInvert && rop != kPatCopy && rop != kBlackness && rop != kWhiteness;
  switch (rop) {
    case kSrcCopy: case kSrcPaint: case kSrcAnd: case kSrcInvert: case kSrcErase: case kNotSrcCopy:
    case kNotSrcErase: case kMergePaint: case kDstInvert: case kPatCopy: case kBlackness: case kWhiteness: break;
    // Raster operations not listed are refused.
    default: return false;
  }
  const CqDib* ss = needsSource && src ? src->fnGetSurface() : nullptr;
  // A needed source without a surface fails the call.
  if (needsSource && !ss) return false;
  CqDib* ds = fnGetSurface();
  // Nothing to draw on, or an empty size, counts as done.
  if (!ds || width <= 0 || height <= 0) return true;
  // Only the part that lands on the destination surface is worked on.
  const int64_t i0 = std::max<int64_t>(0, -(int64_t(x) + m_nOrgX));
  const int64_t i1 = std::min<int64_t>(width, int64_t(ds->fnGetWidth()) - (int64_t(x) + m_nOrgX));
  const int64_t j0 = std::max<int64_t>(0, -(int64_t(y) + m_nOrgY));
  const int64_t j1 = std::min<int64_t>(height, int64_t(ds->fnGetHeight()) - (int64_t(y) + m_nOrgY));
  if (i1 <= i0 || j1 <= j0) return true;
  const size_t w = size_t(i1 - i0);
  if (rop != kDstInvert) fnBlitTexts(ds, ss, src, rop, x, y, width, height, srcX, srcY);
  // A straight copy from another surface onto a true-colour one without a
  // clip region (the skins and buffers windows paint) goes row by row, each
  // source value turned into the destination's once; the rest go pixel by
  // pixel below. Both give the same pixels.
  if (rop == kSrcCopy && ss && ss != ds && !m_clip && (ds->fnGetBitCount() == 32 || ds->fnGetBitCount() == 24)) {
    fnCopyToTrueColor(*ds, *ss, x + m_nOrgX, y + m_nOrgY, srcX + src->m_nOrgX, srcY + src->m_nOrgY, i0, i1, j0, j1);
    return true;
  }
  // Read the source first: source and destination may be one surface.
  std::vector<uint32_t> source;
  if (ss) {
    source.resize(w * size_t(j1 - j0));
    for (int64_t j = j0; j < j1; ++j)
      for (int64_t i = i0; i < i1; ++i)
        source[size_t(j - j0) * w + size_t(i - i0)] =
            ss->fnGetPixel(int(srcX + i + src->m_nOrgX), int(srcY + j + src->m_nOrgY));
  }
  for (int64_t j = j0; j < j1; ++j) {
    const int dy = int(y + j + m_nOrgY);
    for (int64_t i = i0; i < i1; ++i) {
      const int dx = int(x + i + m_nOrgX);
      if (!fnVisible(dx, dy)) continue;
      const uint32_t s = ss ? source[size_t(j - j0) * w + size_t(i - i0)] : 0;
      // Source pixels outside the source leave the destination as it is.
      if (s == 0xFFFFFFFF) continue;  // outside the source
      const uint32_t d = ds->fnGetPixel(dx, dy);
      uint32_t v = 0;
      // The operations work on RGB colour values, not on the device's pixel values.
      switch (rop) {
        case kSrcCopy: v = s; break;
        case kSrcPaint: v = s | d; break;
        case kSrcAnd: v = s & d; break;
        case kSrcInvert: v = s ^ d; break;
        case kSrcErase: v = s & ~d; break;
        case kNotSrcCopy: v = ~s; break;
        case kNotSrcErase: v = ~(s | d); break;
        case kMergePaint: v = ~s | d; break;
        case kDstInvert: v = ~d; break;
        case kPatCopy: v = brush; break;
        case kBlackness: v = 0; break;
        // Reached only by kWhiteness, the one listed operation left.
        default: v = 0xFFFFFF; break;
      }
      // Inverting sets the top byte, so the result is cut back to 24 bits.
      ds->fnSetPixel(dx, dy, v & 0xFFFFFF);
    }
  }
  return true;
}

// ---------------------------------------------------------------- screen

CqDib& fnGetScreen() {
  // The lock is held while the settings are followed. The surface returned stays valid until a
  // mode or settings change replaces it.
  std::lock_guard lock(g_screenMutex);
  fnFollowSettings();
  return *g_screen;
}

void fnResetScreen() {
  std::lock_guard lock(g_screenMutex);
  // Drops a mode set by fnSetScreenMode and any realized palette, then rebuilds from the settings.
  g_bModeSet = false;
  g_screen.reset();
  fnFollowSettings();
}

void fnSetScreenMode(int width, int height, unsigned bits) {
  std::lock_guard lock(g_screenMutex);
  fnMakeScreen(width, height, bits);
  // The flag is set only after the screen was made, so a failed make leaves the old screen
  // following the settings.
  g_bModeSet = true;
}

// ---------------------------------------------------------------- resources

void fnAddBitmapResource(unsigned id, std::vector<uint8_t> packed) {
  // Built outside the lock; an existing id is replaced.
  auto p = std::make_shared<const std::vector<uint8_t>>(std::move(packed));
  std::lock_guard lock(g_resourceMutex);
  fnResources()[id] = std::move(p);
}

bool fnAddBitmapResourceFile(unsigned id, const std::filesystem::path& path) {
  // Files over 256 MiB are not read.
  auto read = fnReadWholeFile(path, 256u << 20);
  if (!read) return false;
  std::vector<uint8_t>& file = *read;
  // A file starts with a 14-byte file header beginning "BM", with the row offset at 10 and the
  // bitmap header right after.
  if (file.size() < 14 + kBitmapHeaderSize || file[0] != 'B' || file[1] != 'M') return false;
  const uint32_t offBits = fnLe32(file.data() + 10);
  const uint32_t headerSize = fnLe32(file.data() + 14);
  // The bitmap header must fit in the file, and the rows must start after it and no later than the
  // end.
  if (headerSize < kBitmapHeaderSize || headerSize > file.size() - 14 || offBits > file.size() ||
      offBits < 14 + headerSize)
    return false;
  // Header and table as the file has them, then the rows from where the file
  // says they start (a file may leave a gap between the two).
  std::vector<uint8_t> packed(file.begin() + 14, file.begin() + offBits);
  // The header parts are what the header says they are.
  const auto parts = fnHeaderPartsBytes(headerSize, fnLe16(file.data() + 14 + 14), fnLe32(file.data() + 14 + 16),
                                        fnLe32(file.data() + 14 + 32));
  if (!parts) return false;
  // The header parts are cut or zero-padded to the length their fields give, so the rows start at
  // the offset fnLoadBitmap works out.
  packed.resize(*parts, 0);
  packed.insert(packed.end(), file.begin() + offBits, file.end());
  fnAddBitmapResource(id, std::move(packed));
  return true;
}

void fnRemoveBitmapResource(unsigned id) {
  std::lock_guard lock(g_resourceMutex);
  // Data already handed out stays valid.
  fnResources().erase(id);
}

std::shared_ptr<const std::vector<uint8_t>> fnFindBitmapResource(unsigned id) {
  std::lock_guard lock(g_resourceMutex);
  const auto it = fnResources().find(id);
  // An unknown id gives null.
  return it == fnResources().end() ? nullptr : it->second;
}
