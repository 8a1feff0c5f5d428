/*
 * Builds the viewer's close icon and skin bitmaps as bytes in memory and registers them under
 * fixed ids unless resources with those ids already exist. Skins are packed 8-bit DIBs: an info
 * header, a three-entry colour table and bottom-up rows of palette indices. The icon is a
 * one-image .ico holding a 32-bit ARGB image followed by its AND mask.
 */
#include "app/Resources.h"

#include <cstdlib>

#include "platform/Gdi.h"
#include "platform/Icon.h"

namespace {

constexpr unsigned kCloseIconSignIn = 243;
constexpr unsigned kCloseIconWeb = 253;
constexpr unsigned kSkin = 249;
constexpr unsigned kSignInSkin = 228, kSignInSkinSecond = 235;
constexpr int kIconWidth = 32, kIconHeight = 30;
constexpr int kSkinWidth = 800, kSkinHeight = 600, kSkinStrip = 30;
constexpr int kSignInWidth = 464, kSignInHeight = 289;

void fnPut16(std::vector<uint8_t>& out, uint32_t v) {
  // Little-endian, as the bitmap and icon formats store their fields.
  out.push_back(uint8_t(v)), out.push_back(uint8_t(v >> 8));
}
void fnPut32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
}
// A 40-byte BITMAPINFOHEADER.
void fnPutInfoHeader(std::vector<uint8_t>& out, int width, int height, unsigned bits, unsigned colors) {
  fnPut32(out, 40), fnPut32(out, uint32_t(width)), fnPut32(out, uint32_t(height));
  fnPut16(out, 1), fnPut16(out, bits);
  // Compression, image size and both resolutions are 0; `colors` fills the colours-used field.
  fnPut32(out, 0), fnPut32(out, 0), fnPut32(out, 0), fnPut32(out, 0), fnPut32(out, colors), fnPut32(out, 0);
}

// A skin of 8 bits with three colours (0xRRGGBB): the strip, its lower
// edge and the page.
std::vector<uint8_t> fnMakeStripBitmap(int width, int height, uint32_t strip, uint32_t edge, uint32_t page) {
  std::vector<uint8_t> packed;
  fnPutInfoHeader(packed, width, height, 8, 3);
  for (uint32_t rgb : {strip, edge, page}) fnPut32(packed, rgb);
  // Rows pad to a multiple of 4 bytes: width 465 gives 468, while 464 and 800 need no padding.
  const size_t stride = (size_t(width) + 3) / 4 * 4;
  packed.reserve(packed.size() + stride * size_t(height));
  for (int row = 0; row < height; ++row) {  // bottom-up
    const int y = height - 1 - row;
    // Rows 0..28 from the top take the strip colour, row 29 the edge, the rest the page: 30 dark
    // rows in all.
    const uint8_t index = y < kSkinStrip - 1 ? 0 : y == kSkinStrip - 1 ? 1 : 2;
    packed.insert(packed.end(), size_t(width), index);
    packed.insert(packed.end(), stride - size_t(width), 0);
  }
  return packed;
}

}  // namespace

std::vector<uint8_t> fnMakeCloseIcon() {
  // An "X" two pixels wide in a 12 x 12 box at the middle, dark grey and
  // opaque, its ends half clear.
  std::vector<uint32_t> argb(size_t(kIconWidth) * kIconHeight, 0);
  // The box starts at (10, 9) in the 32 x 30 icon.
  const int x0 = (kIconWidth - 12) / 2, y0 = (kIconHeight - 12) / 2;
  for (int i = 0; i < 12; ++i)
    for (int d = 0; d < 2; ++d) {
      const uint32_t alpha = i == 0 || i == 11 ? 0x80u : 0xFFu;
      const uint32_t color = alpha << 24 | 0x505050u;
      // Two diagonals, each two pixels thick; the clamps keep the indices inside the row.
      argb[size_t(y0 + i) * kIconWidth + size_t(std::min(x0 + i + d, kIconWidth - 1))] = color;
      argb[size_t(y0 + i) * kIconWidth + size_t(std::max(x0 + 11 - i - d, 0))] = color;
    }
  // AND-mask rows pad to 32 bits, 4 bytes for width 32, so the image takes 40 + 3840 + 120 = 4000
  // bytes.
  const uint32_t maskRow = ((kIconWidth + 31) / 32) * 4;
  const uint32_t imageSize = 40 + uint32_t(kIconWidth * kIconHeight * 4) + maskRow * kIconHeight;
  std::vector<uint8_t> ico;
  // Icon directory: reserved 0, type 1 (icon), one image; the entry follows with size, 0 palette
  // colours and reserved 0.
  fnPut16(ico, 0), fnPut16(ico, 1), fnPut16(ico, 1);
  ico.push_back(kIconWidth), ico.push_back(kIconHeight), ico.push_back(0), ico.push_back(0);
  // Offset 22 is the 6-byte directory plus the 16-byte entry.
  fnPut16(ico, 1), fnPut16(ico, 32), fnPut32(ico, imageSize), fnPut32(ico, 22);
  // The height is doubled because an icon DIB stacks the colour image and its mask.
  fnPutInfoHeader(ico, kIconWidth, kIconHeight * 2, 32, 0);
  for (int y = kIconHeight - 1; y >= 0; --y)
    for (int x = 0; x < kIconWidth; ++x) fnPut32(ico, argb[size_t(y) * kIconWidth + size_t(x)]);
  // The AND mask: set where the icon is clear.
  for (int y = kIconHeight - 1; y >= 0; --y)
    for (uint32_t b = 0; b < maskRow; ++b) {
      uint8_t bits = 0;
      for (int k = 0; k < 8; ++k) {
        const int x = int(b) * 8 + k;
        // Half-clear ends keep their bit clear; 0x80 >> k puts the leftmost pixel in the high bit.
        if (x >= kIconWidth || (argb[size_t(y) * kIconWidth + size_t(x)] >> 24) == 0) bits |= uint8_t(0x80 >> k);
      }
      ico.push_back(bits);
    }
  return ico;
}

std::vector<uint8_t> fnMakeSkinBitmap() {
  return fnMakeStripBitmap(kSkinWidth, kSkinHeight, 0x2E3B4E, 0x7A8CA5, 0xF4F4F4);
}

std::vector<uint8_t> fnMakeSignInSkinBitmap(bool second) {
  return second ? fnMakeStripBitmap(kSignInWidth, kSignInHeight, 0x1F4A3A, 0x6FA58C, 0xF4F4F4)
                : fnMakeStripBitmap(kSignInWidth, kSignInHeight, 0x2E3B4E, 0x7A8CA5, 0xF4F4F4);
}

void fnRegisterViewerResources() {
  for (unsigned id : {kCloseIconSignIn, kCloseIconWeb})
    if (!fnLoadIcon(id)) fnAddIconResource(id, fnMakeCloseIcon());
  if (!fnFindBitmapResource(kSkin)) fnAddBitmapResource(kSkin, fnMakeSkinBitmap());
  if (!fnFindBitmapResource(kSignInSkin)) fnAddBitmapResource(kSignInSkin, fnMakeSignInSkinBitmap(false));
  if (!fnFindBitmapResource(kSignInSkinSecond)) fnAddBitmapResource(kSignInSkinSecond, fnMakeSignInSkinBitmap(true));
}
