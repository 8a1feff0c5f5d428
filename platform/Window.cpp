/*
 * Runs windows inside the program itself. Each CqWnd registers with the event loop for a handle
 * and keeps its rectangle relative to its parent, its styles, a pending update rectangle and an
 * offscreen drawing surface. A file-local manager holds the stacking order of each set of
 * siblings, the focus and foreground handles, the dialog responder and the trace callback. Every
 * move, resize, show and hide goes through fnApplyPos, which sends the handler messages and then
 * invalidates. Painting gathers an update rectangle that fnPaintNow hands to WM_ERASEBKGND and
 * WM_PAINT, and fnPresent copies each surface onto the screen, parents before children. After any
 * handler call, code checks that the window still exists by looking its saved handle up again,
 * because a handler may destroy or delete it.
 */
#include "platform/Window.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <new>
#include <utility>

#include "platform/Mouse.h"
#include "platform/Screen.h"
#include "platform/Text.h"

namespace {

// What the window manager knows beyond each window: the stacking order of
// every set of siblings, the focus and the foreground window. Interface
// thread only.
struct CqWindowManager {
  // The front of each list is the top of the stack: fnPresent draws from the back, and
  // fnPlaceInZOrder keeps topmost windows ahead of plain ones.
  std::map<CqHwnd, std::vector<CqHwnd>> m_zOrders;  // by parent; none = top level
  // Focus and foreground are kept as handles, so a window that was deleted reads back as null
  // through fnFromHandle. fnDestroy clears them, and so do hiding and disabling.
  CqHwnd m_hFocus = CqHwnd::none;
  CqHwnd m_hForeground = CqHwnd::none;
  // Called by DoModal once the dialog is shown and not yet ended. fnSetDialogResponder swaps it.
  std::function<void(CqDialog&)> m_dialogResponder;
  std::function<void(const CqWnd&, CqWindowChange)> m_trace;
};

CqWindowManager& fnManager() {
  // Never destroyed, like the loop: windows may be torn down after main.
  alignas(CqWindowManager) static unsigned char storage[sizeof(CqWindowManager)];
  // Placement new into static storage means the manager's destructor never runs, so its maps stay
  // usable during late teardown.
  static CqWindowManager* manager = new (storage) CqWindowManager;
  return *manager;
}

CqEventLoop& fnLoop() { return CqEventLoop::fnGet(); }

intptr_t fnPackPair(int low, int high) {
  // Only the low 16 bits of each value are kept. For example, low = -1 and high = 2 give
  // 0x0002FFFF.
  return static_cast<intptr_t>((static_cast<uint32_t>(high & 0xFFFF) << 16) | static_cast<uint32_t>(low & 0xFFFF));
}

// Windows change only on the interface thread; debug builds refuse (and
// report) a change asked from elsewhere, which would race the loop.
bool fnOnInterfaceThread([[maybe_unused]] const char* what) {
#ifndef NDEBUG
  // In release builds the check is compiled out and every caller goes ahead.
  if (!fnLoop().fnIsInterfaceThread()) {
    std::fprintf(stderr, "Tamso: %s refused: windows change only on the interface thread\n", what);
    return false;
  }
#endif
  return true;
}

void fnTrace(const CqWnd& wnd, CqWindowChange change) {
  // The callback is copied before it is called, so a trace that calls fnSetWindowTrace does not
  // destroy the function that is running.
  if (auto trace = fnManager().m_trace) trace(wnd, change);
}

bool fnIsTopmost(CqHwnd h) {
  CqWnd* w = fnLoop().fnFromHandle(h);
  // A handle with no registered window counts as not topmost.
  return w && (w->fnGetExStyle() & WS_EX_TOPMOST);
}

}  // namespace

CqWnd::~CqWnd() {
  // Passing true skips PostNcDestroy, so no virtual override runs on an object that is being
  // destroyed.
  if (fnIsCreated()) fnDestroy(true);
}

void fnSetWindowTrace(std::function<void(const CqWnd&, CqWindowChange)> trace) {
  fnManager().m_trace = std::move(trace);
}

CqWnd* CqWnd::fnFromHandle(CqHwnd hWnd) { return fnLoop().fnFromHandle(hWnd); }

