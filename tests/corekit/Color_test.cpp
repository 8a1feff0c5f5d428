/*
 * Checks CqColor, four channel bytes with alpha: building it from packed integers and from the
 * platform's RGBQUAD and PALETTEENTRY, and when alpha takes part in equality. Table-driven tests
 * then trace scaling, HSB conversion both ways, clamping to NTSC or PAL limits and the four-byte
 * archive form.
 */
#include "corekit/Color.h"

#include <gtest/gtest.h>

#include "platform/Archive.h"
#include "platform/File.h"

namespace {

TEST(Color, ConstructionAndPlatformTypes) {
  const CqColor black;
  // Black with alpha 255 still packs to 0, so the packed value carries no alpha.
  EXPECT_EQ(static_cast<unsigned long>(black), 0u);
  EXPECT_TRUE(black == CqColor(0, 0, 0, 255));
  EXPECT_TRUE(black != CqColor(0, 0, 0, 0));
  // The second argument of fnIsEqual chooses whether alpha is compared; operator== compares it.
  EXPECT_TRUE(black.fnIsEqual(CqColor(0, 0, 0, 0), false));
  EXPECT_FALSE(black.fnIsEqual(CqColor(0, 0, 0, 0), true));

  // Red is the lowest byte: 0x11 is 17, 0x22 is 34, 0x33 is 51, and alpha becomes 255.
  const CqColor c(0x00332211ul);
  EXPECT_EQ(c.m_byRed, 17);
  EXPECT_EQ(c.m_byGreen, 34);
  EXPECT_EQ(c.m_byBlue, 51);
  EXPECT_EQ(c.m_byAlpha, 255);
  EXPECT_EQ(static_cast<unsigned long>(c), 0x00332211ul);
  EXPECT_EQ(CqColor(0xFF332211ul), c);  // the high byte is ignored

  const RGBQUAD q{3, 2, 1, 0};  // blue, green, red, reserved
  const CqColor fromQuad(q);
  EXPECT_EQ(fromQuad, CqColor(1, 2, 3, 255));
  EXPECT_TRUE(CqColor(1, 2, 3, 9) == &q);  // alpha not compared with a quad
  const PALETTEENTRY e{7, 8, 9, 99};
  CqColor fromEntry;
  // The entry's flags byte 99 is dropped and the result is opaque, as with the quad above.
  fromEntry = e;
  EXPECT_EQ(fromEntry, CqColor(7, 8, 9, 255));
}

TEST(Color, ScalingClampsAndKeepsAlpha) {
  struct Case {
    CqColor in;
    double factor;
    CqColor out;
  };
  // Channels are multiplied, cut to whole numbers and clamped to 0..255 while alpha is kept: 200 *
  // 1.5 = 300 gives 255, 51 * 0.5 = 25.5 gives 25, 3 * 0.999 = 2.997 gives 2.
  const Case cases[] = {
      {{200, 100, 50, 7}, 1.5, {255, 150, 75, 7}},
      {{200, 100, 50, 7}, -2, {0, 0, 0, 7}},
      {{200, 100, 51, 255}, 0.5, {100, 50, 25, 255}},
      {{1, 2, 3, 0}, 0.999, {0, 1, 2, 0}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.in * c.factor, c.out) << c.factor;
    CqColor x(c.in);
    x *= c.factor;
    EXPECT_EQ(x, c.out) << c.factor;
  }
}

TEST(Color, HueSaturationBrightness) {
  struct Case {
    CqColor rgb;
    int hue, saturation, brightness;
  };
  // A grey reports hue 32767 and saturation 0. For (200, 100, 50) brightness is the largest
  // channel, 200; saturation (200 - 50) * 255 / 200 = 191.25 gives 191; hue 60 * (100 - 50) / 150
  // = 20. The near-red (255, 0, 1) reports 360, not 0.
  const Case cases[] = {
      {{255, 0, 0, 255}, 0, 255, 255},     {{0, 255, 0, 255}, 120, 255, 255}, {{0, 0, 255, 255}, 240, 255, 255},
      {{255, 255, 0, 255}, 60, 255, 255},  {{0, 255, 255, 255}, 180, 255, 255},
      {{255, 0, 255, 255}, 300, 255, 255}, {{77, 77, 77, 255}, 32767, 0, 77}, {{0, 0, 0, 255}, 32767, 0, 0},
      {{200, 100, 50, 255}, 20, 191, 200}, {{255, 0, 1, 255}, 360, 255, 255},
  };
  for (const auto& c : cases) {
    int h, s, b;
    c.rgb.fnConvertToHSB(h, s, b);
    EXPECT_EQ(h, c.hue) << int(c.rgb.m_byRed) << "," << int(c.rgb.m_byGreen) << "," << int(c.rgb.m_byBlue);
    EXPECT_EQ(s, c.saturation);
    EXPECT_EQ(b, c.brightness);
  }

  struct Back {
    int hue, saturation, brightness;
    CqColor rgb;
  };
  // Hue 420 wraps to 60 and -60 to 300, and hue 32767 gives a grey whatever the saturation. For
  // (150, 128, 100): top channel 100, bottom 100 * 127 / 255 = 49.8, so 50, and 150 degrees lies
  // halfway from green to cyan, so blue is 75.
  const Back back[] = {
      {32767, 200, 77, {77, 77, 77, 9}}, {0, 255, 255, {255, 0, 0, 9}},   {360, 255, 255, {255, 0, 0, 9}},
      {420, 255, 255, {255, 255, 0, 9}}, {60, 255, 255, {255, 255, 0, 9}}, {-60, 255, 255, {255, 0, 255, 9}},
      {20, 191, 200, {200, 100, 50, 9}}, {240, 255, 255, {0, 0, 255, 9}},  {150, 128, 100, {50, 100, 75, 9}},
  };
  for (const auto& c : back) {
    CqColor x(1, 2, 3, 9);
    x.fnAssignFromHSB(c.hue, c.saturation, c.brightness);
    EXPECT_EQ(x, c.rgb) << c.hue << "," << c.saturation << "," << c.brightness;
  }
}

TEST(Color, VideoSafety) {
  struct Case {
    CqColor in;
    CqColor::VIDEO_TYPE type;
    bool safe;
    CqColor out;
  };
  const auto ntsc = CqColor::VIDEO_NTSC, pal = CqColor::VIDEO_PAL;
  // The call returns true and changes nothing when the colour is within the standard's limits,
  // otherwise it lowers the channels and returns false; alpha is kept. Full magenta drops to 210
  // under NTSC but to 160 under PAL.
  const Case cases[] = {
      {{255, 0, 255, 40}, ntsc, false, {210, 0, 210, 40}}, {{255, 0, 255, 40}, pal, false, {160, 0, 160, 40}},
      {{255, 0, 0, 255}, ntsc, false, {180, 0, 0, 255}},   {{255, 0, 0, 255}, pal, false, {132, 0, 0, 255}},
      {{255, 255, 0, 255}, ntsc, false, {169, 169, 0, 255}}, {{0, 255, 255, 255}, pal, false, {0, 132, 132, 255}},
      {{0, 0, 255, 255}, ntsc, true, {0, 0, 255, 255}},     {{200, 100, 50, 255}, pal, true, {200, 100, 50, 255}},
  };
  for (const auto& c : cases) {
    CqColor x(c.in);
    EXPECT_EQ(x.fnEnsureVideoSafe(c.type), c.safe);
    EXPECT_EQ(x, c.out) << int(x.m_byRed) << "," << int(x.m_byGreen) << "," << int(x.m_byBlue);
  }
  // Every grey is safe under both standards, and a value other than 1 is PAL.
  for (int v = 0; v < 256; v += 17) {
    for (auto type : {ntsc, pal, static_cast<CqColor::VIDEO_TYPE>(5)}) {
      CqColor g(v, v, v, 255);
      EXPECT_TRUE(g.fnEnsureVideoSafe(type)) << v;
      EXPECT_EQ(g, CqColor(v, v, v, 255));
    }
  }
  CqColor odd(255, 0, 255, 255);
  odd.fnEnsureVideoSafe(static_cast<CqColor::VIDEO_TYPE>(5));
  EXPECT_EQ(odd, CqColor(160, 0, 160, 255));
}

TEST(Color, SerializesAsFourBytesAlphaFirst) {
  CqMemFile file;
  {
    CqArchive ar(file, CqArchive::store);
    CqColor(10, 20, 30, 40).fnSerialize(ar);
    ar.fnClose();
  }
  ASSERT_EQ(file.fnGetLength(), 4u);
  const auto bytes = file.fnData();
  EXPECT_EQ(bytes[0], 40);
  EXPECT_EQ(bytes[1], 10);
  EXPECT_EQ(bytes[2], 20);
  EXPECT_EQ(bytes[3], 30);
  // Rewound so that the loading archive reads the same four bytes.
  file.fnSeekToBegin();
  CqArchive in(file, CqArchive::load);
  CqColor back;
  back.fnSerialize(in);
  EXPECT_EQ(back, CqColor(10, 20, 30, 40));
  // A truncated archive is the archive's exception.
  CqMemFile shortFile(std::span<const uint8_t>(bytes.data(), 3));
  CqArchive shortIn(shortFile, CqArchive::load);
  EXPECT_THROW(back.fnSerialize(shortIn), CqArchiveException);
}

}  // namespace
