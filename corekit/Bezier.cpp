/*
 * Evaluates, splits and intersects quadratic and cubic Bézier curves; for cubics it also estimates
 * length, flattens to a polyline, draws and serializes. Points on the curve come from de
 * Casteljau's repeated interpolation. Crossings with a vertical or horizontal line are roots of
 * the coordinate polynomial, found in closed form. Crossings with any other line come from halving
 * the curve until each piece lies within half a pixel of its chord, then intersecting that chord.
 * Flattening and drawing reuse the same halving and flatness test; every constructor and load
 * recomputes the bound rectangle, and every split gives both halves the thickness.
 */
#include "corekit/Bezier.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <new>
#include <vector>

#include "PointBounds.h"
#include "corekit/Polyline.h"
#include "platform/Archive.h"

namespace {

// Parameters above this count as the end t = 1, just as values below kGeomTolerance count as t =
// 0.
constexpr double kNearOne = 0.9999999999;
// The deepest split of recursive work: a piece this deep counts as flat.
constexpr int kMaxDepth = 24;
// Flatness limit of crossings and drawing: half a pixel.
constexpr double kHalfPixel = 0.5;

template <size_t N>
bool fnAllFinite(const CqPoint2D (&p)[N]) {
  return std::all_of(p, p + N, [](const CqPoint2D& q) { return std::isfinite(q.m_dX) && std::isfinite(q.m_dY); });
}

// de Casteljau, with the end points returned exactly at and beyond the ends.
template <size_t N>
CqPoint2D fnCasteljau(const CqPoint2D (&p)[N], double t) {
  // Any t below the tolerance, negative ones included, gives the exact start, and any t past
  // kNearOne gives the exact end, so callers may pass unclamped parameters.
  if (t < kGeomTolerance) return p[0];
  if (t > kNearOne) return p[N - 1];
  CqPoint2D q[N];
  std::copy(p, p + N, q);
  // Each level replaces q[i] by the blend of q[i] and q[i+1], one point fewer per level; for
  // (0,0),(1,2),(2,0) at t = 0.5 the first level gives (0.5,1),(1.5,1) and the second (1,1).
  for (int level = int(N) - 2; level >= 0; --level)
    for (int i = 0; i <= level; ++i) q[i] = q[i] * (1 - t) + q[i + 1] * t;
  return q[0];
}

// How far the inner control points stray from the line through the ends:
// the largest distance from their perpendicular feet. When the ends
// coincide there is no line: the distance from the end point counts.
template <size_t N>
double fnFlatness(const CqPoint2D (&p)[N]) {
  const CqLine2D chord(p[0], p[N - 1]);
  // Example: for (0,0),(1,3),(2,3),(3,0) the chord lies on the x-axis and both inner points are 3
  // from it, so the flatness is 3 and such a curve gets split.
  const bool closed = p[0] == p[N - 1];
  double worst = 0;
  for (size_t i = 1; i + 1 < N; ++i) {
    double d;
    if (closed) {
      d = p[i].fnFindDistance(p[N - 1]);
    } else {
      double t;
      CqPoint2D foot;
      chord.fnFindNearestPoint(p[i], t, &foot);
      d = p[i].fnFindDistance(foot);
    }
    worst = std::max(worst, d);
  }
  return worst;
}

// The roots of t³ + a·t² + b·t + c in closed form; returns how many.
int fnSolveCubic(double a, double b, double c, double roots[3]) {
  // Shifting t by a/3 removes the square term; q and r describe the reduced cubic, and the sign of
  // d = q³ + r² chooses between repeated, three distinct or one real root.
  const double q = (b - a * a / 3) / 3;
  const double r = (a * a * a * 0.07407407407407407 - a * b / 3 + c) / 2;
  const double d = q * q * q + r * r;
  double y[3];
  int n;
  // With d near zero the roots repeat: r also near zero leaves one triple root, otherwise a single
  // root and a double one, each reported once.
  if (std::fabs(d) < kGeomTolerance) {
    if (std::fabs(r) < kGeomTolerance) {
      y[0] = 0;
      n = 1;
    } else {
      const double u = std::cbrt(-r);
      y[0] = 2 * u;
      y[1] = -u;
      n = 2;
    }
  } else if (d < 0) {
    // Rounding may carry the cosine a hair past ±1, where arccos has no value.
    const double cosine = std::clamp(-r / std::sqrt(-(q * q * q)), -1.0, 1.0);
    // Example: t³ − 6t² + 11t − 6 gives q = −1/3 and r = 0, so d < 0 and this branch yields three
    // roots that, after the shift back by 2, are 3, 2 and 1.
    const double theta = std::acos(cosine) / 3;
    const double m = std::sqrt(-q);
    const double third = q32GetPi() / 3;
    y[0] = 2 * m * std::cos(theta);
    y[1] = -2 * m * std::cos(theta + third);
    y[2] = -2 * m * std::cos(theta - third);
    n = 3;
  } else {
    const double s = std::sqrt(d);
    y[0] = std::cbrt(s - r) + std::cbrt(-r - s);
    n = 1;
  }
  for (int i = 0; i < n; ++i) {
    // Undoes the shift and snaps roots within the tolerance of zero to exactly zero, so the
    // caller's range test treats them as the start.
    roots[i] = (3 * y[i] - a) * (1.0 / 3);
    if (std::fabs(roots[i]) < kGeomTolerance) roots[i] = 0;
  }
  return n;
}

// Crossings of a curve with the line where one coordinate (x, or y when
// `horizontal`) equals `value`; the pairs receive the other coordinate and
// the parameter. Returns how many pairs were filled.
template <size_t N>
int fnIntersectAxis(const CqPoint2D (&p)[N], double value, bool horizontal, double* other[], double* param[]) {
  // along is the coordinate compared with value and across the one reported back: x then y for a
  // vertical line, y then x for a horizontal one.
  const auto along = [horizontal](const CqPoint2D& q) { return horizontal ? q.m_dY : q.m_dX; };
  const auto across = [horizontal](const CqPoint2D& q) { return horizontal ? q.m_dX : q.m_dY; };
  const auto set = [&](int k, double o, double t) { *other[k] = o, *param[k] = t; };
  double x[N];
  for (size_t i = 0; i < N; ++i) x[i] = along(p[i]);
  // A curve whose compared coordinate is constant runs parallel to the line and reports no
  // crossing, even when it lies on it.
  if (std::all_of(x, x + N, [&](double xi) { return std::fabs(xi - x[0]) < kGeomTolerance; })) return 0;
  // An end lying on the line is reported as the only crossing, at t = 0 or t = 1, without solving
  // for inner ones.
  if (std::fabs(x[0] - value) < kGeomTolerance) return set(0, across(p[0]), 0), 1;
  if (std::fabs(x[N - 1] - value) < kGeomTolerance) return set(0, across(p[N - 1]), 1), 1;

  // The polynomial x(t) − value, highest power first.
  double coef[4];
  if constexpr (N == 3) {
    coef[0] = 0;
    coef[1] = x[0] - 2 * x[1] + x[2];
    coef[2] = 2 * (x[1] - x[0]);
    coef[3] = x[0] - value;
  } else {
    coef[0] = -x[0] + 3 * x[1] - 3 * x[2] + x[3];
    coef[1] = 3 * x[0] - 6 * x[1] + 3 * x[2];
    coef[2] = 3 * (x[1] - x[0]);
    coef[3] = x[0] - value;
  }
  // Leading coefficients near zero lower the degree, so a cubic that is really quadratic or linear
  // is never divided by almost zero; the degree stops at 1.
  int degree = int(N) - 1;
  while (degree > 1 && std::fabs(coef[3 - degree]) < kGeomTolerance) --degree;

  double roots[3];
  int n = 0;
  if (degree == 1) {
    const double k = coef[2], e = coef[3];
    if (std::fabs(k) < kGeomTolerance) return 0;
    const double t = -e / k;
    // A linear root near either end snaps to that end; one outside (0, 1) gives no crossing.
    if (std::fabs(t) < kGeomTolerance) return set(0, across(p[0]), 0), 1;
    if (std::fabs(t - 1) < kGeomTolerance) return set(0, across(p[N - 1]), 1), 1;
    if (kGeomTolerance < t && t < kNearOne) return set(0, across(fnCasteljau(p, t)), t), 1;
    return 0;
  }
  if (degree == 2) {
    const double A = coef[1], B = coef[2], C = coef[3];
    const double disc = B * B - 4 * A * C;
    // Example: x values 0, 4, 0 give x(t) = 8t − 8t²; for value 2 the discriminant is 0 and
    // nothing is reported, for value 1.5 it is 16 and the roots are 0.25 and 0.75.
    if (disc < kGeomTolerance) return 0;  // a tangency is no crossing
    const double s = std::sqrt(disc);
    roots[0] = (s - B) / (2 * A);
    roots[1] = (-B - s) / (2 * A);
    n = 2;
  } else {
    n = fnSolveCubic(coef[1] / coef[0], coef[2] / coef[0], coef[3] / coef[0], roots);
  }
  int accepted = 0;
  // At most N − 1 roots are accepted, matching the output slots the callers pass; roots outside
  // [0, 1] by more than the tolerance are dropped and those near an end snap to it.
  for (int i = 0; i < n && accepted < int(N) - 1; ++i) {
    double t = roots[i];
    const CqPoint2D at = fnCasteljau(p, t);
    if (std::fabs(t) < kGeomTolerance) t = 0;
    else if (std::fabs(t - 1) < kGeomTolerance) t = 1;
    else if (!(kGeomTolerance < t && t < kNearOne)) continue;
    set(accepted++, across(at), t);
  }
  return accepted;
}

// Collects the parameters where the flat pieces' chords cross `line`, in
// increasing order; a crossing at a split point counts once.
template <class Curve>
void fnCollect(const Curve& piece, double a, double b, int depth, const CqLine2D& line, std::vector<double>& out) {
  Curve half[2];
  piece.fnBinarySubdivide(half[0], half[1]);
  const double m = (a + b) * 0.5;
  const double lo[2] = {a, m}, hi[2] = {m, b};
  for (int k = 0; k < 2; ++k) {
    const auto& p = half[k].fnGetControlPoints();
    // A half is split again while it bulges half a pixel or more from its chord and depth allows;
    // at kMaxDepth it is taken as flat whatever its shape.
    if (depth + 1 < kMaxDepth && fnFlatness(p) >= kHalfPixel) {
      fnCollect(half[k], lo[k], hi[k], depth + 1, line, out);
      continue;
    }
    double s;
    if (!CqLine2D(p[0], p[std::size(p) - 1]).fnIntersectLine(line, s)) continue;
    // s is the crossing's position along the chord, mapped linearly into the half's parameter
    // range: for the range [0.5, 0.75] and s = 0.4, t = 0.6.
    const double t = lo[k] + (hi[k] - lo[k]) * s;
    // Halves are visited first before second, so out stays increasing and a crossing found at the
    // shared end of two adjacent halves is kept once.
    if (out.empty() || std::fabs(t - out.back()) > kGeomTolerance) out.push_back(t);
  }
}

// The parameters where the curve crosses the segment; empty when its
// points are not all finite or memory ran out.
template <class Curve>
std::vector<double> fnCrossings(const Curve& curve, const CqLine2D& line) {
  const auto& p = curve.fnGetControlPoints();
  std::vector<double> out;
  if (!fnAllFinite(p)) return out;
  // A curve already flat stands for its chord, whose parameter is used as the curve's.
  if (fnFlatness(p) < kHalfPixel) {
    double s;
    if (CqLine2D(p[0], p[std::size(p) - 1]).fnIntersectLine(line, s)) out.push_back(s);
    return out;
  }
  // Running out of memory during deep recursion yields no crossings rather than a partial list.
  try {
    fnCollect(curve, 0.0, 1.0, 0, line, out);
  } catch (const std::bad_alloc&) {
    return {};
  }
  return out;
}

}  // namespace

