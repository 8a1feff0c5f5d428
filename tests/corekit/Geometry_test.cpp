/*
 * Checks the 2D and 3D geometry types through gtest cases. They cover tolerance-based equality and
 * exact 3D comparison, angles, normalising, segment intersection and nearest points, line
 * rasterising into a callback and into true-colour and palette images, and rectangle
 * classification, union and intersection, integer conversion and matrix transforms. Most tests run
 * a table of cases in a loop and stream each case's inputs into the failure message, so a failing
 * row can be identified.
 */
#include "corekit/Geometry.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "corekit/Image.h"
#include "corekit/Matrix2D.h"
#include "ScratchFolder.h"

namespace {

// The table brackets the 1e-10 tolerance from both sides: 5e-11 lies inside it and 2e-10 of either
// sign lies outside, so == and != must flip together in every row.
TEST(Point2D, EqualityUsesTheToleranceOnBothSides) {
  struct Case {
    double dx;
    bool equal, unequal;
  };
  const Case cases[] = {
      {0, true, false},
      {5e-11, true, false},
      {2e-10, false, true},
      {-2e-10, false, true},
  };
  for (const auto& c : cases) {
    // Only x moves, and the same rows run on CqVector2D, so points and vectors must share one
    // rule.
    const CqPoint2D a(1.0, 2.0), b(1.0 + c.dx, 2.0);
    EXPECT_EQ(a == b, c.equal) << c.dx;
    EXPECT_EQ(a != b, c.unequal) << c.dx;
    const CqVector2D va(1.0, 2.0), vb(1.0 + c.dx, 2.0);
    EXPECT_EQ(va == vb, c.equal) << c.dx;
    EXPECT_EQ(va != vb, c.unequal) << c.dx;
  }
  // A difference of exactly the tolerance is neither equal nor unequal.
  const CqPoint2D zero(0.0, 0.0), edge(1e-10, 0.0);
  EXPECT_FALSE(zero == edge);
  EXPECT_FALSE(zero != edge);
}

TEST(Point3D, ComparesExactly) {
  // The 1e-12 difference is far below the 2D tolerance yet still makes the 3D points unequal. The
  // distance is sqrt(4 + 9 + 36) = 7.
  EXPECT_TRUE(CqPoint3D(1, 2, 3) == CqPoint3D(1.0, 2.0, 3.0));
  EXPECT_TRUE(CqPoint3D(1.0, 2.0, 3.0) != CqPoint3D(1.0, 2.0, 3.0 + 1e-12));
  EXPECT_DOUBLE_EQ(CqPoint3D(0, 0, 0).fnFindDistance(CqPoint3D(2, 3, 6)), 7.0);
}

TEST(Point2D, ArithmeticAndConversions) {
  CqPoint2D p(1.5, -2.5);
  p += CqPoint2D(1.0, 1.0);
  EXPECT_EQ(p, CqPoint2D(2.5, -1.5));
  EXPECT_EQ(p * 2.0, CqPoint2D(5.0, -3.0));
  EXPECT_EQ(p / 0.5, CqPoint2D(5.0, -3.0));
  EXPECT_EQ(p - CqPoint2D(0.5, 0.5), CqPoint2D(2.0, -2.0));
  // The conversion truncates toward zero on both signs: 2.9 becomes 2 and -2.9 becomes -2.
  const CPoint ip = CqPoint2D(2.9, -2.9);  // truncated, not rounded
  EXPECT_EQ(ip, CPoint(2, -2));
  EXPECT_EQ(CqPoint2D(3, 4).fnFindDistance(CqPoint2D(0, 0)), 5.0);
  EXPECT_EQ(CqPolyPoint2D().m_nLine, -1);
}

TEST(Point2D, DirectionSeenFromAnotherPoint) {
  struct Case {
    CqPoint2D p;
    double degrees;
  };
  const CqPoint2D origin(0.0, 0.0);
  // Angles are degrees of the direction from the origin to p, with +y at 90. (-1, 0) gives 180
  // rather than -180, and a point on the origin gives 0.
  const Case cases[] = {
      {{0.0, 5.0}, 90}, {{0.0, -5.0}, -90}, {{-1.0, 0.0}, 180}, {{1.0, 1.0}, 45}, {{0.0, 0.0}, 0}, {{1.0, -1.0}, -45},
  };
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(c.p.fnComputeAngle(origin), c.degrees) << c.p.m_dX << "," << c.p.m_dY;
  // With true the result is in radians: -pi/2 for straight down.
  EXPECT_DOUBLE_EQ(CqPoint2D(0.0, -5.0).fnComputeAngle(origin, true), -q32GetPi() / 2);
}

TEST(Vector2D, AngleBetweenVectorsIsClampedToTheDomainOfArccos) {
  const CqVector2D v(0.1, 0.7);
  // Exact 0 and 180 are expected because rounding can push the cosine just past ±1; the clamp
  // keeps arccos from returning NaN there.
  EXPECT_EQ(v.fnIntersectAngle(v), 0.0);
  CqVector2D n(v);
  n.fnNegate();
  EXPECT_DOUBLE_EQ(v.fnIntersectAngle(n), 180.0);
  EXPECT_DOUBLE_EQ(CqVector2D(1.0, 0.0).fnIntersectAngle(CqVector2D(0.0, 3.0)), 90.0);
  EXPECT_NEAR(CqVector2D(1.0, 0.0).fnIntersectAngle(CqVector2D(1.0, 1.0)), 45.0, 1e-12);
}

TEST(Vector2D, NormalizeDropsTinyVectors) {
  // A length of 1e-11 counts as zero, so normalising yields (0, 0) instead of a unit vector. (3,
  // 4) has length 5 and gives (0.6, 0.8).
  CqVector2D tiny(1e-11, 0.0);
  tiny.fnNormalize();
  EXPECT_EQ(tiny.m_dX, 0.0);
  EXPECT_EQ(tiny.m_dY, 0.0);
  CqVector2D v(3.0, 4.0);
  v.fnNormalize();
  EXPECT_DOUBLE_EQ(v.m_dX, 0.6);
  EXPECT_DOUBLE_EQ(v.m_dY, 0.8);
  EXPECT_TRUE(CqVector2D(5e-11, -5e-11).fnIsZeroVector());
}

TEST(Line2D, SegmentIntersections) {
  struct Case {
    CqLine2D a, b;
    bool hit;
    double t;
    CqPoint2D at;
  };
  // t is the parameter along a where the hit lies, at is the point. For the cross, t = 0.5 gives
  // (1, 1).
  const Case cases[] = {
      // a cross
      {{{0.0, 0.0}, {2.0, 2.0}}, {{0.0, 2.0}, {2.0, 0.0}}, true, 0.5, {1.0, 1.0}},
      // meeting at an end point of both
      {{{0.0, 0.0}, {1.0, 0.0}}, {{1.0, 0.0}, {1.0, 5.0}}, true, 1.0, {1.0, 0.0}},
      {{{0.0, 0.0}, {1.0, 0.0}}, {{0.0, 0.0}, {0.0, 5.0}}, true, 0.0, {0.0, 0.0}},
      // parallel, and collinear overlapping: never an intersection
      {{{0.0, 0.0}, {1.0, 0.0}}, {{0.0, 1.0}, {1.0, 1.0}}, false, 0, {}},
      {{{0.0, 0.0}, {2.0, 0.0}}, {{1.0, 0.0}, {3.0, 0.0}}, false, 0, {}},
      // the lines cross beyond the segments
      {{{0.0, 0.0}, {1.0, 1.0}}, {{3.0, 0.0}, {3.0, 5.0}}, false, 0, {}},
  };
  for (const auto& c : cases) {
    // The sentinels detect any write to t or the point when no intersection is reported.
    double t = -7;
    CqPoint2D at(-7.0, -7.0);
    EXPECT_EQ(c.a.fnIntersectLine(c.b, t, &at), c.hit);
    if (c.hit) {
      EXPECT_DOUBLE_EQ(t, c.t);
      EXPECT_EQ(at, c.at);
    } else {
      EXPECT_EQ(t, -7);  // nothing written on failure
      EXPECT_EQ(at, CqPoint2D(-7.0, -7.0));
    }
  }
}

TEST(Line2D, NearestPointAndPointOnLine) {
  const CqLine2D l({0.0, 0.0}, {4.0, 0.0});
  double t;
  CqPoint2D foot;
  // The perpendicular from (1, 3) meets the x-axis segment at x = 1, and t = 1 / 4 = 0.25. For (6,
  // -1), t = 6 / 4 = 1.5 lies past the end.
  EXPECT_TRUE(l.fnFindNearestPoint({1.0, 3.0}, t, &foot));
  EXPECT_DOUBLE_EQ(t, 0.25);
  EXPECT_EQ(foot, CqPoint2D(1.0, 0.0));
  // Beyond the end: false, yet t and the foot are set.
  EXPECT_FALSE(l.fnFindNearestPoint({6.0, -1.0}, t, &foot));
  EXPECT_DOUBLE_EQ(t, 1.5);
  EXPECT_EQ(foot, CqPoint2D(6.0, 0.0));
  // Parameters outside [0, 1] extrapolate: -0.5 * 4 = -2.
  EXPECT_EQ(l.fnComputePointOnLine(-0.5), CqPoint2D(-2.0, 0.0));
  EXPECT_DOUBLE_EQ(l.fnFindLength(), 4.0);

  // Only points on the segment pass; the endpoints give t exactly 0 and 1.
  EXPECT_TRUE(l.fnIntersectPoint({0.0, 0.0}, t));
  EXPECT_EQ(t, 0.0);
  EXPECT_TRUE(l.fnIntersectPoint({4.0, 0.0}, t));
  EXPECT_EQ(t, 1.0);
  EXPECT_TRUE(l.fnIntersectPoint({3.0, 0.0}, t));
  EXPECT_DOUBLE_EQ(t, 0.75);
  EXPECT_FALSE(l.fnIntersectPoint({3.0, 0.001}, t));
  EXPECT_FALSE(l.fnIntersectPoint({5.0, 0.0}, t));
}

// The pixels are recorded in visiting order, so the tests check both the pixel set and the walking
// direction.
std::vector<std::pair<int, int>> fnPixels(const CqLine2D& l) {
  std::vector<std::pair<int, int>> out;
  l.fnRasterizePixels([&](int x, int y) { out.emplace_back(x, y); });
  return out;
}

TEST(Line2D, RasterizesWithBothEndsAndRoundedEndPoints) {
  using P = std::vector<std::pair<int, int>>;
  // The ends round to x 0 and 4, and both end pixels are drawn, giving five pixels.
  EXPECT_EQ(fnPixels({{0.4, 0.4}, {3.6, 0.4}}), (P{{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}}));
  // Both ends round to (2, 2), so a single pixel results.
  EXPECT_EQ(fnPixels({{2.2, 2.3}, {2.4, 1.6}}), (P{{2, 2}}));
  // A steep line advances y by one per pixel and moves x over at the midpoint.
  EXPECT_EQ(fnPixels({{0.0, 0.0}, {1.0, 3.0}}), (P{{0, 0}, {0, 1}, {1, 2}, {1, 3}}));
  // A reversed line is walked from its start toward its end.
  EXPECT_EQ(fnPixels({{3.0, 1.0}, {0.0, 0.0}}), (P{{3, 1}, {2, 1}, {1, 0}, {0, 0}}));
  // Rounding truncates toward zero after adding 0.5: -2 lands on -1.
  EXPECT_EQ(fnPixels({{0.0, 0.0}, {-2.0, -2.0}}), (P{{0, 0}, {-1, -1}}));
}

// The pixels of the image that hold `ink`, row by row.
std::vector<std::pair<int, int>> fnInked(const CqImage& image, const CqColor& ink) {
  // Row-by-row order matches the order in which the case tables list pixels.
  std::vector<std::pair<int, int>> out;
  for (int y = 0; y < int(image.fnGetHeight()); ++y)
    for (int x = 0; x < int(image.fnGetWidth()); ++x)
      if (image.fnGetPixelColor(x, y).fnIsEqual(ink, false)) out.emplace_back(x, y);
  return out;
}

TEST(Line2D, RasterizesIntoAnImageSkippingPixelsOutside) {
  CqScratchFolder scratch;
  using P = std::vector<std::pair<int, int>>;
  const CqColor paper(10, 20, 30, 255), ink(200, 100, 50, 255);
  // A 5 x 3 image at 24 bits; each case refills it with paper, so strokes from earlier cases
  // cannot leak into later results.
  CqImage image(5, 3, 24);
  struct Case {
    CqLine2D line;
    P pixels;
  };
  // Row y = 5 lies below the 3 rows and so draws nothing. The 1e12 and 1e15 ends check that
  // clipping happens before the walk.
  const Case cases[] = {
      {{{0.4, 0.4}, {3.6, 0.4}}, {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}}},
      {{{2.2, 2.3}, {2.4, 1.6}}, {{2, 2}}},
      // Partly and wholly outside: only the pixels inside, without error.
      {{{-3.0, 1.0}, {8.0, 1.0}}, {{0, 1}, {1, 1}, {2, 1}, {3, 1}, {4, 1}}},
      {{{-2.0, -2.0}, {2.0, 2.0}}, {{0, 0}, {1, 1}, {2, 2}}},
      {{{-9.0, 5.0}, {9.0, 5.0}}, {}},
      // Ends far beyond the image still draw the part inside, quickly.
      {{{-1e12, 1.0}, {1e12, 1.0}}, {{0, 1}, {1, 1}, {2, 1}, {3, 1}, {4, 1}}},
      {{{2.0, -1e15}, {2.0, 1e15}}, {{2, 0}, {2, 1}, {2, 2}}},
      // Ends that are no numbers draw nothing.
      {{{std::nan(""), 0.0}, {3.0, 0.0}}, {}},
      {{{0.0, 0.0}, {INFINITY, 0.0}}, {}},
  };
  for (const auto& c : cases) {
    image.fnFill(paper);
    c.line.fnRasterize(image, ink);
    EXPECT_EQ(fnInked(image, ink), c.pixels) << c.line.m_ptStart.m_dX << "," << c.line.m_ptStart.m_dY << " - "
                                             << c.line.m_ptEnd.m_dX << "," << c.line.m_ptEnd.m_dY;
  }

