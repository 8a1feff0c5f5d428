// Speech on espeak-ng through the sound output's WAV file backend, measured
// by sox; the low-pass resampler on sox's tones; the voice-name setting.
#include "platform/Speech.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include "AudioPeers.h"
#include "ScratchFolder.h"
#include "TestPeers.h"
#include "platform/Resampler.h"
#include "platform/Text.h"
#include "platform/Wave.h"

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

// Waits (real time) until the voice has given the end of `stream`.
std::vector<CqSpeechEvent> fnWaitForEnd(CqSpeechVoice& voice, uint64_t stream,
                                        std::chrono::seconds limit = std::chrono::seconds(30)) {
  std::vector<CqSpeechEvent> events;
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    while (auto event = voice.fnGetEvent()) events.push_back(*event);
    if (!events.empty() && events.back().m_nEventId == SPEI_END_INPUT_STREAM &&
        events.back().m_nStreamNumber == stream)
      break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return events;
}

class SpeechTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fnHaveTool("sox") || !fnHaveTool("soxi") || !fnHaveTool("espeak-ng"))
      GTEST_SKIP() << "sox and espeak-ng are needed (scripts/install-deps.sh)";
    if (!CqSpeechVoice::fnIsEngineInstalled()) GTEST_SKIP() << "espeak-ng has no data";
  }
  CqScratchFolder m_scratch;
  fs::path m_wav = m_scratch / "speech.wav";
  CqScopedSetting m_output{"TAMSO_AUDIO_OUTPUT", "file:" + m_wav.string()};
};

}  // namespace

// The engine starts once per process (ctest runs each test in its own):
// these come first so that a whole run of the program sees them too.
TEST(SpeechEngine, AMissingDataFolderIsNoEngine) {
  CqScopedSetting data("TAMSO_SPEECH_DATA", "/nonexistent/espeak-ng-data");
  EXPECT_FALSE(CqSpeechVoice::fnIsEngineInstalled());
  CqSpeechVoice voice;
  ASSERT_TRUE(voice.fnSetVoice("Name=TAMSO Male"));
  EXPECT_FALSE(voice.fnSpeak(u"Hello"));
  EXPECT_FALSE(voice.fnGetEvent());
}

TEST(SpeechEngine, AnEmptyDataFolderIsNoEngine) {
  CqScratchFolder scratch;
  CqScopedSetting data("TAMSO_SPEECH_DATA", scratch.fnPath().string());
  EXPECT_FALSE(CqSpeechVoice::fnIsEngineInstalled());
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

TEST_F(SpeechTest, SpeaksSixteenKilohertzMonoAsLongAsEspeakItself) {
  CqSpeechVoice voice;
  ASSERT_TRUE(voice.fnSetVoice("Name=TAMSO Male"));
  const std::string text = "Reading the page aloud, one sentence at a time.";
  uint64_t stream = 0;
  ASSERT_TRUE(voice.fnSpeak(fnUtf8ToUtf16(text), &stream));
  const auto events = fnWaitForEnd(voice, stream);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].m_nEventId, SPEI_START_INPUT_STREAM);
  EXPECT_EQ(events[0].m_nStreamNumber, stream);
  EXPECT_FALSE(voice.fnIsSpeaking());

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

TEST_F(SpeechTest, PurgeStopsWithinABufferAndEmptyUtterancesHaveEvents) {
  CqSpeechVoice voice;
  ASSERT_TRUE(voice.fnSetVoice("Name=TAMSO Male"));
  uint64_t first = 0, second = 0;
  ASSERT_TRUE(voice.fnSpeak(u"This is a long text that would take many seconds to speak, so it is stopped "
                            u"early, long before its end, by a purge from the window.",
                            &first));
  ASSERT_TRUE(voice.fnSpeak(u"Never spoken.", &second));
  // Once sound is under way, stop it.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  std::optional<CqSpeechEvent> started;
  while (!started && std::chrono::steady_clock::now() < until) {
    started = voice.fnGetEvent();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_TRUE(started);
  EXPECT_EQ(started->m_nEventId, SPEI_START_INPUT_STREAM);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const auto stopAt = std::chrono::steady_clock::now();
  voice.fnPurge();
  const auto events = fnWaitForEnd(voice, first);
  EXPECT_LT(std::chrono::steady_clock::now() - stopAt, std::chrono::milliseconds(400));
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].m_nEventId, SPEI_END_INPUT_STREAM);
  EXPECT_LT(fnWavData(m_wav).size(), 32000u * 2);  // far from the whole text
  EXPECT_FALSE(voice.fnIsSpeaking());
  EXPECT_FALSE(voice.fnGetEvent());  // the queued one went without events

  uint64_t empty = 0;
  ASSERT_TRUE(voice.fnSpeak(u"", &empty));
  const auto emptyEvents = fnWaitForEnd(voice, empty);
  ASSERT_EQ(emptyEvents.size(), 2u);
  EXPECT_EQ(emptyEvents[0].m_nEventId, SPEI_START_INPUT_STREAM);
  EXPECT_EQ(emptyEvents[1].m_nStreamNumber, empty);
}

