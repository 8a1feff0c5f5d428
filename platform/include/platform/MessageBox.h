// Message boxes.
//
// Nobody sits in front of this platform's windows, so a message box is
// answered by whatever drives the program: a responder set by a test or by
// a front end. A box is a modal loop: while it is up, timers, posted
// messages and the workers' events keep coming, and the responder may
// answer at once or keep the box and answer later (from the loop's wait
// handler, say). Without a responder the box takes its safe answer at once:
// OK for an OK box, Cancel where there is a Cancel button, No for Yes/No,
// Abort for Abort/Retry/Ignore; an answer the box has no button for is
// taken as the safe one too, and so is a box whose loop ends by a quit
// request or whose owner is destroyed. Every box shown is recorded (the
// newest 256), so tests can check what the user would have read.
//
// A box asked for on another thread is shown on the interface thread; the
// asking thread waits for the answer.
#pragma once

#include <atomic>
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

// A box while it is up.
class CqMessageBox {
 public:
  CqMessageBox(std::u16string text, std::u16string caption, uint32_t type, CqHwnd owner);
  CqMessageBox(const CqMessageBox&) = delete;
  CqMessageBox& operator=(const CqMessageBox&) = delete;

  const std::u16string& fnGetText() const { return m_strText; }
  const std::u16string& fnGetCaption() const { return m_strCaption; }
  uint32_t fnGetType() const { return m_nType; }
  // Null when the box has no owner or the owner is gone.
  CqWnd* fnGetOwner() const;
  CqHwnd fnGetOwnerHandle() const { return m_hOwner; }
  // Answers the box (IDOK, IDYES, ...); an answer the box has no button for
  // becomes the safe one, a second answer is ignored. Any thread.
  void fnAnswer(int id);
  bool fnIsAnswered() const { return m_nAnswer.load() != 0; }
  int fnGetAnswer() const { return m_nAnswer.load(); }

 private:
  std::u16string m_strText;
  std::u16string m_strCaption;
  uint32_t m_nType;
  CqHwnd m_hOwner;
  std::atomic<int> m_nAnswer{0};
};

// Shows a box and returns the answer (IDOK, IDCANCEL, IDYES, IDNO, ...).
// The owner is disabled while the box is up.
int fnMessageBox(std::u16string_view text, std::u16string_view caption, uint32_t type, CqWnd* owner = nullptr);
// The framework's form: the application's name as the caption, the main
// window as the owner.
int fnMessageBox(std::u16string_view text, uint32_t type = MB_OK);

// The answer a box of `type` takes when nobody answers.
int fnSafeMessageBoxAnswer(uint32_t type);
// The answer a box of `type` takes when answered `answer`: the same, or the
// safe one when the box has no button for it.
int fnMessageBoxAnswer(uint32_t type, int answer);

// Called on the interface thread for each box, once it is up. Null removes
// it. Returns the responder it replaced.
std::function<void(CqMessageBox&)> fnSetMessageBoxResponder(std::function<void(CqMessageBox&)> responder);
// A responder that answers every box at once with what `answer` says.
std::function<void(CqMessageBox&)> fnAnswerAtOnce(std::function<int(const CqMessageBox&)> answer);
// The innermost box that is up (interface thread), null when none.
CqMessageBox* fnGetOpenMessageBox();

// Sets a message-box responder for its lifetime and puts the previous one
// back after, so nothing a test set leaks into the next.
class CqScopedMessageBoxResponder {
 public:
  explicit CqScopedMessageBoxResponder(std::function<void(CqMessageBox&)> responder)
      : m_previous(fnSetMessageBoxResponder(std::move(responder))) {}
  ~CqScopedMessageBoxResponder() { fnSetMessageBoxResponder(std::move(m_previous)); }
  CqScopedMessageBoxResponder(const CqScopedMessageBoxResponder&) = delete;
  CqScopedMessageBoxResponder& operator=(const CqScopedMessageBoxResponder&) = delete;

 private:
  std::function<void(CqMessageBox&)> m_previous;
};

std::vector<CqMessageBoxShown> fnGetShownMessageBoxes();
void fnClearShownMessageBoxes();

// The application's name (default "Tamso"), the caption of boxes shown
// without one.
std::u16string fnGetAppName();
void fnSetAppName(std::u16string_view name);
