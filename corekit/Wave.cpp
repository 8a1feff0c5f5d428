/*
 * Holds PCM samples in a block from the VM buffer allocator, plays them through the platform's
 * wave-out device and can draw them as a waveform. A block comes from a wave resource, a blank
 * allocation or a copy, and each new one goes through fnAllocBuf and then fnSetBuf, which frees
 * the old block and derives the channel, block-align and frame counts from the format. Playback
 * uses the single header in m_pHdr and the device handle in m_hWaveOut. On the done notice,
 * fnPlayCallback closes the device and sets m_pEvent, which a waiting fnPlay or fnStop blocks on.
 * fnStop runs before a block is replaced, so the device is no longer reading the old one.
 */
#include "corekit/Wave.h"

#include <algorithm>
#include <cstring>

#include "VMBuf.h"
#include "corekit/Image.h"
#include "platform/Exceptions.h"
#include "platform/Wave.h"

IMPLEMENT_DYNAMIC(CqWave, CObject)

namespace {

// Copies the six format fields one by one; cbSize has no counterpart in the platform format.
CqWaveFormat fnToPlatform(const WAVEFORMATEX& f) {
  CqWaveFormat p;
  p.m_nFormatTag = f.wFormatTag;
  p.m_nChannels = f.nChannels;
  p.m_nSamplesPerSec = f.nSamplesPerSec;
  p.m_nAvgBytesPerSec = f.nAvgBytesPerSec;
  p.m_nBlockAlign = f.nBlockAlign;
  p.m_nBitsPerSample = f.wBitsPerSample;
  return p;
}

}  // namespace

// m_pEvent and m_pHdr are created before fnInit runs, because fnInit writes into *m_pHdr.
CqWave::CqWave() : m_pEvent(std::make_unique<CqSyncEvent>()), m_pHdr(std::make_unique<CqWaveHeader>()) { fnInit(); }

CqWave::CqWave(unsigned int resourceId) : CqWave() { fnLoad(resourceId); }

CqWave::CqWave(unsigned int channels, unsigned int bitsPerSample, unsigned int samplesPerSec, unsigned long frames,
               bool silent)
    : CqWave() {
  fnAlloc(channels, bitsPerSample, samplesPerSec, frames, silent);
}

CqWave::CqWave(const CqWave& other) : CqWave() {
  // A throwing assignment leaves nothing taken: the block is adopted last.
  *this = other;
}

// The new block is filled before fnSetBuf frees the old one, so a throwing allocation keeps the
// old samples, though playback has already been stopped.
CqWave& CqWave::operator=(const CqWave& other) {
  if (this == &other) return *this;
  fnStop();
  int file = -1;
  void* mapping = nullptr;
  std::string path;
  unsigned char* block = fnAllocBuf(other.m_nSize, file, mapping, path);
  if (other.m_nSize) std::memcpy(block, other.m_pSamples, other.m_nSize);
  fnSetBuf(block, other.m_wfx, other.m_nSize, file, mapping, path);
  return *this;
}

CqWave::~CqWave() {
  fnStop();
  fnFreeBuf();
}

void CqWave::fnInit() {
  m_nChannels = m_nBitsPerSample = m_nBlockAlign = m_nSamplesPerSec = m_nFrames = 0;
  m_wfx = WAVEFORMATEX{};
  m_pSamples = nullptr;
  m_nSize = 0;
  m_hFile = -1;
  m_hMapping = nullptr;
  m_strPath.clear();
  m_nState = stateStopped;
  m_hWaveOut = 0;
  m_bWaiting = false;
  *m_pHdr = CqWaveHeader{};
}

unsigned char* CqWave::fnAllocBuf(unsigned long size, int& file, void*& mapping, std::string& path) {
  return static_cast<unsigned char*>(fnAllocVMBuf(size, file, mapping, path));
}

