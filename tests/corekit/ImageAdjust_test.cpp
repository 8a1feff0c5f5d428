// Colour adjustments: the worked tables, every depth, palette images through
// their colour table, progress and aborts, swap files, and Pillow's point
// and python's colorsys as peers.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "ImageTestSupport.h"
#include "ScratchFolder.h"

namespace fs = std::filesystem;

namespace {

// A 16 x 16 grey image holding every level once (pixel i = i).
CqTestImage fnAllLevels() {
  CqTestImage image(16, 16, 8, kImageGrayRamp, 256);
  std::vector<uint8_t> rows(256);
  for (unsigned i = 0; i < 256; ++i) rows[i] = uint8_t(i);
  fnSetAllRows(image, rows);
  return image;
}

// The level each input level became.
std::vector<int> fnTableOf(const std::function<void(CqImage&)>& adjust) {
  CqTestImage image = fnAllLevels();
  adjust(image);
  const std::vector<uint8_t> rows = fnAllRows(image);
  return std::vector<int>(rows.begin(), rows.end());
}

CqTestImage fnNoisy(unsigned w, unsigned h, unsigned bits, uint32_t seed) {
  CqTestImage image(w, h, bits);
  fnSetAllRows(image, fnNoise(size_t(image.fnGetRowBytes()) * h, seed));
  return image;
}

}  // namespace

TEST(ImageAdjust, NeutralArgumentsChangeNothingAndReportNothing) {
  const CqTestImage original = fnNoisy(200, 150, 24, 1);
  CqTestImage image(original);
  CqTestDisplay display;
  image.fnBrightContrast(0, 0, false, &display);
  image.fnColorBalance(0, 0, 0, false, &display);
  image.fnHueSaturation(0, 0, false, &display);
  EXPECT_TRUE(display.m_reports.empty());
  EXPECT_TRUE(fnAllRows(image) == fnAllRows(original));
  CqImage empty;
  empty.fnThresholding(3, true, &display);
  EXPECT_TRUE(display.m_reports.empty());
}

TEST(ImageAdjust, BrightnessAndContrastTables) {
  // Brightness 50: B = 64, the table i + 64 up to 191, then 255.
  const std::vector<int> brighter = fnTableOf([](CqImage& i) { i.fnBrightContrast(50, 0, false); });
  for (int i = 0; i < 256; ++i) ASSERT_EQ(brighter[size_t(i)], std::min(i + 64, 255)) << i;
  // Contrast 100: C = 127, d = 1: up to 127 black, from 128 white.
  const std::vector<int> hard = fnTableOf([](CqImage& i) { i.fnBrightContrast(0, 100, false); });
  for (int i = 0; i < 256; ++i) ASSERT_EQ(hard[size_t(i)], i <= 127 ? 0 : 255) << i;
  // Contrast -50: C = -64, output range 64..191 over the whole input.
  const std::vector<int> soft = fnTableOf([](CqImage& i) { i.fnBrightContrast(0, -50, false); });
  for (int i = 0; i < 256; ++i) ASSERT_EQ(soft[size_t(i)], 64 + 127 * i / 255) << i;
  // Brightness -30 with contrast -80: C = -102, B = -38: lo_out = 64 < 0 is
  // not the case, hi_out = 115; both ends inside.
  const std::vector<int> both = fnTableOf([](CqImage& i) { i.fnBrightContrast(-30, -80, false); });
  for (int i = 0; i < 256; ++i) ASSERT_EQ(both[size_t(i)], 64 + (115 - 64) * i / 255) << i;
  // Out-of-range arguments are limited, never overflow.
  const std::vector<int> extreme = fnTableOf([](CqImage& i) { i.fnBrightContrast(2147483647, -2147483647 - 1, false); });
  EXPECT_EQ(extreme.front(), 254);
  EXPECT_EQ(extreme.back(), 255);
}

