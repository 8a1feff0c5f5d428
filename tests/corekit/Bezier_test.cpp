/*
 * Tests cubic and quadratic Bezier curves: evaluation, derivatives, splitting, reversing,
 * crossings with axis lines and segments, length, flattening into polylines, drawing and the
 * binary archive form. The unit tests use fixed curves whose answers are worked by hand. The peer
 * tests draw seeded random curves, write each curve and this code's results as lines of hex floats
 * into a text job, and run bezier_peer.py from the test data folder on it. fnRunPeer fails the
 * test if the script exits nonzero and prints the script's last report line. The archive test runs
 * its own short Python script to read and write the 64-byte form.
 */
#include "corekit/Bezier.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <limits>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "ScratchFolder.h"
#include "TestPeers.h"
#include "corekit/Color.h"
#include "corekit/Image.h"
#include "corekit/Polyline.h"
#include "platform/Archive.h"
#include "platform/Exceptions.h"
#include "platform/File.h"

namespace {

using P = CqPoint2D;

// %a prints the exact bits of the double, so the peer reads back the same value; 64 bytes is ample
// for any hex double.
std::string fnHex(double v) {
  char text[64];
  std::snprintf(text, sizeof text, "%a", v);
  return text;
}

// The tolerance is absolute and per coordinate; pass 0 to demand exact equality, as the archive
// test does.
void fnExpectPoint(const CqPoint2D& got, double x, double y, double tol = 1e-12) {
  EXPECT_NEAR(got.m_dX, x, tol);
  EXPECT_NEAR(got.m_dY, y, tol);
}

// Random cubics on a quarter-pixel grid, so both sides read the same numbers.
class CqCurveMaker {
 public:
  // A fixed seed makes every run draw the same curves; size is the top of the coordinate range.
  explicit CqCurveMaker(unsigned seed, double size = 200) : m_rng(seed), m_size(size) {}
  // Draws an integer from 0 to size*4 inclusive and divides by 4, e.g. size 200 gives 0, 0.25, ...
  // 200; quarters are exact in binary, so the hex text loses nothing.
  double fnCoord() { return std::uniform_int_distribution<int>(0, int(m_size * 4))(m_rng) / 4.0; }
  P fnPoint() { return P(fnCoord(), fnCoord()); }
  CqCubicBezier2D fnCubic() { return CqCubicBezier2D(fnPoint(), fnPoint(), fnPoint(), fnPoint()); }
  CqQuadBezier2D fnQuad() { return CqQuadBezier2D(fnPoint(), fnPoint(), fnPoint()); }

