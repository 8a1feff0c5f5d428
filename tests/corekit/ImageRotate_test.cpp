// Rotation: angle reduction, the size and centre of general turns, quarter
// and half turns at every depth and across tiles, aborts, swap files, and
// Pillow's transpose and affine transform and ImageMagick's rotate.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "ImageTestSupport.h"
#include "ScratchFolder.h"
#include "corekit/ImageLine.h"
#include "platform/Exceptions.h"

namespace fs = std::filesystem;

namespace {

CqTestImage fnNoisy(unsigned w, unsigned h, unsigned bits, uint32_t seed, const RGBQUAD* table = nullptr,
                    unsigned colors = 0) {
  CqTestImage image(w, h, bits, table, colors);
  fnSetAllRows(image, fnNoise(size_t(image.fnGetRowBytes()) * h, seed));
  return image;
}

// The stored value of pixel (x, y): its bytes, first byte highest, or its
// index below 8 bits.
uint32_t fnPixel(const CqImage& image, unsigned x, unsigned y) {
  const uint8_t* p = image.fnGetPixelAddr(int(x), int(y));
  const unsigned bits = image.fnGetBitCount();
  if (bits == 1) return (*p >> (7 - x % 8)) & 1;
  if (bits == 4) return x % 2 ? *p & 15 : *p >> 4;
  uint32_t v = 0;
  for (unsigned i = 0; i < bits / 8; ++i) v = v << 8 | p[i];
  return v;
}

}  // namespace

TEST(ImageRotate, WholeTurnsAndTinyAnglesChangeNothing) {
  const CqTestImage original = fnNoisy(30, 20, 24, 1);
  for (double angle : {0.0, 360.0, -360.0, 720.0, 5e-11, -1080.00000000001, double(NAN), double(INFINITY), -double(INFINITY)}) {
    CqTestImage image(original);
    CPoint origin(3, 4);
    CqTestDisplay display;
    image.fnRotate(angle, CqColor(1, 2, 3, 4), &origin, true, &display);
    EXPECT_EQ(image.fnGetWidth(), 30u) << angle;
    EXPECT_EQ(image.fnGetHeight(), 20u) << angle;
    EXPECT_TRUE(fnAllRows(image) == fnAllRows(original)) << angle;
    EXPECT_EQ(origin, CPoint(3, 4));
    EXPECT_TRUE(display.m_reports.empty());
  }
  // However large, an angle is reduced in bounded time: 1e300 is a whole
  // number of turns in double, 1e300 + 90 too.
  CqTestImage image(original);
  image.fnRotate(1e300, CqColor(), nullptr, false);
  EXPECT_EQ(image.fnGetWidth(), 30u);
}

TEST(ImageRotate, ReducedAnglesPickTheQuarterAndHalfTurns) {
  const CqTestImage original = fnNoisy(7, 5, 24, 2);
  auto turned = [&](double angle) {
    CqTestImage image(original);
    image.fnRotate(angle, CqColor(), nullptr, false);
    return image;
  };
  const CqTestImage q90 = turned(90), q270 = turned(270), half = turned(180);
  ASSERT_EQ(q90.fnGetWidth(), 5u);
  ASSERT_EQ(q90.fnGetHeight(), 7u);
  for (double angle : {450.0, -270.0, 90 + 5e-11, 90 - 5e-11}) EXPECT_TRUE(fnAllRows(turned(angle)) == fnAllRows(q90)) << angle;
  for (double angle : {-90.0, -450.0, 630.0}) EXPECT_TRUE(fnAllRows(turned(angle)) == fnAllRows(q270)) << angle;
  for (double angle : {-180.0, 540.0, -540.0}) EXPECT_TRUE(fnAllRows(turned(angle)) == fnAllRows(half)) << angle;
  // +90 and -90 differ and undo each other.
  EXPECT_FALSE(fnAllRows(q90) == fnAllRows(q270));
  CqTestImage back(q90);
  back.fnRotate(-90, CqColor(), nullptr, false);
  EXPECT_TRUE(fnAllRows(back) == fnAllRows(original));
}