bool CqWnd::fnCreate(std::u16string_view caption, uint32_t style, const CqRect& rect, CqWnd* parent,
                     uint32_t exStyle, int nID) {
  // Unlike fnOnInterfaceThread, this thread check applies in every build.
  if (fnIsCreated() || !fnLoop().fnIsInterfaceThread()) return false;
  m_hWnd = fnLoop().fnRegister(this);
  m_strCaption = caption;
  m_nID = nID;
  // The window starts hidden. If WS_VISIBLE was asked for, it is shown only after WM_CREATE
  // succeeds, through fnShowWindow, so WM_SHOWWINDOW and the show trace still happen.
  m_nStyle = style & ~WS_VISIBLE;
  m_nExStyle = exStyle;
  m_rect = m_rectNormal = rect;
  m_bMinimized = m_bMaximized = false;
  m_hParent = m_hOwner = CqHwnd::none;
  // A WS_CHILD window gets the given window as its parent, and any other window gets it as its
  // owner. A parent that is not created leaves a top-level window with no owner.
  if (parent && parent->fnIsCreated()) (style & WS_CHILD ? m_hParent : m_hOwner) = parent->m_hWnd;
  // The window goes into its siblings' list before WM_CREATE, so the handler already finds it in
  // the stacking order.
  fnPlaceInZOrder(HWND_TOP);
  // An OnCreate result of -1 cancels creation and destroys the window.
  if (WindowProc(WM_CREATE, 0, 0) == -1) {
    DestroyWindow();
    return false;
  }
  // The create handler may have destroyed the window itself.
  if (!fnIsCreated()) return false;
  fnTrace(*this, CqWindowChange::created);
  if (style & WS_VISIBLE) fnShowWindow(SW_SHOWNA);
  // Showing the window calls handlers, which may destroy it again.
  return fnIsCreated();
}

bool CqWnd::DestroyWindow() {
  if (!fnOnInterfaceThread("DestroyWindow")) return false;
  return fnDestroy(false);
}

bool CqWnd::fnDestroy(bool fromDestructor) {
  // m_bDestroying stops re-entry when a handler, an owned window or a child asks to destroy this
  // window while it is already being torn down.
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
  // Once the handle is unregistered, fnFromHandle returns null for it. Other code relies on this
  // to detect that a window has gone.
  fnLoop().fnUnregister(m_hWnd);
  m_hWnd = m_hParent = m_hOwner = CqHwnd::none;
  m_nStyle &= ~WS_VISIBLE;
  m_bUpdate = m_bErase = false;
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
  // Only direct children are searched, from the top of the stack down. If two children share an
  // ID, the upper one is found.
  for (CqWnd* child : fnGetChildren())
    if (child->m_nID == id) return child;
  return nullptr;
}

void CqWnd::fnSetWindowText(std::u16string_view caption) {
  if (fnOnInterfaceThread("SetWindowText")) m_strCaption = caption;
}

CqPoint CqWnd::fnScreenOrigin() const {
  // m_rect is relative to the parent's origin, so the origin is summed up the parent chain, not
  // through owners. For example, a child at (10,5) in a top-level window at (100,50) has its
  // origin at (110,55).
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
  // There is no frame or caption offset, so the client origin equals the window origin here.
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
  // A null window stands for the screen. The shift is the source origin minus the target origin.
  // For example, source (110,55) and target (100,50) give dx = 10 and dy = 5, and the packed
  // result is 0x0005000A.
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
  // Fixed bits are masked out of both `remove` and `add`. Asking to add WS_VISIBLE therefore
  // changes nothing, and only the other bits are applied.
  m_nStyle = (m_nStyle & ~(remove & ~fixed)) | (add & ~fixed);
}

void CqWnd::fnMoveWindow(int x, int y, int cx, int cy) {
  // With SWP_NOZORDER set, the HWND_TOP argument is ignored.
  fnSetWindowPos(HWND_TOP, x, y, cx, cy, SWP_NOZORDER | SWP_NOACTIVATE);
}

bool CqWnd::fnSetWindowPos(CqHwnd insertAfter, int x, int y, int cx, int cy, uint32_t flags) {
  if (!fnIsCreated() || !fnOnInterfaceThread("SetWindowPos")) return false;
  // A negative width or height becomes 0.
  fnApplyPos({insertAfter, x, y, std::max(cx, 0), std::max(cy, 0), flags});
  return true;
}

