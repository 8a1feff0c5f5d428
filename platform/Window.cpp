#include "platform/Window.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <new>
#include <utility>

#include "platform/Screen.h"
#include "platform/Text.h"

namespace {

// What the window manager knows beyond each window: the stacking order of
// every set of siblings, the focus and the foreground window. Interface
// thread only.
struct CqWindowManager {
  std::map<CqHwnd, std::vector<CqHwnd>> m_zOrders;  // by parent; none = top level
  CqHwnd m_hFocus = CqHwnd::none;
  CqHwnd m_hForeground = CqHwnd::none;
  std::function<void(CqDialog&)> m_dialogResponder;
  std::function<void(const CqWnd&, CqWindowChange)> m_trace;
};

CqWindowManager& fnManager() {
  // Never destroyed, like the loop: windows may be torn down after main.
  alignas(CqWindowManager) static unsigned char storage[sizeof(CqWindowManager)];
  static CqWindowManager* manager = new (storage) CqWindowManager;
  return *manager;
}

CqEventLoop& fnLoop() { return CqEventLoop::fnGet(); }

intptr_t fnPackPair(int low, int high) {
  return static_cast<intptr_t>((static_cast<uint32_t>(high & 0xFFFF) << 16) | static_cast<uint32_t>(low & 0xFFFF));
}

// Windows change only on the interface thread; debug builds refuse (and
// report) a change asked from elsewhere, which would race the loop.
bool fnOnInterfaceThread([[maybe_unused]] const char* what) {
#ifndef NDEBUG
  if (!fnLoop().fnIsInterfaceThread()) {
    std::fprintf(stderr, "Tamso: %s refused: windows change only on the interface thread\n", what);
    return false;
  }
#endif
  return true;
}

void fnTrace(const CqWnd& wnd, CqWindowChange change) {
  if (auto trace = fnManager().m_trace) trace(wnd, change);
}

bool fnIsTopmost(CqHwnd h) {
  CqWnd* w = fnLoop().fnFromHandle(h);
  return w && (w->fnGetExStyle() & WS_EX_TOPMOST);
}

}  // namespace

CqWnd::~CqWnd() {
  if (fnIsCreated()) fnDestroy(true);
}

void fnSetWindowTrace(std::function<void(const CqWnd&, CqWindowChange)> trace) {
  fnManager().m_trace = std::move(trace);
}

CqWnd* CqWnd::fnFromHandle(CqHwnd hWnd) { return fnLoop().fnFromHandle(hWnd); }

bool CqWnd::fnCreate(std::u16string_view caption, uint32_t style, const CqRect& rect, CqWnd* parent,
                     uint32_t exStyle, int nID) {
  if (fnIsCreated() || !fnLoop().fnIsInterfaceThread()) return false;
  m_hWnd = fnLoop().fnRegister(this);
  m_strCaption = caption;
  m_nID = nID;
  m_nStyle = style & ~WS_VISIBLE;
  m_nExStyle = exStyle;
  m_rect = m_rectNormal = rect;
  m_bMinimized = m_bMaximized = false;
  m_hParent = m_hOwner = CqHwnd::none;
  if (parent && parent->fnIsCreated()) (style & WS_CHILD ? m_hParent : m_hOwner) = parent->m_hWnd;
  fnPlaceInZOrder(HWND_TOP);
  if (WindowProc(WM_CREATE, 0, 0) == -1) {
    DestroyWindow();
    return false;
  }
  if (!fnIsCreated()) return false;
  fnTrace(*this, CqWindowChange::created);
  if (style & WS_VISIBLE) fnShowWindow(SW_SHOWNA);
  return fnIsCreated();
}

bool CqWnd::DestroyWindow() {
  if (!fnOnInterfaceThread("DestroyWindow")) return false;
  return fnDestroy(false);
}

