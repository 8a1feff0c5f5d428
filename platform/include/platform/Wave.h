// Wave output and input: PCM sound to the speakers and from the microphone.
//
// Devices are named by handles that are never reused. A device gets buffers
// (CqWaveHeader) in order and gives each one back, done, through its
// callback: WOM_DONE once an output buffer has been played (all its loops),
// WIM_DATA once an input buffer is full or the device was reset (part-filled,
// m_nBytesRecorded telling how much). Callbacks run on the layer's audio
// thread, never on the caller's, one at a time and in the order the device
// posted them; from there a callback may call the device again (re-queue a
// buffer, unprepare, close). A buffer belongs to the device from
// fnWaveOutWrite/fnWaveInAddBuffer until its notice; its owner keeps it alive
// that long.
//
// Reset and close called from any other thread return only once every notice
// the device posted has been delivered, so after fnWaveInReset all recorded
// data has reached the callback.
//
// Where the sound goes is a setting, read when a device is opened:
//   TAMSO_AUDIO_OUTPUT, TAMSO_AUDIO_INPUT
//     "alsa" (default)  the ALSA device TAMSO_ALSA_DEVICE (default "default");
//                       no card: opening fails with ALSA's text
//     "null"            output is dropped, input is silence
//     "file:<path>"     output: a WAV file written as it is played (made anew
//                       at each open, sizes completed at close); input: the
//                       WAV file is the microphone (its format only; after
//                       its end, silence)
// The null and file devices run at real-time pace on the event loop's clock,
// so under a CqTestClock sound moves only as the test advances the clock.
//   TAMSO_AUDIO_PACE
//     "none"            null and file outputs take each buffer as soon as it
//                       is written (for measuring what feeds them; nothing
//                       then sounds at its real length)
// Every program sound shares these devices (the voice recorder, wave
// playback, speech output at 16 kHz 16-bit mono).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

struct CqWaveFormat {
  uint16_t m_nFormatTag = 1;  // 1: PCM, the only one devices take
  uint16_t m_nChannels = 0;
  uint32_t m_nSamplesPerSec = 0;
  uint32_t m_nAvgBytesPerSec = 0;
  uint16_t m_nBlockAlign = 0;
  uint16_t m_nBitsPerSample = 0;
  bool operator==(const CqWaveFormat&) const = default;
};
inline constexpr uint16_t kWaveFormatPcm = 1;
// A PCM format with block align and bytes per second derived.
CqWaveFormat fnMakePcmFormat(unsigned channels, unsigned samplesPerSec, unsigned bitsPerSample);

struct CqWaveHeader {
  uint8_t* m_pData = nullptr;
  uint32_t m_nBufferLength = 0;
  uint32_t m_nBytesRecorded = 0;  // input: bytes filled
  uintptr_t m_nUser = 0;          // the owner's
  uint32_t m_nFlags = 0;
  uint32_t m_nLoops = 0;  // output with WHDR_BEGINLOOP|WHDR_ENDLOOP: times played
};
inline constexpr uint32_t WHDR_DONE = 0x01;
inline constexpr uint32_t WHDR_PREPARED = 0x02;
inline constexpr uint32_t WHDR_BEGINLOOP = 0x04;
inline constexpr uint32_t WHDR_ENDLOOP = 0x08;
inline constexpr uint32_t WHDR_INQUEUE = 0x10;

// Notices.
inline constexpr uint32_t WOM_OPEN = 0x3BB;
inline constexpr uint32_t WOM_CLOSE = 0x3BC;
inline constexpr uint32_t WOM_DONE = 0x3BD;
inline constexpr uint32_t WIM_OPEN = 0x3BE;
inline constexpr uint32_t WIM_CLOSE = 0x3BF;
inline constexpr uint32_t WIM_DATA = 0x3C0;

// Results.
inline constexpr uint32_t MMSYSERR_NOERROR = 0;
inline constexpr uint32_t MMSYSERR_ERROR = 1;
inline constexpr uint32_t MMSYSERR_INVALHANDLE = 5;
inline constexpr uint32_t MMSYSERR_NODRIVER = 6;
inline constexpr uint32_t MMSYSERR_NOMEM = 7;
inline constexpr uint32_t MMSYSERR_INVALPARAM = 11;
inline constexpr uint32_t WAVERR_BADFORMAT = 32;
inline constexpr uint32_t WAVERR_STILLPLAYING = 33;
inline constexpr uint32_t WAVERR_UNPREPARED = 34;
// A failure of ALSA (its error number in the low bits) or of the system
// (errno), each with its own text.
inline constexpr uint32_t kWaveErrAlsa = 0x10000;
inline constexpr uint32_t kWaveErrSystem = 0x20000;

enum class CqHWaveOut : uint64_t { none = 0 };
enum class CqHWaveIn : uint64_t { none = 0 };

// (message, header or null). Runs on the audio thread.
using CqWaveCallback = std::function<void(uint32_t message, CqWaveHeader* header)>;

// --- output ---
// With `queryOnly` nothing opens: the result says whether the format plays.
uint32_t fnWaveOutOpen(CqHWaveOut* device, const CqWaveFormat& format, CqWaveCallback callback,
                       bool queryOnly = false);
