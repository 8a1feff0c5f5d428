// CqVoiceMaker over a template movie made here (one frame with a Stop
// action): notes placed and replaced, the saved .vrf listed by
// python3-yaswfp, and a note's stream decoded by ffmpeg.
#include "moviekit/VoiceMaker.h"

#include <gtest/gtest.h>

#include "ScratchFolder.h"
#include "SoundTestHelpers.h"
#include "TestPeers.h"
#include "VoiceMovieListing.h"
#include "moviekit/Movie.h"
#include "moviekit/ParseException.h"
#include "moviekit/Parser.h"
#include "moviekit/Saver.h"
#include "moviekit/VoiceRec.h"
#include "platform/EventLoop.h"
#include "platform/Exceptions.h"

namespace {

// SetUp writes a fresh template into this test's scratch folder before each test.
struct CqVoiceMakerTest : ::testing::Test {
  void SetUp() override { fnWriteVoiceTemplate(m_template); }
  // A recorded movie as CqVoiceRec::fnSave makes it.
  std::unique_ptr<CqSMovie> fnVoice(unsigned frames) {
    // 11025 frames at 11025 Hz give one second of sound, which the first test expects to become 25
    // movie frames.
    std::vector<int16_t> samples(size_t(frames) * 2);
    // The subtraction is done in size_t and wraps, but converting to int16_t gives back
    // -2000..1999; for example, i = 0 gives -2000.
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = int16_t((i * 37) % 4000 - 2000);
    // Kept in m_wave so that tests can compare a decoded stream with the wave of the most recent
    // fnVoice call.
    m_wave = fnWaveFromSamples(samples, 2, 11025);
    auto movie = std::make_unique<CqSMovie>();
    movie->fnSetSize(100, 100);
    // Only the constructor's effect on `movie` is used; the temporary object is discarded at once.
    CqSoundStreamMaker(*movie, m_wave, 24, 0, CqSoundStreamMaker::modeAdpcm, true, false);
    return movie;
  }
  // The first placement in the list, or null for a missing frame or a list without one.
  static const CqSPlaceObject* fnPlacement(const CqSRecordList* list) {
    if (list)
      for (const auto& r : *list)
        if (r->m_nType == CqSFrameRecord::placeObject) return static_cast<const CqSPlaceObject*>(r.get());
    return nullptr;
  }
  static size_t fnCount(const CqSRecordList* list, int type) {
    size_t n = 0;
    if (list)
      for (const auto& r : *list) n += r->m_nType == type;
    return n;
  }
  // Declared before m_template, so the folder exists when the template path is built from it.
  CqScratchFolder m_scratch;
  std::filesystem::path m_template = m_scratch / "TvVRtmp.tv";
  CqADWave m_wave;
};

}  // namespace

