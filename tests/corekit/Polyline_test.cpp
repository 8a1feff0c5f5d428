/*
 * Checks CqPolyline2D, a chain of vertices where segment i joins vertices i and i+1, plus a list
 * of entries added with fnAddParam, a cached bounding rectangle and crossing queries. The tests
 * build chains with fnAddVertex, fnAddLine and fnInsertLine and compare them as vertex lists
 * through fnVertices. Removing segments must keep the entry list in step with them, and the bound
 * changes only on fnFindBoundRect or a shift. The crossing queries read segments through the
 * virtual fnGetLine, which CqReversedSegments overrides to show that a derived class steers them.
 */
#include "corekit/Polyline.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <vector>

namespace {

using P = CqPoint2D;

// Turns the vertices into pairs, so a whole chain can be compared against one V literal.
std::vector<std::pair<double, double>> fnVertices(const CqPolyline2D& line) {
  std::vector<std::pair<double, double>> out;
  for (const auto& v : line.fnGetVertices()) out.emplace_back(v.m_dX, v.m_dY);
  return out;
}
using V = std::vector<std::pair<double, double>>;

// Presents every segment reversed: the queries go through the virtual interface.
class CqReversedSegments : public CqPolyline2D {
 public:
  // Swaps the ends, so parameters along each presented segment run from its end vertex back to its
  // start.
  CqLine2D fnGetLine(int index) override {
    const CqLine2D line = CqPolyline2D::fnGetLine(index);
    return CqLine2D(line.m_ptEnd, line.m_ptStart);
  }
};

}  // namespace

TEST(Polyline, BuildsOneChainWithConnectingSegments) {
  CqPolyline2D line;
  EXPECT_EQ(line.fnGetNumberVertex(), 0);
  EXPECT_EQ(line.fnGetNumberLine(), 0);
  // fnAddVertex returns the new vertex's index; a single vertex makes no segment.
  EXPECT_EQ(line.fnAddVertex(P(0.0, 0.0)), 0);
  EXPECT_EQ(line.fnGetNumberLine(), 0);
  EXPECT_EQ(line.fnAddVertex(P(1.0, 0.0)), 1);
  EXPECT_EQ(line.fnGetNumberLine(), 1);

  CqPolyline2D chain;
  EXPECT_EQ(chain.fnAddLine(P(0.0, 0.0), P(1.0, 0.0)), 0);
  // The start lies 1e-11 from the last vertex, within the join tolerance, so only the end is
  // appended.
  EXPECT_EQ(chain.fnAddLine(P(1.0 + 1e-11, 0.0), P(2.0, 0.0)), 1);  // starts at the last vertex
  EXPECT_EQ(fnVertices(chain), (V{{0, 0}, {1, 0}, {2, 0}}));
  // (5,5) does not meet the last vertex (2,0), so both points are appended: a connecting segment 2
  // appears, the new segment is index 3 and the chain has 5 vertices.
  EXPECT_EQ(chain.fnAddLine(CqLine2D(P(5.0, 5.0), P(6.0, 6.0))), 3);
  EXPECT_EQ(chain.fnGetNumberVertex(), 5);
  const CqLine2D joint = chain.fnGetLine(2);
  EXPECT_EQ(joint.m_ptStart, P(2.0, 0.0));
  EXPECT_EQ(joint.m_ptEnd, P(5.0, 5.0));

  // At the front: one vertex when the segment ends at the first, else two.
  CqPolyline2D front;
  front.fnAddLine(P(0.0, 0.0), P(3.0, 0.0));
  // Its end matches the first vertex, so only (-1,0) goes in front.
  EXPECT_EQ(front.fnInsertLine(P(-1.0, 0.0), P(0.0, 0.0)), 1);
  EXPECT_EQ(front.fnGetNumberVertex(), 3);
  // (-1.5,0) is not the first vertex (-1,0), so both ends go in front.
  EXPECT_EQ(front.fnInsertLine(CqLine2D(P(-2.0, 0.0), P(-1.5, 0.0))), 3);
  EXPECT_EQ(fnVertices(front), (V{{-2, 0}, {-1.5, 0}, {-1, 0}, {0, 0}, {3, 0}}));
  CqPolyline2D empty;
  EXPECT_EQ(empty.fnInsertLine(P(1.0, 1.0), P(2.0, 2.0)), 0);
  EXPECT_EQ(fnVertices(empty), (V{{1, 1}, {2, 2}}));
  empty.fnInsertVertex(P(0.0, 0.0));
  EXPECT_EQ(fnVertices(empty), (V{{0, 0}, {1, 1}, {2, 2}}));

  // Appending joins the chains; reversing turns the vertices only.
  front.fnAddParam(4, 0.25, 0.5);
  front.fnAppend(empty);
  EXPECT_EQ(front.fnGetNumberVertex(), 8);
  front.fnReverse();
  EXPECT_EQ(front.fnGetVertex(0), P(2.0, 2.0));
  EXPECT_EQ(front.fnGetVertex(7), P(-2.0, 0.0));
  double a, b;
  EXPECT_EQ(front.fnGetParam(0, a, b), 4);
  EXPECT_EQ(a, 0.25);
  EXPECT_EQ(b, 0.5);
  // fnGetVertex returns a reference, so this writes the vertex; after the reverse, vertex 1 is
  // (1,1), so t 0.5 gives (5,5) and t 2 extrapolates to 9 + 2·(1−9) = −7.
  front.fnGetVertex(0) = P(9.0, 9.0);
  EXPECT_EQ(front.fnComputePoint(0, 0.5), P(5.0, 5.0));
  EXPECT_EQ(front.fnComputePoint(0, 2.0), P(-7.0, -7.0));
  // Only storage is released; the vertex count stays 8.
  front.fnFreeExtra();
  EXPECT_EQ(front.fnGetNumberVertex(), 8);
}

