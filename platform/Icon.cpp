/*
 * Turns icon file bytes into CqIcon objects, which hold per-pixel colour, mask and shape arrays.
 * It also keeps a table of icon bytes by numeric id, copies icons into fixed-size image-list
 * cells, and draws them in the DrawState manner. The id table is process-wide and guarded by one
 * mutex. fnLoadIcon parses the stored bytes again on every call, so each load yields a separate
 * CqIcon. Drawing writes 32-bit surface rows directly when it can; otherwise it sets pixels one at
 * a time through the context, with the same embossing, blending and XOR rules.
 */
#include "platform/Endian.h"
#include "platform/Icon.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <utility>

#include "platform/Gdi.h"

namespace {


// Writes the message only when the caller gave a string, and returns null so callers can end with
// `return fnFail(...)`.
CqIconHandle fnFail(std::string* error, const char* what) {
  if (error) *error = what;
  return nullptr;
}

// The largest icon read; the format's own directory cannot name more.
constexpr int kMaxIconSide = 256;

// The table holds shared_ptrs. fnLoadIcon can then copy a pointer under the lock and parse outside
// it, while a concurrent replace or remove only drops the table's own reference.
std::mutex g_iconMutex;
std::map<unsigned, std::shared_ptr<const std::vector<uint8_t>>>& fnIconResources() {
  static std::map<unsigned, std::shared_ptr<const std::vector<uint8_t>>> table;
  return table;
}

}  // namespace

// ---------------------------------------------------------------- icons

CqIcon::CqIcon(int width, int height)
    : m_nWidth(width > 0 ? width : 0),
      m_nHeight(height > 0 ? height : 0),
      m_pixels(size_t(m_nWidth) * m_nHeight, 0),
      m_mask(size_t(m_nWidth) * m_nHeight, 1),
      m_shape(size_t(m_nWidth) * m_nHeight, 0) {
  // A zero side collapses both sides to 0. The vectors were already sized from the product, so
  // they are empty too: width 3 and height 0 give 3*0 = 0 elements. Every pixel starts with mask 1
  // and shape 0.
  if (!m_nWidth || !m_nHeight) m_nWidth = m_nHeight = 0;
}

// Pixels are row-major: at width 16, (3,2) is index 2*16+3 = 35. Reads outside the icon give 0.
uint32_t CqIcon::fnGetPixel(int x, int y) const {
  if (x < 0 || y < 0 || x >= m_nWidth || y >= m_nHeight) return 0;
  return m_pixels[size_t(y) * m_nWidth + x];
}

bool CqIcon::fnIsMasked(int x, int y) const {
  // Outside the icon counts as masked.
  if (x < 0 || y < 0 || x >= m_nWidth || y >= m_nHeight) return true;
  return m_mask[size_t(y) * m_nWidth + x] != 0;
}

bool CqIcon::fnInShape(int x, int y) const {
  // Outside the icon is never in the shape.
  if (x < 0 || y < 0 || x >= m_nWidth || y >= m_nHeight) return false;
  return m_shape[size_t(y) * m_nWidth + x] != 0;
}

void CqIcon::fnSetPixel(int x, int y, uint32_t bgra, bool masked) {
  if (x < 0 || y < 0 || x >= m_nWidth || y >= m_nHeight) return;
  const size_t i = size_t(y) * m_nWidth + x;
  m_pixels[i] = bgra;
  m_mask[i] = masked ? 1 : 0;
  // The shape entry is recomputed after the pixel and mask are stored, so it reflects the values
  // just written.
  m_shape[i] = fnShapeOf(i) ? 1 : 0;
}

void CqIcon::fnSetAlpha(bool alpha) {
  // Skips the full-icon shape pass when the setting does not change.
  if (alpha == m_bAlpha) return;
  m_bAlpha = alpha;
  // The shape follows alpha or the mask: every pixel's changes.
  for (size_t i = 0; i < m_shape.size(); ++i) m_shape[i] = fnShapeOf(i) ? 1 : 0;
}

