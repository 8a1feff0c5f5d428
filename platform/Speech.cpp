#include "platform/Speech.h"

#include <espeak-ng/espeak_ng.h>
#include <espeak-ng/speak_lib.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <span>
#include <vector>

#include "platform/Driver.h"
#include "platform/EventLoop.h"
#include "platform/Resampler.h"
#include "platform/Text.h"
#include "platform/Wave.h"

namespace {

constexpr unsigned kOutputRate = 16000;
// An utterance's sound goes out in buffers: its first one of 500 ms, so
// that sound starts as soon as that much is made, then 2 s ones, each one
// hand-over to the audio thread.
constexpr size_t kFirstBufferSamples = kOutputRate / 2;
constexpr size_t kBufferSamples = kOutputRate * 2;
constexpr int kBuffersInFlight = 4;

// A buffer of the engine's ring: its samples and its header.
struct CqSoundBuffer {
  std::vector<int16_t> m_samples;
  CqWaveHeader m_header;
};

std::string fnSetting(const char* name, const char* fallback) {
  const char* v = std::getenv(name);
  return v ? v : fallback;
}

struct CqSynthContext;
thread_local CqSynthContext* t_context = nullptr;
int fnSynthCallback(short* wav, int samples, espeak_EVENT* events);

// espeak-ng is one engine per process: synthesis goes through this lock.
// Starting it does not: whether the engine is there is known once it has
// started, without waiting for an utterance being spoken. The engine starts
// in two steps: its data, which is all a question of its presence needs,
// and its sound output (espeak-ng's output set-up, which also probes the
// sound server, and the resampler and buffers), left to the first utterance
// with text.
class CqEngine {
 public:
  static CqEngine& fnGet() {
    static CqEngine engine;
    return engine;
  }
  std::mutex m_mutex;

  // Starts the engine once, with the data folder the setting names then
  // (espeak-ng does not start cleanly again in one process); true when it
  // runs.
  bool fnStart() {
    std::call_once(m_once, [this] {
      m_bStarted = fnStartOnce();
      m_bTried.store(true);
    });
    return m_bStarted;
  }
  // Starts the sound output once, under m_mutex; true when it runs.
  bool fnStartSoundLocked() {
    if (!m_bSoundTried.load()) {
      m_bSound = fnStartSoundOnce();
      m_bSoundTried.store(true);
    }
    return m_bSound;
  }
  bool fnWasTried() const { return m_bTried.load(); }
  bool fnWasSoundTried() const { return m_bSoundTried.load(); }

  std::optional<CqResampler> m_resampler;  // the engine's rate to the output's
  // The buffers in flight and the one being filled.
  std::array<CqSoundBuffer, kBuffersInFlight + 1> m_ring;

 private:
  bool fnStartOnce() {
    const std::string path = fnSetting("TAMSO_SPEECH_DATA", "");
    // espeak-ng would fall back to its own data for a folder that is not
    // there; a setting that names one means no engine.
    std::error_code error;
    if (!path.empty() && !std::filesystem::is_directory(path, error)) return false;
    espeak_ng_InitializePath(path.empty() ? nullptr : path.c_str());
    espeak_ng_ERROR_CONTEXT context = nullptr;
    if (espeak_ng_Initialize(&context) != ENS_OK) {
      espeak_ng_ClearErrorContext(&context);
      return false;
    }
    return true;
  }
  bool fnStartSoundOnce() {
    if (espeak_ng_InitializeOutput(ENOUTPUT_MODE_SYNCHRONOUS, 100, nullptr) != ENS_OK) return false;
    const int rate = espeak_ng_GetSampleRate();
    if (rate <= 0) return false;
    // One filter and one ring of buffers for the engine's life: the
    // filter's table costs as much as the filtering of a sentence.
    m_resampler.emplace(unsigned(rate), kOutputRate);
    // Room for a whole buffer and what a piece of the engine's sound (100 ms
    // as started here) adds beyond its end.
    for (CqSoundBuffer& buffer : m_ring) buffer.m_samples.reserve(kBufferSamples + kOutputRate / 4);
    return true;
  }
  std::once_flag m_once;
  bool m_bStarted = false;
  std::atomic<bool> m_bTried{false};
  std::atomic<bool> m_bSoundTried{false};
  bool m_bSound = false;  // under m_mutex
};

// One utterance on its way to the sound output. The resampler writes
// straight into the ring's buffer being filled; a buffer is played as it
// fills, and what lies beyond its end begins the next one.
struct CqSynthContext {
  CqResampler& m_resampler;
  std::span<CqSoundBuffer> m_ring;
  const std::atomic<uint64_t>& m_generation;
  const uint64_t m_nGeneration;
  CqHWaveOut m_device = CqHWaveOut::none;
  // The voice's: a purge wakes a wait for buffers in flight at once.
  std::mutex& m_mutex;
  std::condition_variable& m_cv;
  int m_nInFlight = 0;     // written, their done notice not yet delivered
  size_t m_nWritten = 0;   // buffers written

