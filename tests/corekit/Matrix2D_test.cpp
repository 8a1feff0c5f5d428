/*
 * Checks CqMatrix2D, a 2D affine matrix that maps a point to (d11·x + d12·y + d13, d21·x + d22·y +
 * d23). Each test builds matrices through the six-value constructor, the centre constructor or a
 * setter. It then maps points with fnMap or compares fields, mostly through the tolerant ==
 * operator. Together the tests pin down argument order, which operand concatenation applies first,
 * inversion, singularity, the three classification predicates and how setters overwrite earlier
 * state.
 */
#include "corekit/Matrix2D.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// Maps a copy of p, because fnTransform changes the point in place; the caller's point is left as
// it was.
CqPoint2D fnMap(const CqMatrix2D& m, CqPoint2D p) {
  p.fnTransform(m);
  return p;
}

TEST(Matrix2D, Classification) {
  struct Case {
    const char* name;
    CqMatrix2D m;
    bool identity, scaleOnly, translateOnly;
  };
  // id is given a translation before being reset, so its row shows that fnIdentity clears the
  // offset too, not only the diagonal.
  CqMatrix2D t5, s23, s21, id;
  t5.fnTranslate(5, 0);
  s23.fnScale(2, 3);
  s21.fnScale(2, 1);
  id.fnTranslate(3, 3);
  id.fnIdentity();
  // Each row lists the three predicate answers its matrix must give; the almost-identity row, off
  // by 5e-11 in three fields, must still count as the identity.
  const Case cases[] = {
      {"default", CqMatrix2D(), true, false, false},
      {"fnIdentity", id, true, false, false},
      {"translate 5,0", t5, false, false, true},
      {"scale 2,3", s23, false, true, false},
      {"scale 2,1", s21, false, false, false},
      // A mirror is neither the identity nor a translation.
      {"mirror x", CqMatrix2D(-1, 1, 0, 0, 0, 0), false, false, false},
      {"mirror both", CqMatrix2D(-1, -1, 0, 0, 0, 0), false, false, false},
      {"mirror and translate", CqMatrix2D(-1, 1, 0, 0, 4, 0), false, false, false},
      {"almost identity", CqMatrix2D(1 + 5e-11, 1, 5e-11, 0, 0, 5e-11), true, false, false},
      {"scale -2,2 with offset", CqMatrix2D(-2, 2, 0, 0, 7, 7), false, true, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.m.fnIsIdentity(), c.identity) << c.name;
    EXPECT_EQ(c.m.fnHasScaleOnly(), c.scaleOnly) << c.name;
    EXPECT_EQ(c.m.fnHasTranslateOnly(), c.translateOnly) << c.name;
  }
}

TEST(Matrix2D, ConstructorArgumentOrder) {
  // Arguments go in the order d11, d22, d21, d12, d13, d23, not row by row; for (1,1) the mapped x
  // is 1+4+5 = 10 and y is 3+2+6 = 11.
  const CqMatrix2D m(1, 2, 3, 4, 5, 6);
  EXPECT_EQ(m.m_d11, 1);
  EXPECT_EQ(m.m_d22, 2);
  EXPECT_EQ(m.m_d21, 3);
  EXPECT_EQ(m.m_d12, 4);
  EXPECT_EQ(m.m_d13, 5);
  EXPECT_EQ(m.m_d23, 6);
  EXPECT_EQ(fnMap(m, {1.0, 1.0}), CqPoint2D(1.0 + 4 + 5, 3.0 + 2 + 6));
}

TEST(Matrix2D, ConcatenationAppliesThisMatrixFirst) {
  CqMatrix2D t, o;
  t.fnTranslate(10, 0);
  o.fnScale(2, 2);
  CqMatrix2D r;
  // Translation first, then scale: (1,1) goes to (11,1) and then to (22,2), whereas the other
  // order would give (12,2).
  t.fnConcat(o, r);
  EXPECT_EQ(fnMap(r, {1.0, 1.0}), CqPoint2D(22.0, 2.0));
  EXPECT_EQ(t.m_d13, 10);  // unchanged

  // The result may be either operand, and matches the one-argument form.
  CqMatrix2D a, b;
  a.fnRotate(30);
  b = CqMatrix2D(2, 3, 0.5, -0.25, 7, -1);
  CqMatrix2D expected;
  a.fnConcat(b, expected);
  CqMatrix2D self(a);
  // Writing the product into this matrix itself must give the same result as writing it into a
  // separate one.
  self.fnConcat(b, self);
  EXPECT_EQ(self, expected);
  CqMatrix2D one(a);
  one.fnConcat(b);
  EXPECT_EQ(one, expected);
  CqMatrix2D other(b);
  // Here the output is the argument itself, which the product also reads from.
  a.fnConcat(other, other);
  EXPECT_EQ(other, expected);

  // Composition agrees with mapping twice.
  for (const CqPoint2D& p : {CqPoint2D(0.0, 0.0), CqPoint2D(3.0, -4.0), CqPoint2D(-1.5, 2.25)}) {
    // b is applied after a, so the concatenated matrix must agree with mapping through a and then
    // b, within 1e-12.
    const CqPoint2D twice = fnMap(b, fnMap(a, p));
    const CqPoint2D once = fnMap(expected, p);
    EXPECT_NEAR(once.m_dX, twice.m_dX, 1e-12);
    EXPECT_NEAR(once.m_dY, twice.m_dY, 1e-12);
  }
}

