// Resampling: the weight tables and the nearest-neighbour columns worked out
// by hand, the filter against a plain one-image-array model of its formula
// (every pass order and depth, across tiles and in swap files), progress and
// aborts, and ImageMagick's sample and Mitchell resize.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "../../corekit/Resample.h"
#include "ImageTestSupport.h"
#include "ScratchFolder.h"
#include "platform/Exceptions.h"

namespace fs = std::filesystem;

namespace {

// ---- A model of the filter: one plain array per image, no tiles --------

// Mitchell-Netravali, B = C = 1/3.
double fnKernel(double x) {
  const double x2 = x * x;
  if (x < 1) return ((7 * x - 12) * x2 + 16.0 / 3) * (1.0 / 6);
  if (x < 2) return (((12 - 7.0 / 3 * x) * x2 - 20 * x) + 32.0 / 3) * (1.0 / 6);
  return 0;
}

struct CqPair {
  long pixel;
  double weight;
};

std::vector<std::vector<CqPair>> fnModelWeights(double s, long dn, long sn) {
  const double r = s >= 1 ? 2 : 2 / s, step = 1 / s;
  std::vector<std::vector<CqPair>> table(static_cast<size_t>(dn));
  for (long i = 0; i < dn; ++i) {
    const double c = i * step;
    double sum = 0;
    for (long j = long(std::ceil(c - r)); j <= long(std::floor(c + r)); ++j) {
      const double d = s >= 1 ? std::fabs(c - j) : std::fabs(c - j) * s;
      const double w = s >= 1 ? fnKernel(d) : fnKernel(d) * s;
      long p = j < 0 ? -j : j >= sn ? 2 * sn - j - 1 : j;
      p = std::min(std::max(p, 0L), sn - 1);
      table[size_t(i)].push_back({p, w});
      sum += w;
    }
    if (std::fabs(sum - 1) > 1e-10)
      for (CqPair& pair : table[size_t(i)]) pair.weight *= 1 / sum;
  }
  return table;
}

// Channels of a pixel of `bpp` bytes (16 bits widened) and back.
using CqChannels = std::array<int, 4>;
CqChannels fnChannelsOf(const uint8_t* p, unsigned bpp) {
  if (bpp == 2) return {p[0] & 0xF8, ((p[0] * 256 + p[1]) >> 3) & 0xFC, (p[1] * 8) & 0xFF, 0};
  CqChannels c{};
  for (unsigned i = 0; i < bpp; ++i) c[i] = p[i];
  return c;
}
void fnStoreChannels(const CqChannels& c, uint8_t* p, unsigned bpp) {
  if (bpp == 2) {
    p[0] = uint8_t((c[0] & 0xF8) | (c[1] >> 5));
    p[1] = uint8_t(((c[1] & 0x1C) << 3) | (c[2] >> 3));
    return;
  }
  for (unsigned i = 0; i < bpp; ++i) p[i] = uint8_t(c[i]);
}

struct CqPlain {
  unsigned w, h, bpp;
  std::vector<uint8_t> bytes;
  uint8_t* at(unsigned x, unsigned y) { return bytes.data() + (size_t(y) * w + x) * bpp; }
};

// One axis of the filter: output (x, y) from the pairs along x or along y.
CqPlain fnModelPass(CqPlain& in, unsigned ow, unsigned oh, double s, bool horizontal) {
  CqPlain out{ow, oh, in.bpp, std::vector<uint8_t>(size_t(ow) * oh * in.bpp)};
  const auto table = horizontal ? fnModelWeights(s, ow, in.w) : fnModelWeights(s, oh, in.h);
  for (unsigned y = 0; y < oh; ++y)
    for (unsigned x = 0; x < ow; ++x) {
      const auto& pairs = table[horizontal ? x : y];
      const size_t channels = in.bpp == 2 ? 3 : in.bpp;
      std::array<double, 4> acc{};
      for (const CqPair& p : pairs) {
        const CqChannels v =
            fnChannelsOf(horizontal ? in.at(unsigned(p.pixel), y) : in.at(x, unsigned(p.pixel)), in.bpp);
        for (size_t c = 0; c < channels; ++c) acc[c] += v[c] * p.weight;
      }
      CqChannels v{};
      for (size_t c = 0; c < channels; ++c) v[c] = int(std::min(255.0, std::max(0.0, std::floor(acc[c] + 0.5))));
      fnStoreChannels(v, out.at(x, y), in.bpp);
    }
  return out;
}

CqPlain fnModelResample(CqPlain src, unsigned dw, unsigned dh, double sx, double sy) {
  if (src.w == dw) return fnModelPass(src, dw, dh, sy, false);
  if (src.h == dh) return fnModelPass(src, dw, dh, sx, true);
  if (dw < dh) {
    CqPlain mid = fnModelPass(src, dw, src.h, sx, true);
    return fnModelPass(mid, dw, dh, sy, false);
  }
  CqPlain mid = fnModelPass(src, src.w, dh, sy, false);
  return fnModelPass(mid, dw, dh, sx, true);
}

// A test picture at a depth; 8 bits get the grey ramp.
CqTestImage fnPicture(unsigned w, unsigned h, unsigned bits, uint32_t seed) {
  CqTestImage image(w, h, bits, bits == 8 ? kImageGrayRamp : nullptr, bits == 8 ? 256 : 0);
  fnSetAllRows(image, fnNoise(size_t(image.fnGetRowBytes()) * h, seed));
  return image;
}

}  // namespace

