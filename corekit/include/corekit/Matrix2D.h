// The 2 x 3 affine matrix: scale, rotation, shear and translation.
//
// A point (x, y) maps to x' = m_d11 x + m_d12 y + m_d13,
// y' = m_d21 x + m_d22 y + m_d23. Angles are degrees; with the y axis
// pointing down a positive angle turns clockwise on the screen.
#pragma once

#include "corekit/Geometry.h"

class CqMatrix2D {
 public:
  // The identity.
  CqMatrix2D() : m_d11(1), m_d12(0), m_d13(0), m_d21(0), m_d22(1), m_d23(0) {}
  // Note the argument order: scale x, scale y, the x term of y', the y term
  // of x', translation x, translation y.
  CqMatrix2D(double d11, double d22, double d21, double d12, double d13, double d23)
      : m_d11(d11), m_d12(d12), m_d13(d13), m_d21(d21), m_d22(d22), m_d23(d23) {}
  // Scales by (sx, sy) and turns by `angle` degrees about `centre`, then
  // translates by (tx, ty).
  CqMatrix2D(const CqPoint2D& centre, double sx, double sy, double angle, double tx, double ty);
  CqMatrix2D(const CqMatrix2D&) = default;
  CqMatrix2D& operator=(const CqMatrix2D&) = default;
  ~CqMatrix2D() {}

  void fnIdentity() { *this = CqMatrix2D(); }
  // These three replace the whole matrix; combine steps with fnConcat.
  void fnTranslate(double tx, double ty);
  void fnScale(double sx, double sy);
  void fnRotate(double angle);

  // This matrix becomes the product that applies this matrix first and `m`
  // second.
  void fnConcat(const CqMatrix2D& m) { fnConcat(m, *this); }
  // `result` (may be this matrix or `m`) becomes that product.
  void fnConcat(const CqMatrix2D& m, CqMatrix2D& result) const;
  // Replaces the matrix by its inverse. A singular matrix gives infinite or
  // NaN entries; callers that may pass one test fnIsSingular first.
  void fnInverse();
  bool fnIsSingular() const;

  // Only the identity (a mirror is not).
  bool fnIsIdentity() const;
  // No shear or rotation, and both axes scaled by a factor whose magnitude
  // is not 1. The translation is not examined.
  bool fnHasScaleOnly() const;
  // A diagonal of +1 (no mirror), no shear, and a translation.
  bool fnHasTranslateOnly() const;

  bool operator==(const CqMatrix2D& o) const;
  bool operator!=(const CqMatrix2D& o) const;

  double m_d11;
  double m_d12;
  double m_d13;
  double m_d21;
  double m_d22;
  double m_d23;
};

inline void CqPoint2D::fnTransform(const CqMatrix2D& m) {
  const double x = m_dX, y = m_dY;
  double nx = m.m_d11 * x;
  if (m.m_d12 != 0) nx += m.m_d12 * y;
  nx += m.m_d13;
  double ny = m.m_d22 * y;
  if (m.m_d21 != 0) ny = m.m_d21 * x + ny;
  ny += m.m_d23;
  m_dX = nx;
  m_dY = ny;
}