TEST(Matrix2D, InversesGiveTheIdentity) {
  CqMatrix2D rot, diag(4, -0.5, 0, 0, 3, 8), general(2, 3, 0.5, -0.25, 7, -1), shear(1, 1, 0, 2, 0, 0);
  rot.fnRotate(30);
  // A rotation, a diagonal with offset, a general matrix and a shear; each inverse must give the
  // identity on both sides of the product.
  for (const CqMatrix2D& m : {rot, diag, general, shear}) {
    CqMatrix2D inv(m);
    inv.fnInverse();
    CqMatrix2D product;
    inv.fnConcat(m, product);
    EXPECT_TRUE(product.fnIsIdentity());
    m.fnConcat(inv, product);
    EXPECT_TRUE(product.fnIsIdentity());
  }
  // The diagonal case, with its worked numbers.
  diag.fnInverse();
  // diag has d11 4, d22 -0.5, d13 3 and d23 8, so the inverse scales by 0.25 and -2 and its
  // offsets are -3·0.25 = -0.75 and -8·(-2) = 16.
  EXPECT_EQ(diag.m_d11, 0.25);
  EXPECT_EQ(diag.m_d22, -2);
  EXPECT_EQ(diag.m_d13, -0.75);
  EXPECT_EQ(diag.m_d23, 16);
  EXPECT_FALSE(diag.fnIsSingular());
  // Determinant d11·d22 − d12·d21 is 1·0 − 0 = 0 here and 1·4 − 2·2 = 0 in the next case.
  EXPECT_TRUE(CqMatrix2D(1, 0, 0, 0, 0, 0).fnIsSingular());
  EXPECT_TRUE(CqMatrix2D(1, 4, 2, 2, 0, 0).fnIsSingular());
}

TEST(Matrix2D, EqualityUsesTheTolerance) {
  CqMatrix2D a, b;
  // A single field off by 2e-10 breaks equality while 5e-11 does not, so the tolerance lies
  // between the two.
  b.m_d12 = 2e-10;
  EXPECT_TRUE(a != b);
  EXPECT_FALSE(a == b);
  b.m_d12 = 5e-11;
  EXPECT_TRUE(a == b);
  EXPECT_FALSE(a != b);
}

TEST(Matrix2D, CentreConstructor) {
  // Angle 0, scale 1, no translation: exactly the identity.
  for (const CqPoint2D& c : {CqPoint2D(0.0, 0.0), CqPoint2D(123.25, -7.5)}) {
    // The arguments after the centre are the x and y scales, the angle in degrees and the x and y
    // translation.
    const CqMatrix2D m(c, 1, 1, 0, 0, 0);
    EXPECT_EQ(m.m_d11, 1);
    EXPECT_EQ(m.m_d22, 1);
    EXPECT_EQ(m.m_d12, 0);
    EXPECT_EQ(m.m_d21, 0);
    EXPECT_EQ(m.m_d13, 0);
    EXPECT_EQ(m.m_d23, 0);
  }
  const CqPoint2D c(1.0, 1.0);
  // Angles are reduced modulo 360, so 450 builds the same matrix as 90, and -450 the same as -90.
  EXPECT_EQ(CqMatrix2D(c, 1, 1, 450, 0, 0), CqMatrix2D(c, 1, 1, 90, 0, 0));
  EXPECT_EQ(CqMatrix2D(c, 1, 1, -450, 0, 0), CqMatrix2D(c, 1, 1, -90, 0, 0));
  // Rotating (2,1) by 90 about (1,1) turns its offset (1,0) into (0,1), giving (1,2).
  EXPECT_EQ(fnMap(CqMatrix2D(c, 1, 1, 90, 0, 0), {2.0, 1.0}), CqPoint2D(1.0, 2.0));
  // Huge and infinite angles end: the first as its remainder, the second as
  // no number.
  EXPECT_EQ(CqMatrix2D(c, 1, 1, 1e300, 0, 0), CqMatrix2D(c, 1, 1, std::fmod(1e300, 360.0), 0, 0));
  EXPECT_EQ(CqMatrix2D(c, 1, 1, 360.0 * 5000 + 90, 0, 0), CqMatrix2D(c, 1, 1, 90, 0, 0));
  EXPECT_TRUE(std::isnan(CqMatrix2D(c, 1, 1, INFINITY, 0, 0).m_d11));
  // Scale about the centre, then translate.
  EXPECT_EQ(fnMap(CqMatrix2D(CqPoint2D(2.0, 2.0), 3, 0.5, 0, 10, 20), {4.0, 6.0}), CqPoint2D(18.0, 24.0));
}

TEST(Matrix2D, SettersReplaceTheWholeMatrix) {
  CqMatrix2D m(2, 3, 0.5, -0.25, 7, -1);
  m.fnScale(2, 4);
  EXPECT_EQ(m, CqMatrix2D(2, 4, 0, 0, 0, 0));
  // The scale set just before does not survive: the expected matrix has unit scale again.
  m.fnTranslate(1, 2);
  EXPECT_EQ(m, CqMatrix2D(1, 1, 0, 0, 1, 2));
  m.fnRotate(90);
  EXPECT_EQ(fnMap(m, {1.0, 0.0}), CqPoint2D(0.0, 1.0));
}

}  // namespace