TEST(ImageRotate, QuarterTurnsMoveEveryPixelAtEveryDepthAcrossTiles) {
  // (x, y) goes to (y, w - 1 - x) for +90 and to (h - 1 - y, x) for -90;
  // the sizes cut tiles unevenly both ways.
  std::vector<RGBQUAD> table(256);
  for (unsigned i = 0; i < 256; ++i) table[i] = {uint8_t(i), uint8_t(i * 5), uint8_t(i * 9), 0};
  for (unsigned bits : {1u, 4u, 8u, 16u, 24u, 32u}) {
    for (const auto& [w, h] : {std::pair{300u, 200u}, {130u, 257u}, {2u, 3u}}) {
      const CqTestImage original = fnNoisy(w, h, bits, w + bits, bits == 8 ? table.data() : nullptr, bits == 8 ? 256 : 0);
      for (bool plus : {true, false}) {
        CqTestImage image(original);
        CPoint origin(10, 20);
        image.fnRotate(plus ? 90 : -90, CqColor(), &origin, false);
        ASSERT_EQ(image.fnGetWidth(), h);
        ASSERT_EQ(image.fnGetHeight(), w);
        EXPECT_EQ(origin, plus ? CPoint(20, int(w) - 10) : CPoint(int(h) - 20, 10));
        bool same = true;
        for (unsigned y = 0; y < h && same; ++y)
          for (unsigned x = 0; x < w && same; ++x) {
            const unsigned dx = plus ? y : h - 1 - y, dy = plus ? w - 1 - x : x;
            same = fnPixel(image, dx, dy) == fnPixel(original, x, y);
            EXPECT_TRUE(same) << bits << " bits " << w << "x" << h << (plus ? " +90" : " -90") << " at " << x << "," << y;
          }
        if (bits == 8) {
          RGBQUAD e;
          image.fnGetPaletteEntry(3, 1, &e);
          EXPECT_EQ(e.rgbGreen, 15);
        }
      }
    }
  }
}

TEST(ImageRotate, HalfTurnMirrorsAndExchangesRowsInPlace) {
  CqTestImage image(40, 3, 8, kImageGrayRamp, 256);
  std::vector<uint8_t> rows(120);
  for (unsigned i = 0; i < 120; ++i) rows[i] = uint8_t(i);
  fnSetAllRows(image, rows);
  CPoint origin(10, 1);
  image.fnRotate(180, CqColor(), &origin, true);
  EXPECT_EQ(origin, CPoint(30, 2));
  for (unsigned y = 0; y < 3; ++y)
    for (unsigned x = 0; x < 40; ++x) ASSERT_EQ(*image.fnGetPixelAddr(int(x), int(y)), rows[(2 - y) * 40 + (39 - x)]);
  // Every depth, across tiles: twice gives the image back.
  for (unsigned bits : {1u, 4u, 16u, 32u}) {
    const CqTestImage original = fnNoisy(131, 129, bits, bits);
    CqTestImage turned(original);
    turned.fnRotate(-180, CqColor(), nullptr, false);
    for (const auto& [x, y] : {std::pair{0u, 0u}, {130u, 128u}, {5u, 77u}})
      EXPECT_EQ(fnPixel(turned, 130 - x, 128 - y), fnPixel(original, x, y)) << bits;
    turned.fnRotate(540, CqColor(), nullptr, false);
    EXPECT_TRUE(fnAllRows(turned) == fnAllRows(original)) << bits;
  }
}

