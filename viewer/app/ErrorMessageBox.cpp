/*
 * Shows a text through the "Error.tv" movie. OnInitDialog records the text, centres the box and
 * calls fnLoadMovie, which writes the text to the command file before it plays the loading clip so
 * that the movie can read it. The record is one list shared by every box in the process.
 */
#include "app/ErrorMessageBox.h"

#include "app/App.h"
#include "app/TamsoViewerDlg.h"

namespace {

// The texts shown, newest last: what the user would have read.
std::vector<std::u16string>& fnShownTexts() {
  static std::vector<std::u16string> texts;
  return texts;
}

}  // namespace

// Returns a copy, so a caller can keep it while later boxes add their texts.
std::vector<std::u16string> CqErrorMeaasgeBox::fnGetShownTexts() { return fnShownTexts(); }
void CqErrorMeaasgeBox::fnClearShownTexts() { fnShownTexts().clear(); }

CqErrorMeaasgeBox::CqErrorMeaasgeBox(std::u16string text, CqWnd* parent)
    : CqDialog(parent, u"", {0, 0, kWidth, kHeight}), m_strText(std::move(text)) {}

CqErrorMeaasgeBox::~CqErrorMeaasgeBox() { DestroyWindow(); }

bool CqErrorMeaasgeBox::OnInitDialog() {
  auto& shown = fnShownTexts();
  // Capped at 256: once the list is full, the oldest text goes before the new one is added, so the
  // 257th box pushes out the first.
  if (shown.size() == 256) shown.erase(shown.begin());
  shown.push_back(m_strText);
  fnCenterOnScreen(kWidth, kHeight);
  fnLoadMovie();
  return true;
}

void CqErrorMeaasgeBox::fnLoadMovie() {
  // Without a movie control the box has no face, yet it still opens and can be ended with Enter or
  // Esc.
  if (!m_flash.fnIsCreated() && !m_flash.fnCreate({0, 0, kWidth, kHeight}, this, kIdMovieInPlace)) return;
  m_flash.fnMoveWindow(0, 0, kWidth, kHeight);
  m_flash.m_bForwardMouse = true;
  m_flash.SetMovie(theApp.fnGetPath(kPathMovies) + u"Error.tv");
  m_flash.SetScaleMode(2);
  CqEventLoop::fnGet().fnSleep(0);
  // The box's own writer ignores a failure: the movie then shows what the
  // file held before.
  CqTamsoViewerDlg::fnWriteCommandText(theApp.fnGetFilePath(kFileCommand), m_strText);
  m_flash.TPlay(u"ErrorMessageLoad");
}

void CqErrorMeaasgeBox::OnFSCommand(int nCtrlId, const std::u16string& command, const std::u16string& args) {
  (void)args;
  if (command == u"MN_EXIT")
    EndDialog(IDOK);
  else
    CqTamsoViewerDlg::fnNoteIgnoredCommand(nCtrlId, command);
}

bool CqErrorMeaasgeBox::PreTranslateMessage(const CqMsg& msg) {
  // Returning true keeps these keys from the dialog's own handling and from the movie.
  if (msg.m_nMessage == WM_KEYDOWN && (msg.m_wParam == VK_RETURN || msg.m_wParam == VK_ESCAPE)) {
    EndDialog(msg.m_wParam == VK_RETURN ? IDOK : IDCANCEL);
    return true;
  }
  return CqDialog::PreTranslateMessage(msg);
}
