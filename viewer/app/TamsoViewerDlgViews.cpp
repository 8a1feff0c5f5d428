// The frame and window commands every chain begins with, the views, the
// title bar, maximising, full screen, closing a book, the frame animations.
#include <cstdlib>

#include "app/App.h"
#include "app/TamsoViewerDlg.h"
#include "platform/Screen.h"
#include "platform/Text.h"

namespace {

// The title bar sits at (180,2) and is 22 pixels high; its width, m_nBaseWidth - 283, is set where
// it is placed.
constexpr int kTitleBarX = 180, kTitleBarY = 2, kTitleBarHeight = 22;

// Window sizes are passed to the movies as decimal text.
std::u16string fnUnsigned(int value) { return fnUtf8ToUtf16(std::to_string(static_cast<unsigned>(value))); }

// The frame number of "MN_FRAME": decimal, 0 when not a number.
unsigned fnFrameNumber(const std::u16string& text) {
  const std::string digits = fnUtf16ToUtf8(text);
  // strtoul stops at the first non-digit, so "12ab" gives 12 and an empty or non-numeric text
  // gives 0, which never equals a valid last frame.
  return static_cast<unsigned>(std::strtoul(digits.c_str(), nullptr, 10));
}

}  // namespace

// ------------------------------------------------------------------ helpers

void CqTamsoViewerDlg::fnPlace(CqWnd& control, int x, int y, int cx, int cy) {
  // Layout code can place every control whether or not its movie exists, because controls that
  // were never created are skipped.
  if (control.fnIsCreated()) control.fnMoveWindow(x, y, cx, cy);
}

void CqTamsoViewerDlg::fnCenterAtBaseSize() { fnCenterOnScreen(m_nBaseWidth, m_nBaseHeight); }

void CqTamsoViewerDlg::fnPlaceTitleBar() {
  if (!m_flashTitleBar.fnIsCreated()) return;
  // With a base width of 1024, the bar is 741 pixels wide.
  m_flashTitleBar.fnSetWindowPos(HWND_TOP, kTitleBarX, kTitleBarY, m_nBaseWidth - 283, kTitleBarHeight,
                                 SWP_NOACTIVATE | SWP_SHOWWINDOW);
}

bool CqTamsoViewerDlg::fnShowTitleBar() {
  // The title bar is either created fresh or has titlebar.tv reloaded into it; the check that
  // follows also catches a creation that failed.
  if (!m_flashTitleBar.fnIsCreated()) {
    fnEnsureMovie(m_flashTitleBar, 100);
  } else {
    m_flashTitleBar.m_bForwardMouse = false;
    m_flashTitleBar.SetMovie(theApp.fnGetPath(kPathMovies) + u"titlebar.tv");
  }
  if (!m_flashTitleBar.fnIsCreated()) return false;
  m_flashTitleBar.SetScaleMode(2);
  fnPlaceTitleBar();
  return true;
}

// The reader is given MN_READ with the current book and page, so it reopens what was shown after a
// layout change.
void CqTamsoViewerDlg::fnGiveReaderRead() { fnOnReaderCommand(u"MN_READ", m_strBookId, m_nCurrentPage); }

// ---------------------------------------------------------------- the links

