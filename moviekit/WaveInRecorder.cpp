/*
 * Drives the input device for CqWaveInRecorder. fnOpen opens it with a callback that forwards each
 * notice to fnCallback, and fnStart queues the two buffers and starts capture. fnCallback turns
 * each returned buffer into a chunk and queues a fresh one. fnClose stops and closes the device,
 * and fnJoin joins the chunks into the wave's samples. Every device call passes through fnCheck,
 * so m_nResult holds the latest result for the error text.
 */
#include "WaveInRecorder.h"

#include <cstring>

CqWaveInRecorder::~CqWaveInRecorder() { fnClose(); }

void CqWaveInRecorder::fnSetFormat(unsigned channels, unsigned samplesPerSec, unsigned bits) {
  m_wave.fnSetFormat(channels, samplesPerSec, bits);
}

bool CqWaveInRecorder::fnOpen() {
  // A device still open from an earlier start is closed, never leaked.
  if (fnIsOpen() && !fnClose()) return false;
  const WAVEFORMATEX& f = m_wave.fnGetFormat();
  const CqWaveFormat format = fnMakePcmFormat(f.nChannels, f.nSamplesPerSec, f.wBitsPerSample);
  CqHWaveIn device = CqHWaveIn::none;
  // The handle is stored only after a successful open, so a failed open leaves fnIsOpen false.
  if (!fnCheck(fnWaveInOpen(&device, format,
                            [this](uint32_t message, CqWaveHeader* header) { fnCallback(message, header); })))
    return false;
  m_hWaveIn = device;
  return true;
}

bool CqWaveInRecorder::fnStart(uint32_t bufferSize) {
  if (fnIsOpen()) {
    // Whatever the device still holds comes back now, and nothing is queued again.
    fnWaveSync();
    m_byStop = 1;
    if (!fnCheck(fnWaveInReset(m_hWaveIn))) return false;
  }
  {
    std::lock_guard lock(m_mutex);
    m_byStop = 0;
    m_chunks.clear();
    m_blocks[0].reset();
    m_blocks[1].reset();
  }
  // This is a copy because fnSetFormat rewrites the format a reference would point at. Setting the
  // same format again empties the samples of an earlier recording.
  const WAVEFORMATEX f = m_wave.fnGetFormat();
  m_wave.fnSetFormat(f.nChannels, f.nSamplesPerSec, f.wBitsPerSample);
  // fnQueueBuffer flips this before use, so starting from 1 makes the two calls use slot 0 and
  // then slot 1.
  m_nQueued = 1;
  m_nBufferSize = bufferSize;
  if (!fnQueueBuffer() || !fnQueueBuffer()) return false;
  return fnCheck(fnWaveInStart(m_hWaveIn));
}

bool CqWaveInRecorder::fnQueueBuffer() {
  CqWaveHeader* header;
  {
    std::lock_guard lock(m_mutex);
    m_nQueued = m_nQueued == 1 ? 0 : m_nQueued + 1;
    const int i = m_nQueued;
    if (!m_blocks[i]) m_blocks[i] = std::make_unique<uint8_t[]>(m_nBufferSize);
    // A reused buffer is zeroed and its header rebuilt. m_nUser carries this recorder so
    // fnCallback can reject headers it does not own.
    std::memset(m_blocks[i].get(), 0, m_nBufferSize);
    header = &m_hdr[i];
    *header = CqWaveHeader{};
    header->m_pData = m_blocks[i].get();
    header->m_nBufferLength = m_nBufferSize;
    header->m_nUser = reinterpret_cast<uintptr_t>(this);
  }
  return fnCheck(fnWaveInPrepareHeader(m_hWaveIn, *header)) && fnCheck(fnWaveInAddBuffer(m_hWaveIn, *header));
}

void CqWaveInRecorder::fnCallback(uint32_t message, CqWaveHeader* header) {
  if (message != WIM_DATA || !header || header->m_nUser != reinterpret_cast<uintptr_t>(this)) return;
  {
    std::lock_guard lock(m_mutex);
    if (!(header->m_nFlags & WHDR_DONE)) return;
    header->m_nFlags = 0;
    if (fnWaveInUnprepareHeader(m_hWaveIn, *header) != MMSYSERR_NOERROR) return;
    const unsigned align = m_wave.fnGetFormat().nBlockAlign;
    // A trailing partial frame is dropped: 4095 bytes at a block size of 4 give 1023 frames, and
    // 4092 bytes are copied.
    const unsigned long frames = align ? header->m_nBytesRecorded / align : 0;
    if (frames) {
      auto chunk = std::make_unique<CqSampleBuffer>();
      chunk->fnAlloc(frames, align);
      std::memcpy(chunk->fnGetData(), header->m_pData, frames * align);
      m_chunks.push_back(std::move(chunk));
    }
    const int i = header == &m_hdr[0] ? 0 : 1;
    // The buffer is freed here; fnQueueBuffer allocates a new one for the slot.
    m_blocks[i].reset();
    header->m_pData = nullptr;
  }
  // This runs outside the lock because fnQueueBuffer takes m_mutex itself.
  if (!m_byStop) fnQueueBuffer();
}

bool CqWaveInRecorder::fnClose() {
  if (!fnIsOpen()) return true;
  // Every buffer the device filled so far reaches the chunks before the stop.
  fnWaveSync();
  m_byStop = 1;
  if (!fnCheck(fnWaveInReset(m_hWaveIn))) return false;
  if (!fnCheck(fnWaveInClose(m_hWaveIn))) return false;
  // The handle is cleared only after a successful close. A failed reset or close leaves the device
  // counted as open.
  m_hWaveIn = CqHWaveIn::none;
  return true;
}

void CqWaveInRecorder::fnJoin() {
  std::lock_guard lock(m_mutex);
  const unsigned align = m_wave.fnGetFormat().nBlockAlign;
  unsigned long frames = 0;
  for (const auto& chunk : m_chunks) frames += chunk->fnGetFrames();
  // The spare byte is what fnTakeOver expects. With no chunks this is a one-byte block of zero
  // frames.
  auto data = std::make_unique<uint8_t[]>(frames * align + 1);
  uint8_t* out = data.get();
  for (const auto& chunk : m_chunks) {
    std::memcpy(out, chunk->fnGetData(), chunk->fnGetBytes());
    out += chunk->fnGetBytes();
  }
  m_wave.fnGetSamples().fnTakeOver(std::move(data), frames, align);
}
