// Quadratic and cubic Bézier curves: evaluation, splitting, crossings with
// lines and segments, and (cubic) derivatives, length, flattening into a
// polyline, drawing into an image and the 64-byte archive form.
//
// The parameter t runs from 0 (the start point) to 1 (the end point). The
// bound rectangle is that of the control points. Thickness is only carried
// along (splits, copies); drawing and the archive form ignore it.
//
// Recursive work (crossing a segment, flattening, drawing) splits pieces in
// the middle until they are flat, and at most 24 times: a piece that deep
// counts as flat, so no input recurses without end. Curves with a control
// point that is not finite cross nothing, flatten to nothing and draw
// nothing. A piece whose ends coincide (a closed loop) measures its flatness
// as the largest distance of an inner control point from its end point.
#pragma once

#include "corekit/Geometry.h"

class CqArchive;  // the platform's archive
class CqPolyline2D;
class CqImage;
class CqColor;

class CqQuadBezier2D {
 public:
  CqQuadBezier2D() = default;
  CqQuadBezier2D(const CqPoint2D& p0, const CqPoint2D& p1, const CqPoint2D& p2, double thickness = 0);
  CqQuadBezier2D(const CPoint& p0, const CPoint& p1, const CPoint& p2, double thickness = 0);
  CqQuadBezier2D(const CqQuadBezier2D&) = default;
  CqQuadBezier2D& operator=(const CqQuadBezier2D&) = default;
  ~CqQuadBezier2D() = default;

  double fnGetThickness() const { return m_dThickness; }
  void fnSetThickness(double thickness) { m_dThickness = thickness; }
  CqRect2D fnGetBoundRect() const { return m_rcBound; }
  const CqPoint2D& fnGetControlPoint(int i) const { return m_ptControl[i]; }
  const auto& fnGetControlPoints() const { return m_ptControl; }

  CqPoint2D fnComputeValue(double t) const;
  void fnBinarySubdivide(CqQuadBezier2D& first, CqQuadBezier2D& second) const;
  // The pieces on [0, t] and [t, 1], t clamped to 0..1.
  void fnSubdivide(double t, CqQuadBezier2D& first, CqQuadBezier2D& second) const;
  // Reverses the point order; the bound stays.
  void fnReverse();
  // Crossings with the vertical line at x: the y and parameter of each in
  // the pairs; returns how many. A tangency is no crossing; a start or end
  // point on the line answers alone.
  int fnIntersectX(double x, double& y1, double& t1, double& y2, double& t2) const;
  int fnIntersectY(double y, double& x1, double& t1, double& x2, double& t2) const;
  // Crossings with the segment: the count (which may exceed two), the first
  // parameter in t1 and the last in t2 (when two or more).
  int fnIntersectLine(const CqLine2D& line, double& t1, double& t2) const;

 protected:
  void fnFindBoundRect();

  CqPoint2D m_ptControl[3];
  double m_dThickness = 0;
  CqRect2D m_rcBound;
};

class CqCubicBezier2D {
 public:
  CqCubicBezier2D() = default;
  CqCubicBezier2D(const CqPoint2D& p0, const CqPoint2D& p1, const CqPoint2D& p2, const CqPoint2D& p3,
                  double thickness = 0);
  CqCubicBezier2D(const CPoint& p0, const CPoint& p1, const CPoint& p2, const CPoint& p3, double thickness = 0);
  CqCubicBezier2D(const CqCubicBezier2D&) = default;
  CqCubicBezier2D& operator=(const CqCubicBezier2D&) = default;
  ~CqCubicBezier2D() = default;

  double fnGetThickness() const { return m_dThickness; }
  void fnSetThickness(double thickness) { m_dThickness = thickness; }
  CqRect2D fnGetBoundRect() const { return m_rcBound; }
  const CqPoint2D& fnGetControlPoint(int i) const { return m_ptControl[i]; }
  const auto& fnGetControlPoints() const { return m_ptControl; }

  CqPoint2D fnComputeValue(double t) const;
  CqPoint2D fnDerivative1(double t) const;
  CqPoint2D fnDerivative2(double t) const;
  static double fnBernstein0(double t);
  static double fnBernstein1(double t);
  static double fnBernstein2(double t);
  static double fnBernstein3(double t);

  void fnBinarySubdivide(CqCubicBezier2D& first, CqCubicBezier2D& second) const;
  void fnSubdivide(double t, CqCubicBezier2D& first, CqCubicBezier2D& second) const;
  void fnReverse();
  int fnIntersectX(double x, double& y1, double& t1, double& y2, double& t2, double& y3, double& t3) const;
  int fnIntersectY(double y, double& x1, double& t1, double& x2, double& t2, double& x3, double& t3) const;
  // The count, the first parameter in t1, the second in t2 and the last in
  // t3 (when three or more).
  int fnIntersectLine(const CqLine2D& line, double& t1, double& t2, double& t3) const;

  // The mean of control-polygon and chord lengths over eight pieces.
  double fnFindLength() const;
  // Replaces the polyline's content by flat pieces of the curve (each
  // within `tolerance` of its chord), each with source 0 and its parameter
  // range. A tolerance that is not positive and finite gives nothing.
  void fnTessellate(CqPolyline2D& polyline, double tolerance) const;
  // Draws the curve one pixel wide (chords of half-pixel flat pieces).
  void fnRasterize(CqImage& image, const CqColor& color);
  // Stores or loads the eight coordinates (64 bytes, little-endian doubles)
  // by the archive's direction. Loading recomputes the bound and keeps the
  // thickness; a short archive throws and leaves the curve as it was.
  void fnSerialize(CqArchive& ar);

 protected:
  void fnFindBoundRect();

  CqPoint2D m_ptControl[4];
  double m_dThickness = 0;
  CqRect2D m_rcBound;
};
