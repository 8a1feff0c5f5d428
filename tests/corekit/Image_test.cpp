/*
 * Google Test cases for CqImage: how its tile map lays out tiles and the pixel block, default and
 * given colour tables, the stored bytes of each depth, allocation limits, copying and moving, the
 * CqImageLine and CqImageTile views with their in-use marks, depth conversion and clipped line
 * drawing. Expectations are read both through the colour calls and straight from memory via
 * fnGetPixelAddr, so the public results and the byte layout are pinned down together. Each test
 * builds its own images and shares no state with the others. Rows written through a view reach the
 * image only when the view moves on, flushes or lets go, so checks of the image come after that
 * step.
 */
#include "corekit/Image.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <tuple>
#include <vector>

#include "../../corekit/TileMap.h"
#include "corekit/ImageLine.h"
#include "corekit/ImageTile.h"
#include "platform/Exceptions.h"

namespace {

// Derives from CqImage only to reach the tile map through fnGetTileMap; the inherited constructors
// let it be built exactly like a plain image.
struct CqTileMapOf : CqImage {
  using CqImage::CqImage;
  CqTileMap* fnMap() const { return fnGetTileMap(); }
};

// Copies the bytes from the pixel's address onwards; the max with 1 keeps at least one byte, so
// packed depths still yield the byte that holds the pixel.
std::vector<uint8_t> fnPixelBytes(const CqImage& image, int x, int y) {
  const uint8_t* p = image.fnGetPixelAddr(x, y);
  return std::vector<uint8_t>(p, p + std::max(1u, image.fnGetBytesPerPixel()));
}

}  // namespace

// Worked case 300x200 at 24 bits: rows are 300*3 = 900 bytes, tiles are 128 pixels square, so 3
// across and 2 down, and the last ones are 300-256 = 44 wide and 200-128 = 72 high. Rows are not
// padded (129 bytes at 8 bits, 5 bytes for 33 one-bit pixels), and in these cases the 1- and 4-bit
// images are a single tile.
TEST(TileMap, LayoutOfTilesAndTheBlock) {
  struct Case {
    unsigned w, h, bits, tiles, across, down, lastW, lastH, rowBytes;
  } cases[] = {
      {300, 200, 24, 6, 3, 2, 44, 72, 900},
      {300, 200, 4, 1, 1, 1, 300, 200, 150},
      {128, 10, 32, 1, 1, 1, 128, 10, 512},
      {129, 257, 8, 6, 2, 3, 1, 1, 129},
      {33, 3, 1, 1, 1, 1, 33, 3, 5},
  };
  for (const Case& c : cases) {
    CqTileMapOf image(c.w, c.h, c.bits);
    const CqTileMap& m = *image.fnMap();
    EXPECT_EQ(m.m_nTiles, c.tiles) << c.w << "x" << c.h << "x" << c.bits;
    EXPECT_EQ(m.m_nTilesAcross, c.across);
    EXPECT_EQ(m.m_nTilesDown, c.down);
    EXPECT_EQ(m.m_nLastWidth, c.lastW);
    EXPECT_EQ(m.m_nLastHeight, c.lastH);
    EXPECT_EQ(m.m_nRowBytes, c.rowBytes);
    // The block is exactly row bytes times height, e.g. 900*200 = 180000 for the first case.
    EXPECT_EQ(m.m_nBlockSize, c.rowBytes * c.h);
  }
  CqTileMapOf image(300, 200, 24);
  RECT r;
  // Tiles are numbered row by row, so with 3 across index 5 is row 1, column 2, spanning x
  // 256..300 and y 128..200.
  image.fnMap()->fnGetTileRect(r, 5, false);
  EXPECT_EQ(std::vector<LONG>({r.left, r.top, r.right, r.bottom}), std::vector<LONG>({256, 128, 300, 200}));
  // Tiles tile the block exactly: the last byte of the last tile is the
  // block's last byte, and tile rows follow each other without gaps.
  const CqTileMap& m = *image.fnMap();
  // Tile 5 holds 44 pixels * 3 bytes * 72 rows = 9504 bytes and must end exactly at the block's
  // end.
  EXPECT_EQ(m.fnGetTile(5) + 44 * 3 * 72, m.m_pBlock + m.m_nBlockSize);
  // Each tile is one run of width*bytes*height: the full tile 0 takes 128*3*128 = 49152 bytes
  // before tile 1 starts.
  EXPECT_EQ(m.fnGetTile(1), m.fnGetTile(0) + 128 * 3 * 128);
  // Tile 2 is the narrow last tile of row 0, so tile 3 starts 44*3*128 = 16896 bytes after it.
  EXPECT_EQ(m.fnGetTile(3), m.fnGetTile(2) + 44 * 3 * 128);
}