int CqTamsoViewerDlg::fnOnFrameCommand(const std::u16string& command, const std::u16string& args) {
  if (command == u"MN_FRAME") {
    // MN_FRAME reports a reached frame. It counts only in skin option 1, and only when it equals
    // the last frame of the running animation, which marks that animation's end.
    if (theApp.m_nSkinOption == 1 && fnFrameNumber(args) == m_nFrameAnimLast) {
      if (m_flashReader.fnIsCreated()) m_flashReader.Stop();
      if (m_strFrameAnim == u"MN_OPEN") {
        if (m_nViewMode == kViewReader) fnOnReaderCommand(u"MN_MAGZINE", m_strBookId, 0);
        if (m_nViewMode == kViewWeb) fnLayoutBrowser(true, u"");
        m_bFrameOpen = 1;
      } else if (m_strFrameAnim == u"MN_CLOSE") {
        m_bFrameOpen = 0;
      } else if (m_strFrameAnim == u"MN_BTNOPEN") {
        m_bButtonsOpen = 1;
      } else if (m_strFrameAnim == u"MN_BTNCLOSE") {
        m_bButtonsOpen = 0;
      }
      // A follow-up of 1 chains MN_CLOSE and 2 chains MN_BTNOPEN. m_strFrameAnim keeps the
      // finished name, so the same animation cannot be replayed straight away.
      if (m_nFrameAnimNext == 1) fnPlayFrameAnimation(u"MN_CLOSE", 0);
      else if (m_nFrameAnimNext == 2) fnPlayFrameAnimation(u"MN_BTNOPEN", 0);
    }
  } else if (command == u"MN_MAX") {
    fnMaximizeOrRestore();
  } else if (command == u"MN_ONSIZE_2") {
    // The skip flag absorbs exactly one MN_ONSIZE_2.
    if (m_bSkipNextOnSize2) {
      m_bSkipNextOnSize2 = 0;
    } else if (m_nViewMode == kViewReader && !(m_bMaximized && m_flashReader.fnIsCreated())) {
      fnCenterAtBaseSize();
      fnPlace(m_flashReader, 0, 0, m_nBaseWidth, m_nBaseHeight);
      m_bNormalWindow = 1;
      if (m_flashReader.fnIsCreated()) fnInvoke(m_flashReader, u"fnSetNormalWindow", {u""});
      m_bMaximized = 0;
    }
  } else if (command == u"MN_FULLSCREEN") {
    fnToggleFullScreen();
  } else if (command == u"MN_SIZE_FINISH") {
    fnGiveReaderRead();
  } else if (command == u"MN_SKINCHANGE") {
    // strtol turns "3" into 3, which becomes frame index 2. Skin 1 means option 0; any other value
    // switches on the animated frame, starting out open with its buttons closed.
    const long skin = std::strtol(fnUtf16ToUtf8(args).c_str(), nullptr, 10);
    if (m_flashReader.fnIsCreated()) m_flashReader.GotoFrame(skin - 1);
    if (skin == 1) {
      theApp.m_nSkinOption = 0;
    } else {
      theApp.m_nSkinOption = 1;
      m_strFrameAnim = u"MN_OPEN";
      m_bFrameOpen = 1;
      m_bButtonsOpen = 0;
      if (m_nViewMode == kViewReader) fnOnReaderCommand(u"MN_MAGZINE", m_strBookId, 0);
    }
  } else if (command == u"MN_SKINCHANGE_FALSE") {
    fnShowMessage(theApp.fnLoadLangString(160));
  } else if (command == u"MN_MOUSE_OVER") {
    // Each mouse-over restarts the 100 ms wait for timer 3009, so only a pause arms the drag.
    if (m_bNormalWindow == 1) {
      m_bDragArmed = 1;
      fnKillTimer(3009);
      fnSetTimer(3009, 100);
    }
  } else if (command == u"MN_MOUSE_OUT") {
    m_bDragArmed = 0;
  } else if (command == u"MN_ONSIZE") {
    // Only the exact text "1" turns aspect resizing on.
    m_bAspectResize = args == u"1" ? 1 : 0;
  } else if (command == u"MN_TAMSO_HOME" || command == u"MN_DOUBLE_VIEW_MODE" || command == u"MN_SHOW_WEB_HOME") {
    // taken, no effect
  } else if (command == u"MN_SHOW_LIBRARY") {
    fnLayoutBrowser(false, u"");
    fnCloseBook();
  } else if (command == u"MN_SHOW_CHANNEL") {
    fnLayoutBrowser(false, u"");
    const std::u16string folder = theApp.fnGetPath(kPathBookshelf);
    if (m_flashLibrary.fnIsCreated())
      fnInvoke(m_flashLibrary, u"fnSetChannelList", {folder + u"ChannelList" + u".xml", folder + u"AccList" + u".xml"});
  } else if (command == u"MN_SHOW_WEB" || command == u"MN_SHOW_WEB_ACC") {
    std::vector<std::u16string> fields;
    fnSplitFlashArgs(args, u',', fields);  // the page found for them is empty: nothing is shown
  } else if (command == u"MN_SHOW_WEB_NEXTPAGE") {
    if (m_webBrowser.fnIsCreated()) m_webBrowser.GoForward();
  } else if (command == u"MN_SHOW_WEB_PREPAGE") {
    if (m_webBrowser.fnIsCreated()) m_webBrowser.GoBack();
  } else if (command == u"MN_SHOW_WEB_REFRESH") {
    if (m_webBrowser.fnIsCreated()) m_webBrowser.Refresh();
  } else if (command == u"MN_SINGLE_VIEW_MODE" || command == u"MN_NO_SHOWTOOLTIP_DBCLICK" || command == u"MN_TOOLTIP" ||
             command == u"MN_SHOW_OPTION") {
    fnOnTooltipFrameCommand(command, args);
  } else {
    // Returning 0 marks the word as not handled; every word listed above returns 1, including
    // those with no effect.
    return 0;
  }
  return 1;
}

