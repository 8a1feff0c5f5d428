/*
 * Implements the dialogs that lay a web page over a movie. OnInitDialog creates the movie control
 * and then the web control, sized from the subclass's fnWindowSize, fnFaceSize and fnWebRect, then
 * navigates and starts the movie. The movie's commands set the drag flag or call fnOnExit, where
 * the dictionary hides itself and the help ends its modal loop.
 */
#include "app/DictDlg.h"

#include "app/App.h"
#include "app/TamsoViewerDlg.h"
#include "platform/Mouse.h"

CqFlashWebDlg::CqFlashWebDlg(CqWnd* parent, std::u16string movie, int width, int height)
    : CqDialog(parent, u"", {0, 0, width, height}), m_nWidth(width), m_nHeight(height), m_strMovie(std::move(movie)) {}

CqFlashWebDlg::~CqFlashWebDlg() { DestroyWindow(); }

bool CqFlashWebDlg::OnInitDialog() {
  const CqSize window = fnWindowSize(), face = fnFaceSize();
  fnCenterOnScreen(window.cx, window.cy);
  // An existing control is reused; if creating it fails, the movie steps below are skipped but the
  // web control still comes up.
  const bool movie = m_flash.fnIsCreated() || m_flash.fnCreate({0, 0, face.cx, face.cy}, this, kIdMovieInPlace);
  if (movie) m_flash.fnMoveWindow(0, 0, face.cx, face.cy);
  if (!m_web.fnIsCreated()) m_web.fnCreate(fnWebRect(), this, kIdWeb);
  // Called after the web control exists, so it is placed on top of the movie; with an empty
  // address only that placement happens.
  fnNavigate();
  if (movie) {
    // A missing movie file shows an empty control; nothing is said.
    m_flash.SetMovie(theApp.fnGetPath(kPathMovies) + m_strMovie);
    m_flash.SetScaleMode(2);
  }
  return true;
}

void CqFlashWebDlg::fnNavigate() {
  if (!m_web.fnIsCreated()) return;
  // Comparing with the shown location keeps the page from reloading when the dialog is set up
  // again with the same address.
  if (!m_strAddress.empty() && m_strAddress != m_web.LocationURL()) m_web.Navigate(m_strAddress);
  const CqRect r = fnWebRect();
  m_web.fnSetWindowPos(HWND_TOP, r.left, r.top, r.fnWidth(), r.fnHeight(), SWP_NOACTIVATE);
}

void CqFlashWebDlg::OnFSCommand(int nCtrlId, const std::u16string& command, const std::u16string& args) {
  (void)args;
  // Only the movie's commands count: the drag-start command lets the next left press move the
  // window, and the drag-stop command ends that.
  if (nCtrlId != kIdMovieInPlace) return;
  if (command == u"MN_DLG_DICT_DRAG_START")
    m_bDrag = true;
  else if (command == u"MN_DLG_DICT_DRAG_STOP")
    m_bDrag = false;
  else if (command == u"MN_EXIT")
    fnOnExit();
  else
    CqTamsoViewerDlg::fnNoteIgnoredCommand(nCtrlId, command);
}

intptr_t CqFlashWebDlg::WindowProc(uint32_t message, uintptr_t wParam, intptr_t lParam) {
  if (message == WM_LBUTTONDOWN) {
    // The face is the caption: the window follows the mouse.
    if (fnAlwaysDrags() || m_bDrag) fnPostMessage(WM_NCLBUTTONDOWN, HTCAPTION, lParam);
  } else if (message == WM_LBUTTONUP) {
    // Any release clears the flag, so a drag the movie started ends with the button even when no
    // drag-stop command comes.
    m_bDrag = false;
  }
  return CqDialog::WindowProc(message, wParam, lParam);
}

// ---------------------------------------------------------------- dictionary

CqDictDlg::CqDictDlg(int width, int height, CqWnd* parent) : CqFlashWebDlg(parent, u"Dict.tv", width, height) {}

void CqDictDlg::OnDocumentComplete(int nCtrlId, const std::u16string& url) {
  (void)url;
  // Only the web control's loads count; each load brings a new body, so the attribute is set again
  // every time.
  if (nCtrlId == kIdWeb) fnGetWeb().fnSetBodyAttribute(u"scroll", u"no");
}

void CqDictDlg::fnOnExit() { fnShowWindow(SW_HIDE); }

void CqDictDlg::OnCancel() { fnShowWindow(SW_HIDE); }

// ---------------------------------------------------------------------- help

CqDlgHelp::CqDlgHelp(std::u16string address, CqWnd* parent)
    : CqFlashWebDlg(parent, u"Help.tv", kWidth, kHeight) {
  // Only stored here; OnInitDialog's fnNavigate loads it once the web control exists.
  fnSetAddress(std::move(address));
}
