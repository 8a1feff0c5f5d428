/*
 * Implements buttons, static texts and edit fields on top of CqWnd. Each class overrides
 * WindowProc to handle its own messages and hands the rest to CqWnd::WindowProc. A button keeps
 * its check state and pressed flag in members, not in the window. A release over the button,
 * BM_CLICK or fnClick becomes a BN_CLICKED WM_COMMAND to the parent, and an owner-drawn button is
 * painted by sending its parent WM_DRAWITEM. Static texts with SS_NOTIFY report clicks as
 * STN_CLICKED, and edit fields split their lines out of the window text.
 */
#include "platform/Controls.h"

#include "platform/Gdi.h"

// --- buttons ---

bool CqButton::fnCreate(std::u16string_view caption, uint32_t style, const CqRect& rect, CqWnd* parent, int nID) {
  // Shown only once the derived button had its say about the style.
  if (!CqWnd::fnCreate(caption, (style | WS_CHILD) & ~WS_VISIBLE, rect, parent, 0, nID)) return false;
  // The window is created hidden so that PreSubclassWindow can change the style first; it is then
  // shown with SW_SHOWNA, which does not take activation.
  PreSubclassWindow();
  if (fnIsCreated() && (style & WS_VISIBLE)) fnShowWindow(SW_SHOWNA);
  return fnIsCreated();
}

void CqButton::fnClick() {
  // A hidden or disabled button ignores mouse clicks and BM_CLICK alike. The check state changes
  // before the parent is told, so the parent's handler reads the new state.
  if (!fnIsCreated() || !fnIsWindowVisible() || !fnIsWindowEnabled()) return;
  const uint32_t kind = fnGetStyle() & BS_TYPEMASK;
  if (kind == BS_AUTOCHECKBOX) m_nCheck = m_nCheck == BST_CHECKED ? BST_UNCHECKED : BST_CHECKED;
  if (kind == BS_AUTORADIOBUTTON) m_nCheck = BST_CHECKED;
  fnNotifyClicked();
}

void CqButton::fnNotifyClicked() {
  CqWnd* parent = fnGetParent();
  // The wParam carries the control id in its low word and BN_CLICKED in its high word; lParam
  // carries the handle. Without a parent, nothing is sent.
  if (parent)
    parent->fnSendMessage(WM_COMMAND, fnMakeWParam(static_cast<uint16_t>(fnGetDlgCtrlID()), BN_CLICKED),
                          static_cast<intptr_t>(fnGetSafeHwnd()));
}

int CqButton::GetState() const {
  // For example, a checked box that is held down while it has focus yields BST_CHECKED |
  // BST_PUSHED | BST_FOCUS.
  int state = m_nCheck;
  if (m_bPressed) state |= BST_PUSHED;
  if (CqWnd::fnGetFocus() == this) state |= BST_FOCUS;
  return state;
}

void CqButton::SetButtonStyle(uint32_t style, bool redraw) {
  // Only the low word, where the BS_ type and flags live, is replaced; the WS_ flags in the high
  // word stay as they are.
  fnModifyStyle(0xFFFF, style & 0xFFFF);
  if (redraw) fnInvalidate();
}

int CqButton::SetIcon(int icon) {
  const int previous = m_nIcon;
  m_nIcon = icon;
  fnInvalidate();
  return previous;
}

void CqButton::DrawItem(CqDrawItemStruct& item) {
  // The parent does the drawing. The structure's address travels in lParam and is valid only for
  // the duration of this synchronous send.
  if (CqWnd* parent = fnGetParent()) parent->fnSendMessage(WM_DRAWITEM, item.CtlID, reinterpret_cast<intptr_t>(&item));
}

// The structure is filled from the button's current pressed, enabled and focus state. The paint DC
// lives only for this call.
void CqButton::fnPaintOwnerDrawn() {
  CqPaintDC dc(this);
  CqDrawItemStruct item;
  item.CtlType = ODT_BUTTON;
  item.CtlID = static_cast<uint32_t>(fnGetDlgCtrlID());
  item.itemAction = ODA_DRAWENTIRE;
  if (m_bPressed) item.itemState |= ODS_SELECTED;
  if (!fnIsWindowEnabled()) item.itemState |= ODS_DISABLED;
  if (CqWnd::fnGetFocus() == this) item.itemState |= ODS_FOCUS;
  item.hwndItem = fnGetSafeHwnd();
  item.pDC = &dc;
  item.rcItem = fnGetClientRect();
  DrawItem(item);
}