bool CqWnd::fnDestroy(bool fromDestructor) {
  if (!fnIsCreated() || m_bDestroying) return false;
  m_bDestroying = true;
  CqWindowManager& wm = fnManager();
  // Owned windows go first. Walked by handle: destroying one may destroy,
  // or delete, the next.
  const std::vector<CqHwnd> topLevel = wm.m_zOrders[CqHwnd::none];
  for (CqHwnd h : topLevel)
    if (CqWnd* w = fnFromHandle(h); w && w->m_hOwner == m_hWnd) w->fnDestroy(false);
  // WM_DESTROY reaches the window while its children still exist; then the
  // children go the same way, each to its own PostNcDestroy.
  WindowProc(WM_DESTROY, 0, 0);
  const std::vector<CqHwnd> children = wm.m_zOrders[m_hWnd];
  for (CqHwnd h : children)
    if (CqWnd* child = fnFromHandle(h)) child->fnDestroy(false);
  fnTrace(*this, CqWindowChange::destroyed);
  auto& siblings = wm.m_zOrders[m_hParent];
  std::erase(siblings, m_hWnd);
  wm.m_zOrders.erase(m_hWnd);
  if (wm.m_hFocus == m_hWnd) wm.m_hFocus = CqHwnd::none;
  if (wm.m_hForeground == m_hWnd) wm.m_hForeground = CqHwnd::none;
  fnLoop().fnUnregister(m_hWnd);
  m_hWnd = m_hParent = m_hOwner = CqHwnd::none;
  m_nStyle &= ~WS_VISIBLE;
  m_bDestroying = false;
  if (!fromDestructor) PostNcDestroy();  // may delete this object: nothing of it is touched after
  return true;
}

bool CqWnd::fnPostMessage(uint32_t message, uintptr_t wParam, intptr_t lParam) {
  return fnLoop().fnPostMessage(m_hWnd, message, wParam, lParam);
}

intptr_t CqWnd::fnSendMessage(uint32_t message, uintptr_t wParam, intptr_t lParam) {
  return fnLoop().fnSendMessage(m_hWnd, message, wParam, lParam);
}

bool CqWnd::fnSetTimer(uintptr_t id, uint32_t elapseMs) { return fnLoop().fnSetTimer(m_hWnd, id, elapseMs); }

bool CqWnd::fnKillTimer(uintptr_t id) { return fnLoop().fnKillTimer(m_hWnd, id); }

void CqWnd::fnSetDlgCtrlID(int id) {
  if (fnOnInterfaceThread("SetDlgCtrlID")) m_nID = id;
}

CqWnd* CqWnd::fnGetDlgItem(int id) const {
  for (CqWnd* child : fnGetChildren())
    if (child->m_nID == id) return child;
  return nullptr;
}

void CqWnd::fnSetWindowText(std::u16string_view caption) {
  if (fnOnInterfaceThread("SetWindowText")) m_strCaption = caption;
}

CqPoint CqWnd::fnScreenOrigin() const {
  CqPoint origin{m_rect.left, m_rect.top};
  if (const CqWnd* parent = fnFromHandle(m_hParent)) {
    const CqPoint up = parent->fnScreenOrigin();
    origin.x += up.x;
    origin.y += up.y;
  }
  return origin;
}

CqRect CqWnd::fnGetWindowRect() const {
  const CqPoint o = fnScreenOrigin();
  return {o.x, o.y, o.x + m_rect.fnWidth(), o.y + m_rect.fnHeight()};
}

void CqWnd::fnClientToScreen(CqPoint& point) const {
  const CqPoint o = fnScreenOrigin();
  point.x += o.x;
  point.y += o.y;
}

void CqWnd::fnClientToScreen(CqRect& rect) const {
  const CqPoint o = fnScreenOrigin();
  rect = {rect.left + o.x, rect.top + o.y, rect.right + o.x, rect.bottom + o.y};
}

void CqWnd::fnScreenToClient(CqPoint& point) const {
  const CqPoint o = fnScreenOrigin();
  point.x -= o.x;
  point.y -= o.y;
}

void CqWnd::fnScreenToClient(CqRect& rect) const {
  const CqPoint o = fnScreenOrigin();
  rect = {rect.left - o.x, rect.top - o.y, rect.right - o.x, rect.bottom - o.y};
}

int fnMapWindowPoints(const CqWnd* from, const CqWnd* to, CqPoint* points, int count) {
  CqPoint offset;
  if (from) from->fnClientToScreen(offset);
  CqPoint back;
  if (to) to->fnClientToScreen(back);
  const int dx = offset.x - back.x, dy = offset.y - back.y;
  for (int i = 0; i < count; ++i) {
    points[i].x += dx;
    points[i].y += dy;
  }
  return static_cast<int>(fnPackPair(dx, dy));
}