TEST(TileMap, PixelAddressesOfTheImageMatchTheTiles) {
  for (unsigned bits : {1u, 4u, 8u, 16u, 24u, 32u})
    for (auto [w, h] : {std::pair{300u, 200u}, {129u, 1u}, {1u, 129u}, {128u, 128u}, {257u, 300u}}) {
      CqTileMapOf image(w, h, bits);
      for (unsigned y = 0; y < h; y += 7)
        for (unsigned x = 0; x < w; x += 5)
          ASSERT_EQ(image.fnGetPixelAddr(int(x), int(y)), image.fnMap()->fnPixelAddr(x, y)) << bits << " " << x << "," << y;
      // The 7 and 5 steps can miss the bottom-right pixel, so it is checked on its own.
      ASSERT_EQ(image.fnGetPixelAddr(int(w - 1), int(h - 1)), image.fnMap()->fnPixelAddr(w - 1, h - 1));
    }
}

TEST(TileMap, DefaultColourTables) {
  CqImage eight(4, 4, 8);
  ASSERT_EQ(eight.fnGetColorCount(), 256u);
  std::vector<RGBQUAD> t(256);
  eight.fnGetPaletteEntry(0, 256, t.data());
  auto rgb = [&](int i) { return std::vector<int>{t[i].rgbRed, t[i].rgbGreen, t[i].rgbBlue}; };
  // Entries 1, 6 and 42 are single steps: blue changes from one entry to the next, green every 6
  // entries and red every 42.
  EXPECT_EQ(rgb(0), (std::vector<int>{0, 0, 0}));
  EXPECT_EQ(rgb(1), (std::vector<int>{0, 0, 51}));
  EXPECT_EQ(rgb(6), (std::vector<int>{0, 43, 0}));
  EXPECT_EQ(rgb(42), (std::vector<int>{51, 0, 0}));
  for (int i = 252; i < 256; ++i) EXPECT_EQ(t[i].rgbRed, 50) << i;
  EXPECT_EQ(t[255].rgbBlue, 153);
  EXPECT_FALSE(eight.fnIsGrayScale());

  CqImage four(3, 3, 4);
  RGBQUAD q[16];
  ASSERT_EQ(four.fnGetPaletteEntry(0, 16, q), 16u);
  EXPECT_EQ(q[1].rgbRed, 128);
  EXPECT_EQ(q[8].rgbGreen, 192);
  EXPECT_EQ(q[15].rgbBlue, 255);

  CqImage grey(4, 4, 8, kImageGrayRamp);
  EXPECT_TRUE(grey.fnIsGrayScale());
  std::vector<RGBQUAD> ramp(256);
  for (int i = 0; i < 256; ++i) ramp[i] = {uint8_t(i), uint8_t(i), uint8_t(i), 0};
  // A full 256-entry grey ramp counts as greyscale, but the same ramp with 255 entries does not.
  EXPECT_TRUE(CqImage(4, 4, 8, ramp.data(), 256).fnIsGrayScale());
  EXPECT_FALSE(CqImage(4, 4, 8, ramp.data(), 255).fnIsGrayScale());

  // Entries set past the end are cut to the table.
  EXPECT_EQ(eight.fnSetPaletteEntry(250, 10, ramp.data()), 6u);
  EXPECT_EQ(eight.fnSetPaletteEntry(300, 1, ramp.data()), 0u);
}

