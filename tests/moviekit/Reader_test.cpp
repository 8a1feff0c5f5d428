#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <thread>
#include <tuple>

#include "ScratchFolder.h"
#include "SwfFixtures.h"
#include "moviekit/Bitmap.h"
#include "moviekit/Movie.h"
#include "moviekit/ParseException.h"
#include "moviekit/Parser.h"
#include "moviekit/Saver.h"
#include "moviekit/Shape.h"
#include "moviekit/Sound.h"

namespace {

int fnLoadCode(const Bytes& file) {
  CqSMovie movie;
  try {
    CqSParser().fnLoadBytes(file, movie);
  } catch (const CqParseException& e) {
    for (const auto& character : movie.m_dictionary) EXPECT_FALSE(character) << "a failed load leaves no characters";
    return e.m_nCode;
  }
  return -1;
}

}  // namespace

TEST(Reader, HeaderChecks) {
  EXPECT_EQ(fnLoadCode({}), 2);
  EXPECT_EQ(fnLoadCode({'C', 'W', 'S', 6, 0, 0, 0, 0}), 0);
  for (int i = 0; i < 3; ++i) {
    Bytes file = fnMovie({});
    file[size_t(i)] ^= 0x20;
    EXPECT_EQ(fnLoadCode(file), 1) << i;
  }
  EXPECT_EQ(fnLoadCode({'F', 'W', 'S'}), 1);
  EXPECT_EQ(fnLoadCode(Bytes{'F', 'W', 'S', 6} + fnU32(20) + Bytes{0xF8}), 1);  // RECT cut short
}

TEST(Reader, DamagedTagsEndWithAnError) {
  const Bytes shape = fnShape3(1, fnSolid(1, 2, 3, 255));
  Bytes cut = fnMovie(shape);
  cut.resize(cut.size() - 6);  // End and part of the shape gone
  EXPECT_EQ(fnLoadCode(cut), 1);
  // A tag whose length runs past the file.
  EXPECT_EQ(fnLoadCode(fnMovie({}) + fnU16(12 << 6 | 63) + fnU32(0x7FFFFFFF)), -1) << "after End nothing is read";
  Bytes overrun = fnMovie(fnU16(12 << 6 | 63) + fnU32(0xFFFFFFF0));
  EXPECT_EQ(fnLoadCode(overrun), 1);
  // No End tag.
  Bytes noEnd = fnMovie(fnTag(12, {0}));
  noEnd.resize(noEnd.size() - 2);
  EXPECT_EQ(fnLoadCode(noEnd), 1);
  // A record whose fields run past its own tag, although the file goes on.
  EXPECT_EQ(fnLoadCode(fnMovie(fnTag(26, {0x06, 1}) + fnTag(12, Bytes(40, 0)))), 1);
  // Counts larger than the tag.
  EXPECT_EQ(fnLoadCode(fnMovie(fnTag(32, fnU16(1) + fnRect200() + Bytes{0xFF, 0xFF, 0xFF}))), 1);
  EXPECT_EQ(fnLoadCode(fnMovie(fnTag(10, fnU16(1) + fnU16(0xFFFE)))), 1);
  EXPECT_EQ(fnLoadCode(fnMovie(fnTag(48, fnU16(1) + Bytes{0, 0, 0} + fnU16(0xFFFF)))), 1);
}

TEST(Reader, InconsistentTagsAreRefused) {
  const Bytes tables = fnTag(8, {0xFF, 0xD8, 0xFF, 0xD9});
  EXPECT_EQ(fnLoadCode(fnMovie(fnTag(6, fnU16(1) + Bytes{1, 2}))), 1) << "DefineBits before JPEGTables";
  EXPECT_EQ(fnLoadCode(fnMovie(tables + tables)), 1) << "a second JPEGTables";
  EXPECT_EQ(fnLoadCode(fnMovie(fnTag(23, fnU16(5) + Bytes{0}))), 1) << "colour transform of no button";
  EXPECT_EQ(fnLoadCode(fnMovie(fnShape3(5, fnSolid(0, 0, 0, 0)) + fnTag(17, fnU16(5) + Bytes(8, 0)))), 1)
      << "sounds of a shape";
  EXPECT_EQ(fnLoadCode(fnMovie(fnTag(13, fnU16(5) + Bytes{0, 0}))), 1) << "font information of no font";
}