TEST(ImageAdjust, EveryDepthMapsItsChannelsAndKeepsAlpha) {
  // 24 bits: each byte; 32 bits: not alpha; 16 bits: widened channels.
  CqTestImage rgb(2, 1, 24), argb(1, 1, 32), hi(1, 1, 16);
  rgb.fnSetPixelColor(0, 0, CqColor(127, 128, 200, 255));
  rgb.fnSetPixelColor(1, 0, CqColor(0, 10, 255, 255));
  argb.fnSetPixelColor(0, 0, CqColor(127, 128, 200, 100));
  hi.fnSetPixelColor(0, 0, CqColor(120, 130, 200, 255));  // widened 120, 128, 200
  for (CqImage* image : {&rgb, &argb, &hi}) image->fnThresholding(128, false);
  EXPECT_EQ(rgb.fnGetPixelColor(0, 0), CqColor(0, 255, 255, 255));
  EXPECT_EQ(rgb.fnGetPixelColor(1, 0), CqColor(0, 0, 255, 255));
  EXPECT_EQ(argb.fnGetPixelColor(0, 0), CqColor(0, 255, 255, 100));
  EXPECT_EQ(hi.fnGetPixelColor(0, 0), CqColor(0, 252, 248, 255));
  // Threshold 0 turns every colour byte white; alpha stays.
  argb.fnSetPixelColor(0, 0, CqColor(0, 0, 0, 0));
  argb.fnThresholding(0, false);
  EXPECT_EQ(argb.fnGetPixelColor(0, 0), CqColor(255, 255, 255, 0));

  CqTestImage b(1, 1, 32), c(1, 1, 16);
  b.fnSetPixelColor(0, 0, CqColor(10, 100, 250, 7));
  b.fnBrightContrast(50, 0, false);
  EXPECT_EQ(b.fnGetPixelColor(0, 0), CqColor(74, 164, 255, 7));
  c.fnSetPixelColor(0, 0, CqColor(8, 100, 248, 255));
  c.fnBrightContrast(50, 0, false);
  EXPECT_EQ(c.fnGetPixelColor(0, 0), CqColor(72, 164, 248, 255));  // 72, 164, 255 narrowed
}

TEST(ImageAdjust, ColourBalanceCurves) {
  // v = -1: p = 99, lo = 0, hi = 255, the table is the curve of the
  // midpoint 127 alone; v = 1: p = 101, hi = 254, the same curve stretched.
  const double e = std::log(0.5) / std::log(127 * (1.0 / 255));
  ASSERT_LT(e, 1);
  CqTestImage image(256, 1, 24);
  std::vector<uint8_t> row(768);
  for (unsigned i = 0; i < 256; ++i) row[3 * i] = row[3 * i + 1] = row[3 * i + 2] = uint8_t(i);
  image.fnSetRow(0, row.data());
  image.fnColorBalance(0, -1, 1, false);
  const std::vector<uint8_t> out = fnAllRows(image);
  for (unsigned i = 0; i < 256; ++i) {
    ASSERT_EQ(out[3 * i], i) << "red stays neutral";
    ASSERT_EQ(out[3 * i + 1], int(std::pow(i * (1.0 / 255), e) * 255)) << i;
  }
  // Blue: span 254 steps k by 1, with one extra step once the error term
  // (127 plus 1 per entry) passes 254; 255 lies above hi.
  int k = 0, error = 127;
  for (unsigned i = 0; i <= 254; ++i) {
    ASSERT_EQ(out[3 * i + 2], int(std::pow(k * (1.0 / 255), e) * 255)) << i;
    k += 1, error += 1;
    if (error > 254) ++k, error -= 254;
  }
  EXPECT_EQ(out[3 * 255 + 2], 255);
  // Strong values clip at both ends: -128 darkens below lo, 127 whitens
  // above hi.
  CqTestImage strong(256, 1, 24);
  strong.fnSetRow(0, row.data());
  strong.fnColorBalance(-128, 127, 0, false);
  const std::vector<uint8_t> s = fnAllRows(strong);
  EXPECT_EQ(s[3 * 50], 0);        // red: lo = 99
  EXPECT_EQ(s[3 * 200 + 1], 255);  // green: hi = 155
  EXPECT_EQ(s[3 * 200 + 2], 200);
}