intptr_t CqButton::WindowProc(uint32_t message, uintptr_t wParam, intptr_t lParam) {
  switch (message) {
    case WM_PAINT:
      if ((fnGetStyle() & BS_TYPEMASK) == BS_OWNERDRAW) {
        fnPaintOwnerDrawn();
        return 0;
      }
      break;
    case WM_LBUTTONDOWN:
      // A press only marks the button and repaints it; whether it was a click is decided on
      // release.
      m_bPressed = true;
      fnInvalidate();
      return 0;
    case WM_LBUTTONUP: {
      // A click only when released over the button it was pressed on.
      const bool wasPressed = m_bPressed;
      m_bPressed = false;
      fnInvalidate();
      const CqPoint p = fnPointFromLParam(lParam);
      const CqRect client = fnGetClientRect();
      // The right and bottom edges are exclusive: with an 80-wide client area, a release at x = 80
      // is outside and does not click.
      if (wasPressed && p.x >= 0 && p.y >= 0 && p.x < client.right && p.y < client.bottom) fnClick();
      return 0;
    }
    case BM_CLICK:
      fnClick();
      return 0;
    case BM_GETCHECK:
      return m_nCheck;
    case BM_SETCHECK:
      // wParam is stored as it is, with no range check.
      m_nCheck = static_cast<int>(wParam);
      return 0;
    case BM_GETSTATE:
      return GetState();
    case BM_SETSTATE:
      m_bPressed = wParam != 0;
      fnInvalidate();
      return 0;
    case BM_SETSTYLE:
      SetButtonStyle(static_cast<uint32_t>(wParam), lParam != 0);
      return 0;
    case WM_GETDLGCODE: {
      // Default push buttons report DLGC_DEFPUSHBUTTON, plain and owner-drawn push buttons report
      // DLGC_UNDEFPUSHBUTTON, and every other kind reports only DLGC_BUTTON.
      const uint32_t kind = fnGetStyle() & BS_TYPEMASK;
      if (kind == BS_DEFPUSHBUTTON) return DLGC_BUTTON | DLGC_DEFPUSHBUTTON;
      if (kind == BS_PUSHBUTTON || kind == BS_OWNERDRAW) return DLGC_BUTTON | DLGC_UNDEFPUSHBUTTON;
      return DLGC_BUTTON;
    }
    default:
      break;
  }
  return CqWnd::WindowProc(message, wParam, lParam);
}

// --- static texts ---

bool CqStatic::fnCreate(std::u16string_view text, uint32_t style, const CqRect& rect, CqWnd* parent, int nID) {
  return CqWnd::fnCreate(text, style | WS_CHILD, rect, parent, 0, nID);
}

intptr_t CqStatic::WindowProc(uint32_t message, uintptr_t wParam, intptr_t lParam) {
  // With SS_NOTIFY a click reaches the parent as STN_CLICKED.
  if (message == WM_LBUTTONUP && (fnGetStyle() & SS_NOTIFY) && fnIsWindowEnabled())
    if (CqWnd* parent = fnGetParent())
      parent->fnSendMessage(WM_COMMAND, fnMakeWParam(static_cast<uint16_t>(fnGetDlgCtrlID()), STN_CLICKED),
                            static_cast<intptr_t>(fnGetSafeHwnd()));
  return CqWnd::WindowProc(message, wParam, lParam);
}

// --- edit fields ---

bool CqEdit::fnCreate(uint32_t style, const CqRect& rect, CqWnd* parent, int nID) {
  return CqWnd::fnCreate(u"", style | WS_CHILD, rect, parent, 0, nID);
}

bool CqEdit::SetReadOnly(bool readOnly) {
  // Before the window exists this returns false and changes nothing; otherwise ES_READONLY is
  // added or removed.
  if (!fnIsCreated()) return false;
  fnModifyStyle(readOnly ? 0 : ES_READONLY, readOnly ? ES_READONLY : 0);
  return true;
}

int CqEdit::GetLineCount() const {
  // One more line than there are newlines, so an empty text counts as one line and "a\r\nb" counts
  // as two.
  int lines = 1;
  for (char16_t c : fnGetWindowText())
    if (c == u'\n') ++lines;
  return lines;
}

std::u16string CqEdit::fnGetLine(int index) const {
  const std::u16string& text = fnGetWindowText();
  size_t start = 0;
  for (int i = 0; i < index; ++i) {
    const size_t nl = text.find(u'\n', start);
    if (nl == std::u16string::npos) return {};
    start = nl + 1;
  }
  size_t end = text.find(u'\n', start);
  if (end == std::u16string::npos) end = text.size();
  if (end > start && text[end - 1] == u'\r') --end;
  return text.substr(start, end - start);
}

intptr_t CqEdit::WindowProc(uint32_t message, uintptr_t wParam, intptr_t lParam) {
  // The bool result becomes the message's 1 or 0.
  if (message == EM_SETREADONLY) return SetReadOnly(wParam != 0);
  // A read-only field takes no typing.
  if (message == WM_CHAR && fnIsReadOnly()) return 0;
  return CqWnd::WindowProc(message, wParam, lParam);
}
