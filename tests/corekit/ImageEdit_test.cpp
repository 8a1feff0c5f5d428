/*
 * Tests that edit images and masks in memory: filling with a colour or with a repeated source,
 * copying blocks, merging by key colour, alpha or mask, building regions that leave out a key
 * colour, and adding, subtracting and loading masks. Most source images come from fnCoordinates,
 * so a pixel's value shows which source pixel it came from. The checks aim at edges: rectangles,
 * positions and masks that reach past an image, lie wholly outside it, overlap within one image,
 * or start in the middle of a 4-bit byte.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <vector>

#include "corekit/Image.h"
#include "corekit/Mask.h"
#include "platform/Gdi.h"

namespace {

// An image whose pixel (x, y) is (x, y, 7) at 24 bits.
CqImage fnCoordinates(unsigned w, unsigned h, unsigned bits = 24) {
  // Coordinates are cut to 8 bits, so beyond 255 they wrap; the tests stay within 200 pixels.
  CqImage image(w, h, bits);
  for (unsigned y = 0; y < h; ++y)
    for (unsigned x = 0; x < w; ++x) image.fnSetPixelColor(int(x), int(y), CqColor(uint8_t(x), uint8_t(y), 7, 255));
  return image;
}

}  // namespace

TEST(ImageEdit, FillWithAColourClipsToTheImage) {
  CqImage image(300, 140, 24);
  image.fnFill(CqColor(0, 0, 0, 255));
  // The rectangle reaches past the 300 x 140 image and is cut to it, so the fill reaches exactly
  // its last pixel.
  const CRect rect(120, 100, 1000, 1000);
  image.fnFill(CqColor(9, 8, 7, 255), &rect);
  EXPECT_EQ(image.fnGetPixelColor(299, 139), CqColor(9, 8, 7, 255));
  EXPECT_EQ(image.fnGetPixelColor(120, 100), CqColor(9, 8, 7, 255));
  EXPECT_EQ(image.fnGetPixelColor(119, 100), CqColor(0, 0, 0, 255));
  EXPECT_EQ(image.fnGetPixelColor(120, 99), CqColor(0, 0, 0, 255));
  const CRect outside(-50, -50, -1, -1);
  // A rectangle wholly outside the image changes nothing.
  image.fnFill(CqColor(1, 1, 1, 255), &outside);
  EXPECT_EQ(image.fnGetPixelColor(0, 0), CqColor(0, 0, 0, 255));
  CqImage four(7, 2, 4);
  four.fnFill(CqColor(0, 0, 0, 255));
  const CRect odd(1, 0, 4, 1);
  four.fnFill(CqColor(255, 255, 255, 255), &odd);
  // At 4 bits each byte holds two pixels, the first in the high nibble. Filling columns 1 to 3
  // makes byte 0 0x0F, with pixel 0 still black, makes byte 1 0xFF for pixels 2 and 3, and leaves
  // byte 2 0x00 for pixels 4 and 5.
  EXPECT_EQ(*four.fnGetPixelAddr(0, 0), 0x0F);
  EXPECT_EQ(*four.fnGetPixelAddr(2, 0), 0xFF);
  EXPECT_EQ(*four.fnGetPixelAddr(4, 0), 0x00);
}

TEST(ImageEdit, FillByRepeatingASourceCutsTheLastRepeats) {
  const CqImage source = fnCoordinates(30, 20);
  CqImage image(100, 50, 24);
  image.fnFill(CqColor(0, 0, 0, 255));
  image.fnFill(source, nullptr, nullptr);
  // 4 x 3 repeats, the last column 10 wide and the last row 10 high.
  EXPECT_EQ(image.fnGetPixelColor(99, 49), CqColor(9, 9, 7, 255));
  EXPECT_EQ(image.fnGetPixelColor(65, 25), CqColor(5, 5, 7, 255));
  EXPECT_EQ(image.fnGetPixelColor(29, 19), CqColor(29, 19, 7, 255));
  // A source from row 10 repeats rows 10 onwards.
  const CRect from10(0, 10, 30, 20);
  // The source rows 10 to 19 repeat every 10 rows, so destination row 0 shows source row 10 and
  // row 49 shows row 10 + 49 % 10 = 19.
  image.fnFill(source, nullptr, &from10);
  EXPECT_EQ(image.fnGetPixelColor(0, 0), CqColor(0, 10, 7, 255));
  EXPECT_EQ(image.fnGetPixelColor(0, 10), CqColor(0, 10, 7, 255));
  EXPECT_EQ(image.fnGetPixelColor(0, 49), CqColor(0, 19, 7, 255));
  // A destination reaching outside is cut to the image.
  const CRect wide(-10, -10, 500, 500);
  // The repeat starts at the image's own (0, 0), not at -10, so (0, 0) shows source (0, 0) rather
  // than (10, 10).
  image.fnFill(source, &wide, nullptr);
  EXPECT_EQ(image.fnGetPixelColor(0, 0), CqColor(0, 0, 7, 255));
}

TEST(ImageEdit, BlockCopiesClipToBothImagesAndOverlapSafely) {
  const CqImage source = fnCoordinates(200, 150);
  CqImage image(300, 300, 24);
  image.fnFill(CqColor(0, 0, 0, 255));
  const CRect rect(100, 100, 200, 150);
  image.fnCopyBlock(source, &rect, 250, 280);  // only 50 x 20 fit
  EXPECT_EQ(image.fnGetPixelColor(250, 280), CqColor(100, 100, 7, 255));
  // (299, 299) is offset (49, 19) from the placement at (250, 280), so it shows source (100 + 49,
  // 100 + 19).
  EXPECT_EQ(image.fnGetPixelColor(299, 299), CqColor(149, 119, 7, 255));
  image.fnCopyBlock(source, nullptr, -190, -140);  // only the source's last 10 x 10
  // The position (-190, -140) puts source (190, 140) at (0, 0); only 200 - 190 columns and 150 -
  // 140 rows land inside.
  EXPECT_EQ(image.fnGetPixelColor(0, 0), CqColor(190, 140, 7, 255));
  EXPECT_EQ(image.fnGetPixelColor(9, 9), CqColor(199, 149, 7, 255));
  EXPECT_EQ(image.fnGetPixelColor(10, 10), CqColor(0, 0, 0, 255));
  const CRect beyond(500, 500, 900, 900);
  image.fnCopyBlock(source, &beyond, 0, 0);  // nothing of the source there
  EXPECT_EQ(image.fnGetPixelColor(0, 0), CqColor(190, 140, 7, 255));
  // Positions at the ends of int place nothing (and overflow nothing).
  for (int at : {INT_MIN, INT_MAX}) {
    image.fnCopyBlock(source, nullptr, at, at);
    image.fnCopyBlock(source, nullptr, at, 0);
    image.fnMerge(source, nullptr, CqMergeParam(MERGE_ALPHA, 0, nullptr), at, at);
  }
  EXPECT_EQ(image.fnGetPixelColor(0, 0), CqColor(190, 140, 7, 255));
  EXPECT_EQ(image.fnGetPixelColor(299, 299), CqColor(149, 119, 7, 255));

  // Within one image, in both directions, across tile edges.
  CqImage self = fnCoordinates(200, 200);
  const CRect area(0, 0, 150, 150);
  // The source area overlaps the place it is copied to. (169, 179) ends up with the original (149,
  // 149), so every pixel is read before the copy overwrites it.
  self.fnCopyBlock(self, &area, 20, 30);
  EXPECT_EQ(self.fnGetPixelColor(20, 30), CqColor(0, 0, 7, 255));
  EXPECT_EQ(self.fnGetPixelColor(169, 179), CqColor(149, 149, 7, 255));
  const CRect back(20, 30, 170, 180);
  self.fnCopyBlock(self, &back, 0, 0);
  // After the copy back, (149, 149) comes from (169, 179), which holds the original (149, 149).
  EXPECT_EQ(self.fnGetPixelColor(149, 149), CqColor(149, 149, 7, 255));

  // 4 bits from an odd column: each pixel into the right nibble.
  CqImage four(6, 1, 4), target(6, 1, 4);
  uint8_t* s = four.fnGetPixelAddr(0, 0);
  s[0] = 0x12, s[1] = 0x34, s[2] = 0x56;
  std::memset(target.fnGetPixelAddr(0, 0), 0, 3);
  const CRect odd(1, 0, 4, 1);
  target.fnCopyBlock(four, &odd, 2, 0);
  const uint8_t* t = target.fnGetPixelAddr(0, 0);
  // The bytes hold pixels 1, 2, 3, 4, 5, 6. Columns 1 to 3 are the pixels 2, 3 and 4, and they go
  // to columns 2 to 4: byte 1 becomes 0x23, byte 2 becomes 0x40, and byte 0 is untouched.
  EXPECT_EQ(std::vector<int>({t[0], t[1], t[2]}), std::vector<int>({0x00, 0x23, 0x40}));
}

TEST(ImageEdit, MergesByKeyAlphaAndMask) {
  CqImage source(4, 1, 32);
  source.fnSetPixelColor(0, 0, CqColor(200, 100, 50, 128));
  source.fnSetPixelColor(1, 0, CqColor(200, 100, 50, 0));
  source.fnSetPixelColor(2, 0, CqColor(200, 100, 50, 255));
  source.fnSetPixelColor(3, 0, CqColor(1, 2, 3, 255));
  CqImage image(4, 1, 32);
  image.fnFill(CqColor(0, 0, 0, 77));
  image.fnMerge(source, nullptr, CqMergeParam(MERGE_ALPHA, 0, nullptr), 0, 0);
  // Alpha 128 weights the source by 128/255: 200 gives 100, 100 gives 50, and 50 gives 25 after
  // truncation.
  EXPECT_EQ(image.fnGetPixelColor(0, 0), CqColor(100, 50, 25, 77));  // half, own alpha kept
  EXPECT_EQ(image.fnGetPixelColor(1, 0), CqColor(0, 0, 0, 77));
  EXPECT_EQ(image.fnGetPixelColor(2, 0), CqColor(200, 100, 50, 77));

  image.fnFill(CqColor(9, 9, 9, 255));
  image.fnMerge(source, nullptr, CqMergeParam(static_cast<unsigned long>(fnRgb(200, 100, 50))), 0, 0);
  // Columns 0 to 2 match the key whatever their alpha, so they are skipped; only column 3 is
  // merged.
  EXPECT_EQ(image.fnGetPixelColor(0, 0), CqColor(9, 9, 9, 255));
  EXPECT_EQ(image.fnGetPixelColor(3, 0), CqColor(1, 2, 3, 255));

  // The mask is placed in source coordinates; outside it nothing is merged.
  CqMask mask(2, 1);
  *mask.fnGetPixelAddr(0, 0) = 255;
  *mask.fnGetPixelAddr(1, 0) = 51;
  mask.fnSetPos(CPoint(2, 0));
  image.fnFill(CqColor(0, 0, 0, 255));
  // The mask is placed at source (2, 0), so it covers columns 2 and 3 with weights 255 and 51, and
  // column 1 lies outside it.
  image.fnMerge(source, nullptr, CqMergeParam(mask), 0, 0);
  EXPECT_EQ(image.fnGetPixelColor(1, 0), CqColor(0, 0, 0, 255));
  EXPECT_EQ(image.fnGetPixelColor(2, 0), CqColor(200, 100, 50, 255));
  EXPECT_EQ(image.fnGetPixelColor(3, 0), CqColor(0, 0, 0, 255));  // 1 * 51 / 255 = 0

  // Placed past the destination's edge: cut, never written outside.
  CqImage small(3, 3, 24);
  small.fnFill(CqColor(0, 0, 0, 255));
  const CqImage big = fnCoordinates(10, 10);
  small.fnMerge(big, nullptr, CqMergeParam(MERGE_ALPHA, 0, nullptr), 2, 2);
  // The 10 x 10 source placed at (2, 2) in a 3 x 3 image puts only its (0, 0) inside; at (-5, -5),
  // its (5, 5) lands on (0, 0).
  EXPECT_EQ(small.fnGetPixelColor(2, 2), CqColor(0, 0, 7, 255));
  small.fnMerge(big, nullptr, CqMergeParam(MERGE_ALPHA, 0, nullptr), -5, -5);
  EXPECT_EQ(small.fnGetPixelColor(0, 0), CqColor(5, 5, 7, 255));
}

TEST(ImageEdit, KeyRegionsLeaveOutTheKeyColour) {
  RGBQUAD table[4] = {{0, 0, 0, 0}, {0, 0, 255, 0}, {0, 255, 0, 0}, {255, 0, 0, 0}};
  CqImage image(6, 3, 8, table, 4);
  image.fnFill(CqColor(0, 0, 0, 255));
  const CRect hole(1, 1, 3, 2);
  image.fnFill(CqColor(255, 0, 0, 255), &hole);
  CqRgn rgn;
  image.fnCreateRgn(fnRgb(255, 0, 0), rgn);
  // The region leaves out the key-coloured hole at (1, 1) and (2, 1). Its bounding box is still
  // the full 6 x 3, because pixels of other colours surround the hole.
  EXPECT_FALSE(rgn.fnPtInRegion(1, 1));
  EXPECT_FALSE(rgn.fnPtInRegion(2, 1));
  EXPECT_TRUE(rgn.fnPtInRegion(3, 1));
  EXPECT_TRUE(rgn.fnPtInRegion(0, 0));
  EXPECT_EQ(rgn.fnGetRgnBox(), (CqGdiRect{0, 0, 6, 3}));
  CqRgn whole;
  image.fnCreateRgn(fnRgb(1, 2, 3), whole);  // absent key: the whole rectangle
  EXPECT_EQ(whole.fnGetRects(), std::vector<CqGdiRect>({{0, 0, 6, 3}}));
  CqImage rgb(4, 1, 24);
  rgb.fnFill(CqColor(5, 5, 5, 255));
  rgb.fnSetPixelColor(3, 0, CqColor(1, 2, 3, 255));
  CqRgn deep;
  rgb.fnCreateRgn(fnRgb(1, 2, 3), deep);
  // At 24 bits, only column 3 matches the key, so the region is the single rectangle of columns 0
  // to 2.
  EXPECT_EQ(deep.fnGetRects(), std::vector<CqGdiRect>({{0, 0, 3, 1}}));
}

TEST(Mask, UnionAddsWithSaturationAtEachPosition) {
  CqMask a(10, 10), b(10, 10);
  a.fnFill(CqColor(200, 200, 200, 255));
  b.fnFill(CqColor(200, 200, 200, 255));
  b.fnSetPos(CPoint(5, 5));
  const CqMask u = a + b;
  // b sits at (5, 5), so the union spans 0 to 15. Where the two overlap, 200 + 200 is held at 255;
  // where only one mask lies, the value stays 200; and the corners covered by neither are 0.
  EXPECT_EQ(u.fnGetBoundRect(), CRect(0, 0, 15, 15));
  EXPECT_EQ(*u.fnGetPixelAddr(7, 7), 255);
  EXPECT_EQ(*u.fnGetPixelAddr(2, 2), 200);
  EXPECT_EQ(*u.fnGetPixelAddr(12, 12), 200);
  EXPECT_EQ(*u.fnGetPixelAddr(12, 2), 0);
  EXPECT_EQ(*u.fnGetPixelAddr(2, 12), 0);
  EXPECT_EQ(a.fnGetBoundRect(), CRect(0, 0, 10, 10));  // operands unchanged
  EXPECT_EQ(*a.fnGetPixelAddr(7, 7), 200);
  EXPECT_TRUE(u.fnIsGrayScale());
  CqMask empty;
  CqMask same = a;
  same += empty;
  // Adding an empty mask keeps the bounds unchanged.
  EXPECT_EQ(same.fnGetBoundRect(), a.fnGetBoundRect());
  // Taking an empty mask leaves nothing of the old one behind.
  same = empty;
  EXPECT_TRUE(same.fnIsEmpty());
  EXPECT_EQ(same.fnGetBitCount(), 0u);
  EXPECT_EQ(same.fnGetColorCount(), 0u);
  EXPECT_EQ(same.fnGetBoundRect(), CRect(0, 0, 0, 0));
}

TEST(Mask, SubtractionShrinksClearsOrEmpties) {
  CqMask a(10, 10);
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 10; ++x) *a.fnGetPixelAddr(x, y) = uint8_t(x * 10 + y);
  CqMask right(5, 10);
  right.fnFill(CqColor(255, 255, 255, 255));
  right.fnSetPos(CPoint(5, 0));
  const CqMask left = a - right;
  // Removing the full right half at column 5 shrinks the bounds to the left five columns.
  EXPECT_EQ(left.fnGetBoundRect(), CRect(0, 0, 5, 10));
  EXPECT_EQ(*left.fnGetPixelAddr(4, 9), 49);
  CqMask middle(4, 4);
  middle.fnFill(CqColor(255, 255, 255, 255));
  middle.fnSetPos(CPoint(3, 3));
  const CqMask holed = a - middle;
  // A hole in the middle leaves the bounds as they were and clears only the covered pixels.
  EXPECT_EQ(holed.fnGetBoundRect(), CRect(0, 0, 10, 10));
  EXPECT_EQ(*holed.fnGetPixelAddr(4, 4), 0);
  EXPECT_EQ(*holed.fnGetPixelAddr(8, 8), 88);
  CqMask cover(12, 12);
  cover.fnSetPos(CPoint(-1, -1));
  CqMask gone = a;
  gone -= cover;
  // cover reaches one pixel past a on every side, and the result is empty with zero bounds.
  EXPECT_EQ(gone.fnGetBoundRect(), CRect(0, 0, 0, 0));
  CqMask moved(10, 20);
  moved.fnSetPos(CPoint(3, 4));
  EXPECT_EQ(moved.fnGetBoundRect(), CRect(3, 4, 13, 24));
  // fnSetPos places the mask at a point, and fnOffsetPos moves it from where it is; both keep its
  // size.
  moved.fnOffsetPos(-3, -4);
  EXPECT_EQ(moved.fnGetBoundRect(), CRect(0, 0, 10, 20));
}

TEST(Mask, LoadedBitmapsBecomeEightBitMasks) {
  // A 24-bit bitmap resource becomes grey levels.
  std::vector<uint8_t> dib(40, 0);
  // The 40-byte header follows the BITMAPINFOHEADER layout: size 40, width 2, height 1, 1 plane,
  // 24 bits.
  dib[0] = 40, dib[4] = 2, dib[8] = 1, dib[12] = 1, dib[14] = 24;
  // One row of two 3-byte pixels, white then black, padded from 6 to the 4-byte boundary of 8.
  for (uint8_t b : {255, 255, 255, 0, 0, 0, 0, 0}) dib.push_back(b);
  fnAddBitmapResource(903, dib);
  CqMask mask;
  mask.fnLoad(903, 24);
  // The 24-bit bitmap is loaded as an 8-bit mask in which white becomes 255 and black becomes 0.
  EXPECT_EQ(mask.fnGetBitCount(), 8u);
  EXPECT_EQ(mask.fnGetBoundRect(), CRect(0, 0, 2, 1));
  EXPECT_EQ(*mask.fnGetPixelAddr(0, 0), 255);
  EXPECT_EQ(*mask.fnGetPixelAddr(1, 0), 0);
  fnRemoveBitmapResource(903);
}