int CqTamsoViewerDlg::fnOnWindowCommand(const std::u16string& command, const std::u16string& args) {
  (void)args;
  // Only these six words are handled; anything else returns 0 before speech is touched.
  if (command != u"MN_OPEN" && command != u"MN_CLOSE" && command != u"MN_MIN" && command != u"MN_EXIT" &&
      command != u"MN_LIBRARY_MODE" && command != u"MN_CHANGE_LIBRARY_MODE")
    return 0;
  // Speech is stopped both before and after the command runs.
  fnStopSpeech();
  if (command == u"MN_OPEN") {
    if (theApp.m_nSkinOption == 1) {
      fnResetStatistics();
      fnCenterOnScreen();
      fnPlayFrameAnimation(u"MN_OPEN", 0);
    }
  } else if (command == u"MN_CLOSE") {
    if (theApp.m_nSkinOption == 1) {
      fnSaveReadingRecord();
      fnLayoutBrowser(false, u"");
      // When the buttons are open, they close first with follow-up 1, and their last frame then
      // chains MN_CLOSE.
      if (m_bButtonsOpen == 1)
        fnPlayFrameAnimation(u"MN_BTNCLOSE", 1);
      else
        fnPlayFrameAnimation(u"MN_CLOSE", 0);
    }
  } else if (command == u"MN_MIN") {
    fnShowWindow(SW_MINIMIZE);
    m_bMinimized = 1;
  } else if (command == u"MN_EXIT") {
    // The framework's cancel end, not the dialog's own OnCancel.
    EndDialog(IDCANCEL);
  } else {
    // MN_LIBRARY_MODE and MN_CHANGE_LIBRARY_MODE both close the book.
    fnCloseBook();
  }
  fnStopSpeech();
  return 1;
}

// -------------------------------------------------------------------- views

