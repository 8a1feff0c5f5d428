/*
 * Turns a dialog push button into an owner-drawn one. It keeps track of whether the dialog manager
 * has made it the default button and draws it as a flat face with an icon. The base class records
 * the button's kind and its default flag. It also rewrites BM_SETSTYLE and WM_GETDLGCODE so that
 * the button stays owner-drawn while it still answers as a default or plain push button.
 * CqImageButton loads one icon into an image list and draws it in DrawItem. It keeps hover and
 * pressed flags up to date from mouse messages, capturing the mouse while the cursor is over it.
 */
#include "app/ImageButton.h"

#include "platform/Gdi.h"
#include "platform/Mouse.h"

// ---------------------------------------------------------------- base

void CqImageButtonBase::PreSubclassWindow() {
  // A default push button is recorded as a plain push button with m_nDefault set, so
  // fnGetButtonKind never reports BS_DEFPUSHBUTTON.
  const uint32_t kind = fnGetStyle() & BS_TYPEMASK;
  if (kind == BS_DEFPUSHBUTTON) {
    m_nDefault = 1;
    m_nButtonKind = BS_PUSHBUTTON;
  } else {
    m_nButtonKind = static_cast<int>(kind);
  }
  fnModifyStyle(BS_TYPEMASK, BS_OWNERDRAW);
  // SWP_FRAMECHANGED makes the window apply the style just changed, without moving, sizing or
  // reordering it.
  fnSetWindowPos(HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_FRAMECHANGED);
}

intptr_t CqImageButtonBase::WindowProc(uint32_t message, uintptr_t wParam, intptr_t lParam) {
  if (message == BM_SETSTYLE) {
    // The dialog manager moves the default look this way; the button stays
    // owner-drawn.
    const uint32_t kind = static_cast<uint32_t>(wParam) & BS_TYPEMASK;
    if (kind == BS_DEFPUSHBUTTON) m_nDefault = 1;
    if (kind == BS_PUSHBUTTON) m_nDefault = 0;
    // Only the type bits of the requested style are swapped for BS_OWNERDRAW. Without this, a
    // change of the default look would turn the button back into a standard one.
    return CqButton::WindowProc(message, (wParam & ~uintptr_t{BS_TYPEMASK}) | BS_OWNERDRAW, lParam);
  }
  if (message == WM_GETDLGCODE && m_nDlgCode) {
    // Both default flags are cleared from the base answer, and then the one that matches
    // m_nDefault is added. This keeps the dialog manager's view in step with the flag BM_SETSTYLE
    // last set.
    const intptr_t code = CqButton::WindowProc(message, wParam, lParam) & ~(DLGC_DEFPUSHBUTTON | DLGC_UNDEFPUSHBUTTON);
    return code | (m_nDefault ? DLGC_DEFPUSHBUTTON : DLGC_UNDEFPUSHBUTTON);
  }
  return CqButton::WindowProc(message, wParam, lParam);
}

// ---------------------------------------------------------------- image button

CqImageButton::~CqImageButton() {
  // The icon goes with the button; the window first, while it is still one.
  DestroyWindow();
  m_hIcon.reset();
  m_imageList.fnDeleteImageList();
}

int CqImageButton::fnSetIcon(unsigned id) {
  m_hIcon = fnLoadIcon(id);
  if (!m_hIcon) return 0;
  const CqPoint hot = m_hIcon->fnGetHotSpot();
  // The icon's size is taken as twice its hot spot, so a hot spot of (16,16) gives a 32 by 32
  // image list.
  m_nIconWidth = hot.x * 2;
  m_nIconHeight = hot.y * 2;
  if (m_imageList.fnIsCreated()) m_imageList.fnDeleteImageList();
  // Cleared before the new list is made, so a failed create or add leaves no image drawn and
  // returns 0, while m_hIcon keeps the loaded icon.
  m_nHasImage = 0;
  if (!m_imageList.fnCreate(m_nIconWidth, m_nIconHeight, ILC_COLOR32 | ILC_MASK, 1, 1)) return 0;
  if (m_imageList.fnAdd(m_hIcon.get()) == -1) return 0;
  m_nHasImage = 1;
  fnInvalidate();
  return 1;
}

