// The colour value: alpha, red, green and blue, 8 bits each.
#pragma once

#include <cstdint>

#include "corekit/WinTypes.h"

class CqArchive;

class CqColor {
 public:
  enum VIDEO_TYPE : int { VIDEO_PAL = 0, VIDEO_NTSC = 1 };

  // Opaque black.
  CqColor() : m_byAlpha(255), m_byRed(0), m_byGreen(0), m_byBlue(0) {}
  CqColor(const CqColor& o) = default;
  virtual ~CqColor() = default;  // it has a virtual member
  // The conversions from the platform types ignore their fourth byte and
  // make an opaque colour.
  CqColor(const RGBQUAD& q) : m_byAlpha(255), m_byRed(q.rgbRed), m_byGreen(q.rgbGreen), m_byBlue(q.rgbBlue) {}
  CqColor(const PALETTEENTRY& e) : m_byAlpha(255), m_byRed(e.peRed), m_byGreen(e.peGreen), m_byBlue(e.peBlue) {}
  CqColor(unsigned long colorref)
      : m_byAlpha(255),
        m_byRed(static_cast<uint8_t>(colorref)),
        m_byGreen(static_cast<uint8_t>(colorref >> 8)),
        m_byBlue(static_cast<uint8_t>(colorref >> 16)) {}
  CqColor(uint8_t red, uint8_t green, uint8_t blue, uint8_t alpha)
      : m_byAlpha(alpha), m_byRed(red), m_byGreen(green), m_byBlue(blue) {}

  void operator=(const CqColor& o) {
    m_byAlpha = o.m_byAlpha;
    m_byRed = o.m_byRed;
    m_byGreen = o.m_byGreen;
    m_byBlue = o.m_byBlue;
  }
  void operator=(const RGBQUAD& q) { *this = CqColor(q); }
  void operator=(const PALETTEENTRY& e) { *this = CqColor(e); }
  void operator=(unsigned long colorref) { *this = CqColor(colorref); }

  // All four channels.
  bool operator==(const CqColor& o) const {
    return m_byAlpha == o.m_byAlpha && m_byRed == o.m_byRed && m_byGreen == o.m_byGreen && m_byBlue == o.m_byBlue;
  }
  bool operator!=(const CqColor& o) const { return !(*this == o); }
  // Red, green and blue only.
  bool operator==(const RGBQUAD* q) const {
    return m_byRed == q->rgbRed && m_byGreen == q->rgbGreen && m_byBlue == q->rgbBlue;
  }
  bool operator!=(const RGBQUAD* q) const { return !(*this == q); }
  // Red, green and blue; alpha too when `withAlpha`.
  bool fnIsEqual(const CqColor& o, bool withAlpha) const {
    return m_byRed == o.m_byRed && m_byGreen == o.m_byGreen && m_byBlue == o.m_byBlue &&
           (!withAlpha || m_byAlpha == o.m_byAlpha);
  }
  // The COLORREF; alpha dropped.
  operator unsigned long() const {
    return static_cast<unsigned long>(m_byRed) | static_cast<unsigned long>(m_byGreen) << 8 |
           static_cast<unsigned long>(m_byBlue) << 16;
  }

  // Red, green and blue scaled by the factor (negative counts as 0),
  // truncated and limited to 0..255; alpha kept.
  CqColor operator*(double factor) const;
  void operator*=(double factor);

  // Hue in degrees 0..360 (32767 for a grey), saturation and brightness
  // 0..255. Alpha is neither set nor read.
  void fnAssignFromHSB(int hue, int saturation, int brightness);
  void fnConvertToHSB(int& hue, int& saturation, int& brightness) const;

  // True when the colour is already safe for the television standard; false
  // when red, green and blue were reduced to make it so. Any value other
  // than VIDEO_NTSC is PAL.
  bool fnEnsureVideoSafe(VIDEO_TYPE type);

  // Four bytes: alpha, red, green, blue. Archive failures pass through as
  // the archive's exceptions.
  virtual void fnSerialize(CqArchive& ar);

  uint8_t m_byAlpha;
  uint8_t m_byRed;
  uint8_t m_byGreen;
  uint8_t m_byBlue;
};