  // An empty image is left alone.
  CqImage none;
  // An image without pixels must neither be written nor be given a size.
  CqLine2D({0.0, 0.0}, {3.0, 3.0}).fnRasterize(none, ink);
  EXPECT_TRUE(none.fnIsEmpty());
}

TEST(Line2D, RasterizesIntoAPaletteImageByColourIndex) {
  CqScratchFolder scratch;
  // RGBQUAD stores blue, green, red, reserved, so entry 2 is red and entry 3 is green.
  const RGBQUAD table[4] = {{0, 0, 0, 0}, {255, 255, 255, 0}, {0, 0, 255, 0}, {0, 255, 0, 0}};  // blue first
  // At 4 bits two pixels share a byte, so columns 1 and 3 share bytes with columns 0 and 2.
  CqImage image(4, 2, 4, table, 4);
  const CqColor white(255, 255, 255, 255), red(255, 0, 0, 255), black(0, 0, 0, 255);
  image.fnFill(white);
  // Odd columns only: each byte keeps its other nibble.
  CqLine2D({1.0, 0.0}, {1.0, 1.0}).fnRasterize(image, red);
  // A colour missing from the table falls back to index 0, which is black here.
  CqLine2D({3.0, 0.0}, {3.0, 0.0}).fnRasterize(image, CqColor(1, 2, 3, 255));  // not in the table: index 0
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 4; ++x) {
      const CqColor expected = x == 1 ? red : (x == 3 && y == 0) ? black : white;
      EXPECT_TRUE(image.fnGetPixelColor(x, y).fnIsEqual(expected, false)) << x << "," << y;
    }
}

