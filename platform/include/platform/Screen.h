// The screen the program believes it shows on.
//
// There is no display to ask, so the screen is a setting:
//   TAMSO_SCREEN        "WxH", default 1920x1080
//   TAMSO_WORK_AREA     "WxH+X+Y" (X geometry form), default the whole screen;
//                       always kept inside the screen
//   TAMSO_SCREEN_DEPTH  bits per pixel: 8, 16, 24 or 32, default 32
//   TAMSO_SCREEN_DPI    logical pixels per inch, default 96
// Settings are read on every call, so a test may change them between calls.
// A malformed value is ignored in favour of the default.
#pragma once

#include <string>

#include "platform/Window.h"

CqSize fnGetScreenSize();
// The desktop without task bars: where a maximised window goes.
CqRect fnGetWorkArea();
// Where a window of this size is centred: on the whole screen (never the
// work area), 15 pixels above the middle, x = (screen width - cx) / 2,
// y = (screen height - cy - 15) / 2 in integer division.
CqPoint fnCentredOnScreen(CqSize size);
int fnGetScreenBitsPerPixel();
int fnGetScreenDpi();

inline constexpr int SM_CXSCREEN = 0;
inline constexpr int SM_CYSCREEN = 1;
inline constexpr int SM_CYCAPTION = 4;
inline constexpr int SM_CXBORDER = 5;
inline constexpr int SM_CYBORDER = 6;
inline constexpr int SM_CXEDGE = 45;
inline constexpr int SM_CYEDGE = 46;
// Sizes of the screen and of window parts in pixels; 0 for an index this
// platform does not know.
int fnGetSystemMetrics(int index);

// The font of message boxes and icon titles: a face name and a character
// height in pixels (negative, as font requests give it).
struct CqSystemFont {
  std::u16string m_strFaceName;
  int m_nHeight;
};
CqSystemFont fnGetMessageFont();

// System colours (colour references), as the classic light scheme has them.
inline constexpr int COLOR_WINDOW = 5;
inline constexpr int COLOR_WINDOWTEXT = 8;
inline constexpr int COLOR_HIGHLIGHT = 13;
inline constexpr int COLOR_HIGHLIGHTTEXT = 14;
inline constexpr int COLOR_BTNFACE = 15;
inline constexpr int COLOR_BTNSHADOW = 16;
inline constexpr int COLOR_GRAYTEXT = 17;
inline constexpr int COLOR_BTNTEXT = 18;
inline constexpr int COLOR_BTNHIGHLIGHT = 20;
inline constexpr int COLOR_3DDKSHADOW = 21;
inline constexpr int COLOR_3DLIGHT = 22;
inline constexpr int COLOR_INFOTEXT = 23;
inline constexpr int COLOR_INFOBK = 24;
inline constexpr int COLOR_3DFACE = COLOR_BTNFACE;
inline constexpr int COLOR_3DSHADOW = COLOR_BTNSHADOW;
inline constexpr int COLOR_3DHILIGHT = COLOR_BTNHIGHLIGHT;
// Fixed values: COLOR_WINDOW, COLOR_HIGHLIGHTTEXT and COLOR_BTNHIGHLIGHT
// white; COLOR_HIGHLIGHT 0, 120, 215; COLOR_BTNFACE 240, 240, 240;
// COLOR_BTNSHADOW 160, 160, 160; COLOR_GRAYTEXT 109, 109, 109;
// COLOR_3DDKSHADOW 105, 105, 105; COLOR_3DLIGHT 227, 227, 227; COLOR_INFOBK
// 255, 255, 225; the texts and an index this platform does not know black.
uint32_t fnGetSysColor(int index);
