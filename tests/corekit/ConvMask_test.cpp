// The scan-line window: the rows it shows at the edges, the ring of its
// line copies, and a walk down an image of several tiles (in memory and in a
// swap file).
#include "corekit/ConvMask.h"

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <vector>

#include "ImageTestSupport.h"

namespace {

// An image whose row y holds the byte y + 1 everywhere (8 bits).
CqTestImage fnRowNumbers(unsigned width, unsigned height) {
  CqTestImage image(width, height, 8, kImageGrayRamp, 256);
  std::vector<uint8_t> row(width);
  for (unsigned y = 0; y < height; ++y) std::fill(row.begin(), row.end(), uint8_t(y + 1)), image.fnSetRow(y, row.data());
  return image;
}

std::vector<int> fnCoords(const CqConvMask& window) {
  std::vector<int> rows;
  for (unsigned i = 0; i < window.fnGetLineCount(); ++i) rows.push_back(window.fnGetLineCoord(int(i)));
  return rows;
}

// The row each line's copy holds, read from its first byte.
std::vector<int> fnShown(const CqConvMask& window) {
  std::vector<int> rows;
  for (unsigned i = 0; i < window.fnGetLineCount(); ++i) rows.push_back(window.fnGetLine(int(i))[0] - 1);
  return rows;
}

}  // namespace

TEST(ConvMask, EdgeRowsRepeatAtTheTopAndTheBottom) {
  const CqTestImage image = fnRowNumbers(5, 4);
  CqConvMask three(image, 3, -1);
  EXPECT_EQ(three.fnGetLine(0), nullptr);  // nothing loaded before the first step
  const std::vector<std::vector<int>> steps = {{0, 0, 1}, {0, 1, 2}, {1, 2, 3}, {2, 3, 3}, {3, 3, 3}, {3, 3, 3}};
  for (const auto& expected : steps) {
    three.fnGotoNextLine();
    EXPECT_EQ(fnCoords(three), expected);
    EXPECT_EQ(fnShown(three), expected);
  }
  CqConvMask five(image, 5, -1);
  five.fnGotoNextLine();
  EXPECT_EQ(fnCoords(five), std::vector<int>({0, 0, 0, 1, 2}));
  EXPECT_EQ(fnShown(five), std::vector<int>({0, 0, 0, 1, 2}));
  five.fnGotoNextLine();
  EXPECT_EQ(fnShown(five), std::vector<int>({0, 0, 1, 2, 3}));

  // One row: every line, every step.
  const CqTestImage flat = fnRowNumbers(3, 1);
  CqConvMask window(flat, 5, -1);
  for (int step = 0; step < 3; ++step) {
    window.fnGotoNextLine();
    EXPECT_EQ(fnShown(window), std::vector<int>({0, 0, 0, 0, 0}));
  }
  // Far past the bottom (and at the largest start row) the last row stays.
  CqConvMask late(image, 3, 2147483646);
  late.fnGotoNextLine();
  late.fnGotoNextLine();
  EXPECT_EQ(fnShown(late), std::vector<int>({3, 3, 3}));
}

TEST(ConvMask, LinesRotateThroughTheRingWithoutMovingPixels) {
  const CqTestImage image = fnRowNumbers(6, 8);
  CqConvMask window(image, 3, -1);
  window.fnGotoNextLine();
  unsigned char* slots[3];
  window.fnGetLine(slots[0], slots[1], slots[2]);
  window.fnGotoNextLine();
  // Top line now in slot 1; slot 0, the old top, was reloaded as the bottom.
  EXPECT_EQ(window.fnGetLine(0), slots[1]);
  EXPECT_EQ(window.fnGetLine(1), slots[2]);
  EXPECT_EQ(window.fnGetLine(2), slots[0]);
  EXPECT_EQ(slots[0][0], 3);  // row 2
  EXPECT_EQ(window.fnGetLine(3), nullptr);
  EXPECT_EQ(window.fnGetLine(-1), nullptr);

  // The copies are read-only: changing one writes nothing back.
  std::memset(window.fnGetLine(1), 99, 6);
  window.fnGotoNextLine();
  window.fnGotoNextLine();
  window.fnGotoNextLine();
  EXPECT_EQ(*image.fnGetPixelAddr(0, 1), 2);

  // A 1-line window shows the centre row; the three-way form sets only l0.
  CqConvMask one(image, 1, 3);
  one.fnGotoNextLine();
  unsigned char sentinel = 0;
  unsigned char *l0 = nullptr, *l1 = &sentinel, *l2 = &sentinel;
  one.fnGetLine(l0, l1, l2);
  EXPECT_EQ(l0[0], 5);
  EXPECT_EQ(l1, &sentinel);
  EXPECT_EQ(l2, &sentinel);
  // A 7-line window: the five-way form puts every line past the fourth in l4.
  CqConvMask seven(image, 7, 3);
  seven.fnGotoNextLine();
  unsigned char *m0, *m1, *m2, *m3, *m4;
  seven.fnGetLine(m0, m1, m2, m3, m4);
  EXPECT_EQ(m0[0], 2);  // row 1
  EXPECT_EQ(m3[0], 5);  // row 4
  EXPECT_EQ(m4[0], 8);  // row 7, the last line
}

TEST(ConvMask, RefusesAWindowWithoutLinesOrPixels) {
  const CqTestImage image = fnRowNumbers(2, 2);
  EXPECT_THROW(CqConvMask(image, 0, -1), std::invalid_argument);
  CqImage empty;
  EXPECT_THROW(CqConvMask(empty, 3, -1), std::invalid_argument);
}

TEST(ConvMask, WalksImagesOfSeveralTilesInMemoryAndInSwapFiles) {
  const unsigned w = 300, h = 260;
  const std::vector<uint8_t> rows = fnNoise(size_t(w) * 3 * h, 21);
  for (bool swapped : {false, true}) {
    std::unique_ptr<CqSwapOnly> swap;
    if (swapped) swap = std::make_unique<CqSwapOnly>();
    CqTestImage image(w, h, 24);
    ASSERT_EQ(image.fnIsSwapped(), swapped);
    fnSetAllRows(image, rows);
    CqConvMask window(image, 5, -1);
    for (int y = 0; y < int(h); ++y) {
      window.fnGotoNextLine();
      unsigned char *l[5];
      window.fnGetLine(l[0], l[1], l[2], l[3], l[4]);
      for (int i = 0; i < 5; ++i) {
        const int row = std::clamp(y - 2 + i, 0, int(h) - 1);
        ASSERT_EQ(std::memcmp(l[i], rows.data() + size_t(row) * w * 3, w * 3), 0) << y << " line " << i;
      }
    }
  }
}