TEST(Rect2D, EmptyAndNullClassification) {
  struct Case {
    CqRect2D r;
    bool empty, null;
  };
  // The rows show that zero width with height 5 is not empty. Null needs every coordinate at zero
  // within the tolerance, as the 1e-11 row shows.
  const Case cases[] = {
      {{0, 0, 0, 5}, false, false},
      {{3, 3, 3, 3}, true, false},
      {{0, 0, 0, 0}, true, true},
      {{1e-11, 0, 0, 0}, true, true},
      {{0, 0, 10, 10}, false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.r.fnIsRectEmpty(), c.empty);
    EXPECT_EQ(c.r.fnIsRectNull(), c.null);
  }
}

// The 1e-9 slack absorbs rounding from the rotation matrix in the transform test.
void fnExpectRect(const CqRect2D& r, double l, double t, double rt, double b) {
  EXPECT_NEAR(r.m_dLeft, l, 1e-9);
  EXPECT_NEAR(r.m_dTop, t, 1e-9);
  EXPECT_NEAR(r.m_dRight, rt, 1e-9);
  EXPECT_NEAR(r.m_dBottom, b, 1e-9);
}

TEST(Rect2D, UnionAndIntersectionTreatEmptyAsAbsent) {
  const CqRect2D a(0, 0, 10, 10), b(20, 5, 30, 8), none;
  CqRect2D r(a);
  // An empty operand is ignored by union on either side, so the result is the other rectangle.
  r |= none;
  fnExpectRect(r, 0, 0, 10, 10);
  r = none;
  r |= a;
  fnExpectRect(r, 0, 0, 10, 10);
  r.fnUnionRect(a, b);
  fnExpectRect(r, 0, 0, 30, 10);
  r.fnUnionRect(none, b);
  fnExpectRect(r, 20, 5, 30, 8);

  // Disjoint: false, and the crossed edges stay.
  EXPECT_FALSE(r.fnIntersectRect(a, b));
  fnExpectRect(r, 20, 5, 10, 8);
  // The empty first operand counts as absent, so the result is b unchanged, yet it still reports
  // false.
  EXPECT_FALSE(r.fnIntersectRect(CqRect2D(3, 3, 3, 3), b));
  fnExpectRect(r, 20, 5, 30, 8);
  EXPECT_TRUE(r.fnIntersectRect(a, CqRect2D(5, -5, 15, 5)));
  fnExpectRect(r, 5, 0, 10, 5);
  // Touching edges have no area.
  EXPECT_FALSE(r.fnIntersectRect(a, CqRect2D(10, 0, 20, 10)));

  r = a;
  r &= CqRect2D(5, 5, 50, 50);
  fnExpectRect(r, 5, 5, 10, 10);
  // Intersecting with an empty rectangle leaves r unchanged.
  r &= none;
  fnExpectRect(r, 5, 5, 10, 10);
  r = CqRect2D(4, 4, 4, 4);  // empty: takes the other
  r &= a;
  fnExpectRect(r, 0, 0, 10, 10);
  r &= CqRect2D(20, 20, 30, 30);  // disjoint: the crossed edges stay
  fnExpectRect(r, 20, 20, 10, 10);
}