TEST(Polyline, RemovingSegmentsKeepsTheListsInStep) {
  CqPolyline2D one;
  one.fnAddLine(P(0.0, 0.0), P(1.0, 0.0));
  one.fnAddParam(0, 0, 1);
  // Removing the only segment also drops its start vertex, leaving none.
  one.fnRemoveLine();
  EXPECT_EQ(one.fnGetNumberVertex(), 0);
  one.fnRemoveLine();  // no segment: nothing
  one.fnAddVertex(P(1.0, 1.0));
  // A single vertex forms no segment, so it stays.
  one.fnRemoveLine();
  EXPECT_EQ(one.fnGetNumberVertex(), 1);

  CqPolyline2D three;
  for (int i = 0; i < 3; ++i) {
    three.fnAddLine(P(double(i), 0.0), P(double(i + 1), 0.0));
    three.fnAddParam(i, i / 3.0, (i + 1) / 3.0);
  }
  // The last segment goes together with its entry, so the next fnAddParam lands at index 2.
  three.fnRemoveLine();
  EXPECT_EQ(three.fnGetNumberLine(), 2);
  double a, b;
  EXPECT_EQ(three.fnGetParam(1, a, b), 1);
  EXPECT_DOUBLE_EQ(b, 2 / 3.0);
  three.fnAddParam(9, 0, 0);
  EXPECT_EQ(three.fnGetParam(2, a, b), 9);  // the removed entry is gone

  // Without ranges: only the vertices go.
  CqPolyline2D bare;
  for (int i = 0; i < 4; ++i) bare.fnAddVertex(P(double(i), 0.0));
  bare.fnAddParam(7, 0.5, 0.75);
  // Four vertices and one entry: two removals leave one segment, and entry 7 is no longer at index
  // 0, since the next entry added is found there.
  bare.fnRemoveLine();
  bare.fnRemoveLine();
  EXPECT_EQ(bare.fnGetNumberLine(), 1);
  bare.fnAddParam(8, 0, 1);
  EXPECT_EQ(bare.fnGetParam(0, a, b), 8);
  bare.fnRemoveAll();
  EXPECT_EQ(bare.fnGetNumberVertex(), 0);
}

TEST(Polyline, BoundIsKeptUntilAskedFor) {
  CqPolyline2D line;
  // On an empty chain the bound is left inverted, DBL_MAX for left and top and -DBL_MAX for right
  // and bottom.
  line.fnFindBoundRect();
  EXPECT_EQ(line.fnGetBoundRect().m_dLeft, DBL_MAX);
  EXPECT_EQ(line.fnGetBoundRect().m_dTop, DBL_MAX);
  EXPECT_EQ(line.fnGetBoundRect().m_dRight, -DBL_MAX);
  EXPECT_EQ(line.fnGetBoundRect().m_dBottom, -DBL_MAX);
  line.fnAddVertex(P(1.0, 5.0));
  line.fnAddVertex(P(-3.0, 2.0));
  EXPECT_EQ(line.fnGetBoundRect().m_dLeft, DBL_MAX);  // not recomputed by itself
  // The bound over (1,5) and (-3,2) is left -3, top 2, right 1, bottom 5; top holds the smaller y.
  line.fnFindBoundRect();
  // The shift moves the vertices and the cached bound alike: left -3+10 = 7, bottom 5+100 = 105.
  line += P(10.0, 100.0);
  EXPECT_EQ(line.fnGetVertex(1), P(7.0, 102.0));
  const CqRect2D r = line.fnGetBoundRect();
  EXPECT_EQ(r.m_dLeft, 7);
  EXPECT_EQ(r.m_dTop, 102);
  EXPECT_EQ(r.m_dRight, 11);
  EXPECT_EQ(r.m_dBottom, 105);
  // Clearing the vertices keeps the cached bound, and assignment copies it.
  line.fnRemoveAll();
  EXPECT_EQ(line.fnGetBoundRect().m_dRight, 11);
  CqPolyline2D copy;
  copy = line;
  EXPECT_EQ(copy.fnGetBoundRect().m_dBottom, 105);
}

