// The description of the screen the library draws on, with what drawing
// needs to adapt pixels to it: a 6 x 6 x 6 palette with ordered dithering
// for 256-colour screens, ordered dithering to 5 bits per channel for
// 16-bit screens, and a gamma curve.
//
// One instance per process (q32GetDisplayProperty), loaded from the section
// "DispProp" of Rmq.cfg. The screen is the platform layer's screen settings,
// so it works without a display. Used from the thread that draws; not locked.
#pragma once

#include <cstdint>
#include <memory>

#include "corekit/WinTypes.h"

class CqDisplayProperty {
 public:
  enum DITHER_PATTERN { DITHER_2X2 = 0, DITHER_4X4 = 1, DITHER_8X8 = 2 };

  // Reads the screen, builds the matrices, the level tables and the gamma
  // curve, and fills the shared palette. Throws CqMemoryException when the
  // shared palette cannot be created.
  CqDisplayProperty();
  ~CqDisplayProperty();
  CqDisplayProperty(const CqDisplayProperty&) = delete;
  CqDisplayProperty& operator=(const CqDisplayProperty&) = delete;

  // Reads the screen again; the mapping table follows a change to or from
  // depth 8.
  void fnUpdate();
  // Loads (true) or saves (false) "DitherHC", "GammaFlag" and "GammaVal".
  // False when Rmq.cfg cannot be found, when enabling gamma runs out of
  // memory during a load, or at the first write that fails.
  bool fnSerialize(bool load);

  CSize fnGetDisplaySize() const { return CSize(static_cast<int>(m_nWidth), static_cast<int>(m_nHeight)); }
  CSize fnGetDPI() const { return CSize(static_cast<int>(m_nDpiX), static_cast<int>(m_nDpiY)); }
  // Bits per pixel, with 16 recorded as 24.
  unsigned int fnGetColorDepth() const { return m_nColorDepth; }
  bool fnIsHiColorDisplay() const { return m_bHiColorDisplay; }
  void fnEnableHiColorDither(bool enable) { m_bHiColorDither = enable; }
  bool fnIsHiColorDitherEnabled() const { return m_bHiColorDither; }
  // Hundredths; 180 means no correction.
  unsigned int fnGetGammaValue() const { return m_nGammaValue; }
  bool fnIsGammaEnabled() const { return m_bGamma; }
  bool fnIsGammaInEffect() const { return m_bGamma && m_nGammaValue != 180; }
  // Takes effect only while gamma correction is enabled (else ignored).
  void fnSetGammaValue(unsigned int value);
  // False only when memory runs out (the out-of-memory message is shown and
  // correction stays off).
  bool fnEnableGamma(bool enable);

  // Maps `count` pixels through the curve: 3 bytes each at 24 bits, else 4
  // bytes of which the first three change. Nothing unless gamma is in effect.
  void fnGammaCorrect(unsigned char* pixels, unsigned int count, unsigned int bitsPerPixel) const;
  // The same over a whole 24- or 32-bit bitmap (others are left alone): the
  // header is followed by its colour table and its rows, `stride` bytes
  // apart.
  void fnGammaCorrect(BITMAPINFOHEADER* header, unsigned long stride) const;
  // Dithers `count` 3-byte pixels starting at column x of row y to 5 bits
  // per channel. Nothing unless hi-colour dithering is enabled.
  void fnHiColorDither(unsigned char* pixels, unsigned int count, unsigned int unused, int x, int y) const;
  // The same over a whole 24-bit bitmap whose top row is row y; other
  // depths are left alone.
  void fnHiColorDither(BITMAPINFOHEADER* header, unsigned long stride, int x, int y) const;

  // The shared 216-entry palette.
  CPalette* fnGetPalette666() const { return &m_Pal666; }
  // Converts `count` pixels of row y from column x into indices of the
  // 6 x 6 x 6 palette (16, 24 or 32 bits per pixel).
  void fnDitherRGB666(unsigned char* source, unsigned char* destination, unsigned int bitsPerPixel, int x, int y,
                      int count) const;
  // A block of width x height pixels: the source rows packed one after
  // another, each destination row `stride` bytes before the one above.
  void fnDitherRGB666(unsigned char* source, unsigned char* destination, unsigned long stride,
                      unsigned int bitsPerPixel, int x, int y, int width, int height) const;

  const uint8_t* fnGetGammaCurve() const { return m_pGammaCurve.get(); }
  const uint8_t* fnGetHiColorMatrix() const { return m_byHiColorMatrix; }
  const uint8_t* fnGetDitherMatrix() const { return m_byDitherMatrix; }

 protected:
  void fnBuildDitherTable(unsigned char* table, DITHER_PATTERN pattern);
  void fnPrepareMappingTable();
  void fnCalcGammaCurve();
  void fnBuild666Palette();

  unsigned int m_nWidth = 0;
  unsigned int m_nHeight = 0;
  unsigned int m_nDpiX = 0;
  unsigned int m_nDpiY = 0;
  unsigned int m_nColorDepth = 0;
  bool m_bHiColorDisplay = false;
  bool m_bHiColorDither = true;
  uint8_t m_byHiColorMatrix[16] = {};
  bool m_bGamma = true;
  unsigned int m_nGammaValue = 180;
  std::unique_ptr<uint8_t[]> m_pGammaCurve;
  uint8_t m_byDitherMatrix[64] = {};
  std::unique_ptr<uint8_t[]> m_pMapTable;
  uint8_t m_byLevel36[6] = {};
  uint8_t m_byLevel6[6] = {};
  uint8_t m_byLevel1[6] = {};
  static CPalette m_Pal666;
};

// The process-wide display properties, created and loaded on first use.
extern "C" CqDisplayProperty* q32GetDisplayProperty();
