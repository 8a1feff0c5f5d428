#include "platform/Gdi.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "ScratchFolder.h"

namespace {

// A packed 40-byte header (plus table) as other code builds it.
std::vector<uint8_t> fnHeader(int width, int height, unsigned bits, uint32_t compression = kBiRgb,
                              std::vector<uint32_t> table = {}) {
  std::vector<uint8_t> h(40, 0);
  auto put32 = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) h[at + i] = uint8_t(v >> (8 * i));
  };
  put32(0, 40), put32(4, uint32_t(width)), put32(8, uint32_t(height));
  h[12] = 1, h[14] = uint8_t(bits), put32(16, compression), put32(32, uint32_t(table.size()));
  for (uint32_t t : table)
    for (int i = 0; i < 4; ++i) h.push_back(uint8_t(t >> (8 * i)));
  return h;
}

class GdiScreen : public ::testing::Test {
 protected:
  void SetUp() override { fnSetScreenMode(64, 48, 32); }
  void TearDown() override { fnResetScreen(); }
};

}  // namespace

TEST(GdiRegion, CombiningKeepsDisjointBandsAndCoalesces) {
  CqRgn a, b, r;
  a.fnCreateRectRgn(0, 0, 10, 10);
  b.fnCreateRectRgn(3, 3, 6, 6);
  EXPECT_EQ(r.fnCombineRgn(a, b, kRgnDiff), kComplexRegion);
  // Above, the two sides of the hole, below.
  const std::vector<CqGdiRect> hole = {{0, 0, 10, 3}, {0, 3, 3, 6}, {6, 3, 10, 6}, {0, 6, 10, 10}};
  EXPECT_EQ(r.fnGetRects(), hole);
  EXPECT_FALSE(r.fnPtInRegion(4, 4));
  EXPECT_TRUE(r.fnPtInRegion(9, 9));
  EXPECT_FALSE(r.fnPtInRegion(10, 9));
  // Putting the hole back gives the plain rectangle again.
  CqRgn back;
  EXPECT_EQ(back.fnCombineRgn(r, b, kRgnOr), kSimpleRegion);
  EXPECT_EQ(back, a);
  CqRgn none;
  EXPECT_EQ(none.fnCombineRgn(b, a, kRgnDiff), kNullRegion);
  CqRgn x;
  x.fnCombineRgn(a, b, kRgnXor);
  EXPECT_EQ(x, r);
  CqRgn both;
  both.fnCombineRgn(a, b, kRgnAnd);
  EXPECT_EQ(both, b);
  // Overlapping rectangles make the same region as their union.
  const std::vector<CqGdiRect> parts = {{0, 0, 5, 10}, {5, 0, 10, 10}, {2, 2, 8, 8}};
  CqRgn u;
  u.fnCreateFromRects(parts);
  EXPECT_EQ(u, a);
  EXPECT_EQ(u.fnGetRgnBox(), (CqGdiRect{0, 0, 10, 10}));
}

TEST_F(GdiScreen, BottomUpRowsLandTopFirstAndClipToTheScreen) {
  // 2 x 2, 24 bits, bottom-up: the first row in memory is the lower one.
  auto info = fnHeader(2, 2, 24);
  const uint8_t bits[] = {1, 2, 3, 4, 5, 6, 0, 0,  // bottom row, padded to 8
                          7, 8, 9, 10, 11, 12, 0, 0};
  CqDC dc;
  EXPECT_EQ(dc.fnSetDIBitsToDevice(5, 7, 2, 2, 0, 0, 0, 2, bits, info.data(), kDibRgbColors), 2);
  EXPECT_EQ(dc.fnGetPixel(5, 7), fnRgb(9, 8, 7));
  EXPECT_EQ(dc.fnGetPixel(6, 8), fnRgb(6, 5, 4));
  // Partly off the screen: the visible pixel is drawn, nothing else.
  EXPECT_EQ(dc.fnSetDIBitsToDevice(63, -1, 2, 2, 0, 0, 0, 2, bits, info.data(), kDibRgbColors), 2);
  EXPECT_EQ(dc.fnGetPixel(63, 0), fnRgb(3, 2, 1));
  // Top-down, 16 bits 5-5-5 and 8 bits with a table.
  auto td = fnHeader(1, -2, 16);
  const uint8_t words[] = {0x00, 0x7C, 0, 0, 0x1F, 0x00, 0, 0};
  EXPECT_EQ(dc.fnSetDIBitsToDevice(0, 0, 1, 2, 0, 0, 0, 2, words, td.data(), kDibRgbColors), 2);
  EXPECT_EQ(dc.fnGetPixel(0, 0), fnRgb(248, 0, 0));
  EXPECT_EQ(dc.fnGetPixel(0, 1), fnRgb(0, 0, 248));
  auto pal = fnHeader(1, 1, 8, kBiRgb, {0x00112233, 0x00445566});
  const uint8_t index[] = {1, 0, 0, 0};
  EXPECT_EQ(dc.fnSetDIBitsToDevice(3, 3, 1, 1, 0, 0, 0, 1, index, pal.data(), kDibRgbColors), 1);
  EXPECT_EQ(dc.fnGetPixel(3, 3), fnRgb(0x44, 0x55, 0x66));
  // Compressed rows cannot be put.
  auto rle = fnHeader(1, 1, 8, kBiRle8, {0});
  EXPECT_EQ(dc.fnSetDIBitsToDevice(0, 0, 1, 1, 0, 0, 0, 1, index, rle.data(), kDibRgbColors), kGdiError);
}

