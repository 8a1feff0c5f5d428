// One table of (version, tags) rows drives the reader ("these bytes give
// this model") and the writer ("this model gives these bytes").
#include <gtest/gtest.h>

#include <cctype>
#include <functional>

#include "SwfFixtures.h"
#include "moviekit/Bitmap.h"
#include "moviekit/Font.h"
#include "moviekit/Movie.h"
#include "moviekit/Parser.h"
#include "moviekit/Saver.h"
#include "moviekit/Shape.h"
#include "moviekit/Sound.h"

namespace {

// Each row is one test case: `tags` is parsed inside an fnMovie of `version`, `check` inspects the
// model, and the saved tags must equal `written`, or `tags` when `written` is empty. The expected
// bytes include each tag's header form, because fnContentTags rebuilds tags with the long-form
// flag that fnSplitTags read.
struct CqTagRow {
  const char* name;
  uint8_t version;
  Bytes tags;
  Bytes written;  // empty: the same as `tags`
  // May be null; the test then checks only that the bytes round-trip.
  std::function<void(CqSMovie&)> check;
};

// An index past the end, or a frame held as null, yields the shared empty list, so `.at(0)` throws
// and `size()` gives 0 instead of touching a missing frame.
const CqSRecordList& fnFrame(CqSMovie& movie, size_t i) {
  static const CqSRecordList none;
  return i < movie.m_frames.size() && movie.m_frames[i] ? *movie.m_frames[i] : none;
}

// Null when the id holds no character of type T, so checks begin with ASSERT_TRUE before
// dereferencing.
template <class T>
T* fnChar(CqSMovie& movie, uint32_t id) {
  return dynamic_cast<T*>(movie.fnGetCharacter(id));
}

// A sound info body: one flags byte, in point 10, out point 20, 3 loops, then one envelope point
// (position 44, levels 1 and 2). The StartSound row expects exactly the loop count 3 and a right
// level of 2.
const Bytes kSoundInfo = Bytes{0x0F} + fnU32(10) + fnU32(20) + fnU16(3) + Bytes{1} + fnU32(44) + fnU16(1) + fnU16(2);
// One button record for character 1 at depth 1. With the default matrix it is 1 + 2 + 2 + 7 = 12
// bytes, which the DefineButton2 action offset depends on.
const Bytes kButtonRecord = Bytes{0x0F} + fnU16(1) + fnU16(1) + fnMatrix();
// The DefineButton2 row expects the button to hold the first five of these bytes, without the
// final byte.
const Bytes kCondActions = {0x00, 0x00, 0x08, 0x00, 0x07, 0x00};
// DefineFont id 2 whose one-entry offset table points just past itself, so the reader finds one
// glyph: a style change followed by one straight edge of 200 twips.
const Bytes kFont = fnTag(10, fnU16(2) + fnU16(2) +
                                  fnBits({{1, 4}, {1, 4}, {0, 1}, {0x02, 5}, {1, 1}, {1, 1}, {1, 1}, {7, 4}, {0, 1}, {0, 1}, {200, 9}, {0, 6}}));
// Bitmap id 9 in format 5, 2 x 1 pixels. It is forced into a long header, so the written copy must
// keep that form too.
const Bytes kBitmap5 = fnTag(20, fnU16(9) + Bytes{5} + fnU16(2) + fnU16(1) + fnHex("789c63f8cf0002ff01080001ff"), true);

// Rebuilt on every call. Both the test body and the name generator index into it, so the row order
// is what the test names refer to.
std::vector<CqTagRow> fnRows() {
  return {
      {"PlaceObject2 with matrix", 6, fnPlace(1, 1), {},
       [](CqSMovie& m) {
         // The placement is taken as the first record of frame 0; flag byte 0x06 of fnPlace is
         // character plus matrix.
         auto& place = static_cast<CqSPlaceObject&>(*fnFrame(m, 0).at(0));
         EXPECT_EQ(place.m_byFlags, CqSPlaceObject::hasCharacter | CqSPlaceObject::hasMatrix);
         EXPECT_EQ(place.m_nCharId, 1u);
         EXPECT_EQ(place.m_nDepth, 1u);
         ASSERT_TRUE(place.m_pMatrix);
         // The scale 65536 written by fnMatrix is 16.16 fixed point, held as 1.
         EXPECT_EQ(place.m_pMatrix->m_d11, 1);
       }},
      {"PlaceObject2 with every field", 6,
       fnTag(26, Bytes{0xFE} + fnU16(2) + fnU16(3) + fnMatrix(65536, 65536, 0, 0, 210, -40) + fnCxformIdentity() + fnU16(7) +
                     fnStr("S") + fnU16(9) + Bytes(10, 0xAB)),
       {},
       [](CqSMovie& m) {
         auto& place = static_cast<CqSPlaceObject&>(*fnFrame(m, 0).at(0));
         // A translation of 210 twips is 210 / 20 = 10.5 pixels; -40 twips is -2.
         EXPECT_DOUBLE_EQ(place.m_pMatrix->m_d13, 10.5);
         EXPECT_DOUBLE_EQ(place.m_pMatrix->m_d23, -2);
         EXPECT_EQ(place.m_nRatio, 7);
         EXPECT_EQ(place.m_strName, "S");
         EXPECT_EQ(place.m_nClipDepth, 9);
         // Clip actions are held as raw bytes and written back unchanged.
         EXPECT_EQ(place.m_clipActions, Bytes(10, 0xAB));
       }},
      {"PlaceObject becomes PlaceObject2", 4, fnTag(4, fnU16(1) + fnU16(2) + fnMatrix()),
       fnTag(26, Bytes{0x06} + fnU16(2) + fnU16(1) + fnMatrix()),
       [](CqSMovie& m) {
         // Written as PlaceObject2 with flags 0x06 and the depth-then-id order, while PlaceObject
         // carries id then depth.
         auto& place = static_cast<CqSPlaceObject&>(*fnFrame(m, 0).at(0));
         EXPECT_EQ(place.m_byFlags, CqSPlaceObject::hasCharacter | CqSPlaceObject::hasMatrix);
         EXPECT_FALSE(place.m_pCxform);
       }},
      {"RemoveObject becomes RemoveObject2", 4, fnTag(5, fnU16(1) + fnU16(3)), fnTag(28, fnU16(3)),
       [](CqSMovie& m) {
         // RemoveObject's character id 1 stays in the model, but only the depth 3 is written in
         // RemoveObject2.
         EXPECT_EQ(fnFrame(m, 0).at(0)->m_nType, CqSFrameRecord::removeObject);
         EXPECT_EQ(fnFrame(m, 0).at(0)->m_nCharId, 1u);
       }},
      {"RemoveObject2", 6, fnTag(28, fnU16(3)), {},
       [](CqSMovie& m) { EXPECT_EQ(fnFrame(m, 0).at(0)->m_nCharId, 0u); }},
      {"DoAction", 6, fnTag(12, {0x07, 0x00}), {},
       [](CqSMovie& m) { EXPECT_EQ(static_cast<CqSDoAction&>(*fnFrame(m, 0).at(0)).m_actions, (Bytes{7, 0})); }},
      {"FrameLabel with anchor", 6, fnTag(43, fnStr("hello") + Bytes{1}), {},
       [](CqSMovie& m) {
         auto& label = static_cast<CqSFrameLabel&>(*fnFrame(m, 0).at(0));
         EXPECT_EQ(label.m_strName, "hello");
         // Any nonzero anchor byte is held; the next row shows 5 is written back as 1 and 0 is not
         // written at all.
         EXPECT_EQ(label.m_byAnchor, 1);
       }},
      {"FrameLabel without anchor", 6, fnTag(43, fnStr("hello")), {},
       [](CqSMovie& m) { EXPECT_EQ(static_cast<CqSFrameLabel&>(*fnFrame(m, 0).at(0)).m_byAnchor, 0); }},
      {"FrameLabel anchor flags are written as the byte 1, a zero flag not at all", 6,
       fnTag(43, fnStr("a") + Bytes{5}) + fnTag(43, fnStr("b") + Bytes{0}), fnTag(43, fnStr("a") + Bytes{1}) + fnTag(43, fnStr("b")),
       nullptr},
      {"SoundStreamHead is written with its playback fields 0", 6, fnTag(18, Bytes{0x0F, 0x16} + fnU16(100)),
       fnTag(18, Bytes{0x00, 0x16} + fnU16(100)),
       [](CqSMovie& m) {
         // The first body byte is not kept on writing (the expected bytes put 0 there); 0x16 gives
         // compression 1, 11025 Hz, 16 bits and one channel.
         ASSERT_TRUE(m.fnGetSoundStream());
         EXPECT_EQ(m.fnGetSoundStream()->m_nPlaybackRate, 3);
         EXPECT_EQ(m.fnGetSoundStream()->m_nCompression, 1);
         EXPECT_EQ(m.fnGetSoundStream()->m_nRate, 11025);
         EXPECT_EQ(m.fnGetSoundStream()->m_nBits, 16);
         EXPECT_EQ(m.fnGetSoundStream()->m_nChannels, 1);
       }},
      {"DefineSound and StartSound", 6,
       fnTag(14, fnU16(4) + Bytes{0x3F} + fnU32(100) + Bytes{1, 2, 3}) + fnTag(15, fnU16(4) + kSoundInfo), {},
       [](CqSMovie& m) {
         // The flags byte 0x3F is read as format 3, 44100 Hz, 16 bits and type 1, with 100
         // samples; the three data bytes stay unread.
         auto* sound = fnChar<CqSSound>(m, 4);
         ASSERT_TRUE(sound);
         EXPECT_EQ(sound->m_nFormat, 3);
         EXPECT_EQ(sound->m_nRate, 44100);
         EXPECT_EQ(sound->m_nBits, 16);
         EXPECT_EQ(sound->m_nType, 1);
         EXPECT_EQ(sound->m_nSampleCount, 100u);
         auto& start = static_cast<CqSStartSound&>(*fnFrame(m, 0).at(0));
         EXPECT_EQ(start.m_info.m_nLoops, 3);
         ASSERT_EQ(start.m_info.m_envelope.size(), 1u);
         EXPECT_EQ(start.m_info.m_envelope[0].m_nRight, 2);
       }},
      {"ExportAssets and ImportAssets", 6,
       fnTag(56, fnU16(1) + fnU16(7) + fnStr("name")) + fnTag(57, fnStr("lib.swf") + fnU16(1) + fnU16(9) + fnStr("x")), {},
       [](CqSMovie& m) {
         // Export and import tags become two CqSAssets records of frame 0, in file order.
         auto& ex = static_cast<CqSAssets&>(*fnFrame(m, 0).at(0));
         EXPECT_EQ(ex.m_ids, std::vector<uint16_t>{7});
         auto& im = static_cast<CqSAssets&>(*fnFrame(m, 0).at(1));
         EXPECT_EQ(im.m_strUrl, "lib.swf");
         EXPECT_EQ(im.m_names, std::vector<std::string>{"x"});
       }},
      {"unknown tags travel unchanged", 8,
       fnTag(69, {0x08, 0, 0, 0}, true) + fnTag(77, fnStr("<rdf/>")) + fnTag(59, fnU16(2) + Bytes{7, 0}) + fnTag(3, fnU16(2)), {},
       [](CqSMovie& m) {
         // Tags 69, 77, 59 and 3 are all kept as records and rewritten byte for byte, including
         // tag 69's long header for a 4-byte body.
         ASSERT_EQ(fnFrame(m, 0).size(), 4u);
         EXPECT_EQ(static_cast<CqSRawTag&>(*fnFrame(m, 0)[0]).m_nCode, 69);
       }},
      {"protect and a private tag in the middle are dropped", 6, fnTag(24, {}) + fnTag(998, {1, 2}) + fnTag(12, {0}),
       fnTag(12, {0}), [](CqSMovie& m) { EXPECT_EQ(fnFrame(m, 0).size(), 1u); }},
      {"DefineShape3", 6, fnShape3(1, fnSolid(255, 0, 0, 128)) + fnPlace(1, 1), {},
       [](CqSMovie& m) {
         // Fill index 1 holds the given red, one above the group's first entry, because the shape
         // records select fill style 1.
         auto* shape = fnChar<CqSShape>(m, 1);
         ASSERT_TRUE(shape);
         ASSERT_EQ(shape->m_groups.size(), 1u);
         EXPECT_EQ(shape->m_groups[0].m_fills.size(), 2u);
         EXPECT_EQ(shape->m_groups[0].m_fills[1].m_color, CqColor(255, 0, 0, 128));
         ASSERT_EQ(shape->m_paths.size(), 1u);
         EXPECT_EQ(shape->m_paths[0].m_segments.size(), 4u);
         // 200 twips is 10 pixels; segment 1 is the downward edge, so its end lies at y = 10.
         EXPECT_DOUBLE_EQ(shape->m_bounds.m_dRight, 10);
         EXPECT_DOUBLE_EQ(shape->m_paths[0].m_segments[1].m_ptEnd.m_dY, 10);
       }},
      {"DefineShape becomes DefineShape3", 4,
       fnTag(2, fnU16(1) + fnRect200() + Bytes{1, 0x00, 10, 20, 30} + Bytes{0, 0x11} + fnSquareRecords()) + fnPlace(1, 1),
       fnShape3(1, fnSolid(10, 20, 30, 255)) + fnPlace(1, 1), nullptr},
      {"a bitmap fill of type 0x42 comes back as 0x41 after its bitmap", 6,
       kBitmap5 + fnShape3(1, Bytes{0x42} + fnU16(9) + fnMatrix()) + fnPlace(1, 1),
       kBitmap5 + fnShape3(1, Bytes{0x41} + fnU16(9) + fnMatrix()) + fnPlace(1, 1),
       [](CqSMovie& m) {
         // Written back as 0x41, as the row name says. The checks confirm that the bitmap the fill
         // refers to was decoded.
         auto* bitmap = fnChar<CqSBitmap>(m, 9);
         ASSERT_TRUE(bitmap && bitmap->m_pImage);
         EXPECT_EQ(bitmap->m_pImage->fnGetPixelColor(0, 0), CqColor(255, 0, 0, 255));
         EXPECT_EQ(bitmap->m_pImage->fnGetPixelColor(1, 0), CqColor(0, 0, 255, 255));
       }},
      {"DefineBitsLossless2 with a transparent table colour", 6,
       fnTag(36, fnU16(9) + Bytes{3} + fnU16(2) + fnU16(2) + Bytes{1} + fnHex("789cfbcfc0f09f010418c18801001cfe0201"), true) +
           fnShape3(1, Bytes{0x41} + fnU16(9) + fnMatrix()) + fnPlace(1, 1),
       {},
       [](CqSMovie& m) {
         // A colour-mapped 2 x 2 image with two table entries is expanded to 32 bits. The checks
         // show pixel (0, 0) opaque red and the pixels at (1, 0) and (0, 1) fully transparent.
         auto* bitmap = fnChar<CqSBitmap>(m, 9);
         ASSERT_TRUE(bitmap && bitmap->m_pImage);
         EXPECT_EQ(bitmap->m_pImage->fnGetBitCount(), 32u);
         EXPECT_EQ(bitmap->m_pImage->fnGetPixelColor(0, 0), CqColor(255, 0, 0, 255));
         EXPECT_EQ(bitmap->m_pImage->fnGetPixelColor(1, 0).m_byAlpha, 0);
         EXPECT_EQ(bitmap->m_pImage->fnGetPixelColor(0, 1).m_byAlpha, 0);
       }},
      {"15-bit lossless rows are padded to an even width", 6,
       fnTag(20, fnU16(9) + Bytes{4} + fnU16(5) + fnU16(1) + fnHex("789cab618002f9faff000836021a"), true) +
           fnShape3(1, Bytes{0x40} + fnU16(9) + fnMatrix()) + fnPlace(1, 1),
       {},
       [](CqSMovie& m) {
         // Five 15-bit pixels make a row padded to six, 12 bytes; pixel 4 is the last real one and
         // must come out blue.
         auto* bitmap = fnChar<CqSBitmap>(m, 9);
         ASSERT_TRUE(bitmap && bitmap->m_pImage);
         EXPECT_EQ(bitmap->m_pImage->fnGetPixelColor(0, 0), CqColor(255, 0, 0, 255));
         EXPECT_EQ(bitmap->m_pImage->fnGetPixelColor(4, 0), CqColor(0, 0, 255, 255));
       }},
      {"font, font information and text", 6,
       kFont + fnTag(13, fnU16(2) + Bytes{1, 'A', 0, 'A'}) +
           fnTag(33, fnU16(3) + fnRect200() + fnMatrix() + Bytes{1, 8, 0x8D} + fnU16(2) + Bytes{0, 0, 0, 255} + fnU16(5) +
                         fnU16(240) + Bytes{1} + fnBits({{0, 1}, {100, 8}}) + Bytes{0}) +
           fnPlace(3, 1),
       {},
       [](CqSMovie& m) {
         // The DefineText2 record that sets the font, colour and height and carries one glyph is
         // held as two records. The height of 240 twips is 12 pixels, and the glyph's 8-bit
         // advance is 100.
         auto* font = fnChar<CqSFont>(m, 2);
         ASSERT_TRUE(font && font->m_pInfo);
         EXPECT_EQ(font->m_glyphs.size(), 1u);
         EXPECT_EQ(font->m_pInfo->m_strName, "A");
         auto* text = fnChar<CqSText>(m, 3);
         ASSERT_TRUE(text);
         ASSERT_EQ(text->m_records.size(), 2u);
         EXPECT_EQ(text->m_records[0].m_nHeight, 12);
         EXPECT_EQ(text->m_records[1].m_glyphs.at(0).m_nAdvance, 100);
       }},
      {"DefineText height 250 twips is held as 12 pixels", 6,
       kFont + fnTag(11, fnU16(3) + fnRect200() + fnMatrix() + Bytes{1, 8, 0x88} + fnU16(2) + fnU16(250) + Bytes{0}) + fnPlace(3, 1),
       kFont + fnTag(33, fnU16(3) + fnRect200() + fnMatrix() + Bytes{1, 8, 0x88} + fnU16(2) + fnU16(240) + Bytes{0}) + fnPlace(3, 1),
       nullptr},
      {"DefineFontInfo2 with language 0 is written as DefineFontInfo", 6,
       kFont + fnTag(62, fnU16(2) + Bytes{1, 'A', 1, 0} + fnU16('A')) + fnPlace(2, 1),
       kFont + fnTag(13, fnU16(2) + Bytes{1, 'A', 1} + fnU16('A')) + fnPlace(2, 1), nullptr},
      {"DefineFontInfo2 with a language", 6, kFont + fnTag(62, fnU16(2) + Bytes{1, 'A', 1, 2} + fnU16('A')) + fnPlace(2, 1), {},
       nullptr},
      {"DefineFont2 with layout", 6,
       fnTag(48, fnU16(2) + Bytes{0x80, 0, 1, 'F'} + fnU16(1) + fnU16(4) + fnU16(4 + 2) + Bytes{0x11, 0x00} +
                     Bytes{'A'} + fnU16(10) + fnU16(2) + fnU16(1) + fnU16(uint16_t(-5)) + fnRect200() + fnU16(1) + Bytes{'A', 'B'} +
                     fnU16(uint16_t(-3))) +
           fnPlace(2, 1),
       {},
       [](CqSMovie& m) {
         // In the layout, advances and kerning adjustments are signed: the body stores -5 and -3
         // as 16-bit two's complement.
         auto* font = dynamic_cast<CqSFont2*>(m.fnGetCharacter(2));
         ASSERT_TRUE(font && font->m_pLayout);
         EXPECT_EQ(font->m_pLayout->m_advances.at(0), -5);
         EXPECT_DOUBLE_EQ(font->m_pLayout->m_bounds.at(0).m_dRight, 10);
         EXPECT_EQ(font->m_pLayout->m_kerning.at(0).m_nAdjust, -3);
       }},
      {"DefineEditText", 6,
       kFont + fnTag(37, fnU16(4) + fnRect200() + Bytes{0x87, 0x20} + fnU16(2) + fnU16(240) + Bytes{1, 2, 3, 255} + fnU16(50) +
                             Bytes{1} + fnU16(1) + fnU16(2) + fnU16(3) + fnU16(4) + fnStr("var") + fnStr("hi")) +
           fnPlace(4, 1),
       {},
       [](CqSMovie& m) {
         // The fields are read in order up to the variable name "var" and the initial text "hi";
         // indent 3 is the third of the four 16-bit layout values.
         auto* edit = fnChar<CqSEditText>(m, 4);
         ASSERT_TRUE(edit);
         EXPECT_EQ(edit->m_strText, "hi");
         EXPECT_EQ(edit->m_nIndent, 3);
       }},
      {"DefineButton2 keeps its condition actions", 6,
       fnShape3(1, fnSolid(1, 2, 3, 255)) +
           fnTag(34, fnU16(5) + Bytes{0} + fnU16(26) + kButtonRecord + fnCxformIdentity() + Bytes{0} + kCondActions) + fnPlace(5, 1),
       {},
       [](CqSMovie& m) {
         // The action offset of 26 counts from the offset field itself: 2 for the field, 12 for
         // the button record, 11 for the identity colour transform and 1 for the end byte.
         auto* button = fnChar<CqSButton>(m, 5);
         ASSERT_TRUE(button);
         EXPECT_EQ(button->m_actions, Bytes(kCondActions.begin(), kCondActions.end() - 1));
       }},
      {"DefineButton2 without actions", 6,
       fnShape3(1, fnSolid(1, 2, 3, 255)) + fnTag(34, fnU16(5) + Bytes{0} + fnU16(0) + kButtonRecord + fnCxformIdentity() + Bytes{0}) +
           fnPlace(5, 1),
       {}, nullptr},
      {"DefineButton with colour transform and sounds", 6,
       fnShape3(1, fnSolid(1, 2, 3, 255)) + fnTag(14, fnU16(6) + Bytes{0x3F} + fnU32(1) + Bytes{9}) +
           fnTag(7, fnU16(5) + kButtonRecord + Bytes{0, 0x07, 0}) +
           fnTag(23, fnU16(5) + fnBits({{1, 1}, {1, 1}, {10, 4}, {256, 10}, {256, 10}, {256, 10}, {0, 10}, {0, 10}, {0, 10}})) +
           fnTag(17, fnU16(5) + fnU16(6) + Bytes{0} + fnU16(0) + fnU16(0) + fnU16(0)) + fnPlace(5, 1),
       {},
       [](CqSMovie& m) {
         // The colour transform and sound tags attach to button 5. Button actions after the record
         // list's end byte become the single byte 0x07.
         auto* button = fnChar<CqSButton>(m, 5);
         ASSERT_TRUE(button && button->m_pCxform && button->m_pSound);
         EXPECT_EQ(button->m_pSound->m_nSoundIds[0], 6);
         EXPECT_EQ(button->m_actions, Bytes{0x07});
       }},
      {"DefineSprite with its own frames", 6,
       fnShape3(1, fnSolid(1, 2, 3, 255)) +
           fnTag(39, fnU16(7) + fnU16(2) + fnPlace(1, 1) + fnTag(1, {}) + fnTag(12, {7, 0}) + fnTag(1, {}) + fnTag(0, {})) +
           fnPlace(7, 1),
       {},
       [](CqSMovie& m) {
         // The sprite's own ShowFrame tags split it into two frames, and its inner tags do not
         // appear in the main timeline, whose frame 0 holds only the sprite's placement.
         auto* sprite = fnChar<CqSSprite>(m, 7);
         ASSERT_TRUE(sprite);
         ASSERT_EQ(sprite->m_frames.size(), 2u);
         EXPECT_EQ(sprite->m_frames[1]->at(0)->m_nType, CqSFrameRecord::doAction);
         EXPECT_EQ(fnFrame(m, 0).size(), 1u);
       }},
      {"video stream and frames", 6,
       fnTag(60, fnU16(1) + fnU16(5) + fnU16(64) + fnU16(48) + Bytes{0, 2}) + fnPlace(1, 1) + fnTag(61, fnU16(1) + fnU16(0) + Bytes{1, 2, 3}),
       {},
       [](CqSMovie& m) {
         // The VideoFrame tag's data is attached to stream 1 as its frame 0.
         auto* video = fnChar<CqSVideoStream>(m, 1);
         ASSERT_TRUE(video);
         EXPECT_EQ(video->m_frames.at(0)->m_data, (Bytes{1, 2, 3}));
       }},
      {"a video frame without its stream is kept as it is", 6, fnTag(61, fnU16(1) + fnU16(0) + Bytes{1, 2, 3}), {}, nullptr},
      {"DefineMorphShape is held opaque", 6, fnTag(46, fnU16(8) + Bytes{1, 2, 3, 4}) + fnPlace(8, 1), {},
       [](CqSMovie& m) { EXPECT_EQ(fnChar<CqSMorphShape>(m, 8)->m_body, (Bytes{1, 2, 3, 4})); }},
  };
}

}  // namespace