TEST(ImageRotate, GeneralTurnSizeCentreAndBackground) {
  struct {
    bool smooth;
    unsigned w, h;
    CPoint centre;
  } cases[] = {{false, 113, 95, CPoint(56, 47)}, {true, 115, 97, CPoint(57, 48)}};
  for (unsigned bits : {24u, 32u}) {
    for (const auto& c : cases) {
      CqTestImage image = fnNoisy(100, 50, bits, 9);
      CPoint origin(50, 25);
      const CqColor background(7, 11, 22, 33);
      image.fnRotate(30, background, &origin, c.smooth);
      ASSERT_EQ(image.fnGetWidth(), c.w);
      ASSERT_EQ(image.fnGetHeight(), c.h);
      EXPECT_EQ(origin, c.centre);
      // Every pixel whose source position lies outside holds the background
      // (bilinear: all four neighbours outside).
      const double a = 30 * std::atan(1.0) * 4 / 180, cs = std::cos(a), sn = std::sin(a);
      const uint32_t bg = bits == 24 ? 0x070B16u : 0x21070B16u;
      int outside = 0;
      for (unsigned y = 0; y < c.h; ++y)
        for (unsigned x = 0; x < c.w; ++x) {
          const double dx = double(x) - c.centre.x, dy = double(y) - c.centre.y;
          const double u = dx * cs - dy * sn + 50, v = dx * sn + dy * cs + 25;
          const double reach = c.smooth ? 1.0 : 0.5;
          if (u <= -reach - 1e-9 || v <= -reach - 1e-9 || u >= 99 + reach + 1e-9 || v >= 49 + reach + 1e-9) {
            ++outside;
            ASSERT_EQ(fnPixel(image, x, y), bg) << x << "," << y;
          }
        }
      EXPECT_GT(outside, 4000);
    }
  }
  // The default origin is the centre, and nothing is returned.
  CqTestImage image = fnNoisy(100, 50, 24, 9);
  image.fnRotate(30, CqColor(), nullptr, false);
  EXPECT_EQ(image.fnGetWidth(), 113u);
  // An 8-bit palette without the background colour fills with index 0; a
  // palette image is sampled by nearest even when smoothing is asked for,
  // but with the smoothing margin.
  std::vector<RGBQUAD> table(256, RGBQUAD{1, 1, 1, 0});
  table[0] = {9, 9, 9, 0};
  CqTestImage palette(100, 50, 8, table.data(), 256);
  palette.fnFill(CqColor(1, 1, 1, 255));
  EXPECT_EQ(*palette.fnGetPixelAddr(0, 0), 1);
  palette.fnRotate(30, CqColor(200, 100, 50, 255), nullptr, true);
  EXPECT_EQ(palette.fnGetWidth(), 115u);
  EXPECT_EQ(*palette.fnGetPixelAddr(0, 0), 0);
  for (unsigned y = 0; y < palette.fnGetHeight(); ++y)
    for (unsigned x = 0; x < palette.fnGetWidth(); ++x) ASSERT_LE(*palette.fnGetPixelAddr(int(x), int(y)), 1);
}

TEST(ImageRotate, BilinearRoundsAndBlendsTheBackgroundAtTheEdges) {
  // A flat 200 stays 200 inside (a truncated sum gives 199 at about one
  // pixel in twenty); at the left edge, -1 < u < 0 blends the background
  // with column 0, as floor(u) says.
  CqTestImage image(60, 40, 24);
  image.fnFill(CqColor(200, 200, 200, 255));
  CPoint origin(30, 20);
  image.fnRotate(30, CqColor(0, 0, 0, 255), &origin, true);
  const double a = 30 * std::atan(1.0) * 4 / 180, cs = std::cos(a), sn = std::sin(a);
  int inside = 0, edge = 0;
  for (unsigned y = 0; y < image.fnGetHeight(); ++y)
    for (unsigned x = 0; x < image.fnGetWidth(); ++x) {
      const double dx = double(x) - origin.x, dy = double(y) - origin.y;
      const double u = dx * cs - dy * sn + 30, v = dx * sn + dy * cs + 20;
      const int red = image.fnGetPixelColor(int(x), int(y)).m_byRed;
      if (u >= 0.001 && v >= 0.001 && u <= 58.999 && v <= 38.999) {
        ++inside;
        ASSERT_EQ(red, 200) << x << "," << y;
      } else if (u > -0.999 && u < -0.001 && v > 1 && v < 38) {
        ++edge;
        ASSERT_NEAR(red, 200 * (u + 1), 1.0) << x << "," << y;
      }
    }
  EXPECT_GT(inside, 2000);
  EXPECT_GT(edge, 10);
}

