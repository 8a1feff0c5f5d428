// A PCM recording in memory: its format and its sample frames.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "corekit/Object.h"
#include "corekit/WinTypes.h"

// Sample frames of one block size in one owned block (zero-filled when
// allocated; one spare byte at the end).
class CqSampleBuffer {
 public:
  CqSampleBuffer() = default;
  CqSampleBuffer(const CqSampleBuffer& other);
  CqSampleBuffer& operator=(const CqSampleBuffer& other);
  virtual ~CqSampleBuffer() = default;

  void fnAlloc(unsigned long frames, unsigned blockSize);
  // Adopts `data` (frames x block size + 1 bytes).
  void fnTakeOver(std::unique_ptr<uint8_t[]> data, unsigned long frames, unsigned blockSize);
  uint8_t* fnGetData() const { return m_pData.get(); }
  unsigned long fnGetFrames() const { return m_nFrames; }
  unsigned fnGetBlockSize() const { return m_nBlockSize; }
  unsigned long fnGetBytes() const { return m_nFrames * m_nBlockSize; }

 private:
  unsigned m_nBlockSize = 0;
  std::unique_ptr<uint8_t[]> m_pData;
  unsigned long m_nFrames = 0;
};

// A PCM wave: its format and samples.
class CqADWave : public CObject {
  DECLARE_DYNAMIC(CqADWave)

 public:
  CqADWave();
  CqADWave(const CqADWave& other) = default;
  CqADWave& operator=(const CqADWave& other) = default;

  // PCM of `channels`, `samplesPerSec` and `bits`; the samples are emptied.
  void fnSetFormat(unsigned channels, unsigned samplesPerSec, unsigned bits);
  const WAVEFORMATEX& fnGetFormat() const { return m_wfx; }
  CqSampleBuffer& fnGetSamples() { return m_samples; }
  const CqSampleBuffer& fnGetSamples() const { return m_samples; }

 private:
  std::string m_strName;
  WAVEFORMATEX m_wfx{};
  CqSampleBuffer m_samples;
  std::string m_strFileName;
};