// One test per row of the table, named after it, so each row reports alone.
class TagTable : public ::testing::TestWithParam<size_t> {};

// The rows are rebuilt here and fetched by index, so each parameterised instance builds, parses,
// checks and saves only its own row.
TEST_P(TagTable, ReaderAndWriterAgree) {
  const std::vector<CqTagRow> rows = fnRows();
  const CqTagRow& row = rows.at(GetParam());
  CqSMovie movie;
  CqSParser parser;
  ASSERT_NO_THROW(parser.fnLoadBytes(fnMovie(row.tags, row.version), movie));
  if (row.check) row.check(movie);
  // The saver may add SetBackgroundColor, ShowFrame and End tags; fnContentTags leaves them out
  // before the comparison.
  const Bytes written = CqSSaver::fnSaveToBytes(movie);
  EXPECT_EQ(fnContentTags(written), row.written.empty() ? row.tags : row.written);
}

// Names come from fnRows as well, so adding or reordering rows renumbers the tests.
INSTANTIATE_TEST_SUITE_P(Tags, TagTable, ::testing::Range<size_t>(0, fnRows().size()),
                         [](const ::testing::TestParamInfo<size_t>& info) {
                           // The row's name in letters and digits, made unique by its place.
                           std::string name;
                           // True at the start and after any character that is not a letter or
                           // digit, so "FrameLabel with anchor" at index 6 becomes
                           // "6_FrameLabelWithAnchor".
                           bool upper = true;
                           for (char c : std::string(fnRows().at(info.param).name)) {
                             if (std::isalnum(static_cast<unsigned char>(c))) {
                               name += upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
                               upper = false;
                             } else {
                               upper = true;
                             }
                           }
                           return std::to_string(info.param) + "_" + name;
                         });