// ---------------------------------------------------------------- quadratic

CqQuadBezier2D::CqQuadBezier2D(const CqPoint2D& p0, const CqPoint2D& p1, const CqPoint2D& p2, double thickness)
    : m_ptControl{p0, p1, p2}, m_dThickness(thickness) {
  fnFindBoundRect();
}

CqQuadBezier2D::CqQuadBezier2D(const CPoint& p0, const CPoint& p1, const CPoint& p2, double thickness)
    : CqQuadBezier2D(CqPoint2D(p0), CqPoint2D(p1), CqPoint2D(p2), thickness) {}

void CqQuadBezier2D::fnFindBoundRect() { m_rcBound = fnBoundOfPoints(m_ptControl); }

CqPoint2D CqQuadBezier2D::fnComputeValue(double t) const { return fnCasteljau(m_ptControl, t); }

void CqQuadBezier2D::fnBinarySubdivide(CqQuadBezier2D& first, CqQuadBezier2D& second) const {
  const CqPoint2D* p = m_ptControl;
  // Midpoint split: r is the curve's value at t = 0.5, ending the first half and starting the
  // second.
  const CqPoint2D q0 = (p[0] + p[1]) * 0.5, q1 = (p[1] + p[2]) * 0.5, r = (q0 + q1) * 0.5;
  const double thickness = m_dThickness;
  first = CqQuadBezier2D(p[0], q0, r, thickness);
  second = CqQuadBezier2D(r, q1, p[2], thickness);
}