TEST(Reader, BitmapSizesAreCheckedBeforeAllocating) {
  // 65535 x 65535 pixels claimed by 13 bytes of compressed data.
  const Bytes huge = fnTag(20, fnU16(9) + Bytes{5} + fnU16(0xFFFF) + fnU16(0xFFFF) + fnHex("789c63f8cf0002ff01080001ff"), true);
  EXPECT_EQ(fnLoadCode(fnMovie(huge)), 1);
  // Corrupt zlib data.
  EXPECT_EQ(fnLoadCode(fnMovie(fnTag(20, fnU16(9) + Bytes{5} + fnU16(2) + fnU16(1) + Bytes{0x78, 0x9C, 0xFF, 0xFF}, true))), 1);
  // A colour-mapped bitmap whose indices lie beyond its 1-entry table.
  const Bytes pixels = fnHex("789c63606060646262020000170008");  // table 0,0,0; row 1,2,2,2
  CqSMovie movie;
  CqSParser().fnLoadBytes(fnMovie(fnTag(20, fnU16(9) + Bytes{3} + fnU16(1) + fnU16(1) + Bytes{0} + pixels, true)), movie);
  auto* bitmap = dynamic_cast<CqSBitmap*>(movie.fnGetCharacter(9));
  ASSERT_TRUE(bitmap && bitmap->m_pImage);
  EXPECT_EQ(bitmap->m_pImage->fnGetPixelColor(0, 0), CqColor(0, 0, 0, 255));
}

TEST(Reader, SpritesNestOnlySoDeep) {
  Bytes sprite = fnTag(0, {});
  for (int i = 0; i < 20; ++i) sprite = fnTag(39, fnU16(uint16_t(100 + i)) + fnU16(1) + sprite + fnTag(0, {}));
  EXPECT_EQ(fnLoadCode(fnMovie(sprite)), 1);
  Bytes shallow = fnTag(0, {});
  for (int i = 0; i < 3; ++i) shallow = fnTag(39, fnU16(uint16_t(100 + i)) + fnU16(1) + shallow + fnTag(0, {}));
  EXPECT_EQ(fnLoadCode(fnMovie(shallow)), -1);
}

TEST(Reader, TimelinesOfMovieAndSprite) {
  // Frames 1 and 2 hold only ShowFrame: they stay, without record lists.
  CqSMovie movie;
  CqSParser().fnLoadBytes(fnMovie(fnPlace(1, 1) + fnTag(1, {}) + fnTag(1, {}) + fnTag(1, {}), 6, 3), movie);
  ASSERT_EQ(movie.m_frames.size(), 3u);
  EXPECT_FALSE(movie.m_frames[1]);

  // A four-frame sprite: place in frame 0, stop in frame 3; the outer timeline continues where it was.
  const Bytes sprite = fnTag(39, fnU16(7) + fnU16(4) + fnPlace(1, 1) + fnTag(1, {}) + fnTag(1, {}) + fnTag(1, {}) +
                                     fnTag(12, {7, 0}) + fnTag(1, {}) + fnTag(0, {}));
  // The main stream head after the sprite sizes its blocks by the header's frame count (10).
  const Bytes head = fnTag(18, {0x00, 0x02, 0x10, 0x00});
  CqSMovie m2;
  CqSParser().fnLoadBytes(fnMovie(fnTag(1, {}) + sprite + head + fnTag(12, {0}) + fnTag(1, {}), 6, 10), m2);
  auto* s = dynamic_cast<CqSSprite*>(m2.fnGetCharacter(7));
  ASSERT_TRUE(s);
  ASSERT_EQ(s->m_frames.size(), 4u);
  EXPECT_TRUE(s->m_frames[0]);
  EXPECT_FALSE(s->m_frames[1]);
  EXPECT_FALSE(s->m_frames[2]);
  EXPECT_TRUE(s->m_frames[3]);
  ASSERT_EQ(m2.m_frames.size(), 2u);  // two ShowFrame tags
  EXPECT_FALSE(m2.m_frames[0]);
  EXPECT_TRUE(m2.m_frames[1]);
  ASSERT_TRUE(m2.m_pSoundStream);
  EXPECT_EQ(m2.m_pSoundStream->m_blocks.size(), 11u);
}

