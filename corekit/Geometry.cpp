#include "corekit/Geometry.h"

#include <algorithm>
#include <cmath>

#include "corekit/Image.h"
#include "corekit/Matrix2D.h"

namespace {
const double g_dPi = 4.0 * std::atan(1.0);
}  // namespace

double q32GetPi() { return g_dPi; }

double CqPoint2D::fnComputeAngle(const CqPoint2D& o, bool radians) const {
  if (*this == o) return 0;
  const double dx = m_dX - o.m_dX;
  if (std::fabs(dx) < kGeomTolerance) {
    const double quarter = radians ? g_dPi / 2 : 90.0;
    return m_dY < o.m_dY ? -quarter : quarter;
  }
  const double dy = m_dY - o.m_dY;
  const double a = std::atan2(dy, dx);
  return radians ? a : a * 180.0 / g_dPi;
}

double CqVector2D::fnIntersectAngle(const CqVector2D& o, bool radians) const {
  const double dot = fnDotProduct(o);
  double c = std::sqrt(dot * dot / fnSquaredLength() / o.fnSquaredLength());
  if (dot <= 0) c = -c;
  if (c >= 1) c = 1;
  if (c < -1) c = -1;
  const double a = std::acos(c);
  return radians ? a : a * 180.0 / g_dPi;
}

void CqVector2D::fnNormalize() {
  const double len = fnFindLength();
  if (len <= kGeomTolerance) {
    m_dX = m_dY = 0;
    return;
  }
  m_dX /= len;
  m_dY /= len;
}

CqPoint2D CqLine2D::fnComputePointOnLine(double t) const { return m_ptStart * (1.0 - t) + m_ptEnd * t; }

bool CqLine2D::fnFindNearestPoint(const CqPoint2D& p, double& t, CqPoint2D* out) const {
  const CqVector2D d(m_ptEnd - m_ptStart);
  const CqVector2D w(p - m_ptStart);
  t = d.fnDotProduct(w) / d.fnDotProduct(d);
  if (out) *out = m_ptStart + CqPoint2D(d.m_dX, d.m_dY) * t;
  return -kGeomTolerance < t && t < 1.0 + kGeomTolerance;
}

bool CqLine2D::fnIntersectLine(const CqLine2D& other, double& t, CqPoint2D* out) const {
  const CqPoint2D d1 = m_ptEnd - m_ptStart;
  const CqPoint2D d2 = other.m_ptStart - other.m_ptEnd;
  const CqPoint2D d3 = m_ptStart - other.m_ptStart;
  const double k = 1.0 / (d2.m_dX * d1.m_dY - d2.m_dY * d1.m_dX);
  const double tt = (d3.m_dX * d2.m_dY - d3.m_dY * d2.m_dX) * k;
  const double s = (d3.m_dY * d1.m_dX - d3.m_dX * d1.m_dY) * k;
  // A zero determinant gives an infinite k and NaN or infinite positions,
  // which fail these tests: parallel segments never intersect.
  if (!(-kGeomTolerance < tt && tt < 1.0 + kGeomTolerance && -kGeomTolerance < s && s < 1.0 + kGeomTolerance))
    return false;
  t = tt;
  if (out) *out = m_ptStart + d1 * tt;
  return true;
}

bool CqLine2D::fnIntersectPoint(const CqPoint2D& p, double& t) const {
  if (p == m_ptStart) {
    t = 0;
    return true;
  }
  if (p == m_ptEnd) {
    t = 1;
    return true;
  }
  // An interior point: it must lie within the tolerance of the line through
  // the segment and project between its ends.
  const CqVector2D d(m_ptEnd - m_ptStart);
  const CqVector2D w(p - m_ptStart);
  const double len = d.fnFindLength();
  if (len <= kGeomTolerance) return false;
  const double cross = d.m_dX * w.m_dY - d.m_dY * w.m_dX;
  if (std::fabs(cross) / len >= kGeomTolerance) return false;
  const double pos = d.fnDotProduct(w) / (len * len);
  if (!(-kGeomTolerance < pos && pos < 1.0 + kGeomTolerance)) return false;
  t = pos;
  return true;
}

namespace {

// Where a segment ends so far from the image that walking it pixel by pixel
// would take long (or leave the int range), it is first cut to the image
// grown by this margin: the pixels inside the image then stay within one
// pixel of the exact line, and the walk is bounded.
constexpr double kRasterMargin = 1 << 20;

// Cuts the segment p0-p1 to the box (Liang-Barsky); false when nothing of it
// lies inside. The differences are taken in long double: between ends near
// the largest doubles they would overflow a double to infinity and leave an
// end uncut.
bool fnClipSegment(CqPoint2D& p0, CqPoint2D& p1, double left, double top, double right, double bottom) {
  const long double dx = static_cast<long double>(p1.m_dX) - p0.m_dX, dy = static_cast<long double>(p1.m_dY) - p0.m_dY;
  long double t0 = 0, t1 = 1;
  auto edge = [&](long double p, long double q) {
    if (p == 0) return q >= 0;
    const long double r = q / p;
    if (p < 0) {
      if (r > t1) return false;
      if (r > t0) t0 = r;
    } else {
      if (r < t0) return false;
      if (r < t1) t1 = r;
    }
    return true;
  };
  if (!edge(-dx, p0.m_dX - left) || !edge(dx, right - p0.m_dX) || !edge(-dy, p0.m_dY - top) ||
      !edge(dy, bottom - p0.m_dY))
    return false;
  const CqPoint2D start = p0;
  // Rounding may leave a cut end a hair outside: it is kept to the box.
  auto at = [&](long double t) {
    return CqPoint2D(std::clamp(static_cast<double>(start.m_dX + t * dx), left, right),
                     std::clamp(static_cast<double>(start.m_dY + t * dy), top, bottom));
  };
  if (t1 < 1) p1 = at(t1);
  if (t0 > 0) p0 = at(t0);
  return true;
}

}  // namespace

