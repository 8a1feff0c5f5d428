// Drawing images on the screen surface and reading the pixels back.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <string>

#include "ScratchFolder.h"
#include "corekit/Corekit.h"
#include "corekit/Image.h"
#include "corekit/ImageTile.h"
#include "corekit/Mask.h"
#include "platform/Gdi.h"

namespace {

// A screen (and display properties) of the given depth for one test.
class CqTestScreen {
 public:
  // The constructor and destructor run the same steps, setting or clearing the variables and then
  // updating the display properties and resetting the screen, so each test starts on a fresh
  // screen of its own size and depth and leaves none of it behind.
  explicit CqTestScreen(unsigned bits, int width = 400, int height = 300) {
    setenv("TAMSO_SCREEN", (std::to_string(width) + "x" + std::to_string(height)).c_str(), 1);
    setenv("TAMSO_SCREEN_DEPTH", std::to_string(bits).c_str(), 1);
    q32GetDisplayProperty()->fnUpdate();
    fnResetScreen();
  }
  ~CqTestScreen() {
    unsetenv("TAMSO_SCREEN");
    unsetenv("TAMSO_SCREEN_DEPTH");
    q32GetDisplayProperty()->fnUpdate();
    fnResetScreen();
  }
};

// Pixel (x, y) gets red x, green y and blue x * 3 + y, each cut to 8 bits, with alpha 200; for
// example (2, 5) is (2, 5, 11). Within 256 pixels, neighbours differ in red or green, so a pixel
// drawn from the wrong place fails the comparison.
CqImage fnPattern(unsigned w, unsigned h, unsigned bits = 24) {
  CqImage image(w, h, bits);
  for (unsigned y = 0; y < h; ++y)
    for (unsigned x = 0; x < w; ++x)
      image.fnSetPixelColor(int(x), int(y), CqColor(uint8_t(x), uint8_t(y), uint8_t(x * 3 + y), 200));
  return image;
}

// Drops alpha so that only red, green and blue are compared with what fnGetPixel reads back from
// the screen.
uint32_t fnRef(const CqColor& c) { return fnRgb(c.m_byRed, c.m_byGreen, c.m_byBlue); }

}  // namespace

