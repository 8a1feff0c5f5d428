/*
 * Holds one colour as 8-bit alpha, red, green and blue, and works on its red, green and blue
 * channels. Scaling by a factor clamps each channel to 0..255 and leaves alpha alone.
 * fnAssignFromHSB and fnConvertToHSB convert to and from integer hue, saturation and brightness;
 * grey uses the hue 32767, and the two round-trip, e.g. (200,100,0) gives hue 30, saturation 255,
 * brightness 200 and back. fnEnsureVideoSafe pulls a colour inside the chroma and composite limits
 * of NTSC or the other video type. fnSerialize reads or writes alpha, red, green, blue, choosing
 * the direction from the archive.
 */
#include "corekit/Color.h"

#include <algorithm>
#include <cmath>

#include "platform/Archive.h"

namespace {

uint8_t fnScaleChannel(uint8_t v, double factor) {
  const double scaled = v * factor;
  if (scaled >= 255) return 255;
  // Written as a negated test so that NaN falls here along with negatives and gives 0.
  if (!(scaled >= 0)) return 0;
  // Truncates toward zero, e.g. 3 * 0.5 = 1.5 gives 1.
  return static_cast<uint8_t>(static_cast<int>(scaled));
}

// Differences below this count as equal in the video-safety tests.
constexpr double kVideoTolerance = 1e-10;

}  // namespace

CqColor CqColor::operator*(double factor) const {
  CqColor c(*this);
  c *= factor;
  return c;
}

void CqColor::operator*=(double factor) {
  // A negative factor is treated as 0 and turns the channels black.
  if (factor < 0) factor = 0;
  m_byRed = fnScaleChannel(m_byRed, factor);
  m_byGreen = fnScaleChannel(m_byGreen, factor);
  m_byBlue = fnScaleChannel(m_byBlue, factor);
}

void CqColor::fnAssignFromHSB(int hue, int saturation, int brightness) {
  // 32767 is the hue fnConvertToHSB reports for grey; brightness then fills every channel.
  if (hue == 32767) {
    m_byRed = m_byGreen = m_byBlue = static_cast<uint8_t>(brightness);
    return;
  }
  // Wraps once only, so 400 becomes 40; 360 stays and lands in the default sector like 0.
  if (hue > 360)
    hue -= 360;
  else if (hue < 0)
    hue += 360;
  // 64-bit intermediates: out-of-range arguments wrap as bytes, never
  // overflow.
  const int64_t v = brightness;
  // Saturation scaled to the brightness, rounded, e.g. saturation 255 at brightness 200 gives
  // (51000 + 127) / 255 = 200.
  const int64_t delta = (static_cast<int64_t>(saturation) * v + 127) / 255;
  const int64_t low = v - delta;
  // The rounded share of delta covered inside the 60-degree sector, e.g. hue 90 with delta 200
  // gives 6030 / 60 = 100.
  const int64_t rise = ((hue % 60) * delta + 30) / 60;
  const int64_t up = low + rise;
  const int64_t down = v - rise;
  const int64_t brightness64 = v;
  int64_t r, g, b;
  // Sector number; hue 90 is sector 1, giving r 100, g 200, b 0.
  switch (hue / 60) {
    case 1: r = down, g = brightness64, b = low; break;
    case 2: r = low, g = brightness64, b = up; break;
    case 3: r = low, g = down, b = brightness64; break;
    case 4: r = up, g = low, b = brightness64; break;
    case 5: r = brightness64, g = low, b = down; break;
    default: r = brightness64, g = up, b = low; break;
  }
  // The casts keep the low byte of each value.
  m_byRed = static_cast<uint8_t>(r);
  m_byGreen = static_cast<uint8_t>(g);
  m_byBlue = static_cast<uint8_t>(b);
}

