// A recording as an ADPCM sound stream: frame counts and blocks as the
// recorder gets them, packet headers read bit by bit, and the whole stream
// decoded by ffmpeg back to the encoder's own reconstruction.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "ScratchFolder.h"
#include "SoundTestHelpers.h"
#include "TestPeers.h"
#include "moviekit/Movie.h"
#include "moviekit/Saver.h"
#include "platform/MessageBox.h"
#include "platform/Text.h"
#include "platform/Wave.h"

namespace {

// Reads bits most significant first.
struct CqBitCursor {
  const std::vector<uint8_t>& m_bytes;
  size_t m_nBit = 0;
  // Reads the next n bits, most significant first, crossing byte boundaries. m_nBit carries over
  // between calls, and a caller may set it directly to skip ahead. For example, from byte 0xA0,
  // fnGet(2) returns 2.
  uint32_t fnGet(unsigned n) {
    uint32_t v = 0;
    for (unsigned i = 0; i < n; ++i, ++m_nBit) v = v << 1 | ((m_bytes[m_nBit / 8] >> (7 - m_nBit % 8)) & 1);
    return v;
  }
};

// Builds interleaved sine samples. Channel c advances 0.05 + 0.03c radians per frame, so the
// channels differ, and amplitude sets the peak.
std::vector<int16_t> fnTone(unsigned frames, unsigned channels, double amplitude) {
  std::vector<int16_t> s(size_t(frames) * channels);
  for (unsigned i = 0; i < frames; ++i)
    for (unsigned c = 0; c < channels; ++c)
      s[size_t(i) * channels + c] = int16_t(amplitude * std::sin(i * (0.05 + 0.03 * c)));
  return s;
}

}  // namespace

TEST(SoundStream, OneSecondOfTheRecordersFormat) {
  // One second of stereo at 11025 Hz and 24 frames per second. Each block holds 460 sample frames,
  // since 11025/24 is 459.4 and that is rounded up.
  const CqADWave wave = fnWaveFromSamples(fnTone(11025, 2, 20000), 2, 11025);
  CqSMovie movie;
  CqSoundStreamMaker maker(movie, wave, 24, 0, CqSoundStreamMaker::modeAdpcm, true, false);
  EXPECT_EQ(maker.fnGetComputedFrameCount(), 25u);
  EXPECT_EQ(movie.fnGetFrameCount(), 25);
  EXPECT_EQ(movie.fnGetFrameRate(), 24);
  EXPECT_EQ(movie.fnGetFrames().size(), 25u);
  const CqSSoundStream* stream = movie.fnGetSoundStream();
  ASSERT_TRUE(stream);
  EXPECT_EQ(stream->m_nCompression, 1);
  EXPECT_EQ(stream->m_nRate, 11025);
  EXPECT_EQ(stream->m_nBits, 16);
  EXPECT_EQ(stream->m_nChannels, 2);
  EXPECT_EQ(stream->m_nSamplesPerFrame, 460u);
  ASSERT_EQ(stream->m_blocks.size(), 26u);
  for (size_t i = 0; i < 26; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(bool(stream->m_hasBlock[i]), i < 23) << "23 x 460 frames; the last 445 are not in the movie";
    if (i < 23) {
      // 2 + 44 + 3672 makes 3718 bits, which rounds up to 465 bytes. Each channel's first sample
      // and index take 22 bits, and each of the other 459 frames takes 4 bits per channel.
      EXPECT_EQ(stream->m_blocks[i].size(), 465u) << "2 + 2 x 22 + 459 x 8 bits";
    }
  }
  EXPECT_EQ(stream->m_nFirstBlockLength, 465u);
}

TEST(SoundStream, FrameCountsFollowTheRequest) {
  struct Case {
    const char* name;
    unsigned frames, requested;
    bool noExtend, truncate;
    int movieFrames;
    size_t blocks;
  };
  const Case cases[] = {
      {"shorter than one chunk", 400, 0, true, false, 1, 0},
      {"requested fewer, truncate clear", 11025, 10, true, false, 25, 23},
      {"requested fewer, truncate set", 11025, 10, true, true, 10, 10},
      {"requested more, extension off", 11025, 40, true, false, 25, 23},
      {"requested more, extension on", 11025, 40, false, false, 40, 23},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const CqADWave wave = fnWaveFromSamples(fnTone(c.frames, 2, 1000), 2, 11025);
    CqSMovie movie;
    CqSoundStreamMaker(movie, wave, 24, c.requested, CqSoundStreamMaker::modeAdpcm, c.noExtend, c.truncate);
    EXPECT_EQ(movie.fnGetFrameCount(), c.movieFrames);
    ASSERT_TRUE(movie.fnGetSoundStream());
    const auto& has = movie.fnGetSoundStream()->m_hasBlock;
    // Counts only the blocks that carry sound. The frame count can grow or shrink while this count
    // stays 23 unless truncation cuts it to 10.
    EXPECT_EQ(size_t(std::count(has.begin(), has.end(), 1)), c.blocks);
  }
}