void CqWnd::fnApplyPos(CqWindowPos pos) {
  // The handler gets the position by pointer and may edit it, and the values applied below are the
  // edited ones. The handler may also destroy the window.
  WindowProc(WM_WINDOWPOSCHANGING, 0, reinterpret_cast<intptr_t>(&pos));
  if (!fnIsCreated()) return;
  const CqRect before = m_rect;
  const bool wasVisible = m_nStyle & WS_VISIBLE;
  // A move keeps the old size, and a size change then sets right and bottom from the new left and
  // top. For example, {0,0,100,50} moved to (10,20) with SWP_NOSIZE becomes {10,20,110,70}.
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
    // The walk goes from the focused window up through its parents. If it meets this window, focus
    // is dropped, so hiding an ancestor also takes focus from its descendants.
    for (CqWnd* w = fnFromHandle(wm.m_hFocus); w; w = w->m_hParent == CqHwnd::none ? nullptr : fnFromHandle(w->m_hParent))
      if (w == this) wm.m_hFocus = CqHwnd::none;
    if (wm.m_hForeground == m_hWnd) wm.m_hForeground = CqHwnd::none;
  } else if (!wasVisible && m_hParent == CqHwnd::none && !(pos.m_nFlags & SWP_NOACTIVATE)) {
    fnManager().m_hForeground = m_hWnd;
  }
  if (visible != wasVisible) WindowProc(WM_SHOWWINDOW, visible ? 1 : 0, 0);
  WindowProc(WM_WINDOWPOSCHANGED, 0, reinterpret_cast<intptr_t>(&pos));
  // From here on, each handler message and each trace call may destroy the window, so the window
  // is checked again after every one.
  if (!fnIsCreated()) return;
  if (m_rect != before) fnTrace(*this, CqWindowChange::moved);
  if (!fnIsCreated()) return;
  if (visible != wasVisible) fnTrace(*this, visible ? CqWindowChange::shown : CqWindowChange::hidden);
  if (!fnIsCreated()) return;
  if (m_rect.left != before.left || m_rect.top != before.top)
    WindowProc(WM_MOVE, 0, fnPackPair(m_rect.left, m_rect.top));
  const bool resized = m_rect.fnWidth() != before.fnWidth() || m_rect.fnHeight() != before.fnHeight();
  if (resized)
    WindowProc(WM_SIZE, m_bMaximized ? SIZE_MAXIMIZED : (m_bMinimized ? SIZE_MINIMIZED : SIZE_RESTORED),
               fnPackPair(m_rect.fnWidth(), m_rect.fnHeight()));
  if (!fnIsCreated()) return;
  // A window that has just been shown, or that was resized, repaints whole with erase, and so do
  // its visible children.
  if ((visible && !wasVisible) || resized) fnInvalidateShown();
  // The parent repaints where a child was, once it moved away or hid.
  if (wasVisible && (!visible || m_rect != before))
    if (CqWnd* parent = fnFromHandle(m_hParent)) parent->fnInvalidateRect(&before, true);
}

// Showing or resizing repaints the window and its visible children whole.
void CqWnd::fnInvalidateShown() {
  fnInvalidateRect(nullptr, true);
  for (CqWnd* child : fnGetChildren())
    if (child->m_nStyle & WS_VISIBLE) child->fnInvalidateShown();
}

void CqWnd::fnInvalidateRect(const CqRect* rect, bool erase) {
  if (!fnIsCreated()) return;
  // Off the interface thread, the work is posted as a task that captures the handle and not
  // `this`. A window destroyed before the task runs is simply skipped.
  if (!fnLoop().fnIsInterfaceThread()) {
    const CqRect part = rect ? *rect : fnGetClientRect();
    // For the whole-window case the client rectangle is taken again when the task runs, so a
    // resize in between is followed.
    const bool whole = !rect;
    const CqHwnd hWnd = m_hWnd;
    fnLoop().fnPostTask(hWnd, [hWnd, part, whole, erase] {
      if (CqWnd* w = fnFromHandle(hWnd)) w->fnInvalidateRect(whole ? nullptr : &part, erase);
    });
    return;
  }
  const CqRect client = fnGetClientRect();
  CqRect r = rect ? *rect : client;
  // The rectangle is clipped to the client area. For example, {-5,10,300,40} in a 200x100 client
  // becomes {0,10,200,40}.
  r = {std::max(r.left, 0), std::max(r.top, 0), std::min(r.right, client.right), std::min(r.bottom, client.bottom)};
  // Nothing is left after clipping, so nothing is recorded and no paint is requested.
  if (r.left >= r.right || r.top >= r.bottom) return;
  if (m_bUpdate)
    m_rectUpdate = {std::min(m_rectUpdate.left, r.left), std::min(m_rectUpdate.top, r.top),
                    std::max(m_rectUpdate.right, r.right), std::max(m_rectUpdate.bottom, r.bottom)};
  else
    m_rectUpdate = r;
  m_bUpdate = true;
  m_bErase = m_bErase || erase;
  // A hidden window keeps its update pending without asking for a paint. fnInvalidateShown asks
  // again when the window is shown.
  if (fnIsWindowVisible()) fnLoop().fnRequestPaint(m_hWnd);
}

