// Speech on espeak-ng through the sound output's WAV file backend, measured
// by sox; the low-pass resampler on sox's tones; the voice-name setting.
#include "platform/Speech.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <optional>
#include <sstream>

#include "AudioPeers.h"
#include "ChildProcess.h"
#include "ScratchFolder.h"
#include "TestPeers.h"
#include "Waiting.h"
#include "platform/EventLoop.h"
#include "platform/Resampler.h"
#include "platform/Text.h"
#include "platform/Wave.h"
#include "platform/Window.h"

namespace fs = std::filesystem;

namespace {

std::string fnOutputOf(const std::vector<std::string>& argv, const fs::path& log) {
  std::error_code error;
  fs::remove(log, error);  // the log gathers every run otherwise
  fnRunProgram(argv, log);
  std::ifstream in(log);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<int16_t> fnSamples(const std::vector<uint8_t>& data) {
  std::vector<int16_t> samples(data.size() / 2);
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = int16_t(data[2 * i] | (data[2 * i + 1] << 8));
  return samples;
}

double fnRms(std::span<const int16_t> samples) {
  double sum = 0;
  for (int16_t s : samples) sum += double(s) * s;
  return samples.empty() ? 0 : std::sqrt(sum / samples.size());
}

// Runs the loop, as the viewer does, until the voice has given the end of
// `stream`: each event posts the notify message to `window`, which wakes
// it. A timer wakes it too, only so that the guard against a hang can end
// the wait.
std::vector<CqSpeechEvent> fnRunUntilEnd(CqSpeechVoice& voice, CqWnd& window, uint64_t stream) {
  CqEventLoop& loop = CqEventLoop::fnGet();
  std::vector<CqSpeechEvent> events;
  bool ended = false;
  const auto until = std::chrono::steady_clock::now() + kHangGuard;
  loop.fnSetTimer(window.fnGetSafeHwnd(), 1, 1000);
  loop.fnRunUntil([&] {
    while (!ended)
      if (const auto event = voice.fnGetEvent()) {
        events.push_back(*event);
        ended = event->m_nEventId == SPEI_END_INPUT_STREAM && event->m_nStreamNumber == stream;
      } else {
        break;
      }
    return ended || std::chrono::steady_clock::now() > until;
  });
  loop.fnKillTimer(window.fnGetSafeHwnd(), 1);
  EXPECT_TRUE(ended) << "utterance " << stream << " did not end";
  return events;
}

class SpeechTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fnHaveTool("sox") || !fnHaveTool("soxi") || !fnHaveTool("espeak-ng"))
      GTEST_SKIP() << "sox and espeak-ng are needed (scripts/install-deps.sh)";
    if (!CqSpeechVoice::fnIsEngineInstalled()) GTEST_SKIP() << "espeak-ng has no data";
    ASSERT_TRUE(m_window.fnCreate(u"speech", 0, {}));
    m_voice.fnSetNotifyWindowMessage(m_window.fnGetSafeHwnd(), WM_APP);
    ASSERT_TRUE(m_voice.fnSetVoice("Name=TAMSO Male"));
  }
  void TearDown() override { m_window.DestroyWindow(); }

  std::vector<CqSpeechEvent> fnRunUntilEnd(uint64_t stream) { return ::fnRunUntilEnd(m_voice, m_window, stream); }

  CqScratchFolder m_scratch;
  fs::path m_wav = m_scratch / "speech.wav";
  CqScopedSetting m_output{"TAMSO_AUDIO_OUTPUT", "file:" + m_wav.string()};
  CqWnd m_window;
  CqSpeechVoice m_voice;
};

void fnExpectEvents(const std::vector<CqSpeechEvent>& events,
                    const std::vector<std::pair<uint32_t, uint64_t>>& expected) {
  ASSERT_EQ(events.size(), expected.size());
  for (size_t i = 0; i < events.size(); ++i) {
    EXPECT_EQ(events[i].m_nEventId, expected[i].first) << i;
    EXPECT_EQ(events[i].m_nStreamNumber, expected[i].second) << i;
  }
}

}  // namespace

// The engine starts once per process: each of these runs in a process of
// its own, where nothing started it before (and none leaves a failed start
// behind for the tests after it).
TEST(SpeechEngine, AMissingDataFolderIsNoEngine) {
  if (!fnGoOnInFreshProcess()) return;
  CqScopedSetting data("TAMSO_SPEECH_DATA", "/nonexistent/espeak-ng-data");
  EXPECT_FALSE(CqSpeechVoice::fnIsEngineInstalled());
  CqSpeechVoice voice;
  ASSERT_TRUE(voice.fnSetVoice("Name=TAMSO Male"));
  EXPECT_FALSE(voice.fnSpeak(u"Hello"));
  EXPECT_FALSE(voice.fnGetEvent());
}