void CqTamsoViewerDlg::fnSetViewMode(int mode) {
  // Asking for the current mode does nothing, not even a re-layout.
  if (mode == m_nViewMode) return;
  const CqRect r = fnGetWindowRect();
  const int w = r.fnWidth(), h = r.fnHeight();
  switch (mode) {
    case kViewLibrary:
      // Controls that are not shown are given zero size rather than being hidden.
      fnCreateTitleBar(true);
      fnPlace(m_flashLibrary, 0, 0, w, h);
      fnPlace(m_flashReader, 0, 0, 0, 0);
      fnPlace(m_flashReaderAS3, 0, 0, 0, 0);
      fnPlace(m_flashEpub, 0, 0, 0, 0);
      fnLayoutBrowser(false, u"");
      break;
    case kViewCalendar:
    case kViewDownloads:
      fnLayoutBrowser(false, u"");
      break;
    case kViewReader:
      fnLayoutMagLoaderView(true);
      fnPlace(m_flashLibrary, 0, 0, 0, 0);
      fnPlace(m_flashReader, 0, 0, w, h);
      fnPlace(m_flashReaderAS3, 0, 0, 0, 0);
      fnPlace(m_flashEpub, 0, 0, 0, 0);
      fnLayoutBrowser(false, u"");
      break;
    case kViewReaderAS3:
      fnLayoutAS3View(true);
      fnPlace(m_flashLibrary, 0, 0, 0, 0);
      fnPlace(m_flashReader, 0, 0, 0, 0);
      fnPlace(m_flashReaderAS3, 0, 0, w, h);
      fnPlace(m_flashEpub, 0, 0, 0, 0);
      fnLayoutBrowser(false, u"");
      break;
    case kViewEpub:
      fnShowEpubView(true);
      fnPlace(m_flashLibrary, 0, 0, 0, 0);
      fnPlace(m_flashReader, 0, 0, 0, 0);
      fnPlace(m_flashReaderAS3, 0, 0, 0, 0);
      fnPlace(m_flashEpub, 0, 0, w, h);
      fnLayoutBrowser(false, u"");
      break;
    default:
      break;  // the web view moves nothing
  }
  // The mode is recorded only after the layout, so the layout helpers still see the previous mode;
  // their checks against m_nViewMode fail when called from here, which leaves m_bReopenPending
  // set.
  m_nViewMode = mode;
}

void CqTamsoViewerDlg::fnCreateTitleBar(bool show) {
  if (!show) return;
  if (fnShowTitleBar()) {
    const CqSize screen = fnGetScreenSize();
    // The title bar is hidden when the screen is smaller than the base size in either dimension.
    if (screen.cx < m_nBaseWidth || screen.cy < m_nBaseHeight) m_flashTitleBar.fnShowWindow(SW_HIDE);
  }
  if (!m_flashLibrary.fnIsCreated()) {
    fnEnsureMovie(m_flashLibrary);
  } else {
    m_flashLibrary.m_bForwardMouse = true;
    fnLoadMainMovie();
    // An existing library movie is reloaded and marked for reopening.
    m_bReopenPending = 1;
  }
}

void CqTamsoViewerDlg::fnLayoutMagLoaderView(bool show) {
  if (!show) return;
  if (m_flashTitleBar.fnIsCreated()) m_flashTitleBar.fnShowWindow(SW_HIDE);
  fnEnsureMovie(m_flashReader);
  if (!m_flashReader.fnIsCreated()) return;
  m_flashReader.m_bForwardMouse = true;
  fnShowView1();
  const CqRect client = fnGetClientRect();
  const CqSize screen = fnGetScreenSize();
  // A client area that matches the screen in either dimension gets the work-area layout; the two
  // layout flags keep each layout from repeating until the other one has run.
  if (client.fnWidth() == screen.cx || client.fnHeight() == screen.cy) {
    if (!m_bReaderMaxLayout) {
      const CqRect work = fnGetWorkArea();
      m_bNormalWindow = 0;
      fnMoveWindow(work);
      m_flashReader.SetScaleMode(2);
      m_flashReader.fnMoveWindow(0, 0, work.fnWidth(), work.fnHeight());
      fnInvoke(m_flashReader, u"fnSetMaxWindow", {fnUnsigned(work.fnWidth()), fnUnsigned(work.fnHeight())});
      m_bReaderMaxLayout = 1;
      m_bReaderNormalLayout = 0;
    }
  } else if (!m_bReaderNormalLayout) {
    m_flashReader.fnMoveWindow(0, 0, m_nBaseWidth, m_nBaseHeight);
    m_bNormalWindow = 1;
    fnInvoke(m_flashReader, u"fnSetNormalWindow", {u""});
    m_bReaderMaxLayout = 0;
    m_bReaderNormalLayout = 1;
  }
  m_bReopenPending = 1;
  if (m_nViewMode == kViewReader && !m_strBookId.empty()) {
    fnGiveReaderRead();
    m_bReopenPending = 0;
  }
}