 private:
  std::mt19937 m_rng;
  double m_size;
};

// Uses the absolute path when it is executable, else leaves python3 to the PATH search.
std::string fnPython() { return access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3"; }

// Runs the peer script on a job; its report goes to the test's output.
void fnRunPeer(const CqScratchFolder& scratch, const std::string& mode, const std::string& job) {
  // Job and log files are named after the mode, so several runs in one scratch folder don't
  // overwrite each other.
  const auto jobPath = scratch / (mode + ".job");
  const auto logPath = scratch / (mode + ".log");
  fnWriteTestFile(jobPath, job);
  // The script gets the mode and the job path as arguments; its output is captured in the log
  // file.
  const int rc = fnRunProgram({fnPython(), std::string(TAMSO_TEST_DATA) + "/bezier_peer.py", mode, jobPath.string()},
                              logPath);
  const std::string log = fnReadTestFile(logPath);
  EXPECT_EQ(rc, 0) << log;
  // Searching back from size()-2 skips a trailing newline, so the last line is found; with no
  // earlier newline rfind gives npos, and npos+1 wraps to 0, printing the whole log.
  std::printf("%s: %s", mode.c_str(), log.substr(log.rfind('\n', log.size() - 2) + 1).c_str());
}

// Counts the lines of the polyline the curve flattens to at the given tolerance.
int fnSegments(const CqCubicBezier2D& c, double tolerance) {
  CqPolyline2D line;
  c.fnTessellate(line, tolerance);
  return line.fnGetNumberLine();
}

}  // namespace

TEST(Bezier, EvaluationGivesTheEndPointsExactlyAtAndBeyondTheEnds) {
  const CqQuadBezier2D quad(P(0.0, 0.0), P(1.0, 2.0), P(2.0, 0.0));
  fnExpectPoint(quad.fnComputeValue(0.5), 1, 1);
  const CqCubicBezier2D cubic(P(0.1, 0.2), P(3.0, 7.0), P(-4.0, 2.0), P(9.3, -1.7));
  // Parameters just outside or barely inside the ends must give the end coordinates exactly, not
  // merely close, e.g. t = 5e-11 gives x exactly 0.1.
  for (double t : {-0.5, -1e-300, 0.0, 5e-11}) {
    EXPECT_EQ(cubic.fnComputeValue(t).m_dX, 0.1);
    EXPECT_EQ(quad.fnComputeValue(t).m_dY, 0.0);
  }
  for (double t : {0.99999999995, 1.0, 1.5}) {
    EXPECT_EQ(cubic.fnComputeValue(t).m_dX, 9.3);
    EXPECT_EQ(cubic.fnComputeValue(t).m_dY, -1.7);
    EXPECT_EQ(quad.fnComputeValue(t).m_dX, 2.0);
  }
  // Inside, the curve is the Bernstein sum of its points.
  for (double t : {0.1, 0.25, 0.5, 0.8}) {
    const double w[4] = {CqCubicBezier2D::fnBernstein0(t), CqCubicBezier2D::fnBernstein1(t),
                         CqCubicBezier2D::fnBernstein2(t), CqCubicBezier2D::fnBernstein3(t)};
    EXPECT_NEAR(w[0] + w[1] + w[2] + w[3], 1, 1e-15);
    double x = 0, y = 0;
    for (int i = 0; i < 4; ++i) {
      x += w[i] * cubic.fnGetControlPoint(i).m_dX;
      y += w[i] * cubic.fnGetControlPoint(i).m_dY;
    }
    fnExpectPoint(cubic.fnComputeValue(t), x, y);
  }
  // Bernstein3(1e-11) must be exactly 0, while Bernstein0(2) = (1-2)^3 = -1 shows the weights are
  // not clamped outside [0, 1].
  EXPECT_EQ(CqCubicBezier2D::fnBernstein0(0), 1);
  EXPECT_EQ(CqCubicBezier2D::fnBernstein3(1e-11), 0);
  EXPECT_EQ(CqCubicBezier2D::fnBernstein0(2), -1);

  // Derivatives: the end formulas, and the polynomial's inside.
  fnExpectPoint(cubic.fnDerivative1(-1), 3 * 2.9, 3 * 6.8);
  fnExpectPoint(cubic.fnDerivative1(2), 3 * 13.3, 3 * -3.7);
  // Second derivatives at the ends: 6*(P2-2*P1+P0) and 6*(P3-2*P2+P1), e.g. x at 0 is 6*(-4 - 6 +
  // 0.1).
  fnExpectPoint(cubic.fnDerivative2(0), 6 * (-4.0 - 6.0 + 0.1), 6 * (2.0 - 14.0 + 0.2));
  fnExpectPoint(cubic.fnDerivative2(1), 6 * (9.3 + 8.0 + 3.0), 6 * (-1.7 - 4.0 + 7.0), 1e-12);
  // Central differences with h = 1e-6 have error of order h squared plus rounding, hence the
  // looser tolerances.
  const double h = 1e-6, t = 0.3;
  const CqPoint2D numeric = (cubic.fnComputeValue(t + h) - cubic.fnComputeValue(t - h)) / (2 * h);
  fnExpectPoint(cubic.fnDerivative1(t), numeric.m_dX, numeric.m_dY, 1e-6);
  const CqPoint2D numeric2 = (cubic.fnDerivative1(t + h) - cubic.fnDerivative1(t - h)) / (2 * h);
  fnExpectPoint(cubic.fnDerivative2(t), numeric2.m_dX, numeric2.m_dY, 1e-5);
}

TEST(Bezier, SplitsReversesAndKeepsTheBoundAndThickness) {
  const CqCubicBezier2D none;
  // A default curve has a null bound rectangle.
  EXPECT_TRUE(none.fnGetBoundRect().fnIsRectNull());
  const CqCubicBezier2D cubic(CPoint(0, 0), CPoint(10, 40), CPoint(30, -20), CPoint(40, 0), 2.5);
  // The bound is the box of the control points, not of the curve: y runs from -20 to 40 although
  // the curve never reaches 40.
  EXPECT_EQ(cubic.fnGetBoundRect().m_dTop, -20);
  EXPECT_EQ(cubic.fnGetBoundRect().m_dBottom, 40);
  CqCubicBezier2D a, b, c, d;
  cubic.fnBinarySubdivide(a, b);
  cubic.fnSubdivide(0.5, c, d);
  for (int i = 0; i < 4; ++i) {
    fnExpectPoint(a.fnGetControlPoint(i), c.fnGetControlPoint(i).m_dX, c.fnGetControlPoint(i).m_dY);
    fnExpectPoint(b.fnGetControlPoint(i), d.fnGetControlPoint(i).m_dX, d.fnGetControlPoint(i).m_dY);
  }
  EXPECT_EQ(a.fnGetThickness(), 2.5);
  EXPECT_EQ(d.fnGetThickness(), 2.5);
  // The curve's middle point has x = (0 + 3*10 + 3*30 + 40)/8 = 20, so the first half's box ends
  // there.
  EXPECT_EQ(a.fnGetBoundRect().m_dRight, 20);  // the first half ends at the middle point
  // The pieces follow the curve at their own parameters.
  cubic.fnSubdivide(0.3, c, d);
  // Splitting at 0.3, the first piece's 0.5 maps to 0.15 and the second's to 0.3 + 0.7*0.5 = 0.65.
  fnExpectPoint(c.fnComputeValue(0.5), cubic.fnComputeValue(0.15).m_dX, cubic.fnComputeValue(0.15).m_dY, 1e-12);
  fnExpectPoint(d.fnComputeValue(0.5), cubic.fnComputeValue(0.65).m_dX, cubic.fnComputeValue(0.65).m_dY, 1e-12);
  // Beyond the end: the whole curve, then a piece collapsed to the end point.
  cubic.fnSubdivide(2, c, d);
  for (int i = 0; i < 4; ++i) {
    fnExpectPoint(c.fnGetControlPoint(i), cubic.fnGetControlPoint(i).m_dX, cubic.fnGetControlPoint(i).m_dY);
    fnExpectPoint(d.fnGetControlPoint(i), 40, 0);
  }

  // Reversing keeps the thickness and the control box.
  CqCubicBezier2D reversed = cubic;
  reversed.fnSetThickness(1);
  reversed.fnReverse();
  fnExpectPoint(reversed.fnComputeValue(0.2), cubic.fnComputeValue(0.8).m_dX, cubic.fnComputeValue(0.8).m_dY, 1e-12);
  EXPECT_EQ(reversed.fnGetBoundRect().m_dTop, -20);
  EXPECT_EQ(reversed.fnGetThickness(), 1);

  const CqQuadBezier2D quad(P(0.0, 0.0), P(4.0, 8.0), P(8.0, 0.0), 1.5);
  CqQuadBezier2D q1, q2;
  quad.fnBinarySubdivide(q1, q2);
  // The quad's middle point is (P0 + 2*P1 + P2)/4 = (4, 4); the second half's inner point is the
  // midpoint of P1 and P2, (6, 4).
  fnExpectPoint(q1.fnGetControlPoint(2), 4, 4);
  fnExpectPoint(q2.fnGetControlPoint(1), 6, 4);
  EXPECT_EQ(q2.fnGetThickness(), 1.5);
  // t = -1 acts as 0: the second piece is the whole quad and the first collapses to the start.
  quad.fnSubdivide(-1, q1, q2);
  fnExpectPoint(q2.fnGetControlPoint(1), 4, 8);
  fnExpectPoint(q1.fnGetControlPoint(2), 0, 0);
  CqQuadBezier2D back = quad;
  back.fnReverse();
  fnExpectPoint(back.fnComputeValue(0.25), quad.fnComputeValue(0.75).m_dX, quad.fnComputeValue(0.75).m_dY);
}

TEST(Bezier, CrossingsWithVerticalAndHorizontalLines) {
  // -7 marks outputs the call must not write.
  double o1 = -7, t1 = -7, o2 = -7, t2 = -7, o3 = -7, t3 = -7;
  // All control x equal: no crossing, even with the line it lies on.
  const CqQuadBezier2D upright(P(3.0, 0.0), P(3.0, 5.0), P(3.0, 9.0));
  EXPECT_EQ(upright.fnIntersectX(3, o1, t1, o2, t2), 0);
  EXPECT_EQ(upright.fnIntersectX(4, o1, t1, o2, t2), 0);

  const CqQuadBezier2D arch(P(0.0, 0.0), P(5.0, 10.0), P(10.0, 0.0));
  // y(t) = 20t(1-t) = 2.5 gives t = 0.5 ± sqrt(2)/4, and x(t) = 10t gives o = 5 ∓ 2.5*sqrt(2); o
  // is the coordinate along the line.
  ASSERT_EQ(arch.fnIntersectY(2.5, o1, t1, o2, t2), 2);
  EXPECT_NEAR(o1, 5 - 2.5 * std::sqrt(2.0), 1e-12);
  EXPECT_NEAR(t1, 0.5 - std::sqrt(2.0) / 4, 1e-12);
  EXPECT_NEAR(o2, 5 + 2.5 * std::sqrt(2.0), 1e-12);
  EXPECT_NEAR(t2, 0.5 + std::sqrt(2.0) / 4, 1e-12);
  // At y = 5 the root t = 0.5 is double, a tangent touch, which gives no crossing.
  EXPECT_EQ(arch.fnIntersectY(5, o1, t1, o2, t2), 0);  // touches its top only
  EXPECT_EQ(arch.fnIntersectY(6, o1, t1, o2, t2), 0);
  // A start point on the line answers alone; an end point too.
  ASSERT_EQ(arch.fnIntersectY(0, o1, t1, o2, t2), 1);
  EXPECT_EQ(t1, 0);
  EXPECT_EQ(o1, 0);
  const CqCubicBezier2D wave(P(0.0, 0.0), P(30.0, 40.0), P(-20.0, 60.0), P(10.0, 100.0));
  // x(t) = 0 also at t = 0.75, where 16t^2 - 24t + 9 = (4t-3)^2 has a double root, a touch that is
  // not counted, so only t = 0 is returned.
  ASSERT_EQ(wave.fnIntersectX(0, o1, t1, o2, t2, o3, t3), 1);
  EXPECT_EQ(t1, 0);
  ASSERT_EQ(wave.fnIntersectX(10, o1, t1, o2, t2, o3, t3), 1);
  EXPECT_EQ(t1, 1);
  EXPECT_EQ(o1, 100);
  // Three crossings fill all three pairs.
  ASSERT_EQ(wave.fnIntersectX(5, o1, t1, o2, t2, o3, t3), 3);
  std::set<double> ts{t1, t2, t3};
  EXPECT_EQ(ts.size(), 3u);
  for (auto [o, t] : {std::pair{o1, t1}, {o2, t2}, {o3, t3}}) {
    EXPECT_NEAR(wave.fnComputeValue(t).m_dX, 5, 1e-9);
    EXPECT_NEAR(wave.fnComputeValue(t).m_dY, o, 1e-9);
  }
  // A straight "cubic" is solved as the line it is.
  const CqCubicBezier2D straight(P(0.0, 0.0), P(1.0, 1.0), P(2.0, 2.0), P(3.0, 3.0));
  // Along y = x, the line y = 1.5 is met at t = 0.5 with x = 1.5; y = 4 lies past the end, so
  // none.
  ASSERT_EQ(straight.fnIntersectY(1.5, o1, t1, o2, t2, o3, t3), 1);
  EXPECT_NEAR(t1, 0.5, 1e-12);
  EXPECT_NEAR(o1, 1.5, 1e-12);
  EXPECT_EQ(straight.fnIntersectY(4, o1, t1, o2, t2, o3, t3), 0);
}

TEST(Bezier, CrossingsWithASegment) {
  double t1 = -7, t2 = -7, t3 = -7;
  // A flat curve answers with its chord: at most one crossing.
  const CqCubicBezier2D flat(P(0.0, 0.0), P(3.0, 0.2), P(7.0, -0.2), P(10.0, 0.0));
  // The chord from (0, 0) to (10, 0) meets x = 4 at t = 0.4; t2 stays at its marker.
  ASSERT_EQ(flat.fnIntersectLine(CqLine2D(P(4.0, -5.0), P(4.0, 5.0)), t1, t2, t3), 1);
  EXPECT_NEAR(t1, 0.4, 1e-12);
  EXPECT_EQ(t2, -7);
  EXPECT_EQ(flat.fnIntersectLine(CqLine2D(P(4.0, 1.0), P(4.0, 5.0)), t1, t2, t3), 0);

  // A crossing exactly where the curve is split counts once.
  const CqCubicBezier2D hump(P(0.0, 0.0), P(0.0, 100.0), P(100.0, 100.0), P(100.0, 0.0));
  t1 = t2 = t3 = -7;
  // The hump is symmetric, so x = 50 is met at t = 0.5, the split point, and must not be reported
  // from both halves.
  ASSERT_EQ(hump.fnIntersectLine(CqLine2D(P(50.0, -10.0), P(50.0, 200.0)), t1, t2, t3), 1);
  EXPECT_NEAR(t1, 0.5, 1e-12);
  EXPECT_EQ(t2, -7);
  EXPECT_EQ(t3, -7);
  // Twice across: t1 and t2, t3 untouched; the points lie on the segment's line.
  ASSERT_EQ(hump.fnIntersectLine(CqLine2D(P(-10.0, 50.0), P(110.0, 50.0)), t1, t2, t3), 2);
  EXPECT_LT(t1, t2);
  EXPECT_EQ(t3, -7);
  // A tolerance of 0.5 in y allows for parameters found on an approximation, not on the exact
  // curve.
  EXPECT_NEAR(hump.fnComputeValue(t1).m_dY, 50, 0.5);
  EXPECT_NEAR(hump.fnComputeValue(t2).m_dY, 50, 0.5);
  // Above the top: none.
  EXPECT_EQ(hump.fnIntersectLine(CqLine2D(P(-10.0, 76.0), P(110.0, 76.0)), t1, t2, t3), 0);

  const CqQuadBezier2D arch(P(0.0, 0.0), P(50.0, 100.0), P(100.0, 0.0));
  double q1 = -7, q2 = -7;
  // y(t) = 200t(1-t) = 25 gives t = 0.5 ± sqrt(0.125); the 0.01 tolerance allows for approximate
  // roots.
  ASSERT_EQ(arch.fnIntersectLine(CqLine2D(P(0.0, 25.0), P(100.0, 25.0)), q1, q2), 2);
  EXPECT_NEAR(q1, 0.5 - std::sqrt(0.125), 0.01);
  EXPECT_NEAR(q2, 0.5 + std::sqrt(0.125), 0.01);
}

TEST(Bezier, LengthOfEightPieces) {
  EXPECT_NEAR(CqCubicBezier2D(P(0.0, 0.0), P(1.0, 0.0), P(2.0, 0.0), P(3.0, 0.0)).fnFindLength(), 3, 1e-12);
  // The control distance 4(sqrt(2)-1)/3 of the radius gives the usual cubic quarter circle; its
  // length must be within 0.1% of 50*pi.
  const double k = 100 * 4 * (std::sqrt(2.0) - 1) / 3;  // a quarter circle of radius 100
  const CqCubicBezier2D quarter(P(100.0, 0.0), P(100.0, k), P(k, 100.0), P(0.0, 100.0));
  EXPECT_NEAR(quarter.fnFindLength(), 50 * M_PI, 50 * M_PI * 1e-3);
}

TEST(Bezier, FlatteningFollowsTheToleranceAndNeverRunsAway) {
  CqPolyline2D line;
  line.fnAddVertex(P(9.0, 9.0));
  const CqCubicBezier2D straight(P(0.0, 0.0), P(1.0, 1.0), P(5.0, 5.0), P(9.0, 9.0));
  // Tessellation replaces the polyline: the vertex (9, 9) added first leaves no extra line, and a
  // straight curve becomes one line spanning parameters 0 to 1.
  straight.fnTessellate(line, 1e-6);
  ASSERT_EQ(line.fnGetNumberLine(), 1);
  double a = -1, b = -1;
  EXPECT_EQ(line.fnGetParam(0, a, b), 0);
  EXPECT_EQ(a, 0);
  EXPECT_EQ(b, 1);

  // Halving the tolerance never gives fewer pieces.
  CqCurveMaker maker(7);
  for (int i = 0; i < 50; ++i) {
    const CqCubicBezier2D c = maker.fnCubic();
    int last = 0;
    // Tolerances 8, 4, 2, ... down to about 0.002; the piece count must never drop as the
    // tolerance shrinks.
    for (double tol = 8; tol > 1e-3; tol /= 2) {
      const int n = fnSegments(c, tol);
      EXPECT_GE(n, last) << i << " at " << tol;
      last = n;
    }
  }

  // No tolerance, or a curve that is not finite: nothing.
  const double inf = std::numeric_limits<double>::infinity(), nan = std::nan("");
  const CqCubicBezier2D curve(P(0.0, 0.0), P(0.0, 50.0), P(50.0, 50.0), P(50.0, 0.0));
  for (double tol : {0.0, -1.0, nan, inf}) {
    // Adding a vertex before each call shows that a bad tolerance empties the polyline, not merely
    // adds nothing.
    line.fnAddVertex(P(1.0, 1.0));
    curve.fnTessellate(line, tol);
    EXPECT_EQ(line.fnGetNumberVertex(), 0) << tol;
  }
  CqImage image(64, 64, 24);
  const CqColor paper(255, 255, 255, 255), ink(0, 0, 0, 255);
  image.fnFill(paper);
  for (double bad : {nan, inf, -inf}) {
    CqCubicBezier2D broken(P(0.0, 0.0), P(bad, 5.0), P(5.0, 5.0), P(9.0, 9.0));
    broken.fnTessellate(line, 0.25);
    EXPECT_EQ(line.fnGetNumberVertex(), 0);
    double t1 = -7, t2 = -7, t3 = -7;
    EXPECT_EQ(broken.fnIntersectLine(CqLine2D(P(0.0, 9.0), P(9.0, 0.0)), t1, t2, t3), 0);
    broken.fnRasterize(image, ink);
    const CqQuadBezier2D quad(P(bad, 0.0), P(5.0, 5.0), P(9.0, 9.0));
    EXPECT_EQ(quad.fnIntersectLine(CqLine2D(P(0.0, 9.0), P(9.0, 0.0)), t1, t2), 0);
  }
  // Drawing the non-finite curves must leave every pixel white.
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x) ASSERT_TRUE(image.fnGetPixelColor(x, y).fnIsEqual(paper, false));

