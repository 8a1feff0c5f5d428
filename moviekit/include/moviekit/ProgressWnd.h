// The movie library's progress window for long loops on the caller's
// thread: a caption with the percentage, a line of text, a bar and Cancel.
//
// The window's state lives here; a display, when the program has one,
// shows what fnGetShownCaption, fnGetText and fnGetPos return.
#pragma once

#include <cstdint>
#include <string>

class CqSProgressWnd {
 public:
  // Creates the window, visible and not modal. `parent` is an opaque handle
  // of the owner window, or null.
  explicit CqSProgressWnd(void* parent = nullptr, std::string caption = "Progress", bool smooth = false);
  ~CqSProgressWnd();
  CqSProgressWnd(const CqSProgressWnd&) = delete;
  CqSProgressWnd& operator=(const CqSProgressWnd&) = delete;

  // Disables the outermost enabled window above the program's main window
  // (the main window itself when it has no parent) until the progress
  // window is destroyed; a click on Cancel is seen only while modal.
  void fnGoModal();
  void fnSetRange(int lower, int upper, int step);
  // Holds `pos`; the bar and the percentage use it clamped to the upper
  // bound. Returns the bar's previous position.
  int fnSetPos(int pos);
  int fnStep() { return fnSetPos(m_nPos + m_nStep); }
  void fnSetText(std::string text) { m_strText = std::move(text); }
  void fnShow() { m_bVisible = true; }
  void fnHide() { m_bVisible = false; }
  // Handles pending input and, on the interface thread, dispatches the
  // messages waiting in the program's event loop until none is left or the
  // window is cancelled: an Esc character (WM_CHAR 27) among them cancels
  // when `cancelOnEsc`. False once cancelled.
  bool fnPeekAndPump(bool cancelOnEsc = true);
  // What the Cancel button, the Esc key and a click on Cancel do: saves the
  // position, hides the window and brings the main window to the front.
  void fnCancel();
  // Input for fnPeekAndPump: an Esc key press is waiting; a click on the
  // Cancel button is waiting (seen only while modal).
  void fnPostEscape() { m_bEscapePending = true; }
  void fnPostCancelClick() { m_bClickPending = true; }
  // Stores the window's position in the program's profile ("Settings", X
  // and Y) on cancel and destruction, and restores it on creation.
  void fnSetSavePosition(bool save) { m_bSavePosition = save; }
  int fnGetLeft() const { return m_nLeft; }
  int fnGetTop() const { return m_nTop; }
  void fnMoveTo(int left, int top) { m_nLeft = left, m_nTop = top; }
  static constexpr int nWidth = 390, nHeight = 200;

  bool fnIsCancelled() const { return m_bCancelled; }
  bool fnIsModal() const { return m_bModal; }
  bool fnIsVisible() const { return m_bVisible; }
  int fnGetPos() const { return m_nBarPos; }
  int fnGetPercent() const { return m_nPercent; }
  const std::string& fnGetText() const { return m_strText; }
  // The caption with the percentage: "Progress [40%]".
  std::string fnGetShownCaption() const;

  // The library's texts: 1 "正在處理中" (processing), 2 "進度" (progress).
  static std::string fnLoadString(int id);

 private:
  bool m_bCancelled = false;
  bool m_bModal = false;
  uint64_t m_hDisabled = 0;  // the window going modal disabled (event-loop handle)
  bool m_bVisible = true;
  bool m_bEscapePending = false;
  bool m_bClickPending = false;
  bool m_bSavePosition = true;
  int m_nLeft = 0, m_nTop = 0;
  void fnSavePosition() const;
  int m_nPos = 0;
  int m_nBarPos = 0;
  int m_nPercent = 0;
  bool m_bPercentShown = false;
  int m_nStep = 1;
  int m_nUpper = 100, m_nLower = 0;
  std::string m_strText;
  std::string m_strCaption;
};
