#include "app/DlgVoiceRecord.h"

#include <exception>
#include <filesystem>

#include "app/App.h"
#include "app/ErrorMessageBox.h"
#include "app/TamsoViewerDlg.h"
#include "moviekit/MovieFiles.h"
#include "platform/EventLoop.h"

CqDlgVoiceRecord::CqDlgVoiceRecord(std::u16string contentPath, int currentPage, std::u16string languageCode,
                                   uint8_t bookFlag, CqWnd* parent)
    : CqDialog(parent, u"", {0, 0, kWidth, kHeight}),
      m_nCurrentPage(currentPage),
      m_strContentPath(std::move(contentPath)),
      m_strLanguageCode(std::move(languageCode)),
      m_bBookFlag(bookFlag) {}

// The recorder goes with the dialog and removes the take's wave file.
CqDlgVoiceRecord::~CqDlgVoiceRecord() { DestroyWindow(); }

bool CqDlgVoiceRecord::OnInitDialog() {
  m_nWidth = kWidth;
  m_nHeight = kHeight;
  m_bSaved = 0;
  fnCenterOnScreen(kWidth, kHeight);
  // The template's control: the dialog's face.
  if (!m_flash.fnIsCreated()) m_flash.fnCreate({0, 0, m_nWidth, m_nHeight}, this, kIdFlash);
  if (m_flash.fnIsCreated()) m_flash.fnMoveWindow(0, 0, m_nWidth, m_nHeight);
  fnLoadMovie();
  // The face has the keyboard, as the template's first control would.
  if (m_flash.fnIsCreated()) m_flash.fnSetFocus();
  return true;  // the modal loop shows the window
}

void CqDlgVoiceRecord::fnLoadMovie() {
  if (!m_flash.fnIsCreated()) m_flash.fnCreate({0, 0, m_nWidth, m_nHeight}, this, kIdFlashCreated);
  if (!m_flash.fnIsCreated()) return;
  m_flash.SetMovie(theApp.fnGetPath(kPathMovies) + u"VoiceDlg.tv");
  m_flash.SetScaleMode(2);
  CqEventLoop::fnGet().fnSleep(0);
  // A command file that cannot be written is not fatal: the movie plays.
  fnWriteCommandFile(m_strContentPath);
  m_flash.TPlay(u"MagLoader");
}

bool CqDlgVoiceRecord::fnWriteCommandFile(const std::u16string& text) {
  return CqTamsoViewerDlg::fnWriteCommandText(theApp.fnGetFilePath(kFileCommand), text);
}

void CqDlgVoiceRecord::OnFSCommand(int nCtrlId, const std::u16string& command, const std::u16string& args) {
  try {
    if (!fnOnCommand(command, args)) CqTamsoViewerDlg::fnNoteIgnoredCommand(nCtrlId, command);
  } catch (const std::exception&) {
    // A failure of the recorder ends that command; the dialog stays.
  }
}

int CqDlgVoiceRecord::fnOnCommand(const std::u16string& command, const std::u16string& args) {
  (void)args;
  if (command == u"MN_START_RECORD") {
    m_recorder.fnStart();
  } else if (command == u"MN_END_RECORD") {
    fnEndRecord();
  } else if (command == u"MN_DELETE_RECORD") {
    m_bSaved = 0;
    m_recorder.fnDelete();
  } else if (command == u"MN_EXIT") {
    EndDialog(IDOK);
  } else if (command == u"MN_MAGLOAD_FINISH") {
    const unsigned page = m_nCurrentPage == 0 ? 1u : static_cast<unsigned>(m_nCurrentPage);
    const std::string digits = std::to_string(page);
    fnWriteCommandFile(std::u16string(digits.begin(), digits.end()));
    if (m_flash.fnIsCreated()) {
      m_flash.TPlay(u"MagGotoFrame");
      for (const auto& [code, clip] : {std::pair<std::u16string_view, std::u16string_view>{u"TC", u"SetLanguageTC"},
                                       {u"SC", u"SetLanguageSC"},
                                       {u"EN", u"SetLanguageEN"},
                                       {u"CH", u"SetLanguageCH"}})
        if (m_strLanguageCode == code) m_flash.TPlay(std::u16string(clip));
    }
  } else {
    return 0;
  }
  return 1;
}

void CqDlgVoiceRecord::fnEndRecord() {
  CqEventLoop& loop = CqEventLoop::fnGet();
  try {
    m_recorder.fnStop();
  } catch (const std::exception&) {
    // The take stays in memory; only its wave file is missing.
    fnReportUnwritten(std::filesystem::path(m_recorder.fnGetSaveFile()).u16string());
  }
  loop.fnSleep(0);
  m_recorder.fnSave();
  m_bSaved = 1;
  const std::u16string voiceTmp = theApp.fnGetPath(kPathMovies) + u"voice.tmp";
  try {
    CqSSaverU(std::filesystem::path(voiceTmp).c_str(), *m_recorder.fnGetSMovie(), nullptr, 0);
  } catch (const std::exception&) {
    // The movie cannot play the take back; the take itself is kept.
    fnReportUnwritten(voiceTmp);
    return;
  }
  loop.fnSleep(0);
  if (m_flash.fnIsCreated()) m_flash.TPlay(u"LoadSaveSound");
}

void CqDlgVoiceRecord::fnReportUnwritten(const std::u16string& path) {
  CqErrorMeaasgeBox box(theApp.fnLoadLangString(208) + u"\n" + path, this);
  box.DoModal();
}
