/*
 * Tracks a progress display's screen position, range, current position and percentage, and a
 * cancel flag, and can disable the main window's enabled ancestors while work runs. The
 * constructor restores the saved position from the profile, and fnSavePosition writes it back on
 * cancel and on destruction. Callers set a range, report positions with fnSetPos, and call
 * fnPeekAndPump from their work loop. That call dispatches pending interface-thread messages and
 * returns false once cancelled. Pending escape and click flags are consumed only there, so a
 * user's cancel is seen only when the caller pumps.
 */
#include "moviekit/ProgressWnd.h"

#include <algorithm>
#include <cmath>

#include "platform/EventLoop.h"
#include "platform/Profile.h"
#include "platform/Screen.h"
#include "platform/Window.h"

// A saved X or Y missing from the profile reads as the -1 default and fails the range check, as
// does one beyond the current screen size, so the window is centred instead.
CqSProgressWnd::CqSProgressWnd(void* /*parent*/, std::string caption, bool /*smooth*/) : m_strCaption(std::move(caption)) {
  const int screenWidth = fnGetSystemMetrics(SM_CXSCREEN), screenHeight = fnGetSystemMetrics(SM_CYSCREEN);
  const auto profile = fnGetAppProfilePath();
  const int x = fnGetPrivateProfileInt(u"Settings", u"X", -1, profile);
  const int y = fnGetPrivateProfileInt(u"Settings", u"Y", -1, profile);
  if (x < 0 || x >= screenWidth || y < 0 || y >= screenHeight) {
    m_nLeft = (screenWidth - nWidth) / 2;
    m_nTop = (screenHeight - nHeight) / 2;
  } else {
    m_nLeft = x;
    m_nTop = y;
  }
}

CqSProgressWnd::~CqSProgressWnd() {
  // A destructor must not throw, so any exception from the profile write is swallowed here.
  try {
    fnSavePosition();
  } catch (...) {
  }
  // Undoes fnGoModal: the disabled window is looked up again by its stored handle and re-enabled
  // only if the lookup finds it.
  if (m_bModal) {
    m_bModal = false;
    if (CqWnd* disabled = CqWnd::fnFromHandle(CqHwnd{m_hDisabled})) disabled->fnEnableWindow(true);
  }
}

void CqSProgressWnd::fnSavePosition() const {
  if (!m_bSavePosition) return;
  const auto profile = fnGetAppProfilePath();
  std::u16string left, top;
  // An int's text holds only digits and a minus sign, all ASCII, so widening each char gives the
  // same text as UTF-16.
  for (char c : std::to_string(m_nLeft)) left.push_back(char16_t(c));
  for (char c : std::to_string(m_nTop)) top.push_back(char16_t(c));
  fnWritePrivateProfileString(u"Settings", u"X", left, profile);
  fnWritePrivateProfileString(u"Settings", u"Y", top, profile);
}

void CqSProgressWnd::fnGoModal() {
  if (m_bModal) return;
  m_bModal = true;
  // The window belongs to the program's main window: the outermost enabled
  // window above it is disabled while the progress runs.
  CqEventLoop& loop = CqEventLoop::fnGet();
  if (!loop.fnIsInterfaceThread()) return;
  CqWnd* last = nullptr;
  // Walks up from the main window while each window is enabled; last ends as the outermost window
  // of that unbroken chain, or stays null when there is no main window or it is already disabled.
  for (CqWnd* w = CqWnd::fnFromHandle(loop.fnGetMainWindow()); w && w->fnIsWindowEnabled(); w = w->fnGetParent()) last = w;
  if (last) {
    last->fnEnableWindow(false);
    m_hDisabled = uint64_t(last->fnGetSafeHwnd());
  }
}

void CqSProgressWnd::fnSetRange(int lower, int upper, int step) {
  m_nLower = lower;
  m_nUpper = upper;
  m_nStep = step;
}

int CqSProgressWnd::fnSetPos(int pos) {
  m_bVisible = true;
  m_nPos = pos;
  // Positions past the upper bound show as full. For example, range 0..3 at pos 2 gives 200 / 3 =
  // 66.67, plus 0.5 is 67.17, truncated to 67. An empty or inverted range shows 0.
  const int shown = std::min(pos, m_nUpper);
  m_nPercent = m_nUpper <= m_nLower
                   ? 0
                   : int(std::trunc(double(shown - m_nLower) * 100 / double(m_nUpper - m_nLower) + 0.5));
  m_bPercentShown = true;
  // The return value is the bar position from the previous call, clamped the same way.
  const int previous = m_nBarPos;
  m_nBarPos = shown;
  return previous;
}

bool CqSProgressWnd::fnPeekAndPump(bool cancelOnEsc) {
  // Flags set outside this method are consumed first: an escape cancels only when the caller
  // allows it, and a click cancels only while modal.
  if (m_bEscapePending && !m_bCancelled) {
    m_bEscapePending = false;
    if (cancelOnEsc) fnCancel();
  }
  if (m_bClickPending && !m_bCancelled) {
    m_bClickPending = false;
    if (m_bModal) fnCancel();
  }
  // The caller's loop runs on the interface thread: what is waiting there is
  // dispatched now, so the program stays responsive. A quit request stays
  // posted for the program's own loop.
  CqEventLoop& loop = CqEventLoop::fnGet();
  // Off the interface thread nothing is dispatched, and only the cancel state is reported.
  if (!loop.fnIsInterfaceThread()) return !m_bCancelled;
  while (!m_bCancelled) {
    const std::optional<CqMsg> msg = loop.fnPeekMessage();
    if (!msg) break;
    if (cancelOnEsc && msg->m_nMessage == WM_CHAR && msg->m_wParam == VK_ESCAPE) fnCancel();
    // A false return from the pump ends the loop without cancelling.
    if (!loop.fnPumpMessage()) break;
  }
  return !m_bCancelled;
}

void CqSProgressWnd::fnCancel() {
  // The position is saved at cancel time as well as on destruction.
  fnSavePosition();
  m_bCancelled = true;
  m_bVisible = false;
  // The user returns to the program's main window.
  CqEventLoop& loop = CqEventLoop::fnGet();
  if (!loop.fnIsInterfaceThread()) return;
  if (CqWnd* main = CqWnd::fnFromHandle(loop.fnGetMainWindow())) main->fnSetForegroundWindow();
}

std::string CqSProgressWnd::fnGetShownCaption() const {
  if (!m_bPercentShown) return m_strCaption;
  // For example, caption Copying at 25 percent shows as Copying [25%].
  return m_strCaption + " [" + std::to_string(m_nPercent) + "%]";
}

// Any id other than 1 or 2 gives an empty string.
std::string CqSProgressWnd::fnLoadString(int id) {
  switch (id) {
    case 1: return "\xE6\xAD\xA3\xE5\x9C\xA8\xE8\x99\x95\xE7\x90\x86\xE4\xB8\xAD";  // 正在處理中
    case 2: return "\xE9\x80\xB2\xE5\xBA\xA6";                                      // 進度
    default: return {};
  }
}