// Reads the icon directory, which is a reserved 0, type 1 and an image count, followed by 16-byte
// entries. Only the first entry is decoded. For example, a count of 3 needs at least 6+48 = 54
// bytes.
CqIconHandle fnParseIcon(std::span<const uint8_t> bytes, std::string* error) {
  if (bytes.size() < 6) return fnFail(error, "too short for an icon directory");
  if (fnLe16(bytes.data()) != 0 || fnLe16(bytes.data() + 2) != 1) return fnFail(error, "not an icon file");
  const unsigned count = fnLe16(bytes.data() + 4);
  if (count == 0) return fnFail(error, "the icon file holds no image");
  if (bytes.size() < 6 + size_t(count) * 16) return fnFail(error, "the icon directory is truncated");
  // The first entry: the icon in its own size.
  const uint8_t* entry = bytes.data() + 6;
  const uint32_t resSize = fnLe32(entry + 8), offset = fnLe32(entry + 12);
  // Testing the offset first keeps `size - offset` from wrapping. With a 100-byte file, offset 90
  // and size 20, the check 20 > 10 fails the parse.
  if (offset > bytes.size() || resSize > bytes.size() - offset) return fnFail(error, "the icon image lies outside the file");
  const std::span<const uint8_t> image = bytes.subspan(offset, resSize);
  // The eight-byte check on the size keeps the four signature reads in range.
  if (image.size() >= 8 && image[0] == 0x89 && image[1] == 'P' && image[2] == 'N' && image[3] == 'G')
    return fnFail(error, "PNG icon images are not read");
  if (image.size() < kBitmapHeaderSize) return fnFail(error, "the icon image is truncated");
  const uint32_t headerSize = fnLe32(image.data());
  if (headerSize < kBitmapHeaderSize || headerSize > image.size()) return fnFail(error, "bad icon image header");
  const int32_t width = int32_t(fnLe32(image.data() + 4));
  const int32_t doubleHeight = int32_t(fnLe32(image.data() + 8));
  const unsigned bits = fnLe16(image.data() + 14);
  const uint32_t compression = fnLe32(image.data() + 16);
  uint32_t colors = fnLe32(image.data() + 32);
  // The image's height counts the colour rows and the mask rows.
  if (width <= 0 || width > kMaxIconSide || doubleHeight <= 0 || doubleHeight > 2 * kMaxIconSide ||
      doubleHeight % 2)
    return fnFail(error, "bad icon size");
  if (compression != kBiRgb) return fnFail(error, "compressed icon images are not read");
  if (bits != 1 && bits != 4 && bits != 8 && bits != 24 && bits != 32) return fnFail(error, "bad icon colour depth");
  const int height = doubleHeight / 2;
  if (bits <= 8) {
    // A zero or oversized palette count falls back to the full table for the depth. For example, 4
    // bits with 0 colours gives 16 entries, which is 64 bytes. Deeper images have no table, so
    // their colour rows start right after the header.
    if (colors == 0 || colors > (1u << bits)) colors = 1u << bits;
  } else {
    colors = 0;
  }
  const size_t tableOffset = headerSize;
  const size_t xorOffset = tableOffset + size_t(colors) * 4;
  const size_t xorStride = *CqDib::fnRowBytes(width, bits);
  const size_t andStride = *CqDib::fnRowBytes(width, 1);
  const size_t andOffset = xorOffset + xorStride * height;
  // The colour rows must fit completely, but the mask rows may be cut off.
  if (andOffset > image.size()) return fnFail(error, "the icon's colour rows are truncated");
  // The mask counts only when every one of its rows fits inside the image.
  const bool hasMask = andOffset + andStride * height <= image.size();
  // The mask may be left out only where alpha says what is clear.
  bool alpha = false;
  // Alpha is on if any 32-bit pixel has a nonzero fourth byte, and the scan stops at the first
  // one. If every fourth byte is zero, the image is read as having no alpha.
  if (bits == 32)
    for (int y = 0; y < height && !alpha; ++y)
      for (int x = 0; x < width && !alpha; ++x) alpha = image[xorOffset + xorStride * y + size_t(x) * 4 + 3] != 0;
  if (!hasMask && !alpha) return fnFail(error, "the icon's mask is truncated");

  auto icon = std::make_shared<CqIcon>(width, height);
  // Alpha is set before any pixel, so each fnSetPixel computes its shape under the final setting
  // without a second pass.
  icon->fnSetAlpha(alpha);
  for (int y = 0; y < height; ++y) {
    // Rows are stored bottom-up.
    const uint8_t* row = image.data() + xorOffset + xorStride * (height - 1 - y);
    const uint8_t* maskRow = hasMask ? image.data() + andOffset + andStride * (height - 1 - y) : nullptr;
    for (int x = 0; x < width; ++x) {
      const uint32_t raw = CqDib::fnRawAt(row, x, bits);
      uint32_t bgra;
      if (bits <= 8) {
        // Indices past the table use entry 0. Entries are stored blue, green, red, reserved, so
        // the fourth byte of the result stays 0.
        const uint8_t* c = image.data() + tableOffset + size_t(raw < colors ? raw : 0) * 4;
        bgra = c[0] | (c[1] << 8) | (c[2] << 16);
      } else if (bits == 24) {
        bgra = raw & 0xFFFFFF;
      } else {
        bgra = raw;
      }
      if (!alpha) bgra &= 0xFFFFFF;
      // Mask bits run from the high bit down: x = 10 reads byte 1, shifted by 7-2 = 5. Without a
      // mask, a pixel is masked where its alpha is 0.
      const bool masked = maskRow ? (maskRow[x / 8] >> (7 - x % 8)) & 1 : (bgra >> 24) == 0;
      icon->fnSetPixel(x, y, bgra, masked);
    }
  }
  return icon;
}

