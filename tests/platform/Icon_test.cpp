// Icons read from .ico bytes: depths with and without alpha, the mask, and
// the damaged files that must be refused; image lists; DrawState.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/Gdi.h"
#include "platform/Icon.h"

namespace {

void fnPut16(std::vector<uint8_t>& b, uint16_t v) { b.push_back(uint8_t(v)), b.push_back(uint8_t(v >> 8)); }
void fnPut32(std::vector<uint8_t>& b, uint32_t v) { fnPut16(b, uint16_t(v)), fnPut16(b, uint16_t(v >> 16)); }

// A one-entry .ico of a w x h bitmap at `bits` with the given colour rows
// (bottom-up, padded), colour table and mask rows.
std::vector<uint8_t> fnIco(int w, int h, uint16_t bits, const std::vector<uint8_t>& table,
                           const std::vector<uint8_t>& rows, const std::vector<uint8_t>& mask) {
  std::vector<uint8_t> image;
  fnPut32(image, 40), fnPut32(image, uint32_t(w)), fnPut32(image, uint32_t(2 * h));
  fnPut16(image, 1), fnPut16(image, bits), fnPut32(image, 0), fnPut32(image, 0);
  fnPut32(image, 0), fnPut32(image, 0), fnPut32(image, uint32_t(table.size() / 4)), fnPut32(image, 0);
  image.insert(image.end(), table.begin(), table.end());
  image.insert(image.end(), rows.begin(), rows.end());
  image.insert(image.end(), mask.begin(), mask.end());
  std::vector<uint8_t> file;
  fnPut16(file, 0), fnPut16(file, 1), fnPut16(file, 1);
  file.push_back(uint8_t(w)), file.push_back(uint8_t(h)), file.push_back(0), file.push_back(0);
  fnPut16(file, 1), fnPut16(file, bits), fnPut32(file, uint32_t(image.size())), fnPut32(file, 22);
  file.insert(file.end(), image.begin(), image.end());
  return file;
}

// A 2 x 2 icon at 4 bits: red, green / blue, white (top row first); the
// top-left pixel masked.
std::vector<uint8_t> fnFourBitIcon() {
  std::vector<uint8_t> table(16 * 4, 0);
  const uint8_t colors[4][3] = {{0, 0, 255}, {0, 255, 0}, {255, 0, 0}, {255, 255, 255}};  // blue, green, red order
  for (int i = 0; i < 4; ++i)
    for (int k = 0; k < 3; ++k) table[size_t(i) * 4 + k] = colors[i][k];
  // Bottom row first: blue (2), white (3); then red (0), green (1).
  const std::vector<uint8_t> rows = {0x23, 0, 0, 0, 0x01, 0, 0, 0};
  const std::vector<uint8_t> mask = {0x00, 0, 0, 0, 0x80, 0, 0, 0};
  return fnIco(2, 2, 4, table, rows, mask);
}

}  // namespace

TEST(Icon, ReadsAnIndexedIconWithItsMask) {
  std::string error;
  const CqIconHandle icon = fnParseIcon(fnFourBitIcon(), &error);
  ASSERT_TRUE(icon) << error;
  EXPECT_FALSE(icon->fnHasAlpha());
  EXPECT_EQ(icon->fnGetPixel(0, 0), 0xFF0000u);  // red as blue | green << 8 | red << 16
  EXPECT_EQ(icon->fnGetPixel(1, 0), 0x00FF00u);
  EXPECT_EQ(icon->fnGetPixel(0, 1), 0x0000FFu);
  EXPECT_TRUE(icon->fnIsMasked(0, 0));
  EXPECT_FALSE(icon->fnInShape(0, 0));
  EXPECT_TRUE(icon->fnInShape(1, 1));
}

TEST(Icon, DrawsThroughTheMaskOrEmbossed) {
  const CqIconHandle icon = fnParseIcon(fnFourBitIcon());
  ASSERT_TRUE(icon);
  CqBitmap bitmap;
  bitmap.fnCreateDIBSection(4, 4, 32);
  auto dc = CqDC::fnCreateCompatibleDC();
  dc->fnSelectBitmap(&bitmap);
  dc->fnFillSolidRect({0, 0, 4, 4}, fnRgb(10, 20, 30));
  // Masked red is XORed onto what is there.
  ASSERT_TRUE(fnDrawState(*dc, {0, 0}, {0, 0}, icon.get(), DST_ICON | DSS_NORMAL));
  EXPECT_EQ(dc->fnGetPixel(0, 0), fnRgb(10 ^ 255, 20, 30));
  EXPECT_EQ(dc->fnGetPixel(1, 0), fnRgb(0, 255, 0));
  EXPECT_EQ(dc->fnGetPixel(1, 1), fnRgb(255, 255, 255));
  EXPECT_EQ(dc->fnGetPixel(2, 2), fnRgb(10, 20, 30));
  dc->fnFillSolidRect({0, 0, 4, 4}, fnRgb(10, 20, 30));
  ASSERT_TRUE(fnDrawState(*dc, {0, 0}, {0, 0}, icon.get(), DST_ICON | DSS_DISABLED));
  const uint32_t light = fnGetSysColor(COLOR_3DHILIGHT), shadow = fnGetSysColor(COLOR_3DSHADOW);
  EXPECT_EQ(dc->fnGetPixel(0, 0), fnRgb(10, 20, 30));  // not in the shape
  EXPECT_EQ(dc->fnGetPixel(1, 0), shadow);
  EXPECT_EQ(dc->fnGetPixel(2, 2), light);  // the highlight one pixel right and down
  EXPECT_EQ(dc->fnGetPixel(2, 1), light);
  EXPECT_FALSE(fnDrawState(*dc, {0, 0}, {0, 0}, nullptr, DST_ICON));
}

