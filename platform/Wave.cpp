/*
 * Implements a wave output and input interface over backends chosen from environment variables:
 * ALSA, with one I/O thread per device; null and file devices, paced by the event loop's tick
 * count or unpaced; and a test model whose gate holds writes. Open devices are registered under
 * handles in a process-wide audio system. Its thread moves the clocked devices along and delivers
 * each device's notices (open, done, close) to its callback in order, outside its lock. Reset and
 * close wait until the device's notices are delivered, except on the audio thread. fnWaveWait and
 * fnWaveSync let the interface thread drive paced devices. The file also parses and writes WAVE
 * headers and keeps a table of wave resources.
 */
#include "platform/Endian.h"
#include "platform/Wave.h"

#include "Alsa.h"
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <thread>

#include "platform/EventLoop.h"
#include "platform/Files.h"

struct CqWaveOutModel::CqState {
  // How long a write waits at a shut gate before the gate gives up and opens.
  const std::chrono::milliseconds m_guard;
  mutable std::mutex m_mutex;
  mutable std::condition_variable m_cv;
  bool m_bShut = false, m_bGaveUp = false;
  size_t m_nLetThrough = 0;  // writes the shut gate still lets pass
  size_t m_nWrites = 0, m_nOpens = 0, m_nCloses = 0;
  // Sum of the buffer lengths that passed the gate, reported as the bytes played.
  uint64_t m_nBytes = 0;

  explicit CqState(std::chrono::milliseconds guard) : m_guard(guard) {}
  // A write of `bytes` reaches the gate and goes on once it may.
  void fnPassGate(uint32_t bytes) {
    std::unique_lock lock(m_mutex);
    // The write is counted and announced before it waits, so fnWaitForWrites sees a writer that is
    // now held at the gate.
    ++m_nWrites;
    m_cv.notify_all();
    // The deadline is fixed once, so spurious wakeups do not extend it. On timeout the gate opens
    // for good and m_bGaveUp is set, which frees every later writer as well.
    const auto until = std::chrono::steady_clock::now() + m_guard;
    while (m_bShut && !m_nLetThrough) {
      if (m_cv.wait_until(lock, until) == std::cv_status::timeout && m_bShut && !m_nLetThrough) {
        m_bGaveUp = true;
        m_bShut = false;
      }
    }
    // A let-through pass is used up only while the gate is shut.
    if (m_bShut) --m_nLetThrough;
    m_nBytes += bytes;
  }
  // Increments the counter chosen by member pointer under the lock, for example m_nCloses.
  void fnCount(size_t CqState::*counter) {
    std::lock_guard lock(m_mutex);
    ++(this->*counter);
  }
};

namespace {

std::mutex g_modelMutex;
// A weak pointer, so the model object's lifetime decides whether opens use it; once it is gone,
// outputs use the configured backend.
std::weak_ptr<CqWaveOutModel::CqState> g_outputModel;

std::shared_ptr<CqWaveOutModel::CqState> fnOutputModel() {
  std::lock_guard lock(g_modelMutex);
  return g_outputModel.lock();
}

// model: a CqWaveOutModel's device, an unpaced null output behind its gate.
enum class CqBackend { alsa, null, file, model };

struct CqBackendSetting {
  CqBackend m_kind = CqBackend::alsa;
  std::filesystem::path m_path;
  bool m_bUnpaced = false;  // output taken as fast as it comes (measurements)
};

// An unset or unrecognised value leaves ALSA; "file:" is followed by the path. The pace variable
// is read only when the backend variable is set, and the device ignores it for inputs and ALSA.
CqBackendSetting fnReadBackend(const char* name) {
  CqBackendSetting setting;
  const char* v = std::getenv(name);
  if (!v) return setting;
  const std::string value = v;
  if (value == "null") {
    setting.m_kind = CqBackend::null;
  } else if (value.starts_with("file:")) {
    setting.m_kind = CqBackend::file;
    setting.m_path = value.substr(5);
  }
  const char* pace = std::getenv("TAMSO_AUDIO_PACE");
  setting.m_bUnpaced = pace && std::string_view(pace) == "none";
  return setting;
}

std::string fnAlsaDeviceName() {
  const char* v = std::getenv("TAMSO_ALSA_DEVICE");
  // An unset or empty variable selects "default".
  return v && *v ? v : "default";
}

bool fnIsPlayableFormat(const CqWaveFormat& f) {
  // Example: 2 channels of 16 bits at 44100 Hz need a block align of 4 and 176400 bytes per
  // second.
  return f.m_nFormatTag == kWaveFormatPcm && f.m_nChannels >= 1 && f.m_nChannels <= 8 &&
         (f.m_nBitsPerSample == 8 || f.m_nBitsPerSample == 16) && f.m_nSamplesPerSec >= 1000 &&
         f.m_nSamplesPerSec <= 384000 && f.m_nBlockAlign == f.m_nChannels * f.m_nBitsPerSample / 8 &&
         f.m_nAvgBytesPerSec == uint32_t(f.m_nBlockAlign) * f.m_nSamplesPerSec;
}

uint64_t fnNow() { return CqEventLoop::fnGet().fnGetTickCount(); }

class CqDevice;

// The layer's audio thread: delivers the devices' notices and moves the
// paced (null and file) devices along the loop's clock.
class CqAudioSystem {
 public:
  static CqAudioSystem& fnGet() {
    // Lives for the process, like the sound system it stands for; its
    // thread never holds anything a process exit must release.
    static CqAudioSystem* system = new CqAudioSystem;
    return *system;
  }

  uint64_t fnAdd(std::shared_ptr<CqDevice> device);
  std::shared_ptr<CqDevice> fnFind(uint64_t handle, bool input);
  void fnRemove(uint64_t handle);
  void fnPost(const std::shared_ptr<CqDevice>& device, uint32_t message, CqWaveHeader* header);
  // Waits until every notice `device` posted has been delivered (not on the
  // audio thread).
  void fnDrain(const CqDevice& device);
  void fnSync();
  void fnWake() { m_cv.notify_all(); }
  bool fnIsAudioThread() const { return std::this_thread::get_id() == m_thread.get_id(); }
  std::optional<uint64_t> fnNextDue();

