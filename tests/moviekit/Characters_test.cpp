// Writing characters the table of tags does not reach: large style lists,
// fonts that need wide offsets, copies and id shifts.
#include <gtest/gtest.h>

#include "SwfFixtures.h"
#include "moviekit/Font.h"
#include "moviekit/Movie.h"
#include "moviekit/Parser.h"
#include "moviekit/Saver.h"
#include "moviekit/Shape.h"
#include "moviekit/Sound.h"

namespace {

// Makes frame 0 if the movie has none, then appends a placement of the given character id. Its
// depth is one past the frame's record count, so the first call gives depth 1. Only the
// hasCharacter flag is set.
void fnPlace(CqSMovie& movie, uint32_t id) {
  if (movie.m_frames.empty()) movie.m_frames.push_back(std::make_unique<CqSRecordList>());
  auto place = std::make_unique<CqSPlaceObject>(id, uint32_t(movie.m_frames[0]->size() + 1));
  place->m_byFlags = CqSPlaceObject::hasCharacter;
  movie.m_frames[0]->push_back(std::move(place));
}

// Returns the first tag with the code. If none matches, it returns a shared default-constructed
// tag, so a missing tag shows up as a failed check on its empty body.
const CqTestTag& fnFind(const std::vector<CqTestTag>& tags, uint16_t code) {
  for (const CqTestTag& t : tags)
    if (t.code == code) return t;
  static const CqTestTag none{};
  return none;
}

}  // namespace

TEST(Characters, ManyFillStylesTakeTheLongCount) {
  CqSMovie movie;
  auto shape = std::make_unique<CqSShape>(1);
  shape->fnStartGroup();
  // 299 fills do not fit the one-byte count, so the saver has to write the 0xFF escape and then a
  // 16-bit count, as checked below.
  for (int i = 0; i < 299; ++i) {
    CqSFillStyle fill;
    fill.m_color = CqColor(uint8_t(i), 0, 0, 255);
    shape->m_groups[0].m_fills.push_back(fill);
  }
  CqSPath& path = shape->fnAddPath(299, 0, 0);
  shape->fnAddStraight(path, CqPoint2D(0, 0), CqPoint2D(10.5, 0.0));
  shape->fnComputeBounds();
  movie.fnSetCharacter(std::move(shape));
  fnPlace(movie, 1);
  const Bytes file = CqSSaver::fnSaveToBytes(movie);
  const auto tags = fnSplitTags(file);
  const CqTestTag& tag = fnFind(tags, 32);
  // Reading the shape id and then the bounds leaves the reader at the fill-style count.
  CqSBitReader in(tag.body);
  in.fnReadU16();
  in.fnReadRect();
  EXPECT_EQ(in.fnReadU8(), 0xFF);
  EXPECT_EQ(in.fnReadU16(), 299);

  CqSMovie back;
  CqSParser().fnLoadBytes(file, back);
  auto* shape2 = dynamic_cast<CqSShape*>(back.fnGetCharacter(1));
  ASSERT_TRUE(shape2);
  // The loaded group holds one more entry than the count written (299 written, 300 held), so the
  // path's fill index 299 still names the last fill pushed.
  EXPECT_EQ(shape2->m_groups[0].m_fills.size(), 300u);
  EXPECT_EQ(shape2->m_paths[0].m_nFill0, 299);
  EXPECT_DOUBLE_EQ(shape2->m_paths[0].m_segments[0].m_ptEnd.m_dX, 10.5);
  // Saving the loaded movie must give the same bytes, so the long count is kept both ways.
  EXPECT_EQ(CqSSaver::fnSaveToBytes(back), file);
}