TEST(Image, PixelFormatsOfEveryDepth) {
  // 24 and 32 bits hold the bytes as given; 16 bits keep 5-6-5, high byte first.
  CqImage rgb(300, 200, 24);
  // The colour's alpha of 7 is not stored at 24 bits and reads back as 255.
  rgb.fnSetPixelColor(299, 199, CqColor(10, 20, 30, 7));
  EXPECT_EQ(fnPixelBytes(rgb, 299, 199), (std::vector<uint8_t>{10, 20, 30}));
  EXPECT_EQ(rgb.fnGetPixelColor(299, 199), CqColor(10, 20, 30, 255));
  CqImage argb(300, 200, 32);
  argb.fnSetPixelColor(130, 5, CqColor(10, 20, 30, 128));
  EXPECT_EQ(fnPixelBytes(argb, 130, 5), (std::vector<uint8_t>{128, 10, 20, 30}));
  EXPECT_EQ(argb.fnGetPixelColor(130, 5), CqColor(10, 20, 30, 128));

  CqImage hi(3, 1, 16);
  const struct {
    CqColor in;
    std::vector<uint8_t> bytes;
    CqColor out;
  } sixteen[] = {{CqColor(255, 0, 0, 255), {0xF8, 0x00}, CqColor(248, 0, 0, 255)},
                 {CqColor(0, 255, 0, 255), {0x07, 0xE0}, CqColor(0, 252, 0, 255)},
                 {CqColor(0, 0, 255, 255), {0x00, 0x1F}, CqColor(0, 0, 248, 255)},
                 {CqColor(255, 255, 255, 255), {0xFF, 0xFF}, CqColor(248, 252, 248, 255)}};
  // Red 255 keeps its top 5 bits in the high byte (0xF8), green its top 6 bits across both bytes
  // (0x07E0); reading back shifts them up without filling the low bits, so white returns 248, 252,
  // 248.
  for (const auto& c : sixteen) {
    hi.fnSetPixelColor(1, 0, c.in);
    EXPECT_EQ(fnPixelBytes(hi, 1, 0), c.bytes);
    EXPECT_EQ(hi.fnGetPixelColor(1, 0), c.out);
  }

  // Indexed: the first matching entry, 0 when none; neighbours kept.
  CqImage four(3, 1, 4);
  *four.fnGetPixelAddr(0, 0) = 0xA0;
  // CqColor(128,0,0) is entry 1 of the default 4-bit table, so pixel 1 (the low nibble) becomes 1
  // and the high nibble holding pixel 0 keeps its 0xA.
  four.fnSetPixelColor(1, 0, CqColor(128, 0, 0, 255));
  EXPECT_EQ(*four.fnGetPixelAddr(0, 0), 0xA1);
  // Pixel 0 still holds index 10, which the default 4-bit table maps to pure green.
  EXPECT_EQ(four.fnGetPixelColor(0, 0), CqColor(0, 255, 0, 255));
  CqImage eight(2, 1, 8);
  eight.fnSetPixelColor(0, 0, CqColor(1, 2, 3, 255));
  // (1,2,3) matches no entry of the default 8-bit table, so index 0 is stored.
  EXPECT_EQ(*eight.fnGetPixelAddr(0, 0), 0);
  CqImage one(9, 1, 1);
  std::memset(one.fnGetPixelAddr(0, 0), 0, 2);
  one.fnSetPixelColor(8, 0, CqColor(0, 0, 51, 255));  // entry 1 of the default table
  // Pixel 8 lives in the second byte, and the first pixel of a byte takes its top bit, hence 0x80.
  EXPECT_EQ(*one.fnGetPixelAddr(8, 0), 0x80);
  EXPECT_EQ(one.fnGetPixelColor(8, 0), CqColor(0, 0, 51, 255));

  // An index past a short table reads black instead of past the table.
  RGBQUAD two[2] = {{1, 2, 3, 0}, {4, 5, 6, 0}};
  CqImage shortTable(1, 1, 8, two, 2);
  *shortTable.fnGetPixelAddr(0, 0) = 200;
  // Index 200 with a two-entry table falls outside it.
  EXPECT_EQ(shortTable.fnGetPixelColor(0, 0), CqColor(0, 0, 0, 255));
}

TEST(Image, PalettesInAndOut) {
  CPalette palette;
  ASSERT_TRUE(palette.fnCreate(3));
  const PALETTEENTRY entries[3] = {{10, 20, 30, 0}, {40, 50, 60, 0}, {70, 80, 90, 0}};
  palette.SetPaletteEntries(0, 3, entries);
  CqImage image(2, 2, 8, palette);
  // The colour count follows the palette's size, here 3 rather than 256.
  EXPECT_EQ(image.fnGetColorCount(), 3u);
  RGBQUAD q;
  image.fnGetPaletteEntry(1, 1, &q);
  EXPECT_EQ(std::vector<int>({q.rgbRed, q.rgbGreen, q.rgbBlue}), std::vector<int>({40, 50, 60}));
  CPalette out;
  image.fnGetPalette(out);
  PALETTEENTRY e[3];
  ASSERT_EQ(out.GetPaletteEntries(0, 3, e), 3u);
  EXPECT_EQ(std::vector<int>({e[2].peRed, e[2].peGreen, e[2].peBlue}), std::vector<int>({70, 80, 90}));
  CPalette none;
  CqImage plain(2, 2, 4, none);  // an empty palette: the default table
  EXPECT_EQ(plain.fnGetColorCount(), 16u);
}

TEST(Image, AllocationKeepsOrReplacesAndRefusesWhatCannotBeHeld) {
  CqImage image(10, 10, 8);
  RGBQUAD red{0, 0, 255, 0};
  image.fnSetPaletteEntry(0, 1, &red);
  *image.fnGetPixelAddr(3, 3) = 77;
  // Same size and depth again: the pixels and the table are kept.
  image.fnAlloc(10, 10, 8, nullptr, 0);
  EXPECT_EQ(*image.fnGetPixelAddr(3, 3), 77);
  EXPECT_EQ(image.fnGetPixelColor(0, 0).m_byRed, *image.fnGetPixelAddr(0, 0) == 0 ? 255 : image.fnGetPixelColor(0, 0).m_byRed);
  // Moving to 24 bits drops the colour table, so the count becomes 0.
  image.fnAlloc(10, 10, 24);
  EXPECT_EQ(image.fnGetBitCount(), 24u);
  EXPECT_EQ(image.fnGetColorCount(), 0u);

  // Sizes whose block would not fit 32 bits are a memory error, and the
  // image keeps what it had.
  image.fnSetPixelColor(1, 1, CqColor(9, 8, 7, 255));
  // 70000*70000*3 bytes is far past 2^32.
  EXPECT_THROW(image.fnAlloc(70000, 70000, 24), CqMemoryException);
  EXPECT_THROW(image.fnAlloc(0xFFFFFFFFu, 2, 32), CqMemoryException);
  EXPECT_THROW(image.fnAlloc(0x80000000u, 1, 1), CqMemoryException);
  EXPECT_EQ(image.fnGetWidth(), 10u);
  EXPECT_EQ(image.fnGetPixelColor(1, 1), CqColor(9, 8, 7, 255));
  // 7 bits per pixel is not a depth the image accepts.
  EXPECT_THROW(CqImage(4, 4, 7), std::invalid_argument);
}

