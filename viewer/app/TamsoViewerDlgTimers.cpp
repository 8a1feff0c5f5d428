// The main dialog's timers.
#include <exception>

#include "app/App.h"
#include "app/LibraryChange.h"
#include "app/TamsoViewerDlg.h"
#include "net/DownloadMngr.h"
#include "platform/Files.h"
#include "platform/Text.h"

void CqTamsoViewerDlg::OnTimer(uintptr_t id) {
  // A failure inside a tick ends that tick only; the timer goes on.
  ++m_nDispatchDepth;
  try {
    switch (id) {
      // Ids killed at the top of their case are one-shot: the work runs once for each fnSetTimer
      // call that armed them, however long it takes.
      case 2005:
        fnKillTimer(2005);
        fnOnTooltipTimeout();
        break;
      case 3006: {
        // The finished list is filled by fnWriteStatusFile and not read here; the reader is told
        // to reload download data only when that call reports success.
        std::vector<CqTaskData> finished;
        if (theApp.m_DownloadMngr.fnWriteStatusFile(finished) && m_flashReader.fnIsCreated())
          m_flashReader.TPlay(u"LoadDownloadData");
        break;
      }
      case 3007: fnUploadLog(); break;
      case 3009:
        fnKillTimer(3009);
        m_bDragArmed = 1;
        // Timer 3009 is armed by MN_MOUSE_OVER 100 ms earlier; the stored button press is replayed
        // with the drag flag raised.
        OnLButtonDown(m_nDragFlags, m_ptDrag);
        break;
      case 3010: fnOnBookDownloadTimer(); break;
      case 3011: fnWatchUpdateDownloads(); break;
      case 3012: fnKeepAlive(); break;
      case 3014: fnOnPageDownloadTimer(); break;
      case 3015: fnKillTimer(3015); break;
      case 3016:
        // Timer 3016 polls until the page store is ready, then stops itself and starts the next
        // page thread once.
        if (fnIsPageStoreReady()) {
          fnKillTimer(3016);
          fnStartNextPageThread();
        }
        break;
      case 3017:
        fnKillTimer(3017);
        fnUpdateShelfDownloadProgress();
        break;
      case 3018:
        fnKillTimer(3018);
        fnResumeAllPageDownloads();
        break;
      case 3019:
        fnKillTimer(3019);
        fnOpenFileByPath(m_strStartFile);
        break;
      case 3021:
        fnKillTimer(3021);
        if (!m_strLastViewedId.empty() && m_flashLibrary.fnIsCreated())
          fnInvoke(m_flashLibrary, u"fnSetLastView", {m_strLastViewedId});
        break;
      case 3022:
        fnKillTimer(3022);
        fnOnFrameCommand(u"MN_SHOW_WEB_HOME", u"");
        break;
      case 3023: fnOnPageTick(); break;
      default: break;
    }
  } catch (const std::exception&) {
    // The failure is swallowed after closing the progress display, so m_nDispatchDepth is still
    // lowered below.
    fnCloseProgress();
  }
  --m_nDispatchDepth;
}

void CqTamsoViewerDlg::fnOnBookDownloadTimer() {
  // With nothing left to watch, timer 3010 stops itself and the download bar is marked hidden.
  if (m_arrDownloads.empty()) {
    m_bDownloadBarShown = 0;
    fnKillTimer(3010);
    return;
  }
  m_bDownloadBarShown = 1;
  if (m_flashReader.fnIsCreated()) m_flashReader.TPlay(u"DPVisibleTrue");
  // Each download in turn drives frame "DP", so the bar shows the last one read; a percent of 42.7
  // becomes frame 42 through the long cast.
  for (size_t i = 0; i < m_arrDownloads.size(); ++i) {
    double speed = 0.0, percent = 0.0;
    int state = 0;
    m_arrDownloads[i]->fnGetProgress(speed, percent, state);
    if (m_flashReader.fnIsCreated()) m_flashReader.TGotoFrame(u"DP", static_cast<long>(percent));
    // A download at 100 percent whose state is not yet complete ends the tick and stays in the
    // list for the next one.
    if (percent != 100.0) continue;
    CqEventLoop::fnGet().fnSleep(0);
    if (state != kDownloadStateComplete) return;  // looked at again next second
    const std::u16string name = m_arrDownloads[i]->fnGetFileName();
    // The entry is erased before the install, and the function returns right after handling it, so
    // at most one finished download is installed per tick.
    m_arrDownloads.erase(m_arrDownloads.begin() + static_cast<std::ptrdiff_t>(i));
    m_bDownloadBarShown = 0;
    if (m_flashReader.fnIsCreated()) m_flashReader.TPlay(u"DPVisibleFalse");
    CqEventLoop::fnGet().fnSleep(0);
    const std::u16string path = theApp.fnGetPath(kPathBookshelf) + name;
    std::u16string outName;
    {
      // The downloaded file is the book's stored copy: on the device, with
      // its name, before the catalogue names it; the book is kept
      // (User.dat saved) before it opens. One that cannot be flushed is a
      // save that failed: reported, not installed, and left where it is.
      if (!fnSyncFile(std::filesystem::path(path))) {
        fnReportUnsavedFile(std::filesystem::path(path));
        return;
      }
      CqLibraryChange change(*this);
      const auto installed = change.fnInstallPackage(path, outName, u"", {}, name);
      // A refused install ends quietly; any other failure shows the path with language string 243
      // appended to it.
      if (installed == CqLibraryChange::EInstall::refused) return;
      if (installed != CqLibraryChange::EInstall::installed) {
        fnShowMessage(path + theApp.fnLoadLangString(243));
        return;
      }
    }
    CqEventLoop::fnGet().fnSleep(0);
    // The package is opened under the current book id with ".tmb.tmp3" appended, and its XML goes
    // to the command file before MagLoader plays.
    const std::u16string xml = fnOpenBookPackage(m_strBookId + u".tmb" + u".tmp3", 1);
    if (xml.empty()) fnCloseBook();
    fnWriteCommandFile(xml);
    if (m_flashReader.fnIsCreated()) m_flashReader.TPlay(u"MagLoader");
    return;
  }
}

void CqTamsoViewerDlg::fnOnPageDownloadTimer() {
  // Timer 3014 follows the same pattern as the book timer: an empty list stops it and hides the
  // bar.
  if (m_arrDownloads.empty()) {
    m_bDownloadBarShown = 0;
    fnKillTimer(3014);
    return;
  }
  m_bDownloadBarShown = 1;
  // The steps on the page store come with it.
  fnPageDownloadStep();
}
