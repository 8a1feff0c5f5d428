#include "app/UpdateMessageBox.h"

#include "app/TamsoViewerDlg.h"
#include "platform/Screen.h"

CqUpdateMessageBox::CqUpdateMessageBox(CqWnd* parent) : CqDialog(parent, u"", {0, 0, kWidth, kHeight}) {}

CqUpdateMessageBox::~CqUpdateMessageBox() { DestroyWindow(); }

bool CqUpdateMessageBox::OnInitDialog() {
  const CqSize screen = fnGetScreenSize();
  fnMoveWindow((screen.cx - kWidth) / 2, (screen.cy - kHeight - 15) / 2, kWidth, kHeight);
  if (m_flash.fnIsCreated() || m_flash.fnCreate({0, 0, kWidth, kHeight}, this, kIdMovieInPlace)) {
    m_flash.fnMoveWindow(0, 0, kWidth, kHeight);
    m_flash.SetMovie(m_strMoviePath);
    m_flash.SetScaleMode(2);
  }
  return true;
}

void CqUpdateMessageBox::OnFSCommand(int nCtrlId, const std::u16string& command, const std::u16string& args) {
  (void)nCtrlId, (void)args;
  if (command == u"MN_EXIT") EndDialog(IDOK);
}