TEST(SpeechEngine, AnEmptyDataFolderIsNoEngine) {
  if (!fnGoOnInFreshProcess()) return;
  CqScratchFolder scratch;
  CqScopedSetting data("TAMSO_SPEECH_DATA", scratch.fnPath().string());
  EXPECT_FALSE(CqSpeechVoice::fnIsEngineInstalled());
}

// Stopping speech and asking whether the engine is there never start the
// sound output (espeak-ng's probes the sound server, leaving its folders
// behind); an utterance with text does. The engine starts on the question.
TEST(SpeechEngine, StartsItsSoundOnlyForAnUtteranceWithText) {
  if (!fnHaveTool("espeak-ng")) GTEST_SKIP() << "espeak-ng is needed (scripts/install-deps.sh)";
  if (!fnGoOnInFreshProcess()) return;
  CqScopedSetting output("TAMSO_AUDIO_OUTPUT", "null");
  CqWnd window;
  ASSERT_TRUE(window.fnCreate(u"speech", 0, {}));
  CqSpeechVoice voice;
  voice.fnSetNotifyWindowMessage(window.fnGetSafeHwnd(), WM_APP);
  ASSERT_TRUE(voice.fnSetVoice("Name=TAMSO Male"));
  voice.fnPurge();
  EXPECT_FALSE(voice.fnGetEvent());
  EXPECT_FALSE(CqSpeechVoice::fnIsEngineAwake());
  EXPECT_FALSE(CqSpeechVoice::fnIsSoundAwake());

  if (!CqSpeechVoice::fnIsEngineInstalled()) GTEST_SKIP() << "espeak-ng has no data";
  EXPECT_TRUE(CqSpeechVoice::fnIsEngineAwake());
  EXPECT_FALSE(CqSpeechVoice::fnIsSoundAwake());

  uint64_t empty = 0, spoken = 0;
  ASSERT_TRUE(voice.fnSpeak(u"", &empty));
  fnExpectEvents(fnRunUntilEnd(voice, window, empty), {{SPEI_START_INPUT_STREAM, empty}, {SPEI_END_INPUT_STREAM, empty}});
  EXPECT_FALSE(CqSpeechVoice::fnIsSoundAwake());
  ASSERT_TRUE(voice.fnSpeak(u"Hello.", &spoken));
  fnExpectEvents(fnRunUntilEnd(voice, window, spoken),
                 {{SPEI_START_INPUT_STREAM, spoken}, {SPEI_END_INPUT_STREAM, spoken}});
  EXPECT_TRUE(CqSpeechVoice::fnIsSoundAwake());
  window.DestroyWindow();
}

TEST(Resampler, KeepsTheBandAndRemovesWhatWouldFoldBack) {
  if (!fnHaveTool("sox")) GTEST_SKIP() << "sox is needed";
  CqScratchFolder scratch;
  struct Case {
    int frequency;
    bool kept;
  } cases[] = {{440, true}, {3000, true}, {6000, true}, {9000, false}, {10500, false}};
  for (const Case& c : cases) {
    const fs::path tone = scratch / ("tone" + std::to_string(c.frequency) + ".wav");
    ASSERT_TRUE(fnMakeToneWav(tone, 1.0, c.frequency, 1, 22050, 0.5));
    const auto input = fnSamples(fnWavData(tone));
    CqResampler resampler(22050, 16000);
    std::vector<int16_t> out;
    // In uneven pieces, as the engine hands them over.
    for (size_t at = 0; at < input.size();) {
      const size_t n = std::min<size_t>(input.size() - at, 317 + at % 1000);
      resampler.fnPush(std::span(input).subspan(at, n), out);
      at += n;
    }
    resampler.fnFlush(out);
    EXPECT_EQ(out.size(), (input.size() * 320 + 440) / 441) << c.frequency;
    const double ratio = fnRms(std::span(out).subspan(800, out.size() - 1600)) /
                         fnRms(std::span(input).subspan(1100, input.size() - 2200));
    if (c.kept)
      EXPECT_NEAR(ratio, 1.0, 0.02) << c.frequency;
    else
      EXPECT_LT(ratio, 0.001) << c.frequency;  // below -60 dB
  }
}