uint32_t fnWaveOutPrepareHeader(CqHWaveOut device, CqWaveHeader& header);
uint32_t fnWaveOutUnprepareHeader(CqHWaveOut device, CqWaveHeader& header);
uint32_t fnWaveOutWrite(CqHWaveOut device, CqWaveHeader& header);
uint32_t fnWaveOutPause(CqHWaveOut device);
uint32_t fnWaveOutRestart(CqHWaveOut device);
// Stops playing and gives every queued buffer back (WOM_DONE).
uint32_t fnWaveOutReset(CqHWaveOut device);
// WAVERR_STILLPLAYING while buffers are queued.
uint32_t fnWaveOutClose(CqHWaveOut device);

// --- input ---
uint32_t fnWaveInOpen(CqHWaveIn* device, const CqWaveFormat& format, CqWaveCallback callback);
uint32_t fnWaveInPrepareHeader(CqHWaveIn device, CqWaveHeader& header);
uint32_t fnWaveInUnprepareHeader(CqHWaveIn device, CqWaveHeader& header);
uint32_t fnWaveInAddBuffer(CqHWaveIn device, CqWaveHeader& header);
uint32_t fnWaveInStart(CqHWaveIn device);
// Stops recording and gives every queued buffer back (WIM_DATA), the
// current one part-filled.
uint32_t fnWaveInReset(CqHWaveIn device);
uint32_t fnWaveInClose(CqHWaveIn device);

// The text of a result: the platform's wording for its own codes, ALSA's and
// the system's texts for theirs. Empty for MMSYSERR_NOERROR.
std::string fnWaveGetErrorText(uint32_t result);

// Every device processes what the clock has made due, and every notice
// posted so far is delivered (with a callback's re-queued buffers filled in
// turn). Not from the audio thread, where it returns at once.
void fnWaveSync();
// Milliseconds until the next buffer of a paced (null or file) device is
// done, when one is queued.
std::optional<uint64_t> fnWaveNextDue();

// A sound output for tests. While one exists (one at a time), every output
// device that opens is one of its own, whatever TAMSO_AUDIO_OUTPUT says. Its
// devices take each buffer as played at once (as an unpaced null output),
// but every write first waits at the model's gate while the gate is shut,
// until the test lets it through: so a test holds the device's client at a
// known place (inside a write) and orders its own calls against it instead
// of timing them. The gate starts open. A write kept waiting for `guard`
// opens the gate for good and is noted, so a test that forgets its write
// fails instead of hanging.
class CqWaveOutModel {
 public:
  explicit CqWaveOutModel(std::chrono::milliseconds guard = std::chrono::seconds(60));
  // Opens the gate: a write still waiting goes on.
  ~CqWaveOutModel();
  CqWaveOutModel(const CqWaveOutModel&) = delete;
  CqWaveOutModel& operator=(const CqWaveOutModel&) = delete;

  // Later writes wait at the gate, except `count` of them that the test
  // has let through with fnLetThrough.
  void fnShutGate();
  void fnOpenGate();
  // Lets `count` more writes pass the shut gate (waiting ones first).
  void fnLetThrough(size_t count = 1);
  // Waits until `count` writes in all have reached the gate (passed it or
  // waiting there); false when `limit` passes first.
  bool fnWaitForWrites(size_t count, std::chrono::milliseconds limit) const;

  size_t fnGetWriteCount() const;  // writes that reached the gate
  uint64_t fnGetBytesPlayed() const;  // of the buffers that passed it
  size_t fnGetOpenCount() const;
  size_t fnGetCloseCount() const;
  // True when a write waited for the guard's time and opened the gate.
  bool fnGaveUp() const;

  struct CqState;

 private:
  std::shared_ptr<CqState> m_pState;
};

// A manual-reset event for waits on sound.
class CqSyncEvent {
 public:
  void fnSet();
  void fnReset();
  bool fnIsSet() const;
  void fnWait() const;
  bool fnWaitFor(std::chrono::milliseconds timeout) const;

 private:
  mutable std::mutex m_mutex;
  mutable std::condition_variable m_cv;
  bool m_bSet = false;
};
// Waits for `event`, which a sound notice sets. On the interface thread a
// paced device moves the loop's clock instead (as fnSleep does), so a
// synchronous play under a CqTestClock returns once its sound is through.
void fnWaveWait(const CqSyncEvent& event);

// --- WAV files ---
struct CqWaveData {
  CqWaveFormat m_format;
  uint16_t m_nExtraSize = 0;
  std::span<const uint8_t> m_samples;  // a view into the parsed bytes
};
// Walks a RIFF/WAVE file's chunks for "fmt " and "data"; a data chunk longer
// than the bytes there is cut to them. Nothing for bytes that are no WAV
// file or have no format or data chunk.
std::optional<CqWaveData> fnParseWaveFile(std::span<const uint8_t> bytes);
// The 44-byte header of a PCM WAV file holding `dataBytes` of samples.
std::vector<uint8_t> fnMakeWaveHeader(const CqWaveFormat& format, uint32_t dataBytes);

// --- WAVE resources of the process, by id (whole WAV files) ---
void fnAddWaveResource(unsigned id, std::vector<uint8_t> bytes);
// False when the file cannot be read.
bool fnAddWaveResourceFile(unsigned id, const std::filesystem::path& path);
void fnRemoveWaveResource(unsigned id);
std::shared_ptr<const std::vector<uint8_t>> fnFindWaveResource(unsigned id);
