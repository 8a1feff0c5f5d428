/*
 * Shows the movie named in m_strMoviePath over the whole dialog and closes with IDOK on its
 * "MN_EXIT"; other movie commands are passed on as ignored.
 */
#include "app/UpdateMessageBox.h"

#include "app/TamsoViewerDlg.h"

CqUpdateMessageBox::CqUpdateMessageBox(CqWnd* parent) : CqDialog(parent, u"", {0, 0, kWidth, kHeight}) {}

CqUpdateMessageBox::~CqUpdateMessageBox() { DestroyWindow(); }

bool CqUpdateMessageBox::OnInitDialog() {
  fnCenterOnScreen(kWidth, kHeight);
  // The movie control is created only once.
  if (m_flash.fnIsCreated() || m_flash.fnCreate({0, 0, kWidth, kHeight}, this, kIdMovieInPlace)) {
    m_flash.fnMoveWindow(0, 0, kWidth, kHeight);
    m_flash.SetMovie(m_strMoviePath);
    m_flash.SetScaleMode(2);
  }
  return true;
}

void CqUpdateMessageBox::OnFSCommand(int nCtrlId, const std::u16string& command, const std::u16string& args) {
  (void)args;
  if (command == u"MN_EXIT")
    EndDialog(IDOK);
  else
    CqTamsoViewerDlg::fnNoteIgnoredCommand(nCtrlId, command);
}