void CqWnd::fnModifyStyle(uint32_t remove, uint32_t add) {
  if (!fnOnInterfaceThread("ModifyStyle")) return;
  // Visibility and enabled state change only through their own calls.
  const uint32_t fixed = WS_VISIBLE | WS_DISABLED;
  m_nStyle = (m_nStyle & ~(remove & ~fixed)) | (add & ~fixed);
}

void CqWnd::fnMoveWindow(int x, int y, int cx, int cy) {
  fnSetWindowPos(HWND_TOP, x, y, cx, cy, SWP_NOZORDER | SWP_NOACTIVATE);
}

bool CqWnd::fnSetWindowPos(CqHwnd insertAfter, int x, int y, int cx, int cy, uint32_t flags) {
  if (!fnIsCreated() || !fnOnInterfaceThread("SetWindowPos")) return false;
  fnApplyPos({insertAfter, x, y, std::max(cx, 0), std::max(cy, 0), flags});
  return true;
}

void CqWnd::fnApplyPos(CqWindowPos pos) {
  WindowProc(WM_WINDOWPOSCHANGING, 0, reinterpret_cast<intptr_t>(&pos));
  if (!fnIsCreated()) return;
  const CqRect before = m_rect;
  const bool wasVisible = m_nStyle & WS_VISIBLE;
  if (!(pos.m_nFlags & SWP_NOMOVE)) m_rect = {pos.x, pos.y, pos.x + before.fnWidth(), pos.y + before.fnHeight()};
  if (!(pos.m_nFlags & SWP_NOSIZE)) {
    m_rect.right = m_rect.left + pos.cx;
    m_rect.bottom = m_rect.top + pos.cy;
  }
  if (!(pos.m_nFlags & SWP_NOZORDER)) fnPlaceInZOrder(pos.m_hInsertAfter);
  if (pos.m_nFlags & SWP_SHOWWINDOW) m_nStyle |= WS_VISIBLE;
  if (pos.m_nFlags & SWP_HIDEWINDOW) m_nStyle &= ~WS_VISIBLE;
  const bool visible = m_nStyle & WS_VISIBLE;
  if (!visible) {
    // A hidden window keeps neither the focus nor the foreground.
    CqWindowManager& wm = fnManager();
    for (CqWnd* w = fnFromHandle(wm.m_hFocus); w; w = w->m_hParent == CqHwnd::none ? nullptr : fnFromHandle(w->m_hParent))
      if (w == this) wm.m_hFocus = CqHwnd::none;
    if (wm.m_hForeground == m_hWnd) wm.m_hForeground = CqHwnd::none;
  } else if (!wasVisible && m_hParent == CqHwnd::none && !(pos.m_nFlags & SWP_NOACTIVATE)) {
    fnManager().m_hForeground = m_hWnd;
  }
  if (visible != wasVisible) WindowProc(WM_SHOWWINDOW, visible ? 1 : 0, 0);
  WindowProc(WM_WINDOWPOSCHANGED, 0, reinterpret_cast<intptr_t>(&pos));
  if (!fnIsCreated()) return;
  if (m_rect != before) fnTrace(*this, CqWindowChange::moved);
  if (!fnIsCreated()) return;
  if (visible != wasVisible) fnTrace(*this, visible ? CqWindowChange::shown : CqWindowChange::hidden);
  if (!fnIsCreated()) return;
  if (m_rect.left != before.left || m_rect.top != before.top)
    WindowProc(WM_MOVE, 0, fnPackPair(m_rect.left, m_rect.top));
  if (m_rect.fnWidth() != before.fnWidth() || m_rect.fnHeight() != before.fnHeight())
    WindowProc(WM_SIZE, m_bMaximized ? SIZE_MAXIMIZED : (m_bMinimized ? SIZE_MINIMIZED : SIZE_RESTORED),
               fnPackPair(m_rect.fnWidth(), m_rect.fnHeight()));
}