TEST(Rect2D, PointsOnTheEdgesAreInside) {
  const CqRect2D r(0, 0, 10, 20);
  // All four edges are inclusive, including the far corner (10, 20).
  for (const CqPoint2D& p : {CqPoint2D(0.0, 0.0), CqPoint2D(10.0, 20.0), CqPoint2D(10.0, 5.0), CqPoint2D(3.0, 20.0)})
    EXPECT_TRUE(r.fnPtInRect(p));
  EXPECT_FALSE(r.fnPtInRect(CqPoint2D(10.001, 5.0)));
  EXPECT_FALSE(r.fnPtInRect(CqPoint2D(5.0, -0.001)));
}

TEST(Rect2D, ConvertsToAnIntegerRectangleThatCoversIt) {
  struct Case {
    CqRect2D r;
    CRect expected;
  };
  // Left and top truncate toward zero (-1.5 becomes -1). Right and bottom round up and add one:
  // 9.5 becomes 11 and 4.00001 becomes 6. 3 + 5e-11 counts as 3, so it becomes 4.
  const Case cases[] = {
      {{0, 0, 10, 10}, {0, 0, 11, 11}},
      {{0, 0, 9.5, 9.5}, {0, 0, 11, 11}},
      {{1.7, 2.2, 3.0 + 5e-11, 4.00001}, {1, 2, 4, 6}},
      {{-1.5, -2.5, 0, 0}, {-1, -2, 1, 1}},
  };
  for (const auto& c : cases) EXPECT_EQ(static_cast<CRect>(c.r), c.expected);
  EXPECT_EQ(CqRect2D(RECT{1, 2, 3, 4}).m_dBottom, 4.0);
}