void CqQuadBezier2D::fnSubdivide(double t, CqQuadBezier2D& first, CqQuadBezier2D& second) const {
  // Parameters outside [0, 1] are clamped, so t = 1.5 splits at the end and leaves the second half
  // as the end point repeated three times.
  t = std::clamp(t, 0.0, 1.0);
  const CqPoint2D* p = m_ptControl;
  const CqPoint2D q0 = p[0] + (p[1] - p[0]) * t, q1 = p[1] + (p[2] - p[1]) * t, r = q0 + (q1 - q0) * t;
  const double thickness = m_dThickness;
  first = CqQuadBezier2D(p[0], q0, r, thickness);
  second = CqQuadBezier2D(r, q1, p[2], thickness);
}

// Swapping the ends traces the curve backwards; the bound rectangle stays right because the point
// set is unchanged.
void CqQuadBezier2D::fnReverse() { std::swap(m_ptControl[0], m_ptControl[2]); }

int CqQuadBezier2D::fnIntersectX(double x, double& y1, double& t1, double& y2, double& t2) const {
  double* other[] = {&y1, &y2};
  double* param[] = {&t1, &t2};
  // false selects x as the compared coordinate, so y1 and y2 receive the crossings' y values;
  // fnIntersectY passes true for the opposite.
  return fnIntersectAxis(m_ptControl, x, false, other, param);
}