TEST(ImageAdjust, HueTurnsAndSaturationStaysWithinItsRange) {
  CqTestImage image(5, 1, 24);
  const CqColor in[5] = {CqColor(255, 0, 0, 255), CqColor(0, 0, 0, 255), CqColor(255, 255, 255, 255),
                         CqColor(90, 90, 90, 255), CqColor(0, 0, 255, 255)};
  for (int x = 0; x < 5; ++x) image.fnSetPixelColor(x, 0, in[x]);
  CqTestImage turned(image);
  turned.fnHueSaturation(120, 0, false);
  EXPECT_EQ(turned.fnGetPixelColor(0, 0), CqColor(0, 255, 0, 255));
  for (int x = 1; x < 4; ++x) EXPECT_EQ(turned.fnGetPixelColor(x, 0), in[x]) << x;
  EXPECT_EQ(turned.fnGetPixelColor(4, 0), CqColor(255, 0, 0, 255));
  // Whole turns added to the hue change nothing more; large values neither
  // overflow nor leave the colour wheel.
  CqTestImage many(image);
  many.fnHueSaturation(120 + 360 * 5, 0, false);
  EXPECT_TRUE(fnAllRows(many) == fnAllRows(turned));
  CqTestImage extreme(image);
  extreme.fnHueSaturation(-2147483647 - 1, 2147483647, false);
  EXPECT_EQ(extreme.fnGetPixelColor(3, 0), in[3]);
  // Saturation -100 makes every colour grey.
  CqTestImage grey(image);
  grey.fnHueSaturation(0, -100, false);
  const CqColor c = grey.fnGetPixelColor(0, 0);
  EXPECT_EQ(c.m_byRed, c.m_byGreen);
  EXPECT_EQ(c.m_byGreen, c.m_byBlue);
}

TEST(ImageAdjust, PaletteImagesChangeTheirColourTable) {
  // Indexes are not levels: the table changes, the indexes stay.
  std::vector<RGBQUAD> table(256);
  for (unsigned i = 0; i < 256; ++i) table[i] = {uint8_t(255 - i), uint8_t(i), uint8_t(i / 2), 0};
  CqTestImage eight(4, 4, 8, table.data(), 256);
  const std::vector<uint8_t> indexes = fnNoise(16, 3);
  fnSetAllRows(eight, indexes);
  const CqColor before = eight.fnGetPixelColor(1, 2);
  eight.fnThresholding(100, false);
  EXPECT_TRUE(fnAllRows(eight) == indexes);
  const CqColor after = eight.fnGetPixelColor(1, 2);
  EXPECT_EQ(after, CqColor(before.m_byRed < 100 ? 0 : 255, before.m_byGreen < 100 ? 0 : 255,
                           before.m_byBlue < 100 ? 0 : 255, 255));
  // A 4-bit image: the default 16 colours turned by 120 degrees.
  CqTestImage four(6, 2, 4);
  four.fnSetPixelColor(0, 0, CqColor(255, 0, 0, 255));  // entry 9
  four.fnHueSaturation(120, 0, false);
  EXPECT_EQ(four.fnGetPixelColor(0, 0), CqColor(0, 255, 0, 255));
  // The grey ramp keeps mapping indexes for one-table adjustments (and
  // stays the ramp); colour balance tints its table, which then is no
  // longer the ramp.
  CqTestImage ramp = fnAllLevels();
  ramp.fnBrightContrast(50, 0, false);
  EXPECT_TRUE(ramp.fnIsGrayScale());
  EXPECT_EQ(*ramp.fnGetPixelAddr(1, 0), 65);
  ramp.fnColorBalance(60, 0, 0, false);
  EXPECT_FALSE(ramp.fnIsGrayScale());
  EXPECT_EQ(*ramp.fnGetPixelAddr(1, 0), 65);
  EXPECT_GT(ramp.fnGetPixelColor(1, 0).m_byRed, 65);
}

