/*
 * Holds PCM sample data for a wave. CqSampleBuffer owns frames × block-size bytes plus one spare
 * byte, and copying it copies every byte. fnSetFormat rewrites the whole format and replaces the
 * samples with a zero-frame buffer sized to the new block alignment, so samples set before it are
 * dropped.
 */
#include "moviekit/ADWave.h"

#include <cstring>

IMPLEMENT_DYNAMIC(CqADWave, CObject)

CqSampleBuffer::CqSampleBuffer(const CqSampleBuffer& other) { *this = other; }

CqSampleBuffer& CqSampleBuffer::operator=(const CqSampleBuffer& other) {
  if (this == &other) return *this;
  auto data = std::make_unique<uint8_t[]>(other.fnGetBytes() + 1);
  if (other.m_pData) std::memcpy(data.get(), other.m_pData.get(), other.fnGetBytes() + 1);
  fnTakeOver(std::move(data), other.m_nFrames, other.m_nBlockSize);
  return *this;
}

void CqSampleBuffer::fnAlloc(unsigned long frames, unsigned blockSize) {
  // Value-initialised: zero-filled.
  fnTakeOver(std::make_unique<uint8_t[]>(frames * blockSize + 1), frames, blockSize);
}

void CqSampleBuffer::fnTakeOver(std::unique_ptr<uint8_t[]> data, unsigned long frames, unsigned blockSize) {
  m_pData = std::move(data);
  m_nFrames = frames;
  m_nBlockSize = blockSize;
}

CqADWave::CqADWave() { m_wfx.wFormatTag = WAVE_FORMAT_PCM; }

void CqADWave::fnSetFormat(unsigned channels, unsigned samplesPerSec, unsigned bits) {
  m_wfx.wFormatTag = WAVE_FORMAT_PCM;
  m_wfx.nChannels = WORD(channels);
  m_wfx.nSamplesPerSec = samplesPerSec;
  m_wfx.nAvgBytesPerSec = channels * samplesPerSec * bits / 8;
  // Below one byte per frame the integer division gives 0 (1 channel of 4 bits: 4 / 8 = 0), so the
  // block alignment is raised to 1.
  const unsigned align = channels * bits / 8;
  m_wfx.nBlockAlign = WORD(align ? align : 1);
  m_wfx.wBitsPerSample = WORD(bits);
  m_wfx.cbSize = 0;
  m_samples.fnAlloc(0, m_wfx.nBlockAlign);
}
