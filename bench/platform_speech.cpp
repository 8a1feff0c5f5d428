// Speaking a page: the viewer's speech path (the voice's thread, espeak-ng,
// the resampler to 16 kHz and the sound output) beside espeak-ng's synthesis
// alone of the same text with the same voice. Goal: BM_SpeakPage/0 within
// 1.1 times BM_SpeakPage/1, on a loaded machine too. The output is the null
// device without real-time pacing, so both measure work, not the length of
// the sound. The processor time is the whole process's: the voice speaks on
// threads of its own. On a busy machine compare the two with
// --benchmark_enable_random_interleaving=true and many repetitions, and
// take the median of several runs. Under heavy load the real times tell
// more about the scheduler than the work: espeak-ng alone runs on the busy
// benchmark thread, the voice on one that wakes for each page and is given
// the processor sooner; the processor times compare the work.
#include <benchmark/benchmark.h>
#include <espeak-ng/espeak_ng.h>
#include <espeak-ng/speak_lib.h>

#include <cstdlib>
#include <string>

#include "platform/EventLoop.h"
#include "platform/Speech.h"
#include "platform/Text.h"

namespace {

// A page of text as the viewer hands it to the voice (spaces made ")").
std::string fnPageText() {
  const std::string sentence = "The quick reader turns the page and reads on, line after line, until the chapter ends. ";
  std::string page;
  for (int i = 0; i < 6; ++i) page += sentence;
  for (char& c : page)
    if (c == ' ') c = ')';
  return page;
}

int64_t g_nSamples = 0;
int fnDiscard(short*, int samples, espeak_EVENT*) {
  g_nSamples += samples;
  return 0;
}

void BM_SpeakPage(benchmark::State& state) {
  setenv("TAMSO_AUDIO_OUTPUT", "null", 1);
  setenv("TAMSO_AUDIO_PACE", "none", 1);
  if (!CqSpeechVoice::fnIsEngineInstalled()) return state.SkipWithError("espeak-ng does not start");
  const std::string text = fnPageText();
  if (state.range(0) == 0) {
    // As the viewer has it: the voice announces its events with a message
    // to a window, and the interface thread's loop reads them.
    CqWnd window;
    window.fnCreate(u"bench", 0, {});
    CqSpeechVoice voice;
    voice.fnSetNotifyWindowMessage(window.fnGetSafeHwnd(), WM_APP);
    if (!voice.fnSetVoice("Name=TAMSO Male")) return state.SkipWithError("no voice");
    const std::u16string page = fnUtf8ToUtf16(text);
    for (auto _ : state) {
      uint64_t stream = 0;
      voice.fnSpeak(page, &stream);
      bool ended = false;
      CqEventLoop::fnGet().fnRunUntil([&] {
        while (const auto event = voice.fnGetEvent())
          ended |= event->m_nEventId == SPEI_END_INPUT_STREAM && event->m_nStreamNumber == stream;
        return ended;
      });
    }
  } else {
    // The engine's sound output starts with its first utterance: one short
    // one through a voice first, so that espeak-ng is ready to synthesise.
    {
      CqWnd window;
      window.fnCreate(u"bench", 0, {});
      CqSpeechVoice voice;
      voice.fnSetNotifyWindowMessage(window.fnGetSafeHwnd(), WM_APP);
      uint64_t stream = 0;
      if (!voice.fnSetVoice("Name=TAMSO Male") || !voice.fnSpeak(u"Ready.", &stream))
        return state.SkipWithError("no voice");
      bool ended = false;
      CqEventLoop::fnGet().fnRunUntil([&] {
        while (const auto event = voice.fnGetEvent())
          ended |= event->m_nEventId == SPEI_END_INPUT_STREAM && event->m_nStreamNumber == stream;
        return ended;
      });
    }
    // The engine's one callback becomes a sink; the voice sets its own
    // again for each utterance.
    espeak_SetSynthCallback(fnDiscard);
    g_nSamples = 0;
    if (espeak_ng_SetVoiceByName("en") != ENS_OK) return state.SkipWithError("no voice");
    for (auto _ : state)
      espeak_ng_Synthesize(text.c_str(), text.size() + 1, 0, POS_CHARACTER, 0, espeakCHARS_UTF8 | espeakENDPAUSE,
                           nullptr, nullptr);
  }
  state.counters["characters"] = double(text.size());
  if (state.range(0) == 1) state.counters["seconds"] = double(g_nSamples) / espeak_ng_GetSampleRate() / state.iterations();
}
BENCHMARK(BM_SpeakPage)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

}  // namespace