void CqTamsoViewerDlg::fnLayoutAS3View(bool show) {
  if (!show) return;
  fnEnsureMovie(m_flashReaderAS3);
  if (m_flashReaderAS3.fnIsCreated()) {
    m_flashReaderAS3.m_bForwardMouse = true;
    fnShowView3();
    m_bReopenPending = 1;
    if (m_nViewMode == kViewReaderAS3 && !m_strBookId.empty()) {
      fnGiveReaderRead();
      m_bReopenPending = 0;
    }
  }
  fnShowTitleBar();
}

void CqTamsoViewerDlg::fnMaximizeOrRestore() {
  m_bMinimized = 0;
  const CqRect r = fnGetWindowRect();
  const int w = r.fnWidth(), h = r.fnHeight();
  // The window maximises when it is at base size or smaller in either dimension; otherwise it
  // restores. With a 1024×768 base, a 1024×768 window maximises and a 1024×900 window restores.
  if ((w == m_nBaseWidth && h == m_nBaseHeight) || w < m_nBaseWidth || h < m_nBaseHeight) {
    const CqRect work = fnGetWorkArea();
    m_bNormalWindow = 0;
    fnMoveWindow(work);
    if (m_bLibraryMode) {
      fnPlace(m_flashLibrary, 0, 0, work.fnWidth(), work.fnHeight());
      if (m_flashTitleBar.fnIsCreated()) m_flashTitleBar.fnShowWindow(SW_HIDE);
    } else if (m_bReaderAS3View) {
      fnPlace(m_flashReaderAS3, 0, 0, work.fnWidth(), work.fnHeight());
      if (m_flashTitleBar.fnIsCreated()) m_flashTitleBar.fnShowWindow(SW_HIDE);
    } else if (m_bEpubView) {
      fnPlace(m_flashEpub, 0, 0, work.fnWidth(), work.fnHeight());
    } else if (m_flashReader.fnIsCreated()) {
      m_flashReader.SetScaleMode(2);
      m_flashReader.fnMoveWindow(0, 0, work.fnWidth(), work.fnHeight());
      fnInvoke(m_flashReader, u"fnSetMaxWindow", {fnUnsigned(work.fnWidth()), fnUnsigned(work.fnHeight())});
    }
    m_bMaximized = 1;
    return;
  }
  fnCenterAtBaseSize();
  // The library and the AS3 reader also get the title bar back, with its movie reloaded and moved
  // to its fixed place.
  if (m_bLibraryMode || m_bReaderAS3View) {
    fnPlace(m_bLibraryMode ? m_flashLibrary : m_flashReaderAS3, 0, 0, m_nBaseWidth, m_nBaseHeight);
    if (m_flashTitleBar.fnIsCreated()) {
      m_flashTitleBar.fnShowWindow(SW_SHOW);
      m_bNormalWindow = 1;
      m_flashTitleBar.SetScaleMode(2);
      m_flashTitleBar.SetMovie(theApp.fnGetPath(kPathMovies) + u"titlebar.tv");
      CqEventLoop::fnGet().fnSleep(0);
      m_flashTitleBar.fnMoveWindow(kTitleBarX, kTitleBarY, m_nBaseWidth - 283, kTitleBarHeight);
    }
    m_bNormalWindow = 1;
  } else if (m_bEpubView) {
    fnPlace(m_flashEpub, 0, 0, m_nBaseWidth, m_nBaseHeight);
    m_bNormalWindow = 1;
  } else {
    fnPlace(m_flashReader, 0, 0, m_nBaseWidth, m_nBaseHeight);
    m_bNormalWindow = 1;
    if (m_flashReader.fnIsCreated()) fnInvoke(m_flashReader, u"fnSetNormalWindow", {u""});
  }
  m_bMaximized = 0;
}

