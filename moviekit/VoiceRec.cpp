/*
 * Records stereo 16-bit sound at 11025 Hz from the input device through CqWaveInRecorder. The
 * result is kept in a CqADWave and in a temporary WAVE file, and fnSave turns it into an ADPCM
 * sound stream for a 100 by 100 movie at 24 frames per second. fnStart opens and starts the
 * device. fnStop closes it, joins the recorded chunks, writes the file and sets m_bRecorded, which
 * fnSave and the destructor check. fnDelete replaces the recorder, wave and movie with fresh
 * objects.
 */
#include "moviekit/VoiceRec.h"

#include <cstring>
#include <thread>

#include "WaveInRecorder.h"
#include "moviekit/Movie.h"
#include "moviekit/SoundStreamMaker.h"
#include "platform/Exceptions.h"
#include "platform/Files.h"
#include "platform/Folders.h"
#include "platform/MessageBox.h"
#include "platform/Text.h"

namespace {

constexpr unsigned kChannels = 2, kRate = 11025, kBits = 16;
constexpr uint32_t kBufferSize = 4096;

void fnPut32(std::vector<uint8_t>& out, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) out[at + i] = uint8_t(v >> (8 * i));
}
void fnPut16(std::vector<uint8_t>& out, size_t at, uint16_t v) { out[at] = uint8_t(v), out[at + 1] = uint8_t(v >> 8); }

// The RIFF/WAVE file of a wave: the 44-byte header, then the samples.
std::vector<uint8_t> fnWaveFileBytes(const CqADWave& wave) {
  const WAVEFORMATEX& f = wave.fnGetFormat();
  const CqSampleBuffer& samples = wave.fnGetSamples();
  // Whole frames only: 1000 stereo 16-bit frames make 4000 bytes, a RIFF size field of 4036 and a
  // vector of 4044.
  const uint32_t size = uint32_t(samples.fnGetFrames() * f.nBlockAlign);
  std::vector<uint8_t> out(44 + size_t(size));
  std::memcpy(out.data(), "RIFF", 4);
  // The RIFF size counts everything after its own 8-byte preamble, which is the 36 remaining
  // header bytes plus the data.
  fnPut32(out, 4, size + 36);
  std::memcpy(out.data() + 8, "WAVEfmt ", 8);
  fnPut32(out, 16, 16);
  fnPut16(out, 20, f.wFormatTag);
  fnPut16(out, 22, f.nChannels);
  fnPut32(out, 24, f.nSamplesPerSec);
  fnPut32(out, 28, f.nAvgBytesPerSec);
  fnPut16(out, 32, f.nBlockAlign);
  fnPut16(out, 34, f.wBitsPerSample);
  std::memcpy(out.data() + 36, "data", 4);
  fnPut32(out, 40, size);
  if (size) std::memcpy(out.data() + 44, samples.fnGetData(), size);
  return out;
}

}  // namespace

CqVoiceRec::CqVoiceRec()
    : m_pRecorder(std::make_unique<CqWaveInRecorder>()),
      m_pWave(std::make_unique<CqADWave>()),
      m_pMovie(std::make_unique<CqSMovie>()) {}

CqVoiceRec::~CqVoiceRec() {
  if (m_bRecorded && !m_strPath.empty()) {
    std::this_thread::yield();
    // A file that cannot be removed stays for the viewer's clean-up of "~qd"
    // files; a destructor reports nothing.
    fnDeleteFile(m_strPath);
    std::this_thread::yield();
  }
}

void CqVoiceRec::fnShowError() const {
  fnMessageBox(fnUtf8ToUtf16(fnWaveGetErrorText(m_pRecorder->fnGetResult())), MB_OK);
}

void CqVoiceRec::fnStart() {
  m_bRecording = true;
  m_pWave->fnSetFormat(kChannels, kRate, kBits);
  m_pRecorder->fnSetFormat(kChannels, kRate, kBits);
  // On failure only the device's error text is shown; m_bRecording stays true.
  if (!m_pRecorder->fnOpen() || !m_pRecorder->fnStart(kBufferSize)) fnShowError();
}

void CqVoiceRec::fnStop() {
  m_bRecording = false;
  // Closing first brings every filled buffer into the chunks, so fnJoin sees the whole recording.
  // If the close fails, the wave and the file stay as they were.
  if (!m_pRecorder->fnClose()) {
    fnShowError();
    return;
  }
  m_pRecorder->fnJoin();
  *m_pWave = m_pRecorder->fnGetWave();
  if (m_strPath.empty()) {
    // The temporary path is made once and reused, so each later recording overwrites the same
    // file.
    const auto path = fnCreateTempFile(fnGetTempFolder(), "~qd");
    if (!path) throw CqFileException(CqFileException::genericException, fnGetTempFolder() / "~qd", errno);
    m_strPath = path->string();
  }
  if (!fnWriteFileAtomic(m_strPath, fnWaveFileBytes(*m_pWave)))
    throw CqFileException(CqFileException::genericException, m_strPath, errno);
  m_bRecorded = true;
}

void CqVoiceRec::fnSave() {
  m_pMovie->fnSetSize(100, 100);
  if (m_pWave->fnGetSamples().fnGetBytes() != 0 && m_bRecorded) {
    // With 0 requested frames the recording's length alone decides the frame count.
    CqSoundStreamMaker maker(*m_pMovie, *m_pWave, 24, 0, CqSoundStreamMaker::modeAdpcm, true, m_bTruncate);
    m_nSoundFrames = maker.fnGetComputedFrameCount();
  }
}

void CqVoiceRec::fnDelete() {
  m_pMovie = std::make_unique<CqSMovie>();
  m_pRecorder = std::make_unique<CqWaveInRecorder>();
  m_pWave = std::make_unique<CqADWave>();
  m_bRecording = m_bRecorded = m_bTruncate = false;
  m_nSoundFrames = 0;
}
