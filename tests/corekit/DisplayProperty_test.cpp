/*
 * Checks CqDisplayProperty: its ordered dither matrices, the gamma curve and the 216-entry palette
 * built from it, high-colour dithering and gamma correction of pixel runs and bitmaps, and
 * dithering to that palette on an 8-bit screen. Screen depth, size and DPI come from environment
 * variables that CqScreenDepth sets for one test and removes afterwards. Settings load from and
 * save to the DispProp section of Rmq.cfg, which tests write under their scratch folder's windows
 * directory before building the object.
 */
#include "corekit/DisplayProperty.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "ScratchFolder.h"
#include "corekit/Corekit.h"

namespace {

// The platform's screen settings for one test.
class CqScreenDepth {
 public:
  // The last argument 1 lets each value replace one left behind by an earlier test.
  explicit CqScreenDepth(unsigned bits) {
    setenv("TAMSO_SCREEN_DEPTH", std::to_string(bits).c_str(), 1);
    setenv("TAMSO_SCREEN", "1024x768", 1);
    setenv("TAMSO_SCREEN_DPI", "120", 1);
  }
  ~CqScreenDepth() {
    unsetenv("TAMSO_SCREEN_DEPTH");
    unsetenv("TAMSO_SCREEN");
    unsetenv("TAMSO_SCREEN_DPI");
  }
};

void fnWriteConfig(const CqScratchFolder& scratch, std::string_view text) {
  fnWriteTestFile(scratch / "windows" / "Rmq.cfg", text);
}

TEST(DisplayProperty, OrderedDitherMatrices) {
  // Probe reaches the protected matrix builder and its 2x2 selector through using-declarations.
  struct Probe : CqDisplayProperty {
    using CqDisplayProperty::DITHER_2X2;
    using CqDisplayProperty::fnBuildDitherTable;
  };
  Probe d;
  unsigned char m2[4];
  d.fnBuildDitherTable(m2, CqDisplayProperty::DITHER_2X2);
  EXPECT_EQ(std::vector<int>(m2, m2 + 4), (std::vector<int>{0, 3, 2, 1}));
  const std::vector<int> m4 = {0, 12, 3, 15, 8, 4, 11, 7, 2, 14, 1, 13, 10, 6, 9, 5};
  // The 4x4 high-colour matrix holds each of 0 to 15 once, read row by row.
  EXPECT_EQ(std::vector<int>(d.fnGetHiColorMatrix(), d.fnGetHiColorMatrix() + 16), m4);
  const std::vector<int> m8 = {
      0,  38, 9,  47, 2,  40, 11, 50, 25, 12, 35, 22, 27, 15, 37, 24, 6,  44, 3,  41, 8,  47,
      5,  43, 31, 19, 28, 15, 34, 21, 31, 18, 1,  39, 11, 49, 0,  39, 10, 48, 27, 14, 36, 23,
      26, 13, 35, 23, 7,  46, 4,  43, 7,  45, 3,  42, 33, 20, 30, 17, 32, 19, 29, 16,
  };
  EXPECT_EQ(std::vector<int>(d.fnGetDitherMatrix(), d.fnGetDitherMatrix() + 64), m8);
}

TEST(DisplayProperty, GammaCurves) {
  CqScratchFolder scratch;
  CqDisplayProperty d;
  // A fresh object is enabled at value 180 yet not in effect: its curve is the identity, so no
  // pixel would change.
  EXPECT_TRUE(d.fnIsGammaEnabled());
  EXPECT_EQ(d.fnGetGammaValue(), 180u);
  EXPECT_FALSE(d.fnIsGammaInEffect());
  for (int i = 0; i < 256; ++i) EXPECT_EQ(d.fnGetGammaCurve()[i], i);

  struct Case {
    unsigned value;
    std::vector<int> entries;  // at 0, 1, 64, 128, 200, 254, 255
  };
  // A lower value darkens the middle (90 maps 128 to 64) and a higher one brightens it (250 maps
  // 128 to 155); 0 and 255 stay fixed in every case.
  const Case cases[] = {
      {90, {0, 0, 16, 64, 156, 253, 255}},
      {250, {0, 4, 94, 155, 214, 254, 255}},
      {100, {0, 0, 21, 73, 164, 253, 255}},
  };
  const int at[] = {0, 1, 64, 128, 200, 254, 255};
  for (const auto& c : cases) {
    d.fnSetGammaValue(c.value);
    EXPECT_TRUE(d.fnIsGammaInEffect());
    for (size_t k = 0; k < 7; ++k) EXPECT_EQ(d.fnGetGammaCurve()[at[k]], c.entries[k]) << c.value << " @" << at[k];
    // The palette carries the curve; its ends stay black and white.
    PALETTEENTRY e[216];
    ASSERT_EQ(d.fnGetPalette666()->GetPaletteEntries(0, 216, e), 216u);
    EXPECT_EQ(e[0].peRed + e[0].peGreen + e[0].peBlue, 0);
    EXPECT_EQ(e[215].peRed, 255);
    EXPECT_EQ(e[215].peBlue, 255);
    // The entry index is red * 36 + green * 6 + blue over levels 0, 51, ..., 255, so entry 1 is
    // blue level 51 and entry 36 red level 51, each passed through the curve.
    EXPECT_EQ(e[1].peBlue, d.fnGetGammaCurve()[51]);
    EXPECT_EQ(e[36].peRed, d.fnGetGammaCurve()[51]);
    EXPECT_EQ(e[36].peFlags, 0);
  }

  // Pixels: 3 bytes at 24 bits, else 4 bytes with the fourth kept.
  d.fnSetGammaValue(90);
  unsigned char rgb[6] = {128, 64, 255, 0, 1, 128};
  d.fnGammaCorrect(rgb, 2, 24);
  // At 24 bits each byte goes through the value-90 curve: 128 gives 64, 64 gives 16, 1 gives 0.
  EXPECT_EQ(std::vector<int>(rgb, rgb + 6), (std::vector<int>{64, 16, 255, 0, 0, 64}));
  unsigned char argb[8] = {128, 128, 128, 128, 64, 64, 64, 64};
  d.fnGammaCorrect(argb, 2, 32);
  EXPECT_EQ(std::vector<int>(argb, argb + 8), (std::vector<int>{64, 64, 64, 128, 16, 16, 16, 64}));

  // Off and on again: the same curve and palette.
  PALETTEENTRY before[216], after[216];
  d.fnGetPalette666()->GetPaletteEntries(0, 216, before);
  EXPECT_TRUE(d.fnEnableGamma(false));
  EXPECT_EQ(d.fnGetGammaCurve(), nullptr);
  d.fnSetGammaValue(250);  // ignored while off
  EXPECT_EQ(d.fnGetGammaValue(), 90u);
  unsigned char untouched[3] = {128, 128, 128};
  d.fnGammaCorrect(untouched, 1, 24);
  EXPECT_EQ(untouched[0], 128);
  EXPECT_TRUE(d.fnEnableGamma(true));
  EXPECT_EQ(d.fnGetGammaCurve()[128], 64);
  d.fnGetPalette666()->GetPaletteEntries(0, 216, after);
  // Re-enabling rebuilds the value-90 curve, and with it the palette, byte for byte.
  EXPECT_EQ(std::memcmp(before, after, sizeof before), 0);
}

TEST(DisplayProperty, HiColorDitherThresholds) {
  CqDisplayProperty d;
  const uint8_t* m = d.fnGetHiColorMatrix();
  // Negative coordinates wrap into the 4x4 matrix with a positive modulo: x = -1 gives (-1 % 4 +
  // 4) % 4 = 3.
  for (int y = -4; y < 8; ++y) {
    for (int x = -4; x < 8; ++x) {
      const int t = m[((y % 4 + 4) % 4) * 4 + (x % 4 + 4) % 4];
      unsigned char px[3] = {0xFF, 0x07, 0x00};
      d.fnHiColorDither(px, 1, 0, x, y);
      // The byte's low three bits, here 7, are compared with the threshold t. When t < 7 the byte
      // rounds up to the next multiple of 8, so 0x07 becomes 8 while 0xFF stays 0xFF; otherwise
      // the bits are cleared, giving 0xF8 and 0.
      EXPECT_EQ(px[0], t >= 7 ? 0xF8 : 0xFF) << x << "," << y;
      EXPECT_EQ(px[1], t < 7 ? 8 : 0) << x << "," << y;
      EXPECT_EQ(px[2], 0);
    }
  }
  // A run advances the column per pixel.
  unsigned char run[12];
  std::memset(run, 0x07, sizeof run);
  d.fnHiColorDither(run, 4, 0, 0, 0);  // thresholds 0 12 3 15
  // 7 beats thresholds 0 and 3 and rounds up to 8, but not 12 or 15, where it drops to 0.
  EXPECT_EQ(std::vector<int>({run[0], run[3], run[6], run[9]}), (std::vector<int>{8, 0, 8, 0}));
  d.fnEnableHiColorDither(false);
  unsigned char keep[3] = {0x07, 0x07, 0x07};
  d.fnHiColorDither(keep, 1, 0, 0, 0);
  EXPECT_EQ(keep[0], 0x07);
}

TEST(DisplayProperty, HiColorDitherOfABottomUpBitmap) {
  CqDisplayProperty d;
  // Two rows of one pixel, stride 4; the last row in memory is the top row.
  struct {
    BITMAPINFOHEADER h;
    unsigned char bits[8];
  } bmp{};
  bmp.h.biSize = sizeof(BITMAPINFOHEADER);
  bmp.h.biWidth = 1;
  bmp.h.biHeight = 2;
  bmp.h.biBitCount = 24;
  std::memset(bmp.bits, 0x07, sizeof bmp.bits);
  d.fnHiColorDither(&bmp.h, 4, 1, 0);  // top row: row 0 column 1 (12), next: row 1 column 1 (4)
  EXPECT_EQ(bmp.bits[4], 0);  // threshold 12
  EXPECT_EQ(bmp.bits[0], 8);  // threshold 4
}

TEST(DisplayProperty, BitmapFormsWalkOnlyTheirOwnPixels) {
  CqDisplayProperty d;
  d.fnSetGammaValue(90);
  // A header, a colour table of two entries and one row of 4 bytes, on the
  // heap so that a walk past the row is caught.
  auto fnBitmap = [](WORD bits, unsigned char fill) {
    // Header, then two 4-byte colour table entries at 8 bits or fewer, then one 4-byte row.
    const size_t size = sizeof(BITMAPINFOHEADER) + (bits <= 8 ? 2 * 4 : 0) + 4;
    auto buffer = std::make_unique<unsigned char[]>(size);
    std::memset(buffer.get(), fill, size);
    auto* h = reinterpret_cast<BITMAPINFOHEADER*>(buffer.get());
    *h = BITMAPINFOHEADER{};
    h->biSize = sizeof(BITMAPINFOHEADER);
    h->biWidth = 4;
    h->biHeight = 1;
    h->biBitCount = bits;
    h->biClrUsed = bits <= 8 ? 2 : 0;
    return std::make_pair(std::move(buffer), size);
  };
  for (WORD bits : {WORD(1), WORD(8), WORD(16)}) {
    auto [buffer, size] = fnBitmap(bits, 128);
    auto* h = reinterpret_cast<BITMAPINFOHEADER*>(buffer.get());
    d.fnGammaCorrect(h, 4);
    d.fnHiColorDither(h, 4, 0, 0);
    // Neither call touches bitmaps of 1, 8 or 16 bits, so the last pixel byte keeps its fill.
    EXPECT_EQ(buffer[size - 1], 128) << bits;  // left alone
  }
  // A 32-bit bitmap is corrected, its fourth bytes kept.
  auto [buffer, size] = fnBitmap(32, 128);
  auto* h = reinterpret_cast<BITMAPINFOHEADER*>(buffer.get());
  // Width 1 makes the one 4-byte row a single pixel, whose three colour bytes go from 128 to 64.
  h->biWidth = 1;
  d.fnGammaCorrect(h, 4);
  EXPECT_EQ(std::vector<int>(buffer.get() + size - 4, buffer.get() + size), (std::vector<int>{64, 64, 64, 128}));
}

TEST(DisplayProperty, PaletteDitheringOnAnEightBitScreen) {
  CqScratchFolder scratch;
  CqScreenDepth depth(8);
  CqDisplayProperty d;
  EXPECT_EQ(d.fnGetColorDepth(), 8u);
  const uint8_t* m = d.fnGetDitherMatrix();
  for (int y = 0; y < 8; ++y) {
    unsigned char white[24], black[24], red25[24];
    std::memset(white, 255, sizeof white);
    std::memset(black, 0, sizeof black);
    std::memset(red25, 0, sizeof red25);
    for (int i = 0; i < 8; ++i) red25[i * 3] = 25;
    unsigned char out[8];
    // White maps to 215, the last palette entry, and black to 0, on every matrix row.
    d.fnDitherRGB666(white, out, 24, 0, y, 8);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(out[i], 215);
    d.fnDitherRGB666(black, out, 24, 0, y, 8);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(out[i], 0);
    d.fnDitherRGB666(red25, out, 24, 0, y, 8);
    // Red 25 lies between levels 0 and 51, so a pixel rises to entry 36, red level 51, only where
    // the 8x8 threshold at (x, y) is below 25.
    for (int x = 0; x < 8; ++x) EXPECT_EQ(out[x], m[y * 8 + x] < 25 ? 36 : 0) << x << "," << y;
  }
  // 32 bits skip the alpha byte; 16 bits are 5-6-5, high byte first.
  unsigned char argb[4] = {0, 255, 255, 255};
  unsigned char out = 0;
  // At 32 bits the first byte is skipped, so three 255 bytes give white even at column 3, row 3.
  d.fnDitherRGB666(argb, &out, 32, 3, 3, 1);
  EXPECT_EQ(out, 215);
  unsigned char hi[2] = {0xF8, 0x00};  // red 248, no green or blue
  d.fnDitherRGB666(hi, &out, 16, 0, 0, 1);  // 248 = 4 * 51 + 44 > 0
  EXPECT_EQ(out, 5 * 36);
  // The green bits of 0x07E0 are 63, read as 252; 252 = 4 * 51 + 48 > 0 rounds up to green level
  // 5.
  unsigned char green[2] = {0x07, 0xE0};  // green 252
  d.fnDitherRGB666(green, &out, 16, 0, 0, 1);
  EXPECT_EQ(out, 5 * 6);

  // The block form writes each next row a stride earlier.
  unsigned char src[2 * 2 * 3];
  std::memset(src, 255, sizeof src);
  unsigned char dst[8] = {};
  d.fnDitherRGB666(src, dst + 4, 4, 24, 0, 0, 2, 2);
  // Width 2 and height 2: the first row lands at dst + 4, the second 4 bytes earlier at dst, and
  // the bytes between stay 0.
  EXPECT_EQ(std::vector<int>(dst, dst + 8), (std::vector<int>{215, 215, 0, 0, 215, 215, 0, 0}));
}

TEST(DisplayProperty, HiColorScreenIsRecordedAs24Bits) {
  CqScratchFolder scratch;
  CqScreenDepth depth(16);
  CqDisplayProperty d;
  // A 16-bit screen is recorded as 24 bits and flagged as high-colour; size and DPI come from the
  // variables.
  EXPECT_EQ(d.fnGetColorDepth(), 24u);
  EXPECT_TRUE(d.fnIsHiColorDisplay());
  EXPECT_EQ(d.fnGetDisplaySize(), CSize(1024, 768));
  EXPECT_EQ(d.fnGetDPI(), CSize(120, 120));
  // Instances share the one palette.
  CqDisplayProperty second;
  EXPECT_EQ(second.fnGetPalette666(), d.fnGetPalette666());
}

TEST(DisplayProperty, LoadsTheProfileSection) {
  struct Case {
    const char* name;
    const char* text;
    bool dither, gamma;
    unsigned value;
  };
  // GammaVal is held to 1..799, so 0 and -40 give 1 and 800 gives 799. With GammaFlag=0 the value
  // stays 180 though the file says 90. Non-numeric text reads as 0: DitherHC=no turns dithering
  // off and GammaVal=abc becomes 1. Empty values and a broken section header change nothing.
  const Case cases[] = {
      {"missing", nullptr, true, true, 180},
      {"low value", "[DispProp]\nGammaVal=0\n", true, true, 1},
      {"negative value", "[DispProp]\nGammaVal=-40\n", true, true, 1},
      {"high value", "[DispProp]\nGammaVal=800\n", true, true, 799},
      {"flag off", "[DispProp]\nGammaFlag=0\nGammaVal=90\n", true, false, 180},
      {"dither off", "[DispProp]\nDitherHC=0\n", false, true, 180},
      {"not numbers", "[DispProp]\nDitherHC=no\nGammaVal=abc\n", false, true, 1},
      {"empty values", "[DispProp]\nDitherHC=\nGammaFlag=\nGammaVal=\n", true, true, 180},
      {"garbage", "\x01\x02[DispProp\nGammaVal\n=5\n", true, true, 180},
  };
  for (const auto& c : cases) {
    CqScratchFolder scratch;
    if (c.text) fnWriteConfig(scratch, c.text);
    CqDisplayProperty d;
    // Loading reports success even when no file exists.
    EXPECT_TRUE(d.fnSerialize(true)) << c.name;
    EXPECT_EQ(d.fnIsHiColorDitherEnabled(), c.dither) << c.name;
    EXPECT_EQ(d.fnIsGammaEnabled(), c.gamma) << c.name;
    EXPECT_EQ(d.fnGetGammaValue(), c.value) << c.name;
  }
}

TEST(DisplayProperty, SavesAndLoadsBack) {
  CqScratchFolder scratch;
  CqDisplayProperty d;
  d.fnSetGammaValue(120);
  d.fnEnableHiColorDither(false);
  ASSERT_TRUE(d.fnSerialize(false));
  const std::string text = fnReadTestFile(scratch / "windows" / "Rmq.cfg");
  EXPECT_NE(text.find("GammaVal=120"), std::string::npos);
  CqDisplayProperty again;
  again.fnSerialize(true);
  EXPECT_EQ(again.fnGetGammaValue(), 120u);
  EXPECT_FALSE(again.fnIsHiColorDitherEnabled());
}

// In a fresh process, so that the library's objects are made here.
TEST(DisplayPropertyDeathTest, ProcessWideObjectsLoadWithoutADisplay) {
  // The threadsafe style re-runs the test binary, so the process-wide objects are first built
  // inside the child.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  CqScratchFolder scratch;
  fnWriteConfig(scratch, "[DispProp]\nGammaVal=90\n[VMPolicy]\nMemPercent=50\nMemEnabled=1\n");
  unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");
  // The child exits 0 only if each getter returns the same object every time, the screen reports a
  // size and depth with no display variables, and both config sections were read.
  EXPECT_EXIT(
      {
        CqDisplayProperty* d = q32GetDisplayProperty();
        const bool ok = d && q32GetDisplayProperty() == d && d->fnGetDisplaySize().cx > 0 &&
                        d->fnGetColorDepth() > 0 && d->fnGetGammaValue() == 90 && q32GetVMPolicy() &&
                        q32GetVMPolicy()->fnGetMemUsage() == 50 && q32GetVMPolicy()->fnIsMemEnabled();
        std::exit(ok ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

}  // namespace
