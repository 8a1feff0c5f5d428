// CqVoiceRec with the platform's WAV-file microphone under the test clock:
// takes of espeak-ng speech and sox tones, their wave files, their movies
// decoded by ffmpeg, and the failures a user must be told of.
#include "moviekit/VoiceRec.h"

#include <gtest/gtest.h>

#include "ScratchFolder.h"
#include "SoundTestHelpers.h"
#include "moviekit/Movie.h"
#include "moviekit/MovieFiles.h"
#include "platform/EventLoop.h"
#include "platform/Exceptions.h"
#include "platform/Folders.h"
#include "platform/MessageBox.h"
#include "platform/Text.h"

namespace {

// Assembles the four bytes starting at at, lowest first, into one value; the last byte is widened
// before its 24-bit shift so it never lands in a signed int, and at + 3 must lie inside b.
uint32_t fnLe32At(const std::vector<uint8_t>& b, size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | uint32_t(b[at + 3]) << 24;
}

struct CqVoiceRecTest : ::testing::Test {
  void SetUp() override {
    // Both tools make the microphone recordings, so without them the whole fixture is skipped
    // rather than failed.
    if (!fnHaveTool("sox") || !fnHaveTool("espeak-ng")) GTEST_SKIP() << "sox and espeak-ng are needed";
    // Runs events left by earlier tests and forgets their message boxes, so each test counts only
    // the boxes its own recorder shows.
    CqEventLoop::fnGet().fnPumpWaiting();
    fnClearShownMessageBoxes();
  }
  CqScratchFolder m_scratch;
  // A take's length comes from how far this clock is advanced between start and stop, which makes
  // the byte counts below exact.
  CqTestClock m_clock;
};

}  // namespace

TEST_F(CqVoiceRecTest, ATakeFromTheMicrophoneBecomesAWaveFileAndAMovie) {
  const auto mic = m_scratch / "mic.wav";
  ASSERT_TRUE(fnMakeSpeechWav(mic, "Page three: remember the diagram of the heart."));
  CqScopedSetting input("TAMSO_AUDIO_INPUT", "file:" + mic.string());
  CqVoiceRec rec;
  rec.fnStart();
  EXPECT_TRUE(rec.fnIsRecording());
  m_clock.fnAdvance(1000);
  rec.fnStop();
  EXPECT_FALSE(rec.fnIsRecording());
  EXPECT_TRUE(rec.fnIsRecorded());
  EXPECT_TRUE(fnGetShownMessageBoxes().empty());

  const std::filesystem::path path = rec.fnGetSaveFile();
  EXPECT_EQ(path.parent_path(), fnGetTempFolder());
  EXPECT_EQ(path.filename().string().substr(0, 3), "~qd");
  const auto file = fnReadFileBytes(path);
  // The wave file is a 44-byte header plus data; one second gives 44,100 bytes while the header's
  // rate field reads 11,025, so each sample frame is four bytes.
  ASSERT_EQ(file.size(), 44u + 44100) << "1000 test-clock ms give 44,100 data bytes";
  // The RIFF size counts everything after its own field: 44,144 minus 8 gives 44,136.
  EXPECT_EQ(fnLe32At(file, 4), 44136u);
  EXPECT_EQ(fnLe32At(file, 40), 44100u);
  EXPECT_EQ(fnLe32At(file, 24), 11025u);
  const auto spoken = fnWavData(mic);
  // The data must match the microphone file's samples from their very start.
  EXPECT_TRUE(std::equal(file.begin() + 44, file.end(), spoken.begin())) << "the take is the microphone's sound";

  rec.fnSave();
  CqSMovie* movie = rec.fnGetSMovie();
  ASSERT_TRUE(movie && movie->fnGetSoundStream());
  EXPECT_EQ(movie->fnGetWidth(), 100);
  EXPECT_EQ(rec.fnGetSoundFrameCount(), 25u);
  const auto voice = m_scratch / "voice.tmp";
  // Writes the movie with the recorder's sound stream, then ffmpeg decodes it; the decode must
  // equal what the stream's blocks rebuild from the recorded wave.
  CqSSaverU(voice.c_str(), *movie, nullptr, 0);
  const auto decoded = fnFfmpegDecode(voice, "swf");
  const auto expected = fnReconstruction(rec.fnGetWave(), *movie->fnGetSoundStream());
  ASSERT_FALSE(expected.empty());
  EXPECT_EQ(decoded, expected);
}