  // Huge curves split deep, but never deeper than 24 halvings; sums that
  // overflow to infinity on the way stop the splitting too.
  const double s = 1e9;
  CqCubicBezier2D cusp(P(0.0, 0.0), P(s, s), P(0.0, s), P(s, 0.0));
  cusp.fnTessellate(line, 0.25);
  double narrowest = 1;
  for (int i = 0; i < line.fnGetNumberLine(); ++i) {
    line.fnGetParam(i, a, b);
    narrowest = std::min(narrowest, b - a);
  }
  // 24 halvings give pieces at least 2^-24 wide in parameter.
  EXPECT_GE(narrowest, std::ldexp(1.0, -24));
  EXPECT_LT(line.fnGetNumberLine(), 1 << 20);
  double t1 = -7, t2 = -7, t3 = -7;
  EXPECT_GE(cusp.fnIntersectLine(CqLine2D(P(0.0, s * 0.7), P(s, s * 0.7)), t1, t2, t3), 1);
  cusp.fnRasterize(image, ink);
  // Sums of these coordinates overflow to infinity; the test only needs tessellation, crossing and
  // drawing to finish with a bounded piece count.
  CqCubicBezier2D edge(P(-DBL_MAX, 0.0), P(DBL_MAX, DBL_MAX), P(-DBL_MAX, DBL_MAX), P(DBL_MAX, -DBL_MAX));
  edge.fnTessellate(line, 0.25);
  EXPECT_LT(line.fnGetNumberLine(), 1 << 20);
  edge.fnIntersectLine(CqLine2D(P(0.0, -1.0), P(0.0, 1.0)), t1, t2, t3);
  edge.fnRasterize(image, ink);
}