// Outputs made one at a time (a piece of one input sample never makes a run
// of eight) and outputs made in runs are the same samples, whatever the
// pieces: espeak-ng's speech, and a full-scale square wave whose ringing
// is clamped.
TEST(Resampler, GivesTheSameSamplesInAnyPieces) {
  if (!fnHaveTool("sox") || !fnHaveTool("espeak-ng")) GTEST_SKIP() << "sox and espeak-ng are needed";
  CqScratchFolder scratch;
  const fs::path speech = scratch / "speech.wav";
  struct Rates {
    unsigned from, to;
  } const rates[] = {{22050, 16000}, {44100, 16000}, {8000, 11025}, {48000, 44100}};
  for (const Rates& r : rates) {
    SCOPED_TRACE(std::to_string(r.from) + " to " + std::to_string(r.to));
    ASSERT_TRUE(fnMakeSpeechWav(speech, "Every sample of the page, read aloud.", 1, int(r.from)));
    std::vector<int16_t> square(r.from / 2);
    for (size_t i = 0; i < square.size(); ++i) square[i] = (i / 37) % 2 ? 32767 : -32768;
    for (const std::vector<int16_t>& input : {fnSamples(fnWavData(speech)), square}) {
      std::vector<int16_t> whole, single, uneven;
      CqResampler resampler(r.from, r.to);
      resampler.fnPush(input, whole);
      resampler.fnFlush(whole);
      for (size_t at = 0; at < input.size(); ++at) resampler.fnPush(std::span(input).subspan(at, 1), single);
      resampler.fnFlush(single);
      for (size_t at = 0; at < input.size();) {
        const size_t n = std::min<size_t>(input.size() - at, 1 + at % 101);
        resampler.fnPush(std::span(input).subspan(at, n), uneven);
        at += n;
      }
      resampler.fnFlush(uneven);
      ASSERT_EQ(whole.size(), (uint64_t(input.size()) * r.to + r.from - 1) / r.from);
      EXPECT_TRUE(whole == single);
      EXPECT_TRUE(whole == uneven);
    }
  }
}

TEST(SpeechVoices, NamesMapToEspeakVoicesThroughTheSetting) {
  {
    CqScopedSetting none("TAMSO_SPEECH_VOICES", "TAMSO Male=en;TAMSO Male/zh=cmn;TAMSO Male/zh-hk=yue");
    EXPECT_EQ(CqSpeechVoice::fnMapVoice("TAMSO Male"), "en");
    EXPECT_EQ(CqSpeechVoice::fnMapVoice("tamso male", "zh"), "cmn");
    EXPECT_EQ(CqSpeechVoice::fnMapVoice("TAMSO Male", "zh-HK"), "yue");
    EXPECT_EQ(CqSpeechVoice::fnMapVoice("TAMSO Male", "fr"), "en");
    EXPECT_EQ(CqSpeechVoice::fnMapVoice("TAMSO Female"), std::nullopt);
  }
  CqScopedSetting other("TAMSO_SPEECH_VOICES", " Reader = en-us ; broken ; Reader/de=de");
  EXPECT_EQ(CqSpeechVoice::fnMapVoice("Reader"), "en-us");
  EXPECT_EQ(CqSpeechVoice::fnMapVoice("Reader", "de"), "de");
  CqSpeechVoice voice;
  EXPECT_TRUE(voice.fnSetVoice("Gender=Male;Name=Reader"));
  EXPECT_FALSE(voice.fnSetVoice("Name=TAMSO Male"));
}