void CqTamsoViewerDlg::fnToggleFullScreen() {
  // The reading record is saved before the movie is swapped in either direction.
  fnSaveReadingRecord();
  const CqSize screen = fnGetScreenSize();
  if (!m_bFullScreen) {
    m_bFullScreen = 1;
    fnMoveWindow(0, 0, screen.cx, screen.cy);
    if (m_flashReader.fnIsCreated()) m_flashReader.SetMovie(theApp.fnGetPath(kPathMovies) + u"TamsoViewerf.tv");
    // The screen size goes to the command file as text such as "1920,1080" before SetMovieSize
    // plays.
    fnWriteCommandFile(fnUnsigned(screen.cx) + u"," + fnUnsigned(screen.cy));
    if (m_flashReader.fnIsCreated()) m_flashReader.TPlay(u"SetMovieSize");
  } else {
    m_bFullScreen = 0;
    fnLoadMainMovie();
    fnCenterAtBaseSize();
    fnGiveReaderRead();
    // A window that was maximised before full screen is maximised again after leaving it.
    if (m_bMaximized) {
      fnOnFrameCommand(u"MN_MAX", u"");
      fnOnWindowCommand(u"MN_MAX", u"");
    }
  }
  m_bMinimized = 0;
}

void CqTamsoViewerDlg::OnCancel() {
  // Esc leaves full screen; otherwise the window stays as it is.
  if (!m_bFullScreen) return;
  fnSaveReadingRecord();
  m_bFullScreen = 0;
  fnLoadMainMovie();
  fnCenterAtBaseSize();
  fnGiveReaderRead();
}

void CqTamsoViewerDlg::OnSize(uint32_t type, int cx, int cy) {
  // Minimising or a zero size skips the layout.
  if (type != SIZE_MINIMIZED && cx > 0 && cy > 0) {
    // The title bar is shown only when the window is at least the base size in both dimensions.
    const bool titleFits = cx >= m_nBaseWidth && cy >= m_nBaseHeight;
    auto titleBar = [&] {
      if (m_flashTitleBar.fnIsCreated()) m_flashTitleBar.fnShowWindow(titleFits ? SW_SHOW : SW_HIDE);
    };
    if (m_bLibraryMode) {
      titleBar();
      fnPlace(m_flashLibrary, 0, 0, cx, cy);
      fnPlace(m_flashReader, 0, 0, 0, 0);
      fnPlace(m_flashReaderAS3, 0, 0, 0, 0);
      fnPlace(m_flashEpub, 0, 0, 0, 0);
    } else if (m_bReaderAS3View) {
      titleBar();
      fnPlace(m_flashReaderAS3, 0, 0, cx, cy);
      fnPlace(m_flashLibrary, 0, 0, 0, 0);
      fnPlace(m_flashReader, 0, 0, 0, 0);
      fnPlace(m_flashEpub, 0, 0, 0, 0);
    } else if (m_bEpubView) {
      fnPlace(m_flashEpub, 0, 0, cx, cy);
      fnPlace(m_flashLibrary, 0, 0, 0, 0);
      fnPlace(m_flashReader, 0, 0, 0, 0);
      fnPlace(m_flashReaderAS3, 0, 0, 0, 0);
    } else {
      fnPlace(m_flashLibrary, 0, 0, 0, 0);
      fnPlace(m_flashReaderAS3, 0, 0, 0, 0);
      fnPlace(m_flashEpub, 0, 0, 0, 0);
      const CqSize screen = fnGetScreenSize();
      // The maximised reader takes the full screen size rather than cx and cy.
      if (m_bMaximized)
        fnPlace(m_flashReader, 0, 0, screen.cx, screen.cy);
      else
        fnPlace(m_flashReader, 0, 0, m_nBaseWidth, m_nBaseHeight);
    }
    if (titleFits && m_flashTitleBar.fnIsCreated())
      m_flashTitleBar.fnSetWindowPos(HWND_TOP, 0, 0, 0, 0, SWP_NOACTIVATE);
    // The web panel is collapsed on every resize.
    fnPlace(m_webBrowser, 0, 0, 0, 0);
  }
  // Restoring a minimised reader view hands the book back to the reader.
  if (type == SIZE_RESTORED && m_bMinimized == 1 && m_bReaderView && fnIsWindowVisible()) {
    fnShowWindow(SW_SHOW);
    m_bMinimized = 0;
    m_bReopenPending = 1;
    if (m_nViewMode == kViewReader && !m_strBookId.empty()) {
      fnGiveReaderRead();
      m_bReopenPending = 0;
    }
  }
}