void fnAddIconResource(unsigned id, std::vector<uint8_t> ico) {
  // The vector is wrapped before locking, so the allocation happens outside the lock. An existing
  // id is replaced.
  auto p = std::make_shared<const std::vector<uint8_t>>(std::move(ico));
  std::lock_guard lock(g_iconMutex);
  fnIconResources()[id] = std::move(p);
}

// Reads the whole file and parses it only to check it; the parsed icon is discarded. The id is
// stored only if the bytes parse, and the call returns false if the file cannot be opened or read.
bool fnAddIconResourceFile(unsigned id, const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (!fnParseIcon(file)) return false;
  fnAddIconResource(id, std::move(file));
  return true;
}

void fnRemoveIconResource(unsigned id) {
  std::lock_guard lock(g_iconMutex);
  // Erasing an absent id does nothing. Icons already loaded are separate objects and keep their
  // pixels.
  fnIconResources().erase(id);
}

CqIconHandle fnLoadIcon(unsigned id) {
  std::shared_ptr<const std::vector<uint8_t>> bytes;
  {
    std::lock_guard lock(g_iconMutex);
    const auto it = fnIconResources().find(id);
    if (it == fnIconResources().end()) return nullptr;
    bytes = it->second;
  }
  // Returns null when the id is absent or its bytes no longer parse.
  return fnParseIcon(*bytes);
}

// ---------------------------------------------------------------- image lists

bool CqImageList::fnCreate(int cx, int cy, uint32_t flags, int initial, int grow) {
  (void)initial, (void)grow;
  // The initial and grow counts are ignored. Each side must be 1 to 256, and creating a list again
  // drops its images.
  if (cx <= 0 || cy <= 0 || cx > kMaxIconSide || cy > kMaxIconSide) return false;
  m_nCx = cx;
  m_nCy = cy;
  m_nFlags = flags;
  m_images.clear();
  return true;
}

void CqImageList::fnDeleteImageList() {
  m_nCx = m_nCy = 0;
  m_images.clear();
}

// Returns the new index, or -1. The icon is cut to the cell size, and any cell pixels it does not
// cover keep their constructed state: pixel 0 and mask 1.
int CqImageList::fnAdd(const CqIcon* icon) {
  if (!fnIsCreated() || !icon || !icon->fnGetWidth()) return -1;
  auto cell = std::make_shared<CqIcon>(m_nCx, m_nCy);
  // A list without 32-bit colour keeps no alpha.
  const bool alpha = icon->fnHasAlpha() && (m_nFlags & ILC_COLOR32);
  cell->fnSetAlpha(alpha);
  for (int y = 0; y < m_nCy; ++y)
    for (int x = 0; x < m_nCx; ++x)
      if (x < icon->fnGetWidth() && y < icon->fnGetHeight())
        cell->fnSetPixel(x, y, alpha ? icon->fnGetPixel(x, y) : icon->fnGetPixel(x, y) & 0xFFFFFF,
                         icon->fnIsMasked(x, y));
  // The index is the count minus one, so the first image added is index 0.
  m_images.push_back(std::move(cell));
  return fnGetImageCount() - 1;
}