// espeak-ng carries something of an utterance into the next (a text comes
// out a few per cent longer after another one): this compares a first
// utterance with its command line's, in a process of its own.
TEST_F(SpeechTest, SpeaksSixteenKilohertzMonoAsLongAsEspeakItself) {
  if (!fnGoOnInFreshProcess()) return;
  const std::string text = "Reading the page aloud, one sentence at a time.";
  uint64_t stream = 0;
  ASSERT_TRUE(m_voice.fnSpeak(fnUtf8ToUtf16(text), &stream));
  fnExpectEvents(fnRunUntilEnd(stream), {{SPEI_START_INPUT_STREAM, stream}, {SPEI_END_INPUT_STREAM, stream}});
  EXPECT_FALSE(m_voice.fnIsSpeaking());

  const fs::path log = m_scratch / "soxi.txt";
  EXPECT_EQ(fnOutputOf({"soxi", "-r", m_wav.string()}, log), "16000\n");
  EXPECT_EQ(fnOutputOf({"soxi", "-c", m_wav.string()}, log), "1\n");
  EXPECT_EQ(fnOutputOf({"soxi", "-b", m_wav.string()}, log), "16\n");
  const std::string stat = fnOutputOf({"sh", "-c", "sox '" + m_wav.string() + "' -n stat 2>&1"}, log);
  const size_t rms = stat.find("RMS     amplitude:");
  ASSERT_NE(rms, std::string::npos) << stat;
  EXPECT_GT(std::stod(stat.substr(rms + 18)), 0.01) << stat;

  const fs::path reference = m_scratch / "reference.wav";
  ASSERT_TRUE(fnMakeSpeechWav(reference, text, 1, 16000));
  const double ours = double(fnWavData(m_wav).size()), theirs = double(fnWavData(reference).size());
  EXPECT_NEAR(ours / theirs, 1.0, 0.01);  // espeak-ng's own pause at the end included
}

// The purge is ordered against the sound by a device whose writes wait at a
// gate: the voice is held inside its first write while the window queues
// another page, asks for the engine and purges; only then does the write
// go on.
TEST_F(SpeechTest, PurgeStopsWithinABufferAndEmptyUtterancesHaveEvents) {
  CqWaveOutModel output(kHangGuard);
  output.fnShutGate();
  uint64_t first = 0, second = 0;
  ASSERT_TRUE(m_voice.fnSpeak(u"This is a long text that would take many seconds to speak, so it is stopped "
                              u"early, long before its end, by a purge from the window.",
                              &first));
  ASSERT_TRUE(output.fnWaitForWrites(1, kHangGuard));
  // Neither waits for the sound of the page being spoken.
  ASSERT_TRUE(m_voice.fnSpeak(u"Never spoken.", &second));
  EXPECT_TRUE(CqSpeechVoice::fnIsEngineInstalled());
  EXPECT_TRUE(m_voice.fnIsSpeaking());
  m_voice.fnPurge();
  output.fnLetThrough(1);

  fnExpectEvents(fnRunUntilEnd(first), {{SPEI_START_INPUT_STREAM, first}, {SPEI_END_INPUT_STREAM, first}});
  EXPECT_FALSE(m_voice.fnIsSpeaking());
  EXPECT_EQ(output.fnGetWriteCount(), 1u);  // nothing written after the purge
  EXPECT_LT(output.fnGetBytesPlayed(), 32000u * 2);  // far from the whole text
  EXPECT_EQ(output.fnGetCloseCount(), 1u);
  EXPECT_FALSE(output.fnGaveUp());

  // The purged page went without events: the next utterance's come next.
  output.fnOpenGate();
  uint64_t empty = 0;
  ASSERT_TRUE(m_voice.fnSpeak(u"", &empty));
  EXPECT_GT(empty, second);
  fnExpectEvents(fnRunUntilEnd(empty), {{SPEI_START_INPUT_STREAM, empty}, {SPEI_END_INPUT_STREAM, empty}});
  EXPECT_EQ(output.fnGetOpenCount(), 1u);  // an empty utterance opens no device
}

// A page asked for while another is being spoken is queued behind it: it is
// taken while the first is held inside a write of its sound, and spoken
// after it on a device of its own.
TEST_F(SpeechTest, AnUtteranceAskedForWhileOneIsSpokenFollowsIt) {
  CqWaveOutModel output(kHangGuard);
  output.fnShutGate();
  uint64_t first = 0, second = 0;
  ASSERT_TRUE(m_voice.fnSpeak(u"The first page is read to its end.", &first));
  ASSERT_TRUE(output.fnWaitForWrites(1, kHangGuard));
  ASSERT_TRUE(m_voice.fnSpeak(u"Then the second one.", &second));
  output.fnOpenGate();

  fnExpectEvents(fnRunUntilEnd(second), {{SPEI_START_INPUT_STREAM, first},
                                         {SPEI_END_INPUT_STREAM, first},
                                         {SPEI_START_INPUT_STREAM, second},
                                         {SPEI_END_INPUT_STREAM, second}});
  EXPECT_FALSE(m_voice.fnIsSpeaking());
  EXPECT_EQ(output.fnGetOpenCount(), 2u);
  EXPECT_EQ(output.fnGetCloseCount(), 2u);
  EXPECT_FALSE(output.fnGaveUp());
}