TEST(ImageResample, WeightTablesOfTheWorkedCases) {
  // Enlarging by 2, 4 pixels to 8.
  const CqContribTable t = fnBuildWeights(2, 8, 4);
  EXPECT_EQ(t.m_nRoom, 5);
  struct Expected {
    int entry;
    std::vector<std::pair<int, double>> pairs;
  } cases[] = {
      {0, {{2, 0}, {1, 1.0 / 18}, {0, 8.0 / 9}, {1, 1.0 / 18}, {2, 0}}},
      {1, {{1, -5.0 / 144}, {0, 77.0 / 144}, {1, 77.0 / 144}, {2, -5.0 / 144}}},
      {7, {{2, -5.0 / 144}, {3, 77.0 / 144}, {3, 77.0 / 144}, {2, -5.0 / 144}}},
  };
  for (const Expected& e : cases) {
    ASSERT_EQ(t.fnCount(e.entry), int(e.pairs.size())) << "entry " << e.entry;
    double sum = 0;
    for (size_t k = 0; k < e.pairs.size(); ++k) {
      EXPECT_EQ(t.fnEntry(e.entry)[k].m_nPixel, e.pairs[k].first) << "entry " << e.entry << " pair " << k;
      EXPECT_NEAR(t.fnEntry(e.entry)[k].m_dWeight, e.pairs[k].second, 1e-12) << "entry " << e.entry << " pair " << k;
      sum += t.fnEntry(e.entry)[k].m_dWeight;
    }
    EXPECT_NEAR(sum, 1, 1e-10);
  }
  // Not renormalised: the raw kernel values stay, bit for bit.
  EXPECT_EQ(t.fnEntry(0)[2].m_dWeight, fnKernel(0));

  // Reducing by 2, 6 pixels to 3: radius 4, room for 9 pairs.
  const CqContribTable r = fnBuildWeights(0.5, 3, 6);
  EXPECT_EQ(r.m_nRoom, 9);
  ASSERT_EQ(r.fnCount(0), 9);
  const double weights[9] = {0, -0.017361, 0.027778, 0.267361, 0.444444, 0.267361, 0.027778, -0.017361, 0};
  const int pixels[9] = {4, 3, 2, 1, 0, 1, 2, 3, 4};
  for (int k = 0; k < 9; ++k) {
    EXPECT_NEAR(r.fnEntry(0)[k].m_dWeight, weights[k], 1e-6) << k;
    EXPECT_EQ(r.fnEntry(0)[k].m_nPixel, pixels[k]) << k;
  }

  // Mirroring at both ends of 10 pixels: -2 reads 2, 10 reads 9, 11 reads 8.
  const CqContribTable m = fnBuildWeights(1.0, 10, 10);
  EXPECT_EQ(m.fnEntry(0)[0].m_nPixel, 2);
  EXPECT_EQ(m.fnEntry(9)[3].m_nPixel, 9);
  EXPECT_EQ(m.fnEntry(9)[4].m_nPixel, 8);

  // Sources shorter than the support: contributors still outside after
  // mirroring are clamped to the edge pixel, never read outside.
  for (const auto& [s, dn, sn] : {std::tuple{3.0, 3, 1}, {2.0, 4, 2}, {0.2, 1, 3}, {0.01, 1, 2}}) {
    const CqContribTable e = fnBuildWeights(s, dn, sn);
    for (int i = 0; i < dn; ++i) {
      double sum = 0;
      for (int k = 0; k < e.fnCount(i); ++k) {
        EXPECT_GE(e.fnEntry(i)[k].m_nPixel, 0);
        EXPECT_LT(e.fnEntry(i)[k].m_nPixel, sn);
        sum += e.fnEntry(i)[k].m_dWeight;
      }
      EXPECT_NEAR(sum, 1, 1e-10) << s << " " << sn;
    }
  }
}

