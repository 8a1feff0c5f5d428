/*
 * Simulates the one pointer on the interface thread. fnMouseMove, fnMouseDown, fnMouseUp and
 * fnMouseAppCommand take screen positions, update the recorded cursor and left-button state, and
 * post a message to a target window. The target is the capture window while its handle still
 * resolves, otherwise the innermost visible window under the point; a disabled window gets nothing
 * unless it holds capture. A caption drag started by fnBeginCaptionDrag turns moves into moving a
 * top-level window until the next button release.
 */
#include "platform/Mouse.h"

#include "platform/Controls.h"
#include "platform/Keyboard.h"

namespace {

// Interface-thread state of the one pointer.
CqHwnd g_hCapture = CqHwnd::none;
CqPoint g_cursor;
// The window moved by a caption drag, and where the pointer was last.
CqHwnd g_hDragged = CqHwnd::none;
CqPoint g_dragFrom;

// Half-open test: a rect from 0 to 10 contains x 0 through 9, so adjacent windows never both claim
// an edge point.
bool fnContains(const CqRect& r, CqPoint p) { return p.x >= r.left && p.y >= r.top && p.x < r.right && p.y < r.bottom; }

bool fnDeliver(uint32_t message, CqPoint screen) {
  // The cursor is recorded even when no window ends up receiving the message.
  g_cursor = screen;
  CqWnd* target = fnGetCapture();
  if (!target) target = fnWindowFromPoint(screen);
  // Holding capture skips the enabled check, so a captured window still gets input after it is
  // disabled.
  if (!target || (!fnGetCapture() && !target->fnIsWindowEnabled())) return false;
  CqPoint client = screen;
  target->fnScreenToClient(client);
  // Only the left button is reported. fnMouseDown sets it before delivering and fnMouseUp clears
  // it first, so the down message carries MK_LBUTTON and the up message does not.
  const uintptr_t keys = fnGetKeyState(VK_LBUTTON) < 0 ? MK_LBUTTON : 0;
  return target->fnPostMessage(message, keys, fnLParamFromPoint(client));
}

}  // namespace

CqWnd* fnSetCapture(CqWnd* wnd) {
  CqWnd* previous = fnGetCapture();
  // A null window clears capture; the return value is the previous capture as it resolves now.
  g_hCapture = wnd ? wnd->fnGetSafeHwnd() : CqHwnd::none;
  return previous;
}

CqWnd* fnGetCapture() {
  if (g_hCapture == CqHwnd::none) return nullptr;
  CqWnd* wnd = CqWnd::fnFromHandle(g_hCapture);
  // A capture handle whose window is gone is cleared here, on the next lookup.
  if (!wnd) g_hCapture = CqHwnd::none;
  return wnd;
}

void fnReleaseCapture() { g_hCapture = CqHwnd::none; }

CqWnd* fnWindowFromPoint(CqPoint screen) {
  CqWnd* found = nullptr;
  // Takes the first visible top-level window in z-order whose window rect holds the point.
  for (CqWnd* top : CqWnd::fnGetZOrder(nullptr))
    if (top->fnIsWindowVisible() && fnContains(top->fnGetWindowRect(), screen)) {
      found = top;
      break;
    }
  // Descends through the first visible child holding the point at each level, returning the
  // deepest one found.
  while (found) {
    CqWnd* inner = nullptr;
    for (CqWnd* child : found->fnGetChildren())
      if (child->fnIsWindowVisible() && fnContains(child->fnGetWindowRect(), screen)) {
        inner = child;
        break;
      }
    if (!inner) break;
    found = inner;
  }
  return found;
}

CqPoint fnGetCursorPos() { return g_cursor; }

void fnBeginCaptionDrag(CqWnd* wnd) {
  while (wnd && (wnd->fnGetStyle() & WS_CHILD) && wnd->fnGetParent()) wnd = wnd->fnGetParent();
  // A drag only starts while the left button is down.
  if (!wnd || fnGetKeyState(VK_LBUTTON) >= 0) return;
  g_hDragged = wnd->fnGetSafeHwnd();
  g_dragFrom = g_cursor;
}

bool fnIsCaptionDragging() { return g_hDragged != CqHwnd::none && CqWnd::fnFromHandle(g_hDragged); }

bool fnMouseMove(CqPoint screen) {
  if (fnIsCaptionDragging()) {
    CqWnd* wnd = CqWnd::fnFromHandle(g_hDragged);
    const CqRect r = wnd->fnGetWindowRect();
    // Moves by the pointer's travel since the last move, size kept: left 100, g_dragFrom.x 50 and
    // screen.x 60 give a new left of 110.
    wnd->fnMoveWindow(r.left + screen.x - g_dragFrom.x, r.top + screen.y - g_dragFrom.y, r.fnWidth(), r.fnHeight());
    // No mouse message is delivered while dragging.
    g_dragFrom = g_cursor = screen;
    return true;
  }
  return fnDeliver(WM_MOUSEMOVE, screen);
}

bool fnMouseDown(CqPoint screen) {
  fnSetKeyDown(VK_LBUTTON, true);
  return fnDeliver(WM_LBUTTONDOWN, screen);
}

bool fnMouseAppCommand(CqPoint screen, unsigned command) {
  g_cursor = screen;
  CqWnd* target = fnGetCapture();
  if (!target) target = fnWindowFromPoint(screen);
  if (!target || (!fnGetCapture() && !target->fnIsWindowEnabled())) return false;
  const uintptr_t keys = fnGetKeyState(VK_LBUTTON) < 0 ? MK_LBUTTON : 0;
  // The command goes in the high word with the FAPPCOMMAND_MASK bits cleared and FAPPCOMMAND_MOUSE
  // set; the key flags go in the low word.
  const uintptr_t high = (command & ~uintptr_t{FAPPCOMMAND_MASK}) | FAPPCOMMAND_MOUSE;
  return target->fnPostMessage(WM_APPCOMMAND, static_cast<uintptr_t>(target->fnGetSafeHwnd()),
                               static_cast<intptr_t>(high << 16 | keys));
}

bool fnMouseUp(CqPoint screen) {
  fnSetKeyDown(VK_LBUTTON, false);
  // Any release ends a drag; the up message is then delivered as usual.
  g_hDragged = CqHwnd::none;
  return fnDeliver(WM_LBUTTONUP, screen);
}