TEST_F(GdiScreen, PaletteIndexesOnAnEightBitScreen) {
  fnSetScreenMode(16, 16, 8);
  CqDC dc;
  EXPECT_EQ(dc.fnGetDeviceCaps(kBitsPixel), 8);
  EXPECT_TRUE(dc.fnGetDeviceCaps(kRasterCaps) & kRcPalette);
  CqPalette palette;
  std::vector<CqGdiColor> entries(256);
  for (int i = 0; i < 256; ++i) entries[i] = {uint8_t(i), uint8_t(255 - i), 7, 0};
  ASSERT_TRUE(palette.fnCreatePalette(entries));
  dc.fnSelectPalette(&palette, false);
  EXPECT_EQ(dc.fnRealizePalette(), 256u);
  // The colour table of a kDibPalColors bitmap holds 16-bit indexes.
  std::vector<uint8_t> info = fnHeader(2, 1, 8);
  for (int i = 0; i < 256; ++i) info.push_back(uint8_t(i)), info.push_back(0);
  const uint8_t px[] = {200, 3, 0, 0};
  EXPECT_EQ(dc.fnSetDIBitsToDevice(1, 1, 2, 1, 0, 0, 0, 1, px, info.data(), kDibPalColors), 1);
  EXPECT_EQ(fnGetScreen().fnGetRaw(1, 1), 200u);
  EXPECT_EQ(dc.fnGetPixel(2, 1), fnRgb(3, 252, 7));
}

TEST_F(GdiScreen, BitBltOperationsClipAndMayOverlap) {
  CqBitmap bmp;
  bmp.fnCreateDIBSection(4, 4, 24);
  auto mem = CqDC::fnCreateCompatibleDC();
  mem->fnSelectBitmap(&bmp);
  mem->fnFillSolidRect({0, 0, 4, 4}, fnRgb(0xF0, 0x0F, 0x33));
  CqDC screen;
  screen.fnFillSolidRect({0, 0, 64, 48}, fnRgb(0x0F, 0x0F, 0x0F));
  struct Case {
    uint32_t rop;
    uint32_t want;
  } cases[] = {{kSrcCopy, fnRgb(0xF0, 0x0F, 0x33)},  {kSrcPaint, fnRgb(0xFF, 0x0F, 0x3F)},
               {kSrcAnd, fnRgb(0x00, 0x0F, 0x03)},   {kSrcInvert, fnRgb(0xFF, 0x00, 0x3C)},
               {kNotSrcCopy, fnRgb(0x0F, 0xF0, 0xCC)}, {kDstInvert, fnRgb(0xF0, 0xF0, 0xF0)},
               {kBlackness, 0},                       {kWhiteness, 0xFFFFFF}};
  int x = 0;
  for (const Case& c : cases) {
    ASSERT_TRUE(screen.fnBitBlt(x, 0, 4, 4, mem.get(), 0, 0, c.rop)) << std::hex << c.rop;
    EXPECT_EQ(screen.fnGetPixel(x + 3, 3), c.want) << std::hex << c.rop;
    EXPECT_EQ(screen.fnGetPixel(x + 4, 3), fnRgb(0x0F, 0x0F, 0x0F));
    x += 5;
  }
  EXPECT_FALSE(screen.fnBitBlt(0, 0, 1, 1, mem.get(), 0, 0, 0x12345678));
  EXPECT_FALSE(screen.fnBitBlt(0, 0, 1, 1, nullptr, 0, 0, kSrcCopy));
  // Past the edge of the screen nothing is written and nothing breaks.
  EXPECT_TRUE(screen.fnBitBlt(62, 46, 100000, 100000, mem.get(), 0, 0, kSrcCopy));
  EXPECT_EQ(screen.fnGetPixel(63, 47), fnRgb(0xF0, 0x0F, 0x33));
  // Overlapping copy on one surface reads the source before writing.
  screen.fnFillSolidRect({0, 10, 64, 11}, 0);
  screen.fnSetPixel(0, 10, fnRgb(1, 1, 1));
  screen.fnSetPixel(1, 10, fnRgb(2, 2, 2));
  ASSERT_TRUE(screen.fnBitBlt(1, 10, 2, 1, &screen, 0, 10, kSrcCopy));
  EXPECT_EQ(screen.fnGetPixel(1, 10), fnRgb(1, 1, 1));
  EXPECT_EQ(screen.fnGetPixel(2, 10), fnRgb(2, 2, 2));
  // A clip region limits drawing.
  CqRgn clip;
  clip.fnCreateRectRgn(0, 20, 2, 22);
  screen.fnSelectClipRgn(&clip);
  screen.fnFillSolidRect({0, 20, 4, 22}, fnRgb(9, 9, 9));
  screen.fnSelectClipRgn(nullptr);
  EXPECT_EQ(screen.fnGetPixel(1, 21), fnRgb(9, 9, 9));
  EXPECT_NE(screen.fnGetPixel(2, 21), fnRgb(9, 9, 9));
}