 private:
  // The shared pointer keeps a device alive until its notice is delivered, even after it has left
  // m_devices.
  struct CqNotice {
    std::shared_ptr<CqDevice> m_device;
    uint32_t m_nMessage;
    CqWaveHeader* m_pHeader;
  };
  // m_thread is declared last, so the members it uses are constructed before the thread starts.
  CqAudioSystem() : m_thread([this] { fnRun(); }) {}
  void fnRun();
  // Processes the clocked devices once; true when anything was posted.
  bool fnProcessPaced(uint64_t now);
  // The devices the clock moves.
  std::vector<std::shared_ptr<CqDevice>> fnDevices();

  std::mutex m_mutex;
  std::condition_variable m_cv;
  std::deque<CqNotice> m_notices;
  std::map<uint64_t, std::shared_ptr<CqDevice>> m_devices;
  // Handles count up from 0x5000 and are not reused; fnOpenDevice reports 0 when nothing was
  // opened.
  uint64_t m_nNextHandle = 0x5000;
  // A sync request is done once m_nSyncDone reaches its number.
  uint64_t m_nSyncRequested = 0, m_nSyncDone = 0;
  std::thread m_thread;
};

class CqDevice : public std::enable_shared_from_this<CqDevice> {
 public:
  // Unpaced applies only to null or file outputs; inputs and ALSA ignore it.
  CqDevice(bool input, const CqWaveFormat& format, CqWaveCallback callback, CqBackend kind, bool unpaced = false,
           std::shared_ptr<CqWaveOutModel::CqState> model = nullptr)
      : m_bInput(input), m_format(format), m_callback(std::move(callback)), m_kind(kind),
        m_bUnpaced(unpaced && !input && kind != CqBackend::alsa), m_pModel(std::move(model)) {}
  ~CqDevice() {
    if (m_fd >= 0) ::close(m_fd);
    if (m_pcm) snd_pcm_close(m_pcm);
  }

  uint32_t fnOpen(const CqBackendSetting& setting);
  uint32_t fnPrepare(CqWaveHeader& header);
  uint32_t fnUnprepare(CqWaveHeader& header);
  uint32_t fnQueue(CqWaveHeader& header);
  uint32_t fnPause();
  uint32_t fnRestart();
  uint32_t fnStart();
  uint32_t fnReset();
  uint32_t fnClose();
  // Paced devices: does what the clock has made due; true when it posted.
  bool fnProcess(uint64_t now);
  // Milliseconds until the head buffer completes, or nullopt when nothing is pending.
  std::optional<uint64_t> fnDue(uint64_t now);
  bool fnIsPaced() const { return m_kind != CqBackend::alsa; }
  // A paced device that the clock moves: not an unpaced output, which
  // takes each buffer as it is written and leaves the audio thread nothing
  // to do but deliver its notices.
  bool fnIsClocked() const { return fnIsPaced() && !m_bUnpaced; }

  uint64_t m_nHandle = 0;
  const bool m_bInput;
  const CqWaveFormat m_format;
  const CqWaveCallback m_callback;
  // Notices posted and delivered; when they are equal, the callback has seen every notice.
  std::atomic<uint64_t> m_nPosted{0}, m_nDelivered{0};

 private:
  void fnPost(uint32_t message, CqWaveHeader* header) {
    CqAudioSystem::fnGet().fnPost(shared_from_this(), message, header);
  }
  void fnDone(CqWaveHeader* header) {
    // The flags change before posting, so the callback sees the buffer as done.
    header->m_nFlags = (header->m_nFlags & ~WHDR_INQUEUE) | WHDR_DONE;
    fnPost(m_bInput ? WIM_DATA : WOM_DONE, header);
  }
  bool fnProcessLocked(uint64_t now);
  // Processes a paced device on the caller's thread; an unpaced output
  // needs no clock (nor the loop's lock to read it).
  void fnProcessNowLocked() { fnProcessLocked(fnIsClocked() ? fnNow() : 0); }
  // Wakes the device's I/O thread and the audio thread after a change.
  uint32_t fnWakeAll() {
    m_cv.notify_all();
    CqAudioSystem::fnGet().fnWake();
    return MMSYSERR_NOERROR;
  }
  // A run anchors the clock: bytes due equal the run's start bytes plus the bytes the elapsed time
  // covers.
  void fnStartRun(uint64_t now) {
    m_bRunning = true;
    m_nRunStartMs = now;
    m_nRunStartBytes = m_nBytes;
  }
  void fnWriteFile(const uint8_t* data, size_t n);
  void fnFinishFile();
  // ALSA: the thread that feeds or drains the device.
  void fnAlsaThread();
  // Waits until the ALSA thread is out of its unlocked read or write, so the ALSA calls that
  // follow do not overlap it.
  void fnWaitIdleIo(std::unique_lock<std::mutex>& lock) {
    m_cv.wait(lock, [&] { return !m_bInIo; });
  }

