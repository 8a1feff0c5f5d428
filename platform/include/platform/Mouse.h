// The mouse as the program sees it: the capture, the window under a screen
// point, the pointer's place and the left button's state.
//
// There is no mouse: whoever drives the program (a test, the driver) moves,
// presses and releases it at screen points here. Each input goes, as a
// queued WM_MOUSEMOVE / WM_LBUTTONDOWN / WM_LBUTTONUP in client
// coordinates, to the window holding the capture, else to the window under
// the point (a disabled one gets nothing). The left button reads through
// fnGetKeyState(VK_LBUTTON) (Keyboard.h) and the wParam's MK_LBUTTON.
#pragma once

#include <cstdint>

#include "platform/Window.h"

inline constexpr int VK_LBUTTON = 0x01;
inline constexpr uintptr_t HTCAPTION = 2;
inline constexpr uintptr_t MK_LBUTTON = 0x0001;
// WM_APPCOMMAND: the command in the high word of lParam (without the
// device bits, FAPPCOMMAND_MASK), the keys in the low word.
inline constexpr unsigned APPCOMMAND_BROWSER_BACKWARD = 1;
inline constexpr unsigned APPCOMMAND_BROWSER_FORWARD = 2;
inline constexpr unsigned FAPPCOMMAND_MOUSE = 0x8000;
inline constexpr unsigned FAPPCOMMAND_MASK = 0xF000;

// SetCapture / GetCapture / ReleaseCapture (interface thread). A destroyed
// window loses the capture.
CqWnd* fnSetCapture(CqWnd* wnd);
CqWnd* fnGetCapture();
void fnReleaseCapture();

// The deepest visible window under a screen point: the topmost visible
// top-level window containing it, then its topmost visible child there, and
// so on; null when none.
CqWnd* fnWindowFromPoint(CqPoint screen);

CqPoint fnGetCursorPos();

// WM_NCLBUTTONDOWN with HTCAPTION (the default handling): from now until the
// left button is released, mouse moves move `wnd`'s top-level window by
// as much as the pointer moves, and reach no window.
void fnBeginCaptionDrag(CqWnd* wnd);
bool fnIsCaptionDragging();

// Mouse input at a screen point. False when no window takes it.
bool fnMouseMove(CqPoint screen);
bool fnMouseDown(CqPoint screen);
bool fnMouseUp(CqPoint screen);
// The mouse's browser buttons (back, forward) at a screen point: the window
// there (or the capture holder) gets WM_APPCOMMAND with the command and
// FAPPCOMMAND_MOUSE; a child's default handling passes it to its parent.
bool fnMouseAppCommand(CqPoint screen, unsigned command);
