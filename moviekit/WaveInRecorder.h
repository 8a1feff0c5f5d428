// The wave-input recorder behind CqVoiceRec. Internal to moviekit.
//
// Two buffers alternate on the input device; each one that comes back full
// (or part-filled at a reset) is copied into a chunk on the platform's audio
// thread and queued again unless the recorder is stopping. The chunks, the
// two buffers and the stop flag are shared with that thread under m_mutex;
// the device is never called with the lock held (a reset waits for the
// notices, which take the lock).
#pragma once

#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>

#include "moviekit/ADWave.h"
#include "platform/Wave.h"

class CqWaveInRecorder {
 public:
  CqWaveInRecorder() = default;
  // Closes the device.
  virtual ~CqWaveInRecorder();
  CqWaveInRecorder(const CqWaveInRecorder&) = delete;
  CqWaveInRecorder& operator=(const CqWaveInRecorder&) = delete;

  // The format of the next recording (its samples emptied).
  void fnSetFormat(unsigned channels, unsigned samplesPerSec, unsigned bits);
  // Opens the default input device in the set format; false on failure.
  bool fnOpen();
  // Starts recording with buffers of `bufferSize` bytes; false on failure.
  bool fnStart(uint32_t bufferSize);
  // Stops and closes the device (all it recorded is in the chunks then);
  // true also when none was open.
  bool fnClose();
  // Joins the chunks into the wave's samples.
  void fnJoin();
  const CqADWave& fnGetWave() const { return m_wave; }
  uint32_t fnGetResult() const { return m_nResult; }
  bool fnIsOpen() const { return m_hWaveIn != CqHWaveIn::none; }

 private:
  bool fnQueueBuffer();
  void fnCallback(uint32_t message, CqWaveHeader* header);
  bool fnCheck(uint32_t result) {
    m_nResult = result;
    return result == MMSYSERR_NOERROR;
  }

  std::mutex m_mutex;
  std::atomic<uint8_t> m_byStop{0};
  CqHWaveIn m_hWaveIn = CqHWaveIn::none;
  std::list<std::unique_ptr<CqSampleBuffer>> m_chunks;
  std::atomic<uint32_t> m_nResult{0};
  int m_nQueued = 1;
  uint32_t m_nBufferSize = 4096;
  CqWaveHeader m_hdr[2];
  std::unique_ptr<uint8_t[]> m_blocks[2];
  CqADWave m_wave;
};
