/*
 * Holds an affine 2D transform in which a point (x, y) maps to (d11·x + d12·y + d13, d21·x + d22·y
 * + d23). The centred constructor builds scale and rotation about a point plus a shift. fnConcat
 * composes two transforms and fnInverse inverts one in place. The tests and comparisons treat
 * coefficients within kGeomTolerance as equal.
 */
#include "corekit/Matrix2D.h"

#include <cmath>

namespace {
bool fnTiny(double v) { return std::fabs(v) < kGeomTolerance; }
bool fnUnit(double v) { return std::fabs(v - 1.0) < kGeomTolerance; }
}  // namespace

CqMatrix2D::CqMatrix2D(const CqPoint2D& c, double sx, double sy, double a, double tx, double ty)
    : m_d11(sx), m_d12(0), m_d13(0), m_d21(0), m_d22(sy), m_d23(0) {
  if (a != 0) {
    // A huge angle is first reduced at once: stepping by 360 would take
    // forever (or never end, for one where a - 360 == a).
    if (std::fabs(a) > 360.0 * 1024) a = std::fmod(a, 360.0);
    while (a < -360) a += 360;
    while (a > 360) a -= 360;
    const double r = a * q32GetPi() / 180.0;
    const double cs = std::cos(r), sn = std::sin(r);
    m_d11 = cs * sx;
    m_d12 = -sn * sy;
    m_d21 = sn * sx;
    m_d22 = cs * sy;
  }
  // The shift keeps the centre fixed before adding (tx, ty): rotating 90° about c = (10, 0) gives
  // d13 = 10 and d23 = -10, and c then maps to about (0·10 - 1·0 + 10, 1·10 + 0·0 - 10) = (10, 0).
  m_d13 = c.m_dX - (c.m_dY * m_d12 + c.m_dX * m_d11) + tx;
  m_d23 = c.m_dY - (c.m_dX * m_d21 + c.m_dY * m_d22) + ty;
}

void CqMatrix2D::fnTranslate(double tx, double ty) { *this = CqMatrix2D(1, 1, 0, 0, tx, ty); }

void CqMatrix2D::fnScale(double sx, double sy) { *this = CqMatrix2D(sx, sy, 0, 0, 0, 0); }

void CqMatrix2D::fnRotate(double angle) {
  const double r = angle * q32GetPi() / 180.0;
  const double cs = std::cos(r), sn = std::sin(r);
  *this = CqMatrix2D(cs, cs, sn, -sn, 0, 0);
}

// Builds o × this, so the result applies this transform first and o second; when neither has
// rotation or shear, only the diagonal and shift terms are computed.
void CqMatrix2D::fnConcat(const CqMatrix2D& o, CqMatrix2D& result) const {
  const CqMatrix2D& t = *this;
  double r11 = o.m_d11 * t.m_d11, r22 = o.m_d22 * t.m_d22;
  double r13 = o.m_d11 * t.m_d13 + o.m_d13, r23 = o.m_d22 * t.m_d23 + o.m_d23;
  double r12 = 0, r21 = 0;
  const bool plain = std::fabs(t.m_d21) <= kGeomTolerance && std::fabs(t.m_d12) <= kGeomTolerance &&
                     std::fabs(o.m_d21) <= kGeomTolerance && std::fabs(o.m_d12) <= kGeomTolerance;
  if (!plain) {
    r11 += o.m_d12 * t.m_d21;
    r22 += o.m_d21 * t.m_d12;
    r21 = o.m_d21 * t.m_d11 + o.m_d22 * t.m_d21;
    r12 = o.m_d11 * t.m_d12 + o.m_d12 * t.m_d22;
    r13 += o.m_d12 * t.m_d23;
    r23 += o.m_d21 * t.m_d13;
  }
  result = CqMatrix2D(r11, r22, r21, r12, r13, r23);
}

void CqMatrix2D::fnInverse() {
  // Without rotation or shear each axis inverts on its own: x' = 2x + 6 becomes x = 0.5x' - 3.
  if (fnTiny(m_d21) && fnTiny(m_d12)) {
    m_d11 = 1.0 / m_d11;
    m_d22 = 1.0 / m_d22;
    m_d13 = -m_d11 * m_d13;
    m_d23 = -m_d22 * m_d23;
    m_d12 = m_d21 = 0;
    return;
  }
  const double a11 = m_d11, a12 = m_d12, a13 = m_d13, a21 = m_d21, a22 = m_d22, a23 = m_d23;
  // A zero determinant makes k infinite, so the coefficients turn into infinities or NaN;
  // fnIsSingular tests that case with an exact zero comparison.
  const double k = 1.0 / (a11 * a22 - a12 * a21);
  m_d11 = k * a22;
  m_d21 = -k * a21;
  m_d12 = -k * a12;
  m_d22 = k * a11;
  m_d13 = (a23 * a12 - a13 * a22) * k;
  m_d23 = (a13 * a21 - a23 * a11) * k;
}

bool CqMatrix2D::fnIsSingular() const {
  if (fnTiny(m_d21) && fnTiny(m_d12)) return m_d11 == 0 || m_d22 == 0;
  return m_d11 * m_d22 - m_d12 * m_d21 == 0;
}

bool CqMatrix2D::fnIsIdentity() const {
  return fnUnit(m_d11) && fnUnit(m_d22) && fnTiny(m_d21) && fnTiny(m_d12) && fnTiny(m_d13) && fnTiny(m_d23);
}

// True only with no rotation or shear and both diagonal magnitudes away from 1; the shift is not
// checked.
bool CqMatrix2D::fnHasScaleOnly() const {
  return fnTiny(m_d21) && fnTiny(m_d12) && std::fabs(std::fabs(m_d11) - 1.0) > kGeomTolerance &&
         std::fabs(std::fabs(m_d22) - 1.0) > kGeomTolerance;
}

// An identity matrix returns false, since some shift is required.
bool CqMatrix2D::fnHasTranslateOnly() const {
  return fnUnit(m_d11) && fnUnit(m_d22) && fnTiny(m_d21) && fnTiny(m_d12) &&
         (std::fabs(m_d13) > kGeomTolerance || std::fabs(m_d23) > kGeomTolerance);
}

bool CqMatrix2D::operator==(const CqMatrix2D& o) const {
  return fnTiny(m_d11 - o.m_d11) && fnTiny(m_d12 - o.m_d12) && fnTiny(m_d13 - o.m_d13) && fnTiny(m_d21 - o.m_d21) &&
         fnTiny(m_d22 - o.m_d22) && fnTiny(m_d23 - o.m_d23);
}

bool CqMatrix2D::operator!=(const CqMatrix2D& o) const {
  auto big = [](double v) { return std::fabs(v) > kGeomTolerance; };
  return big(m_d11 - o.m_d11) || big(m_d12 - o.m_d12) || big(m_d13 - o.m_d13) || big(m_d21 - o.m_d21) ||
         big(m_d22 - o.m_d22) || big(m_d23 - o.m_d23);
}
