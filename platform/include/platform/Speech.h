// Speech synthesis on espeak-ng, spoken through the sound output (Wave.h) at
// 16 kHz, 16 bits, mono: espeak-ng's 22,050 Hz passes a low-pass resampler.
//
// A voice speaks its utterances in order on a thread of its own; the caller
// never waits for sound. Each utterance gives two events, its start and its
// end (an empty utterance too; a purged one that had started ends at once).
// When an event is queued the voice posts its notify message to its notify
// window; the owner then reads the events with fnGetEvent on its thread.
// A purge drops the queue and silences the output at once: the synthesis
// stops and the device gives back what it holds. Speaking and asking
// whether the engine is installed never wait for an utterance's sound.
//
// Settings:
//   TAMSO_SPEECH_DATA    espeak-ng's data folder (default: its own). The
//                        engine starts once per process, at first use, and
//                        counts as installed when it starts with its data.
//                        Its sound output (espeak-ng's, which probes the
//                        sound server, and the voice's) starts only with
//                        the first utterance that has text.
//   TAMSO_SPEECH_VOICES  voice names to espeak-ng voices, "name=voice"
//                        entries separated by ";", a name may be followed
//                        by "/" and a language ("zh", "zh-hk") for texts in
//                        it. Default:
//                        "TAMSO Male=en;TAMSO Male/zh=cmn;TAMSO Male/zh-hk=yue"
// Under a driver each utterance is a transcript line, "speech <voice> <text>"
// (the text in UTF-8), and a purge is "speech purge".
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "platform/Window.h"

inline constexpr uint32_t SPEI_START_INPUT_STREAM = 1;
inline constexpr uint32_t SPEI_END_INPUT_STREAM = 2;

struct CqSpeechEvent {
  uint32_t m_nEventId = 0;   // SPEI_START_INPUT_STREAM or SPEI_END_INPUT_STREAM
  uint64_t m_nStreamNumber = 0;  // the utterance, counted from 1
};

class CqSpeechVoice {
 public:
  CqSpeechVoice();
  ~CqSpeechVoice();
  CqSpeechVoice(const CqSpeechVoice&) = delete;
  CqSpeechVoice& operator=(const CqSpeechVoice&) = delete;

  // True when espeak-ng starts with its data. Starts the engine, not its
  // sound output.
  static bool fnIsEngineInstalled();
  // Whether this process has started the engine (a question of presence
  // or an utterance) and its sound output (an utterance with text), tried
  // whether it worked or not: what a session that speaks nothing leaves
  // asleep.
  static bool fnIsEngineAwake();
  static bool fnIsSoundAwake();
  // The espeak-ng voice a voice name maps to (for a language, "" for none),
  // or nothing when the setting names no such voice.
  static std::optional<std::string> fnMapVoice(std::string_view name, std::string_view language = {});

  // Events are announced by posting `message` (wParam 0, lParam 0) to `hWnd`.
  void fnSetNotifyWindowMessage(CqHwnd hWnd, uint32_t message);
  // Chooses the voice named in SAPI-style attributes ("Name=TAMSO Male");
  // false when the setting maps no voice to it.
  bool fnSetVoice(std::string_view attributes, std::string_view language = {});
  // Queues an utterance (plain UTF-16 text); false without a voice or
  // engine. Returns its stream number in `stream` when given.
  bool fnSpeak(std::u16string_view text, uint64_t* stream = nullptr);
  // Drops queued utterances and stops the one being spoken.
  void fnPurge();
  // The next queued event, if any.
  std::optional<CqSpeechEvent> fnGetEvent();
  // True while an utterance is queued or being spoken.
  bool fnIsSpeaking() const;

 private:
  struct Utterance {
    uint64_t m_nStream;
    std::string m_strVoice;
    std::string m_strText;  // UTF-8
  };
  void fnRun();
  void fnSpeakOne(const Utterance& utterance, uint64_t generation);
  // Queues an event and announces it; the end of an utterance leaves the
  // voice idle in the same step.
  void fnQueueEvent(uint32_t id, uint64_t stream);
  void fnWakeSound();

  mutable std::mutex m_mutex;
  std::condition_variable m_cv;
  std::deque<Utterance> m_queue;
  std::deque<CqSpeechEvent> m_events;
  std::string m_strVoice;
  CqHwnd m_hNotify{};
  uint32_t m_nNotifyMessage = 0;
  uint64_t m_nNextStream = 1;
  bool m_bBusy = false;
  bool m_bQuit = false;
  std::atomic<uint64_t> m_nGeneration{0};
  // The sound of the utterance being spoken waits on these for its buffers.
  std::mutex m_soundMutex;
  std::condition_variable m_soundCv;
  std::thread m_thread;
};