int CqQuadBezier2D::fnIntersectY(double y, double& x1, double& t1, double& x2, double& t2) const {
  double* other[] = {&x1, &x2};
  double* param[] = {&t1, &t2};
  return fnIntersectAxis(m_ptControl, y, true, other, param);
}

int CqQuadBezier2D::fnIntersectLine(const CqLine2D& line, double& t1, double& t2) const {
  const std::vector<double> found = fnCrossings(*this, line);
  // t1 gets the first crossing and t2 the last; outputs beyond the count are left untouched, and
  // the count returned is the full number found, which can exceed two because pieces are
  // intersected as chords.
  if (!found.empty()) t1 = found.front();
  if (found.size() >= 2) t2 = found.back();
  return int(found.size());
}

// ---------------------------------------------------------------- cubic

CqCubicBezier2D::CqCubicBezier2D(const CqPoint2D& p0, const CqPoint2D& p1, const CqPoint2D& p2, const CqPoint2D& p3,
                                 double thickness)
    : m_ptControl{p0, p1, p2, p3}, m_dThickness(thickness) {
  fnFindBoundRect();
}

CqCubicBezier2D::CqCubicBezier2D(const CPoint& p0, const CPoint& p1, const CPoint& p2, const CPoint& p3,
                                 double thickness)
    : CqCubicBezier2D(CqPoint2D(p0), CqPoint2D(p1), CqPoint2D(p2), CqPoint2D(p3), thickness) {}

void CqCubicBezier2D::fnFindBoundRect() { m_rcBound = fnBoundOfPoints(m_ptControl); }

CqPoint2D CqCubicBezier2D::fnComputeValue(double t) const { return fnCasteljau(m_ptControl, t); }

CqPoint2D CqCubicBezier2D::fnDerivative1(double t) const {
  const CqPoint2D* p = m_ptControl;
  // The derivative is the quadratic curve on three times the control differences, evaluated by
  // fnCasteljau; at the ends it is the first or last difference times three.
  if (t < kGeomTolerance) return (p[1] - p[0]) * 3;
  if (t > kNearOne) return (p[3] - p[2]) * 3;
  const CqPoint2D d[3] = {(p[1] - p[0]) * 3, (p[2] - p[1]) * 3, (p[3] - p[2]) * 3};
  return fnCasteljau(d, t);
}

CqPoint2D CqCubicBezier2D::fnDerivative2(double t) const {
  const CqPoint2D* p = m_ptControl;
  if (t < kGeomTolerance) return (p[2] - p[1] * 2 + p[0]) * 6;
  if (t > kNearOne) return (p[3] - p[2] * 2 + p[1]) * 6;
  const CqPoint2D d0 = (p[1] - p[0]) * 3, d1 = (p[2] - p[1]) * 3, d2 = (p[3] - p[2]) * 3;
  const CqPoint2D e0 = (d1 - d0) * 2, e1 = (d2 - d1) * 2;
  return e0 * (1 - t) + e1 * t;
}

