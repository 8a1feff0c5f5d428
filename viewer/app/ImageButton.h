// The flat icon button of the web dialogs (their close button): the button
// face and an icon at its top-left corner, moved one pixel right and down
// while held, embossed when disabled.
#pragma once

#include <cstdint>

#include "platform/Controls.h"
#include "platform/Icon.h"

// Turns any push button into an owner-drawn one, remembering what kind of
// button it was and whether it is the dialog's default button.
class CqImageButtonBase : public CqButton {
 public:
  // Records the kind, then makes the button owner-drawn.
  void PreSubclassWindow() override;
  intptr_t WindowProc(uint32_t message, uintptr_t wParam, intptr_t lParam) override;

  int fnGetButtonKind() const { return m_nButtonKind; }
  bool fnIsDefault() const { return m_nDefault != 0; }

 protected:
  int m_nDlgCode = 1;      // answers WM_GETDLGCODE as a push button
  int m_nDefault = 0;      // the dialog's default push button
  int m_nButtonKind = 31;  // BS_TYPEMASK bits before binding; 31 until bound
};

class CqImageButton : public CqImageButtonBase {
 public:
  CqImageButton() = default;
  ~CqImageButton() override;

  // Loads icon resource `id` in its own size into a new image list; 1 on
  // success, 0 (and no image) for a missing icon.
  int fnSetIcon(unsigned id);

  void DrawItem(CqDrawItemStruct& item) override;
  virtual void fnDrawBackground(CqDC& dc, const CqRect& rect);
  virtual void fnDrawBorder(CqDC& dc, const CqRect& rect);
  intptr_t WindowProc(uint32_t message, uintptr_t wParam, intptr_t lParam) override;

  // 0 normal, 1 hover, 2 pressed, 3 disabled, as at the last drawing.
  int fnGetStateIndex() const { return m_nStateIndex; }
  bool fnIsHover() const { return m_nHover != 0; }
  bool fnHasImage() const { return m_nHasImage != 0; }
  CqSize fnGetIconSize() const { return {m_nIconWidth, m_nIconHeight}; }

 private:
  // Hover tracking; `keys` are the move's MK_ flags.
  void fnOnMouseMove(uintptr_t keys);

  CqIconHandle m_hIcon;
  CqImageList m_imageList;
  int m_nIconWidth = 0, m_nIconHeight = 0;
  int m_nHasImage = 0;
  int m_nPressed = 0;
  int m_nHover = 0;
  int m_nDisabled = 0;
  int m_nStateIndex = 0;
};