TEST(ImageDraw, ScalesByWholeFactorsTileByTile) {
  CqScratchFolder scratch;
  CqTestScreen screen(32);
  CqDC dc;
  CqImage image = fnPattern(100, 100);
  // Enlarged by 2 into 300 x 300: 200 x 200 drawn, 2 x 2 per pixel.
  image.fnDrawInit(2u, false, CRect(10, 10, 310, 310), CPoint(0, 0), nullptr);
  ASSERT_TRUE(image.fnDraw(&dc, CRect(10, 10, 310, 310), 0, 0));
  // With a factor of 2, screen pixels 10 and 11 both come from source column 0, and 12 is the
  // first pixel of source column 1.
  EXPECT_EQ(dc.fnGetPixel(10, 10), fnRef(image.fnGetPixelColor(0, 0)));
  EXPECT_EQ(dc.fnGetPixel(11, 11), fnRef(image.fnGetPixelColor(0, 0)));
  EXPECT_EQ(dc.fnGetPixel(12, 11), fnRef(image.fnGetPixelColor(1, 0)));
  // 10 + 99 * 2 + 1 = 209 is the last screen pixel of source (99, 99); 210 would be source pixel
  // 100, past the 100-pixel image, so it keeps the reset screen's 0.
  EXPECT_EQ(dc.fnGetPixel(209, 209), fnRef(image.fnGetPixelColor(99, 99)));
  EXPECT_EQ(dc.fnGetPixel(210, 210), 0u);  // nothing past the scaled image

  // Shrunk by 3: every third pixel of every third row from (0, 0).
  fnResetScreen();
  // Shrinking by 3, screen (x, y) reads source (3x, 3y), so (5, 7) shows (15, 21).
  image.fnDrawInit(3u, true, CRect(0, 0, 100, 100), CPoint(0, 0), nullptr);
  ASSERT_TRUE(image.fnDraw(&dc, CRect(0, 0, 100, 100), 0, 0));
  EXPECT_EQ(dc.fnGetPixel(0, 0), fnRef(image.fnGetPixelColor(0, 0)));
  EXPECT_EQ(dc.fnGetPixel(5, 7), fnRef(image.fnGetPixelColor(15, 21)));
  // 96 is the last multiple of 3 below 100, so 33 screen pixels per line are drawn and (33, 33)
  // stays 0.
  EXPECT_EQ(dc.fnGetPixel(32, 32), fnRef(image.fnGetPixelColor(96, 96)));
  EXPECT_EQ(dc.fnGetPixel(33, 33), 0u);

  // Unscaled, from (100, 100) into 150 x 150: parts of four tiles.
  const CqImage big = fnPattern(300, 300);
  // The draw setup goes on a copy, because big is const and serves only as the reference for the
  // expected pixels.
  CqImage drawn(big);
  drawn.fnDrawInit(1u, false, CRect(0, 0, 150, 150), CPoint(100, 100), nullptr);
  // The destination starts at (5, 5), so screen (5 + x, 5 + y) shows source (100 + x, 100 + y),
  // covering source columns and rows 100 to 249.
  ASSERT_TRUE(drawn.fnDraw(&dc, CRect(5, 5, 155, 155), 100, 100));
  for (int y = 0; y < 150; y += 7)
    for (int x = 0; x < 150; x += 7) ASSERT_EQ(dc.fnGetPixel(5 + x, 5 + y), fnRef(big.fnGetPixelColor(100 + x, 100 + y)));
  // 154 is the last pixel of the destination and shows source 249; 155 lies outside the
  // destination rectangle.
  EXPECT_EQ(dc.fnGetPixel(154, 154), fnRef(big.fnGetPixelColor(249, 249)));
  EXPECT_EQ(dc.fnGetPixel(155, 155), 0u);

  // Enlarged by 3 across tiles, from the middle: each output pixel is the
  // source pixel of its position divided by 3.
  fnResetScreen();
  CqImage triple(big);
  triple.fnDrawInit(3u, false, CRect(0, 0, 250, 200), CPoint(350, 370), nullptr);
  // Screen (x, y) reads source ((350 + x) / 3, (370 + y) / 3) with integer division. For example,
  // (0, 0) reads (116, 123), and the last sampled pixel (242, 198) reads (197, 189), still inside
  // the 300-pixel image.
  ASSERT_TRUE(triple.fnDraw(&dc, CRect(0, 0, 250, 200), 350, 370));
  for (int y = 0; y < 200; y += 9)
    for (int x = 0; x < 250; x += 11)
      ASSERT_EQ(dc.fnGetPixel(x, y), fnRef(big.fnGetPixelColor((350 + x) / 3, (370 + y) / 3))) << x << "," << y;

  // A source point before the image starts at 0; one too far right moves back.
  fnResetScreen();
  ASSERT_TRUE(drawn.fnDraw(&dc, CRect(0, 0, 100, 100), -5, -5));
  EXPECT_EQ(dc.fnGetPixel(0, 0), fnRef(big.fnGetPixelColor(0, 0)));
  // 280 + 100 passes the 300-pixel width, so the start moves back to 200, and screen column 99
  // shows source column 299.
  ASSERT_TRUE(drawn.fnDraw(&dc, CRect(0, 0, 100, 100), 280, 0));
  EXPECT_EQ(dc.fnGetPixel(99, 0), fnRef(big.fnGetPixelColor(299, 0)));
  // A destination of zero width draws nothing and returns false.
  EXPECT_FALSE(drawn.fnDraw(&dc, CRect(0, 0, 0, 10), 0, 0));
  // No device context to put the rows on: not drawn, and said so.
  EXPECT_FALSE(drawn.fnDraw(nullptr, CRect(0, 0, 100, 100), 0, 0));
  // A null device context also gives false for an image set up for shrinking.
  EXPECT_FALSE(image.fnDraw(nullptr, CRect(0, 0, 100, 100), 0, 0));
}