  // A purged utterance leaves the filter midway: each starts it anew.
  CqSynthContext(CqEngine& engine, const std::atomic<uint64_t>& generation, uint64_t current, std::mutex& mutex,
                 std::condition_variable& cv)
      : m_resampler(*engine.m_resampler), m_ring(engine.m_ring), m_generation(generation),
        m_nGeneration(current), m_mutex(mutex), m_cv(cv) {
    m_resampler.fnReset();
    fnFilling().m_samples.clear();
  }

  bool fnPurged() const { return m_generation.load() != m_nGeneration; }
  CqSoundBuffer& fnFilling() { return m_ring[m_nWritten % m_ring.size()]; }
  size_t fnTarget() const { return m_nWritten ? kBufferSamples : kFirstBufferSamples; }

  void fnOnDone() {
    std::lock_guard lock(m_mutex);
    --m_nInFlight;
    m_cv.notify_all();
  }
  // Waits until fewer than `limit` buffers are in flight or the utterance
  // was purged (then false).
  bool fnWaitInFlight(int limit) {
    std::unique_lock lock(m_mutex);
    m_cv.wait(lock, [&] { return fnPurged() || m_nInFlight < limit; });
    return !fnPurged();
  }
  // Plays the first `count` samples of the buffer being filled; false when
  // purged or the device fails.
  bool fnWrite(size_t count) {
    // With fewer than kBuffersInFlight in flight, the buffer after this one
    // (the oldest of the ring) is back.
    if (!fnWaitInFlight(kBuffersInFlight)) return false;
    CqSoundBuffer& buffer = fnFilling();
    std::vector<int16_t>& next = m_ring[(m_nWritten + 1) % m_ring.size()].m_samples;
    next.assign(buffer.m_samples.begin() + ptrdiff_t(count), buffer.m_samples.end());
    buffer.m_samples.resize(count);
    CqWaveHeader& header = buffer.m_header;
    header.m_pData = reinterpret_cast<uint8_t*>(buffer.m_samples.data());
    header.m_nBufferLength = uint32_t(count * sizeof(int16_t));
    // Each buffer is prepared once on the utterance's device.
    if (m_nWritten < m_ring.size()) {
      header.m_nFlags = 0;
      if (fnWaveOutPrepareHeader(m_device, header) != MMSYSERR_NOERROR) return false;
    }
    {
      std::lock_guard lock(m_mutex);
      ++m_nInFlight;
    }
    if (fnWaveOutWrite(m_device, header) != MMSYSERR_NOERROR) {
      std::lock_guard lock(m_mutex);
      --m_nInFlight;
      return false;
    }
    ++m_nWritten;
    return true;
  }
  bool fnWriteFull() {
    while (fnFilling().m_samples.size() >= fnTarget())
      if (!fnWrite(fnTarget())) return false;
    return true;
  }
  // Plays what is left once the engine is through.
  void fnFinish() {
    m_resampler.fnFlush(fnFilling().m_samples);
    if (fnWriteFull() && !fnFilling().m_samples.empty()) fnWrite(fnFilling().m_samples.size());
  }
  // Waits until the sound has been played through (true) or purged. An
  // output that took its buffers at once has given the last one back
  // already: closing then delivers its notices, with no wait before.
  bool fnWaitPlayed() {
    if (!m_nWritten) return true;
    CqSoundBuffer& last = m_ring[(m_nWritten - 1) % m_ring.size()];
    if (fnWaveOutUnprepareHeader(m_device, last.m_header) == MMSYSERR_NOERROR) return true;
    return fnWaitInFlight(1);
  }
  // Gives back what the device holds and closes it.
  void fnClose(bool played) {
    if (!played) fnWaveOutReset(m_device);
    for (size_t i = 0; i < std::min(m_nWritten, m_ring.size()); ++i)
      fnWaveOutUnprepareHeader(m_device, m_ring[i].m_header);
    fnWaveOutClose(m_device);
  }
};

int fnSynthCallback(short* wav, int samples, espeak_EVENT*) {
  CqSynthContext* context = t_context;
  if (!context) return 1;
  if (context->fnPurged()) return 1;  // stops the synthesis
  if (wav && samples > 0) {
    context->m_resampler.fnPush(std::span<const int16_t>(wav, size_t(samples)), context->fnFilling().m_samples);
    if (!context->fnWriteFull()) return 1;
  }
  return 0;
}

std::string fnTrim(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return std::string(s);
}

}  // namespace

