/*
 * Stores a polyline as a vertex list whose consecutive pairs are its segments, with per-segment
 * data in parallel lists: one source in m_arrSource and a start and end pair in m_arrParam,
 * recorded by fnAddParam. Vertex edits leave those lists untouched, except in fnRemoveLine and
 * fnRemoveAll. The bound m_rcBound is recomputed only by fnFindBoundRect and moved by operator+=.
 * The intersect methods scan the segments in order and accept a segment position from
 * -kGeomTolerance to 1 + kGeomTolerance.
 */
#include "corekit/Polyline.h"

#include <algorithm>
#include <cfloat>
#include <utility>

#include "PointBounds.h"

int CqPolyline2D::fnGetNumberLine() const {
  return m_arrVertex.size() < 2 ? 0 : static_cast<int>(m_arrVertex.size()) - 1;
}

CqLine2D CqPolyline2D::fnGetLine(int index) {
  // There is no bounds check, so index must be from 0 to fnGetNumberLine() - 1.
  return CqLine2D(m_arrVertex[size_t(index)], m_arrVertex[size_t(index) + 1]);
}

int CqPolyline2D::fnGetParam(int index, double& start, double& end) const {
  start = m_arrParam[2 * size_t(index)];
  end = m_arrParam[2 * size_t(index) + 1];
  return static_cast<int>(m_arrSource[size_t(index)]);
}

void CqPolyline2D::fnAddParam(int source, double start, double end) {
  m_arrSource.push_back(static_cast<unsigned>(source));
  m_arrParam.push_back(start);
  m_arrParam.push_back(end);
}

void CqPolyline2D::fnRemoveLine() {
  // Without a segment there is nothing to remove; lists shorter than the
  // segments lose only what they have.
  if (m_arrVertex.size() < 2) return;
  if (m_arrVertex.size() == 2) {
    m_arrVertex.clear();
    m_arrSource.clear();
    m_arrParam.clear();
    return;
  }
  m_arrVertex.pop_back();
  if (!m_arrSource.empty()) m_arrSource.pop_back();
  // Drops the last pair, or whatever is left when fewer than two values remain.
  m_arrParam.resize(m_arrParam.size() - std::min<size_t>(2, m_arrParam.size()));
}

void CqPolyline2D::fnFindBoundRect() { m_rcBound = fnBoundOfPoints(m_arrVertex); }

CqPolyline2D& CqPolyline2D::operator+=(const CqPoint2D& p) {
  for (CqPoint2D& v : m_arrVertex) v += p;
  m_rcBound += p;
  return *this;
}

int CqPolyline2D::fnAddVertex(const CqPoint2D& p) {
  m_arrVertex.push_back(p);
  return static_cast<int>(m_arrVertex.size()) - 1;
}

void CqPolyline2D::fnInsertVertex(const CqPoint2D& p) { m_arrVertex.insert(m_arrVertex.begin(), p); }

int CqPolyline2D::fnAddLine(const CqPoint2D& start, const CqPoint2D& end) {
  // A start equal to the last vertex is shared: vertices (0,0),(1,0) plus the segment (1,0)-(2,0)
  // gain only (2,0).
  if (m_arrVertex.empty() || start != m_arrVertex.back()) m_arrVertex.push_back(start);
  m_arrVertex.push_back(end);
  return fnGetNumberLine() - 1;
}

int CqPolyline2D::fnInsertLine(const CqPoint2D& start, const CqPoint2D& end) {
  if (m_arrVertex.empty()) {
    m_arrVertex.push_back(start);
    m_arrVertex.push_back(end);
  } else if (!(end != m_arrVertex.front())) {
    m_arrVertex.insert(m_arrVertex.begin(), start);
  } else {
    const CqPoint2D both[2] = {start, end};
    m_arrVertex.insert(m_arrVertex.begin(), both, both + 2);
  }
  return fnGetNumberLine() - 1;
}

void CqPolyline2D::fnAppend(const CqPolyline2D& other) {
  // Only vertices are added; the last vertex here and other's first become one more segment, of
  // zero length if they coincide.
  m_arrVertex.insert(m_arrVertex.end(), other.m_arrVertex.begin(), other.m_arrVertex.end());
}

void CqPolyline2D::fnReverse() { std::reverse(m_arrVertex.begin(), m_arrVertex.end()); }

void CqPolyline2D::fnRemoveAll() {
  m_arrVertex.clear();
  m_arrSource.clear();
  m_arrParam.clear();
}

void CqPolyline2D::fnFreeExtra() {
  m_arrVertex.shrink_to_fit();
  m_arrSource.shrink_to_fit();
  m_arrParam.shrink_to_fit();
}