TEST(SoundStream, RawModeRefusesWhatSwfCannotCarry) {
  // Clears earlier records so that shown.size() counts only this test's two refusals.
  fnClearShownMessageBoxes();
  CqSMovie movie;
  CqADWave odd = fnWaveFromSamples(fnTone(8000, 1, 100), 1, 8000);
  CqSoundStreamMaker refused(movie, odd, 24, 0, 0, true, false);
  EXPECT_EQ(movie.fnGetSoundStream(), nullptr);
  EXPECT_EQ(movie.fnGetFrameCount(), 0);
  CqADWave deep;
  deep.fnSetFormat(1, 11025, 24);
  CqSoundStreamMaker refused2(movie, deep, 24, 0, 0, true, false);
  const auto shown = fnGetShownMessageBoxes();
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(fnUtf16ToUtf8(shown[0].m_strText), "Not support 8000 KH");
  EXPECT_EQ(fnUtf16ToUtf8(shown[1].m_strText), "Not support 24 bits");

  // Raw blocks are the chunks themselves; an extension is silence.
  const CqADWave wave = fnWaveFromSamples(fnTone(1000, 1, 3000), 1, 11025);
  // Raw mode with 1000 mono frames. A request of 6 frames and extension allowed give the movie
  // extra frames, but the computed count stays 3.
  CqSoundStreamMaker raw(movie, wave, 24, 6, 0, false, false);
  const CqSSoundStream* stream = movie.fnGetSoundStream();
  ASSERT_TRUE(stream);
  EXPECT_EQ(stream->m_nCompression, 0);
  EXPECT_EQ(raw.fnGetComputedFrameCount(), 3u);
  ASSERT_TRUE(stream->m_hasBlock[1]);
  EXPECT_TRUE(std::equal(stream->m_blocks[1].begin(), stream->m_blocks[1].end(),
                         wave.fnGetSamples().fnGetData() + 460 * 2));
  // Block 4 lies past the 1000 frames of sound, so it is 460 frames of 2-byte silence.
  EXPECT_EQ(stream->m_blocks[4], std::vector<uint8_t>(920, 0));

  CqSMovie untouched;
  // modeNothing computes no frames and adds no stream to the movie.
  CqSoundStreamMaker nothing(untouched, wave, 24, 0, CqSoundStreamMaker::modeNothing, true, false);
  EXPECT_EQ(nothing.fnGetComputedFrameCount(), 0u);
  EXPECT_EQ(untouched.fnGetSoundStream(), nullptr);
}

TEST(AdpcmEncoder, PacketHeadersCarryTheStartingIndexes) {
  CqAdpcmEncoder encoder;
  std::vector<uint8_t> out;
  // Stereo: equal first samples give index 1; a difference above the 63rd
  // step (2749) is index 63 in the file and in the encoder alike.
  const std::vector<int16_t> stereo{100, -5000, 100, 5000, 300, 0, 200, 0};
  encoder.fnEncode(out, reinterpret_cast<const uint8_t*>(stereo.data()), 16, 2, 4);
  CqBitCursor bits{out};
  EXPECT_EQ(bits.fnGet(2), 2u);
  EXPECT_EQ(int16_t(bits.fnGet(16)), 100);
  EXPECT_EQ(bits.fnGet(6), 1u);
  EXPECT_EQ(int16_t(bits.fnGet(16)), -5000);
  EXPECT_EQ(bits.fnGet(6), 63u);
  // 77 bits rounds up to 9 bytes: 2 header bits, 44 for the two channel headers, and 3 remaining
  // frames of 8 bits each.
  EXPECT_EQ(out.size(), (2 + 44 + 3 * 8 + 7) / 8u);

  // Mono: index 0 in every packet header.
  std::mt19937 random(7);
  std::vector<int16_t> mono(5000);
  for (auto& s : mono) s = int16_t(random());
  encoder.fnEncode(out, reinterpret_cast<const uint8_t*>(mono.data()), 16, 1, mono.size());
  CqBitCursor cursor{out};
  cursor.fnGet(2);
  EXPECT_EQ(int16_t(cursor.fnGet(16)), mono[0]);
  EXPECT_EQ(cursor.fnGet(6), 0u);
  // Skips the first packet: 2 header bits, 22 for its first sample and index, and 4095 codes of 4
  // bits. A new packet header follows at sample 4096.
  cursor.m_nBit = 2 + 22 + 4095 * 4;
  EXPECT_EQ(int16_t(cursor.fnGet(16)), mono[4096]);
  EXPECT_EQ(cursor.fnGet(6), 0u);

  // One frame: the header reads no second sample past the input.
  auto single = std::make_unique<uint8_t[]>(4);
  std::memset(single.get(), 0x40, 4);
  // A single stereo frame is 2 + 44 = 46 bits, which rounds up to 6 bytes. fnEncode returns that
  // size.
  EXPECT_EQ(encoder.fnEncode(out, single.get(), 16, 2, 1), 6u);
}

