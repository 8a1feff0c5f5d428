/*
 * Tests a reader and writer of bit-packed fields and the helpers that encode rectangles, matrices,
 * colour transforms, strings and tag headers in the SWF layout. Coordinates are converted between
 * twips and pixels at 20 twips per pixel, with saturation for values no field can hold. Reads past
 * the end of the span throw CqParseException and leave the position where it was.
 */
#include "moviekit/BitStream.h"

#include <gtest/gtest.h>

#include <cmath>

#include "SwfFixtures.h"
#include "moviekit/ParseException.h"

TEST(BitStream, ReadsBitFieldsMostSignificantFirst) {
  const Bytes data = {0x78, 0x00, 0xFF};
  CqSBitReader in(data);
  // 0x78 is 01111000: the first five bits, 01111, give 15, and the next three, 000, give 0, which
  // completes the first byte.
  EXPECT_EQ(in.fnReadUB(5), 15u);
  EXPECT_EQ(in.fnReadSB(3), 0);
  EXPECT_EQ(in.fnGetPosition(), 1u);
  EXPECT_EQ(in.fnReadUB(8), 0u);
  EXPECT_EQ(in.fnReadSB(4), -1);  // 1111 sign-extends
  EXPECT_EQ(in.fnReadUB(4), 15u);
}

TEST(BitStream, SignedBitCounts) {
  // A signed field needs its magnitude's bits plus a sign bit: 255 needs 9, 256 needs 10, and 0
  // needs none. An unsigned count is at least 1 even for 0.
  const std::pair<int64_t, unsigned> cases[] = {{0, 0}, {1, 2}, {2, 3}, {3, 3}, {255, 9}, {256, 10}, {-1, 2}, {-256, 10}, {65536, 18}};
  for (auto [v, n] : cases) EXPECT_EQ(fnSignedBits(v), n) << v;
  EXPECT_EQ(fnUnsignedBits(0), 1u);
  EXPECT_EQ(fnUnsignedBits(1), 1u);
  EXPECT_EQ(fnUnsignedBits(3), 2u);
  EXPECT_EQ(fnUnsignedBits(4), 3u);
}

TEST(BitStream, RectRoundTripsInNineBytes) {
  CqSBitWriter out;
  // 11000 twips fits in 14 magnitude bits plus a sign, so the 5-bit size field holds 15. 5 + 4 ×
  // 15 = 65 bits round up to 9 bytes, and 11000 / 20 gives 550 pixels.
  out.fnWriteRectTwips({0, 11000, 0, 8000});
  ASSERT_EQ(out.fnData().size(), 9u);
  EXPECT_EQ(out.fnData()[0] >> 3, 15);
  CqSBitReader in(out.fnData());
  const CqRect2D r = in.fnReadRect();
  EXPECT_EQ(r.m_dLeft, 0);
  EXPECT_EQ(r.m_dTop, 0);
  EXPECT_DOUBLE_EQ(r.m_dRight, 550);
  EXPECT_DOUBLE_EQ(r.m_dBottom, 400);
}

TEST(BitStream, MatrixIsWrittenWithScaleAndRotateAlways) {
  CqSBitWriter out;
  out.fnWriteMatrix(CqMatrix2D());
  EXPECT_EQ(out.fnData(), (Bytes{0xC9, 0x00, 0x00, 0x40, 0x00, 0x20, 0x00}));

  CqMatrix2D m;
  m.m_d13 = 10.5;
  // -0.07 × 20 = -1.4 twips truncates to -1, which reads back as -0.05 pixels.
  m.m_d23 = -0.07;  // truncates toward zero: -1 twip
  m.m_d11 = 1.5;
  m.m_d12 = -0.25;
  CqSBitWriter out2;
  out2.fnWriteMatrix(m);
  CqSBitReader in(out2.fnData());
  const CqMatrix2D back = in.fnReadMatrix();
  // 10.5 pixels is 210 twips, which survives exactly; the scale and rotate values come back
  // through the fixed-point fields.
  EXPECT_DOUBLE_EQ(back.m_d13, 10.5);
  EXPECT_DOUBLE_EQ(back.m_d23, -0.05);
  EXPECT_DOUBLE_EQ(back.m_d11, 1.5);
  EXPECT_DOUBLE_EQ(back.m_d12, -0.25);
  EXPECT_DOUBLE_EQ(back.m_d22, 1);
  // The reader must consume exactly what the writer produced, with no bytes left over.
  EXPECT_EQ(in.fnRemaining(), 0u);
}