  const CqBackend m_kind;
  const bool m_bUnpaced;  // a null or file output that takes its buffers at once
  const std::shared_ptr<CqWaveOutModel::CqState> m_pModel;
  std::mutex m_mutex;
  std::condition_variable m_cv;
  std::deque<CqWaveHeader*> m_queue;
  bool m_bClosed = false;
  bool m_bPaused = false;   // output
  bool m_bStarted = false;  // input
  // Paced devices: a run of the clock from m_nRunStartMs at byte m_nRunStartBytes.
  bool m_bRunning = false;
  uint64_t m_nRunStartMs = 0, m_nRunStartBytes = 0, m_nBytes = 0;
  uint32_t m_nHeadOffset = 0;  // output: bytes of the head buffer played
  // File output.
  int m_fd = -1;
  uint64_t m_nFileBytes = 0;
  bool m_bFileFailed = false;
  // File input: the microphone's samples.
  std::vector<uint8_t> m_mic;
  size_t m_nMicStart = 0, m_nMicLength = 0;
  uint64_t m_nMicPos = 0;
  // ALSA.
  snd_pcm_t* m_pcm = nullptr;
  std::thread m_io;
  bool m_bInIo = false;
};

uint32_t CqDevice::fnOpen(const CqBackendSetting& setting) {
  if (m_kind == CqBackend::file && m_bInput) {
    // The whole file is read, up to 2^31 bytes. Tag, channels, rate and bits must match the
    // request.
    auto bytes = fnReadWholeFile(setting.m_path, 1ull << 31);
    if (!bytes) return kWaveErrSystem | uint32_t(errno ? errno : ENOENT);
    const auto wave = fnParseWaveFile(*bytes);
    if (!wave) return WAVERR_BADFORMAT;
    const CqWaveFormat& f = wave->m_format;
    if (f.m_nFormatTag != m_format.m_nFormatTag || f.m_nChannels != m_format.m_nChannels ||
        f.m_nSamplesPerSec != m_format.m_nSamplesPerSec || f.m_nBitsPerSample != m_format.m_nBitsPerSample)
      return WAVERR_BADFORMAT;
    // The samples are kept as an offset and a length into the buffer that m_mic takes over.
    m_nMicStart = size_t(wave->m_samples.data() - bytes->data());
    m_nMicLength = wave->m_samples.size();
    m_mic = std::move(*bytes);
  } else if (m_kind == CqBackend::file) {
    m_fd = ::open(setting.m_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (m_fd < 0) return kWaveErrSystem | uint32_t(errno);
    // Written with a data length of zero; fnFinishFile rewrites the header with the real length at
    // close.
    const auto header = fnMakeWaveHeader(m_format, 0);
    if (::write(m_fd, header.data(), header.size()) != ssize_t(header.size())) {
      const int err = errno ? errno : EIO;
      ::close(m_fd);
      m_fd = -1;
      return kWaveErrSystem | uint32_t(err);
    }
  } else if (m_kind == CqBackend::alsa) {
    fnQuietAlsa();
    int err = snd_pcm_open(&m_pcm, fnAlsaDeviceName().c_str(),
                           m_bInput ? SND_PCM_STREAM_CAPTURE : SND_PCM_STREAM_PLAYBACK, 0);
    if (err < 0) {
      m_pcm = nullptr;
      return kWaveErrAlsa | uint32_t(-err);
    }
    // 8-bit samples are unsigned and 16-bit samples are signed little-endian, interleaved, with
    // resampling allowed and a latency of 100000 microseconds.
    err = snd_pcm_set_params(m_pcm, m_format.m_nBitsPerSample == 8 ? SND_PCM_FORMAT_U8 : SND_PCM_FORMAT_S16_LE,
                             SND_PCM_ACCESS_RW_INTERLEAVED, m_format.m_nChannels, m_format.m_nSamplesPerSec, 1,
                             100000);
    if (err < 0) {
      snd_pcm_close(m_pcm);
      m_pcm = nullptr;
      return kWaveErrAlsa | uint32_t(-err);
    }
    // The I/O thread starts only once the parameters are set.
    m_io = std::thread([this] { fnAlsaThread(); });
  }
  return MMSYSERR_NOERROR;
}

uint32_t CqDevice::fnPrepare(CqWaveHeader& header) {
  // A zero-length buffer may have no data.
  if (!header.m_pData && header.m_nBufferLength) return MMSYSERR_INVALPARAM;
  header.m_nFlags |= WHDR_PREPARED;
  return MMSYSERR_NOERROR;
}

uint32_t CqDevice::fnUnprepare(CqWaveHeader& header) {
  std::lock_guard lock(m_mutex);
  // A queued header cannot be unprepared.
  if (std::find(m_queue.begin(), m_queue.end(), &header) != m_queue.end()) return WAVERR_STILLPLAYING;
  header.m_nFlags &= ~WHDR_PREPARED;
  return MMSYSERR_NOERROR;
}

uint32_t CqDevice::fnQueue(CqWaveHeader& header) {
  if (!(header.m_nFlags & WHDR_PREPARED)) return WAVERR_UNPREPARED;
  // The model's gate is passed before the device lock is taken, so a held writer does not block
  // the device's other calls.
  if (m_pModel) m_pModel->fnPassGate(header.m_nBufferLength);
  {
    std::lock_guard lock(m_mutex);
    if (m_bClosed) return MMSYSERR_INVALHANDLE;
    if (std::find(m_queue.begin(), m_queue.end(), &header) != m_queue.end()) return WAVERR_STILLPLAYING;
    header.m_nFlags = (header.m_nFlags & ~WHDR_DONE) | WHDR_INQUEUE;
    if (m_bInput) header.m_nBytesRecorded = 0;
    // The loop count is cleared unless this buffer begins a loop.
    if (!m_bInput && !(header.m_nFlags & WHDR_BEGINLOOP)) header.m_nLoops = 0;
    m_queue.push_back(&header);
    // An unpaced output takes the buffer during this call and posts its done notice at once.
    if (fnIsPaced()) fnProcessNowLocked();
  }
  return fnWakeAll();
}

uint32_t CqDevice::fnPause() {
  std::unique_lock lock(m_mutex);
  if (m_bPaused) return MMSYSERR_NOERROR;
  // Processing first counts the bytes that were due before the pause.
  if (fnIsPaced()) fnProcessNowLocked();
  m_bPaused = true;
  m_bRunning = false;
  if (m_pcm) {
    fnWaitIdleIo(lock);
    // When pausing fails, the queued samples are dropped instead.
    if (snd_pcm_pause(m_pcm, 1) < 0) snd_pcm_drop(m_pcm);
  }
  return MMSYSERR_NOERROR;
}

uint32_t CqDevice::fnRestart() {
  {
    std::unique_lock lock(m_mutex);
    if (!m_bPaused) return MMSYSERR_NOERROR;
    m_bPaused = false;
    if (m_pcm && snd_pcm_state(m_pcm) == SND_PCM_STATE_PAUSED) {
      if (snd_pcm_pause(m_pcm, 0) < 0) snd_pcm_prepare(m_pcm);
    } else if (m_pcm) {
      snd_pcm_prepare(m_pcm);
    }
    // The run was stopped, so processing starts a new run at the current time.
    if (fnIsPaced()) fnProcessNowLocked();
  }
  return fnWakeAll();
}

uint32_t CqDevice::fnStart() {
  {
    std::lock_guard lock(m_mutex);
    if (m_bStarted) return MMSYSERR_NOERROR;
    m_bStarted = true;
    // An input's clock starts here and not at queueing.
    if (fnIsPaced()) fnStartRun(fnNow());
    if (m_pcm) snd_pcm_start(m_pcm);
  }
  return fnWakeAll();
}

uint32_t CqDevice::fnReset() {
  {
    std::unique_lock lock(m_mutex);
    // Bytes already due are moved first; then every queued buffer, even a partly filled one, comes
    // back as done, in order.
    if (fnIsPaced()) fnProcessNowLocked();
    if (m_pcm) {
      // Cleared before waiting, so the input thread does not start another read.
      m_bStarted = false;
      fnWaitIdleIo(lock);
      snd_pcm_drop(m_pcm);
      snd_pcm_prepare(m_pcm);
    }
    m_bStarted = false;
    m_bPaused = false;
    m_bRunning = false;
    m_nHeadOffset = 0;
    while (!m_queue.empty()) {
      CqWaveHeader* header = m_queue.front();
      m_queue.pop_front();
      fnDone(header);
    }
  }
  auto& system = CqAudioSystem::fnGet();
  system.fnWake();
  // Waits for the done notices to reach the callback; on the audio thread this would wait on
  // itself.
  if (!system.fnIsAudioThread()) system.fnDrain(*this);
  return MMSYSERR_NOERROR;
}

uint32_t CqDevice::fnClose() {
  {
    std::unique_lock lock(m_mutex);
    // A device with queued buffers cannot close.
    if (!m_queue.empty()) return WAVERR_STILLPLAYING;
    m_bClosed = true;
  }
  if (m_pModel) m_pModel->fnCount(&CqWaveOutModel::CqState::m_nCloses);
  m_cv.notify_all();
  // The I/O thread sees m_bClosed after the notify and exits before the PCM is closed.
  if (m_io.joinable()) m_io.join();
  if (m_pcm) {
    // An output first plays out what the device still holds.
    if (!m_bInput) snd_pcm_drain(m_pcm);
    snd_pcm_close(m_pcm);
    m_pcm = nullptr;
  }
  fnFinishFile();
  // Posted before removal; the notice's shared pointer keeps the device alive until it is
  // delivered.
  fnPost(m_bInput ? WIM_CLOSE : WOM_CLOSE, nullptr);
  auto& system = CqAudioSystem::fnGet();
  system.fnRemove(m_nHandle);
  if (!system.fnIsAudioThread()) system.fnDrain(*this);
  return MMSYSERR_NOERROR;
}

void CqDevice::fnWriteFile(const uint8_t* data, size_t n) {
  if (m_fd < 0 || m_bFileFailed) return;
  while (n) {
    const ssize_t w = ::write(m_fd, data, n);
    // Retries interrupted writes and loops on partial writes.
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      m_bFileFailed = true;  // a full disk ends the file; playing goes on
      return;
    }
    data += w, n -= size_t(w), m_nFileBytes += uint64_t(w);
  }
}

void CqDevice::fnFinishFile() {
  if (m_fd < 0) return;
  // The data length is capped so the RIFF size, data plus 36, fits in 32 bits.
  const auto header = fnMakeWaveHeader(m_format, uint32_t(std::min<uint64_t>(m_nFileBytes, 0xFFFFFFFFu - 36)));
  (void)!::pwrite(m_fd, header.data(), header.size(), 0);
  ::close(m_fd);
  m_fd = -1;
}

bool CqDevice::fnProcess(uint64_t now) {
  std::lock_guard lock(m_mutex);
  return fnProcessLocked(now);
}

bool CqDevice::fnProcessLocked(uint64_t now) {
  if (!fnIsPaced() || m_bClosed) return false;
  const uint64_t rate = m_format.m_nAvgBytesPerSec;
  const uint64_t align = m_format.m_nBlockAlign;
  bool posted = false;
  if (!m_bInput) {
    if (m_bPaused || m_queue.empty()) {
      m_bRunning = false;
      return false;
    }
    if (!m_bRunning) fnStartRun(now);
    const uint64_t due =
        m_bUnpaced ? UINT64_MAX : m_nRunStartBytes + (now - m_nRunStartMs) * rate / 1000 / align * align;
    while (!m_queue.empty()) {
      CqWaveHeader* head = m_queue.front();
      const uint32_t left = head->m_nBufferLength - std::min(m_nHeadOffset, head->m_nBufferLength);
      // A buffer with nothing left completes even when no byte is due.
      if (left && m_nBytes >= due) break;
      const uint32_t n = uint32_t(std::min<uint64_t>(left, due - std::min(due, m_nBytes)));
      fnWriteFile(head->m_pData + m_nHeadOffset, n);
      m_nHeadOffset += n;
      m_nBytes += n;
      if (m_nHeadOffset < head->m_nBufferLength) break;
      m_nHeadOffset = 0;
      const bool looping = (head->m_nFlags & (WHDR_BEGINLOOP | WHDR_ENDLOOP)) == (WHDR_BEGINLOOP | WHDR_ENDLOOP);
      // A buffer with both loop flags replays while more than one loop remains; 0xFFFFFFFF loops
      // without end, and an empty buffer does not loop.
      if (looping && head->m_nLoops > 1 && head->m_nBufferLength) {
        if (head->m_nLoops != 0xFFFFFFFF) --head->m_nLoops;
        continue;
      }
      m_queue.pop_front();
      fnDone(head);
      posted = true;
    }
    // The run ends with the queue, so the next write starts a fresh run and does not catch up on
    // the idle time.
    if (m_queue.empty()) m_bRunning = false;
    return posted;
  }
  if (!m_bStarted) return false;
  const uint64_t due = m_nRunStartBytes + (now - m_nRunStartMs) * rate / 1000 / align * align;
  while (m_nBytes < due) {
    if (m_queue.empty()) {
      // A client still busy with a notice gets the sound kept for it, as a
      // driver's buffer would; one with nothing queued loses it.
      if (m_nPosted > m_nDelivered) break;
      // The microphone position skips ahead by the sound that is discarded.
      m_nMicPos += due - m_nBytes;
      m_nBytes = due;
      break;
    }
    CqWaveHeader* head = m_queue.front();
    const uint32_t n =
        uint32_t(std::min<uint64_t>(head->m_nBufferLength - head->m_nBytesRecorded, due - m_nBytes));
    uint8_t* out = head->m_pData + head->m_nBytesRecorded;
    // Silence is 0x80 for unsigned 8-bit samples and 0 for 16-bit samples.
    const uint8_t silence = m_format.m_nBitsPerSample == 8 ? 0x80 : 0;
    for (uint32_t i = 0; i < n;) {
      // Recorded samples are copied while they last; past their end the buffer is filled with
      // silence.
      if (m_nMicPos + i < m_nMicLength) {
        const size_t take = size_t(std::min<uint64_t>(n - i, m_nMicLength - (m_nMicPos + i)));
        std::memcpy(out + i, m_mic.data() + m_nMicStart + m_nMicPos + i, take);
        i += uint32_t(take);
      } else {
        std::memset(out + i, silence, n - i);
        i = n;
      }
    }
    head->m_nBytesRecorded += n;
    m_nBytes += n;
    m_nMicPos += n;
    // An input buffer completes only when it is full.
    if (head->m_nBytesRecorded == head->m_nBufferLength) {
      m_queue.pop_front();
      fnDone(head);
      posted = true;
    }
  }
  return posted;
}

std::optional<uint64_t> CqDevice::fnDue(uint64_t now) {
  std::lock_guard lock(m_mutex);
  if (!fnIsPaced() || m_bClosed || m_queue.empty()) return std::nullopt;
  const uint64_t rate = m_format.m_nAvgBytesPerSec;
  uint64_t target;
  if (m_bInput) {
    if (!m_bStarted) return std::nullopt;
    const CqWaveHeader* head = m_queue.front();
    target = m_nBytes + (head->m_nBufferLength - head->m_nBytesRecorded);
  } else {
    if (m_bPaused) return std::nullopt;
    // An unpaced output is due at once.
    if (m_bUnpaced) return 0;
    const CqWaveHeader* head = m_queue.front();
    const uint64_t left = head->m_nBufferLength - std::min(m_nHeadOffset, head->m_nBufferLength);
    // When no run is going, this is the whole head's duration, rounded up: 44100 bytes at 176400
    // per second give 250 ms.
    if (!m_bRunning) return (left * 1000 + rate - 1) / rate;
    target = m_nBytes + left;
  }
  // The millisecond at which the target byte is reached, rounded up; a time already passed gives
  // 0.
  const uint64_t at = m_nRunStartMs + ((target - m_nRunStartBytes) * 1000 + rate - 1) / rate;
  return at > now ? at - now : 0;
}

void CqDevice::fnAlsaThread() {
  const size_t align = m_format.m_nBlockAlign;
  // One period is 20 ms of frames, at least one frame.
  const size_t period = std::max<size_t>(1, m_format.m_nSamplesPerSec / 50);  // 20 ms
  std::vector<uint8_t> scratch(period * align);
  std::unique_lock lock(m_mutex);
  for (;;) {
    m_cv.wait(lock, [&] {
      return m_bClosed || (m_bInput ? m_bStarted : (!m_queue.empty() && !m_bPaused));
    });
    if (m_bClosed) return;
    // An input with no buffer queued reads into scratch, and those samples are lost.
    CqWaveHeader* head = m_queue.empty() ? nullptr : m_queue.front();
    uint8_t* data = scratch.data();
    size_t frames = period;
    if (head) {
      const uint32_t done = m_bInput ? head->m_nBytesRecorded : m_nHeadOffset;
      data = head->m_pData + done;
      // Only whole frames are transferred; less than one block left gives zero frames, and the
      // buffer then completes below.
      frames = std::min<size_t>(period, (head->m_nBufferLength - done) / align);
    }
    snd_pcm_sframes_t n = 0;
    if (frames) {
      // The lock is released during I/O; m_bInIo makes pause and reset wait for the I/O to finish.
      m_bInIo = true;
      lock.unlock();
      n = m_bInput ? snd_pcm_readi(m_pcm, data, frames) : snd_pcm_writei(m_pcm, data, frames);
      // An error the device cannot recover from gives -1, and the thread sleeps 20 ms so it does
      // not spin.
      if (n < 0) n = snd_pcm_recover(m_pcm, int(n), 1) < 0 ? -1 : 0;
      if (n < 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
      lock.lock();
      m_bInIo = false;
      m_cv.notify_all();
    }
    // A reset while the device worked gave the buffer back already.
    if (!head || m_queue.empty() || m_queue.front() != head) continue;
    // A failed transfer counts the whole request as done, except for input, which records nothing.
    const size_t bytes = n < 0 ? (frames ? frames * align : 0) : size_t(n) * align;
    if (m_bInput) {
      head->m_nBytesRecorded += uint32_t(n < 0 ? 0 : bytes);
      // An input buffer completes when less than one frame of room remains.
      if (head->m_nBytesRecorded + align <= head->m_nBufferLength) continue;
    } else {
      // A device that fails is treated as having played, so playing ends.
      m_nHeadOffset += uint32_t(bytes);
      if (m_nHeadOffset + align <= head->m_nBufferLength) continue;
      m_nHeadOffset = 0;
      const bool looping = (head->m_nFlags & (WHDR_BEGINLOOP | WHDR_ENDLOOP)) == (WHDR_BEGINLOOP | WHDR_ENDLOOP);
      if (looping && head->m_nLoops > 1) {
        if (head->m_nLoops != 0xFFFFFFFF) --head->m_nLoops;
        continue;
      }
    }
    m_queue.pop_front();
    fnDone(head);
  }
}

uint64_t CqAudioSystem::fnAdd(std::shared_ptr<CqDevice> device) {
  std::lock_guard lock(m_mutex);
  const uint64_t handle = m_nNextHandle++;
  device->m_nHandle = handle;
  m_devices[handle] = std::move(device);
  return handle;
}

std::shared_ptr<CqDevice> CqAudioSystem::fnFind(uint64_t handle, bool input) {
  std::lock_guard lock(m_mutex);
  const auto it = m_devices.find(handle);
  // A handle of the other direction is rejected.
  if (it == m_devices.end() || it->second->m_bInput != input) return nullptr;
  return it->second;
}

void CqAudioSystem::fnRemove(uint64_t handle) {
  std::lock_guard lock(m_mutex);
  m_devices.erase(handle);
}

std::vector<std::shared_ptr<CqDevice>> CqAudioSystem::fnDevices() {
  std::lock_guard lock(m_mutex);
  std::vector<std::shared_ptr<CqDevice>> devices;
  for (const auto& [handle, device] : m_devices)
    if (device->fnIsClocked()) devices.push_back(device);
  return devices;
}

void CqAudioSystem::fnPost(const std::shared_ptr<CqDevice>& device, uint32_t message, CqWaveHeader* header) {
  {
    std::lock_guard lock(m_mutex);
    // Counted under the same lock that fnDrain waits with.
    ++device->m_nPosted;
    m_notices.push_back({device, message, header});
  }
  m_cv.notify_all();
}

void CqAudioSystem::fnDrain(const CqDevice& device) {
  std::unique_lock lock(m_mutex);
  // Woken by fnRun after each delivery.
  m_cv.wait(lock, [&] { return device.m_nDelivered >= device.m_nPosted; });
}

void CqAudioSystem::fnSync() {
  // On the audio thread a sync returns at once, since waiting would block the thread that must
  // finish it.
  if (fnIsAudioThread()) return;
  std::unique_lock lock(m_mutex);
  const uint64_t request = ++m_nSyncRequested;
  m_cv.notify_all();
  m_cv.wait(lock, [&] { return m_nSyncDone >= request; });
}

std::optional<uint64_t> CqAudioSystem::fnNextDue() {
  const uint64_t now = fnNow();
  std::optional<uint64_t> next;
  for (const auto& device : fnDevices())
    if (const auto due = device->fnDue(now)) next = next ? std::min(*next, *due) : *due;
  return next;
}

bool CqAudioSystem::fnProcessPaced(uint64_t now) {
  bool posted = false;
  for (const auto& device : fnDevices()) posted |= device->fnProcess(now);
  return posted;
}

void CqAudioSystem::fnRun() {
  std::unique_lock lock(m_mutex);
  for (;;) {
    // Captured before the pass, so only requests made before it are marked done.
    const uint64_t request = m_nSyncRequested;
    // Process and deliver until the devices are still: a callback that
    // re-queues a buffer lets a device go on with sound already due.
    for (int round = 0;; ++round) {
      // Processing runs without the lock, because devices post notices, and posting takes it.
      lock.unlock();
      const bool posted = fnProcessPaced(fnNow());
      lock.lock();
      bool delivered = false;
      while (!m_notices.empty()) {
        CqNotice notice = std::move(m_notices.front());
        m_notices.pop_front();
        lock.unlock();
        // Callbacks run without the lock, so they can call back into this interface.
        if (notice.m_device->m_callback) notice.m_device->m_callback(notice.m_nMessage, notice.m_pHeader);
        lock.lock();
        // Counted after the callback returns, so fnDrain also waits for the callback to finish.
        ++notice.m_device->m_nDelivered;
        delivered = true;
        m_cv.notify_all();
      }
      if (!posted && !delivered) break;
      (void)round;
    }
    if (m_nSyncDone < request) {
      m_nSyncDone = request;
      m_cv.notify_all();
    }
    // New notices or sync requests start another pass without waiting.
    if (!m_notices.empty() || m_nSyncRequested != m_nSyncDone) continue;
    // Clocked devices look at the clock again soon: the test clock moves
    // without telling anyone.
    bool paced = false;
    for (const auto& [handle, device] : m_devices) paced |= device->fnIsClocked();
    // Polls every 10 ms while a clocked device exists; otherwise waits for a notify.
    if (paced)
      m_cv.wait_for(lock, std::chrono::milliseconds(10));
    else
      m_cv.wait(lock);
  }
}

template <typename Handle>
std::shared_ptr<CqDevice> fnDeviceOf(Handle h, bool input) {
  return CqAudioSystem::fnGet().fnFind(uint64_t(h), input);
}

uint32_t fnOpenDevice(uint64_t* handle, bool input, const CqWaveFormat& format, CqWaveCallback callback,
                      bool queryOnly) {
  if (handle) *handle = 0;
  if (!fnIsPlayableFormat(format)) return WAVERR_BADFORMAT;
  CqBackendSetting setting = fnReadBackend(input ? "TAMSO_AUDIO_INPUT" : "TAMSO_AUDIO_OUTPUT");
  // A live model replaces any output backend, unpaced.
  auto model = input ? nullptr : fnOutputModel();
  if (model) setting = {CqBackend::model, {}, true};
  // Queries for paced backends succeed without opening anything.
  if (queryOnly && setting.m_kind != CqBackend::alsa) return MMSYSERR_NOERROR;
  auto device = std::make_shared<CqDevice>(input, format, std::move(callback), setting.m_kind, setting.m_bUnpaced,
                                           model);
  if (const uint32_t result = device->fnOpen(setting)) return result;
  // A query for ALSA opens the device and closes it again.
  if (queryOnly) return device->fnClose(), MMSYSERR_NOERROR;
  if (!handle) return MMSYSERR_INVALPARAM;
  if (model) model->fnCount(&CqWaveOutModel::CqState::m_nOpens);
  *handle = CqAudioSystem::fnGet().fnAdd(device);
  // The open notice is posted after registration.
  CqAudioSystem::fnGet().fnPost(device, input ? WIM_OPEN : WOM_OPEN, nullptr);
  return MMSYSERR_NOERROR;
}

std::mutex g_resourceMutex;
// Shared pointers let a caller keep resource bytes after they are removed or replaced.
std::map<unsigned, std::shared_ptr<const std::vector<uint8_t>>>& fnResources() {
  static std::map<unsigned, std::shared_ptr<const std::vector<uint8_t>>> resources;
  return resources;
}

}  // namespace

CqWaveFormat fnMakePcmFormat(unsigned channels, unsigned samplesPerSec, unsigned bitsPerSample) {
  CqWaveFormat f;
  f.m_nChannels = uint16_t(channels);
  f.m_nSamplesPerSec = samplesPerSec;
  f.m_nBitsPerSample = uint16_t(bitsPerSample);
  f.m_nBlockAlign = uint16_t(channels * bitsPerSample / 8);
  // Example: 1 channel of 8 bits at 8000 Hz gives an align of 1 and 8000 bytes per second.
  f.m_nAvgBytesPerSec = f.m_nBlockAlign * samplesPerSec;
  return f;
}

uint32_t fnWaveOutOpen(CqHWaveOut* device, const CqWaveFormat& format, CqWaveCallback callback, bool queryOnly) {
  uint64_t handle = 0;
  // A query passes no handle, so the caller receives 0.
  const uint32_t result = fnOpenDevice(queryOnly ? nullptr : &handle, false, format, std::move(callback), queryOnly);
  if (device) *device = CqHWaveOut(handle);
  return result;
}

// Looks up the device by handle and direction; an unknown handle gives MMSYSERR_INVALHANDLE.
#define TAMSO_WITH_DEVICE(h, input, call)           \
  const auto dev = fnDeviceOf(h, input);            \
  if (!dev) return MMSYSERR_INVALHANDLE;            \
  return dev->call

uint32_t fnWaveOutPrepareHeader(CqHWaveOut h, CqWaveHeader& header) { TAMSO_WITH_DEVICE(h, false, fnPrepare(header)); }
uint32_t fnWaveOutUnprepareHeader(CqHWaveOut h, CqWaveHeader& header) {
  TAMSO_WITH_DEVICE(h, false, fnUnprepare(header));
}
uint32_t fnWaveOutWrite(CqHWaveOut h, CqWaveHeader& header) { TAMSO_WITH_DEVICE(h, false, fnQueue(header)); }
uint32_t fnWaveOutPause(CqHWaveOut h) { TAMSO_WITH_DEVICE(h, false, fnPause()); }
uint32_t fnWaveOutRestart(CqHWaveOut h) { TAMSO_WITH_DEVICE(h, false, fnRestart()); }
uint32_t fnWaveOutReset(CqHWaveOut h) { TAMSO_WITH_DEVICE(h, false, fnReset()); }
uint32_t fnWaveOutClose(CqHWaveOut h) { TAMSO_WITH_DEVICE(h, false, fnClose()); }

uint32_t fnWaveInOpen(CqHWaveIn* device, const CqWaveFormat& format, CqWaveCallback callback) {
  uint64_t handle = 0;
  const uint32_t result = fnOpenDevice(&handle, true, format, std::move(callback), false);
  if (device) *device = CqHWaveIn(handle);
  return result;
}

uint32_t fnWaveInPrepareHeader(CqHWaveIn h, CqWaveHeader& header) { TAMSO_WITH_DEVICE(h, true, fnPrepare(header)); }
uint32_t fnWaveInUnprepareHeader(CqHWaveIn h, CqWaveHeader& header) {
  TAMSO_WITH_DEVICE(h, true, fnUnprepare(header));
}
uint32_t fnWaveInAddBuffer(CqHWaveIn h, CqWaveHeader& header) { TAMSO_WITH_DEVICE(h, true, fnQueue(header)); }
uint32_t fnWaveInStart(CqHWaveIn h) { TAMSO_WITH_DEVICE(h, true, fnStart()); }
uint32_t fnWaveInReset(CqHWaveIn h) { TAMSO_WITH_DEVICE(h, true, fnReset()); }
uint32_t fnWaveInClose(CqHWaveIn h) { TAMSO_WITH_DEVICE(h, true, fnClose()); }

#undef TAMSO_WITH_DEVICE

std::string fnWaveGetErrorText(uint32_t result) {
  switch (result) {
    case MMSYSERR_NOERROR:
      return {};
    case MMSYSERR_INVALHANDLE:
      return "The specified device handle is invalid.";
    case MMSYSERR_NODRIVER:
      return "There is no driver installed on your system.";
    case MMSYSERR_NOMEM:
      return "Unable to allocate or lock memory.";
    case MMSYSERR_INVALPARAM:
      return "An invalid parameter was passed to a system function.";
    case WAVERR_BADFORMAT:
      return "The specified format is not supported or cannot be translated.";
    case WAVERR_STILLPLAYING:
      return "This operation cannot be performed while media data is still playing.";
    case WAVERR_UNPREPARED:
      return "The wave header was not prepared.";
    default:
      break;
  }
  // These codes carry an ALSA error or an errno in the low 16 bits.
  if ((result & 0xFFFF0000u) == kWaveErrAlsa) return snd_strerror(-int(result & 0xFFFF));
  if ((result & 0xFFFF0000u) == kWaveErrSystem) return std::strerror(int(result & 0xFFFF));
  return "Unspecified error.";
}

void fnWaveSync() { CqAudioSystem::fnGet().fnSync(); }

std::optional<uint64_t> fnWaveNextDue() { return CqAudioSystem::fnGet().fnNextDue(); }

// Registers as the current output model, replacing any earlier one.
CqWaveOutModel::CqWaveOutModel(std::chrono::milliseconds guard) : m_pState(std::make_shared<CqState>(guard)) {
  std::lock_guard lock(g_modelMutex);
  g_outputModel = m_pState;
}

CqWaveOutModel::~CqWaveOutModel() {
  {
    std::lock_guard lock(g_modelMutex);
    g_outputModel.reset();
  }
  // Opens the gate so writers held there are released.
  fnOpenGate();
}

void CqWaveOutModel::fnShutGate() {
  std::lock_guard lock(m_pState->m_mutex);
  m_pState->m_bShut = true;
}

void CqWaveOutModel::fnOpenGate() {
  std::lock_guard lock(m_pState->m_mutex);
  m_pState->m_bShut = false;
  m_pState->m_cv.notify_all();
}

// Lets count writes pass the shut gate, one each.
void CqWaveOutModel::fnLetThrough(size_t count) {
  std::lock_guard lock(m_pState->m_mutex);
  m_pState->m_nLetThrough += count;
  m_pState->m_cv.notify_all();
}

// True once count writes have reached the gate within the limit.
bool CqWaveOutModel::fnWaitForWrites(size_t count, std::chrono::milliseconds limit) const {
  std::unique_lock lock(m_pState->m_mutex);
  return m_pState->m_cv.wait_for(lock, limit, [&] { return m_pState->m_nWrites >= count; });
}

#define TAMSO_MODEL_VALUE(type, name, field)   \
  type CqWaveOutModel::name() const {           \
    std::lock_guard lock(m_pState->m_mutex);    \
    return m_pState->field;                     \
  }
TAMSO_MODEL_VALUE(size_t, fnGetWriteCount, m_nWrites)
TAMSO_MODEL_VALUE(uint64_t, fnGetBytesPlayed, m_nBytes)
TAMSO_MODEL_VALUE(size_t, fnGetOpenCount, m_nOpens)
TAMSO_MODEL_VALUE(size_t, fnGetCloseCount, m_nCloses)
TAMSO_MODEL_VALUE(bool, fnGaveUp, m_bGaveUp)
#undef TAMSO_MODEL_VALUE

void CqSyncEvent::fnSet() {
  // Notified under the lock: a waiter released here may destroy the event
  // as soon as it runs.
  std::lock_guard lock(m_mutex);
  m_bSet = true;
  m_cv.notify_all();
}

void CqSyncEvent::fnReset() {
  std::lock_guard lock(m_mutex);
  m_bSet = false;
}

bool CqSyncEvent::fnIsSet() const {
  std::lock_guard lock(m_mutex);
  return m_bSet;
}

void CqSyncEvent::fnWait() const {
  std::unique_lock lock(m_mutex);
  m_cv.wait(lock, [&] { return m_bSet; });
}

bool CqSyncEvent::fnWaitFor(std::chrono::milliseconds timeout) const {
  std::unique_lock lock(m_mutex);
  return m_cv.wait_for(lock, timeout, [&] { return m_bSet; });
}

void fnWaveWait(const CqSyncEvent& event) {
  CqEventLoop& loop = CqEventLoop::fnGet();
  while (!event.fnIsSet()) {
    if (loop.fnIsInterfaceThread()) {
      // On the interface thread with paced work pending, this sleeps until the next due time, at
      // most 1000 ms, then waits for the audio thread to process it; otherwise it polls the event
      // every 50 ms.
      if (const auto due = fnWaveNextDue()) {
        if (*due) loop.fnSleep(uint32_t(std::min<uint64_t>(*due, 1000)));
        fnWaveSync();
        continue;
      }
    }
    event.fnWaitFor(std::chrono::milliseconds(50));
  }
}

std::optional<CqWaveData> fnParseWaveFile(std::span<const uint8_t> bytes) {
  if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0 || std::memcmp(bytes.data() + 8, "WAVE", 4) != 0)
    return std::nullopt;
  std::optional<CqWaveData> result;
  bool haveFormat = false, haveData = false;
  CqWaveData wave;
  size_t pos = 12;
  // Scans while a full chunk header remains.
  while (bytes.size() - pos >= 8) {
    const uint8_t* chunk = bytes.data() + pos;
    const uint64_t size = fnLe32(chunk + 4);
    const size_t body = pos + 8;
    // A truncated chunk body is cut to the bytes present.
    const size_t present = size_t(std::min<uint64_t>(size, bytes.size() - body));
    // Only the first format chunk counts; one shorter than 16 bytes fails the parse.
    if (std::memcmp(chunk, "fmt ", 4) == 0 && !haveFormat) {
      if (present < 16) return std::nullopt;
      const uint8_t* f = bytes.data() + body;
      wave.m_format.m_nFormatTag = fnLe16(f);
      wave.m_format.m_nChannels = fnLe16(f + 2);
      wave.m_format.m_nSamplesPerSec = fnLe32(f + 4);
      wave.m_format.m_nAvgBytesPerSec = fnLe32(f + 8);
      wave.m_format.m_nBlockAlign = fnLe16(f + 12);
      wave.m_format.m_nBitsPerSample = fnLe16(f + 14);
      if (present >= 18) wave.m_nExtraSize = fnLe16(f + 16);
      // WAVE_FORMAT_EXTENSIBLE with the PCM sub-format is PCM.
      if (wave.m_format.m_nFormatTag == 0xFFFE && present >= 40 && fnLe16(f + 24) == kWaveFormatPcm)
        wave.m_format.m_nFormatTag = kWaveFormatPcm;
      haveFormat = true;
    } else if (std::memcmp(chunk, "data", 4) == 0 && !haveData) {
      // The samples point into the caller's bytes and live only as long as they do.
      wave.m_samples = bytes.subspan(body, present);
      haveData = true;
    }
    if (haveFormat && haveData) break;
    // Chunks are padded to an even length.
    const uint64_t next = uint64_t(body) + size + (size & 1);
    // A chunk running past the end ends the scan.
    if (next > bytes.size()) break;
    pos = size_t(next);
  }
  // Without both a format chunk and a data chunk the result is nullopt.
  if (haveFormat && haveData) result = wave;
  return result;
}

