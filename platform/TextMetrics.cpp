/*
 * Derives text metrics from one number, the font id read as a pixel height, and uses them to
 * measure and record text on drawing surfaces. Metrics and advances scale that height by fixed
 * ratios, and full-width characters get a double advance. fnDrawText either reports the measured
 * rectangle or stores the text on the DC's surface, with its box shifted by the DC's origin and
 * with the DC's font, colour and background mode. fnBlitTexts makes stored texts follow a blit
 * from one surface to another.
 */
#include "platform/TextMetrics.h"

#include <algorithm>
#include <cstdlib>
#include <utility>
#include <vector>

#include "platform/Gdi.h"
#include "platform/Screen.h"

namespace {

// A positive font id is itself the pixel height; zero or a negative id takes kMessageFontHeight.
int fnCharHeight(int font) { return font > 0 ? font : kMessageFontHeight; }

// round(h × num / den) for positive h.
int fnScale(int h, int num, int den) { return (h * num + den / 2) / den; }

// UTF-16 units in these ranges get a double advance; surrogate halves fall outside them, so a
// character beyond the basic plane counts as two single advances.
bool fnIsFullWidth(char16_t c) {
  return (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0xA4CF) || (c >= 0xAC00 && c <= 0xD7A3) ||
         (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFF60) ||
         (c >= 0xFFE0 && c <= 0xFFE6);
}

// Strict overlap: rectangles that only share an edge do not meet.
bool fnMeets(const CqGdiRect& a, const CqGdiRect& b) {
  return a.m_nLeft < b.m_nRight && b.m_nLeft < a.m_nRight && a.m_nTop < b.m_nBottom && b.m_nTop < a.m_nBottom;
}

}  // namespace

bool fnGetIconTitleLogFont(CqLogFont& font) {
  const CqSystemFont message = fnGetMessageFont();
  font = {message.m_strFaceName, message.m_nHeight, 400};
  return true;
}

bool CqFont::fnCreateFontIndirect(const CqLogFont& font) {
  if (m_bCreated) return false;
  // Height zero means the message font's height, and a negative height counts by its magnitude;
  // the id is that height capped at 4096, or kMessageFont when it equals the message height.
  const int h = font.m_nHeight == 0 ? kMessageFontHeight : std::abs(font.m_nHeight);
  m_nId = h == kMessageFontHeight ? kMessageFont : std::min(h, 4096);
  m_bCreated = true;
  return true;
}

// Example for a 12-pixel font: height 16, ascent 13, descent 3, average width 7, maximum width 14.
CqTextMetric fnGetTextMetrics(int font) {
  const int h = fnCharHeight(font);
  CqTextMetric tm;
  tm.tmHeight = fnScale(h, 4, 3);
  tm.tmAscent = fnScale(h, 13, 12);
  tm.tmDescent = tm.tmHeight - tm.tmAscent;
  tm.tmAveCharWidth = fnScale(h, 7, 12);
  tm.tmMaxCharWidth = 2 * tm.tmAveCharWidth;
  return tm;
}

int fnGetCharAdvance(char16_t unit, int font) {
  const int advance = fnScale(fnCharHeight(font), 7, 12);
  return fnIsFullWidth(unit) ? 2 * advance : advance;
}

// Width is summed in 64 bits and capped at INT32_MAX; line feeds are measured as characters, so
// the height is one line.
CqSize fnGetTextExtent(std::u16string_view text, int font) {
  int64_t width = 0;
  for (char16_t c : text) width += fnGetCharAdvance(c, font);
  return {int(std::min<int64_t>(width, INT32_MAX)), fnGetTextMetrics(font).tmHeight};
}

// ---------------------------------------------------------------- surfaces

void CqDib::fnEraseTexts(const CqGdiRect& area) {
  std::erase_if(m_texts, [&](const CqDrawnText& t) { return fnMeets(t.m_rect, area); });
}

int CqDC::fnSelectFont(int font) { return std::exchange(m_nFont, font); }

uint32_t CqDC::fnSetTextColor(uint32_t color) { return std::exchange(m_nTextColor, color); }

int CqDC::fnSetBkMode(int mode) { return std::exchange(m_nBkMode, mode); }

void CqDC::fnInvertRect(const CqGdiRect& rect) {
  fnBitBlt(rect.m_nLeft, rect.m_nTop, rect.m_nRight - rect.m_nLeft, rect.m_nBottom - rect.m_nTop, nullptr, 0, 0,
           kDstInvert);
}

int CqDC::fnDrawText(std::u16string_view text, CqGdiRect& rect, uint32_t format) {
  if (text.empty()) return 0;
  // Lines: the whole text on one line, or split at line feeds (a carriage
  // return before one belongs to the break).
  int lines = 1;
  int64_t widest = 0, width = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    // For "ab", CR LF, "cd", LF this counts three lines, the last one empty, and the widest line
    // is two advances; a lone CR is measured like any other unit.
    if (!(format & DT_SINGLELINE) && (c == u'\n' || (c == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n'))) {
      if (c == u'\r') ++i;
      widest = std::max(widest, width), width = 0, ++lines;
      continue;
    }
    width += fnGetCharAdvance(c, m_nFont);
  }
  widest = std::max(widest, width);
  const int height = int(std::min<int64_t>(int64_t(lines) * fnGetTextMetrics(m_nFont).tmHeight, INT32_MAX));
  // Measuring only: right and bottom are set from left and top, clamped to INT32_MAX, and nothing
  // is stored.
  if (format & DT_CALCRECT) {
    rect.m_nRight = int(std::min<int64_t>(int64_t(rect.m_nLeft) + widest, INT32_MAX));
    rect.m_nBottom = int(std::min<int64_t>(int64_t(rect.m_nTop) + height, INT32_MAX));
    return height;
  }
  CqDib* s = fnGetSurface();
  if (!s) return 0;
  const CqGdiRect box{rect.m_nLeft + m_nOrgX, rect.m_nTop + m_nOrgY, rect.m_nRight + m_nOrgX,
                      rect.m_nBottom + m_nOrgY};
  s->fnAddText({std::u16string(text), box, format, m_nFont, m_nTextColor, m_nBkMode == TRANSPARENT});
  return height;
}

void CqDC::fnBlitTexts(CqDib* dest, const CqDib* source, const CqDC* src, uint32_t rop, int x, int y, int width,
                       int height, int srcX, int srcY) {
  const CqGdiRect area{x + m_nOrgX, y + m_nOrgY, x + m_nOrgX + width, y + m_nOrgY + height};
  std::vector<CqDrawnText> brought;
  if (rop == kSrcCopy && source && src) {
    const int sx = srcX + src->m_nOrgX, sy = srcY + src->m_nOrgY;
    const CqGdiRect from{sx, sy, sx + width, sy + height};
    // Offset from source to destination: destination left 10 and source left 2 give dx 8. A text
    // that only partly overlaps the source rectangle is moved whole.
    const int dx = area.m_nLeft - sx, dy = area.m_nTop - sy;
    for (CqDrawnText t : source->fnGetTexts()) {
      if (!fnMeets(t.m_rect, from)) continue;
      t.m_rect = {t.m_rect.m_nLeft + dx, t.m_rect.m_nTop + dy, t.m_rect.m_nRight + dx, t.m_rect.m_nBottom + dy};
      brought.push_back(std::move(t));
    }
  }
  // Texts are collected before the destination is erased, so one surface can be both source and
  // destination; any other raster operation only clears the area.
  dest->fnEraseTexts(area);
  for (auto& t : brought) dest->fnAddText(std::move(t));
}