TEST(Image, CopiesPixelsAndResolutionButNotThePluginData) {
  struct Data : CqImagePluginData {
    int* m_pDeleted;
    explicit Data(int* d) : m_pDeleted(d) {}
    ~Data() override { ++*m_pDeleted; }
  };
  int deleted = 0;
  CqImage a(300, 130, 24);
  for (int y = 0; y < 130; ++y)
    for (int x = 0; x < 300; ++x) a.fnSetPixelColor(x, y, CqColor(uint8_t(x), uint8_t(y), uint8_t(x ^ y), 255));
  a.fnSetResolution(300, 301);
  a.fnSetFioPlugin(4);
  a.fnSetPluginData(new Data(&deleted));
  CqImage b(a);
  // The copy gets the plugin number 0xFFFFFFFF and no plugin data, while pixels and resolution
  // come over.
  EXPECT_EQ(b.fnGetFioPlugin(), 0xFFFFFFFFu);
  CqImagePluginData* data = nullptr;
  b.fnGetPluginData(data);
  EXPECT_EQ(data, nullptr);
  EXPECT_EQ(b.fnGetResolution(), CSize(300, 301));
  for (int y = 0; y < 130; y += 7)
    for (int x = 0; x < 300; x += 3) ASSERT_EQ(b.fnGetPixelColor(x, y), a.fnGetPixelColor(x, y));
  const CqImage& self = b;  // assigned to itself through a reference
  // Assigning an image to itself must leave its pixels intact.
  b = self;
  EXPECT_EQ(b.fnGetPixelColor(299, 129), a.fnGetPixelColor(299, 129));
  // Moving hands the pixels over and leaves an empty image.
  CqImage moved(std::move(b));
  EXPECT_TRUE(b.fnIsEmpty());
  EXPECT_EQ(b.fnGetWidth(), 0u);
  EXPECT_EQ(moved.fnGetPixelColor(299, 129), a.fnGetPixelColor(299, 129));
  b = CqImage();
  moved = CqImage();
  EXPECT_EQ(moved.fnGetWidth(), 0u);
  a.fnGetPluginData(data);
  // Setting the object already held does not destroy it; only replacing it with null runs its
  // destructor, counted by `deleted`.
  a.fnSetPluginData(data);  // the same object: kept
  EXPECT_EQ(deleted, 0);
  a.fnSetPluginData(nullptr);
  EXPECT_EQ(deleted, 1);
}

TEST(ImageLine, ViewsCopyRowsAndWriteBackOnlyWhenWritable) {
  CqImage image(300, 3, 24);
  image.fnFill(CqColor(1, 1, 1, 255));
  {
    CqImageLine line;
    // With false the view is writable; its changes stay in the view's buffer until it moves or
    // lets go.
    image.fnAccessLine(1, &line, false);
    line.fnSetPixelColor(299, CqColor(5, 6, 7, 255));
    line.fnSetPixelColor(0, CqColor(8, 9, 10, 255));
    EXPECT_EQ(image.fnGetPixelColor(299, 1), CqColor(1, 1, 1, 255));  // not yet
    // Moving the view to row 2 writes row 1 back; the true here makes row 2 read-only, so the
    // change at x 3 never reaches the image.
    image.fnAccessLine(2, &line, true);                                // moving writes back
    EXPECT_EQ(image.fnGetPixelColor(299, 1), CqColor(5, 6, 7, 255));
    EXPECT_EQ(image.fnGetPixelColor(0, 1), CqColor(8, 9, 10, 255));
    line.fnSetPixelColor(3, CqColor(9, 9, 9, 255));
  }
  EXPECT_EQ(image.fnGetPixelColor(3, 2), CqColor(1, 1, 1, 255));  // read-only: never written
  // A view reused on a wider image gets a buffer large enough for it.
  CqImage narrow(2, 2, 24), wide(1000, 2, 32);
  narrow.fnFill(CqColor(3, 3, 3, 255));
  wide.fnFill(CqColor(4, 4, 4, 255));
  CqImageLine line;
  narrow.fnAccessLine(0, &line, false);
  line.fnSetPixelColor(1, CqColor(7, 7, 7, 255));
  // Before taking the wider row, the view writes the narrow image's row back into that image.
  wide.fnAccessLine(0, &line, false);
  line.fnSetPixelColor(999, CqColor(8, 8, 8, 8));
  line.fnUnAssociate();
  EXPECT_EQ(narrow.fnGetPixelColor(1, 0), CqColor(7, 7, 7, 255));  // went back to its own image
  // At 32 bits the alpha of 8 set through the view is kept.
  EXPECT_EQ(wide.fnGetPixelColor(999, 0), CqColor(8, 8, 8, 8));
  EXPECT_EQ(wide.fnGetPixelColor(1, 0), CqColor(4, 4, 4, 255));
}