TEST_F(CqVoiceRecTest, TakesShareOneFileUntilTheRecorderGoes) {
  const auto mic = m_scratch / "tone.wav";
  ASSERT_TRUE(fnMakeToneWav(mic, 3.0, 440));
  CqScopedSetting input("TAMSO_AUDIO_INPUT", "file:" + mic.string());
  std::filesystem::path path;
  {
    CqVoiceRec rec;
    rec.fnStart();
    m_clock.fnAdvance(500);
    rec.fnStop();
    path = rec.fnGetSaveFile();
    // Data sizes are cut to whole four-byte frames: 500 ms is 22,050 bytes, trimmed to 22,048; the
    // 250 ms below gives 11,025, trimmed to 11,024.
    EXPECT_EQ(std::filesystem::file_size(path), 44u + 22048);

    // A second take overwrites the first under the same name.
    rec.fnStart();
    m_clock.fnAdvance(250);
    rec.fnStop();
    EXPECT_EQ(rec.fnGetSaveFile(), path.string());
    EXPECT_EQ(std::filesystem::file_size(path), 44u + 11024);

    // Starting again while recording starts the take anew.
    rec.fnStart();
    m_clock.fnAdvance(300);
    // The second start drops the 300 ms already taken, so only 100 ms remain: 4,410 bytes, trimmed
    // to 4,408.
    rec.fnStart();
    m_clock.fnAdvance(100);
    rec.fnStop();
    EXPECT_EQ(std::filesystem::file_size(path), 44u + 4408);

    // Thrown away: the path stays, and the next stop writes it again.
    rec.fnDelete();
    EXPECT_FALSE(rec.fnIsRecorded());
    EXPECT_EQ(rec.fnGetSaveFile(), path.string());
    EXPECT_TRUE(std::filesystem::exists(path));
    rec.fnStart();
    m_clock.fnAdvance(100);
    rec.fnStop();
    EXPECT_EQ(rec.fnGetSaveFile(), path.string());
  }
  // Destroying a recorder that holds a recorded take removes its wave file.
  EXPECT_FALSE(std::filesystem::exists(path)) << "the recorder removes its recorded take";
  {
    CqVoiceRec rec;
    rec.fnStart();
    m_clock.fnAdvance(100);
    rec.fnStop();
    path = rec.fnGetSaveFile();
    rec.fnDelete();
  }
  // After fnDelete the destructor no longer removes the file, so it stays on disk.
  EXPECT_TRUE(std::filesystem::exists(path)) << "a deleted take leaves its file for the viewer's clean-up";
}

TEST_F(CqVoiceRecTest, StopWithoutStartWritesAnEmptyWave) {
  CqVoiceRec rec;
  // With no start there are no samples: only the header is written, its channel count, rates,
  // block size and bit depth in bytes 22 to 35 all zero, while the format tag at byte 20 still
  // reads 1, PCM.
  rec.fnStop();
  EXPECT_TRUE(rec.fnIsRecorded());
  const auto file = fnReadFileBytes(rec.fnGetSaveFile());
  ASSERT_EQ(file.size(), 44u);
  EXPECT_EQ(file[20], 1) << "the format tag";
  EXPECT_EQ(std::vector<uint8_t>(file.begin() + 22, file.begin() + 36), std::vector<uint8_t>(14, 0));
  rec.fnSave();
  EXPECT_EQ(rec.fnGetSMovie()->fnGetWidth(), 100);
  // An empty take yields no sound stream and zero sound frames, though the movie still gets its
  // width.
  EXPECT_EQ(rec.fnGetSMovie()->fnGetSoundStream(), nullptr);
  EXPECT_EQ(rec.fnGetSoundFrameCount(), 0u);
}

TEST_F(CqVoiceRecTest, FailuresAreShownAndLoseNothing) {
  {
    // No device: the user reads the device's text; the flag stays set.
    CqScopedSetting input("TAMSO_AUDIO_INPUT", "file:" + (m_scratch / "missing.wav").string());
    CqVoiceRec rec;
    // The missing file is reported as soon as recording starts, with the system's text for ENOENT,
    // yet the recorder still counts itself as recording and a later stop still yields a take.
    rec.fnStart();
    EXPECT_TRUE(rec.fnIsRecording());
    const auto shown = fnGetShownMessageBoxes();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(fnUtf16ToUtf8(shown[0].m_strText), std::strerror(ENOENT));
    rec.fnStop();
    EXPECT_TRUE(rec.fnIsRecorded());
  }
  // The wave file cannot be written: a file exception, the take stays in
  // memory and nothing half-written is left.
  const auto mic = m_scratch / "tone.wav";
  ASSERT_TRUE(fnMakeToneWav(mic, 1.0, 440));
  CqScopedSetting input("TAMSO_AUDIO_INPUT", "file:" + mic.string());
  CqVoiceRec rec;
  rec.fnStart();
  m_clock.fnAdvance(200);
  rec.fnStop();
  const std::filesystem::path path = rec.fnGetSaveFile();
  std::filesystem::remove(path);
  // A folder now stands at the save path, so the next stop cannot create the wave file there.
  std::filesystem::create_directory(path);
  rec.fnStart();
  m_clock.fnAdvance(200);
  EXPECT_THROW(rec.fnStop(), CqFileException);
  EXPECT_TRUE(std::filesystem::is_directory(path));
  // 200 ms at 11,025 frames a second and four bytes a frame gives 8,820 bytes, kept in memory
  // despite the failed write.
  EXPECT_EQ(rec.fnGetWave().fnGetSamples().fnGetBytes(), 8820u);
  size_t files = 0;
  // Counts regular files beside the save path; none means the failed write left no partial or
  // temporary file.
  for (const auto& entry : std::filesystem::directory_iterator(path.parent_path())) files += entry.is_regular_file();
  EXPECT_EQ(files, 0u);
  std::filesystem::remove(path);
}