std::vector<uint8_t> fnMakeWaveHeader(const CqWaveFormat& format, uint32_t dataBytes) {
  std::vector<uint8_t> h(44);
  std::memcpy(h.data(), "RIFF", 4);
  // The RIFF size covers the 36 header bytes after it plus the data: 1000 data bytes give 1036.
  fnPut32(h.data() + 4, dataBytes + 36);
  std::memcpy(h.data() + 8, "WAVEfmt ", 8);
  fnPut32(h.data() + 16, 16);
  fnPut16(h.data() + 20, format.m_nFormatTag);
  fnPut16(h.data() + 22, format.m_nChannels);
  fnPut32(h.data() + 24, format.m_nSamplesPerSec);
  fnPut32(h.data() + 28, format.m_nAvgBytesPerSec);
  fnPut16(h.data() + 32, format.m_nBlockAlign);
  fnPut16(h.data() + 34, format.m_nBitsPerSample);
  std::memcpy(h.data() + 36, "data", 4);
  fnPut32(h.data() + 40, dataBytes);
  return h;
}

void fnAddWaveResource(unsigned id, std::vector<uint8_t> bytes) {
  auto p = std::make_shared<const std::vector<uint8_t>>(std::move(bytes));
  std::lock_guard lock(g_resourceMutex);
  // An existing id is replaced.
  fnResources()[id] = std::move(p);
}

bool fnAddWaveResourceFile(unsigned id, const std::filesystem::path& path) {
  // Files are read up to 2^31 bytes; a failed read returns false and leaves the table unchanged.
  auto bytes = fnReadWholeFile(path, 1ull << 31);
  if (!bytes) return false;
  fnAddWaveResource(id, std::move(*bytes));
  return true;
}

void fnRemoveWaveResource(unsigned id) {
  std::lock_guard lock(g_resourceMutex);
  fnResources().erase(id);
}

std::shared_ptr<const std::vector<uint8_t>> fnFindWaveResource(unsigned id) {
  std::lock_guard lock(g_resourceMutex);
  const auto it = fnResources().find(id);
  return it == fnResources().end() ? nullptr : it->second;
}
