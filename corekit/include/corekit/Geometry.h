// Points, vectors, segments and rectangles in double precision.
//
// Plain records: public fields, no virtual operations, copied field by field.
// Every comparison with a tolerance uses kGeomTolerance; angles are degrees
// unless an operation is told to use radians. Coordinates are pixels.
// Nothing assumes whether the y axis points up or down.
#pragma once

#include <cmath>
#include <cstdlib>

#include "corekit/WinTypes.h"

class CqMatrix2D;
class CqImage;
class CqColor;

// The one geometric tolerance of the library.
inline constexpr double kGeomTolerance = 1e-10;

// pi as 4 * atan(1); every degree conversion of the geometry uses it.
extern "C" double q32GetPi();

class CqPoint2D {
 public:
  CqPoint2D() : m_dX(0), m_dY(0) {}
  CqPoint2D(double x, double y) : m_dX(x), m_dY(y) {}
  CqPoint2D(int x, int y) : m_dX(x), m_dY(y) {}
  CqPoint2D(const CPoint& pt) : m_dX(pt.x), m_dY(pt.y) {}
  CqPoint2D(const CqPoint2D&) = default;
  CqPoint2D& operator=(const CqPoint2D&) = default;
  CqPoint2D& operator=(const CPoint& pt) {
    m_dX = pt.x;
    m_dY = pt.y;
    return *this;
  }
  ~CqPoint2D() {}

  // Each coordinate truncated toward zero.
  operator CPoint() const { return CPoint(static_cast<int>(m_dX), static_cast<int>(m_dY)); }

  bool operator==(const CqPoint2D& o) const {
    return std::fabs(m_dX - o.m_dX) < kGeomTolerance && std::fabs(m_dY - o.m_dY) < kGeomTolerance;
  }
  bool operator!=(const CqPoint2D& o) const {
    return std::fabs(m_dX - o.m_dX) > kGeomTolerance || std::fabs(m_dY - o.m_dY) > kGeomTolerance;
  }

  void fnAdd(const CqPoint2D& o) { m_dX += o.m_dX, m_dY += o.m_dY; }
  void fnSubtract(const CqPoint2D& o) { m_dX -= o.m_dX, m_dY -= o.m_dY; }
  void fnScale(double f) { m_dX *= f, m_dY *= f; }
  CqPoint2D& operator+=(const CqPoint2D& o) { return fnAdd(o), *this; }
  CqPoint2D& operator-=(const CqPoint2D& o) { return fnSubtract(o), *this; }
  CqPoint2D& operator*=(double f) { return fnScale(f), *this; }
  CqPoint2D& operator/=(double d) { return fnScale(1.0 / d), *this; }
  CqPoint2D operator+(const CqPoint2D& o) const { return CqPoint2D(*this) += o; }
  CqPoint2D operator-(const CqPoint2D& o) const { return CqPoint2D(*this) -= o; }
  CqPoint2D operator*(double f) const { return CqPoint2D(*this) *= f; }
  CqPoint2D operator/(double d) const { return CqPoint2D(*this) /= d; }

  double fnSquaredDistance(const CqPoint2D& o) const {
    const double dx = m_dX - o.m_dX, dy = m_dY - o.m_dY;
    return dx * dx + dy * dy;
  }
  double fnFindDistance(const CqPoint2D& o) const { return std::sqrt(fnSquaredDistance(o)); }
  // The direction of this point seen from `o`, -180..180 degrees (or
  // radians); 0 when the points are equal, +-90 when straight above/below.
  double fnComputeAngle(const CqPoint2D& o, bool radians = false) const;
  // Maps the point by the matrix in place.
  void fnTransform(const CqMatrix2D& m);

  double m_dX;
  double m_dY;
};

class CqVector2D {
 public:
  CqVector2D() : m_dX(0), m_dY(0) {}
  CqVector2D(double x, double y) : m_dX(x), m_dY(y) {}
  CqVector2D(const CPoint& pt) : m_dX(pt.x), m_dY(pt.y) {}
  CqVector2D(const CqPoint2D& pt) : m_dX(pt.m_dX), m_dY(pt.m_dY) {}
  CqVector2D(const CqVector2D&) = default;
  CqVector2D& operator=(const CqVector2D&) = default;
  CqVector2D& operator=(const CPoint& pt) {
    m_dX = pt.x;
    m_dY = pt.y;
    return *this;
  }
  CqVector2D& operator=(const CqPoint2D& pt) {
    m_dX = pt.m_dX;
    m_dY = pt.m_dY;
    return *this;
  }
  ~CqVector2D() {}