// A second definition of an id (a video of bitmaps redefines one id every
// frame) stays in the frame that holds it; the dictionary keeps the first.
TEST(Reader, LaterDefinitionsStayInTheirFrames) {
  CqSMovie movie;
  CqSParser().fnLoadBytes(fnMovie(fnShape3(1, fnSolid(1, 1, 1, 255)) + fnPlace(1, 1) + fnTag(1, {}) +
                                  fnShape3(1, fnSolid(2, 2, 2, 255)) + fnTag(1, {})),
                          movie);
  auto* shape = dynamic_cast<CqSShape*>(movie.fnGetCharacter(1));
  ASSERT_TRUE(shape);
  EXPECT_EQ(shape->m_groups[0].m_fills[1].m_color.m_byRed, 1);
  ASSERT_EQ(movie.m_frames.size(), 2u);
  ASSERT_TRUE(movie.m_frames[1]);
  ASSERT_EQ(movie.m_frames[1]->size(), 1u);
  const auto& record = *(*movie.m_frames[1])[0];
  ASSERT_EQ(record.m_nType, CqSFrameRecord::definition);
  EXPECT_EQ(record.m_nCharId, 1u);
  auto* later = dynamic_cast<CqSShape*>(static_cast<const CqSDefinition&>(record).m_pCharacter.get());
  ASSERT_TRUE(later);
  EXPECT_EQ(later->m_groups[0].m_fills[1].m_color.m_byRed, 2);
  // Saved, each definition comes back in its frame.
  std::vector<uint16_t> codes;
  for (const auto& tag : fnSplitTags(CqSSaver::fnSaveToBytes(movie))) codes.push_back(tag.code);
  EXPECT_EQ(codes, (std::vector<uint16_t>{9, 32, 26, 1, 32, 1, 0}));
}

TEST(Reader, PrivateTagIsCopiedAndTheMovieReadOn) {
  CqSMovie movie;
  Bytes tag998;
  CqSParser().fnLoadBytes(fnMovie(fnTag(998, {1, 2, 3}) + fnPlace(1, 1) + fnTag(1, {})), movie, &tag998);
  EXPECT_EQ(tag998, (Bytes{1, 2, 3}));
  EXPECT_EQ(movie.m_frames.size(), 1u);
}

TEST(Reader, StyleChangesWithoutDrawingLeaveNoEmptyPaths) {
  // Two style changes without edges, the second with a line style: only a dot remains.
  const Bytes records = fnBits({{0, 1}, {0x02, 5}, {1, 1},  // fill 1, no edges
                                {0, 1}, {0x09, 5}, {4, 5}, {5, 4}, {5, 4}, {1, 1},  // move to (5,5), line 1
                                {0, 6}});
  const Bytes body = fnU16(1) + fnRect200() + Bytes{1} + fnSolid(0, 0, 0, 255) + Bytes{1} + fnU16(20) +
                     Bytes{0, 0, 0, 255} + Bytes{0x11} + records;
  CqSMovie movie;
  CqSParser().fnLoadBytes(fnMovie(fnTag(32, body)), movie);
  auto* shape = dynamic_cast<CqSShape*>(movie.fnGetCharacter(1));
  ASSERT_TRUE(shape);
  ASSERT_EQ(shape->m_paths.size(), 1u);
  ASSERT_EQ(shape->m_paths[0].m_segments.size(), 1u);
  EXPECT_DOUBLE_EQ(shape->m_paths[0].m_segments[0].m_ptStart.m_dX, 0.25);
  EXPECT_DOUBLE_EQ(shape->m_paths[0].m_segments[0].m_ptEnd.m_dX, 0.25);
}

// Random damage to a movie of every kind never crashes the reader or the
// writer (run under the sanitizers): each read either succeeds or throws.
TEST(Reader, SurvivesRandomDamage) {
  const Bytes tags = fnShape3(1, fnSolid(255, 0, 0, 128)) + fnPlace(1, 1) +
                     fnTag(20, fnU16(9) + Bytes{5} + fnU16(2) + fnU16(1) + fnHex("789c63f8cf0002ff01080001ff"), true) +
                     fnShape3(2, Bytes{0x41} + fnU16(9) + fnMatrix()) + fnPlace(2, 2) +
                     fnTag(39, fnU16(7) + fnU16(2) + fnPlace(1, 1) + fnTag(1, {}) + fnTag(12, {7, 0}) + fnTag(1, {}) + fnTag(0, {})) +
                     fnPlace(7, 3) + fnTag(14, fnU16(4) + Bytes{0x3F} + fnU32(100) + Bytes{1, 2, 3}) + fnTag(15, fnU16(4) + Bytes{0}) +
                     fnTag(18, {0x00, 0x02, 0x10, 0x00}) + fnTag(19, {1, 2, 3}) + fnTag(43, fnStr("x")) + fnTag(1, {});
  const Bytes good = fnMovie(tags);
  std::mt19937 rng(12345);
  int loaded = 0;
  for (int round = 0; round < 3000; ++round) {
    Bytes bad = good;
    const int edits = 1 + int(rng() % 4);
    for (int e = 0; e < edits; ++e) {
      const size_t at = 8 + rng() % (bad.size() - 8);
      switch (rng() % 3) {
        case 0: bad[at] = uint8_t(rng()); break;
        case 1: bad[at] ^= uint8_t(1u << (rng() % 8)); break;
        default: bad.resize(at); break;
      }
      if (bad.size() <= 8) break;
    }
    CqSMovie movie;
    try {
      CqSParser().fnLoadBytes(bad, movie);
      ++loaded;
      CqSSaver::fnSaveToBytes(movie);
    } catch (const CqParseException&) {
    }
  }
  EXPECT_GT(loaded, 0);
}