TEST(ImageResample, FilterMatchesThePlainModelForEveryPassOrderAndDepth) {
  // 200 x 150 spans 2 x 2 tiles; the sizes take each pass order: vertical
  // first, horizontal first, vertical only, horizontal only, and a strong
  // reduction.
  const struct {
    unsigned w, h;
  } sizes[] = {{300, 130}, {150, 260}, {200, 290}, {140, 150}, {37, 29}};
  for (unsigned bits : {8u, 16u, 24u, 32u}) {
    const CqTestImage original = fnPicture(200, 150, bits, bits);
    CqPlain plain{200, 150, bits / 8, fnAllRows(original)};
    for (const auto& size : sizes) {
      CqTestImage image(original);
      image.fnResample(size.w, size.h, true);
      ASSERT_EQ(image.fnGetWidth(), size.w);
      ASSERT_EQ(image.fnGetHeight(), size.h);
      const CqPlain model = fnModelResample(plain, size.w, size.h, double(size.w) / 200, double(size.h) / 150);
      EXPECT_TRUE(fnAllRows(image) == model.bytes) << bits << " bits to " << size.w << "x" << size.h;
      if (bits == 8) {
        EXPECT_TRUE(image.fnIsGrayScale());
      }
    }
  }
}

TEST(ImageResample, ScaleFormFiltersWithTheFactorsGiven) {
  // 0.7 of 101 is 70.7: 71 columns, but the table is built for 0.7 itself.
  const CqTestImage original = fnPicture(101, 51, 24, 7);
  CqTestImage image(original);
  image.fnResample(0.7, 1.3);
  ASSERT_EQ(image.fnGetWidth(), 71u);
  ASSERT_EQ(image.fnGetHeight(), 67u);  // 66.3
  const CqPlain model = fnModelResample(CqPlain{101, 51, 3, fnAllRows(original)}, 71, 67, 0.7, 1.3);
  EXPECT_TRUE(fnAllRows(image) == model.bytes);

  struct {
    unsigned w, h;
    double sx, sy;
    unsigned ew, eh;
  } cases[] = {
      {101, 51, 0.5, 0.5, 51, 26},
      {100, 50, 0.5, 0.5, 50, 25},
      {100, 50, 1 + 1e-13, 1, 100, 50},  // exceeds the size by 1e-11: no change
  };
  for (const auto& c : cases) {
    CqTestImage im(c.w, c.h, 24);
    CqTestDisplay display;
    im.fnResample(c.sx, c.sy, &display);
    EXPECT_EQ(im.fnGetWidth(), c.ew);
    EXPECT_EQ(im.fnGetHeight(), c.eh);
    if (c.ew == c.w && c.eh == c.h) {
      EXPECT_TRUE(display.m_reports.empty());
    }
  }
}

TEST(ImageResample, FlatAreasStayFlatAnd565ChannelsRoundTrip) {
  // Rounded, not truncated: a flat 200 enlarged by 2 stays 200 everywhere.
  CqTestImage flat(40, 30, 24);
  flat.fnFill(CqColor(200, 200, 200, 255));
  flat.fnResample(80, 60, true);
  for (uint8_t b : fnAllRows(flat)) ASSERT_EQ(b, 200);

  // Pure 5-6-5 green goes through the widened channels and comes back.
  CqTestImage green(10, 10, 16);
  green.fnFill(CqColor(0, 255, 0, 255));
  green.fnResample(23, 17, true);
  for (unsigned y = 0; y < 17; ++y)
    for (unsigned x = 0; x < 23; ++x) {
      const uint8_t* p = green.fnGetPixelAddr(int(x), int(y));
      ASSERT_EQ(p[0], 0x07);
      ASSERT_EQ(p[1], 0xE0);
    }
}