// Linear interpolation: segment (0,0)-(10,0) at t = 0.25 gives (2.5,0).
CqPoint2D CqPolyline2D::fnComputePoint(int index, double t) {
  const CqPoint2D& s = m_arrVertex[size_t(index)];
  const CqPoint2D& e = m_arrVertex[size_t(index) + 1];
  return s + (e - s) * t;
}

bool CqPolyline2D::fnIntersectLine(const CqLine2D& line) {
  const int count = fnGetNumberLine();
  for (int i = 0; i < count; ++i) {
    const CqLine2D seg = fnGetLine(i);
    const CqPoint2D d1 = seg.m_ptStart - seg.m_ptEnd;
    const CqPoint2D dL = line.m_ptEnd - line.m_ptStart;
    const CqPoint2D d3 = line.m_ptStart - seg.m_ptStart;
    // u is the position along line and v the position along the segment; both lying within
    // tolerance of 0 to 1 means they cross, and the first crossing segment ends the search.
    const double k = 1.0 / (d1.m_dX * dL.m_dY - d1.m_dY * dL.m_dX);
    const double u = (d3.m_dX * d1.m_dY - d3.m_dY * d1.m_dX) * k;
    const double v = (d3.m_dY * dL.m_dX - d3.m_dX * dL.m_dY) * k;
    // Parallel segments give an infinite k and positions that fail here.
    if (-kGeomTolerance < u && u < 1.0 + kGeomTolerance && -kGeomTolerance < v && v < 1.0 + kGeomTolerance)
      return true;
  }
  return false;
}

bool CqPolyline2D::fnIntersectPoint(const CqPoint2D& p, int& segment, double& t, CqPoint2D* foot) {
  segment = -1;
  double best = DBL_MAX;
  // The feet are compared as they are found: the earliest of equal
  // distances stays, as it would when they were listed first.
  for (int i = 0; i < fnGetNumberLine(); ++i) {
    const CqLine2D seg = fnGetLine(i);
    const CqVector2D d(seg.m_ptEnd - seg.m_ptStart);
    const CqVector2D w(p - seg.m_ptStart);
    // u places the foot of the perpendicular along the segment. A zero-length segment gives NaN,
    // which fails the range test and is skipped. A point beyond every segment's ends finds no
    // foot, so the method returns false.
    const double u = d.fnDotProduct(w) / d.fnDotProduct(d);
    if (!(-kGeomTolerance < u && u < 1.0 + kGeomTolerance)) continue;
    const CqPoint2D q = seg.m_ptStart + CqPoint2D(d.m_dX, d.m_dY) * u;
    const double distance = p.fnFindDistance(q);
    if (distance < best) {
      best = distance;
      segment = i;
      t = u;
      if (foot) *foot = q;
    }
  }
  return segment >= 0;
}

int CqPolyline2D::fnIntersectAxis(double value, bool horizontal, std::vector<double>& out,
                                  std::vector<CqPolyPoint2D>* positions) {
  // Written for the vertical line at x = value; a horizontal line swaps the axes.
  const auto along = [horizontal](const CqPoint2D& p) { return horizontal ? p.m_dY : p.m_dX; };
  const auto across = [horizontal](const CqPoint2D& p) { return horizontal ? p.m_dX : p.m_dY; };
  out.clear();
  if (positions) positions->clear();
  for (int i = 0; i < fnGetNumberLine(); ++i) {
    const CqLine2D seg = fnGetLine(i);
    const double s = along(seg.m_ptStart), e = along(seg.m_ptEnd);
    // This range test has no tolerance, so a value just outside a segment's span skips that
    // segment.
    if (value < std::min(s, e) || value > std::max(s, e)) continue;
    // A segment lying along the line reports only its start, with position 0, and only when that
    // start is within tolerance of the value.
    if (std::fabs(e - s) <= kGeomTolerance) {
      if (std::fabs(value - s) < kGeomTolerance) {
        out.push_back(across(seg.m_ptStart));
        if (positions) positions->emplace_back(i, 0.0);
      }
      continue;
    }
    // A shared vertex is found by both of its segments: vertices (0,0),(2,2),(4,0) cut at x = 2
    // give ys {2, 2}.
    const double u = (value - s) / (e - s);
    if (-kGeomTolerance < u && u < 1.0 + kGeomTolerance) {
      const double a = across(seg.m_ptStart), b = across(seg.m_ptEnd);
      out.push_back(a + (b - a) * u);
      if (positions) positions->emplace_back(i, u);
    }
  }
  return static_cast<int>(out.size());
}

int CqPolyline2D::fnIntersectX(double x, std::vector<double>& ys, std::vector<CqPolyPoint2D>* positions) {
  return fnIntersectAxis(x, false, ys, positions);
}

int CqPolyline2D::fnIntersectY(double y, std::vector<double>& xs, std::vector<CqPolyPoint2D>* positions) {
  return fnIntersectAxis(y, true, xs, positions);
}
