/*
 * Runs the progress popup: creation builds the captioned window with its text line and bar, sizes
 * it from the font metrics and places it at the saved corner or the screen centre. fnSetPos and
 * fnStepIt track the position and the whole percentage shown in the caption, and fnPeekAndPump
 * dispatches queued messages until cancelled. Going modal disables the owner chain, which
 * DestroyWindow enables again. A shared alive flag lets a pump loop notice that its object was
 * deleted.
 */
#include "app/ProgressWnd.h"

#include <cmath>
#include <cstdio>

#include "platform/EventLoop.h"
#include "platform/Profile.h"
#include "platform/Screen.h"
#include "platform/Text.h"

namespace {

constexpr size_t kMaxTextUnits = 511;  // the text line's buffer holds 512 units

std::u16string fnNumber(int value) { return fnUtf8ToUtf16(std::to_string(value)); }

}  // namespace

CqProgressWnd::CqProgressWnd(CqWnd* owner, std::u16string_view caption, bool smooth) {
  m_strTitle = std::u16string(caption);
  fnCreate(owner, caption, smooth);
}

CqProgressWnd::~CqProgressWnd() {
  *m_pAlive = false;
  DestroyWindow();
}

bool CqProgressWnd::fnCreate(CqWnd* owner, std::u16string_view caption, bool smooth) {
  if (fnIsCreated()) return false;
  m_bSmooth = smooth;
  if (!owner) owner = CqWnd::fnFromHandle(CqEventLoop::fnGet().fnGetMainWindow());
  // The height 200 does not last: fnSetWindowSize below resizes the window from the line count.
  if (!CqWnd::fnCreate(caption, WS_POPUP | WS_CAPTION, {0, 0, kDefaultWidth, 200}, owner, WS_EX_TOPMOST)) return false;
  // If either child fails, the popup is destroyed again, so fnIsCreated stays false and the other
  // operations do nothing.
  if (!m_Text.fnCreate(u"", WS_CHILD | WS_VISIBLE, {}, this) || !m_Bar.fnCreate(u"", WS_CHILD | WS_VISIBLE, {}, this)) {
    DestroyWindow();
    return false;
  }
  fnSetWindowSize(m_nLines, kDefaultWidth);
  if (m_bPersistent)
    fnRestorePosition();
  else
    fnCenterOnScreen();
  fnShow();
  return true;
}

void CqProgressWnd::fnSetWindowSize(int lines, int width) {
  // The text rectangle is measured for `lines` lines of "M", then widened to
  // the given width; the bar takes the place a Cancel button would have
  // beside it.
  m_rcText = {kMargin, kMargin, kMargin + width, kMargin + kLineHeight * (lines < 1 ? 1 : lines)};
  // Example with 1 line, width 330 and edges of 2: text {10,10,340,26}; the button is (8 + 2) * 7
  // + 8 = 78 wide and 22 high, so the window becomes 350 x 68 and the bar spans y 38..56.
  const int edgeX = fnGetSystemMetrics(SM_CXEDGE), edgeY = fnGetSystemMetrics(SM_CYEDGE);
  const int buttonW = static_cast<int>((m_strCancelLabel.size() + 2) * kCharWidth) + 4 * edgeX;
  const int buttonH = kLineHeight + 3 * edgeY;
  const CqRect button{m_rcText.right - buttonW, m_rcText.bottom + kMargin, m_rcText.right,
                      m_rcText.bottom + kMargin + buttonH};
  m_rcBar = {m_rcText.left, button.top + edgeY, width - kMargin, button.bottom - edgeY};
  const CqRect window = fnGetWindowRect();
  fnMoveWindow(window.left, window.top, m_rcText.fnWidth() + 2 * kMargin, m_rcText.fnHeight() + buttonH + 3 * kMargin);
  m_Bar.fnMoveWindow(m_rcBar);
  m_Text.fnMoveWindow(m_rcText);
}

bool CqProgressWnd::fnGoModal(std::u16string_view title, bool smooth) {
  if (!fnIsCreated() && !fnCreate(nullptr, title, smooth)) return false;
  // Disable the outermost enabled ancestor (this window itself without one).
  CqWnd* last = this;
  // When the direct parent is already disabled, `last` stays this window and is enabled again just
  // below, so nothing stays disabled.
  for (CqWnd* w = fnGetParent(); w && w->fnIsWindowEnabled(); w = w->fnGetParent()) last = w;
  m_pReEnable = last;
  last->fnEnableWindow(false);
  fnEnableWindow(true);
  m_bModal = true;
  return true;
}

void CqProgressWnd::fnSetRange(int lower, int upper, int step) {
  if (!fnIsCreated()) return;
  m_nLower = lower;
  m_nUpper = upper;
  m_nStep = step;
}

void CqProgressWnd::fnSetText(std::u16string_view text) {
  if (!fnIsCreated()) return;
  m_Text.fnSetWindowText(text.substr(0, kMaxTextUnits));
}

std::u16string CqProgressWnd::fnGetText() const { return m_Text.fnGetWindowText(); }