TEST(ImageAdjust, ProgressAfterEachTileAndAbortsKeepTheTilesDone) {
  // 256 x 256: four tiles.
  const CqTestImage original = fnNoisy(256, 256, 24, 5);
  for (auto adjust : std::vector<std::function<void(CqImage&, CqProgressDisplay*)>>{
           [](CqImage& i, CqProgressDisplay* d) { i.fnBrightContrast(10, 20, true, d); },
           [](CqImage& i, CqProgressDisplay* d) { i.fnColorBalance(10, 0, -5, false, d); },
           [](CqImage& i, CqProgressDisplay* d) { i.fnHueSaturation(33, 10, false, d); },
           [](CqImage& i, CqProgressDisplay* d) { i.fnThresholding(90, true, d); },
       }) {
    CqTestImage full(original);
    CqTestDisplay display;
    adjust(full, &display);
    EXPECT_EQ(display.m_reports, std::vector<unsigned>({0, 25, 50, 75}));
    // Aborted at the second report: tiles 0 and 1 changed, 2 and 3 not.
    CqTestImage part(original);
    CqTestDisplay abort(1);
    adjust(part, &abort);
    EXPECT_EQ(abort.m_reports.size(), 2u);
    for (unsigned y : {0u, 200u})
      for (unsigned x : {0u, 200u}) {
        const bool done = y < 128;
        EXPECT_EQ(part.fnGetPixelColor(int(x), int(y)), (done ? full : original).fnGetPixelColor(int(x), int(y)))
            << x << "," << y;
      }
  }
}

TEST(ImageAdjust, ImagesInSwapFilesAdjustTheSame) {
  const CqTestImage original = fnNoisy(300, 200, 32, 8);
  CqTestImage inMemory(original);
  inMemory.fnBrightContrast(-20, 40, false);
  inMemory.fnHueSaturation(-70, 25, false);
  CqSwapOnly swap;
  CqTestImage swapped(original);
  ASSERT_TRUE(swapped.fnIsSwapped());
  swapped.fnBrightContrast(-20, 40, false);
  swapped.fnHueSaturation(-70, 25, false);
  EXPECT_TRUE(fnAllRows(swapped) == fnAllRows(inMemory));
}

namespace {

// Pillow's point for the threshold, colorsys for hue and saturation.
const char* kPeers = R"PY(
import colorsys, sys
from PIL import Image
src, out, threshold, hue, sat = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5])
im = Image.open(src)
im.point(lambda v: 0 if v < threshold else 255).save(out + '.point.ppm')
shifted = []
for r, g, b in im.getdata():
    h, s, v = colorsys.rgb_to_hsv(r / 255, g / 255, b / 255)
    if max(r, g, b) != min(r, g, b):
        h = (h + hue / 360) % 1.0
        s = min(1.0, max(0.0, s + (sat * 255 // 100) / 255))
    shifted.append(tuple(int(c * 255 + 0.5) for c in colorsys.hsv_to_rgb(h, s, v)))
hs = Image.new('RGB', im.size)
hs.putdata(shifted)
hs.save(out + '.hue.ppm')
)PY";

}  // namespace

TEST(ImageAdjust, AgreesWithPillowAndColorsys) {
  CqScratchFolder scratch;
  const unsigned w = 140, h = 70;
  const std::vector<uint8_t> rgb = fnNoisePpm(scratch / "src.ppm", w, h, 31);
  fnRunPython(scratch.fnPath(), "peers.py", kPeers,
              "'" + (scratch / "src.ppm").string() + "' '" + (scratch / "out").string() + "' 131 50 30");
  unsigned ow, oh;
  CqTestImage threshold(w, h, 24);
  fnSetAllRows(threshold, rgb);
  threshold.fnThresholding(131, false);
  EXPECT_TRUE(fnAllRows(threshold) == fnReadPpm(scratch / "out.point.ppm", ow, oh));

  CqTestImage hue(w, h, 24);
  fnSetAllRows(hue, rgb);
  hue.fnHueSaturation(50, 30, false);
  const std::vector<uint8_t> mine = fnAllRows(hue), theirs = fnReadPpm(scratch / "out.hue.ppm", ow, oh);
  ASSERT_EQ(mine.size(), theirs.size());
  int worst = 0;
  std::vector<int> histogram(256);
  for (size_t i = 0; i < mine.size(); ++i) {
    const int d = std::abs(int(mine[i]) - int(theirs[i]));
    worst = std::max(worst, d);
    ++histogram[size_t(d)];
  }
  // The colour's HSB form holds whole degrees and levels: a hue off by half
  // a degree moves a channel of a bright, saturated colour by up to two
  // levels, and the two conversions round once more. So: nearly all
  // channels within 1, none beyond 3.
  EXPECT_LE(worst, 3);
  EXPECT_GE(histogram[0] + histogram[1], int(mine.size() * 95 / 100));
}