void CqWnd::fnPlaceInZOrder(CqHwnd insertAfter) {
  auto& list = fnManager().m_zOrders[m_hParent];
  std::erase(list, m_hWnd);
  auto firstPlain = [&] {
    return std::find_if(list.begin(), list.end(), [](CqHwnd h) { return !fnIsTopmost(h); });
  };
  std::vector<CqHwnd>::iterator at;
  if (insertAfter == HWND_TOPMOST) {
    m_nExStyle |= WS_EX_TOPMOST;
    at = list.begin();
  } else if (insertAfter == HWND_NOTOPMOST) {
    m_nExStyle &= ~WS_EX_TOPMOST;
    at = firstPlain();
  } else if (insertAfter == HWND_BOTTOM) {
    m_nExStyle &= ~WS_EX_TOPMOST;
    at = list.end();
  } else {
    at = std::find(list.begin(), list.end(), insertAfter);
    if (insertAfter != HWND_TOP && at != list.end()) {
      ++at;
      // A plain window never goes above a topmost one.
      if (!(m_nExStyle & WS_EX_TOPMOST)) at = std::max(at, firstPlain());
    } else {
      at = m_nExStyle & WS_EX_TOPMOST ? list.begin() : firstPlain();
    }
  }
  list.insert(at, m_hWnd);
}

void CqWnd::fnCenterWindow() {
  CqRect area{0, 0, fnGetScreenSize().cx, fnGetScreenSize().cy};
  if (CqWnd* owner = fnGetOwner(); owner && owner->fnIsWindowVisible()) area = owner->fnGetWindowRect();
  if (m_hParent != CqHwnd::none) area = {0, 0, fnFromHandle(m_hParent)->m_rect.fnWidth(), fnFromHandle(m_hParent)->m_rect.fnHeight()};
  fnMoveWindow(area.left + (area.fnWidth() - m_rect.fnWidth()) / 2, area.top + (area.fnHeight() - m_rect.fnHeight()) / 2,
               m_rect.fnWidth(), m_rect.fnHeight());
}

bool CqWnd::fnShowWindow(int showCommand) {
  const bool was = m_nStyle & WS_VISIBLE;
  if (!fnIsCreated() || !fnOnInterfaceThread("ShowWindow")) return was;
  const uint32_t keep = SWP_NOMOVE | SWP_NOSIZE;
  switch (showCommand) {
    case SW_HIDE:
      fnApplyPos({HWND_TOP, 0, 0, 0, 0, keep | SWP_NOZORDER | SWP_NOACTIVATE | SWP_HIDEWINDOW});
      break;
    case SW_SHOWNA:
    case SW_SHOWNOACTIVATE:
      fnApplyPos({HWND_TOP, 0, 0, 0, 0, keep | SWP_NOZORDER | SWP_NOACTIVATE | SWP_SHOWWINDOW});
      break;
    case SW_MINIMIZE:
    case SW_SHOWMINIMIZED:
      m_bMinimized = true;
      fnApplyPos({HWND_TOP, 0, 0, 0, 0, keep | SWP_NOZORDER | SWP_NOACTIVATE | SWP_SHOWWINDOW});
      WindowProc(WM_SIZE, SIZE_MINIMIZED, fnPackPair(m_rect.fnWidth(), m_rect.fnHeight()));
      break;
    case SW_MAXIMIZE: {
      if (!m_bMaximized) m_rectNormal = m_rect;
      m_bMinimized = false;
      m_bMaximized = true;
      const CqRect area = fnGetWorkArea();
      fnApplyPos({HWND_TOP, area.left, area.top, area.fnWidth(), area.fnHeight(), SWP_SHOWWINDOW});
      break;
    }
    case SW_SHOWNORMAL:
    case SW_RESTORE: {
      const bool restore = m_bMaximized || m_bMinimized;
      const bool wasMaximized = m_bMaximized;
      m_bMinimized = m_bMaximized = false;
      if (restore && wasMaximized)
        fnApplyPos({HWND_TOP, m_rectNormal.left, m_rectNormal.top, m_rectNormal.fnWidth(), m_rectNormal.fnHeight(),
                    SWP_SHOWWINDOW});
      else
        fnApplyPos({HWND_TOP, 0, 0, 0, 0, keep | SWP_SHOWWINDOW});
      if (restore && !wasMaximized) WindowProc(WM_SIZE, SIZE_RESTORED, fnPackPair(m_rect.fnWidth(), m_rect.fnHeight()));
      break;
    }
    default:  // SW_SHOW, SW_SHOWDEFAULT: shown and brought forward
      fnApplyPos({HWND_TOP, 0, 0, 0, 0, keep | SWP_SHOWWINDOW});
      break;
  }
  return was;
}

bool CqWnd::fnIsWindowVisible() const {
  for (const CqWnd* w = this; w; w = w->m_hParent == CqHwnd::none ? nullptr : fnFromHandle(w->m_hParent))
    if (!w->fnIsCreated() || !(w->m_nStyle & WS_VISIBLE)) return false;
  return true;
}

