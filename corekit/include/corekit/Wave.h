// A sound as uncompressed PCM samples with their format: loaded from a WAVE
// resource, made silent or filled, played on the default output device
// (once, waiting or not, or looping), paused, resumed and stopped, and drawn
// as a waveform into an image. The samples are a block of the memory policy.
//
// Playing runs on the platform's sound devices; the end notice comes on the
// platform's audio thread. Every member that replaces the samples, and the
// destructor, stops playback first, so the device never reads freed samples.
// Silence is 0x80 for 8-bit samples and 0 for 16-bit ones.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "corekit/Object.h"
#include "corekit/WinTypes.h"

class CqImage;
// The platform's device buffer and event (opaque here).
struct CqWaveHeader;
class CqSyncEvent;

class CqWave : public CObject {
  DECLARE_DYNAMIC(CqWave)

 public:
  enum : unsigned { stateStopped = 0, statePlaying = 1, statePaused = 2 };

  CqWave();
  // fnLoad of the resource.
  explicit CqWave(unsigned int resourceId);
  // fnAlloc.
  CqWave(unsigned int channels, unsigned int bitsPerSample, unsigned int samplesPerSec, unsigned long frames,
         bool silent);
  CqWave(const CqWave& other);
  CqWave& operator=(const CqWave& other);
  ~CqWave() override;

  // Loads the samples of WAVE resource `resourceId`: "WAVE" at byte 8, then
  // the "fmt " and "data" chunks (a data size beyond the resource is cut to
  // it). Throws CqResourceException for a missing or unreadable resource and
  // CqMemoryException; the previous samples stay then.
  void fnLoad(unsigned int resourceId);
  // A new PCM buffer of `frames` frames; silence when `silent`.
  void fnAlloc(unsigned int channels, unsigned int bitsPerSample, unsigned int samplesPerSec, unsigned long frames,
               bool silent);
  // Copies `frames` frames from `data`: a smaller buffer is replaced by one
  // of exactly that size, the rest of a larger one is silenced.
  void fnFillBuffer(unsigned char* const data, unsigned long frames);
  // Draws frames [first, first + frames) (those that exist) in green on
  // black, time along x (or y when `vertical`), one band per channel (two at
  // most).
  void fnRasterize(CqImage& image, unsigned long firstFrame, unsigned long frames, bool vertical,
                   bool unused = false) const;
  // Starts playing (stopping a playing sound first) or resumes a paused one.
  // With `wait` (and not `loop`) returns once the sound is through. False
  // when the device refuses the format or fails.
  bool fnPlay(bool wait, bool loop);
  void fnPause();
  // Stops and waits until the device has given the buffer back.
  void fnStop();
  WAVEFORMATEX fnGetFormat() const { return m_wfx; }
  unsigned char* fnGetBuffer() const { return m_pSamples; }
  void fnMute();

  unsigned fnGetState() const { return m_nState; }
  unsigned long fnGetSize() const { return m_nSize; }
  unsigned fnGetFrames() const { return m_nFrames; }
  unsigned fnGetChannels() const { return m_nChannels; }
  unsigned fnGetBitsPerSample() const { return m_nBitsPerSample; }
  unsigned fnGetBlockAlign() const { return m_nBlockAlign; }
  unsigned fnGetSamplesPerSec() const { return m_nSamplesPerSec; }

 protected:
  void fnInit();
  // A block of the memory policy (throws CqMemoryException).
  static unsigned char* fnAllocBuf(unsigned long size, int& file, void*& mapping, std::string& path);
  void fnFreeBuf();
  // Releases the current block and adopts `buffer` with its format.
  void fnSetBuf(unsigned char* const buffer, const WAVEFORMATEX& format, unsigned long size, int file, void* mapping,
                std::string& path);

 private:
  void fnMute(unsigned char* data, unsigned long bytes);
  // The device's notice (audio thread).
  static void fnPlayCallback(CqWave* wave, uint32_t message);

  unsigned m_nChannels = 0;
  unsigned m_nBitsPerSample = 0;
  unsigned m_nBlockAlign = 0;
  unsigned m_nSamplesPerSec = 0;
  unsigned m_nFrames = 0;
  WAVEFORMATEX m_wfx{};
  unsigned char* m_pSamples = nullptr;
  unsigned long m_nSize = 0;
  int m_hFile = -1;
  void* m_hMapping = nullptr;
  std::string m_strPath;
  std::atomic<unsigned> m_nState{stateStopped};
  std::atomic<uint64_t> m_hWaveOut{0};
  // Set by the end notice while a caller waits (m_bWaiting).
  std::unique_ptr<CqSyncEvent> m_pEvent;
  std::atomic<bool> m_bWaiting{false};
  std::unique_ptr<CqWaveHeader> m_pHdr;
};