TEST_F(CqVoiceMakerTest, AFirstNoteIsPlacedInItsPagesFrame) {
  auto voice = fnVoice(11025);
  CqVoiceMaker maker(m_template.c_str(), 10);
  maker.fnAddVoice(*voice, 3);
  // The recorded movie got its stop frame after its 25 frames and one empty one.
  ASSERT_EQ(voice->fnGetFrames().size(), 27u);
  // Frame 25 is empty and held as null; frame 26 holds the Stop action.
  EXPECT_FALSE(voice->fnGetFrames()[25]);
  EXPECT_EQ(fnCount(voice->fnGetFrames()[26].get(), CqSFrameRecord::doAction), 1u);

  const CqSFrameList& frames = maker.fnGetMovie()->fnGetFrames();
  // A book of 10 pages gives 12 frames; frames 1 to 11 each hold one Stop action.
  ASSERT_EQ(frames.size(), 12u);
  EXPECT_EQ(maker.fnGetMovie()->fnGetFrameCount(), 0) << "the movie's own frame count, never taken from a file";
  for (size_t i = 1; i < 12; ++i) EXPECT_EQ(fnCount(frames[i].get(), CqSFrameRecord::doAction), 1u) << i;
  const CqSPlaceObject* place = fnPlacement(frames[3].get());
  ASSERT_TRUE(place);
  EXPECT_EQ(place->m_strName, "S");
  EXPECT_EQ(place->m_byFlags, CqSPlaceObject::hasCharacter | CqSPlaceObject::hasName);
  // The note's sprite is placed by name "S" at depth 0 on page 3's frame and removed on the next
  // frame.
  EXPECT_EQ(place->m_nDepth, 0u);
  EXPECT_EQ(fnCount(frames[4].get(), CqSFrameRecord::removeObject), 1u);
  auto* sprite = dynamic_cast<CqSSprite*>(maker.fnGetMovie()->fnGetCharacter(place->m_nCharId));
  ASSERT_TRUE(sprite);
  EXPECT_EQ(sprite->m_nFrameCount, 25);
  ASSERT_TRUE(sprite->m_pSoundStream);

  const auto vrf = m_scratch / "book.vrf";
  maker.fnSaveVoice(vrf.c_str());
  // The save above runs before this skip, so only the external listing depends on python3-yaswfp.
  if (std::system("/usr/bin/python3 -c 'import yaswfp' 2>/dev/null") != 0) GTEST_SKIP() << "python3-yaswfp is needed";
  const std::string script =
      "import sys\n"
      "from yaswfp import swfparser\n"
      "def walk(tags, indent):\n"
      "    for t in tags:\n"
      "        print(indent + t.name, getattr(t, 'Name', ''), getattr(t, 'Depth', ''))\n"
      "        walk(getattr(t, 'ControlTags', []) or [], indent + '  ')\n"
      "walk(swfparser.parsefile(sys.argv[1]).tags, '')\n";
  fnWriteTestFile(m_scratch / "list.py", script);
  ASSERT_EQ(fnRunProgram({"/usr/bin/python3", (m_scratch / "list.py").string(), vrf.string()}, m_scratch / "list.txt"), 0);
  const std::string listing = fnReadTestFile(m_scratch / "list.txt");
  EXPECT_NE(listing.find("DefineSprite"), std::string::npos) << listing;
  // The script indents a sprite's inner tags by two spaces, so this requires the SoundStreamHead
  // to be inside the sprite.
  EXPECT_NE(listing.find("  SoundStreamHead"), std::string::npos) << listing;
  EXPECT_NE(listing.find("PlaceObject2 S 0"), std::string::npos) << listing;
  EXPECT_NE(listing.find("RemoveObject2"), std::string::npos) << listing;
  EXPECT_EQ(listing.find("Unknown"), std::string::npos) << listing;
}

TEST_F(CqVoiceMakerTest, ASecondNoteReplacesTheFirst) {
  const auto vrf = m_scratch / "book.vrf";
  {
    auto voice = fnVoice(5000);
    CqVoiceMaker maker(m_template.c_str(), 10);
    maker.fnAddVoice(*voice, 3);
    maker.fnSaveVoice(vrf.c_str());
  }
  auto voice = fnVoice(8000);
  CqVoiceMaker maker(vrf.c_str(), 10);
  maker.fnAddVoice(*voice, 3);
  const CqSFrameList& frames = maker.fnGetMovie()->fnGetFrames();
  // The reopened file already has 12 frames, so page 3 needs no padding.
  ASSERT_EQ(frames.size(), 12u) << "a long enough movie is not padded";
  // Frame 3 anew: frame 0's records, the old frame's removals and actions,
  // then the new placement.
  ASSERT_TRUE(frames[3]);
  EXPECT_EQ(fnCount(frames[3].get(), CqSFrameRecord::placeObject), 1u);
  // Two Stop actions: the one carried from frame 0 and the one in the replaced frame.
  EXPECT_EQ(fnCount(frames[3].get(), CqSFrameRecord::doAction), 2u);
  const CqSPlaceObject* place = fnPlacement(frames[3].get());
  maker.fnSaveVoice(vrf.c_str());
  const std::string bytes = fnReadTestFile(vrf);
  CqSMovie saved;
  CqSParser().fnLoad(vrf, saved);
  size_t sprites = 0;
  for (const auto& c : saved.m_dictionary) sprites += dynamic_cast<CqSSprite*>(c.get()) != nullptr;
  // The saved dictionary holds one sprite, so the first note's sprite is not written again.
  EXPECT_EQ(sprites, 1u) << "the first note's sprite is no longer written";
  auto* sprite = dynamic_cast<CqSSprite*>(maker.fnGetMovie()->fnGetCharacter(place->m_nCharId));
  ASSERT_TRUE(sprite);
  EXPECT_EQ(sprite->m_nFrameCount, voice->fnGetFrameCount());
}