void CqColor::fnConvertToHSB(int& hue, int& saturation, int& brightness) const {
  enum { kRed, kGreen, kBlue };
  struct Channel {
    int value;
    int which;
  };
  const Channel red{m_byRed, kRed}, green{m_byGreen, kGreen}, blue{m_byBlue, kBlue};
  Channel maxC, minC, midC;
  // On equal red and blue, blue is taken as the maximum.
  if (blue.value < red.value)
    maxC = red, minC = blue;
  else
    maxC = blue, minC = red;
  if (green.value < minC.value) {
    midC = minC;
    minC = green;
  } else if (green.value > maxC.value) {
    midC = maxC;
    maxC = green;
  } else {
    midC = green;
  }
  const int maximum = maxC.value, minimum = minC.value, middle = midC.value;
  brightness = maximum;
  const int delta = maximum - minimum;
  // Rounded delta * 255 / maximum; a zero delta also avoids dividing by a zero maximum for black.
  saturation = delta != 0 ? (delta * 255 + maximum / 2) / maximum : 0;
  if (delta == 0) {
    hue = 32767;
    return;
  }
  const int half = delta / 2;
  const int falling = (half + (maximum - middle) * 60) / delta;
  const int rising = (half + (middle - minimum) * 60) / delta;
  // The middle channel tells whether the hue lies on the rising or the falling side of the maximum
  // primary.
  if (maxC.which == kRed)
    hue = midC.which == kBlue ? falling + 300 : rising;
  else if (maxC.which == kGreen)
    hue = midC.which == kRed ? falling + 60 : rising + 120;
  else
    hue = midC.which == kGreen ? falling + 180 : rising + 240;
}

bool CqColor::fnEnsureVideoSafe(VIDEO_TYPE type) {
  const bool ntsc = type == VIDEO_NTSC;
  const double gamma = ntsc ? 2.2 : 2.8;
  const double chroma = ntsc ? 20.0 / 37.0 : 0.5;
  const double composite = ntsc ? 41.0 / 37.0 : 1.1;
  // 1/255, turning bytes into 0..1.
  const double k255 = 0.00392156862745098;
  const double r = m_byRed * k255, g = m_byGreen * k255, b = m_byBlue * k255;
  // Gamma-encodes each channel before luma and chroma are formed.
  const double R = std::pow(r, 1.0 / gamma), G = std::pow(g, 1.0 / gamma), B = std::pow(b, 1.0 / gamma);
  const double Y = 0.2989 * R + 0.5866 * G + 0.1144 * B;
  double c1, c2;
  if (ntsc) {
    c1 = 0.5959 * R - 0.2741 * G - 0.3218 * B;
    c2 = 0.2113 * R - 0.5227 * G + 0.3113 * B;
  } else {
    c1 = -0.1473 * R - 0.2891 * G + 0.4364 * B;
    c2 = 0.6149 * R - 0.5145 * G - 0.1004 * B;
  }
  const double s2 = c1 * c1 + c2 * c2;
  auto exceeds = [](double value, double limit) { return value - limit >= kVideoTolerance; };
  const double headroom = composite - Y;
  // Compares squared values, so no square root is taken for colours that already pass; such
  // colours return true unchanged.
  if (!exceeds(s2, chroma * chroma) && !exceeds(s2, headroom * headroom)) return true;
  const double s = std::sqrt(s2);
  const double k = std::min(chroma / s, composite / (Y + s));
  // Scaling the linear values by k to the power gamma scales the encoded ones by k, so chroma and
  // luma shrink together.
  const double f = std::pow(k, gamma);
  auto channel = [f](double v) {
    const double x = f * v * 255;
    return static_cast<uint8_t>(std::clamp(static_cast<int>(x), 0, 255));
  };
  m_byRed = channel(r);
  m_byGreen = channel(g);
  m_byBlue = channel(b);
  return false;
}

void CqColor::fnSerialize(CqArchive& ar) {
  // Load and store use the same order, alpha first.
  if (ar.fnIsLoading())
    ar >> m_byAlpha >> m_byRed >> m_byGreen >> m_byBlue;
  else
    ar << m_byAlpha << m_byRed << m_byGreen << m_byBlue;
}