  bool operator==(const CqVector2D& o) const {
    return std::fabs(m_dX - o.m_dX) < kGeomTolerance && std::fabs(m_dY - o.m_dY) < kGeomTolerance;
  }
  bool operator!=(const CqVector2D& o) const {
    return std::fabs(m_dX - o.m_dX) > kGeomTolerance || std::fabs(m_dY - o.m_dY) > kGeomTolerance;
  }
  bool fnIsZeroVector() const { return std::fabs(m_dX) < kGeomTolerance && std::fabs(m_dY) < kGeomTolerance; }

  void fnAdd(const CqVector2D& o) { m_dX += o.m_dX, m_dY += o.m_dY; }
  void fnSubtract(const CqVector2D& o) { m_dX -= o.m_dX, m_dY -= o.m_dY; }
  void fnScale(double f) { m_dX *= f, m_dY *= f; }
  CqVector2D& operator+=(const CqVector2D& o) { return fnAdd(o), *this; }
  CqVector2D& operator-=(const CqVector2D& o) { return fnSubtract(o), *this; }
  CqVector2D& operator*=(double f) { return fnScale(f), *this; }
  CqVector2D& operator/=(double d) { return fnScale(1.0 / d), *this; }
  CqVector2D operator+(const CqVector2D& o) const { return CqVector2D(*this) += o; }
  CqVector2D operator-(const CqVector2D& o) const { return CqVector2D(*this) -= o; }
  CqVector2D operator*(double f) const { return CqVector2D(*this) *= f; }
  CqVector2D operator/(double d) const { return CqVector2D(*this) /= d; }

  double fnSquaredLength() const { return m_dX * m_dX + m_dY * m_dY; }
  double fnFindLength() const { return std::sqrt(fnSquaredLength()); }
  double fnDotProduct(const CqVector2D& o) const { return m_dX * o.m_dX + m_dY * o.m_dY; }
  // The angle between the two vectors, 0..180 degrees (0..pi in radians).
  double fnIntersectAngle(const CqVector2D& o, bool radians = false) const;
  // Unit length; a vector of length 1e-10 or less becomes (0, 0).
  void fnNormalize();
  void fnNegate() { m_dX = -m_dX, m_dY = -m_dY; }

  double m_dX;
  double m_dY;
};

class CqLine2D {
 public:
  CqLine2D() {}
  CqLine2D(const CqPoint2D& start, const CqPoint2D& end) : m_ptStart(start), m_ptEnd(end) {}
  CqLine2D(const CqLine2D&) = default;
  CqLine2D& operator=(const CqLine2D&) = default;
  ~CqLine2D() {}

  double fnFindLength() const { return m_ptStart.fnFindDistance(m_ptEnd); }
  // start * (1 - t) + end * t; t is not limited to 0..1.
  CqPoint2D fnComputePointOnLine(double t) const;
  // Projects p on the line: t always receives the position, `out` (when
  // given) the projected point. True when the foot lies on the segment.
  bool fnFindNearestPoint(const CqPoint2D& p, double& t, CqPoint2D* out = nullptr) const;
  // Whether the two segments cross; on success t is the position on this
  // segment and `out` (when given) the crossing. Parallel segments never do.
  bool fnIntersectLine(const CqLine2D& other, double& t, CqPoint2D* out = nullptr) const;
  // Whether p lies on the segment (within the tolerance), with its position.
  bool fnIntersectPoint(const CqPoint2D& p, double& t) const;

  // The pixels of the segment one pixel wide, both ends included (midpoint
  // line between the rounded end points), in drawing order.
  template <class Plot>
  void fnRasterizePixels(Plot plot) const;
  // Draws the segment into the image in the colour, each pixel written as
  // CqImage::fnSetPixelColor writes it; pixels outside are skipped. Ends that
  // are not finite draw nothing.
  void fnRasterize(CqImage& image, const CqColor& color) const;