bool CqSpeechVoice::fnIsEngineInstalled() { return CqEngine::fnGet().fnStart(); }

bool CqSpeechVoice::fnIsEngineAwake() { return CqEngine::fnGet().fnWasTried(); }

bool CqSpeechVoice::fnIsSoundAwake() { return CqEngine::fnGet().fnWasSoundTried(); }

std::optional<std::string> CqSpeechVoice::fnMapVoice(std::string_view name, std::string_view language) {
  const std::string setting =
      fnSetting("TAMSO_SPEECH_VOICES", "TAMSO Male=en;TAMSO Male/zh=cmn;TAMSO Male/zh-hk=yue");
  std::optional<std::string> plain, forLanguage;
  std::string_view rest = setting;
  while (!rest.empty()) {
    const size_t end = rest.find(';');
    const std::string_view entry = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
    const size_t eq = entry.find('=');
    if (eq == std::string_view::npos) continue;
    std::string key = fnTrim(entry.substr(0, eq));
    const std::string voice = fnTrim(entry.substr(eq + 1));
    std::string keyLanguage;
    if (const size_t slash = key.find('/'); slash != std::string::npos) {
      keyLanguage = fnTrim(std::string_view(key).substr(slash + 1));
      key = fnTrim(std::string_view(key).substr(0, slash));
    }
    if (voice.empty() || !fnEqualNoCase(std::string_view(key), name)) continue;
    if (keyLanguage.empty()) {
      if (!plain) plain = voice;
    } else if (!language.empty() && fnEqualNoCase(std::string_view(keyLanguage), language)) {
      if (!forLanguage) forLanguage = voice;
    }
  }
  return forLanguage ? forLanguage : plain;
}

CqSpeechVoice::CqSpeechVoice() : m_thread([this] { fnRun(); }) {}

CqSpeechVoice::~CqSpeechVoice() {
  {
    std::lock_guard lock(m_mutex);
    m_bQuit = true;
    m_queue.clear();
    ++m_nGeneration;
  }
  m_cv.notify_all();
  fnWakeSound();
  m_thread.join();
}

void CqSpeechVoice::fnSetNotifyWindowMessage(CqHwnd hWnd, uint32_t message) {
  std::lock_guard lock(m_mutex);
  m_hNotify = hWnd;
  m_nNotifyMessage = message;
}

bool CqSpeechVoice::fnSetVoice(std::string_view attributes, std::string_view language) {
  // "Name=..." among ";"-separated attributes.
  std::string_view rest = attributes, name;
  while (!rest.empty()) {
    const size_t end = rest.find(';');
    const std::string_view entry = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
    const size_t eq = entry.find('=');
    if (eq != std::string_view::npos && fnEqualNoCase(std::string_view(fnTrim(entry.substr(0, eq))), "name"))
      name = entry.substr(eq + 1);
  }
  const auto voice = fnMapVoice(fnTrim(name), language);
  if (!voice) return false;
  std::lock_guard lock(m_mutex);
  m_strVoice = *voice;
  return true;
}