void CqWnd::fnValidateRect(const CqRect* rect) {
  if (!m_bUpdate) return;
  const CqRect& u = m_rectUpdate;
  // Validation never shrinks the update area. It is cleared only by a null rectangle or by one
  // that covers the whole update rectangle, and any other rectangle leaves it unchanged.
  if (rect && !(rect->left <= u.left && rect->top <= u.top && rect->right >= u.right && rect->bottom >= u.bottom)) return;
  m_bUpdate = m_bErase = false;
  m_rectUpdate = {};
}

bool CqWnd::fnGetUpdateRect(CqRect* rect) const {
  if (rect) *rect = m_bUpdate ? m_rectUpdate : CqRect{};
  return m_bUpdate;
}

bool CqWnd::fnBeginPaint(CqRect& paint) {
  // With nothing pending, the whole client area is handed out. The erase flag is returned, and the
  // update state is cleared either way.
  paint = m_bUpdate ? m_rectUpdate : fnGetClientRect();
  const bool erase = m_bErase;
  m_bUpdate = m_bErase = false;
  m_rectUpdate = {};
  return erase;
}

void CqWnd::fnPaintNow() {
  if (!m_bUpdate || !fnIsWindowVisible()) return;
  // The handle is saved so that, after each handler call, a failed lookup shows that the window
  // was destroyed.
  const CqHwnd self = m_hWnd;
  if (m_bErase) {
    m_bErase = false;
    CqDC dc(this);
    CqRgn clip;
    // The clip limits the erase handler to the invalid part.
    clip.fnCreateRectRgn(m_rectUpdate.left, m_rectUpdate.top, m_rectUpdate.right, m_rectUpdate.bottom);
    dc.fnSelectClipRgn(&clip);
    WindowProc(WM_ERASEBKGND, reinterpret_cast<uintptr_t>(&dc), 0);
  }
  if (!fnFromHandle(self)) return;
  WindowProc(WM_PAINT, 0, 0);
  // A handler that painted without validating is not asked again and again.
  if (fnFromHandle(self)) fnValidateRect(nullptr);
}

void CqWnd::fnUpdateWindow() {
  if (fnOnInterfaceThread("UpdateWindow")) fnPaintNow();
}

CqDib* CqWnd::fnGetDrawingSurface() {
  const int cx = m_rect.fnWidth(), cy = m_rect.fnHeight();
  // The surface matches the window's size. It is reused while the size stays the same, and
  // otherwise replaced by one in the screen's pixel format, filled with the background colour.
  if (!fnIsCreated() || cx <= 0 || cy <= 0) return nullptr;
  if (m_pSurface && m_pSurface->fnGetWidth() == cx && m_pSurface->fnGetHeight() == cy) return m_pSurface.get();
  const CqDib& screen = fnGetScreen();
  auto surface = std::make_unique<CqDib>(cx, cy, screen.fnGetBitCount(), true, screen.fnGetColorTable(), screen.fnIs565());
  surface->fnFill(m_crBackground);
  if (m_pSurface && m_pSurface->fnGetBitCount() == surface->fnGetBitCount()) {
    // A resized window keeps what it had drawn where it still fits.
    const int w = std::min(cx, m_pSurface->fnGetWidth()), h = std::min(cy, m_pSurface->fnGetHeight());
    // Only the overlapping top-left block is copied, row by row, and only when the bit count is
    // unchanged.
    const size_t bytes = *CqDib::fnRowBytes(w, surface->fnGetBitCount());
    for (int y = 0; y < h; ++y) std::copy_n(m_pSurface->fnGetRow(y), bytes, surface->fnGetRow(y));
  }
  m_pSurface = std::move(surface);
  return m_pSurface.get();
}

