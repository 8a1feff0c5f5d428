// A spoken note from the microphone: recorded as a PCM wave file, then made
// into a small movie whose only content is an ADPCM sound stream.
//
// The viewer's order: fnStart; fnStop and fnSave; fnGetSMovie (saved with
// CqSSaverU for playback, later given to CqVoiceMaker::fnAddVoice); fnDelete
// when the take is thrown away. Recording runs on the platform's input
// device (2 channels, 11025 Hz, 16 bits); device failures are shown to the
// user in a message box with the device's text.
#pragma once

#include <memory>
#include <string>

class CqWaveInRecorder;
class CqADWave;
class CqSMovie;

class CqVoiceRec {
 public:
  CqVoiceRec();
  // Deletes the wave file of a take that was recorded; never throws.
  ~CqVoiceRec();
  // One owner of the device, the wave and the movie: no copies.
  CqVoiceRec(const CqVoiceRec&) = delete;
  CqVoiceRec& operator=(const CqVoiceRec&) = delete;

  void fnStart();
  // Ends recording and writes the wave file (a unique "~qd" file in the
  // private temporary folder, chosen once). Throws CqFileException when the
  // file cannot be written; an old file stays whole then.
  void fnStop();
  // Makes the movie: 100 x 100 pixels, and the take as an ADPCM stream at 24
  // frames per second.
  void fnSave();
  // Throws the take away: fresh recorder, wave and movie; the path stays.
  void fnDelete();
  // The movie; it stays this object's and is replaced by fnDelete.
  CqSMovie* fnGetSMovie() const { return m_pMovie.get(); }
  unsigned fnGetSoundFrameCount() const { return m_nSoundFrames; }
  std::string fnGetSaveFile() const { return m_strPath; }

  bool fnIsRecording() const { return m_bRecording; }
  bool fnIsRecorded() const { return m_bRecorded; }
  const CqADWave& fnGetWave() const { return *m_pWave; }

 private:
  void fnShowError() const;

  bool m_bRecording = false;
  bool m_bRecorded = false;
  bool m_bTruncate = false;
  unsigned m_nSoundFrames = 0;
  std::unique_ptr<CqWaveInRecorder> m_pRecorder;
  std::unique_ptr<CqADWave> m_pWave;
  std::string m_strPath;
  std::unique_ptr<CqSMovie> m_pMovie;
};