bool CqWnd::fnEnableWindow(bool enable) {
  const bool was = !(m_nStyle & WS_DISABLED);
  if (was == enable || !fnIsCreated() || !fnOnInterfaceThread("EnableWindow")) return was;
  if (enable) {
    m_nStyle &= ~WS_DISABLED;
  } else {
    m_nStyle |= WS_DISABLED;
    if (fnManager().m_hFocus == m_hWnd) fnManager().m_hFocus = CqHwnd::none;
  }
  WindowProc(WM_ENABLE, enable ? 1 : 0, 0);
  return was;
}

bool CqWnd::fnIsWindowEnabled() const {
  for (const CqWnd* w = this; w; w = w->m_hParent == CqHwnd::none ? nullptr : fnFromHandle(w->m_hParent))
    if (w->m_nStyle & WS_DISABLED) return false;
  return true;
}

CqWnd* CqWnd::fnGetParent() const { return fnFromHandle(m_hParent != CqHwnd::none ? m_hParent : m_hOwner); }

CqWnd* CqWnd::fnGetOwner() const { return fnFromHandle(m_hOwner); }

std::vector<CqWnd*> CqWnd::fnGetChildren() const { return fnIsCreated() ? fnGetZOrder(this) : std::vector<CqWnd*>{}; }

CqWnd* CqWnd::fnSetFocus() {
  CqWindowManager& wm = fnManager();
  const CqHwnd previous = wm.m_hFocus;
  if (!fnIsCreated() || previous == m_hWnd || !fnOnInterfaceThread("SetFocus")) return fnFromHandle(previous);
  if (CqWnd* old = fnFromHandle(previous)) old->WindowProc(WM_KILLFOCUS, static_cast<uintptr_t>(m_hWnd), 0);
  if (!fnIsCreated()) return fnFromHandle(previous);
  wm.m_hFocus = m_hWnd;
  WindowProc(WM_SETFOCUS, static_cast<uintptr_t>(previous), 0);
  return fnFromHandle(previous);
}

CqWnd* CqWnd::fnGetFocus() { return fnFromHandle(fnManager().m_hFocus); }

bool CqWnd::fnSetForegroundWindow() {
  if (!fnIsCreated() || m_hParent != CqHwnd::none || !fnOnInterfaceThread("SetForegroundWindow")) return false;
  fnManager().m_hForeground = m_hWnd;
  fnBringWindowToTop();
  return true;
}

CqWnd* CqWnd::fnGetForegroundWindow() { return fnFromHandle(fnManager().m_hForeground); }

std::vector<CqWnd*> CqWnd::fnGetZOrder(const CqWnd* parent) {
  std::vector<CqWnd*> windows;
  auto& zOrders = fnManager().m_zOrders;
  auto it = zOrders.find(parent ? parent->m_hWnd : CqHwnd::none);
  if (it == zOrders.end()) return windows;
  for (CqHwnd h : it->second)
    if (CqWnd* w = fnFromHandle(h)) windows.push_back(w);
  return windows;
}

CqWnd* CqWnd::fnFindWindow(std::u16string_view caption) {
  for (CqWnd* w : fnGetZOrder(nullptr))
    if (fnEqualNoCase(w->m_strCaption, caption)) return w;
  return nullptr;
}

intptr_t CqWnd::WindowProc(uint32_t message, uintptr_t wParam, intptr_t lParam) {
  switch (message) {
    case WM_CREATE:
      return OnCreate();
    case WM_DESTROY:
      OnDestroy();
      return 0;
    case WM_CLOSE:
      OnClose();
      return 0;
    case WM_TIMER:
      OnTimer(wParam);
      return 0;
    case WM_COMMAND:
      if (OnCommand(wParam, lParam)) return 0;
      break;
    case WM_SYSCOMMAND:
      OnSysCommand(static_cast<uint32_t>(wParam), lParam);
      return 0;
    case WM_SIZE:
      OnSize(static_cast<uint32_t>(wParam), fnLoWord(static_cast<uintptr_t>(lParam)), fnHiWord(static_cast<uintptr_t>(lParam)));
      return 0;
    case WM_WINDOWPOSCHANGING:
      OnWindowPosChanging(*reinterpret_cast<CqWindowPos*>(lParam));
      return 0;
    default:
      break;
  }
  return DefWindowProc(message, wParam, lParam);
}