void CqLine2D::fnRasterize(CqImage& image, const CqColor& color) const {
  if (image.fnIsEmpty()) return;
  // Pixels beyond 2^30 are out of reach of the walk (and of any image).
  const double w = std::min(image.fnGetWidth(), 1u << 30), h = std::min(image.fnGetHeight(), 1u << 30);
  if (!std::isfinite(m_ptStart.m_dX) || !std::isfinite(m_ptStart.m_dY) || !std::isfinite(m_ptEnd.m_dX) ||
      !std::isfinite(m_ptEnd.m_dY))
    return;
  CqLine2D line(*this);
  const double left = -kRasterMargin, top = -kRasterMargin, right = w + kRasterMargin, bottom = h + kRasterMargin;
  auto inside = [&](const CqPoint2D& p) {
    return left <= p.m_dX && p.m_dX <= right && top <= p.m_dY && p.m_dY <= bottom;
  };
  if (!inside(line.m_ptStart) || !inside(line.m_ptEnd)) {
    if (!fnClipSegment(line.m_ptStart, line.m_ptEnd, left, top, right, bottom)) return;
  }
  const int width = static_cast<int>(w), height = static_cast<int>(h);
  line.fnRasterizePixels([&](int x, int y) {
    if (x >= 0 && x < width && y >= 0 && y < height) image.fnSetPixelColor(x, y, color);
  });
}

CqRect2D::operator CRect() const {
  auto far = [](double v) {
    const int whole = static_cast<int>(v);
    int edge = whole;
    if (v - whole > kGeomTolerance) ++edge;
    return edge + 1;
  };
  return CRect(static_cast<int>(m_dLeft), static_cast<int>(m_dTop), far(m_dRight), far(m_dBottom));
}

namespace {
bool fnIsAbsent(const CqRect2D& r) { return r.fnIsRectEmpty() || r.fnIsRectNull(); }
}  // namespace

bool CqRect2D::fnIntersectRect(const CqRect2D& a, const CqRect2D& b) {
  if (fnIsAbsent(a)) {
    *this = b;
    return false;
  }
  if (fnIsAbsent(b)) {
    *this = a;
    return false;
  }
  const CqRect2D r(std::max(a.m_dLeft, b.m_dLeft), std::max(a.m_dTop, b.m_dTop), std::min(a.m_dRight, b.m_dRight),
                   std::min(a.m_dBottom, b.m_dBottom));
  *this = r;
  return m_dLeft < m_dRight && m_dTop < m_dBottom;
}

void CqRect2D::fnUnionRect(const CqRect2D& a, const CqRect2D& b) {
  if (fnIsAbsent(a)) {
    *this = b;
  } else if (fnIsAbsent(b)) {
    *this = a;
  } else {
    const CqRect2D r(std::min(a.m_dLeft, b.m_dLeft), std::min(a.m_dTop, b.m_dTop), std::max(a.m_dRight, b.m_dRight),
                     std::max(a.m_dBottom, b.m_dBottom));
    *this = r;
  }
}

// Both the same as the two-operand forms with this rectangle as the first:
// an absent rectangle takes the other, an absent other changes nothing.
CqRect2D& CqRect2D::operator&=(const CqRect2D& o) {
  fnIntersectRect(*this, o);
  return *this;
}

CqRect2D& CqRect2D::operator|=(const CqRect2D& o) {
  fnUnionRect(*this, o);
  return *this;
}

void CqRect2D::fnTransform(const CqMatrix2D& m) {
  if (m.fnHasScaleOnly() || m.fnHasTranslateOnly()) {
    fnTopLeft().fnTransform(m);
    fnBottomRight().fnTransform(m);
    return;
  }
  CqPoint2D corners[4] = {{m_dLeft, m_dTop}, {m_dRight, m_dTop}, {m_dRight, m_dBottom}, {m_dLeft, m_dBottom}};
  for (auto& c : corners) c.fnTransform(m);
  m_dLeft = m_dRight = corners[0].m_dX;
  m_dTop = m_dBottom = corners[0].m_dY;
  for (int i = 1; i < 4; ++i) {
    m_dLeft = std::min(m_dLeft, corners[i].m_dX);
    m_dTop = std::min(m_dTop, corners[i].m_dY);
    m_dRight = std::max(m_dRight, corners[i].m_dX);
    m_dBottom = std::max(m_dBottom, corners[i].m_dY);
  }
}