TEST(Reader, HeaderCountsDoNotSizeTables) {
  // Thousands of sprites claiming 65535 frames, each with a stream head, and
  // video frames with the highest frame number: tables follow the bytes.
  Bytes tags = fnTag(60, fnU16(1) + fnU16(5) + fnU16(64) + fnU16(48) + Bytes{0, 2});
  for (uint16_t id = 2; id < 3000; ++id)
    tags = tags + fnTag(39, fnU16(id) + fnU16(0xFFFF) + fnTag(18, {0, 2, 0x10, 0}) + fnTag(0, {})) +
           fnTag(61, fnU16(1) + fnU16(0xFFFF - id));
  CqSMovie movie;
  CqSParser().fnLoadBytes(fnMovie(tags, 6, 0xFFFF), movie);
  auto* sprite = dynamic_cast<CqSSprite*>(movie.fnGetCharacter(2999));
  ASSERT_TRUE(sprite && sprite->m_pSoundStream);
  EXPECT_LE(sprite->m_frames.size(), 8u);
  EXPECT_LE(sprite->m_pSoundStream->m_blocks.size(), 8u);
  auto* video = dynamic_cast<CqSVideoStream*>(movie.fnGetCharacter(1));
  ASSERT_TRUE(video);
  EXPECT_EQ(video->m_frames.size(), 2998u);
  EXPECT_EQ(video->m_frames.begin()->first, 0xFFFF - 2999);
}

// A parse error names the tag that failed and where its header starts in
// the file, the innermost tag of a sprite included; the code stays 1.
TEST(Reader, ParseErrorsNameTheTagAndItsOffset) {
  const Bytes good = fnShape3(1, fnSolid(1, 1, 1, 255));
  const Bytes bad = fnTag(32, Bytes{2, 0, 0xFF});  // a shape cut short after its id
  const Bytes file = fnMovie(good + bad);
  const size_t header = file.size() - good.size() - bad.size() - 2;  // the End tag is two bytes
  try {
    CqSMovie movie;
    CqSParser().fnLoadBytes(file, movie);
    FAIL() << "no error";
  } catch (const CqParseException& e) {
    EXPECT_EQ(e.m_nCode, CqParseException::notMovie);
    EXPECT_EQ(e.fnGetTagCode(), 32);
    EXPECT_EQ(e.fnGetOffset(), int64_t(header + good.size()));
    EXPECT_NE(std::string(e.what()).find("tag 32 at offset " + std::to_string(header + good.size())), std::string::npos)
        << e.what();
  }
  // Inside a sprite: the inner tag, at its own offset in the file.
  const Bytes sprite = fnTag(39, fnU16(5) + fnU16(1) + bad + fnTag(0, {}));
  const Bytes nested = fnMovie(sprite);
  const size_t spriteAt = nested.size() - sprite.size() - 2;
  try {
    CqSMovie movie;
    CqSParser().fnLoadBytes(nested, movie);
    FAIL() << "no error";
  } catch (const CqParseException& e) {
    EXPECT_EQ(e.fnGetTagCode(), 32);
    EXPECT_EQ(e.fnGetOffset(), int64_t(spriteAt + 2 + 4));
  }
  // The same from a file on disk.
  CqScratchFolder scratch;
  fnWriteTestFile(scratch / "bad.swf", std::string(file.begin(), file.end()));
  try {
    CqSMovie movie;
    CqSParser().fnLoad(scratch / "bad.swf", movie);
    FAIL() << "no error";
  } catch (const CqParseException& e) {
    EXPECT_EQ(e.fnGetOffset(), int64_t(header + good.size()));
  }
}