// The header is written from the held movie's own fields: frame count 0.
// SWF readers go by the ShowFrame tags, so the note of the book's last page
// is still reached: python3-yaswfp lists every frame and note, and ffmpeg
// decodes that note's stream whole from a movie whose header counts no
// frames either.
TEST_F(CqVoiceMakerTest, TheSavedHeaderCountsNoFramesAndPeersReachTheLastPagesNote) {
  auto voice = fnVoice(4000);
  CqVoiceMaker maker(m_template.c_str(), 10);
  maker.fnAddVoice(*voice, 3);
  auto last = fnVoice(3000);
  maker.fnAddVoice(*last, 10);
  const auto vrf = m_scratch / "book.vrf";
  maker.fnSaveVoice(vrf.c_str());
  // The header: "FWS", version 5, the length, an empty frame rectangle (one
  // byte), 24 frames a second, then the frame count.
  const std::string bytes = fnReadTestFile(vrf);
  ASSERT_GT(bytes.size(), 13u);
  // Bytes 8..12 hold a rectangle of 0 bits (one zero byte), 24 fps as 8.8 fixed point
  // little-endian, and a frame count of 0.
  EXPECT_EQ(bytes.substr(0, 4), std::string("FWS\x05"));
  EXPECT_EQ(bytes.substr(8, 5), std::string("\x00\x00\x18\x00\x00", 5));

  if (std::system("/usr/bin/python3 -c 'import yaswfp' 2>/dev/null") != 0) GTEST_SKIP() << "python3-yaswfp is needed";
  // Page 3's note appears on frames 3 and 4, page 10's on frames 10 and 11.
  EXPECT_EQ(fnListVoiceMovie(vrf, m_scratch.fnPath()),
            "3 DefineSprite \n3 PlaceObject2 S\n4 RemoveObject2 \n10 DefineSprite \n10 PlaceObject2 S\n"
            "11 RemoveObject2 \nframes 12 0\n");

  if (!fnHaveTool("ffmpeg")) GTEST_SKIP() << "ffmpeg is needed";
  CqSMovie saved;
  CqSParser().fnLoad(vrf, saved);
  // In dictionary order, the last sprite is page 10's.
  const CqSSprite* sprite = nullptr;  // the last one written: page 10's
  for (const auto& c : saved.m_dictionary)
    if (auto* s = dynamic_cast<const CqSSprite*>(c.get())) sprite = s;
  ASSERT_TRUE(sprite && sprite->m_pSoundStream);
  CqSMovie own;
  own.fnSetSize(100, 100);
  own.fnGetFrames() = fnCopyFrameList(sprite->m_frames);
  own.fnGetSoundStreamSlot() = std::make_unique<CqSSoundStream>(*sprite->m_pSoundStream);
  // The copied movie keeps a frame count of 0, so ffmpeg must go by the ShowFrame tags.
  ASSERT_EQ(own.fnGetFrameCount(), 0);
  const auto note = m_scratch / "note.swf";
  CqSSaver::fnSave(note, own);
  // m_wave was last set by fnVoice(3000), the wave of `last`, so it matches that note's stream.
  EXPECT_EQ(fnFfmpegDecode(note, "swf"), fnReconstruction(m_wave, *last->fnGetSoundStream()));
}

TEST_F(CqVoiceMakerTest, PagesOutsideTheBookStillGetFrames) {
  auto voice = fnVoice(3000);
  CqVoiceMaker maker(m_template.c_str(), 10);
  // Page 0 is placed in frame 1, like page 1.
  maker.fnAddVoice(*voice, 0);
  EXPECT_TRUE(fnPlacement(maker.fnGetMovie()->fnGetFrames()[1].get())) << "page 0 shares frame 1";
  // A page past the frame count grows the movie by copies of frame 0.
  maker.fnAddVoice(*voice, 15);
  const CqSFrameList& frames = maker.fnGetMovie()->fnGetFrames();
  // Page 15 needs frame 15 for the placement and frame 16 for the removal, so frames 12 to 16 are
  // added.
  ASSERT_EQ(frames.size(), 17u);
  for (size_t i = 12; i < 17; ++i) EXPECT_EQ(fnCount(frames[i].get(), CqSFrameRecord::doAction), 1u) << i;
  EXPECT_TRUE(fnPlacement(frames[15].get()));
  EXPECT_EQ(fnCount(frames[16].get(), CqSFrameRecord::removeObject), 1u);
}