TEST(Characters, LargeFontsSwitchToWideOffsets) {
  CqSMovie movie;
  auto font = std::make_unique<CqSFont2>(1);
  font->m_pInfo = std::make_unique<CqSFontInfo>();
  for (int g = 0; g < 400; ++g) {
    CqSShape glyph;
    CqSPath& path = glyph.fnAddPath(1, 0, 0);
    // Each glyph gets 20 curves, so 400 glyphs push the font body past the size the test needs.
    for (int k = 0; k < 20; ++k) glyph.fnAddCurve(path, CqPoint2D(double(k), 0.0), CqPoint2D(k + 0.5, 300.0), CqPoint2D(k + 1.0, 0.0));
    font->m_glyphs.push_back(glyph);
    font->m_pInfo->m_codes.push_back(uint16_t(g));
  }
  font->m_byFlags = CqSFont2::wideCodes;
  movie.fnSetCharacter(std::move(font));
  fnPlace(movie, 1);
  const Bytes file = CqSSaver::fnSaveToBytes(movie);
  const auto tags = fnSplitTags(file);
  const CqTestTag& tag = fnFind(tags, 48);
  // With a body over 32768 bytes, the saver has to set the wide-offsets flag in the byte after the
  // 16-bit id.
  ASSERT_GT(tag.body.size(), 32768u);
  EXPECT_EQ(tag.body[2] & CqSFont2::wideOffsets, CqSFont2::wideOffsets);
  // The code-table offset written (after id, flags, language, empty name,
  // count and 400 wide offsets) is stored back into the font held.
  const size_t at = 2 + 1 + 1 + 1 + 2 + 400 * 4;
  const uint32_t written = uint32_t(tag.body[at]) | uint32_t(tag.body[at + 1]) << 8 | uint32_t(tag.body[at + 2]) << 16 |
                           uint32_t(tag.body[at + 3]) << 24;
  // The expected value is counted from the start of the offset table. It is 1600 bytes of glyph
  // offsets, plus the 4-byte code-table offset itself, plus the glyph data. The glyph data is what
  // follows that field once the 400 two-byte codes at the end are taken off.
  EXPECT_EQ(written, 400u * 4 + 4 + uint32_t(tag.body.size() - (at + 4) - 400 * 2));
  // Saving also stores the computed offset into the font held by the movie being saved, not only
  // into the file.
  EXPECT_EQ(dynamic_cast<CqSFont2&>(*movie.fnGetCharacter(1)).m_pInfo->m_nCodeTableOffset, written);
  CqSMovie back;
  CqSParser().fnLoadBytes(file, back);
  auto* font2 = dynamic_cast<CqSFont2*>(back.fnGetCharacter(1));
  ASSERT_TRUE(font2);
  EXPECT_EQ(font2->m_glyphs.size(), 400u);
  EXPECT_EQ(font2->m_glyphs[399].m_paths[0].m_segments.size(), 20u);
  EXPECT_EQ(font2->m_pInfo->m_codes[399], 399);
  EXPECT_EQ(CqSSaver::fnSaveToBytes(back), file);
}

TEST(Characters, EmptyFontAndSoundFormats) {
  CqSMovie movie;
  movie.fnSetCharacter(std::make_unique<CqSFont>(1));
  auto sound = std::make_unique<CqSSound>(2);
  sound->m_nRate = 44100;
  sound->m_nBits = 16;
  sound->m_nType = 1;
  sound->m_data = {1, 2, 3};
  movie.fnSetCharacter(std::move(sound));
  fnPlace(movie, 1);
  movie.m_frames[0]->push_back(std::make_unique<CqSStartSound>(2));
  const auto tags = fnSplitTags(CqSSaver::fnSaveToBytes(movie));
  // An empty font's body is only its 16-bit id.
  EXPECT_EQ(fnFind(tags, 10).body, fnU16(1));
  // 0x0F is the byte the saver packs from rate 44100, 16 bits and type 1. A sample count of 0
  // follows, then the three data bytes unchanged.
  const Bytes expected = fnU16(2) + Bytes{0x0F} + fnU32(0) + Bytes{1, 2, 3};
  EXPECT_EQ(fnFind(tags, 14).body, expected);
}

TEST(Characters, CopiesShiftTheirReferences) {
  CqSText text(1);
  CqSTextRecord& style = text.m_records.emplace_back();
  style.m_bStyle = true;
  style.m_byFirst = 0x88;
  style.m_nFontId = 3;
  auto copy = text.fnClone();
  // Shifting the clone by -5 takes font id 3 below zero, which becomes 0. The original keeps 3, so
  // the clone does not share its records.
  copy->fnShiftIds(-5);
  EXPECT_EQ(static_cast<CqSText&>(*copy).m_records[0].m_nFontId, 0) << "ids below 0 become 0";
  EXPECT_EQ(text.m_records[0].m_nFontId, 3);

  CqSSprite sprite(4, 2);
  sprite.m_frames.resize(2);
  sprite.m_frames[1] = std::make_unique<CqSRecordList>();
  sprite.m_frames[1]->push_back(std::make_unique<CqSPlaceObject>(2, 1));
  auto spriteCopy = sprite.fnClone();
  spriteCopy->fnShiftIds(10);
  // The sprite's clone shifts the ids inside its frames (2 + 10 = 12), while the original's
  // placement keeps 2.
  EXPECT_EQ((*static_cast<CqSSprite&>(*spriteCopy).m_frames[1])[0]->m_nCharId, 12u);
  EXPECT_EQ((*sprite.m_frames[1])[0]->m_nCharId, 2u);
}
