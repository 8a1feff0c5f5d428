// An open polyline: one chain of vertices whose consecutive pairs are its
// segments, with an optional list telling for each segment its source and
// the parameter range of that source it covers (a flattened curve's pieces).
//
// The segment interface is virtual so that a derived class may present its
// segments otherwise. Indexes are the caller's to keep valid.
#pragma once

#include <vector>

#include "corekit/Geometry.h"

class CqPolyline2D {
 public:
  CqPolyline2D() = default;
  CqPolyline2D(const CqPolyline2D&) = default;
  CqPolyline2D& operator=(const CqPolyline2D&) = default;
  virtual ~CqPolyline2D() = default;

  // --- the segment interface ---
  // Vertex count − 1; 0 below two vertices.
  virtual int fnGetNumberLine() const;
  // Segment i: vertex i to vertex i + 1.
  virtual CqLine2D fnGetLine(int index);
  // The source of segment i; its parameter range in start and end.
  virtual int fnGetParam(int index, double& start, double& end) const;
  virtual void fnAddParam(int source, double start, double end);
  // Removes the last segment (and its source and range where the lists
  // have them); nothing without a segment.
  virtual void fnRemoveLine();

  // --- vertices ---
  int fnGetNumberVertex() const { return static_cast<int>(m_arrVertex.size()); }
  CqPoint2D fnGetVertex(int index) const { return m_arrVertex[static_cast<size_t>(index)]; }
  CqPoint2D& fnGetVertex(int index) { return m_arrVertex[static_cast<size_t>(index)]; }
  const std::vector<CqPoint2D>& fnGetVertices() const { return m_arrVertex; }
  CqRect2D fnGetBoundRect() const { return m_rcBound; }
  // The bounding box of the vertices (with none: left and top the largest
  // double, right and bottom its negative).
  void fnFindBoundRect();
  // Moves every vertex and the stored bound by p.
  CqPolyline2D& operator+=(const CqPoint2D& p);

  // Returns the index of the new vertex.
  int fnAddVertex(const CqPoint2D& p);
  void fnInsertVertex(const CqPoint2D& p);
  // Appends a segment, joined to the chain by a connecting segment when its
  // start is not the last vertex. Returns fnGetNumberLine() − 1.
  int fnAddLine(const CqPoint2D& start, const CqPoint2D& end);
  int fnAddLine(const CqLine2D& line) { return fnAddLine(line.m_ptStart, line.m_ptEnd); }
  // Puts a segment before the first one (with a connecting segment when its
  // end is not the first vertex). Returns fnGetNumberLine() − 1.
  int fnInsertLine(const CqPoint2D& start, const CqPoint2D& end);
  int fnInsertLine(const CqLine2D& line) { return fnInsertLine(line.m_ptStart, line.m_ptEnd); }
  // Appends the other's vertices; the lists and the bound stay.
  void fnAppend(const CqPolyline2D& other);
  // Reverses the vertices (not the lists).
  void fnReverse();
  // Removes every vertex and empties the lists; the bound stays.
  void fnRemoveAll();
  void fnFreeExtra();

  // --- queries ---
  // start + (end − start)·t of segment i (t not limited).
  CqPoint2D fnComputePoint(int index, double t);
  // Whether some segment crosses `line` (ends included within the tolerance).
  bool fnIntersectLine(const CqLine2D& line);
  // The perpendicular foot of p nearest to p over the segments whose foot
  // lies on them: segment, position and (when asked) the foot. False, with
  // segment −1, when no foot lies on a segment; ties keep the earlier one.
  bool fnIntersectPoint(const CqPoint2D& p, int& segment, double& t, CqPoint2D* foot);
  // The crossings with the vertical line at x: the y of each and (when
  // asked) its segment and position. A line through a shared vertex is
  // reported by both segments; a vertical segment on the line once, at its
  // start. Returns how many there are.
  int fnIntersectX(double x, std::vector<double>& ys, std::vector<CqPolyPoint2D>* positions);
  // The same for the horizontal line at y, with x and y exchanged.
  int fnIntersectY(double y, std::vector<double>& xs, std::vector<CqPolyPoint2D>* positions);

 protected:
  std::vector<CqPoint2D> m_arrVertex;
  std::vector<unsigned> m_arrSource;
  std::vector<double> m_arrParam;
  CqRect2D m_rcBound;

 private:
  int fnIntersectAxis(double value, bool horizontal, std::vector<double>& out, std::vector<CqPolyPoint2D>* positions);
};