TEST_F(CqVoiceMakerTest, ATakeFromTheMicrophoneReachesTheVrfAndDecodes) {
  if (!fnHaveTool("ffmpeg") || !fnHaveTool("sox") || !fnHaveTool("espeak-ng"))
    GTEST_SKIP() << "ffmpeg, sox and espeak-ng are needed";
  const auto mic = m_scratch / "mic.wav";
  ASSERT_TRUE(fnMakeSpeechWav(mic, "Remember to check the footnote on this page."));
  // Audio input is read from the generated speech file while this setting is in scope.
  CqScopedSetting input("TAMSO_AUDIO_INPUT", "file:" + mic.string());
  CqEventLoop::fnGet().fnPumpWaiting();
  CqTestClock clock;
  CqVoiceRec rec;
  rec.fnStart();
  // The test clock advances 1500 units between start and stop, so the take has a fixed length.
  clock.fnAdvance(1500);
  rec.fnStop();
  rec.fnSave();
  CqSMovie& voice = *rec.fnGetSMovie();
  const auto expected = fnReconstruction(rec.fnGetWave(), *voice.fnGetSoundStream());
  ASSERT_FALSE(expected.empty());

  CqVoiceMaker maker(m_template.c_str(), 4);
  maker.fnAddVoice(voice, 2);
  const auto vrf = m_scratch / "book.vrf";
  maker.fnSaveVoice(vrf.c_str());
  // The sprite's timeline in a movie of its own.
  CqSMovie saved;
  CqSParser().fnLoad(vrf, saved);
  CqSSprite* sprite = nullptr;
  for (const auto& c : saved.m_dictionary)
    if (auto* s = dynamic_cast<CqSSprite*>(c.get())) sprite = s;
  ASSERT_TRUE(sprite && sprite->m_pSoundStream);
  CqSMovie own;
  own.fnSetSize(100, 100);
  own.fnGetFrames() = fnCopyFrameList(sprite->m_frames);
  // Unlike the previous test, the frame count here is set to the number of copied frames.
  own.m_nFrameCount = int(own.fnGetFrames().size());
  own.fnGetSoundStreamSlot() = std::make_unique<CqSSoundStream>(*sprite->m_pSoundStream);
  const auto note = m_scratch / "note.swf";
  CqSSaver::fnSave(note, own);
  EXPECT_EQ(fnFfmpegDecode(note, "swf"), expected);
}

TEST_F(CqVoiceMakerTest, BadMoviesAndFailedWritesLoseNothing) {
  const auto damaged = m_scratch / "damaged.vrf";
  std::string bytes = fnReadTestFile(m_template);
  // Cutting 5 bytes off the end makes the template unparseable; an empty file fails the same way,
  // and a missing file raises a file error.
  bytes.resize(bytes.size() - 5);
  fnWriteTestFile(damaged, bytes);
  EXPECT_THROW(CqVoiceMaker(damaged.c_str(), 3), CqParseException);
  fnWriteTestFile(damaged, "");
  EXPECT_THROW(CqVoiceMaker(damaged.c_str(), 3), CqParseException);
  EXPECT_THROW(CqVoiceMaker((m_scratch / "none.vrf").c_str(), 3), CqFileException);

  // A write that fails leaves the voice movie as it was.
  const auto vrf = m_scratch / "book.vrf";
  fnWriteTestFile(vrf, "old voice notes");
  auto voice = fnVoice(2000);
  CqVoiceMaker maker(m_template.c_str(), 3);
  maker.fnAddVoice(*voice, 1);
  // The save targets a folder that does not exist; the separate book.vrf written above must keep
  // its contents.
  EXPECT_THROW(maker.fnSaveVoice((m_scratch / "missing" / "book.vrf").c_str()), CqFileException);
  EXPECT_EQ(fnReadTestFile(vrf), "old voice notes");
}