TEST(Bezier, ArchiveFormIsEightLittleEndianDoubles) {
  CqScratchFolder scratch;
  // 1e300 tests size, -0.0 the sign bit, 0.1 and 1/3 values with no short decimal form.
  CqCubicBezier2D curve(P(1.5, -2.25), P(1e300, 3.0), P(-0.0, 7.125), P(0.1, 1.0 / 3), 4.0);
  {
    CqFile file;
    ASSERT_TRUE(file.fnOpen(scratch / "ours.bin", CqFile::modeCreate | CqFile::modeWrite));
    CqArchive ar(file, CqArchive::store);
    curve.fnSerialize(ar);
    ar.fnClose();
  }
  // 64 bytes is eight doubles: the thickness is not stored.
  EXPECT_EQ(std::filesystem::file_size(scratch / "ours.bin"), 64u);
  // python's struct reads ours and writes its own.
  const char* script =
      "import struct,sys\n"
      "v=struct.unpack('<8d',open(sys.argv[1],'rb').read())\n"
      "print(' '.join(x.hex() for x in v))\n"
      "open(sys.argv[2],'wb').write(struct.pack('<8d',-1.0,2.5,1e-310,\n"
      "  float.fromhex('0x1.fffffffffffffp+1023'),5.0,6.0,-7.75,8.0))\n";
  fnWriteTestFile(scratch / "peer.py", script);
  ASSERT_EQ(fnRunProgram({fnPython(), (scratch / "peer.py").string(), (scratch / "ours.bin").string(),
                          (scratch / "theirs.bin").string()},
                         scratch / "peer.out"),
            0);
  // Python writes hex floats as 0x1.8000000000000p+0: compare by value.
  std::ifstream peer(scratch / "peer.out");
  for (int i = 0; i < 8; ++i) {
    std::string word;
    peer >> word;
    // Even words are x and odd words y of control point i/2.
    const double want = i % 2 ? curve.fnGetControlPoint(i / 2).m_dY : curve.fnGetControlPoint(i / 2).m_dX;
    EXPECT_EQ(std::strtod(word.c_str(), nullptr), want) << word;
    // == treats -0.0 and 0.0 as equal, so the sign bit is checked on its own.
    EXPECT_EQ(std::signbit(std::strtod(word.c_str(), nullptr)), std::signbit(want));
  }

  // Thickness 9.0 must survive loading, as the form has no thickness.
  CqCubicBezier2D loaded(P(0.0, 0.0), P(0.0, 0.0), P(0.0, 0.0), P(0.0, 0.0), 9.0);
  {
    CqFile file;
    ASSERT_TRUE(file.fnOpen(scratch / "theirs.bin", CqFile::modeRead));
    CqArchive ar(file, CqArchive::load);
    loaded.fnSerialize(ar);
  }
  fnExpectPoint(loaded.fnGetControlPoint(0), -1, 2.5, 0);
  // 1e-310 is subnormal, and DBL_MAX is Python's 0x1.fffffffffffffp+1023.
  EXPECT_EQ(loaded.fnGetControlPoint(1).m_dX, 1e-310);
  EXPECT_EQ(loaded.fnGetControlPoint(1).m_dY, DBL_MAX);
  EXPECT_EQ(loaded.fnGetThickness(), 9.0);
  // The box is recomputed on load: left is the least x of -1, 1e-310, 5, -7.75, and bottom is the
  // greatest y.
  EXPECT_EQ(loaded.fnGetBoundRect().m_dLeft, -7.75);
  EXPECT_EQ(loaded.fnGetBoundRect().m_dBottom, DBL_MAX);

  // A short form throws and leaves the curve as it was.
  const std::string bytes = fnReadTestFile(scratch / "theirs.bin");
  // 40 bytes hold only five doubles, so loading runs out partway through the third point.
  CqMemFile shortFile(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), 40));
  CqArchive shortAr(shortFile, CqArchive::load);
  CqCubicBezier2D kept = curve;
  EXPECT_THROW(kept.fnSerialize(shortAr), CqArchiveException);
  // Both the points and the box, right edge 1e300, must be those of the curve before the failed
  // load.
  EXPECT_EQ(kept.fnGetControlPoint(0).m_dX, 1.5);
  EXPECT_EQ(kept.fnGetBoundRect().m_dRight, 1e300);
}

