/*
 * Reports screen size, work area, colour depth and DPI from environment settings, falling back to
 * fixed values when a setting is missing or malformed, and answers metric, font and colour queries
 * with constants.
 */
#include "platform/Screen.h"

#include <charconv>
#include <cstdlib>
#include <optional>
#include <string_view>

namespace {

std::optional<int> fnNumber(std::string_view& s) {
  // Consumes a leading integer from s; from_chars accepts a '-' but not a '+', and on failure s is
  // left as it was. For example "800x600" gives 800 and leaves "x600".
  int v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end == s.data()) return std::nullopt;
  s.remove_prefix(static_cast<size_t>(end - s.data()));
  return v;
}

std::string_view fnSetting(const char* name) {
  const char* v = std::getenv(name);
  // An unset setting becomes an empty view, which every parser here rejects.
  return v ? std::string_view(v) : std::string_view();
}

// "WxH" or "WxH+X+Y"; sizes must be positive and sensible.
std::optional<CqRect> fnGeometry(std::string_view s, bool allowOffset) {
  // For example "1280x720+10+20" gives {10, 20, 1290, 740}; trailing text, negative offsets, or an
  // offset where none is allowed give nothing.
  auto w = fnNumber(s);
  if (!w || s.empty() || (s[0] != 'x' && s[0] != 'X')) return std::nullopt;
  s.remove_prefix(1);
  auto h = fnNumber(s);
  if (!h || *w <= 0 || *h <= 0 || *w > 100000 || *h > 100000) return std::nullopt;
  int x = 0, y = 0;
  if (!s.empty()) {
    if (!allowOffset || s[0] != '+') return std::nullopt;
    s.remove_prefix(1);
    auto ox = fnNumber(s);
    if (!ox || s.empty() || s[0] != '+') return std::nullopt;
    s.remove_prefix(1);
    auto oy = fnNumber(s);
    if (!oy || !s.empty() || *ox < 0 || *oy < 0) return std::nullopt;
    x = *ox;
    y = *oy;
  }
  return CqRect{x, y, x + *w, y + *h};
}

}  // namespace

CqSize fnGetScreenSize() {
  // The screen setting must be plain WxH, with no offset.
  if (auto r = fnGeometry(fnSetting("TAMSO_SCREEN"), false)) return {r->fnWidth(), r->fnHeight()};
  return {1920, 1080};
}

CqRect fnGetWorkArea() {
  const CqSize screen = fnGetScreenSize();
  CqRect area{0, 0, screen.cx, screen.cy};
  if (auto r = fnGeometry(fnSetting("TAMSO_WORK_AREA"), true)) {
    // Clipped to the screen: on 1920x1080, "2000x500+100+0" gives {100, 0, 1920, 500}; an offset
    // past the edge leaves zero width and the whole screen is kept.
    CqRect clipped{std::min(r->left, screen.cx), std::min(r->top, screen.cy), std::min(r->right, screen.cx),
                   std::min(r->bottom, screen.cy)};
    if (clipped.fnWidth() > 0 && clipped.fnHeight() > 0) area = clipped;
  }
  return area;
}

CqPoint fnCentredOnScreen(CqSize size) {
  const CqSize screen = fnGetScreenSize();
  // The 15 shifts the vertical centre up: a 600-high window on 1080 lands at 232 instead of 240.
  return {(screen.cx - size.cx) / 2, (screen.cy - size.cy - 15) / 2};
}

int fnGetScreenBitsPerPixel() {
  std::string_view s = fnSetting("TAMSO_SCREEN_DEPTH");
  auto v = fnNumber(s);
  // Only the four listed depths count, and trailing text such as "24bit" falls back to 32.
  if (v && s.empty() && (*v == 8 || *v == 16 || *v == 24 || *v == 32)) return *v;
  return 32;
}

int fnGetScreenDpi() {
  std::string_view s = fnSetting("TAMSO_SCREEN_DPI");
  auto v = fnNumber(s);
  if (v && s.empty() && *v >= 24 && *v <= 1200) return *v;
  return 96;
}

int fnGetSystemMetrics(int index) {
  switch (index) {
    case SM_CXSCREEN:
      return fnGetScreenSize().cx;
    case SM_CYSCREEN:
      return fnGetScreenSize().cy;
    case SM_CYCAPTION:
      return 23;
    case SM_CXBORDER:
    case SM_CYBORDER:
      return 1;
    case SM_CXEDGE:
    case SM_CYEDGE:
      return 2;
    default:
      // Any metric not listed reads as 0.
      return 0;
  }
}

CqSystemFont fnGetMessageFont() { return {u"DejaVu Sans", -12}; }

// Colours have red in the low byte: 0xD77800 splits into blue 0xD7, green 0x78 and red 0.
uint32_t fnGetSysColor(int index) {
  switch (index) {
    case COLOR_WINDOW: case COLOR_HIGHLIGHTTEXT: case COLOR_BTNHIGHLIGHT: return 0xFFFFFF;
    case COLOR_HIGHLIGHT: return 0xD77800;  // 0, 120, 215
    case COLOR_BTNFACE: return 0xF0F0F0;
    case COLOR_BTNSHADOW: return 0xA0A0A0;
    case COLOR_GRAYTEXT: return 0x6D6D6D;
    case COLOR_3DDKSHADOW: return 0x696969;
    case COLOR_3DLIGHT: return 0xE3E3E3;
    case COLOR_INFOBK: return 0xE1FFFF;  // 255, 255, 225
    default: return 0;
  }
}
