// Icons: icon resources read from .ico files, image lists of icons and
// DrawState of an icon (its colours from fnGetSysColor, Screen.h).
//
// An icon holds 32-bit pixels (blue, green, red, alpha) and its AND mask
// (1 = clear). Icons without any alpha (every entry of fewer than 32 bits,
// and 32-bit entries whose fourth byte is 0 throughout) draw through the mask:
// where the mask is set the pixel's colour is XORed onto what is there
// (nothing changes for black), elsewhere the pixel replaces it. Icons with
// alpha blend: out = (icon * a + there * (255 - a) + 127) / 255 per channel.
//
// A handle (HICON) is a shared pointer: destroying the icon is dropping it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/Screen.h"
#include "platform/Window.h"

class CqDC;

class CqIcon {
 public:
  CqIcon() = default;
  // A clear icon of that size (no alpha: every mask bit set).
  CqIcon(int width, int height);

  int fnGetWidth() const { return m_nWidth; }
  int fnGetHeight() const { return m_nHeight; }
  // GetIconInfo's hot spot of an icon: its centre.
  CqPoint fnGetHotSpot() const { return {m_nWidth / 2, m_nHeight / 2}; }
  bool fnHasAlpha() const { return m_bAlpha; }
  // blue | green << 8 | red << 16 | alpha << 24; 0 outside.
  uint32_t fnGetPixel(int x, int y) const;
  // True where the AND mask is set (clear); true outside.
  bool fnIsMasked(int x, int y) const;
  // Whether the pixel belongs to the icon's shape, the part DSS_DISABLED
  // draws: alpha of at least 128 for icons with alpha, a clear mask bit for
  // the others.
  bool fnInShape(int x, int y) const;

  // Row y (0 <= y < height) of the pixels, the mask and the shape (1 = in
  // the shape), `width` entries each.
  const uint32_t* fnGetPixelRow(int y) const { return m_pixels.data() + size_t(y) * m_nWidth; }
  const uint8_t* fnGetMaskRow(int y) const { return m_mask.data() + size_t(y) * m_nWidth; }
  const uint8_t* fnGetShapeRow(int y) const { return m_shape.data() + size_t(y) * m_nWidth; }

  void fnSetPixel(int x, int y, uint32_t bgra, bool masked);
  void fnSetAlpha(bool alpha);

 private:
  bool fnShapeOf(size_t i) const { return m_bAlpha ? (m_pixels[i] >> 24) >= 128 : !m_mask[i]; }

  int m_nWidth = 0, m_nHeight = 0;
  bool m_bAlpha = false;
  std::vector<uint32_t> m_pixels;  // top-down
  std::vector<uint8_t> m_mask;     // 1 = clear
  // The shape, kept with the pixels so that drawing disabled reads it as is.
  std::vector<uint8_t> m_shape;
};

using CqIconHandle = std::shared_ptr<const CqIcon>;

// Reads the first image of an .ico file (icon type 1). Entries are device-
// independent bitmaps of 1, 4, 8, 24 or 32 bits, uncompressed, at most 256
// pixels each way, with their AND mask (a 32-bit entry with alpha may leave
// the mask out); PNG entries are not read. Null, with `error` set, for
// anything else or anything truncated.
CqIconHandle fnParseIcon(std::span<const uint8_t> bytes, std::string* error = nullptr);

// Icon resources of the process, kept as the bytes of their .ico file.
void fnAddIconResource(unsigned id, std::vector<uint8_t> ico);
// Reads an .ico file into resource `id`; false when it cannot be read or is
// no icon we read.
bool fnAddIconResourceFile(unsigned id, const std::filesystem::path& path);
void fnRemoveIconResource(unsigned id);
// LoadImage(IMAGE_ICON, 0, 0, LR_DEFAULTCOLOR): the icon in its own size;
// null when the resource is missing or unreadable.
CqIconHandle fnLoadIcon(unsigned id);

// Image list creation flags.
inline constexpr uint32_t ILC_MASK = 0x0001;
inline constexpr uint32_t ILC_COLOR32 = 0x0020;

// An image list: images of one size, each an icon cell.
class CqImageList {
 public:
  // Creates an empty list (`initial` and `grow` are only the list's
  // allocation hints). False for a size that is not positive.
  bool fnCreate(int cx, int cy, uint32_t flags, int initial, int grow);
  bool fnIsCreated() const { return m_nCx > 0; }
  void fnDeleteImageList();
  // Adds the icon as a new image, cropped or padded (clear) to the list's
  // size; its index, or -1.
  int fnAdd(const CqIcon* icon);
  int fnGetImageCount() const { return static_cast<int>(m_images.size()); }
  // ImageList_ExtractIcon: a new icon of image `index`; null when absent.
  CqIconHandle fnExtractIcon(int index) const;

 private:
  int m_nCx = 0, m_nCy = 0;
  uint32_t m_nFlags = 0;
  // Shared and never changed once added: extracting an icon copies nothing.
  std::vector<CqIconHandle> m_images;
};

// DrawState: kinds and states.
inline constexpr uint32_t DST_ICON = 0x0003;
inline constexpr uint32_t DSS_NORMAL = 0x0000;
inline constexpr uint32_t DSS_DISABLED = 0x0020;

// Draws an icon at `pt` (logical coordinates of `dc`), `size` pixels of it
// (0, 0: the icon's size). DSS_NORMAL draws it plain (alpha or mask over
// what is there); DSS_DISABLED embosses it: its shape in COLOR_3DHILIGHT one
// pixel right and down, then in COLOR_3DSHADOW in place. False without an
// icon or for another kind. On 32-bit surfaces it works on rows in place,
// within the context's clip rectangles.
bool fnDrawState(CqDC& dc, CqPoint pt, CqSize size, const CqIcon* icon, uint32_t flags);