// --------------------------------------------------------------- the book

void CqTamsoViewerDlg::fnCloseBook() {
  fnCloseEpub();
  m_bLibraryMode = 1;
  // The view flags are cleared before fnSetViewMode so the library layout is chosen.
  m_bReaderView = m_bReaderAS3View = m_bEpubView = 0;
  fnSetViewMode(kViewLibrary);
  fnSaveUserData();
  fnShowNormal();
  m_bAutoPlay = 0;
  fnSaveReadingRecord();
  theApp.m_strOpenBookId.clear();
  // The closed book's id is kept for timer 3021, which passes it to the library's fnSetLastView
  // after 1 second.
  m_strLastViewedId = m_strBookId;
  m_strBookId.clear();
  fnKillTimer(3012);
  m_bDictShown = 0;  // the dictionary pop-up goes with the book
  fnCallLoadBookshelf();
  fnKillTimer(3016);
  fnEndPageRestore();
  fnCloseProgress();
  if (m_flashLibrary.fnIsCreated()) {
    // Both timers need the library movie: 3021 marks the last view and 3017 updates shelf progress
    // after 3 seconds.
    fnSetTimer(3021, 1000);
    fnSetTimer(3017, 3000);
  }
  // Page downloads resume now if no restore thread is running; otherwise they are retried after 5
  // seconds through timer 3018, restarted so that only one is pending.
  if (m_hRestoreThread == kNoThread) {
    fnResumeAllPageDownloads();
  } else {
    fnKillTimer(3018);
    fnSetTimer(3018, 5000);
  }
  if (m_flashReaderAS3.fnIsCreated()) m_flashReaderAS3.fnShowWindow(SW_MINIMIZE);
}

void CqTamsoViewerDlg::fnPlayFrameAnimation(const std::u16string& name, int followUp) {
  // Animations play only in skin option 1, and a request for the animation already set is ignored.
  if (theApp.m_nSkinOption != 1 || name == m_strFrameAnim) return;
  // The loop is bounded by the shortest of the three parallel arrays.
  for (size_t i = 0; i < m_arrFrameAnimNames.size() && i < m_arrFrameAnimFirst.size() && i < m_arrFrameAnimLast.size();
       ++i) {
    if (m_arrFrameAnimNames[i] != name) continue;
    const unsigned first = m_arrFrameAnimFirst[i], last = m_arrFrameAnimLast[i];
    const long total = m_flashReader.fnIsCreated() ? m_flashReader.GetTotalFrames() : 0;
    // Frame numbers count from 1. A zero, or a frame beyond the movie's total, cancels the
    // animation.
    if (first == 0 || last == 0 || long(first) > total || long(last) > total) return;
    m_strFrameAnim = name;
    m_nFrameAnimNext = followUp;
    m_nFrameAnimFirst = first;
    m_nFrameAnimLast = last;
    // GotoFrame counts from 0, so a first frame of 10 goes to index 9.
    m_flashReader.GotoFrame(long(first) - 1);
    m_flashReader.Play();
    return;
  }
}