void CqWave::fnFreeBuf() {
  if (m_pSamples) fnFreeVMBuf(m_pSamples, m_nSize, m_hFile, m_hMapping, m_strPath);
  m_pSamples = nullptr;
}

// Takes over the block together with its file, mapping and path. The frame count is size divided
// by block align: 4000 bytes at block align 4 gives 1000 frames, and a block align of 0 gives 0
// frames.
void CqWave::fnSetBuf(unsigned char* const buffer, const WAVEFORMATEX& format, unsigned long size, int file,
                      void* mapping, std::string& path) {
  fnFreeBuf();
  m_pSamples = buffer;
  m_nSize = size;
  m_hFile = file;
  m_hMapping = mapping;
  m_strPath = path;
  m_wfx = format;
  m_nChannels = format.nChannels;
  m_nBitsPerSample = format.wBitsPerSample;
  m_nBlockAlign = format.nBlockAlign;
  m_nSamplesPerSec = format.nSamplesPerSec;
  m_nFrames = m_nBlockAlign ? unsigned(size / m_nBlockAlign) : 0;
}

// A resource needs at least 12 bytes with "WAVE" at offset 8 before it is parsed. The copy is made
// before fnStop, so a failed load throws without stopping playback.
void CqWave::fnLoad(unsigned int resourceId) {
  const auto resource = fnFindWaveResource(resourceId);
  if (!resource || resource->size() < 12 || std::memcmp(resource->data() + 8, "WAVE", 4) != 0)
    throw CqResourceException();
  const auto wave = fnParseWaveFile(*resource);
  if (!wave) throw CqResourceException();
  WAVEFORMATEX format{};
  format.wFormatTag = wave->m_format.m_nFormatTag;
  format.nChannels = wave->m_format.m_nChannels;
  format.nSamplesPerSec = wave->m_format.m_nSamplesPerSec;
  format.nAvgBytesPerSec = wave->m_format.m_nAvgBytesPerSec;
  format.nBlockAlign = wave->m_format.m_nBlockAlign;
  format.wBitsPerSample = wave->m_format.m_nBitsPerSample;
  format.cbSize = 0;
  const unsigned long size = static_cast<unsigned long>(wave->m_samples.size());
  int file = -1;
  void* mapping = nullptr;
  std::string path;
  unsigned char* block = fnAllocBuf(size, file, mapping, path);
  if (size) std::memcpy(block, wave->m_samples.data(), size);
  fnStop();
  fnSetBuf(block, format, size, file, mapping, path);
}

// Block align is channels times bits divided by 8. Two 16-bit channels give 4 bytes, which makes
// 176400 bytes per second at 44100 Hz and 4000 bytes for 1000 frames.
void CqWave::fnAlloc(unsigned int channels, unsigned int bitsPerSample, unsigned int samplesPerSec,
                     unsigned long frames, bool silent) {
  WAVEFORMATEX format{};
  format.wFormatTag = WAVE_FORMAT_PCM;
  format.nChannels = WORD(channels);
  format.nSamplesPerSec = samplesPerSec;
  format.wBitsPerSample = WORD(bitsPerSample);
  format.nBlockAlign = WORD(channels * bitsPerSample / 8);
  format.nAvgBytesPerSec = format.nBlockAlign * samplesPerSec;
  format.cbSize = 0;
  const unsigned long size = format.nBlockAlign * frames;
  fnStop();
  int file = -1;
  void* mapping = nullptr;
  std::string path;
  unsigned char* block = fnAllocBuf(size, file, mapping, path);
  fnSetBuf(block, format, size, file, mapping, path);
  if (silent) fnMute(m_pSamples, m_nSize);
}

