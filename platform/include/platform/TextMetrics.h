// Fonts and text metrics without a font engine.
//
// Text is measured by fixed, documented numbers so that every layout the
// program computes is the same on every machine:
//   - A font is named by an id: its character height in pixels, 0 being the
//     message font (Screen.h fnGetMessageFont, 12 pixels), which is also the
//     icon-title font.
//   - A font of character height h advances every UTF-16 unit by
//     round(h × 7 / 12) pixels and a full-width unit (CJK ideographs, kana,
//     Hangul, full-width forms) by twice that; its line height is
//     round(h × 4 / 3), of which round(h × 13 / 12) is the ascent.
//   - For the message font: 7 pixels a unit, 14 for a full-width unit, 16
//     pixels a line (ascent 13, descent 3). "100%" is 28 × 16.
// Each half of a surrogate pair advances on its own (a pair: twice the
// advance). Measuring is single-line: a line break is a unit like any other.
//
// Drawing text (CqDC::fnDrawText) renders no glyphs: it records the text
// with its box, flags, font and colour on the surface (Gdi.h CqDrawnText).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/Window.h"

// DrawText flags.
inline constexpr uint32_t DT_TOP = 0x0000;
inline constexpr uint32_t DT_LEFT = 0x0000;
inline constexpr uint32_t DT_CENTER = 0x0001;
inline constexpr uint32_t DT_RIGHT = 0x0002;
inline constexpr uint32_t DT_VCENTER = 0x0004;
inline constexpr uint32_t DT_BOTTOM = 0x0008;
inline constexpr uint32_t DT_WORDBREAK = 0x0010;
inline constexpr uint32_t DT_SINGLELINE = 0x0020;
inline constexpr uint32_t DT_EXPANDTABS = 0x0040;
inline constexpr uint32_t DT_NOCLIP = 0x0100;
inline constexpr uint32_t DT_CALCRECT = 0x0400;
inline constexpr uint32_t DT_NOPREFIX = 0x0800;
inline constexpr uint32_t DT_END_ELLIPSIS = 0x8000;

// Background modes of text.
inline constexpr int TRANSPARENT = 1;
inline constexpr int OPAQUE = 2;

inline constexpr int kMessageFont = 0;
inline constexpr int kMessageFontHeight = 12;

struct CqTextMetric {
  int tmHeight = 0;
  int tmAscent = 0;
  int tmDescent = 0;
  int tmAveCharWidth = 0;
  int tmMaxCharWidth = 0;
};

// The description a font is made from (LOGFONT): face and height; a
// negative height gives the character height, as font requests do.
struct CqLogFont {
  std::u16string m_strFaceName;
  int m_nHeight = 0;
  int m_nWeight = 400;
};

// SystemParametersInfo(SPI_GETICONTITLELOGFONT): the icon-title font, which
// is the message font here. Always succeeds.
inline constexpr unsigned SPI_GETICONTITLELOGFONT = 0x001F;
bool fnGetIconTitleLogFont(CqLogFont& font);

// A font object: made from a description, owned by its holder.
class CqFont {
 public:
  // False when the font exists already.
  bool fnCreateFontIndirect(const CqLogFont& font);
  void fnDeleteObject() { m_bCreated = false, m_nId = kMessageFont; }
  bool fnIsCreated() const { return m_bCreated; }
  // The id to select into a device context.
  int fnGetId() const { return m_nId; }

 private:
  bool m_bCreated = false;
  int m_nId = kMessageFont;
};

// The metrics of a font id (unknown or negative ids: the message font's).
CqTextMetric fnGetTextMetrics(int font = kMessageFont);
// The advance of one UTF-16 unit in a font.
int fnGetCharAdvance(char16_t unit, int font = kMessageFont);
// The size of `text` on one line.
CqSize fnGetTextExtent(std::u16string_view text, int font = kMessageFont);