const CqDib& CqWnd::fnGetSurface() const {
  // Without a surface, callers get one shared empty surface instead of null.
  static const CqDib empty;
  return m_pSurface ? *m_pSurface : empty;
}

void CqWnd::fnPresent() {
  if (!fnIsWindowVisible()) return;
  if (m_pSurface) {
    CqDib& screen = fnGetScreen();
    // The visible part: the window within each parent's client area and the screen.
    CqRect clip = fnGetWindowRect();
    for (const CqWnd* p = fnFromHandle(m_hParent); p; p = fnFromHandle(p->m_hParent)) {
      const CqRect r = p->fnGetWindowRect();
      clip = {std::max(clip.left, r.left), std::max(clip.top, r.top), std::min(clip.right, r.right),
              std::min(clip.bottom, r.bottom)};
    }
    clip = {std::max(clip.left, 0), std::max(clip.top, 0), std::min(clip.right, screen.fnGetWidth()),
            std::min(clip.bottom, screen.fnGetHeight())};
    const CqPoint origin = fnScreenOrigin();
    const CqDib& own = *m_pSurface;
    // Rows are copied as raw bytes only when both formats match exactly: the same bit count, the
    // same 565 flag, at least 8 bits, and for 8 bits the same colour table. Otherwise pixels are
    // converted one at a time.
    const bool raw = own.fnGetBitCount() == screen.fnGetBitCount() && own.fnIs565() == screen.fnIs565() &&
                     own.fnGetBitCount() >= 8 && (own.fnGetBitCount() > 8 || own.fnGetColorTable() == screen.fnGetColorTable());
    for (int y = clip.top; y < clip.bottom; ++y) {
      const int sy = y - origin.y;
      // The clip follows the window rectangle, so a surface that is shorter than the window stops
      // the copy early.
      if (sy >= own.fnGetHeight()) break;
      if (raw) {
        const size_t bpp = own.fnGetBitCount() / 8;
        const int sx = clip.left - origin.x;
        // For example, origin.x = -20, clip 0..100 and a surface 80 wide give sx = 20 and n =
        // min(100,60) - 0 = 60 pixels.
        const int n = std::min(clip.right, origin.x + own.fnGetWidth()) - clip.left;
        if (n > 0) std::copy_n(own.fnGetRow(sy) + size_t(sx) * bpp, size_t(n) * bpp, screen.fnGetRow(y) + size_t(clip.left) * bpp);
      } else {
        for (int x = clip.left; x < clip.right && x - origin.x < own.fnGetWidth(); ++x)
          screen.fnSetPixel(x, y, own.fnGetPixel(x - origin.x, sy));
      }
    }
  }
  // Children lie over their parent: bottom of the z-order first.
  const std::vector<CqWnd*> children = fnGetChildren();
  // The list runs from top to bottom, so walking it backwards draws the topmost child last, over
  // the others.
  for (auto it = children.rbegin(); it != children.rend(); ++it) (*it)->fnPresent();
}

void CqWnd::fnPlaceInZOrder(CqHwnd insertAfter) {
  auto& list = fnManager().m_zOrders[m_hParent];
  // The window is removed first, so the search for an insertion point never finds the window
  // itself.
  std::erase(list, m_hWnd);
  auto firstPlain = [&] {
    // The list keeps topmost windows ahead of plain ones, so this finds where the plain windows
    // begin.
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
    // A named window puts this one just below it. For example, in [T1, T2, A, B], a plain window
    // placed after T1 is pushed down to [T1, T2, X, A, B].
    at = std::find(list.begin(), list.end(), insertAfter);
    if (insertAfter != HWND_TOP && at != list.end()) {
      ++at;
      // A plain window never goes above a topmost one.
      if (!(m_nExStyle & WS_EX_TOPMOST)) at = std::max(at, firstPlain());
    } else {
      // HWND_TOP, or a handle not in the list, puts the window at the top of its own band: topmost
      // or plain.
      at = m_nExStyle & WS_EX_TOPMOST ? list.begin() : firstPlain();
    }
  }
  list.insert(at, m_hWnd);
}