TEST(ImageRotate, GeneralTurnsOfSmallAndIndexedImages) {
  // A single white pixel turned by 45 degrees about itself stays at the
  // centre of a 3 x 3 result on black, at every depth (1 and 4 bits move
  // their indexes).
  const RGBQUAD blackWhite[16] = {{0, 0, 0, 0}, {255, 255, 255, 0}};
  for (unsigned bits : {1u, 4u, 8u, 16u, 24u, 32u}) {
    const bool gray = bits == 8;
    CqTestImage image(1, 1, bits, gray ? kImageGrayRamp : bits < 8 ? blackWhite : nullptr,
                      gray ? 256 : bits < 8 ? 1u << bits : 0);
    image.fnSetPixelColor(0, 0, CqColor(255, 255, 255, 255));
    CPoint origin(0, 0);
    image.fnRotate(45, CqColor(0, 0, 0, 255), &origin, false);
    ASSERT_EQ(image.fnGetWidth(), 3u) << bits;
    EXPECT_EQ(origin, CPoint(1, 1));
    const uint8_t top = bits == 16 ? 248 : 255, green = bits == 16 ? 252 : 255;
    for (unsigned y = 0; y < 3; ++y)
      for (unsigned x = 0; x < 3; ++x)
        EXPECT_EQ(image.fnGetPixelColor(int(x), int(y)),
                  x == 1 && y == 1 ? CqColor(top, green, top, 255) : CqColor(0, 0, 0, 255))
            << bits << " bits at " << x << "," << y;
  }
  // 16 bits blend their widened channels as 24 bits do, then keep the high
  // five, six and five bits.
  const CqTestImage wide = fnNoisy(140, 90, 16, 12);
  CqTestImage narrow(wide), full(wide);
  full.fnConvert(24);
  const CqColor background(8, 12, 16, 255);  // exact in 5-6-5
  narrow.fnRotate(33, background, nullptr, true);
  full.fnRotate(33, background, nullptr, true);
  ASSERT_EQ(narrow.fnGetWidth(), full.fnGetWidth());
  for (unsigned y = 0; y < full.fnGetHeight(); ++y)
    for (unsigned x = 0; x < full.fnGetWidth(); ++x) {
      const CqColor a = narrow.fnGetPixelColor(int(x), int(y)), b = full.fnGetPixelColor(int(x), int(y));
      ASSERT_EQ(a, CqColor(b.m_byRed & 0xF8, b.m_byGreen & 0xFC, b.m_byBlue & 0xF8, 255)) << x << "," << y;
    }
  // 8-bit grey blends its levels as 24 bits blend each channel.
  CqTestImage grey = fnNoisy(140, 90, 8, 13, kImageGrayRamp, 256), colour(grey);
  colour.fnConvert(24);
  grey.fnRotate(-71, CqColor(77, 77, 77, 255), nullptr, true);
  colour.fnRotate(-71, CqColor(77, 77, 77, 255), nullptr, true);
  ASSERT_EQ(grey.fnGetWidth(), colour.fnGetWidth());
  EXPECT_TRUE(grey.fnIsGrayScale());
  for (unsigned y = 0; y < grey.fnGetHeight(); ++y)
    for (unsigned x = 0; x < grey.fnGetWidth(); ++x)
      ASSERT_EQ(*grey.fnGetPixelAddr(int(x), int(y)), colour.fnGetPixelColor(int(x), int(y)).m_byRed) << x << "," << y;
}

TEST(ImageRotate, AbortsLeaveTheImageAsThePartsSay) {
  const CqTestImage original = fnNoisy(300, 200, 24, 4);
  // General case and quarter turns: nothing changes, origin included.
  for (double angle : {30.0, 90.0, -90.0}) {
    for (long at : {0L, 3L}) {
      CqTestImage image(original);
      CPoint origin(1, 2);
      CqTestDisplay display(at);
      image.fnRotate(angle, CqColor(), &origin, true, &display);
      EXPECT_EQ(display.m_reports.size(), size_t(at + 1));
      EXPECT_EQ(image.fnGetWidth(), 300u);
      EXPECT_TRUE(fnAllRows(image) == fnAllRows(original)) << angle;
      EXPECT_EQ(origin, CPoint(1, 2));
    }
  }
  // Reports: one per destination tile (general) or source tile (quarter).
  {
    CqTestImage image(original);
    CqTestDisplay display;
    image.fnRotate(90, CqColor(), nullptr, false, &display);
    EXPECT_EQ(display.m_reports, std::vector<unsigned>({0, 16, 33, 50, 66, 83}));
    CqTestDisplay general;
    image.fnRotate(10, CqColor(), nullptr, false, &general);
    const size_t tiles = image.fnGetTileCount();
    ASSERT_EQ(general.m_reports.size(), tiles);
    EXPECT_EQ(general.m_reports.back(), (tiles - 1) * 100 / tiles);
  }
  // A half turn of 10 rows aborted at its second report: rows 0/9 and 1/8
  // are turned, rows 2 to 7 as they were, the origin unchanged.
  const CqTestImage ten = fnNoisy(17, 10, 24, 5);
  CqTestImage image(ten);
  CPoint origin(4, 4);
  CqTestDisplay display(1);
  image.fnRotate(180, CqColor(), &origin, false, &display);
  EXPECT_EQ(display.m_reports, std::vector<unsigned>({0, 20}));
  EXPECT_EQ(origin, CPoint(4, 4));
  for (unsigned y = 0; y < 10; ++y)
    for (unsigned x = 0; x < 17; ++x) {
      const bool turned = y < 2 || y > 7;
      ASSERT_EQ(fnPixel(image, x, y), turned ? fnPixel(ten, 16 - x, 9 - y) : fnPixel(ten, x, y)) << x << "," << y;
    }
}