TEST(GdiResource, BitmapFilesLoadAsResourcesAndBadOnesAreRefused) {
  CqScratchFolder scratch;
  // A 2 x 1, 8-bit bitmap file with a gap between table and rows.
  std::vector<uint8_t> info = fnHeader(2, 1, 8, kBiRgb, {0x00FF0000, 0x000000FF});
  std::string file = "BM";
  const uint32_t off = 14 + uint32_t(info.size()) + 6;
  const uint32_t size = off + 4;
  for (int i = 0; i < 4; ++i) file += char(size >> (8 * i));
  file += std::string(4, '\0');
  for (int i = 0; i < 4; ++i) file += char(off >> (8 * i));
  file.append(info.begin(), info.end());
  file += std::string(6, '\x55');
  file += std::string("\x01\x00\x00\x00", 4);
  fnWriteTestFile(scratch / "a.bmp", file);
  ASSERT_TRUE(fnAddBitmapResourceFile(77, scratch / "a.bmp"));
  CqBitmap bmp;
  ASSERT_TRUE(bmp.fnLoadBitmap(77));
  EXPECT_EQ(bmp.fnGetDib()->fnGetPixel(0, 0), fnRgb(0, 0, 255));
  EXPECT_EQ(bmp.fnGetDib()->fnGetPixel(1, 0), fnRgb(255, 0, 0));
  fnRemoveBitmapResource(77);
  EXPECT_FALSE(CqBitmap().fnLoadBitmap(77));
  fnWriteTestFile(scratch / "b.bmp", file.substr(0, 30));
  EXPECT_FALSE(fnAddBitmapResourceFile(78, scratch / "b.bmp"));
  // Rows start after the whole table the header counts, also at 24 bits.
  std::vector<uint8_t> deep = fnHeader(1, 1, 24, kBiRgb, {0x00FFFFFF, 0x00FFFFFF});
  deep.insert(deep.end(), {30, 20, 10, 0});
  fnAddBitmapResource(80, deep);
  ASSERT_TRUE(bmp.fnLoadBitmap(80));
  EXPECT_EQ(bmp.fnGetDib()->fnGetPixel(0, 0), fnRgb(10, 20, 30));
  fnRemoveBitmapResource(80);
  // Rows missing from a resource: refused, not read past the end.
  fnAddBitmapResource(79, fnHeader(100, 100, 24));
  EXPECT_FALSE(CqBitmap().fnLoadBitmap(79));
  fnRemoveBitmapResource(79);
}

TEST(GdiSurface, HugeSurfacesAreAMemoryError) {
  EXPECT_THROW(CqDib(1 << 30, 1 << 30, 32), CqMemoryException);
  EXPECT_THROW(CqDib(0, 1, 32), std::invalid_argument);
}