TEST(Polyline, Crossings) {
  CqPolyline2D peak;
  peak.fnAddVertex(P(0.0, 0.0));
  peak.fnAddVertex(P(1.0, 1.0));
  peak.fnAddVertex(P(2.0, 0.0));
  std::vector<double> ys{42};
  std::vector<CqPolyPoint2D> at;
  // x = 1 meets the peak vertex, which is reported twice, as the end of segment 0 (t 1) and the
  // start of segment 1 (t 0); the 42 already in ys is discarded.
  ASSERT_EQ(peak.fnIntersectX(1, ys, &at), 2);
  EXPECT_EQ(ys, (std::vector<double>{1, 1}));
  EXPECT_EQ(at[0].m_nLine, 0);
  EXPECT_EQ(at[0].m_dParam, 1);
  EXPECT_EQ(at[1].m_nLine, 1);
  EXPECT_EQ(at[1].m_dParam, 0);
  // With no crossing, ys is cleared; a null output for the crossing points is allowed.
  EXPECT_EQ(peak.fnIntersectX(3, ys, nullptr), 0);
  EXPECT_TRUE(ys.empty());
  std::vector<double> xs;
  ASSERT_EQ(peak.fnIntersectY(0.5, xs, &at), 2);
  EXPECT_EQ(xs, (std::vector<double>{0.5, 1.5}));

  // A vertical segment on the line counts once, at its start.
  CqPolyline2D step;
  step.fnAddVertex(P(0.0, 0.0));
  step.fnAddVertex(P(2.0, 0.0));
  step.fnAddVertex(P(2.0, 5.0));
  // x = 2 meets the end of segment 0 and the vertical segment 1 at t 0, giving two results, both
  // at y 0.
  ASSERT_EQ(step.fnIntersectX(2, ys, &at), 2);
  EXPECT_EQ(ys, (std::vector<double>{0, 0}));
  EXPECT_EQ(at[1].m_nLine, 1);
  EXPECT_EQ(at[1].m_dParam, 0);

  EXPECT_TRUE(peak.fnIntersectLine(CqLine2D(P(0.0, 1.0), P(2.0, 1.0))));  // through the peak vertex
  EXPECT_FALSE(peak.fnIntersectLine(CqLine2D(P(0.0, 1.5), P(2.0, 1.5))));
  EXPECT_FALSE(CqPolyline2D().fnIntersectLine(CqLine2D(P(0.0, 0.0), P(1.0, 1.0))));
  // (5,5)–(6,6) lies on the line of segment 0 but beyond its end.
  EXPECT_FALSE(peak.fnIntersectLine(CqLine2D(P(5.0, 5.0), P(6.0, 6.0))));  // parallel to the first

  // The nearest foot: ties keep the earlier segment.
  int segment = 7;
  double t = -1;
  CqPoint2D foot;
  // (1,0) is sqrt(0.5) from both segments, with feet at (0.5,0.5) and (1.5,0.5); segment 0 wins
  // the tie.
  ASSERT_TRUE(peak.fnIntersectPoint(P(1.0, 0.0), segment, t, &foot));
  EXPECT_EQ(segment, 0);
  EXPECT_DOUBLE_EQ(t, 0.5);
  EXPECT_EQ(foot, P(0.5, 0.5));
  // On segment 1, from (1,1) to (2,0), the foot is (1.5,0.5) at t 0.5, while segment 0's foot
  // would fall past its end at t 1.1.
  ASSERT_TRUE(peak.fnIntersectPoint(P(1.6, 0.6), segment, t, nullptr));
  EXPECT_EQ(segment, 1);
  t = 0.125;
  // Both feet fall before their segment starts, at t -2.5, so the call returns false, sets segment
  // to -1 and leaves t untouched.
  EXPECT_FALSE(peak.fnIntersectPoint(P(-5.0, 0.0), segment, t, &foot));  // beyond the first end
  EXPECT_EQ(segment, -1);
  EXPECT_EQ(t, 0.125);

  // Queries see the segments the derived class presents.
  CqReversedSegments reversed;
  reversed.fnAddVertex(P(0.0, 0.0));
  reversed.fnAddVertex(P(4.0, 0.0));
  // Seen reversed, the segment runs from (4,0) to (0,0), so the foot at x 1 lies at t (4−1)/4 =
  // 0.75.
  ASSERT_TRUE(reversed.fnIntersectPoint(P(1.0, 3.0), segment, t, nullptr));
  EXPECT_DOUBLE_EQ(t, 0.75);
  ASSERT_EQ(reversed.fnIntersectX(1, ys, &at), 1);
  EXPECT_DOUBLE_EQ(at[0].m_dParam, 0.75);
}