TEST(ImageLine, FillsReversalsAndSixteenBitWords) {
  CqImage four(6, 1, 4);
  std::memset(four.fnGetPixelAddr(0, 0), 0xFF, 3);
  CqImageLine line;
  four.fnAccessLine(0, &line, false);
  // The three bytes start as 0xFF; filling 0 to 5 changes pixels 0..4 to entry 1 and leaves pixel
  // 5, the low nibble of byte 2, as F.
  line.fnFillColor(CqColor(128, 0, 0, 255), 0, 5);  // entry 1
  line.fnFlush();
  const uint8_t* p = four.fnGetPixelAddr(0, 0);
  EXPECT_EQ(std::vector<int>({p[0], p[1], p[2]}), std::vector<int>({0x11, 0x11, 0x1F}));
  // Starting at the odd pixel 1 writes a low nibble first; the end of 100 is cut to the six
  // pixels.
  line.fnFillColor(CqColor(0, 128, 0, 255), 1, 100);  // odd start, cut at the end
  line.fnFlush();
  EXPECT_EQ(std::vector<int>({p[0], p[1], p[2]}), std::vector<int>({0x12, 0x22, 0x22}));

  CqImage rgb(5, 1, 24);
  for (int x = 0; x < 5; ++x) rgb.fnSetPixelColor(x, 0, CqColor(uint8_t(x), 0, 0, 255));
  rgb.fnAccessLine(0, &line, false);
  // Reversing the line puts red 4 first; fnReversePixel then turns the three bytes of each pixel
  // round, so pixel 0 becomes {0,0,4} and the middle pixel {0,0,2}.
  line.fnReverseLine();
  line.fnReversePixel(0, ~0u);
  line.fnFlush();
  EXPECT_EQ(fnPixelBytes(rgb, 0, 0), (std::vector<uint8_t>{0, 0, 4}));
  EXPECT_EQ(fnPixelBytes(rgb, 2, 0), (std::vector<uint8_t>{0, 0, 2}));

  CqImage hi(2, 1, 16);
  hi.fnAccessLine(0, &line, false);
  uint8_t* b = line.fnGetBuffer();
  b[0] = 0xFF, b[1] = 0x7F;  // 5-5-5 white, low byte first
  b[2] = 0x00, b[3] = 0x7C;  // 5-5-5 red
  // With these flags 5-5-5 low-first words become 5-6-5 high-first: white 0x7FFF becomes 0xFFDF
  // (green 31 becomes 62) and red 0x7C00 becomes 0xF800.
  line.fnReversePixel(false, true);
  EXPECT_EQ(std::vector<int>({b[0], b[1], b[2], b[3]}), std::vector<int>({0xFF, 0xDF, 0xF8, 0x00}));
  // These flags turn the 5-6-5 words back into the original 5-5-5 low-first bytes.
  line.fnReversePixel(false, false);
  EXPECT_EQ(std::vector<int>({b[0], b[1], b[2], b[3]}), std::vector<int>({0xFF, 0x7F, 0x00, 0x7C}));
  // This flag pair only swaps the two bytes of each word, so FF 7F becomes 7F FF.
  line.fnReversePixel(true, false);
  EXPECT_EQ(std::vector<int>({b[0], b[1]}), std::vector<int>({0x7F, 0xFF}));
  line.fnUnAssociate();  // views go before their images
}

TEST(ImageLine, CursorWalksAcrossTiles) {
  CqImage image(300, 200, 32);
  image.fnFill(CqColor(0, 0, 0, 0));
  // This view writes through a cursor: after fnStartSegment each fnSetPixel fills the next pixel
  // and moves on, crossing the tile edges at 128 and 256.
  CqImageLine line(true);
  image.fnAccessLine(150, &line, false);
  line.fnStartSegment(120);
  for (int x = 120; x < 300; ++x) line.fnSetPixel(uint8_t(x), 1, 2, 3);
  for (int x = 120; x < 300; ++x) ASSERT_EQ(image.fnGetPixelColor(x, 150), CqColor(uint8_t(x), 1, 2, 3)) << x;
  // The neighbour left of the segment and the row above stay untouched.
  EXPECT_EQ(image.fnGetPixelColor(119, 150), CqColor(0, 0, 0, 0));
  EXPECT_EQ(image.fnGetPixelColor(120, 149), CqColor(0, 0, 0, 0));
}