void CqWnd::fnCenterWindow() {
  // Centring uses the screen, or else a visible owner's rectangle. A child is centred in its
  // parent's own coordinates. For example, a 50x20 child in a 200x100 parent goes to (75,40).
  CqRect area{0, 0, fnGetScreenSize().cx, fnGetScreenSize().cy};
  if (CqWnd* owner = fnGetOwner(); owner && owner->fnIsWindowVisible()) area = owner->fnGetWindowRect();
  if (m_hParent != CqHwnd::none) area = {0, 0, fnFromHandle(m_hParent)->m_rect.fnWidth(), fnFromHandle(m_hParent)->m_rect.fnHeight()};
  fnMoveWindow(area.left + (area.fnWidth() - m_rect.fnWidth()) / 2, area.top + (area.fnHeight() - m_rect.fnHeight()) / 2,
               m_rect.fnWidth(), m_rect.fnHeight());
}

void CqWnd::fnCenterOnScreen() { fnCenterOnScreen(m_rect.fnWidth(), m_rect.fnHeight()); }

void CqWnd::fnCenterOnScreen(int cx, int cy) {
  const CqPoint at = fnCentredOnScreen({cx, cy});
  fnMoveWindow(at.x, at.y, cx, cy);
}

bool CqWnd::fnShowWindow(int showCommand) {
  // The result is the visibility before the call, whatever the command.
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
      // Minimizing only sets the flag and shows the window. The rectangle is not changed, so
      // WM_SIZE with SIZE_MINIMIZED is sent here by hand.
      m_bMinimized = true;
      fnApplyPos({HWND_TOP, 0, 0, 0, 0, keep | SWP_NOZORDER | SWP_NOACTIVATE | SWP_SHOWWINDOW});
      WindowProc(WM_SIZE, SIZE_MINIMIZED, fnPackPair(m_rect.fnWidth(), m_rect.fnHeight()));
      break;
    case SW_MAXIMIZE: {
      // The normal rectangle is saved only on the first maximize, so maximizing twice still
      // restores the original size.
      if (!m_bMaximized) m_rectNormal = m_rect;
      m_bMinimized = false;
      m_bMaximized = true;
      const CqRect area = fnGetWorkArea();
      // Without SWP_NOZORDER or SWP_NOACTIVATE, the window goes to the top of its band and, if it
      // is top-level and was hidden, becomes the foreground window.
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
      // Without SWP_NOZORDER, HWND_TOP raises the window within its band.
      fnApplyPos({HWND_TOP, 0, 0, 0, 0, keep | SWP_SHOWWINDOW});
      break;
  }
  return was;
}

bool CqWnd::fnIsWindowVisible() const {
  // A window counts as visible only if it and every parent are created and have WS_VISIBLE. Owners
  // do not count.
  for (const CqWnd* w = this; w; w = w->m_hParent == CqHwnd::none ? nullptr : fnFromHandle(w->m_hParent))
    if (!w->fnIsCreated() || !(w->m_nStyle & WS_VISIBLE)) return false;
  return true;
}

bool CqWnd::fnEnableWindow(bool enable) {
  const bool was = !(m_nStyle & WS_DISABLED);
  // If the state does not change, no WM_ENABLE is sent.
  if (was == enable || !fnIsCreated() || !fnOnInterfaceThread("EnableWindow")) return was;
  if (enable) {
    m_nStyle &= ~WS_DISABLED;
  } else {
    m_nStyle |= WS_DISABLED;
    // Only this window's own focus is dropped here.
    if (fnManager().m_hFocus == m_hWnd) fnManager().m_hFocus = CqHwnd::none;
  }
  WindowProc(WM_ENABLE, enable ? 1 : 0, 0);
  return was;
}

bool CqWnd::fnIsWindowEnabled() const {
  // Any disabled parent makes the window disabled, even when its own style is enabled.
  for (const CqWnd* w = this; w; w = w->m_hParent == CqHwnd::none ? nullptr : fnFromHandle(w->m_hParent))
    if (w->m_nStyle & WS_DISABLED) return false;
  return true;
}

// A window with no parent reports its owner instead.
CqWnd* CqWnd::fnGetParent() const { return fnFromHandle(m_hParent != CqHwnd::none ? m_hParent : m_hOwner); }

CqWnd* CqWnd::fnGetOwner() const { return fnFromHandle(m_hOwner); }

std::vector<CqWnd*> CqWnd::fnGetChildren() const { return fnIsCreated() ? fnGetZOrder(this) : std::vector<CqWnd*>{}; }