TEST(Rect2D, OffsetInflateAndCorners) {
  CqRect2D r(0, 0, 10, 20);
  // Inflation grows each side: dx = 2 widens left and right, while dy = -3 moves top down and
  // bottom up.
  r.fnInflateRect(2, -3);
  fnExpectRect(r, -2, 3, 12, 17);
  r += CqPoint2D(1.0, 1.0);
  fnExpectRect(r, -1, 4, 13, 18);
  // The corner accessors return references into the rectangle, so assigning to them moves its
  // edges.
  r.fnTopLeft() = CqPoint2D(0.0, 0.0);
  r.fnBottomRight().m_dX = 5;
  fnExpectRect(r, 0, 0, 5, 18);
  EXPECT_EQ(r.fnWidth(), 5);
  EXPECT_EQ(r.fnHeight(), 18);
}

TEST(Rect2D, TransformByMatrix) {
  CqMatrix2D m;
  CqRect2D r(0, 0, 10, 20);
  // Rotating by 90 maps corner (10, 20) to (-20, 10), and the box is rebuilt from the mapped
  // corners.
  m.fnRotate(90);
  r.fnTransform(m);
  fnExpectRect(r, -20, 0, 0, 10);

  // A pure scale maps only the two corners: a negative scale crosses them.
  r = CqRect2D(1, 1, 2, 3);
  // The expected values show that m now holds the scale alone: (1, 1) goes to (-2, 2) and (2, 3)
  // goes to (-4, 6).
  m.fnScale(-2, 2);
  r.fnTransform(m);
  fnExpectRect(r, -2, 2, -4, 6);

  r = CqRect2D(1, 1, 2, 3);
  // Again only the translation applies: (1, 1) goes to (6, 0) and (2, 3) goes to (7, 2).
  m.fnTranslate(5, -1);
  r.fnTransform(m);
  fnExpectRect(r, 6, 0, 7, 2);

  // A mirror with a translation is no translation: the bounding box.
  r = CqRect2D(1, 1, 2, 3);
  // The expected box shows x maps to 10 - x with y unchanged, so x 1 and 2 become 9 and 8, and the
  // box is sorted.
  m = CqMatrix2D(-1, 1, 0, 0, 10, 0);
  r.fnTransform(m);
  fnExpectRect(r, 8, 1, 9, 3);
}

}  // namespace