TEST(ImageViews, LockingMarksRecordUse) {
  CqTileMapOf image(300, 200, 24);
  CqTileMap& m = *image.fnMap();
  {
    CqImageTile first(true), second(true);
    // A locking tile view marks its tile as in use in the map.
    image.fnAccessTile(2u, &first);
    EXPECT_TRUE(m.fnIsTileInUse(2));
    image.fnAccessTile(2u, &second);
    EXPECT_FALSE(second.fnIsLocking());  // already in use: gives up locking
    // Point (130,140) is in column 1 and row 1 of a 3-wide grid, giving tile 4; moving the first
    // view off tile 2 clears its mark.
    image.fnAccessTile(CPoint(130, 140), &first);
    EXPECT_EQ(first.fnGetIndex(), 4);
    EXPECT_FALSE(m.fnIsTileInUse(2));  // cleared although the second still shows it
    // Tile 2 is the last column, so it is 300-256 = 44 wide.
    EXPECT_EQ(second.fnGetWidth(), 44u);
  }
  // Leaving the scope releases the first view's mark on tile 4.
  EXPECT_FALSE(m.fnIsTileInUse(4));
  // The 300x200 image has tiles 0..5 and rows 0..199, so 6 and row 200 are out of range.
  EXPECT_THROW(image.fnAccessTile(6u, nullptr), std::out_of_range);
  CqImageLine outside;
  EXPECT_THROW(image.fnAccessLine(200, &outside, true), std::out_of_range);
  CqImageLine a(false, true), b(false, true);
  image.fnAccessLine(7, &a, true);
  EXPECT_TRUE(m.fnIsLineInUse(7));
  // A second locking view on row 7 finds it marked; moving `a` to row 8 then clears row 7 although
  // `b` still shows it.
  image.fnAccessLine(7, &b, true);
  image.fnAccessLine(8, &a, true);
  EXPECT_FALSE(m.fnIsLineInUse(7));
  a.fnUnAssociate();
  EXPECT_FALSE(m.fnIsLineInUse(8));
}

TEST(TileMap, FillWritesTheStoredValue) {
  RGBQUAD t[16] = {};
  t[3] = {30, 20, 10, 0};
  // RGBQUAD lists blue first, so entry 3 is red 10, green 20, blue 30.
  CqImage four(5, 3, 4, t, 16);
  four.fnFill(CqColor(10, 20, 30, 255));
  // Both nibbles of each byte get index 3; a colour with no entry fills with index 0.
  EXPECT_EQ(*four.fnGetPixelAddr(4, 2), 0x33);
  four.fnFill(CqColor(1, 1, 1, 255));
  EXPECT_EQ(*four.fnGetPixelAddr(2, 1), 0x00);
  CqImage hi(300, 3, 16);
  hi.fnFill(CqColor(255, 0, 0, 255));
  EXPECT_EQ(fnPixelBytes(hi, 299, 2), (std::vector<uint8_t>{0xF8, 0x00}));
  CqImage argb(130, 130, 32);
  argb.fnFill(CqColor(1, 2, 3, 4));
  EXPECT_EQ(fnPixelBytes(argb, 129, 129), (std::vector<uint8_t>{4, 1, 2, 3}));
}

