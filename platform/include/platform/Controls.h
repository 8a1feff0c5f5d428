// Small models of the dialog controls the program uses: buttons (push,
// check and owner-drawn), static texts and read-only edit fields.
//
// A button tells its parent of a click as Windows does:
// WM_COMMAND with the control id in the low word, BN_CLICKED in the high
// word and the button's handle as lParam, sent when the left button is
// released over it after being pressed on it (or by BM_CLICK / fnClick). A
// disabled or hidden button sends nothing. An owner-drawn button
// (BS_OWNERDRAW) is drawn by DrawItem on each WM_PAINT; the default DrawItem
// sends WM_DRAWITEM to the parent.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/Window.h"

class CqDC;

// Button styles (the low four bits are the kind).
inline constexpr uint32_t BS_PUSHBUTTON = 0x0;
inline constexpr uint32_t BS_DEFPUSHBUTTON = 0x1;
inline constexpr uint32_t BS_CHECKBOX = 0x2;
inline constexpr uint32_t BS_AUTOCHECKBOX = 0x3;
inline constexpr uint32_t BS_RADIOBUTTON = 0x4;
inline constexpr uint32_t BS_AUTORADIOBUTTON = 0x9;
inline constexpr uint32_t BS_OWNERDRAW = 0xB;
inline constexpr uint32_t BS_TYPEMASK = 0xF;
inline constexpr uint32_t BS_ICON = 0x40;
inline constexpr uint32_t BS_BITMAP = 0x80;
inline constexpr uint32_t WS_TABSTOP = 0x00010000;

// Notifications and messages.
inline constexpr uint16_t BN_CLICKED = 0;
inline constexpr uint16_t STN_CLICKED = 0;
inline constexpr uint32_t WM_DRAWITEM = 0x002B;
inline constexpr uint32_t BM_GETCHECK = 0x00F0;
inline constexpr uint32_t BM_SETCHECK = 0x00F1;
inline constexpr uint32_t BM_GETSTATE = 0x00F2;
inline constexpr uint32_t BM_SETSTATE = 0x00F3;
inline constexpr uint32_t BM_SETSTYLE = 0x00F4;
inline constexpr uint32_t BM_CLICK = 0x00F5;
inline constexpr uint32_t EM_SETREADONLY = 0x00CF;
inline constexpr intptr_t DLGC_DEFPUSHBUTTON = 0x0010;
inline constexpr intptr_t DLGC_UNDEFPUSHBUTTON = 0x0020;
inline constexpr intptr_t DLGC_BUTTON = 0x2000;
inline constexpr int BST_UNCHECKED = 0;
inline constexpr int BST_CHECKED = 1;
inline constexpr int BST_PUSHED = 4;
inline constexpr int BST_FOCUS = 8;

// Owner drawing.
inline constexpr uint32_t ODT_BUTTON = 4;
inline constexpr uint32_t ODA_DRAWENTIRE = 1;
inline constexpr uint32_t ODA_SELECT = 2;
inline constexpr uint32_t ODA_FOCUS = 4;
inline constexpr uint32_t ODS_SELECTED = 0x0001;
inline constexpr uint32_t ODS_DISABLED = 0x0004;
inline constexpr uint32_t ODS_FOCUS = 0x0010;

// Static and edit styles.
inline constexpr uint32_t SS_LEFT = 0x0;
inline constexpr uint32_t SS_CENTER = 0x1;
inline constexpr uint32_t SS_RIGHT = 0x2;
inline constexpr uint32_t SS_NOTIFY = 0x100;
inline constexpr uint32_t ES_MULTILINE = 0x0004;
inline constexpr uint32_t ES_AUTOVSCROLL = 0x0040;
inline constexpr uint32_t ES_AUTOHSCROLL = 0x0080;
inline constexpr uint32_t ES_READONLY = 0x0800;

// WM_DRAWITEM's lParam points at this.
struct CqDrawItemStruct {
  uint32_t CtlType = ODT_BUTTON;
  uint32_t CtlID = 0;
  uint32_t itemID = 0;
  uint32_t itemAction = ODA_DRAWENTIRE;
  uint32_t itemState = 0;
  CqHwnd hwndItem = CqHwnd::none;
  CqDC* pDC = nullptr;  // draws on the button's surface
  CqRect rcItem;
};

// The (x, y) packed in a mouse message's lParam.
inline CqPoint fnPointFromLParam(intptr_t lParam) {
  return {static_cast<int16_t>(lParam & 0xFFFF), static_cast<int16_t>((lParam >> 16) & 0xFFFF)};
}
inline intptr_t fnLParamFromPoint(CqPoint p) {
  return static_cast<intptr_t>((static_cast<uint32_t>(p.y & 0xFFFF) << 16) | static_cast<uint32_t>(p.x & 0xFFFF));
}

class CqButton : public CqWnd {
 public:
  bool fnCreate(std::u16string_view caption, uint32_t style, const CqRect& rect, CqWnd* parent, int nID);

  // Clicks it as the user would (BM_CLICK): nothing when disabled or hidden.
  void fnClick();
  int GetCheck() const { return m_nCheck; }
  void SetCheck(int check) { m_nCheck = check; }
  // BST_PUSHED while held, BST_FOCUS with the focus, and the check.
  int GetState() const;
  uint32_t GetButtonStyle() const { return fnGetStyle() & 0xFFFF; }
  void SetButtonStyle(uint32_t style, bool redraw = true);
  // The icon resource shown (BS_ICON); 0 for none.
  int SetIcon(int icon);
  int GetIcon() const { return m_nIcon; }
  bool fnIsPressed() const { return m_bPressed; }

  // Owner-drawn buttons are drawn here; the default asks the parent.
  virtual void DrawItem(CqDrawItemStruct& item);
  // Called once the window exists, before it is shown (the place where a
  // derived button changes its style, as when a dialog binds it).
  virtual void PreSubclassWindow() {}
  intptr_t WindowProc(uint32_t message, uintptr_t wParam, intptr_t lParam) override;

 protected:
  void fnNotifyClicked();
  void fnPaintOwnerDrawn();

 private:
  int m_nCheck = BST_UNCHECKED;
  int m_nIcon = 0;
  bool m_bPressed = false;
};

class CqStatic : public CqWnd {
 public:
  // Statics usually have no id of their own (the framework's 0xFFFF).
  bool fnCreate(std::u16string_view text, uint32_t style, const CqRect& rect, CqWnd* parent, int nID = 0xFFFF);
  intptr_t WindowProc(uint32_t message, uintptr_t wParam, intptr_t lParam) override;
};

class CqEdit : public CqWnd {
 public:
  bool fnCreate(uint32_t style, const CqRect& rect, CqWnd* parent, int nID);
  bool SetReadOnly(bool readOnly = true);
  bool fnIsReadOnly() const { return fnGetStyle() & ES_READONLY; }
  // Lines as the text holds them ("\r\n" or "\n" between them).
  int GetLineCount() const;
  std::u16string fnGetLine(int index) const;
  intptr_t WindowProc(uint32_t message, uintptr_t wParam, intptr_t lParam) override;
};