TEST(ImageResample, PaletteImagesAreSampledByNearestNeighbour) {
  // An 8-bit image with a table other than the grey ramp: indexes are never
  // blended, in both forms; its table stays.
  std::vector<RGBQUAD> table(256);
  for (unsigned i = 0; i < 256; ++i) table[i] = {uint8_t(i * 7), uint8_t(i * 3), uint8_t(255 - i), 0};
  CqTestImage image(4, 1, 8, table.data(), 256);
  const uint8_t row[4] = {10, 200, 30, 250};
  image.fnSetRow(0, row);
  image.fnResample(8, 1, true);
  const std::vector<uint8_t> expected = {10, 10, 200, 200, 30, 30, 250, 250};
  EXPECT_EQ(fnAllRows(image), expected);
  image.fnResample(0.5, 1.0);
  EXPECT_EQ(fnAllRows(image), std::vector<uint8_t>({10, 200, 30, 250}));
  RGBQUAD e;
  image.fnGetPaletteEntry(5, 1, &e);
  EXPECT_EQ(e.rgbBlue, 35);
  EXPECT_FALSE(image.fnIsGrayScale());

  // The grey ramp is filtered: 0 and 255 side by side give levels between.
  CqTestImage grey(2, 1, 8, kImageGrayRamp, 256);
  const uint8_t two[2] = {0, 255};
  grey.fnSetRow(0, two);
  grey.fnResample(4, 1, true);
  const std::vector<uint8_t> g = fnAllRows(grey);
  EXPECT_GT(g[1], 0);
  EXPECT_LT(g[1], 255);
}

TEST(ImageResample, NearestTakesExactColumnsAndRows) {
  auto columnsOf = [](unsigned from, unsigned to) {
    CqTestImage image(from, 1, 8);
    std::vector<uint8_t> row(from);
    for (unsigned i = 0; i < from; ++i) row[i] = uint8_t(i);
    image.fnSetRow(0, row.data());
    image.fnResample(to, 1, false);
    return fnAllRows(image);
  };
  EXPECT_EQ(columnsOf(4, 3), std::vector<uint8_t>({0, 1, 2}));
  EXPECT_EQ(columnsOf(3, 4), std::vector<uint8_t>({0, 0, 1, 2}));
  // 2999 to 3000: column x shows floor(x * 2999 / 3000), so the last
  // columns are all there (the 24.8 step would stop 11 short).
  CqTestImage wide(2999, 1, 16);
  std::vector<uint8_t> row(2999 * 2);
  for (unsigned i = 0; i < 2999; ++i) row[2 * i] = uint8_t(i >> 8), row[2 * i + 1] = uint8_t(i);
  wide.fnSetRow(0, row.data());
  wide.fnResample(3000, 1, false);
  for (unsigned x : {0u, 1u, 1500u, 2998u, 2999u}) {
    const uint8_t* p = wide.fnGetPixelAddr(int(x), 0);
    EXPECT_EQ(unsigned(p[0] * 256 + p[1]), uint64_t(x) * 2999 / 3000) << x;
  }
  // More than 65,536 rows: the row is not cut to 16 bits.
  CqTestImage tall(1, 70000, 8);
  std::vector<uint8_t> rows(70000);
  for (unsigned i = 0; i < 70000; ++i) rows[i] = uint8_t(i / 1000);
  fnSetAllRows(tall, rows);
  tall.fnResample(1, 70001, false);
  EXPECT_EQ(*tall.fnGetPixelAddr(0, 70000), 69);
  EXPECT_EQ(*tall.fnGetPixelAddr(0, 66000), uint8_t(uint64_t(66000) * 70000 / 70001 / 1000));
}

TEST(ImageResample, NearestMovesNibblesAndBits) {
  // A 4-bit image halved keeps the even columns, high nibble first.
  CqTestImage four(8, 2, 4);
  const uint8_t r0[4] = {0x12, 0x34, 0x56, 0x78}, r1[4] = {0x9A, 0xBC, 0xDE, 0xF0};
  four.fnSetRow(0, r0);
  four.fnSetRow(1, r1);
  four.fnResample(4, 2, true);
  EXPECT_EQ(fnAllRows(four), std::vector<uint8_t>({0x13, 0x57, 0x9B, 0xDF}));
  // An odd width leaves the last high nibble alone in its byte.
  four.fnResample(3, 1, false);
  EXPECT_EQ(fnAllRows(four)[0], 0x13);
  EXPECT_EQ(fnAllRows(four)[1] >> 4, 0x5);
  // One bit per pixel, doubled.
  CqTestImage one(8, 1, 1);
  const uint8_t bits[1] = {0b10110001};
  one.fnSetRow(0, bits);
  one.fnResample(16, 1, false);
  EXPECT_EQ(fnAllRows(one), std::vector<uint8_t>({0b11001111, 0b00000011}));
}