bool CqSpeechVoice::fnSpeak(std::u16string_view text, uint64_t* stream) {
  if (!fnIsEngineInstalled()) return false;
  std::string voice;
  uint64_t number;
  std::string utf8 = fnUtf16ToUtf8(text);
  {
    std::lock_guard lock(m_mutex);
    if (m_strVoice.empty()) return false;
    voice = m_strVoice;
    number = m_nNextStream++;
    m_queue.push_back({number, voice, utf8});
  }
  if (stream) *stream = number;
  CqDriver::fnTrace("speech " + voice + " " + utf8);
  m_cv.notify_all();
  return true;
}

void CqSpeechVoice::fnPurge() {
  {
    std::lock_guard lock(m_mutex);
    m_queue.clear();
    ++m_nGeneration;
  }
  CqDriver::fnTrace("speech purge");
  m_cv.notify_all();
  fnWakeSound();
}

void CqSpeechVoice::fnWakeSound() {
  // Taken once, so a wait that has just found the utterance not purged is
  // asleep before the notice.
  { std::lock_guard lock(m_soundMutex); }
  m_soundCv.notify_all();
}

std::optional<CqSpeechEvent> CqSpeechVoice::fnGetEvent() {
  std::lock_guard lock(m_mutex);
  if (m_events.empty()) return std::nullopt;
  CqSpeechEvent event = m_events.front();
  m_events.pop_front();
  return event;
}

bool CqSpeechVoice::fnIsSpeaking() const {
  std::lock_guard lock(m_mutex);
  return m_bBusy || !m_queue.empty();
}

void CqSpeechVoice::fnQueueEvent(uint32_t id, uint64_t stream) {
  CqHwnd hWnd;
  uint32_t message;
  {
    std::lock_guard lock(m_mutex);
    m_events.push_back({id, stream});
    // Whoever reads the end finds the voice idle unless more is queued.
    if (id == SPEI_END_INPUT_STREAM) m_bBusy = false;
    hWnd = m_hNotify;
    message = m_nNotifyMessage;
  }
  if (message) CqEventLoop::fnGet().fnPostMessage(hWnd, message, 0, 0);
}

void CqSpeechVoice::fnRun() {
  std::unique_lock lock(m_mutex);
  for (;;) {
    m_cv.wait(lock, [&] { return m_bQuit || !m_queue.empty(); });
    if (m_bQuit) return;
    Utterance utterance = std::move(m_queue.front());
    m_queue.pop_front();
    m_bBusy = true;
    const uint64_t generation = m_nGeneration;
    lock.unlock();
    fnQueueEvent(SPEI_START_INPUT_STREAM, utterance.m_nStream);
    fnSpeakOne(utterance, generation);
    fnQueueEvent(SPEI_END_INPUT_STREAM, utterance.m_nStream);
    lock.lock();
  }
}

void CqSpeechVoice::fnSpeakOne(const Utterance& utterance, uint64_t generation) {
  if (utterance.m_strText.empty()) return;
  CqEngine& engine = CqEngine::fnGet();
  if (!engine.fnStart()) return;
  std::lock_guard engineLock(engine.m_mutex);
  if (!engine.fnStartSoundLocked()) return;
  CqSynthContext context(engine, m_nGeneration, generation, m_soundMutex, m_soundCv);
  if (fnWaveOutOpen(&context.m_device, fnMakePcmFormat(1, kOutputRate, 16),
                    [&context](uint32_t message, CqWaveHeader*) {
                      if (message == WOM_DONE) context.fnOnDone();
                    }) != MMSYSERR_NOERROR)
    return;
  bool played = false;
  if (espeak_ng_SetVoiceByName(utterance.m_strVoice.c_str()) == ENS_OK) {
    // Set for each utterance: the engine has one callback for the process.
    espeak_SetSynthCallback(fnSynthCallback);
    t_context = &context;
    espeak_ng_Synthesize(utterance.m_strText.c_str(), utterance.m_strText.size() + 1, 0, POS_CHARACTER, 0,
                         espeakCHARS_UTF8 | espeakENDPAUSE, nullptr, nullptr);
    t_context = nullptr;
    if (!context.fnPurged()) context.fnFinish();
    played = context.fnWaitPlayed();
  }
  context.fnClose(played);
}
