// The application's start-up routine: the single running copy and the main
// dialog run modally.
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "app/App.h"
#include "app/Resources.h"
#include "app/Splash.h"
#include "app/TamsoViewerDlg.h"
#include "platform/Driver.h"
#include "platform/EndSignals.h"
#include "platform/EventLoop.h"
#include "platform/MessageBox.h"
#include "platform/RunningCopies.h"

namespace fs = std::filesystem;

namespace {

constexpr std::u16string_view kFlashDownloadPage = u"http://get.adobe.com/flashplayer/";

// The path a second copy hands over: absolute and without "." or ".." parts
// when it names something that exists, else as it was given.
std::u16string fnLongPath(const std::u16string& path) {
  std::error_code ec;
  const fs::path given(path);
  if (!fs::exists(given, ec)) return path;
  const fs::path full = fs::weakly_canonical(fs::absolute(given, ec), ec);
  return ec ? path : full.u16string();
}

}  // namespace

bool CqApp::InitInstance(const std::vector<std::u16string>& args) {
  if (!fnCheckFlashInstalled()) {
    fnMessageBox(fnLoadLangString(184), MB_OK);
    CqTamsoViewerDlg::fnShellExecute(std::u16string(kFlashDownloadPage), true);
    return false;
  }
  fnRegisterViewerResources();
  const CqCommandLine line = CqCommandLine::fnParse(args);
  CSplashWnd::EnableSplashScreen(line.m_bShowSplash);
  fnSetupFolders();

  CqRunningCopy copy;
  const std::optional<int> others = copy.fnEnter();
  if (others && *others == 0) {
    CqEventLoop& loop = CqEventLoop::fnGet();
    // The end of the session (kill, Ctrl-C, the terminal gone) closes the
    // main window through its exit, as its system menu's Close does; then
    // every loop is asked to end, so that a box or a dialog left open takes
    // its safe answer instead of holding the exit up.
    CqEndSignals endSignals([](int) {
      CqEventLoop& events = CqEventLoop::fnGet();
      events.fnPostMessage(events.fnGetMainWindow(), WM_SYSCOMMAND, SC_CLOSE, 0);
      events.fnPostQuitMessage(0);
    });
    if (!CqDriver::fnGetActive())
      std::fprintf(stderr,
                   "Tamso: its windows are models that nothing shows; start it with --drive to play the movies "
                   "and the user from standard input (type help there). Ctrl-C or kill %d ends it, saving its "
                   "data.\n",
                   int(::getpid()));
    // The invisible frame window lives until the dialog has ended.
    CqWnd frame;
    frame.fnCreate(u"", WS_POPUP, {0, 0, 0, 0});
    loop.fnSetMessageFilter([this](const CqMsg& msg) { return PreTranslateMessage(msg); });
    {
      CqTamsoViewerDlg dialog(line.m_bServiceMode, line.m_bBhoUrlMode, line.m_bOpenFile, line.m_strFile, nullptr);
      // Other copies find the window "TamsoViewer" through the listener.
      CqCopyListener listener;
      listener.fnStart();
      dialog.DoModal();
    }
    loop.fnSetMessageFilter(nullptr);
    loop.fnTakeQuit();
    return false;
  }
  if (line.m_bOpenFile) {
    if (const auto running = CqRemoteWindow::fnFind(u"TamsoViewer")) {
      fnWriteOpenFilePath(fnLongPath(line.m_strFile));
      CqEventLoop::fnGet().fnSleep(0);
      running->fnSendMessage(WM_COMMAND, fnMakeWParam(kCmdOpenFile, 1), 0);
    }
  }
  return false;
}

bool CqApp::PreTranslateMessage(const CqMsg& msg) { return CSplashWnd::PreTranslateAppMessage(msg); }