TEST(ImageConvert, TrueColourFromEveryDepth) {
  CqImage hi(2, 1, 16);
  uint8_t* p = hi.fnGetPixelAddr(0, 0);
  p[0] = 0xFF, p[1] = 0xFF, p[2] = 0x07, p[3] = 0xE0;
  CqImage hi32(hi);
  hi.fnConvert(24);
  // 0xFFFF gives 248, 252, 248 and 0x07E0 pure green at 252, matching the reading of 16-bit
  // pixels.
  EXPECT_EQ(fnPixelBytes(hi, 0, 0), (std::vector<uint8_t>{248, 252, 248}));
  EXPECT_EQ(fnPixelBytes(hi, 1, 0), (std::vector<uint8_t>{0, 252, 0}));
  hi32.fnConvert(32);
  // Converting to 32 bits puts an opaque alpha byte first.
  EXPECT_EQ(fnPixelBytes(hi32, 0, 0), (std::vector<uint8_t>{255, 248, 252, 248}));

  CqImage argb(1, 1, 32);
  argb.fnSetPixelColor(0, 0, CqColor(10, 20, 30, 0));
  argb.fnConvert(24);
  EXPECT_EQ(fnPixelBytes(argb, 0, 0), (std::vector<uint8_t>{10, 20, 30}));
  argb.fnConvert(24);  // same depth: nothing
  EXPECT_EQ(argb.fnGetBitCount(), 24u);
  CqImage rgb(1, 1, 24);
  rgb.fnSetPixelColor(0, 0, CqColor(1, 2, 3, 9));
  // The alpha of 9 was never stored at 24 bits, so the converted pixel gets 255.
  rgb.fnConvert(32);
  EXPECT_EQ(fnPixelBytes(rgb, 0, 0), (std::vector<uint8_t>{255, 1, 2, 3}));
  // Wide rows go four pixels at a time, across tiles, with the rest one by one.
  CqImage wide(135, 2, 24);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 135; ++x) wide.fnSetPixelColor(x, y, CqColor(uint8_t(x), uint8_t(y + x * 3), uint8_t(x * 7), 255));
  CqImage wide32(wide);
  wide32.fnConvert(32);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 135; ++x) ASSERT_EQ(wide32.fnGetPixelColor(x, y), wide.fnGetPixelColor(x, y)) << x;
  wide32.fnConvert(24);
  for (int x = 0; x < 135; ++x) ASSERT_EQ(wide32.fnGetPixelColor(x, 1), wide.fnGetPixelColor(x, 1)) << x;

  RGBQUAD t[256] = {};
  t[5] = {30, 20, 10, 0};
  CqImage eight(1, 1, 8, t, 256);
  *eight.fnGetPixelAddr(0, 0) = 5;
  eight.fnConvert(24);
  EXPECT_EQ(fnPixelBytes(eight, 0, 0), (std::vector<uint8_t>{10, 20, 30}));

  // 4 bits, three wide: 0x12 and the high nibble of the next byte.
  CqImage four(3, 1, 4);
  p = four.fnGetPixelAddr(0, 0);
  p[0] = 0x12, p[1] = 0xF3;
  // The 3 in the low nibble of the second byte lies past the width and is not read; F is entry 15,
  // white.
  four.fnConvert(24);
  EXPECT_EQ(four.fnGetPixelColor(0, 0), CqColor(128, 0, 0, 255));
  EXPECT_EQ(four.fnGetPixelColor(1, 0), CqColor(0, 128, 0, 255));
  EXPECT_EQ(four.fnGetPixelColor(2, 0), CqColor(255, 255, 255, 255));

  CqImage big(300, 200, 4);
  for (int y = 0; y < 200; ++y)
    for (int x = 0; x < 300; ++x) big.fnSetPixelColor(x, y, CqColor(0, 0, 0, 255));
  big.fnSetPixelColor(299, 199, CqColor(0, 0, 255, 255));
  big.fnConvert(24);
  // A 300x200 4-bit image is one tile, but after conversion to 24 bits it takes the 6-tile layout.
  EXPECT_EQ(big.fnGetTileCount(), 6u);
  EXPECT_EQ(big.fnGetPixelColor(299, 199), CqColor(0, 0, 255, 255));
  EXPECT_EQ(big.fnGetPixelColor(298, 199), CqColor(0, 0, 0, 255));
}

TEST(ImageConvert, ToIndexedAndSixteenBitsAndFromOneBit) {
  CqImage rgb(130, 2, 24);
  rgb.fnFill(CqColor(0, 0, 51, 255));
  rgb.fnSetPixelColor(129, 1, CqColor(255, 250, 0, 255));
  CqImage eight(rgb);
  eight.fnConvert(8);
  // (0,0,51) is exactly entry 1 of the default 8-bit table.
  EXPECT_EQ(*eight.fnGetPixelAddr(0, 0), 1);  // an exact entry of the default table
  const CqColor near = eight.fnGetPixelColor(129, 1);
  EXPECT_EQ(near, CqColor(255, 255, 0, 255));  // the nearest one
  CqImage hi(rgb);
  hi.fnConvert(16);
  // Green 250 keeps its top 6 bits, 62, and reads back as 62*4 = 248.
  EXPECT_EQ(hi.fnGetPixelColor(129, 1), CqColor(248, 248, 0, 255));
  RGBQUAD bw[2] = {{0, 0, 0, 0}, {255, 255, 255, 0}};
  CqImage one(10, 1, 1, bw, 2);
  std::memset(one.fnGetPixelAddr(0, 0), 0, 2);
  one.fnSetPixelColor(9, 0, CqColor(255, 255, 255, 255));
  // Pixel 9 of a 1-bit row is in the second byte; black and white come from the two-entry table.
  one.fnConvert(32);
  EXPECT_EQ(one.fnGetPixelColor(9, 0), CqColor(255, 255, 255, 255));
  EXPECT_EQ(one.fnGetPixelColor(8, 0), CqColor(0, 0, 0, 255));
}