TEST(ImageDraw, EveryDepthDrawsItsColoursAndFitScales) {
  CqScratchFolder scratch;
  CqTestScreen screen(24);
  CqDC dc;
  for (unsigned bits : {1u, 4u, 8u, 16u, 32u}) {
    // The expected colours are read back from the image with fnGetPixelColor rather than taken
    // from the pattern, because at 1, 4 or 8 bits the image may not hold the exact colours
    // requested.
    CqImage image = fnPattern(150, 20, bits);
    image.fnDrawInit(1u, false, CRect(0, 0, 150, 20), CPoint(0, 0), nullptr);
    ASSERT_TRUE(image.fnDraw(&dc, CRect(0, 0, 150, 20), 0, 0)) << bits;
    for (int y = 0; y < 20; y += 3)
      for (int x = 0; x < 150; x += 5)
        ASSERT_EQ(dc.fnGetPixel(x, y), fnRef(image.fnGetPixelColor(x, y))) << bits << " " << x << "," << y;
  }
  // A 4-bit image from an odd column draws from that column.
  CqImage four = fnPattern(9, 1, 4);
  four.fnDrawInit(1u, false, CRect(0, 0, 9, 1), CPoint(0, 0), nullptr);
  // The destination is 8 wide, starting at source column 1, so screen 50 shows column 1 and screen
  // 57 shows column 8.
  ASSERT_TRUE(four.fnDraw(&dc, CRect(50, 50, 58, 51), 1, 0));
  EXPECT_EQ(dc.fnGetPixel(50, 50), fnRef(four.fnGetPixelColor(1, 0)));
  EXPECT_EQ(dc.fnGetPixel(57, 50), fnRef(four.fnGetPixelColor(8, 0)));
  // Fitted into half the size: every second pixel.
  CqImage fit = fnPattern(300, 200);
  // This overload with 0.0 fits the 300 x 200 image into the 150 x 100 rectangle, so screen (x,
  // 100 + y) reads source (2x, 2y). For example, (70, 170) reads (140, 140) and (149, 199) reads
  // (298, 198).
  fit.fnDrawInit(0.0, CRect(0, 100, 150, 200), nullptr);
  ASSERT_TRUE(fit.fnDraw(&dc, CRect(0, 100, 150, 200), 0, 0));
  EXPECT_EQ(dc.fnGetPixel(0, 100), fnRef(fit.fnGetPixelColor(0, 0)));
  EXPECT_EQ(dc.fnGetPixel(149, 199), fnRef(fit.fnGetPixelColor(298, 198)));
  EXPECT_EQ(dc.fnGetPixel(70, 170), fnRef(fit.fnGetPixelColor(140, 140)));
}

TEST(ImageDraw, GammaSwitchedOffForOneDrawingComesBack) {
  CqScratchFolder scratch;
  CqTestScreen screen(32);
  CqDisplayProperty* display = q32GetDisplayProperty();
  ASSERT_TRUE(display->fnEnableGamma(true));
  display->fnSetGammaValue(90);
  CqImage image(1, 1, 24);
  image.fnSetPixelColor(0, 0, CqColor(128, 128, 128, 255));
  image.fnDrawInit(1u, false, CRect(0, 0, 1, 1), CPoint(0, 0), nullptr);
  CqDC dc;
  // The last argument true draws without gamma, so grey 128 reaches the screen unchanged, and
  // gamma is still enabled afterwards.
  ASSERT_TRUE(image.fnDraw(&dc, CRect(0, 0, 1, 1), 0, 0, true));
  EXPECT_EQ(dc.fnGetPixel(0, 0), fnRgb(128, 128, 128));
  EXPECT_TRUE(display->fnIsGammaEnabled());
  ASSERT_TRUE(image.fnDraw(&dc, CRect(0, 0, 1, 1), 0, 0, false));
  // With gamma enabled at 90, the same grey 128 is drawn as 64.
  EXPECT_EQ(dc.fnGetPixel(0, 0), fnRgb(64, 64, 64));
  display->fnSetGammaValue(180);
}