TEST(ImageRotate, ImagesInSwapFilesTurnTheSame) {
  const CqTestImage original = fnNoisy(300, 200, 32, 6);
  for (double angle : {90.0, 180.0, 27.5, -123.0}) {
    for (bool smooth : {false, true}) {
      CqTestImage inMemory(original);
      CPoint a(12, 34), b(12, 34);
      inMemory.fnRotate(angle, CqColor(1, 2, 3, 4), &a, smooth);
      CqSwapOnly swap;
      CqTestImage swapped(original);
      ASSERT_TRUE(swapped.fnIsSwapped());
      swapped.fnRotate(angle, CqColor(1, 2, 3, 4), &b, smooth);
      EXPECT_TRUE(swapped.fnIsSwapped());
      EXPECT_EQ(a, b);
      EXPECT_TRUE(fnAllRows(swapped) == fnAllRows(inMemory)) << angle << " " << smooth;
    }
  }
}

TEST(ImageRotate, OriginsAwayFromTheCentreKeepTheWholePicture) {
  // Turned about its top left pixel, a 100 x 50 image keeps every pixel:
  // the result is as large as about its centre, and the origin lands where
  // the top left pixel is.
  CqTestImage image(100, 50, 24);
  image.fnFill(CqColor(255, 255, 255, 255));
  CPoint origin(0, 0);
  image.fnRotate(30, CqColor(0, 0, 0, 255), &origin, false);
  EXPECT_NEAR(double(image.fnGetWidth()), 113.0, 1.0);
  EXPECT_NEAR(double(image.fnGetHeight()), 95.0, 1.0);
  EXPECT_EQ(image.fnGetPixelColor(origin.x, origin.y), CqColor(255, 255, 255, 255));
  unsigned white = 0;
  for (unsigned y = 0; y < image.fnGetHeight(); ++y)
    for (unsigned x = 0; x < image.fnGetWidth(); ++x) white += image.fnGetPixelColor(int(x), int(y)).m_byRed == 255;
  EXPECT_NEAR(double(white), 5000.0, 150.0);
  // An origin far outside: the picture is still all there, and the origin
  // is returned far outside the result.
  CqTestImage far(100, 50, 24);
  far.fnFill(CqColor(255, 255, 255, 255));
  CPoint away(2000000000, -2000000000);
  far.fnRotate(30, CqColor(0, 0, 0, 255), &away, false);
  EXPECT_NEAR(double(far.fnGetWidth()), 113.0, 1.0);
  EXPECT_GT(std::abs(away.x), 1000000);
  white = 0;
  for (unsigned y = 0; y < far.fnGetHeight(); ++y)
    for (unsigned x = 0; x < far.fnGetWidth(); ++x) white += far.fnGetPixelColor(int(x), int(y)).m_byRed == 255;
  EXPECT_NEAR(double(white), 5000.0, 150.0);
}

namespace {

const char* kPillowTurns = R"PY(
import sys
from PIL import Image
src, mode, out = sys.argv[1], sys.argv[2], sys.argv[3]
im = Image.open(src)
if mode == 'rot90':
    im.transpose(Image.Transpose.ROTATE_90).save(out)
elif mode == 'rot270':
    im.transpose(Image.Transpose.ROTATE_270).save(out)
elif mode == 'rot180':
    im.transpose(Image.Transpose.ROTATE_180).save(out)
else:
    w, h = int(sys.argv[4]), int(sys.argv[5])
    data = tuple(float(v) for v in sys.argv[6:12])
    fill = tuple(int(v) for v in sys.argv[12:15])
    resample = Image.Resampling.NEAREST if mode == 'nearest' else Image.Resampling.BILINEAR
    im.transform((w, h), Image.Transform.AFFINE, data, resample=resample, fillcolor=fill).save(out)
)PY";

}  // namespace