CqIconHandle CqImageList::fnExtractIcon(int index) const {
  if (index < 0 || index >= fnGetImageCount()) return nullptr;
  // The handle shares the list's cell; nothing is copied.
  return m_images[size_t(index)];
}

// ---------------------------------------------------------------- drawing

namespace {

// Calls fn(y, left, right) for each row span of `area` (surface
// coordinates) that lies on the surface and inside the clip region.
template <class Fn>
void fnForEachVisibleSpan(const CqDib& surface, const CqRgn* clip, const CqGdiRect& area, Fn fn) {
  // The area is first cut to the surface. For example, {-2,5,10,20} on an 8×16 surface becomes
  // {0,5,8,16}. Each clip rectangle is then intersected with that result. Empty rows fall out
  // because t >= b runs no iterations.
  const CqGdiRect onSurface{std::max(area.m_nLeft, 0), std::max(area.m_nTop, 0),
                            std::min(area.m_nRight, surface.fnGetWidth()), std::min(area.m_nBottom, surface.fnGetHeight())};
  const std::span<const CqGdiRect> rects = clip ? std::span<const CqGdiRect>(clip->fnGetRects()) : std::span(&onSurface, 1);
  // The clip's rectangles are disjoint: no pixel is reached twice.
  for (const CqGdiRect& c : rects) {
    const int l = std::max(onSurface.m_nLeft, c.m_nLeft), r = std::min(onSurface.m_nRight, c.m_nRight);
    const int t = std::max(onSurface.m_nTop, c.m_nTop), b = std::min(onSurface.m_nBottom, c.m_nBottom);
    if (l >= r) continue;
    for (int y = t; y < b; ++y) fn(y, l, r);
  }
}

// DrawState on a 32-bit surface: rows in place, the same pixels as drawing
// one pixel at a time through the context (the fourth byte written 0).
void fnDrawStateRows(CqDib& surface, const CqRgn* clip, CqPoint at, int cx, int cy, const CqIcon& icon, bool disabled) {
  // The highlight pass runs first, so the shadow pass overwrites it where the two overlap.
  if (disabled) {
    // Embossed: the shape in the highlight colour, one pixel right and down,
    // then in the shadow colour in place.
    const uint32_t light = fnGetSysColor(COLOR_3DHILIGHT), shadow = fnGetSysColor(COLOR_3DSHADOW);
    for (const auto& [dx, color] : {std::pair{1, light}, std::pair{0, shadow}}) {
      // dx serves as both the x and the y offset.
      const int ox = at.x + dx, oy = at.y + dx;
      const uint8_t b = fnGetBValue(color), g = fnGetGValue(color), r = fnGetRValue(color);
      fnForEachVisibleSpan(surface, clip, {ox, oy, ox + cx, oy + cy}, [&](int y, int left, int right) {
        // Spans lie inside the drawn area, so y-oy and left-ox stay within 0..cy-1 and 0..cx-1.
        const uint8_t* shape = icon.fnGetShapeRow(y - oy) + (left - ox);
        uint8_t* p = surface.fnGetRow(y) + size_t(left) * 4;
        for (int i = 0; i < right - left; ++i, p += 4)
          if (shape[i]) p[0] = b, p[1] = g, p[2] = r, p[3] = 0;
      });
    }
    return;
  }
  const bool alpha = icon.fnHasAlpha();
  fnForEachVisibleSpan(surface, clip, {at.x, at.y, at.x + cx, at.y + cy}, [&](int y, int left, int right) {
    const uint32_t* pixels = icon.fnGetPixelRow(y - at.y) + (left - at.x);
    const uint8_t* mask = icon.fnGetMaskRow(y - at.y) + (left - at.x);
    uint8_t* p = surface.fnGetRow(y) + size_t(left) * 4;
    for (int i = 0; i < right - left; ++i, p += 4) {
      const uint32_t s = pixels[i];
      const uint8_t sb = uint8_t(s), sg = uint8_t(s >> 8), sr = uint8_t(s >> 16);
      if (alpha) {
        const unsigned a = s >> 24;
        if (a == 0) continue;
        if (a == 255) {
          p[0] = sb, p[1] = sg, p[2] = sr, p[3] = 0;
          continue;
        }
        // Rounds to nearest. For example, a = 128, source 255 and destination 0 give
        // (32640+127)/255 = 128.
        auto mix = [a](unsigned src, unsigned dst) { return uint8_t((src * a + dst * (255 - a) + 127) / 255); };
        p[0] = mix(sb, p[0]), p[1] = mix(sg, p[1]), p[2] = mix(sr, p[2]), p[3] = 0;
      } else if (mask[i]) {
        if (!(s & 0xFFFFFF)) continue;  // black leaves what is there
        // Other masked pixels XOR their colour into the surface, which inverts where the colour is
        // white.
        p[0] ^= sb, p[1] ^= sg, p[2] ^= sr, p[3] = 0;
      } else {
        p[0] = sb, p[1] = sg, p[2] = sr, p[3] = 0;
      }
    }
  });
}

}  // namespace