TEST(ImageDraw, KeyDrawingLeavesTransparentPixelsUndrawn) {
  CqScratchFolder scratch;
  CqTestScreen screen(32);
  CqDC dc;
  // The background colour (1, 1, 1) is neither the reset screen's 0 nor any image colour, so a
  // pixel that was not drawn can be told apart.
  dc.fnFillSolidRect({0, 0, 400, 300}, fnRgb(1, 1, 1));
  CqImage image(5, 2, 24);
  image.fnFill(CqColor(200, 0, 0, 255));
  image.fnSetPixelColor(1, 0, CqColor(0, 255, 0, 255));
  image.fnSetPixelColor(2, 0, CqColor(0, 255, 0, 255));
  image.fnDrawInit(1u, false, CRect(0, 0, 5, 2), CPoint(0, 0), nullptr);
  // The key is green (0, 255, 0), passed as a colour value; columns 1 and 2 of row 0 are green, so
  // screen pixels 11 and 12 keep the background.
  ASSERT_TRUE(image.fnKeyDraw(&dc, CRect(10, 10, 15, 12), 0, 0, CqMergeParam(static_cast<unsigned long>(fnRgb(0, 255, 0)))));
  EXPECT_EQ(dc.fnGetPixel(10, 10), fnRgb(200, 0, 0));
  EXPECT_EQ(dc.fnGetPixel(11, 10), fnRgb(1, 1, 1));
  EXPECT_EQ(dc.fnGetPixel(12, 10), fnRgb(1, 1, 1));
  EXPECT_EQ(dc.fnGetPixel(13, 10), fnRgb(200, 0, 0));
  EXPECT_EQ(dc.fnGetPixel(14, 11), fnRgb(200, 0, 0));
  // Alpha 0 of a 32-bit image is transparent; a mask's zeros too.
  CqImage argb(3, 1, 32);
  argb.fnFill(CqColor(0, 0, 200, 255));
  argb.fnSetPixelColor(1, 0, CqColor(0, 0, 200, 0));
  // With MERGE_ALPHA, the alpha-0 pixel in column 1 is not drawn, and screen 21 keeps the
  // background.
  ASSERT_TRUE(argb.fnKeyDraw(&dc, CRect(20, 20, 23, 21), 0, 0, CqMergeParam(MERGE_ALPHA, 0, nullptr)));
  EXPECT_EQ(dc.fnGetPixel(20, 20), fnRgb(0, 0, 200));
  EXPECT_EQ(dc.fnGetPixel(21, 20), fnRgb(1, 1, 1));
  CqMask mask(3, 1);
  mask.fnFill(CqColor(255, 255, 255, 255));
  *mask.fnGetPixelAddr(2, 0) = 0;
  // The mask is zero only at column 2, so screen 32 keeps the background while 31 is drawn.
  ASSERT_TRUE(argb.fnKeyDraw(&dc, CRect(30, 20, 33, 21), 0, 0, CqMergeParam(mask)));
  EXPECT_EQ(dc.fnGetPixel(31, 20), fnRgb(0, 0, 200));
  EXPECT_EQ(dc.fnGetPixel(32, 20), fnRgb(1, 1, 1));
  // A key absent from an 8-bit image's table: false, and the palette is as before.
  RGBQUAD table[2] = {{0, 0, 0, 0}, {255, 255, 255, 0}};
  CqImage eight(2, 1, 8, table, 2);
  CqPalette palette;
  dc.fnSelectPalette(&palette, false);
  // The table holds only black and white, so the key (1, 2, 3) matches no entry; the call returns
  // false, and the palette selected before it is still selected.
  EXPECT_FALSE(eight.fnKeyDraw(&dc, CRect(0, 0, 2, 1), 0, 0, CqMergeParam(static_cast<unsigned long>(fnRgb(1, 2, 3)))));
  EXPECT_EQ(dc.fnGetSelectedPalette(), &palette);
}