TEST(Icon, RefusesDamagedFiles) {
  const std::vector<uint8_t> good = fnFourBitIcon();
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
  };
  std::vector<Case> cases;
  cases.push_back({"empty", {}});
  cases.push_back({"directory cut", std::vector<uint8_t>(good.begin(), good.begin() + 10)});
  cases.push_back({"mask cut", std::vector<uint8_t>(good.begin(), good.end() - 12)});
  auto with = [&](size_t at, uint8_t v) {
    std::vector<uint8_t> b = good;
    b[at] = v;
    return b;
  };
  cases.push_back({"cursor type", with(2, 2)});
  cases.push_back({"no entries", with(4, 0)});
  cases.push_back({"offset outside", with(18 + 1, 0x40)});
  cases.push_back({"size outside", with(14 + 2, 0x40)});
  cases.push_back({"zero width", with(22 + 4, 0)});
  cases.push_back({"odd height", with(22 + 8, 3)});
  cases.push_back({"huge width", with(22 + 5, 0x10)});
  cases.push_back({"depth 7", with(22 + 14, 7)});
  cases.push_back({"compressed", with(22 + 16, 2)});
  cases.push_back({"header size", with(22 + 1, 0x40)});
  std::vector<uint8_t> png = good;
  const uint8_t sig[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  std::copy(sig, sig + 8, png.begin() + 22);
  cases.push_back({"png entry", png});
  for (const Case& c : cases) {
    std::string error;
    EXPECT_FALSE(fnParseIcon(c.bytes, &error)) << c.name;
    EXPECT_FALSE(error.empty()) << c.name;
  }
  EXPECT_TRUE(fnParseIcon(good));
}

TEST(Icon, ImageListsKeepAlphaOnlyAt32Bits) {
  // A 1 x 1 icon at 32 bits, half transparent.
  const std::vector<uint8_t> rows = {0x10, 0x20, 0x30, 0x80};
  const CqIconHandle icon = fnParseIcon(fnIco(1, 1, 32, {}, rows, {0, 0, 0, 0}));
  ASSERT_TRUE(icon);
  EXPECT_TRUE(icon->fnHasAlpha());
  CqImageList list;
  EXPECT_FALSE(list.fnCreate(0, 16, ILC_COLOR32, 1, 1));
  ASSERT_TRUE(list.fnCreate(2, 2, ILC_COLOR32 | ILC_MASK, 1, 1));
  EXPECT_EQ(list.fnAdd(icon.get()), 0);
  EXPECT_EQ(list.fnAdd(nullptr), -1);
  const CqIconHandle cell = list.fnExtractIcon(0);
  ASSERT_TRUE(cell);
  EXPECT_EQ(cell->fnGetWidth(), 2);
  EXPECT_EQ(cell->fnGetPixel(0, 0), 0x80302010u);
  EXPECT_TRUE(cell->fnIsMasked(1, 1));  // padded clear
  EXPECT_FALSE(list.fnExtractIcon(1));
  CqImageList plain;
  ASSERT_TRUE(plain.fnCreate(1, 1, ILC_MASK, 1, 1));
  plain.fnAdd(icon.get());
  EXPECT_FALSE(plain.fnExtractIcon(0)->fnHasAlpha());
}

TEST(Icon, TheShapeFollowsAlphaOrTheMask) {
  // A quarter-opaque pixel over a clear mask bit: outside the shape while
  // alpha counts, inside once only the mask does, and back.
  CqIcon icon(2, 1);
  icon.fnSetAlpha(true);
  icon.fnSetPixel(0, 0, 0x40102030, false);
  icon.fnSetPixel(1, 0, 0xC0102030, true);
  EXPECT_FALSE(icon.fnInShape(0, 0));
  EXPECT_TRUE(icon.fnInShape(1, 0));
  icon.fnSetAlpha(false);
  EXPECT_TRUE(icon.fnInShape(0, 0));
  EXPECT_FALSE(icon.fnInShape(1, 0));
  EXPECT_EQ(icon.fnGetShapeRow(0)[0], 1);
  icon.fnSetAlpha(true);
  EXPECT_FALSE(icon.fnInShape(0, 0));
  EXPECT_FALSE(icon.fnInShape(-1, 0));
}