TEST(ImageResample, ProgressFollowsThePassesAndAnAbortKeepsTheImage) {
  struct {
    unsigned w, h;
    size_t reports, split;  // the first report of the second pass
  } cases[] = {
      // Vertical first: 300 source columns (0..49), then 200 rows (50..99).
      {600, 200, 500, 300},
      // Horizontal first through 150 x 100: 100 rows (0..49), then 150 columns.
      {150, 400, 250, 100},
      // Vertical only: one report per column, x * 100 / 300.
      {300, 50, 300, 150},
  };
  const CqTestImage original = fnPicture(300, 100, 24, 1);
  for (const auto& c : cases) {
    CqTestImage image(original);
    CqTestDisplay display;
    image.fnResample(c.w, c.h, true, &display);
    ASSERT_EQ(display.m_reports.size(), c.reports) << c.w << "x" << c.h;
    EXPECT_EQ(display.m_reports.front(), 0u);
    EXPECT_EQ(display.m_reports[c.split - 1], 49u);
    EXPECT_EQ(display.m_reports[c.split], 50u);
    EXPECT_EQ(display.m_reports.back(), 99u);
    EXPECT_TRUE(std::is_sorted(display.m_reports.begin(), display.m_reports.end()));
    EXPECT_EQ(image.fnGetWidth(), c.w);
  }
  // Nearest: y * 100 / dh after each row.
  {
    CqTestImage image(original);
    CqTestDisplay display;
    image.fnResample(30, 7, false, &display);
    EXPECT_EQ(display.m_reports, std::vector<unsigned>({0, 14, 28, 42, 57, 71, 85}));
  }
  // An abort at the first report, in the middle, or at the very last one
  // leaves the size and the pixels as they were.
  for (long at : {0L, 1L, 250L, 499L}) {
    for (bool smooth : {true, false}) {
      CqTestImage image(original);
      CqTestDisplay display(at);
      SCOPED_TRACE(smooth);
      image.fnResample(600, 200, smooth, &display);
      EXPECT_EQ(display.m_reports.size(), size_t(at + 1)) << at;
      EXPECT_EQ(image.fnGetWidth(), 300u);
      EXPECT_EQ(image.fnGetHeight(), 100u);
      EXPECT_TRUE(fnAllRows(image) == fnAllRows(original));
      if (at >= 200) break;  // nearest reports only 200 times
    }
  }
}

TEST(ImageResample, NothingChangesForEmptySizesOrBadFactors) {
  const CqTestImage original = fnPicture(20, 10, 24, 3);
  CqTestDisplay display;
  for (auto resize : std::vector<std::function<void(CqImage&)>>{
           [&](CqImage& i) { i.fnResample(0u, 10u, true, &display); },
           [&](CqImage& i) { i.fnResample(20u, 0u, false, &display); },
           [&](CqImage& i) { i.fnResample(20u, 10u, true, &display); },
           [&](CqImage& i) { i.fnResample(0.0, 1.0, &display); },
           [&](CqImage& i) { i.fnResample(-2.0, 2.0, &display); },
           [&](CqImage& i) { i.fnResample(NAN, 2.0, &display); },
           [&](CqImage& i) { i.fnResample(2.0, INFINITY, &display); },
           [&](CqImage& i) { i.fnResample(1e-12, 1.0, &display); },
       }) {
    CqTestImage image(original);
    resize(image);
    EXPECT_EQ(image.fnGetWidth(), 20u);
    EXPECT_EQ(image.fnGetHeight(), 10u);
    EXPECT_TRUE(fnAllRows(image) == fnAllRows(original));
  }
  EXPECT_TRUE(display.m_reports.empty());
  CqImage empty;
  empty.fnResample(10u, 10u, true);
  EXPECT_TRUE(empty.fnIsEmpty());
  // A size that cannot be held is a memory failure; the image stays.
  CqTestImage image(original);
  EXPECT_THROW(image.fnResample(1e12, 1.0), CqMemoryException);
  EXPECT_THROW(image.fnResample(100000u, 100000u, true), CqMemoryException);
  EXPECT_TRUE(fnAllRows(image) == fnAllRows(original));
}