// A movie read from disk tag by tag fails, or loads, exactly as its bytes do:
// the same code, tag and offset.
TEST(Reader, AFileLoadsAsItsBytesDo) {
  const Bytes bad = fnTag(32, Bytes{2, 0, 0xFF});
  Bytes cut = fnMovie(fnShape3(1, fnSolid(1, 2, 3, 255)));
  cut.resize(cut.size() - 6);
  Bytes noEnd = fnMovie(fnTag(12, {0}));
  noEnd.resize(noEnd.size() - 2);
  Bytes halfHeader = fnMovie(fnTag(12, {0}));
  halfHeader.resize(halfHeader.size() - 1);  // one byte of the End tag's header
  Bytes longCut = fnMovie({});
  longCut.resize(longCut.size() - 2);
  longCut = longCut + fnU16(12 << 6 | 63) + Bytes{1, 0};  // two of the length's four bytes
  const std::vector<std::pair<const char*, Bytes>> cases = {
      {"good", fnMovie(fnShape3(1, fnSolid(1, 2, 3, 255)) + fnTag(998, {1, 2, 3}) + fnTag(1, {}))},
      {"cut inside a shape", cut},
      {"length past the file", fnMovie(fnU16(12 << 6 | 63) + fnU32(0xFFFFFFF0))},
      {"long header cut short", longCut},
      {"no End", noEnd},
      {"half a tag header", halfHeader},
      {"bad shape", fnMovie(fnShape3(1, fnSolid(1, 1, 1, 255)) + bad)},
      {"bad shape in a sprite", fnMovie(fnTag(39, fnU16(5) + fnU16(1) + bad + fnTag(0, {})))},
  };
  CqScratchFolder scratch;
  for (const auto& [name, bytes] : cases) {
    const auto& file = bytes;  // a lambda takes a variable, not a binding
    auto fnOutcome = [&](bool fromDisk) {
      CqSMovie movie;
      std::vector<uint8_t> tag998;
      try {
        if (fromDisk) {
          fnWriteTestFile(scratch / "m.swf", std::string(file.begin(), file.end()));
          CqSParser().fnLoad(scratch / "m.swf", movie, &tag998);
        } else {
          CqSParser().fnLoadBytes(file, movie, &tag998);
        }
      } catch (const CqParseException& e) {
        return std::tuple(e.m_nCode, e.fnGetTagCode(), e.fnGetOffset(), std::string(e.what()), size_t(0));
      }
      return std::tuple(-1, 0, int64_t(0), std::string(), movie.m_frames.size() + tag998.size() * 100);
    };
    EXPECT_EQ(fnOutcome(true), fnOutcome(false)) << name;
  }
}

// Another program cutting the file short while it loads ends the load with
// a parse error or, when the load was quicker, a whole movie: never a fault.
TEST(Reader, AFileCutShortWhileLoadingIsAnError) {
  Bytes tags;
  for (int i = 0; i < 24; ++i) {
    const Bytes tag = fnTag(777, Bytes(1 << 20, uint8_t(i)), true);
    tags.insert(tags.end(), tag.begin(), tag.end());
  }
  const Bytes file = fnMovie(tags);
  CqScratchFolder scratch;
  const auto path = scratch / "big.swf";
  for (int round = 0; round < 3; ++round) {
    fnWriteTestFile(path, std::string(file.begin(), file.end()));
    std::thread cutter([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(2 * round));
      std::filesystem::resize_file(path, 4096);
    });
    CqSMovie movie;
    try {
      CqSParser().fnLoad(path, movie);
      EXPECT_EQ(movie.m_frames.size(), 1u);
    } catch (const CqParseException& e) {
      EXPECT_EQ(e.m_nCode, CqParseException::notMovie) << e.what();
    }
    cutter.join();
  }
}

// A sprite defined again goes into the frame around it, never into its own
// frames (which would make it own itself and never be freed).
TEST(Reader, ASpriteDefinedAgainStaysInTheOuterFrame) {
  const Bytes sprite = fnTag(39, fnU16(5) + fnU16(1) + fnTag(1, {}) + fnTag(0, {}));
  CqSMovie movie;
  CqSParser().fnLoadBytes(fnMovie(sprite + sprite + fnTag(1, {})), movie);
  auto* first = dynamic_cast<CqSSprite*>(movie.fnGetCharacter(5));
  ASSERT_TRUE(first);
  for (const auto& list : first->m_frames) EXPECT_TRUE(!list || list->empty());
  ASSERT_FALSE(movie.m_frames.empty());
  ASSERT_TRUE(movie.m_frames[0]);
  ASSERT_EQ(movie.m_frames[0]->size(), 1u);
  EXPECT_EQ((*movie.m_frames[0])[0]->m_nType, CqSFrameRecord::definition);
  EXPECT_EQ((*movie.m_frames[0])[0]->m_nCharId, 5u);
}