// A plain copy onto a true-colour surface takes a row-by-row road when no
// clip region is selected; it gives the pixels the pixel-by-pixel road (a
// clip region covering everything) gives, for indexed and true-colour
// sources, with the source partly outside and an origin on both sides.
TEST(GdiCopy, TheRowRoadAndThePixelRoadGiveTheSamePixels) {
  const CqGdiColor colors[] = {{10, 20, 30, 0}, {200, 100, 50, 0}, {1, 2, 3, 0}};
  for (unsigned sourceBits : {1u, 4u, 8u, 16u, 24u, 32u})
    for (unsigned destBits : {24u, 32u}) {
      CqBitmap source;
      source.fnCreateDIBSection(13, 9, sourceBits, false, colors);
      for (int y = 0; y < 9; ++y)
        for (int x = 0; x < 13; ++x) source.fnGetDib()->fnSetRaw(x, y, uint32_t(x * 31 + y * 7) & 0xFFFFFF);
      auto from = CqDC::fnCreateCompatibleDC();
      from->fnSelectBitmap(&source);
      from->fnSetViewportOrg(1, 0);
      CqBitmap fast, slow;
      fast.fnCreateDIBSection(20, 16, destBits, sourceBits % 2 == 0);
      slow.fnCreateDIBSection(20, 16, destBits);
      auto toFast = CqDC::fnCreateCompatibleDC(), toSlow = CqDC::fnCreateCompatibleDC();
      toFast->fnSelectBitmap(&fast);
      toSlow->fnSelectBitmap(&slow);
      CqRgn all;
      all.fnCreateRectRgn(0, 0, 20, 16);
      toSlow->fnSelectClipRgn(&all);
      for (CqDC* dc : {toFast.get(), toSlow.get()}) {
        dc->fnFillSolidRect({0, 0, 20, 16}, 0x445566);
        dc->fnSetViewportOrg(2, 1);
        ASSERT_TRUE(dc->fnBitBlt(-3, 2, 30, 30, from.get(), -2, -1, kSrcCopy));
      }
      for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 20; ++x)
          ASSERT_EQ(fast.fnGetDib()->fnGetPixel(x, y), slow.fnGetDib()->fnGetPixel(x, y))
              << sourceBits << " onto " << destBits << " at " << x << "," << y;
    }
}

// A new surface holds zero bytes. Filling a rectangle with a stored value
// sets exactly its pixels, at every depth and in both row orders; pixels
// around it and the padding at the rows' ends stay as they were.
TEST(GdiSurface, AFillSetsTheRectanglesPixelsAndNothingElse) {
  const CqGdiColor colors[] = {{10, 20, 30, 0}, {200, 100, 50, 0}};
  for (unsigned bits : {1u, 4u, 8u, 16u, 24u, 32u})
    for (bool topDown : {false, true}) {
      SCOPED_TRACE(std::to_string(bits) + (topDown ? " top-down" : " bottom-up"));
      CqDib dib(13, 6, bits, topDown, colors);
      EXPECT_TRUE(std::all_of(dib.fnGetBits(), dib.fnGetBits() + dib.fnGetSize(), [](uint8_t b) { return b == 0; }));
      const uint32_t mask = bits == 32 ? 0xFFFFFFFFu : (1u << bits) - 1;
      for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 13; ++x) dib.fnSetRaw(x, y, uint32_t(x * 31 + y * 7) & mask);
      // Whole padding bytes after each row's pixels.
      const size_t used = (size_t(13) * bits + 7) / 8;
      for (int y = 0; y < 6; ++y) std::memset(dib.fnGetRow(y) + used, 0xAA, dib.fnGetStride() - used);
      const CqGdiRect area{-2, 1, 9, 4};
      const uint32_t value = 0x89ABCDEFu & mask;
      dib.fnFillRaw(value, &area);
      for (int y = 0; y < 6; ++y) {
        for (int x = 0; x < 13; ++x) {
          const bool inside = x < 9 && y >= 1 && y < 4;
          ASSERT_EQ(dib.fnGetRaw(x, y), inside ? value : uint32_t(x * 31 + y * 7) & mask) << x << "," << y;
        }
        for (size_t i = used; i < dib.fnGetStride(); ++i) ASSERT_EQ(dib.fnGetRow(y)[i], 0xAA) << "row " << y;
      }
      // A whole fill by colour sets the colour's stored value everywhere.
      dib.fnFill(fnRgb(200, 100, 50));
      const uint32_t stored = dib.fnToRaw(fnRgb(200, 100, 50));
      for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 13; ++x) ASSERT_EQ(dib.fnGetRaw(x, y), stored) << x << "," << y;
    }
}
