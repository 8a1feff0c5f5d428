/*
 * Checks how CqSSaver lays out an SWF movie: the header fields, the order of tags, where each
 * character definition lands relative to the first place that uses it, how sound streams become a
 * head tag and per-frame blocks, and how sprites, buttons, reference chains and cycles are
 * written. The helpers build shapes filled with a bitmap and PlaceObject records in frame lists,
 * and fnCodes reduces a saved file to its sequence of tag codes through fnSplitTags. The disk test
 * writes through CqSSaver::fnSave and checks that a target is replaced only by a complete file,
 * with its permissions kept.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "ScratchFolder.h"
#include "SwfFixtures.h"
#include "moviekit/Bitmap.h"
#include "moviekit/Movie.h"
#include "moviekit/ParseException.h"
#include "moviekit/Parser.h"
#include "moviekit/Saver.h"
#include "moviekit/Shape.h"
#include "moviekit/Sound.h"
#include "platform/Exceptions.h"

namespace {

std::vector<uint16_t> fnCodes(const Bytes& file) {
  std::vector<uint16_t> codes;
  for (const CqTestTag& t : fnSplitTags(file)) codes.push_back(t.code);
  return codes;
}

// The shape's one fill refers to bitmap, so the saver has to emit that bitmap's definition ahead
// of the shape.
std::unique_ptr<CqSShape> fnBitmapShape(uint16_t id, uint16_t bitmap) {
  auto shape = std::make_unique<CqSShape>(id);
  shape->fnStartGroup();
  CqSFillStyle fill;
  fill.m_nKind = CqSFillStyle::repeatingBitmap;
  fill.m_nBitmapId = bitmap;
  shape->m_groups[0].m_fills.push_back(fill);
  return shape;
}

// Grows the frame list on demand and creates a frame's record list only when first needed, leaving
// skipped frames null; the hasCharacter flag makes the record name id rather than just move what
// is at depth.
void fnPlaceIn(CqSFrameList& frames, size_t frame, uint32_t id, uint32_t depth) {
  if (frames.size() <= frame) frames.resize(frame + 1);
  if (!frames[frame]) frames[frame] = std::make_unique<CqSRecordList>();
  auto place = std::make_unique<CqSPlaceObject>(id, depth);
  place->m_byFlags = CqSPlaceObject::hasCharacter;
  frames[frame]->push_back(std::move(place));
}

}  // namespace

TEST(Writer, EmptyMovieLayout) {
  CqSMovie movie;
  movie.fnSetSize(100, 100);
  movie.fnSetFrameRate(24);
  const Bytes file = CqSSaver::fnSaveToBytes(movie);
  // Uncompressed signature and version 5, then the total file length in the next four bytes.
  EXPECT_EQ(Bytes(file.begin(), file.begin() + 4), (Bytes{'F', 'W', 'S', 5}));
  EXPECT_EQ(Bytes(file.begin() + 4, file.begin() + 8), fnU32(uint32_t(file.size())));
  CqSBitReader in({file.data() + 8, file.size() - 8});
  const CqSRectTwips r = in.fnReadRectTwips();
  // 100 pixels at 20 twips each gives 2,000.
  EXPECT_EQ(r.m_nXMax, 2000);
  EXPECT_EQ(r.m_nYMax, 2000);
  // The frame rate is 8.8 fixed point, fraction byte first: 24 is 0x00 then 0x18.
  EXPECT_EQ(in.fnReadU8(), 0x00);
  EXPECT_EQ(in.fnReadU8(), 0x18);
  // With no frames only SetBackgroundColor (9) and End (0) appear, not even a ShowFrame.
  EXPECT_EQ(fnCodes(file), (std::vector<uint16_t>{9, 0}));
}

TEST(Writer, PrivateTagFollowsTheHeader) {
  CqSMovie movie;
  const Bytes body(62, 0x55);
  const Bytes file = CqSSaver::fnSaveToBytes(movie, body);
  const auto tags = fnSplitTags(file);
  ASSERT_GE(tags.size(), 1u);
  EXPECT_EQ(tags[0].code, 998);
  EXPECT_EQ(tags[0].body, body);
  // A 62-byte body fits the short header, so the tag takes 2 + 62 = 64 bytes; its header is 998 <<
  // 6 | 62 = 0xF9BE, stored low byte first as 0xBE 0xF9. Counting back past End (2 bytes) and
  // SetBackgroundColor (5 bytes) finds it, and tags[0] shows it comes ahead of them.
  const size_t at = file.size() - 2 - 5 - 64;  // End, SetBackgroundColor, the tag
  EXPECT_EQ(file[at], 0xBE);
  EXPECT_EQ(file[at + 1], 0xF9);
}

TEST(Writer, DefinitionsOnceBeforeFirstUse) {
  CqSMovie movie;
  auto bitmap = std::make_unique<CqSBitmap>(CqSBitmap::lossless, 1);
  bitmap->m_byFormat = 5;
  movie.fnSetCharacter(std::move(bitmap));
  movie.fnSetCharacter(fnBitmapShape(2, 1));
  movie.fnSetCharacter(fnBitmapShape(3, 1));
  auto sprite = std::make_unique<CqSSprite>(4, 1);
  fnPlaceIn(sprite->m_frames, 0, 3, 1);
  movie.fnSetCharacter(std::move(sprite));
  fnPlaceIn(movie.m_frames, 0, 2, 1);
  fnPlaceIn(movie.m_frames, 0, 4, 2);
  fnPlaceIn(movie.m_frames, 5, 2, 3);
  fnPlaceIn(movie.m_frames, 5, 9, 4);  // beyond the dictionary: no definition, the place stays
  const Bytes file = CqSSaver::fnSaveToBytes(movie);
  // Frame 0 places shape 2, so bitmap 1 (20) and shape 2 (32) come first, then its place (26);
  // sprite 4 needs shape 3 (32) before the sprite itself (39) and its place; five ShowFrames cover
  // frames 0 to 4; frame 5 re-places shape 2 without redefining it and keeps the place of
  // undefined 9, then ShowFrame and End.
  EXPECT_EQ(fnCodes(file), (std::vector<uint16_t>{9, 20, 32, 26, 32, 39, 26, 1, 1, 1, 1, 1, 26, 26, 1, 0}));
  // The long header even for a small lossless body.
  EXPECT_TRUE(fnSplitTags(file)[1].longForm);
}

TEST(Writer, SharedJpegTablesOnce) {
  CqSMovie movie;
  for (uint16_t id : {1, 2}) {
    auto bitmap = std::make_unique<CqSBitmap>(CqSBitmap::jpegSharedTables, id);
    bitmap->m_tables = {0xFF, 0xD8, 0xFF, 0xD9};
    bitmap->m_bytes = {1, 2};
    movie.fnSetCharacter(std::move(bitmap));
  }
  movie.fnSetCharacter(fnBitmapShape(3, 1));
  movie.fnSetCharacter(fnBitmapShape(4, 2));
  fnPlaceIn(movie.m_frames, 0, 3, 1);
  fnPlaceIn(movie.m_frames, 0, 4, 2);
  // The shared tables (8) appear once, before the first DefineBits (6); the second bitmap reuses
  // them.
  EXPECT_EQ(fnCodes(CqSSaver::fnSaveToBytes(movie)), (std::vector<uint16_t>{9, 8, 6, 32, 26, 6, 32, 26, 1, 0}));
}

TEST(Writer, SoundStreamBlocksPerFrame) {
  CqSMovie movie;
  movie.m_pSoundStream = std::make_unique<CqSSoundStream>();
  CqSSoundStream& s = *movie.m_pSoundStream;
  s.m_nCompression = 2;
  s.m_nRate = 22050;
  s.m_nBits = 16;
  s.m_nChannels = 2;
  s.m_nSamplesPerFrame = 1152;
  s.m_nLatencySeek = -16;
  // Frame 5 gets no block, so its ShowFrame stands alone in the expected codes.
  for (size_t f : {0, 1, 2, 3, 4, 6, 7}) s.fnSetBlock(f, {uint8_t(f)});
  movie.m_frames.resize(8);
  const Bytes file = CqSSaver::fnSaveToBytes(movie);
  // SoundStreamHead2 (45) comes right after the background colour, and each block (19) precedes
  // the ShowFrame of its frame.
  EXPECT_EQ(fnCodes(file),
            (std::vector<uint16_t>{9, 45, 19, 1, 19, 1, 19, 1, 19, 1, 19, 1, 1, 19, 1, 19, 1, 0}));
  EXPECT_EQ(fnSplitTags(file)[1].body, (Bytes{0x00, 0x2B, 0x80, 0x04, 0xF0, 0xFF}));
  CqSMovie back;
  CqSParser().fnLoadBytes(file, back);
  ASSERT_TRUE(back.m_pSoundStream);
  EXPECT_EQ(back.m_pSoundStream->m_nLatencySeek, -16);
  EXPECT_EQ(back.m_pSoundStream->m_nChannels, 2);
  // Parsing and saving again must reproduce the very same bytes, the negative latency seek
  // included.
  EXPECT_EQ(CqSSaver::fnSaveToBytes(back), file);
}

TEST(Writer, SpriteWithItsSoundStream) {
  CqSMovie movie;
  auto sprite = std::make_unique<CqSSprite>(1, 3);
  sprite->m_frames.resize(3);
  sprite->m_pSoundStream = std::make_unique<CqSSoundStream>();
  sprite->m_pSoundStream->m_nCompression = 1;
  sprite->m_pSoundStream->fnSetBlock(0, {1});
  sprite->m_pSoundStream->fnSetBlock(2, {2});
  movie.fnSetCharacter(std::move(sprite));
  fnPlaceIn(movie.m_frames, 0, 1, 1);
  const Bytes file = CqSSaver::fnSaveToBytes(movie);
  const auto tags = fnSplitTags(file);
  ASSERT_EQ(tags[1].code, 39);
  const Bytes& body = tags[1].body;
  // A sprite body begins with its id and frame count, four bytes; dropping them and prefixing a
  // minimal 13-byte header lets fnSplitTags read the nested tags: SoundStreamHead (18), the block
  // for frame 0, two ShowFrames, the block for frame 2, then ShowFrame and End.
  EXPECT_EQ(fnCodes(Bytes{'F', 'W', 'S', 6, 0, 0, 0, 0, 0, 0, 0, 0, 0} + Bytes(body.begin() + 4, body.end())),
            (std::vector<uint16_t>{18, 19, 1, 1, 19, 1, 0}));
}

TEST(Writer, HitTestSpriteIsExpandedIntoItsShapes) {
  CqSMovie movie;
  movie.fnSetCharacter(std::make_unique<CqSShape>(1));
  movie.fnSetCharacter(std::make_unique<CqSShape>(2));
  auto sprite = std::make_unique<CqSSprite>(3, 1);
  fnPlaceIn(sprite->m_frames, 0, 1, 4);
  fnPlaceIn(sprite->m_frames, 0, 2, 5);
  fnPlaceIn(sprite->m_frames, 0, 3, 6);  // itself: the cycle guard stops here
  movie.fnSetCharacter(std::move(sprite));
  auto button = std::make_unique<CqSButton>(5);
  button->m_bSecondForm = true;
  auto& record = button->m_records.emplace_back();
  record.m_nCharId = 3;
  // After the round trip the button's one record naming sprite 3 has become one record per shape
  // the sprite places, with the sprite's depths and the record's flags; the sprite's place of
  // itself adds nothing.
  record.m_byFlags = 8;
  record.m_nDepth = 1;
  movie.fnSetCharacter(std::move(button));
  fnPlaceIn(movie.m_frames, 0, 5, 1);
  CqSMovie back;
  CqSParser().fnLoadBytes(CqSSaver::fnSaveToBytes(movie), back);
  auto* b = dynamic_cast<CqSButton*>(back.fnGetCharacter(5));
  ASSERT_TRUE(b);
  ASSERT_EQ(b->m_records.size(), 2u);
  EXPECT_EQ(b->m_records[0].m_nCharId, 1);
  EXPECT_EQ(b->m_records[0].m_nDepth, 4);
  EXPECT_EQ(b->m_records[1].m_nCharId, 2);
  EXPECT_EQ(b->m_records[1].m_byFlags, 8);
}

TEST(Writer, ReferenceCyclesAndChainsEnd) {
  CqSMovie movie;
  // A chain of sprites each placing the next: too deep to write.
  for (uint16_t id = 1; id <= 200; ++id) {
    auto sprite = std::make_unique<CqSSprite>(id, 1);
    fnPlaceIn(sprite->m_frames, 0, id + 1u, 1);
    movie.fnSetCharacter(std::move(sprite));
  }
  fnPlaceIn(movie.m_frames, 0, 1, 1);
  EXPECT_THROW(CqSSaver::fnSaveToBytes(movie), CqParseException);
  // Two sprites placing each other are written once each.
  CqSMovie cycle;
  auto a = std::make_unique<CqSSprite>(1, 1);
  fnPlaceIn(a->m_frames, 0, 2, 1);
  auto b = std::make_unique<CqSSprite>(2, 1);
  fnPlaceIn(b->m_frames, 0, 1, 1);
  cycle.fnSetCharacter(std::move(a));
  cycle.fnSetCharacter(std::move(b));
  fnPlaceIn(cycle.m_frames, 0, 1, 1);
  // Each sprite of the cycle is written once, one DefineSprite per id, before the single place.
  EXPECT_EQ(fnCodes(CqSSaver::fnSaveToBytes(cycle)), (std::vector<uint16_t>{9, 39, 39, 26, 1, 0}));
}

TEST(Writer, SavingReplacesTheTargetOnlyWhenComplete) {
  CqScratchFolder scratch;
  const auto target = scratch / "book.swf";
  fnWriteTestFile(target, "old movie");
  // The save below must keep this 0644 mode on the replaced target.
  chmod(target.c_str(), 0644);
  CqSMovie movie;
  CqSSaver::fnSave(target, movie);
  const std::string saved = fnReadTestFile(target);
  EXPECT_EQ(saved.substr(0, 3), "FWS");
  struct stat st {};
  stat(target.c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  // A target that is a folder cannot be replaced: the folder stays and no
  // temporary file is left beside it.
  const auto folder = scratch / "taken.swf";
  std::filesystem::create_directories(folder / "inside");
  // Replacing a folder fails with CqFileException, and no ~qd temporary may remain in the scratch
  // folder.
  EXPECT_THROW(CqSSaver::fnSave(folder, movie), CqFileException);
  EXPECT_TRUE(std::filesystem::is_directory(folder / "inside"));
  int temps = 0;
  for (const auto& entry : std::filesystem::directory_iterator(scratch.fnPath()))
    if (entry.path().filename().string().rfind("~qd", 0) == 0) ++temps;
  EXPECT_EQ(temps, 0);
  // A new movie is made as any new file is, with what the umask leaves.
  const mode_t mask = umask(022);
  CqSSaver::fnSave(scratch / "new.swf", movie);
  umask(mask);
  stat((scratch / "new.swf").c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  // No folder to write into: nothing is created and the error says so.
  EXPECT_THROW(CqSSaver::fnSave(scratch / "missing" / "x.swf", movie), CqFileException);
  // The failed saves left the earlier target untouched.
  EXPECT_EQ(fnReadTestFile(target), saved);
}

TEST(Writer, ASpriteStartingASoundHasTheDefinitionBeforeIt) {
  CqSMovie movie;
  auto sound = std::make_unique<CqSSound>(1);
  sound->m_data = {1, 2};
  movie.fnSetCharacter(std::move(sound));
  auto sprite = std::make_unique<CqSSprite>(2, 1);
  sprite->m_frames.resize(1);
  sprite->m_frames[0] = std::make_unique<CqSRecordList>();
  sprite->m_frames[0]->push_back(std::make_unique<CqSStartSound>(1));
  movie.fnSetCharacter(std::move(sprite));
  fnPlaceIn(movie.m_frames, 0, 2, 1);
  const Bytes file = CqSSaver::fnSaveToBytes(movie);
  // DefineSound (14) precedes the sprite (39), since the StartSound inside it refers to sound 1.
  EXPECT_EQ(fnCodes(file), (std::vector<uint16_t>{9, 14, 39, 26, 1, 0}));
  const Bytes body = fnSplitTags(file)[2].body;
  // Inside the sprite body only StartSound (15), ShowFrame and End appear.
  EXPECT_EQ(fnCodes(Bytes{'F', 'W', 'S', 6, 0, 0, 0, 0, 0, 0, 0, 0, 0} + Bytes(body.begin() + 4, body.end())),
            (std::vector<uint16_t>{15, 1, 0}))
      << "only control tags inside the sprite";
}
