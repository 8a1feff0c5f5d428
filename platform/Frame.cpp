/*
 * Makes a frame window's status bar its message bar, and finds the main window through the event
 * loop.
 */
#include "platform/Frame.h"

bool CqFrameWnd::fnCreateMessageBar(int height) { return m_wndStatusBar.fnCreate(this, height); }

CqWnd* CqFrameWnd::GetMessageBar() { return m_wndStatusBar.fnIsCreated() ? &m_wndStatusBar : nullptr; }

CqWnd* fnGetMainWnd() { return CqWnd::fnFromHandle(CqEventLoop::fnGet().fnGetMainWindow()); }