TEST(BitStream, TwipsSurviveThePixelModel) {
  for (int32_t twips = -300000; twips <= 300000; twips += 7)
    ASSERT_EQ(fnPixelsToTwips(fnTwipsToPixels(twips)), twips);
  // Values from outside (a model built by a caller) that no field can hold
  // stay at the limit instead of overflowing.
  EXPECT_EQ(fnPixelsToTwips(1e12), INT32_MAX);
  EXPECT_EQ(fnPixelsToTwips(-1e12), INT32_MIN);
  EXPECT_EQ(fnPixelsToTwips(std::nan("")), 0);
  EXPECT_EQ(fnDoubleToFixed(1e9), INT32_MAX);
  EXPECT_EQ(fnPixelsToTwips(-0.07), -1);
  EXPECT_EQ(fnPixelsToTwips(10.5), 210);
  CqSBitWriter out;
  CqMatrix2D m;
  m.m_d13 = 1e15;
  m.m_d11 = -1e15;
  out.fnWriteMatrix(m);
  CqSBitReader in(out.fnData());
  const CqMatrix2D back = in.fnReadMatrix();
  // Written values of 1e15 come back clamped to what the fields can hold, but with their signs
  // kept.
  EXPECT_LT(back.m_d11, -16000.0);
  EXPECT_GT(back.m_d13, 5e7);
}

TEST(BitStream, CxformRoundTripsWithAndWithoutAlpha) {
  CqSCxform c;
  c.fnSetMultTerms(128, 256, -3, 200);
  c.fnSetAddTerms(-255, 0, 17, 5);
  for (bool alpha : {false, true}) {
    CqSBitWriter out;
    out.fnWriteCxform(c, alpha);
    CqSBitReader in(out.fnData());
    const CqSCxform back = in.fnReadCxform(alpha);
    EXPECT_EQ(back.m_nMulR, 128);
    EXPECT_EQ(back.m_nMulB, -3);
    EXPECT_EQ(back.m_nAddR, -255);
    EXPECT_EQ(back.m_nAddB, 17);
    // Without alpha, the alpha terms are neither written nor read, so they come back as the
    // identity: a multiplier of 256 and an addition of 0.
    EXPECT_EQ(back.m_nMulA, alpha ? 200 : 256);
    EXPECT_EQ(back.m_nAddA, alpha ? 5 : 0);
    EXPECT_EQ(in.fnRemaining(), 0u);
  }
  // Both presence flags are zero, so every channel gets the identity terms.
  const Bytes absent = {0x00};  // neither multipliers nor additions
  CqSBitReader in(absent);
  const CqSCxform back = in.fnReadCxform(true);
  EXPECT_EQ(back.m_nMulG, 256);
  EXPECT_EQ(back.m_nAddG, 0);
}

TEST(BitStream, ReadsNeverLeaveTheirSpan) {
  const Bytes data = {0x01, 0x02, 0x03};
  {
    CqSBitReader in(data);
    EXPECT_THROW(in.fnReadU32(), CqParseException);
  }
  {
    CqSBitReader in(data);
    in.fnReadU16();
    // A failed read consumes nothing: after it, the one remaining byte is still read as 3.
    EXPECT_THROW(in.fnReadU16(), CqParseException);
    EXPECT_EQ(in.fnReadU8(), 3);
    EXPECT_THROW(in.fnReadUB(1), CqParseException);
  }
  {
    CqSBitReader in(data);
    EXPECT_THROW(in.fnReadString(), CqParseException);  // no NUL
    EXPECT_THROW(in.fnReadBytes(4), CqParseException);
    EXPECT_THROW(in.fnReadUB(25), CqParseException);
  }
  try {
    CqSBitReader in(data);
    // A count of SIZE_MAX must be refused without wrapping the position arithmetic, and it reports
    // code 1.
    in.fnReadBytes(SIZE_MAX);
    FAIL();
  } catch (const CqParseException& e) {
    EXPECT_EQ(e.m_nCode, 1);
  }
}

TEST(BitStream, LongStringsAndBodies) {
  const std::string text(300, 'x');
  CqSBitWriter out;
  out.fnWriteString(text);
  CqSBitReader in(out.fnData());
  EXPECT_EQ(in.fnReadString(), text);

  Bytes big;
  for (int i = 0; i < 5000; ++i) big.push_back(uint8_t(i));
  Bytes tag;
  fnAppendTag(tag, 12, big);
  // 5000 bytes exceed the short form's 62-byte limit, so the header is the 2-byte code word with
  // 63 in its low six bits plus a 32-bit length: 6 + 5000 = 5006.
  ASSERT_EQ(tag.size(), 5006u);
  EXPECT_EQ(Bytes(tag.begin(), tag.begin() + 6), fnU16(12 << 6 | 63) + fnU32(5000));
}

TEST(BitStream, TagHeaderForms) {
  struct Case {
    uint16_t code;
    size_t length;
    bool forceLong;
    Bytes header;
  } cases[] = {
      {998, 62, false, {0xBE, 0xF9}},
      {998, 63, false, Bytes{0xBF, 0xF9} + fnU32(63)},
      {12, 0, false, {0x00, 0x03}},
      {20, 20, true, fnU16(20 << 6 | 63) + fnU32(20)},
  };
  for (const Case& c : cases) {
    Bytes out;
    fnAppendTag(out, c.code, Bytes(c.length, 0xAA), c.forceLong);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + long(c.header.size())), c.header) << c.code << " " << c.length;
    EXPECT_EQ(out.size(), c.header.size() + c.length);
  }
}