  CqPoint2D m_ptStart;
  CqPoint2D m_ptEnd;
};

class CqRect2D {
 public:
  CqRect2D() : m_dLeft(0), m_dTop(0), m_dRight(0), m_dBottom(0) {}
  CqRect2D(double l, double t, double r, double b) : m_dLeft(l), m_dTop(t), m_dRight(r), m_dBottom(b) {}
  CqRect2D(const RECT& rc) : m_dLeft(rc.left), m_dTop(rc.top), m_dRight(rc.right), m_dBottom(rc.bottom) {}
  CqRect2D(const CqPoint2D& tl, const CqPoint2D& br)
      : m_dLeft(tl.m_dX), m_dTop(tl.m_dY), m_dRight(br.m_dX), m_dBottom(br.m_dY) {}
  CqRect2D(const CqRect2D&) = default;
  CqRect2D& operator=(const CqRect2D&) = default;
  ~CqRect2D() {}

  // left and top truncated; right and bottom truncated, plus one when a
  // fraction above the tolerance was cut off, plus one more.
  operator CRect() const;

  double fnWidth() const { return m_dRight - m_dLeft; }
  double fnHeight() const { return m_dBottom - m_dTop; }
  // The corners as points inside the rectangle.
  CqPoint2D& fnTopLeft() { return *reinterpret_cast<CqPoint2D*>(&m_dLeft); }
  const CqPoint2D& fnTopLeft() const { return *reinterpret_cast<const CqPoint2D*>(&m_dLeft); }
  CqPoint2D& fnBottomRight() { return *reinterpret_cast<CqPoint2D*>(&m_dRight); }
  const CqPoint2D& fnBottomRight() const { return *reinterpret_cast<const CqPoint2D*>(&m_dRight); }

  // Width and height both below the tolerance.
  bool fnIsRectEmpty() const {
    return std::fabs(m_dRight - m_dLeft) < kGeomTolerance && std::fabs(m_dBottom - m_dTop) < kGeomTolerance;
  }
  // All four edges below the tolerance.
  bool fnIsRectNull() const {
    return std::fabs(m_dLeft) < kGeomTolerance && std::fabs(m_dTop) < kGeomTolerance &&
           std::fabs(m_dRight) < kGeomTolerance && std::fabs(m_dBottom) < kGeomTolerance;
  }
  // Points on the edges are inside.
  bool fnPtInRect(const CqPoint2D& p) const {
    return m_dLeft - kGeomTolerance < p.m_dX && p.m_dX < m_dRight + kGeomTolerance &&
           m_dTop - kGeomTolerance < p.m_dY && p.m_dY < m_dBottom + kGeomTolerance;
  }

  void fnOffsetRect(double dx, double dy) {
    m_dLeft += dx, m_dRight += dx;
    m_dTop += dy, m_dBottom += dy;
  }
  void fnInflateRect(int dx, int dy) {
    m_dLeft -= dx, m_dTop -= dy;
    m_dRight += dx, m_dBottom += dy;
  }
  CqRect2D& operator+=(const CqPoint2D& p) { return fnOffsetRect(p.m_dX, p.m_dY), *this; }
  CqRect2D& operator-=(const CqPoint2D& p) { return fnOffsetRect(-p.m_dX, -p.m_dY), *this; }

  // Empty or null rectangles count as absent (see the .cpp for the rules).
  // True when the overlap has positive width and height; the computed
  // edges stay even when it has not.
  bool fnIntersectRect(const CqRect2D& a, const CqRect2D& b);
  void fnUnionRect(const CqRect2D& a, const CqRect2D& b);
  CqRect2D& operator&=(const CqRect2D& o);
  CqRect2D& operator|=(const CqRect2D& o);
  // Maps the rectangle by the matrix: two corners for a pure scale or
  // translation, else the bounding box of the four mapped corners.
  void fnTransform(const CqMatrix2D& m);

  double m_dLeft;
  double m_dTop;
  double m_dRight;
  double m_dBottom;
};