TEST(AdpcmEncoder, FfmpegDecodesTheEncodersReconstruction) {
  if (!fnHaveTool("ffmpeg") || !fnHaveTool("sox") || !fnHaveTool("espeak-ng"))
    GTEST_SKIP() << "ffmpeg, sox and espeak-ng are needed (scripts/install-deps.sh)";
  CqScratchFolder scratch;
  ASSERT_TRUE(fnMakeSpeechWav(scratch / "speech.wav", "The quick brown fox reads a magazine."));
  ASSERT_TRUE(fnMakeToneWav(scratch / "tone.wav", 1.5, 700));
  // Sharp steps at every packet start: stereo first differences above 2749.
  std::vector<int16_t> steps = fnTone(11025, 2, 9000);
  // At the start of each 460-frame block, the second frame jumps 4000 above the first on the left
  // and to -20000 on the right.
  for (size_t i = 0; i < steps.size(); i += 2 * 460) steps[i + 2] = int16_t(steps[i] + 4000), steps[i + 3] = -20000;
  struct Case {
    const char* name;
    CqADWave wave;
  };
  const Case cases[] = {
      {"speech", fnWaveFromFile(scratch / "speech.wav", 2, 11025)},
      {"tone", fnWaveFromFile(scratch / "tone.wav", 2, 11025)},
      {"steps", fnWaveFromSamples(steps, 2, 11025)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CqSMovie movie;
    movie.fnSetSize(100, 100);
    CqSoundStreamMaker(movie, c.wave, 24, 0, CqSoundStreamMaker::modeAdpcm, true, false);
    const auto path = scratch / "voice.tmp";
    CqSSaver::fnSave(path, movie);
    const auto decoded = fnFfmpegDecode(path, "swf");
    // This re-encodes each block and returns an empty vector if any block differs from the stored
    // one, which the next assertion catches.
    const auto expected = fnReconstruction(c.wave, *movie.fnGetSoundStream());
    ASSERT_FALSE(expected.empty());
    ASSERT_EQ(decoded.size(), expected.size());
    size_t differ = 0;
    for (size_t i = 0; i < decoded.size(); ++i)
      if (decoded[i] != expected[i]) {
        // Only at negative full scale, where the encoder stops at -32767.
        EXPECT_LE(std::abs(int(decoded[i]) - int(expected[i])), 1) << i;
        ++differ;
      }
    // At most one sample in a thousand may differ, each by at most 1.
    EXPECT_LE(differ, decoded.size() / 1000);

    // sox measures the round trip: the sound put in (as far as it is in the
    // movie) against what ffmpeg decoded.
    const auto original = scratch / "original.wav", roundTrip = scratch / "decoded.wav";
    auto header = fnMakeWaveHeader(fnMakePcmFormat(2, 11025, 16), uint32_t(decoded.size() * 2));
    std::vector<uint8_t> bytes = header;
    // Only as many original samples as were decoded are written, so both files cover the same
    // span.
    bytes.insert(bytes.end(), c.wave.fnGetSamples().fnGetData(), c.wave.fnGetSamples().fnGetData() + decoded.size() * 2);
    fnWriteTestFile(original, std::string(bytes.begin(), bytes.end()));
    bytes = header;
    const auto* d = reinterpret_cast<const uint8_t*>(decoded.data());
    bytes.insert(bytes.end(), d, d + decoded.size() * 2);
    fnWriteTestFile(roundTrip, std::string(bytes.begin(), bytes.end()));
    const auto log = scratch / "stats.txt";
    std::filesystem::remove(log);
    // The first sox call measures the original's level. The second mixes the original with the
    // negated round trip, so its RMS level is the error.
    ASSERT_EQ(fnRunProgram({"/bin/sh", "-c",
                            "sox '" + original.string() + "' -n stats 2>&1 | grep 'RMS lev dB'; sox -m -v 1 '" +
                                original.string() + "' -v -1 '" + roundTrip.string() +
                                "' -n stats 2>&1 | grep 'RMS lev dB'"},
                           log),
              0);
    double signal = 0, noise = 0;
    // Takes the first field of each RMS line and skips the other two, giving the signal and noise
    // levels in dB.
    ASSERT_EQ(std::sscanf(fnReadTestFile(log).c_str(), "RMS lev dB %lf %*f %*f RMS lev dB %lf", &signal, &noise), 2)
        << fnReadTestFile(log);
    RecordProperty(std::string(c.name) + "_snr_db", std::to_string(signal - noise));
    // The difference between the two dB levels is the signal-to-noise ratio, which is recorded and
    // must exceed 15 dB.
    EXPECT_GT(signal - noise, 15.0) << fnReadTestFile(log);
  }
}
