// What the library needs to know of the screen. Internal to corekit.
#pragma once

struct CqScreenInfo {
  unsigned m_nWidth;
  unsigned m_nHeight;
  unsigned m_nDpiX;
  unsigned m_nDpiY;
  unsigned m_nBitsPerPixel;
};

// The screen as the platform layer's settings describe it.
CqScreenInfo fnQueryScreen();
// Replaces the screen for the display properties made afterwards (tests of
// 8- and 16-bit screens); null goes back to the platform's screen.
void fnSetScreenOverride(const CqScreenInfo* screen);