class CqPoint3D {
 public:
  CqPoint3D() : m_dX(0), m_dY(0), m_dZ(0) {}
  CqPoint3D(int x, int y, int z) : m_dX(x), m_dY(y), m_dZ(z) {}
  CqPoint3D(double x, double y, double z) : m_dX(x), m_dY(y), m_dZ(z) {}
  CqPoint3D(const CqPoint3D&) = default;
  CqPoint3D& operator=(const CqPoint3D&) = default;
  ~CqPoint3D() {}

  // Exact comparison, no tolerance.
  bool operator==(const CqPoint3D& o) const { return m_dX == o.m_dX && m_dY == o.m_dY && m_dZ == o.m_dZ; }
  bool operator!=(const CqPoint3D& o) const { return !(*this == o); }

  void fnAdd(const CqPoint3D& o) { m_dX += o.m_dX, m_dY += o.m_dY, m_dZ += o.m_dZ; }
  void fnSubtract(const CqPoint3D& o) { m_dX -= o.m_dX, m_dY -= o.m_dY, m_dZ -= o.m_dZ; }
  void fnScale(double f) { m_dX *= f, m_dY *= f, m_dZ *= f; }
  CqPoint3D& operator+=(const CqPoint3D& o) { return fnAdd(o), *this; }
  CqPoint3D& operator-=(const CqPoint3D& o) { return fnSubtract(o), *this; }
  CqPoint3D& operator*=(double f) { return fnScale(f), *this; }
  CqPoint3D& operator/=(double d) { return fnScale(1.0 / d), *this; }
  CqPoint3D operator+(const CqPoint3D& o) const { return CqPoint3D(*this) += o; }
  CqPoint3D operator-(const CqPoint3D& o) const { return CqPoint3D(*this) -= o; }
  CqPoint3D operator*(double f) const { return CqPoint3D(*this) *= f; }
  CqPoint3D operator/(double d) const { return CqPoint3D(*this) /= d; }

  double fnFindDistance(const CqPoint3D& o) const {
    const double dx = m_dX - o.m_dX, dy = m_dY - o.m_dY, dz = m_dZ - o.m_dZ;
    return std::sqrt(dx * dx + dy * dy + dz * dz);
  }

  double m_dX;
  double m_dY;
  double m_dZ;
};

// A position on a polyline: segment index and the place along it (0..1).
class CqPolyPoint2D {
 public:
  CqPolyPoint2D() : m_nLine(-1), m_dParam(0) {}
  CqPolyPoint2D(int line, double param) : m_nLine(line), m_dParam(param) {}
  CqPolyPoint2D(const CqPolyPoint2D&) = default;
  CqPolyPoint2D& operator=(const CqPolyPoint2D&) = default;
  ~CqPolyPoint2D() {}

  int32_t m_nLine;
  double m_dParam;
};

template <class Plot>
void CqLine2D::fnRasterizePixels(Plot plot) const {
  // End points rounded by adding 0.5 and truncating toward zero.
  int x = static_cast<int>(m_ptStart.m_dX + 0.5), y = static_cast<int>(m_ptStart.m_dY + 0.5);
  const int x1 = static_cast<int>(m_ptEnd.m_dX + 0.5), y1 = static_cast<int>(m_ptEnd.m_dY + 0.5);
  const long long ax = 2LL * std::llabs(static_cast<long long>(x1) - x);
  const long long ay = 2LL * std::llabs(static_cast<long long>(y1) - y);
  const int sx = static_cast<long long>(x1) - x >= 1 ? 1 : -1;
  const int sy = static_cast<long long>(y1) - y >= 1 ? 1 : -1;
  if (ax <= ay) {
    long long d = ax - ay / 2;
    for (;;) {
      plot(x, y);
      if (y == y1) break;
      if (d >= 0) x += sx, d -= ay;
      y += sy, d += ax;
    }
  } else {
    long long d = ay - ax / 2;
    for (;;) {
      plot(x, y);
      if (x == x1) break;
      if (d >= 0) y += sy, d -= ax;
      x += sx, d += ay;
    }
  }
}

static_assert(sizeof(CqPoint2D) == 2 * sizeof(double));
static_assert(sizeof(CqRect2D) == 2 * sizeof(CqPoint2D));
