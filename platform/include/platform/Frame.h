// Frame windows: a main window with a message bar (status bar) along its
// bottom edge, as the framework's frame windows have.
#pragma once

#include "platform/StatusBar.h"
#include "platform/Window.h"

class CqFrameWnd : public CqWnd {
 public:
  // Creates the message bar, `height` pixels high, along the bottom edge.
  bool fnCreateMessageBar(int height = 20);
  // The message bar, or null when the frame has none.
  virtual CqWnd* GetMessageBar();
  CqStatusBar& fnGetStatusBar() { return m_wndStatusBar; }

 protected:
  CqStatusBar m_wndStatusBar;
};

// The main window of the application (CqEventLoop's), or null.
CqWnd* fnGetMainWnd();