intptr_t CqWnd::DefWindowProc(uint32_t message, uintptr_t wParam, intptr_t lParam) {
  (void)message, (void)wParam, (void)lParam;
  return 0;
}

bool CqWnd::PreTranslateMessage(const CqMsg& msg) {
  (void)msg;
  return false;
}

bool CqWnd::OnCommand(uintptr_t wParam, intptr_t lParam) {
  (void)wParam, (void)lParam;
  return false;
}

void CqWnd::OnSysCommand(uint32_t id, intptr_t lParam) {
  if ((id & 0xFFF0) == SC_CLOSE) WindowProc(WM_CLOSE, 0, 0);
  else DefWindowProc(WM_SYSCOMMAND, id, lParam);
}

// --- dialogs ---

CqDialog::CqDialog(CqWnd* parent, std::u16string caption, CqRect rect)
    : m_pParentWnd(parent), m_strInitialCaption(std::move(caption)), m_rectInitial(rect) {}

bool CqDialog::fnCreateModeless(bool visible) {
  if (fnIsCreated()) return true;
  CqWnd* owner = m_pParentWnd ? m_pParentWnd : fnFromHandle(fnLoop().fnGetMainWindow());
  if (!fnCreate(m_strInitialCaption, WS_POPUP | WS_CAPTION, m_rectInitial, owner)) return false;
  m_bEnded = false;
  const bool focus = OnInitDialog();
  if (fnIsCreated() && visible && !m_bEnded) {
    fnShowWindow(SW_SHOW);
    if (focus) fnSetFocus();
  }
  return fnIsCreated();
}

intptr_t CqDialog::DoModal() {
  m_bEnded = false;
  m_nResult = -1;  // what a dialog destroyed without EndDialog returns
  CqWnd* owner = m_pParentWnd ? m_pParentWnd : fnFromHandle(fnLoop().fnGetMainWindow());
  while (owner && owner->fnGetSafeHwnd() != CqHwnd::none && (owner->fnGetStyle() & WS_CHILD)) owner = owner->fnGetParent();
  if (!fnIsCreated() && !fnCreate(m_strInitialCaption, WS_POPUP | WS_CAPTION, m_rectInitial, owner)) return -1;
  m_bModal = true;
  // The owner takes no input while the dialog runs.
  const CqHwnd hOwner = owner ? owner->fnGetSafeHwnd() : CqHwnd::none;
  const bool ownerDisabled = owner && owner != this && owner->fnIsWindowEnabled() && (owner->fnEnableWindow(false), true);
  const bool focus = OnInitDialog();
  if (fnIsCreated() && !m_bEnded) {
    fnShowWindow(SW_SHOWNORMAL);
    if (focus) fnSetFocus();
    if (auto responder = fnManager().m_dialogResponder; responder && !m_bEnded) responder(*this);
  }
  if (!fnLoop().fnRunUntil([this] { return m_bEnded || !fnIsCreated(); })) m_nResult = -1;
  if (ownerDisabled)
    if (CqWnd* w = fnFromHandle(hOwner)) w->fnEnableWindow(true);
  if (fnIsCreated()) {
    fnShowWindow(SW_HIDE);
    DestroyWindow();
  }
  m_bModal = false;
  if (ownerDisabled)
    if (CqWnd* w = fnFromHandle(hOwner)) w->fnSetFocus();
  return m_nResult;
}

void CqDialog::EndDialog(intptr_t result) {
  m_nResult = result;
  m_bEnded = true;
  if (!m_bModal && fnIsCreated()) fnShowWindow(SW_HIDE);
}

intptr_t CqDialog::WindowProc(uint32_t message, uintptr_t wParam, intptr_t lParam) {
  if (message == WM_COMMAND) {
    if (OnCommand(wParam, lParam)) return 0;
    if (fnLoWord(wParam) == IDOK) {
      OnOK();
      return 0;
    }
    if (fnLoWord(wParam) == IDCANCEL) {
      OnCancel();
      return 0;
    }
    return DefWindowProc(message, wParam, lParam);
  }
  if (message == WM_CLOSE) {
    OnCancel();
    return 0;
  }
  return CqWnd::WindowProc(message, wParam, lParam);
}

std::function<void(CqDialog&)> fnSetDialogResponder(std::function<void(CqDialog&)> responder) {
  return std::exchange(fnManager().m_dialogResponder, std::move(responder));
}
