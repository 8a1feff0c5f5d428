// Message boxes.
//
// Nobody sits in front of this platform's windows, so a message box is
// answered by whatever drives the program: a responder set by a test or by
// a front end. Without one, or when the responder gives an answer the box has
// no button for, the box takes its safe answer: OK for an OK box, Cancel
// where there is a Cancel button, No for Yes/No, Abort for
// Abort/Retry/Ignore. Every box shown is recorded (the newest 256), so tests
// can check what the user would have read.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Window.h"

// Buttons (the low four bits of the type).
inline constexpr uint32_t MB_OK = 0x0;
inline constexpr uint32_t MB_OKCANCEL = 0x1;
inline constexpr uint32_t MB_ABORTRETRYIGNORE = 0x2;
inline constexpr uint32_t MB_YESNOCANCEL = 0x3;
inline constexpr uint32_t MB_YESNO = 0x4;
inline constexpr uint32_t MB_RETRYCANCEL = 0x5;
inline constexpr uint32_t MB_TYPEMASK = 0xF;
// Icons (the bits 0x70 of the type).
inline constexpr uint32_t MB_ICONHAND = 0x10;
inline constexpr uint32_t MB_ICONERROR = MB_ICONHAND;
inline constexpr uint32_t MB_ICONSTOP = MB_ICONHAND;
inline constexpr uint32_t MB_ICONQUESTION = 0x20;
inline constexpr uint32_t MB_ICONEXCLAMATION = 0x30;
inline constexpr uint32_t MB_ICONWARNING = MB_ICONEXCLAMATION;
inline constexpr uint32_t MB_ICONASTERISK = 0x40;
inline constexpr uint32_t MB_ICONINFORMATION = MB_ICONASTERISK;
inline constexpr uint32_t MB_ICONMASK = 0x70;
inline constexpr uint32_t MB_DEFBUTTON2 = 0x100;
inline constexpr uint32_t MB_SETFOREGROUND = 0x10000;
inline constexpr uint32_t MB_TOPMOST = 0x40000;

struct CqMessageBoxShown {
  std::u16string m_strText;
  std::u16string m_strCaption;
  uint32_t m_nType = MB_OK;
  CqHwnd m_hOwner = CqHwnd::none;
  int m_nAnswer = 0;  // filled once answered
};

// Shows a box and returns the answer (IDOK, IDCANCEL, IDYES, IDNO, ...).
// Interface thread; the owner is disabled while the responder answers.
int fnMessageBox(std::u16string_view text, std::u16string_view caption, uint32_t type, CqWnd* owner = nullptr);
// The framework's form: the application's name as the caption, the main
// window as the owner.
int fnMessageBox(std::u16string_view text, uint32_t type = MB_OK);

// The answer a box of `type` takes when nobody answers.
int fnSafeMessageBoxAnswer(uint32_t type);

// Called for each box; returns the answer. Null removes it.
void fnSetMessageBoxResponder(std::function<int(const CqMessageBoxShown&)> responder);
std::vector<CqMessageBoxShown> fnGetShownMessageBoxes();
void fnClearShownMessageBoxes();

// The application's name (default "Tamso"), the caption of boxes shown
// without one.
std::u16string fnGetAppName();
void fnSetAppName(std::u16string_view name);