// Flattened curves against exact arithmetic and cairo: every vertex on the
// curve at its parameter, the curve within the tolerance of each piece's
// line, and no more than twice the pieces cairo makes.
TEST(BezierPeers, FlatteningAgainstExactArithmeticAndCairo) {
  CqScratchFolder scratch;
  CqCurveMaker maker(11);
  std::string job;
  const double tolerances[] = {0.1, 0.25, 0.5, 2.0};
  for (int i = 0; i < 120; ++i) {
    const CqCubicBezier2D c = maker.fnCubic();
    const double tol = tolerances[i % 4];
    // Each curve writes a line "C x0 y0 ... x3 y3 tol", then one line "S a b x y x y" per piece
    // with its parameters and end points.
    job += "C";
    for (int k = 0; k < 4; ++k)
      job += " " + fnHex(c.fnGetControlPoint(k).m_dX) + " " + fnHex(c.fnGetControlPoint(k).m_dY);
    job += " " + fnHex(tol) + "\n";
    CqPolyline2D line;
    c.fnTessellate(line, tol);
    // Any valid curve at a positive tolerance yields at least one line.
    ASSERT_GE(line.fnGetNumberLine(), 1);
    for (int s = 0; s < line.fnGetNumberLine(); ++s) {
      double a, b;
      line.fnGetParam(s, a, b);
      const CqLine2D seg = line.fnGetLine(s);
      job += "S " + fnHex(a) + " " + fnHex(b) + " " + fnHex(seg.m_ptStart.m_dX) + " " + fnHex(seg.m_ptStart.m_dY) +
             " " + fnHex(seg.m_ptEnd.m_dX) + " " + fnHex(seg.m_ptEnd.m_dY) + "\n";
    }
  }
  fnRunPeer(scratch, "tess", job);
}