// Near zero each basis function returns its exact value at t = 0 (1 here, 0 for the others); any
// other t, including t outside [0, 1], is computed as given.
double CqCubicBezier2D::fnBernstein0(double t) {
  if (std::fabs(t) < kGeomTolerance) return 1;
  return (1 - t) * (1 - t) * (1 - t);
}
double CqCubicBezier2D::fnBernstein1(double t) { return std::fabs(t) < kGeomTolerance ? 0 : 3 * t * (1 - t) * (1 - t); }
double CqCubicBezier2D::fnBernstein2(double t) { return std::fabs(t) < kGeomTolerance ? 0 : 3 * t * t * (1 - t); }
double CqCubicBezier2D::fnBernstein3(double t) { return std::fabs(t) < kGeomTolerance ? 0 : t * t * t; }

void CqCubicBezier2D::fnBinarySubdivide(CqCubicBezier2D& first, CqCubicBezier2D& second) const {
  const CqPoint2D* p = m_ptControl;
  const CqPoint2D a1 = (p[0] + p[1]) * 0.5;
  const CqPoint2D a2 = (p[0] + p[1] * 2 + p[2]) * 0.25;
  // The curve's value at t = 0.5: for (0,0),(0,8),(8,8),(8,0) it is (4,6).
  const CqPoint2D m = (p[0] + (p[1] + p[2]) * 3 + p[3]) * 0.125;
  const CqPoint2D b1 = (p[1] + p[2] * 2 + p[3]) * 0.25;
  const CqPoint2D b2 = (p[2] + p[3]) * 0.5;
  const CqPoint2D p0 = p[0], p3 = p[3];
  const double thickness = m_dThickness;
  first = CqCubicBezier2D(p0, a1, a2, m, thickness);
  second = CqCubicBezier2D(m, b1, b2, p3, thickness);
}

void CqCubicBezier2D::fnSubdivide(double t, CqCubicBezier2D& first, CqCubicBezier2D& second) const {
  t = std::clamp(t, 0.0, 1.0);
  const double u = 1 - t;
  const CqPoint2D p0 = m_ptControl[0], p1 = m_ptControl[1], p2 = m_ptControl[2], p3 = m_ptControl[3];
  // m is the curve's value at t, shared by both halves; the inner control points are de
  // Casteljau's intermediate levels written in Bernstein form.
  const CqPoint2D m = p0 * (u * u * u) + p1 * (3 * t * u * u) + p2 * (3 * t * t * u) + p3 * (t * t * t);
  const double thickness = m_dThickness;
  first = CqCubicBezier2D(p0, p0 * u + p1 * t, p0 * (u * u) + p1 * (2 * t * u) + p2 * (t * t), m, thickness);
  second = CqCubicBezier2D(m, p1 * (u * u) + p2 * (2 * t * u) + p3 * (t * t), p2 * u + p3 * t, p3, thickness);
}

void CqCubicBezier2D::fnReverse() {
  std::swap(m_ptControl[0], m_ptControl[3]);
  std::swap(m_ptControl[1], m_ptControl[2]);
}

int CqCubicBezier2D::fnIntersectX(double x, double& y1, double& t1, double& y2, double& t2, double& y3,
                                  double& t3) const {
  double* other[] = {&y1, &y2, &y3};
  double* param[] = {&t1, &t2, &t3};
  return fnIntersectAxis(m_ptControl, x, false, other, param);
}

int CqCubicBezier2D::fnIntersectY(double y, double& x1, double& t1, double& x2, double& t2, double& x3,
                                  double& t3) const {
  double* other[] = {&x1, &x2, &x3};
  double* param[] = {&t1, &t2, &t3};
  return fnIntersectAxis(m_ptControl, y, true, other, param);
}

int CqCubicBezier2D::fnIntersectLine(const CqLine2D& line, double& t1, double& t2, double& t3) const {
  const std::vector<double> found = fnCrossings(*this, line);
  // t1 and t2 get the first two crossings and t3 the last, so with four or more found those
  // between the second and the last are not reported.
  if (!found.empty()) t1 = found[0];
  if (found.size() >= 2) t2 = found[1];
  if (found.size() >= 3) t3 = found.back();
  return int(found.size());
}