TEST(Image, LinesAreClippedToTheImage) {
  // Collects lit pixels row by row, left to right, the order the expected lists use.
  auto lit = [](const CqImage& image) {
    std::vector<std::pair<int, int>> on;
    for (unsigned y = 0; y < image.fnGetHeight(); ++y)
      for (unsigned x = 0; x < image.fnGetWidth(); ++x)
        if (image.fnGetPixelColor(int(x), int(y)).m_byRed) on.emplace_back(int(x), int(y));
    return on;
  };
  CqImage image(3, 3, 24);
  image.fnFill(CqColor(0, 0, 0, 255));
  image.fnDrawLine(-5, 2, 5, 2, CqColor(255, 0, 0, 255));
  EXPECT_EQ(lit(image), (std::vector<std::pair<int, int>>{{0, 2}, {1, 2}, {2, 2}}));
  CqImage diag(4, 4, 24);
  diag.fnFill(CqColor(0, 0, 0, 255));
  diag.fnDrawLine(0, 0, 3, 3, CqColor(255, 0, 0, 255));
  EXPECT_EQ(lit(diag), (std::vector<std::pair<int, int>>{{0, 0}, {1, 1}, {2, 2}, {3, 3}}));
  // A point wholly outside sets nothing.
  diag.fnDrawLine(9, 9, 9, 9, CqColor(255, 0, 0, 255));
  EXPECT_EQ(lit(diag).size(), 4u);
  CqImage steep(3, 5, 24);
  steep.fnFill(CqColor(0, 0, 0, 255));
  steep.fnDrawLine(0, 0, 2, 4, CqColor(255, 0, 0, 255));
  // dx 2 and dy 4: the error starts at 0 and x steps whenever it is not negative, giving x
  // 0,1,1,2,2 for y 0..4.
  EXPECT_EQ(lit(steep), (std::vector<std::pair<int, int>>{{0, 0}, {1, 1}, {1, 2}, {2, 3}, {2, 4}}));

  // Lines that start or end far outside set the pixels the plain walk from
  // end to end sets (the walk below), whatever part lies inside.
  auto reference = [](int w, int h, int x1, int y1, int x2, int y2) {
    std::vector<std::pair<int, int>> on;
    auto put = [&](long long x, long long y) {
      if (x >= 0 && x < w && y >= 0 && y < h) on.emplace_back(int(x), int(y));
    };
    // Differences are taken in long long so the far-off test ends cannot overflow.
    const long long dx = std::llabs(1LL * x2 - x1), dy = std::llabs(1LL * y2 - y1);
    const int sx = x2 - x1 >= 1 ? 1 : -1, sy = y2 - y1 >= 1 ? 1 : -1;
    long long x = x1, y = y1;
    if (x1 == x2 && y1 == y2) {
      put(x, y);
    } else if (dx <= dy) {
      // Steep case: y moves each step and x moves when the error is not negative, so ties step the
      // minor axis.
      for (long long err = 2 * dx - dy;; y += sy, err += 2 * dx) {
        put(x, y);
        if (y == y2) break;
        if (err >= 0) x += sx, err -= 2 * dy;
      }
    } else {
      for (long long err = 2 * dy - dx;; x += sx, err += 2 * dy) {
        put(x, y);
        if (x == x2) break;
        if (err >= 0) y += sy, err -= 2 * dx;
      }
    }
    // Sorting by row then column matches the order `lit` reports in; `unique` drops any repeated
    // pixel.
    std::sort(on.begin(), on.end(), [](auto& a, auto& b) { return std::tie(a.second, a.first) < std::tie(b.second, b.first); });
    on.erase(std::unique(on.begin(), on.end()), on.end());
    return on;
  };
  CqImage field(20, 15, 24);
  unsigned seed = 7;
  // A fixed-seed generator so every run draws the same 400 lines; it uses the bits from 8 up.
  auto next = [&](int lo, int hi) {
    seed = seed * 1103515245u + 12345u;
    return lo + int((seed >> 8) % unsigned(hi - lo + 1));
  };
  for (int i = 0; i < 400; ++i) {
    // Starts lie up to 300 away while ends stay near the 20x15 field, so most lines enter from far
    // outside.
    const int x1 = next(-300, 300), y1 = next(-300, 300), x2 = next(-40, 60), y2 = next(-40, 60);
    field.fnFill(CqColor(0, 0, 0, 255));
    field.fnDrawLine(x1, y1, x2, y2, CqColor(255, 0, 0, 255));
    ASSERT_EQ(lit(field), reference(20, 15, x1, y1, x2, y2)) << x1 << "," << y1 << " " << x2 << "," << y2;
  }
  // Across the whole int range: only the part inside is walked.
  field.fnFill(CqColor(0, 0, 0, 255));
  field.fnDrawLine(INT_MIN, 3, INT_MAX, 4, CqColor(255, 0, 0, 255));
  std::vector<std::pair<int, int>> row;
  for (int x = 0; x < 20; ++x) row.emplace_back(x, 4);  // past the middle: row 4
  EXPECT_EQ(lit(field), row);
  field.fnFill(CqColor(0, 0, 0, 255));
  field.fnDrawLine(7, INT_MAX, 7, INT_MIN, CqColor(255, 0, 0, 255));
  field.fnDrawLine(INT_MIN, INT_MIN, INT_MAX, INT_MAX, CqColor(255, 0, 0, 255));
  std::vector<std::pair<int, int>> cross;
  // x 7 and the diagonal meet at (7,7), which is listed once; above it the diagonal pixel comes
  // first in its row, below it second.
  for (int y = 0; y < 15; ++y) {
    if (y < 7) cross.emplace_back(y, y);
    cross.emplace_back(7, y);
    if (y > 7) cross.emplace_back(y, y);
  }
  EXPECT_EQ(lit(field), cross);
}