CqWnd* CqWnd::fnSetFocus() {
  CqWindowManager& wm = fnManager();
  const CqHwnd previous = wm.m_hFocus;
  // Giving focus to the window that already has it sends no messages. The result is always the
  // window that had focus before.
  if (!fnIsCreated() || previous == m_hWnd || !fnOnInterfaceThread("SetFocus")) return fnFromHandle(previous);
  // The losing window learns who gains focus. Its handler may destroy this window, hence the check
  // that follows.
  if (CqWnd* old = fnFromHandle(previous)) old->WindowProc(WM_KILLFOCUS, static_cast<uintptr_t>(m_hWnd), 0);
  if (!fnIsCreated()) return fnFromHandle(previous);
  wm.m_hFocus = m_hWnd;
  WindowProc(WM_SETFOCUS, static_cast<uintptr_t>(previous), 0);
  return fnFromHandle(previous);
}

CqWnd* CqWnd::fnGetFocus() { return fnFromHandle(fnManager().m_hFocus); }

bool CqWnd::fnSetForegroundWindow() {
  // Only top-level windows can become the foreground window.
  if (!fnIsCreated() || m_hParent != CqHwnd::none || !fnOnInterfaceThread("SetForegroundWindow")) return false;
  fnManager().m_hForeground = m_hWnd;
  fnBringWindowToTop();
  return true;
}

CqWnd* CqWnd::fnGetForegroundWindow() { return fnFromHandle(fnManager().m_hForeground); }

std::vector<CqWnd*> CqWnd::fnGetZOrder(const CqWnd* parent) {
  std::vector<CqWnd*> windows;
  auto& zOrders = fnManager().m_zOrders;
  // find, unlike operator[], adds no entry. A parent with no list gives an empty result.
  auto it = zOrders.find(parent ? parent->m_hWnd : CqHwnd::none);
  if (it == zOrders.end()) return windows;
  for (CqHwnd h : it->second)
    if (CqWnd* w = fnFromHandle(h)) windows.push_back(w);
  return windows;
}

CqWnd* CqWnd::fnFindWindow(std::u16string_view caption) {
  // Only top-level windows are searched, case-insensitively, from the top of the stack. The first
  // match wins.
  for (CqWnd* w : fnGetZOrder(nullptr))
    if (fnEqualNoCase(w->m_strCaption, caption)) return w;
  return nullptr;
}

intptr_t CqWnd::WindowProc(uint32_t message, uintptr_t wParam, intptr_t lParam) {
  // WM_COMMAND that OnCommand does not take, and every message not listed here, fall through to
  // DefWindowProc.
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
      // lParam holds the width in its low word and the height in its high word, as fnPackPair
      // packed them.
      OnSize(static_cast<uint32_t>(wParam), fnLoWord(static_cast<uintptr_t>(lParam)), fnHiWord(static_cast<uintptr_t>(lParam)));
      return 0;
    case WM_WINDOWPOSCHANGING:
      OnWindowPosChanging(*reinterpret_cast<CqWindowPos*>(lParam));
      return 0;
    case WM_PAINT:
      OnPaint();
      return 0;
    case WM_ERASEBKGND:
      // wParam is the clipped CqDC that fnPaintNow builds. A result of 1 means the background was
      // erased.
      return OnEraseBkgnd(reinterpret_cast<CqDC*>(wParam)) ? 1 : 0;
    default:
      break;
  }
  return DefWindowProc(message, wParam, lParam);
}

intptr_t CqWnd::DefWindowProc(uint32_t message, uintptr_t wParam, intptr_t lParam) {
  // A press on the caption: the window follows the mouse until release.
  if (message == WM_NCLBUTTONDOWN && wParam == HTCAPTION) fnBeginCaptionDrag(this);
  // An application command a child does not take goes up to its parent.
  if (message == WM_APPCOMMAND && (fnGetStyle() & WS_CHILD))
    if (CqWnd* parent = fnGetParent()) return parent->fnSendMessage(message, wParam, lParam);
  return 0;
}

void CqWnd::OnPaint() { CqPaintDC dc(this); }

bool CqWnd::OnEraseBkgnd(CqDC* dc) {
  // Without a device context nothing is erased, and false says so.
  if (!dc) return false;
  const CqRect client = fnGetClientRect();
  dc->fnFillSolidRect({client.left, client.top, client.right, client.bottom}, m_crBackground);
  return true;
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
  // The low four bits are masked off before comparing. A close command goes through WM_CLOSE, so a
  // dialog's WindowProc turns it into OnCancel.
  if ((id & 0xFFF0) == SC_CLOSE) WindowProc(WM_CLOSE, 0, 0);
  else DefWindowProc(WM_SYSCOMMAND, id, lParam);
}