// The block grows only when it is too small. A larger block keeps its size and its frame count,
// with the bytes past n silenced so old samples do not remain.
void CqWave::fnFillBuffer(unsigned char* const data, unsigned long frames) {
  const unsigned long n = m_nBlockAlign * frames;
  fnStop();
  if (m_nSize < n) {
    int file = -1;
    void* mapping = nullptr;
    std::string path;
    unsigned char* block = fnAllocBuf(n, file, mapping, path);
    fnSetBuf(block, m_wfx, n, file, mapping, path);
  } else if (m_nSize > n) {
    fnMute(m_pSamples + n, m_nSize - n);
  }
  if (n) std::memcpy(m_pSamples, data, n);
}

void CqWave::fnMute() {
  if (m_pSamples) fnMute(m_pSamples, m_nSize);
}

// 8-bit PCM is unsigned, so its silence is 0x80; 16-bit is signed, so its silence is 0. Other
// depths are left unchanged.
void CqWave::fnMute(unsigned char* data, unsigned long bytes) {
  if (!data) return;
  if (m_nBitsPerSample == 8)
    std::memset(data, 0x80, bytes);
  else if (m_nBitsPerSample == 16)
    std::memset(data, 0, bytes);
}

void CqWave::fnRasterize(CqImage& image, unsigned long firstFrame, unsigned long frames, bool vertical,
                         bool /*unused*/) const {
  // Clears the image to opaque black and draws in green; a wave without samples leaves the image
  // black.
  if (image.fnIsEmpty()) return;
  image.fnFill(CqColor(0, 0, 0, 255));
  const CqColor green(0, 255, 0, 255);
  const int width = int(image.fnGetWidth()), height = int(image.fnGetHeight());
  if (!m_pSamples || !m_nBlockAlign || !m_nChannels || width <= 0 || height <= 0) return;
  // Only frames that exist are read.
  if (firstFrame >= m_nFrames) return;
  frames = std::min<unsigned long>(frames, m_nFrames - firstFrame);
  if (!frames) return;
  const bool wide = m_nBitsPerSample == 16;
  const unsigned sampleBytes = wide ? 2 : 1;
  // Both depths are mapped to an unsigned range, so full is the top of that range and middle is
  // its silence value.
  const long full = wide ? 65535 : 255;
  const long middle = wide ? 32768 : 128;
  const int length = vertical ? height : width;
  // Each channel gets an equal band across the axis that does not carry time.
  const int band = (vertical ? width : height) / int(m_nChannels);
  if (band <= 0) return;
  // Whole frames per step, so no sample is read across a frame.
  const uint64_t step = uint64_t(m_nBlockAlign) * frames / unsigned(length) / m_nBlockAlign * m_nBlockAlign;
  // At most two channels are drawn, even when the wave has more.
  const unsigned channels = std::min(m_nChannels, 2u);
  const uint8_t* base = m_pSamples + uint64_t(firstFrame) * m_nBlockAlign;
  for (int t = 0; t < length; ++t) {
    const uint8_t* frame = base + uint64_t(t) * step;
    for (unsigned c = 0; c < channels; ++c) {
      if ((c + 1) * sampleBytes > m_nBlockAlign) break;
      const uint8_t* s = frame + c * sampleBytes;
      // A 16-bit sample is read little-endian as signed and shifted by 32768 into 0..65535.
      const long v = wide ? long(int16_t(uint16_t(s[0] | (s[1] << 8)))) + 32768 : long(s[0]);
      const int offset = int(c) * band;
      if (!vertical) {
        // Higher values sit nearer the band's top. With 8 bits and a band of 100, 255 gives y 0
        // and 0 gives 100, which is clamped to 99.
        const int y = int(std::min<long>((full - v) * band / full, band - 1));
        if (v == middle)
          image.fnSetPixelColor(t, y + offset, green);
        else
          image.fnDrawLine(t, y + offset, t, c == 0 ? band - y : height - y, green);
      } else {
        const int x = int(std::min<long>(v * band / full, band - 1));
        if (v == middle)
          image.fnSetPixelColor(x + offset, t, green);
        else
          image.fnDrawLine(x + offset, t, c == 0 ? band - x : width - x, t, green);
      }
    }
  }
}

