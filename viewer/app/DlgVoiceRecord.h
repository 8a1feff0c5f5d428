// The voice-recording dialog: the movie "VoiceDlg.tv" fills the window and
// drives a recorder through its commands. The take stays in the recorder
// until the dialog goes; "voice.tmp" is only the movie's copy for playing
// it back. The caller adds the take to the book's voice movie when the
// dialog ended with OK after a take was stored (fnIsSaved).
#pragma once

#include <cstdint>
#include <string>

#include "app/FlashCtrl.h"
#include "moviekit/VoiceRec.h"
#include "platform/EventSink.h"
#include "platform/Window.h"

class CqDlgVoiceRecord : public CqDialog, public CqEventSink {
 public:
  static constexpr int kWidth = 532;
  static constexpr int kHeight = 499;
  static constexpr int kIdFlash = 1019;          // the control of the dialog's template
  static constexpr int kIdFlashCreated = 1027;   // a control made when the template's is missing

  // `contentPath` is what the movie is told to load; `languageCode` is "TC",
  // "SC", "EN" or "CH"; `bookFlag` is 1 for packages of the newer header
  // versions.
  CqDlgVoiceRecord(std::u16string contentPath, int currentPage, std::u16string languageCode, uint8_t bookFlag,
                   CqWnd* parent = nullptr);
  ~CqDlgVoiceRecord() override;

  bool OnInitDialog() override;
  // Loads the face: the movie, its scale, the content path in the command
  // file and the clip "MagLoader".
  void fnLoadMovie();
  void OnFSCommand(int nCtrlId, const std::u16string& command, const std::u16string& args) override;
  // Nonzero when the movie's command was taken.
  int fnOnCommand(const std::u16string& command, const std::u16string& args);
  // "command=" and the text in the movies' command file; false when it could
  // not be written.
  bool fnWriteCommandFile(const std::u16string& text);

  CqVoiceRec& fnGetRecorder() { return m_recorder; }
  bool fnIsSaved() const { return m_bSaved != 0; }
  int fnGetCurrentPage() const { return m_nCurrentPage; }
  const std::u16string& fnGetContentPath() const { return m_strContentPath; }
  const std::u16string& fnGetLanguageCode() const { return m_strLanguageCode; }
  uint8_t fnGetBookFlag() const { return m_bBookFlag; }

 private:
  void fnEndRecord();
  // Tells the user that `path` could not be written.
  void fnReportUnwritten(const std::u16string& path);

  CqFlashCtrl m_flash;
  CqVoiceRec m_recorder;
  int m_nWidth = kWidth;
  int m_nHeight = kHeight;
  int m_nCurrentPage = 0;
  std::u16string m_strContentPath;
  std::u16string m_strLanguageCode;
  uint8_t m_bBookFlag = 0;
  uint8_t m_bSaved = 0;
};