// Crossings against roots bisected on the exact polynomial.
TEST(BezierPeers, CrossingsAgainstExactRoots) {
  CqScratchFolder scratch;
  CqCurveMaker maker(23);
  std::mt19937 rng(5);
  std::string job;
  const auto points = [](const auto& curve, int n) {
    std::string s = std::to_string(n);
    for (int k = 0; k < n; ++k)
      s += " " + fnHex(curve.fnGetControlPoint(k).m_dX) + " " + fnHex(curve.fnGetControlPoint(k).m_dY);
    return s;
  };
  for (int i = 0; i < 150; ++i) {
    // Two of every three cases use the cubic; both curves are still drawn each time, so the random
    // sequence does not depend on the choice.
    const bool cubic = i % 3 != 0;
    const CqCubicBezier2D c = maker.fnCubic();
    const CqQuadBezier2D q = maker.fnQuad();
    // A line through the middle of the control box.
    const double value = std::uniform_int_distribution<int>(200, 600)(rng) / 4.0 + 0.125;
    for (bool vertical : {true, false}) {
      double o[3] = {-7, -7, -7}, t[3] = {-7, -7, -7};
      int n;
      if (cubic)
        n = vertical ? c.fnIntersectX(value, o[0], t[0], o[1], t[1], o[2], t[2])
                     : c.fnIntersectY(value, o[0], t[0], o[1], t[1], o[2], t[2]);
      else
        n = vertical ? q.fnIntersectX(value, o[0], t[0], o[1], t[1]) : q.fnIntersectY(value, o[0], t[0], o[1], t[1]);
      // Job line: kind, point count and points, line value, crossing count, then one "o t" pair
      // per crossing.
      job += std::string(vertical ? "X " : "Y ") + (cubic ? points(c, 4) : points(q, 3)) + " " + fnHex(value) + " " +
             std::to_string(n);
      for (int k = 0; k < n; ++k) job += " " + fnHex(o[k]) + " " + fnHex(t[k]);
      job += "\n";
    }
    // A segment across the box.
    CqCurveMaker ends(1000 + unsigned(i), 260);
    const CqLine2D seg(ends.fnPoint() - P(30.0, 30.0), ends.fnPoint() - P(30.0, 30.0));
    double t[3] = {-7, -7, -7};
    const int n = cubic ? c.fnIntersectLine(seg, t[0], t[1], t[2]) : q.fnIntersectLine(seg, t[0], t[1]);
    job += "L " + (cubic ? points(c, 4) : points(q, 3)) + " " + fnHex(seg.m_ptStart.m_dX) + " " +
           fnHex(seg.m_ptStart.m_dY) + " " + fnHex(seg.m_ptEnd.m_dX) + " " + fnHex(seg.m_ptEnd.m_dY) + " " +
           std::to_string(n);
    // Only the slots the curve type can fill are written, at most three for a cubic and two for a
    // quad.
    for (int k = 0; k < std::min(n, cubic ? 3 : 2); ++k) job += " " + fnHex(t[k]);
    job += "\n";
  }
  fnRunPeer(scratch, "cross", job);
}