namespace {

double fnPieceLength(const CqCubicBezier2D& piece, int level) {
  CqCubicBezier2D half[2];
  piece.fnBinarySubdivide(half[0], half[1]);
  // Three levels of halving give eight pieces, each estimated as the mean of its control polygon
  // length and chord length, which bound its arc from above and below.
  if (level + 1 < 3) return fnPieceLength(half[0], level + 1) + fnPieceLength(half[1], level + 1);
  double polygon = 0, chord = 0;
  for (const CqCubicBezier2D& h : half) {
    const auto& p = h.fnGetControlPoints();
    polygon += p[0].fnFindDistance(p[1]) + p[1].fnFindDistance(p[2]) + p[2].fnFindDistance(p[3]);
    chord += p[0].fnFindDistance(p[3]);
  }
  // Example: the straight cubic (0,0),(1,0),(2,0),(3,0) has equal polygon and chord on every
  // piece, so the sum is exactly 3.
  return (polygon + chord) * 0.5;
}

void fnTessellatePiece(const CqCubicBezier2D& piece, double a, double b, int depth, double tolerance,
                       CqPolyline2D& out) {
  CqCubicBezier2D half[2];
  piece.fnBinarySubdivide(half[0], half[1]);
  const double m = (a + b) * 0.5;
  const double lo[2] = {a, m}, hi[2] = {m, b};
  for (int k = 0; k < 2; ++k) {
    const auto& p = half[k].fnGetControlPoints();
    // The test runs on each half, so a curve just over the tolerance still becomes at least two
    // lines.
    if (depth + 1 < kMaxDepth && fnFlatness(p) >= tolerance) {
      fnTessellatePiece(half[k], lo[k], hi[k], depth + 1, tolerance, out);
    } else {
      out.fnAddLine(p[0], p[3]);
      // Each line carries the parameter range its piece covers, and lines are added in order from
      // t = 0 to t = 1.
      out.fnAddParam(0, lo[k], hi[k]);
    }
  }
}

void fnRasterizePiece(const CqCubicBezier2D& piece, int depth, CqImage& image, const CqColor& color) {
  const auto& p = piece.fnGetControlPoints();
  // Unlike crossings and flattening, drawing tests the piece itself before splitting; each flat
  // piece is drawn as its chord.
  if (depth >= kMaxDepth || fnFlatness(p) < kHalfPixel) {
    CqLine2D(p[0], p[3]).fnRasterize(image, color);
    return;
  }
  CqCubicBezier2D half[2];
  piece.fnBinarySubdivide(half[0], half[1]);
  fnRasterizePiece(half[0], depth + 1, image, color);
  fnRasterizePiece(half[1], depth + 1, image, color);
}

}  // namespace

double CqCubicBezier2D::fnFindLength() const { return fnPieceLength(*this, 0); }

void CqCubicBezier2D::fnTessellate(CqPolyline2D& polyline, double tolerance) const {
  polyline.fnRemoveAll();
  // The polyline is emptied first, so a tolerance that is not a positive finite number, or a
  // non-finite control point, leaves it empty.
  if (!(tolerance > 0 && std::isfinite(tolerance)) || !fnAllFinite(m_ptControl)) return;
  if (fnFlatness(m_ptControl) < tolerance) {
    polyline.fnAddLine(m_ptControl[0], m_ptControl[3]);
    polyline.fnAddParam(0, 0.0, 1.0);
    return;
  }
  fnTessellatePiece(*this, 0.0, 1.0, 0, tolerance, polyline);
}

void CqCubicBezier2D::fnRasterize(CqImage& image, const CqColor& color) {
  if (!fnAllFinite(m_ptControl)) return;
  fnRasterizePiece(*this, 0, image, color);
}

void CqCubicBezier2D::fnSerialize(CqArchive& ar) {
  if (ar.fnIsStoring()) {
    // Only the four points go out, x then y for each; the thickness is neither written nor read,
    // so a load keeps the object's current thickness.
    for (const CqPoint2D& p : m_ptControl) ar << p.m_dX << p.m_dY;
    return;
  }
  // Read whole before anything changes: a short archive throws midway.
  double v[8];
  for (double& d : v) ar >> d;
  for (int i = 0; i < 4; ++i) m_ptControl[i] = CqPoint2D(v[2 * i], v[2 * i + 1]);
  fnFindBoundRect();
}