bool fnDrawState(CqDC& dc, CqPoint pt, CqSize size, const CqIcon* icon, uint32_t flags) {
  // Only the DST_ICON type in the low four bits is drawn.
  if (!icon || (flags & 0x000F) != DST_ICON) return false;
  // A size of zero or less means the icon's own size. A larger size is cut to the icon: 48 with a
  // 32-wide icon gives 32.
  const int cx = size.cx > 0 ? std::min(size.cx, icon->fnGetWidth()) : icon->fnGetWidth();
  const int cy = size.cy > 0 ? std::min(size.cy, icon->fnGetHeight()) : icon->fnGetHeight();
  if (CqDib* surface = dc.fnGetSurface(); surface && surface->fnGetBitCount() == 32) {
    // The row path works in surface coordinates, so the viewport origin is added here.
    fnDrawStateRows(*surface, dc.fnGetClipRgn(), {pt.x + dc.fnGetViewportOrgX(), pt.y + dc.fnGetViewportOrgY()}, cx, cy,
                    *icon, (flags & DSS_DISABLED) != 0);
    return true;
  }
  // Other surfaces: one pixel at a time through the context.
  if (flags & DSS_DISABLED) {
    // The same two passes as the row path: highlight one pixel right and down, then shadow in
    // place.
    const uint32_t light = fnGetSysColor(COLOR_3DHILIGHT), shadow = fnGetSysColor(COLOR_3DSHADOW);
    for (int y = 0; y < cy; ++y)
      for (int x = 0; x < cx; ++x)
        if (icon->fnInShape(x, y)) dc.fnSetPixel(pt.x + x + 1, pt.y + y + 1, light);
    for (int y = 0; y < cy; ++y)
      for (int x = 0; x < cx; ++x)
        if (icon->fnInShape(x, y)) dc.fnSetPixel(pt.x + x, pt.y + y, shadow);
    return true;
  }
  for (int y = 0; y < cy; ++y)
    for (int x = 0; x < cx; ++x) {
      const uint32_t p = icon->fnGetPixel(x, y);
      // Icon pixels are stored as BGRA and are reordered here into fnRgb's byte order.
      const uint32_t color = fnRgb(uint8_t(p >> 16), uint8_t(p >> 8), uint8_t(p));
      if (icon->fnHasAlpha()) {
        const unsigned a = p >> 24;
        if (a == 0) continue;
        if (a == 255) {
          dc.fnSetPixel(pt.x + x, pt.y + y, color);
          continue;
        }
        const uint32_t there = dc.fnGetPixel(pt.x + x, pt.y + y);
        if (there == 0xFFFFFFFF) continue;  // outside the surface
        auto mix = [a](unsigned s, unsigned d) { return uint8_t((s * a + d * (255 - a) + 127) / 255); };
        dc.fnSetPixel(pt.x + x, pt.y + y,
                      fnRgb(mix(fnGetRValue(color), fnGetRValue(there)), mix(fnGetGValue(color), fnGetGValue(there)),
                            mix(fnGetBValue(color), fnGetBValue(there))));
      } else if (icon->fnIsMasked(x, y)) {
        // A black masked pixel leaves the surface unchanged, as in the row path.
        if (!color) continue;
        const uint32_t there = dc.fnGetPixel(pt.x + x, pt.y + y);
        // The XOR result is cut to 24 bits, and pixels off the surface are skipped.
        if (there != 0xFFFFFFFF) dc.fnSetPixel(pt.x + x, pt.y + y, (there ^ color) & 0xFFFFFF);
      } else {
        dc.fnSetPixel(pt.x + x, pt.y + y, color);
      }
    }
  return true;
}