// --- dialogs ---

CqDialog::CqDialog(CqWnd* parent, std::u16string caption, CqRect rect)
    : m_pParentWnd(parent), m_strInitialCaption(std::move(caption)), m_rectInitial(rect) {}

bool CqDialog::fnCreateModeless(bool visible) {
  if (fnIsCreated()) return true;
  // Without an explicit parent, the loop's main window becomes the owner.
  CqWnd* owner = m_pParentWnd ? m_pParentWnd : fnFromHandle(fnLoop().fnGetMainWindow());
  if (!fnCreate(m_strInitialCaption, WS_POPUP | WS_CAPTION, m_rectInitial, owner)) return false;
  m_bEnded = false;
  // A true result from OnInitDialog asks for focus. An EndDialog call during init keeps the dialog
  // hidden.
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
  // A dialog that is already created is reused as it stands.
  if (!fnIsCreated() && !fnCreate(m_strInitialCaption, WS_POPUP | WS_CAPTION, m_rectInitial, owner)) return -1;
  m_bModal = true;
  // The owner takes no input while the dialog runs.
  const CqHwnd hOwner = owner ? owner->fnGetSafeHwnd() : CqHwnd::none;
  // The comma expression disables the owner and yields true. ownerDisabled then records that this
  // call disabled it and must enable it again. An owner that was already disabled is left alone.
  const bool ownerDisabled = owner && owner != this && owner->fnIsWindowEnabled() && (owner->fnEnableWindow(false), true);
  const bool focus = OnInitDialog();
  if (fnIsCreated() && !m_bEnded) {
    fnShowWindow(SW_SHOWNORMAL);
    if (focus) fnSetFocus();
    // The responder is copied, so it may replace itself while it runs.
    if (auto responder = fnManager().m_dialogResponder; responder && !m_bEnded) responder(*this);
  }
  // The dialog goes and its owner comes back however the run ends (a
  // driver's CqWaitingForInput included).
  auto finish = [&] {
    // The owner is enabled again before the dialog is hidden and destroyed, and it gets focus back
    // at the end.
    if (ownerDisabled)
      if (CqWnd* w = fnFromHandle(hOwner)) w->fnEnableWindow(true);
    if (fnIsCreated()) {
      fnShowWindow(SW_HIDE);
      DestroyWindow();
    }
    m_bModal = false;
    if (ownerDisabled)
      if (CqWnd* w = fnFromHandle(hOwner)) w->fnSetFocus();
  };
  try {
    // If the loop stops without the predicate holding, the result is -1.
    if (!fnLoop().fnRunUntil([this] { return m_bEnded || !fnIsCreated(); })) m_nResult = -1;
  } catch (...) {
    finish();
    throw;
  }
  finish();
  return m_nResult;
}

void CqDialog::EndDialog(intptr_t result) {
  m_nResult = result;
  m_bEnded = true;
  // A modal run notices m_bEnded in its predicate. A modeless dialog is only hidden, not
  // destroyed.
  if (!m_bModal && fnIsCreated()) fnShowWindow(SW_HIDE);
}

bool CqDialog::PreTranslateMessage(const CqMsg& msg) {
  // Only Escape and Return are taken, and they become IDCANCEL and IDOK commands. Every other
  // message goes to the base class.
  if (msg.m_nMessage != WM_KEYDOWN || (msg.m_wParam != VK_ESCAPE && msg.m_wParam != VK_RETURN))
    return CqWnd::PreTranslateMessage(msg);
  fnSendMessage(WM_COMMAND, fnMakeWParam(msg.m_wParam == VK_ESCAPE ? IDCANCEL : IDOK, 0), 0);
  return true;
}

intptr_t CqDialog::WindowProc(uint32_t message, uintptr_t wParam, intptr_t lParam) {
  if (message == WM_COMMAND) {
    // OnCommand gets the first chance. The IDOK and IDCANCEL defaults apply only when it declines.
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
    // Closing a dialog counts as cancelling it.
    OnCancel();
    return 0;
  }
  return CqWnd::WindowProc(message, wParam, lParam);
}

std::function<void(CqDialog&)> fnSetDialogResponder(std::function<void(CqDialog&)> responder) {
  // The previous responder is returned, so a caller can put it back afterwards.
  return std::exchange(fnManager().m_dialogResponder, std::move(responder));
}