int CqProgressWnd::fnSetPos(int position) {
  if (!fnIsCreated()) return m_nPosition;
  fnShow();
  m_nPosition = position;
  // Only the upper end is clamped; m_nPosition keeps the raw value, so fnStepIt continues from it.
  const int shown = position > m_nUpper ? m_nUpper : position;
  int percent = 0;
  // Range 0..200 at position 101 gives 101 * 100 / 200 + 0.5 = 51.0, so 51; an empty or inverted
  // range stays at 0.
  if (m_nUpper > m_nLower)
    percent = static_cast<int>(static_cast<double>(shown - m_nLower) * 100.0 / (m_nUpper - m_nLower) + 0.5);
  // Steps within the same whole percent leave the caption untouched.
  if (percent != m_nPercent) {
    m_nPercent = percent;
    fnSetWindowText(m_strTitle + u" [" + fnNumber(percent) + u"%]");
  }
  const int previous = m_nBarPos;
  m_nBarPos = shown;
  return previous;
}

int CqProgressWnd::fnStepIt() {
  if (!fnIsCreated()) return m_nPosition;
  fnShow();
  return fnSetPos(m_nPosition + m_nStep);
}

void CqProgressWnd::fnPeekAndPump(bool cancelOnEsc) {
  if (!fnIsCreated()) return;
  if (m_bModal && fnIsCreated() && CqWnd::fnGetFocus() != this) fnSetFocus();
  CqEventLoop& loop = CqEventLoop::fnGet();
  // Handlers run in here may destroy the window, or delete this object (a
  // command that closes the progress window); either stops the pumping.
  const CqHwnd self = fnGetSafeHwnd();
  // The copy outlives this object, so reading it after a handler deleted the object stays valid.
  const std::shared_ptr<bool> alive = m_pAlive;
  while (!m_bCancelled) {
    const std::optional<CqMsg> next = loop.fnPeekMessage();
    if (!next) return;
    // OnCancel runs before the Esc itself is dispatched; the loop condition then stops pumping
    // after this message.
    if (cancelOnEsc && next->m_nMessage == WM_CHAR && next->m_wParam == VK_ESCAPE) OnCancel();
    if (!loop.fnPumpMessage() || !*alive) return;
    if (!loop.fnIsWindow(self)) return;
  }
}

void CqProgressWnd::fnShow() {
  if (fnIsCreated() && !(fnGetStyle() & WS_VISIBLE)) fnShowWindow(SW_SHOWNA);
}

void CqProgressWnd::fnHide() {
  if (fnIsCreated() && (fnGetStyle() & WS_VISIBLE)) fnShowWindow(SW_HIDE);
}

void CqProgressWnd::OnCancel() {
  if (m_bPersistent) fnSavePosition();
  m_bCancelled = true;
  fnHide();
  // Posting defers the close until the queue reaches it, rather than destroying the window inside
  // the message being pumped.
  if (m_bModal) fnPostMessage(WM_CLOSE);
  if (CqWnd* main = CqWnd::fnFromHandle(CqEventLoop::fnGet().fnGetMainWindow())) main->fnSetForegroundWindow();
}

bool CqProgressWnd::DestroyWindow() {
  if (m_bPersistent) fnSavePosition();
  if (m_bModal) {
    m_bModal = false;
    // Only another window that still exists is enabled again; clearing the pointer makes a second
    // call do nothing.
    if (m_pReEnable && m_pReEnable != this && m_pReEnable->fnIsCreated()) m_pReEnable->fnEnableWindow(true);
    m_pReEnable = nullptr;
  }
  return CqWnd::DestroyWindow();
}

intptr_t CqProgressWnd::WindowProc(uint32_t message, uintptr_t wParam, intptr_t lParam) {
  // The posted close of a modal cancel destroys the window only; the owner
  // chain stays disabled until the object goes.
  if (message == WM_CLOSE) {
    CqWnd::DestroyWindow();
    return 0;
  }
  return CqWnd::WindowProc(message, wParam, lParam);
}

void CqProgressWnd::fnSavePosition() {
  if (!fnIsCreated()) return;
  const CqRect r = fnGetWindowRect();
  const auto profile = fnGetAppProfilePath();
  fnWritePrivateProfileString(u"Settings", u"X", fnNumber(r.left), profile);
  fnWritePrivateProfileString(u"Settings", u"Y", fnNumber(r.top), profile);
}

void CqProgressWnd::fnRestorePosition() {
  const auto profile = fnGetAppProfilePath();
  // -1 marks a missing key; a corner outside the screen's size falls back to centring.
  const int x = fnGetPrivateProfileInt(u"Settings", u"X", -1, profile);
  const int y = fnGetPrivateProfileInt(u"Settings", u"Y", -1, profile);
  const CqRect r = fnGetWindowRect();
  if (x >= 0 && x < fnGetSystemMetrics(SM_CXSCREEN) && y >= 0 && y < fnGetSystemMetrics(SM_CYSCREEN))
    fnMoveWindow(x, y, r.fnWidth(), r.fnHeight());
  else
    fnCenterOnScreen();
}