TEST(ImageResample, ImagesInSwapFilesGiveTheSameResults) {
  const CqTestImage original = fnPicture(300, 200, 24, 11);
  for (bool smooth : {true, false}) {
    for (const auto& [w, h] : {std::pair{450u, 130u}, {170u, 260u}}) {
      CqTestImage inMemory(original);
      inMemory.fnResample(w, h, smooth);
      ASSERT_FALSE(inMemory.fnIsSwapped());
      CqSwapOnly swap;
      CqTestImage swapped(original);
      ASSERT_TRUE(swapped.fnIsSwapped());
      swapped.fnResample(w, h, smooth);
      EXPECT_TRUE(swapped.fnIsSwapped());
      EXPECT_TRUE(fnAllRows(swapped) == fnAllRows(inMemory)) << w << "x" << h << " smooth " << smooth;
    }
  }
}

namespace {

// A picture changing at most 2 levels from one pixel to the next.
std::vector<uint8_t> fnGentle(unsigned w, unsigned h) {
  std::vector<uint8_t> rgb(size_t(w) * h * 3);
  for (unsigned y = 0; y < h; ++y)
    for (unsigned x = 0; x < w; ++x) {
      uint8_t* p = &rgb[(size_t(y) * w + x) * 3];
      p[0] = uint8_t(40 + x / 2 + y / 3), p[1] = uint8_t(200 - y / 2 - x / 3), p[2] = uint8_t(60 + (x + y) / 2);
    }
  return rgb;
}

CqTestImage fnFromRgb(unsigned w, unsigned h, const std::vector<uint8_t>& rgb) {
  CqTestImage image(w, h, 24);
  fnSetAllRows(image, rgb);
  return image;
}

}  // namespace

TEST(ImageResample, AgreesWithImageMagick) {
  CqScratchFolder scratch;
  const unsigned w = 150, h = 140;
  const std::vector<uint8_t> busy = fnNoise(size_t(w) * h * 3, 5), gentle = fnGentle(w, h);
  fnWritePpm(scratch / "busy.ppm", w, h, busy);
  fnWritePpm(scratch / "gentle.ppm", w, h, gentle);
  auto magick = [&](const std::string& input, const std::string& args, unsigned& ow, unsigned& oh) {
    const fs::path out = scratch / "out.ppm";
    fs::remove(out);
    const std::string command = fnConvertTool() + " '" + (scratch / input).string() + "' " + args + " '" + out.string() + "'";
    if (fnRunQuiet(command) != 0) throw std::runtime_error("convert failed: " + command);
    return fnReadPpm(out, ow, oh);
  };
  // Nearest: pixel for pixel. ImageMagick's offset 0 takes floor(x * sw / dw)
  // except at whole-number enlargements (1 included), where its plain sample
  // does; sizes whole along one axis only are left out.
  for (const auto& [dw, dh] : {std::pair{97u, 61u}, {300u, 140u}, {451u, 419u}, {149u, 33u}, {450u, 280u}}) {
    const bool whole = dw % w == 0 && dh % h == 0;
    unsigned ow, oh;
    const std::string size = std::to_string(dw) + "x" + std::to_string(dh) + "!";
    const std::vector<uint8_t> theirs =
        magick("busy.ppm", whole ? "-sample " + size : "-define sample:offset=0 -sample " + size, ow, oh);
    CqTestImage ours = fnFromRgb(w, h, busy);
    ours.fnResample(dw, dh, false);
    ASSERT_EQ(ow, dw);
    ASSERT_EQ(oh, dh);
    EXPECT_TRUE(fnAllRows(ours) == theirs) << size;
  }
  // Filtered: Mitchell in floating point sampling pixel centres, within 3
  // levels on a gentle picture.
  for (const auto& [dw, dh] : {std::pair{300u, 280u}, {75u, 70u}, {112u, 105u}}) {
    unsigned ow, oh;
    const std::string size = std::to_string(dw) + "x" + std::to_string(dh) + "!";
    const std::vector<uint8_t> theirs = magick("gentle.ppm", "-filter Mitchell -resize " + size, ow, oh);
    CqTestImage ours = fnFromRgb(w, h, gentle);
    ours.fnResample(dw, dh, true);
    const std::vector<uint8_t> mine = fnAllRows(ours);
    ASSERT_EQ(mine.size(), theirs.size());
    int worst = 0;
    for (size_t i = 0; i < mine.size(); ++i) worst = std::max(worst, std::abs(int(mine[i]) - int(theirs[i])));
    EXPECT_LE(worst, 3) << size;
  }
}