TEST(ImageRotate, AgreesWithPillowAndImageMagick) {
  CqScratchFolder scratch;
  const unsigned w = 150, h = 133;
  const std::vector<uint8_t> rgb = fnNoisePpm(scratch / "src.ppm", w, h, 77);
  auto pillow = [&](const std::string& args, unsigned& ow, unsigned& oh) {
    const fs::path out = scratch / "pil.ppm";
    fs::remove(out);
    fnRunPython(scratch.fnPath(), "turn.py", kPillowTurns, "'" + (scratch / "src.ppm").string() + "' " + args);
    return fnReadPpm(out, ow, oh);
  };
  const std::string out = "'" + (scratch / "pil.ppm").string() + "'";
  auto ours = [&](double angle, bool smooth, CPoint* origin) {
    CqTestImage image(w, h, 24);
    fnSetAllRows(image, rgb);
    image.fnRotate(angle, CqColor(10, 20, 30, 255), origin, smooth);
    return image;
  };
  // Quarter and half turns: Pillow's transpose (counter-clockwise) and
  // ImageMagick's rotate (clockwise positive).
  for (const auto& [angle, mode, magick] : {std::tuple{90.0, "rot90", "-90"}, {-90.0, "rot270", "90"}, {180.0, "rot180", "180"}}) {
    unsigned ow, oh;
    const CqTestImage turned = ours(angle, false, nullptr);
    EXPECT_TRUE(fnAllRows(turned) == pillow(std::string(mode) + " " + out, ow, oh)) << mode;
    const fs::path im = scratch / "im.ppm";
    ASSERT_EQ(fnRunQuiet(fnConvertTool() + " '" + (scratch / "src.ppm").string() + "' -rotate " + magick + " '" +
                         im.string() + "'"),
              0);
    EXPECT_TRUE(fnAllRows(turned) == fnReadPpm(im, ow, oh)) << magick;
  }
  // General angles: Pillow's affine transform with our inverse map shifted
  // half a pixel (Pillow samples pixel centres).
  for (double angle : {30.0, -17.0, 123.0}) {
    for (bool smooth : {false, true}) {
      CPoint origin(70, 60);
      const CqTestImage turned = ours(angle, smooth, &origin);
      const unsigned tw = turned.fnGetWidth(), th = turned.fnGetHeight();
      const double r = angle * std::atan(1.0) * 4 / 180, c = std::cos(r), s = std::sin(r);
      const double cx = origin.x, cy = origin.y;
      char data[400];
      std::snprintf(data, sizeof data, "%u %u %.17g %.17g %.17g %.17g %.17g %.17g 10 20 30", tw, th, c, -s,
                    -c * (cx + 0.5) + s * (cy + 0.5) + 70 + 0.5, s, c, -s * (cx + 0.5) - c * (cy + 0.5) + 60 + 0.5);
      unsigned ow, oh;
      const std::vector<uint8_t> theirs = pillow(std::string(smooth ? "bilinear " : "nearest ") + out + " " + data, ow, oh);
      ASSERT_EQ(ow, tw);
      ASSERT_EQ(oh, th);
      int compared = 0;
      for (unsigned y = 0; y < th; ++y)
        for (unsigned x = 0; x < tw; ++x) {
          const double dx = double(x) - cx, dy = double(y) - cy;
          const double u = dx * c - dy * s + 70, v = dx * s + dy * c + 60;
          const uint8_t* mine = turned.fnGetPixelAddr(int(x), int(y));
          const uint8_t* pil = &theirs[(size_t(y) * tw + x) * 3];
          if (!smooth) {
            // Equal but where the position falls on a rounding tie (Pillow
            // steps nearest transforms in 16.16 fixed point).
            auto tie = [](double p) { return std::fabs(p - std::floor(p) - 0.5) < 0.01; };
            if (tie(u) || tie(v)) continue;
            ++compared;
            ASSERT_TRUE(std::equal(mine, mine + 3, pil)) << angle << " at " << x << "," << y;
          } else {
            // Within 1 level where all four neighbours lie inside (Pillow
            // repeats edges where we blend the background).
            if (!(u >= 0 && v >= 0 && u < w - 1 && v < h - 1)) continue;
            ++compared;
            for (int k = 0; k < 3; ++k) ASSERT_LE(std::abs(int(mine[k]) - int(pil[k])), 1) << angle << " at " << x << "," << y;
          }
        }
      EXPECT_GT(compared, int(w * h / 2));
    }
  }
}
