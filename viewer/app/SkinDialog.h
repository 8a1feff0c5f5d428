// The borderless web windows' common ground: a page in a web control over a
// skin bitmap. The skin is the window's background (copied to its top-left
// corner in its own size), the page repaints itself over it, and Return
// never ends the dialog, so a page's form can take it. The sign-in window
// and the 800 x 600 search and open-URL windows are skin dialogs.
#pragma once

#include "platform/EventSink.h"
#include "platform/Gdi.h"
#include "platform/WebCtrl.h"
#include "platform/Window.h"

class CqSkinDialog : public CqDialog, public CqEventSink {
 public:
  // The skin's size; 0 x 0 when it did not load.
  CqSize fnGetSkinSize() const { return {m_nSkinWidth, m_nSkinHeight}; }

  bool OnEraseBkgnd(CqDC* dc) override;
  void OnPaint() override;
  bool PreTranslateMessage(const CqMsg& msg) override;
  // Deletes the skin bitmap before the window goes.
  bool DestroyWindow() override;

 protected:
  // `page` is the derived window's web control (only kept here).
  CqSkinDialog(CqWnd* parent, const CqRect& rect, CqWebCtrl& page);
  // Loads bitmap resource `id` as the skin and keeps its size; false (no
  // skin) when it is missing.
  bool fnLoadSkin(unsigned id);

 private:
  CqWebCtrl& m_page;
  CqBitmap m_bmpSkin;
  int m_nSkinWidth = 0, m_nSkinHeight = 0;
};