TEST(ImageDraw, PaletteAndHiColourDisplays) {
  CqScratchFolder scratch;
  {
    CqTestScreen screen(8);
    CqDC dc;
    CqImage image(3, 1, 24);
    image.fnSetPixelColor(0, 0, CqColor(255, 255, 255, 255));
    image.fnSetPixelColor(1, 0, CqColor(0, 0, 0, 255));
    image.fnSetPixelColor(2, 0, CqColor(102, 204, 51, 255));
    image.fnDrawInit(1u, false, CRect(0, 0, 3, 1), CPoint(0, 0), nullptr);
    ASSERT_TRUE(image.fnDraw(&dc, CRect(0, 0, 3, 1), 0, 0));
    // Dithered into the 6 x 6 x 6 palette: exact levels stay exact.
    EXPECT_EQ(fnGetScreen().fnGetRaw(0, 0), 215u);
    // With six levels per channel there are 216 entries; white is the last, 215, and black is 0.
    // 102, 204 and 51 are multiples of 51, so they are palette levels and read back unchanged.
    EXPECT_EQ(fnGetScreen().fnGetRaw(1, 0), 0u);
    EXPECT_EQ(dc.fnGetPixel(2, 0), fnRgb(102, 204, 51));
    // An indexed image goes through its own palette.
    RGBQUAD table[2] = {{10, 20, 30, 0}, {40, 50, 60, 0}};
    CqImage eight(2, 1, 8, table, 2);
    *eight.fnGetPixelAddr(0, 0) = 1;
    *eight.fnGetPixelAddr(1, 0) = 0;
    eight.fnDrawInit(1u, false, CRect(0, 0, 2, 1), CPoint(0, 0), nullptr);
    ASSERT_TRUE(eight.fnDraw(&dc, CRect(5, 5, 7, 6), 0, 0));
    // RGBQUAD stores blue, green, red, so entry 1 {40, 50, 60} is red 60, green 50, blue 40; pixel
    // 0 uses entry 1 and pixel 1 uses entry 0.
    EXPECT_EQ(dc.fnGetPixel(5, 5), fnRgb(60, 50, 40));
    EXPECT_EQ(dc.fnGetPixel(6, 5), fnRgb(30, 20, 10));
  }
  {
    CqTestScreen screen(16);
    CqDC dc;
    CqImage image(4, 4, 24);
    image.fnFill(CqColor(255, 7, 0, 255));
    image.fnDrawInit(1u, false, CRect(0, 0, 4, 4), CPoint(0, 0), nullptr);
    ASSERT_TRUE(image.fnDraw(&dc, CRect(0, 0, 4, 4), 0, 0));
    // Dithered to 5 bits a channel: 7 rounds up to 8 where the threshold is below 7.
    EXPECT_EQ(fnGetScreen().fnGetBitCount(), 16u);
    // Red 255 becomes 248, the top 5-bit level, 31 shifted left by 3. Green 7 lies between the
    // levels 0 and 8, so the dither threshold at each pixel decides which one it gets.
    EXPECT_EQ(fnGetRValue(dc.fnGetPixel(0, 0)), 248);
    EXPECT_EQ(fnGetGValue(dc.fnGetPixel(0, 0)), 8);   // threshold 0
    EXPECT_EQ(fnGetGValue(dc.fnGetPixel(1, 0)), 0);   // threshold 12
  }
}

TEST(ImageDraw, FillWithDrawingRedrawsTheShownPart) {
  CqScratchFolder scratch;
  CqTestScreen screen(32);
  CqDC dc;
  CqImage image(200, 150, 24);
  image.fnFill(CqColor(0, 0, 0, 255));
  // Enlarged by 2, the 200 x 150 destination shows only the image's top-left 100 x 75 pixels.
  image.fnDrawInit(2u, false, CRect(20, 20, 220, 170), CPoint(0, 0), nullptr);
  // The last argument true also redraws the shown part on the screen, without any call to fnDraw,
  // so the screen at (20, 20) reads the new colour.
  image.fnFill(CqColor(9, 9, 9, 255), nullptr, true);
  EXPECT_EQ(dc.fnGetPixel(20, 20), fnRgb(9, 9, 9));
  EXPECT_EQ(dc.fnGetPixel(219, 169), fnRgb(9, 9, 9));
  // (220, 170) is just past the destination rectangle and stays 0.
  EXPECT_EQ(dc.fnGetPixel(220, 170), 0u);
  const CRect part(10, 10, 20, 20);
  // The part (10, 10, 20, 20) of the image is shown enlarged at screen 20 + 20 up to 20 + 39; 20 +
  // 40 lies past it and keeps the earlier fill.
  image.fnFill(CqColor(7, 7, 7, 255), &part, true);
  EXPECT_EQ(dc.fnGetPixel(20 + 20, 20 + 20), fnRgb(7, 7, 7));
  EXPECT_EQ(dc.fnGetPixel(20 + 39, 20 + 39), fnRgb(7, 7, 7));
  EXPECT_EQ(dc.fnGetPixel(20 + 40, 20 + 40), fnRgb(9, 9, 9));
}