void CqImageButton::fnDrawBackground(CqDC& dc, const CqRect& rect) {
  dc.fnFillSolidRect({rect.left, rect.top, rect.right, rect.bottom}, fnGetSysColor(COLOR_BTNFACE));
}

void CqImageButton::fnDrawBorder(CqDC& dc, const CqRect& rect) {
  // Flat: no frame.
  (void)dc, (void)rect;
}

void CqImageButton::DrawItem(CqDrawItemStruct& item) {
  if (item.CtlType != ODT_BUTTON || !item.pDC) return;
  CqDC& dc = *item.pDC;
  m_nDisabled = (item.itemState & ODS_DISABLED) ? 1 : 0;
  // Disabled wins over pressed, and pressed wins over hover.
  m_nStateIndex = m_nDisabled ? 3 : m_nPressed ? 2 : m_nHover ? 1 : 0;
  fnDrawBackground(dc, item.rcItem);
  fnDrawBorder(dc, item.rcItem);
  // A flat button draws no default frame and no focus rectangle.
  if (!m_nHasImage) return;
  // The list holds image 0 only: every state draws it, disabled embossed.
  CqIconHandle icon = m_imageList.fnExtractIcon(m_nStateIndex);
  if (!icon) icon = m_imageList.fnExtractIcon(0);
  // A held button shifts the icon one pixel right and down. The icon is drawn at its own size from
  // the item's top-left corner, not stretched to the rectangle.
  const int p = m_nPressed ? 1 : 0;
  fnDrawState(dc, {item.rcItem.left + p, item.rcItem.top + p}, {m_nIconWidth, m_nIconHeight}, icon.get(),
              DST_ICON | (m_nStateIndex == 3 ? DSS_DISABLED : DSS_NORMAL));
}

void CqImageButton::fnOnMouseMove(uintptr_t keys) {
  const bool leftHeld = (keys & MK_LBUTTON) != 0;
  // A drag that started elsewhere.
  if (leftHeld && !m_nHover) return;
  // On the first move over the button the mouse is captured, so moves outside it still arrive here
  // and the hover can be cleared.
  if (fnGetCapture() != this && fnGetParent()) {
    m_nHover = 1;
    fnSetCapture(this);
    fnInvalidate();
    return;
  }
  CqWnd* under = fnWindowFromPoint(fnGetCursorPos());
  if (!under || under == this) return;
  if (m_nHover) {
    m_nHover = 0;
    fnInvalidate();
  }
  // With the left button held the capture stays, so the WM_LBUTTONUP that clears the pressed state
  // still comes to this button.
  if (!leftHeld) fnReleaseCapture();
}

intptr_t CqImageButton::WindowProc(uint32_t message, uintptr_t wParam, intptr_t lParam) {
  switch (message) {
    case WM_MOUSEMOVE: {
      // The base handles the move first; hover tracking follows and may take or release the
      // capture.
      const intptr_t result = CqImageButtonBase::WindowProc(message, wParam, lParam);
      fnOnMouseMove(wParam);
      return result;
    }
    case WM_LBUTTONDOWN:
      m_nPressed = 1;
      fnInvalidate();
      return CqImageButtonBase::WindowProc(message, wParam, lParam);
    case WM_LBUTTONUP: {
      const intptr_t result = CqImageButtonBase::WindowProc(message, wParam, lParam);
      // Only a press that began on this button releases the capture and redraws it.
      if (m_nPressed) {
        m_nPressed = 0;
        fnReleaseCapture();
        fnInvalidate();
      }
      return result;
    }
    default:
      return CqImageButtonBase::WindowProc(message, wParam, lParam);
  }
}