bool CqWave::fnPlay(bool wait, bool loop) {
  if (m_nState == statePaused) {
    // A paused device is resumed rather than reopened.
    if (fnWaveOutRestart(CqHWaveOut(m_hWaveOut.load())) != MMSYSERR_NOERROR) return false;
    m_nState = statePlaying;
    return true;
  }
  if (m_nState == statePlaying) fnStop();
  const CqWaveFormat format = fnToPlatform(m_wfx);
  // A first open with no device handle, made before the real open, refuses the format early.
  if (fnWaveOutOpen(nullptr, format, {}, true) != MMSYSERR_NOERROR) return false;
  CqHWaveOut device = CqHWaveOut::none;
  if (fnWaveOutOpen(&device, format, [this](uint32_t message, CqWaveHeader*) { fnPlayCallback(this, message); }) !=
      MMSYSERR_NOERROR)
    return false;
  m_hWaveOut = uint64_t(device);
  CqWaveHeader& hdr = *m_pHdr;
  hdr = CqWaveHeader{};
  hdr.m_pData = m_pSamples;
  hdr.m_nBufferLength = uint32_t(m_nSize);
  if (loop) {
    hdr.m_nFlags = WHDR_BEGINLOOP | WHDR_ENDLOOP;
    // The loop count is the largest possible. Waiting is skipped when looping, because the done
    // notice would only come with fnStop.
    hdr.m_nLoops = 0xFFFFFFFF;
  }
  const bool waits = wait && !loop;
  if (waits) {
    m_pEvent->fnReset();
    m_bWaiting = true;
  }
  // Playing before the write: the end notice may come at once.
  m_nState = statePlaying;
  // On failure the state, wait flag and device are rolled back, so a later fnStop does not wait
  // for a notice that will never come.
  if (fnWaveOutPrepareHeader(device, hdr) != MMSYSERR_NOERROR || fnWaveOutWrite(device, hdr) != MMSYSERR_NOERROR) {
    m_nState = stateStopped;
    m_bWaiting = false;
    fnWaveOutUnprepareHeader(device, hdr);
    fnWaveOutClose(device);
    m_hWaveOut = 0;
    return false;
  }
  if (waits) {
    fnWaveWait(*m_pEvent);
    m_bWaiting = false;
  }
  return true;
}

void CqWave::fnPause() {
  if (m_nState != statePlaying) return;
  // The state changes only when the device accepts the pause.
  if (fnWaveOutPause(CqHWaveOut(m_hWaveOut.load())) == MMSYSERR_NOERROR) m_nState = statePaused;
}

void CqWave::fnStop() {
  if (m_nState == stateStopped) return;
  m_pEvent->fnReset();
  // The flag makes the callback set the event that this call then waits on.
  m_bWaiting = true;
  // The reset gives the buffer back; the end notice has been handled when it
  // returns (or the device had ended on its own already).
  fnWaveOutReset(CqHWaveOut(m_hWaveOut.load()));
  // The state is still not stopped only if the callback has not yet run, so the wait cannot block
  // on a notice that has already been handled.
  if (m_nState != stateStopped) fnWaveWait(*m_pEvent);
  m_bWaiting = false;
}

void CqWave::fnPlayCallback(CqWave* wave, uint32_t message) {
  // On the done notice the device is unprepared and closed and the handle cleared. The event is
  // set only when fnPlay or fnStop is waiting.
  if (message != WOM_DONE) return;  // the open and close notices touch nothing
  const CqHWaveOut device = CqHWaveOut(wave->m_hWaveOut.load());
  fnWaveOutUnprepareHeader(device, *wave->m_pHdr);
  fnWaveOutClose(device);
  wave->m_hWaveOut = 0;
  wave->m_nState = stateStopped;
  if (wave->m_bWaiting) wave->m_pEvent->fnSet();
}