// Drawn curves against cairo's one-pixel stroke without antialiasing: each
// pixel of either within one pixel of the other's.
TEST(BezierPeers, DrawingAgainstCairo) {
  CqScratchFolder scratch;
  // Size 120 keeps every control point, and so the whole curve, inside the 128 by 128 image.
  CqCurveMaker maker(31, 120);
  std::string job;
  const CqColor paper(255, 255, 255, 255), ink(0, 0, 0, 255);
  for (int i = 0; i < 25; ++i) {
    CqCubicBezier2D c = maker.fnCubic();
    CqImage image(128, 128, 24);
    image.fnFill(paper);
    c.fnRasterize(image, ink);
    // Each curve writes "R width height" and its points, then one "P x y" line per ink pixel.
    job += "R 128 128";
    for (int k = 0; k < 4; ++k)
      job += " " + fnHex(c.fnGetControlPoint(k).m_dX) + " " + fnHex(c.fnGetControlPoint(k).m_dY);
    job += "\n";
    for (int y = 0; y < 128; ++y)
      for (int x = 0; x < 128; ++x)
        if (image.fnGetPixelColor(x, y).fnIsEqual(ink, false))
          job += "P " + std::to_string(x) + " " + std::to_string(y) + "\n";
  }
  fnRunPeer(scratch, "raster", job);
}
