// The progress window of long operations on the interface thread: a
// captioned popup with one line of text and a bar; the caption carries the
// percentage done. While it is modal it disables its owner chain, and the
// operation calls fnPeekAndPump between its steps so that the thread's
// messages (timers, movie events) keep flowing. Esc while it pumps is the
// only way to cancel; the window has no Cancel button. Its place is kept in
// the program's profile file ("Settings", "X" and "Y").
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/Window.h"

class CqProgressWnd : public CqWnd {
 public:
  // Control ids of the text line and the bar.
  static constexpr int kTextId = 11;
  static constexpr int kBarId = 12;
  // Layout: margin, default width, and the metrics of the message font the
  // window is sized with (every UTF-16 unit advances kCharWidth).
  static constexpr int kMargin = 10;
  static constexpr int kDefaultWidth = 330;
  static constexpr int kLineHeight = 16;
  static constexpr int kCharWidth = 7;

  // Creates and shows the window at once (a failure is not reported: every
  // operation is then a no-op).
  CqProgressWnd(CqWnd* owner, std::u16string_view caption, bool smooth = true);
  ~CqProgressWnd() override;

  bool fnCreate(CqWnd* owner, std::u16string_view caption, bool smooth);
  // Creates the window when it does not exist yet, then disables the owner
  // chain until the window is destroyed.
  bool fnGoModal(std::u16string_view title = u"Progress", bool smooth = false);
  void fnSetRange(int lower, int upper, int step = 1);
  // The text line, shown literally (never read as a format); at most 511
  // UTF-16 units are kept.
  void fnSetText(std::u16string_view text);
  // Moves the bar (clamped to the upper end) and rewrites the caption when
  // the whole percentage changes. Returns the bar's previous position, or
  // the stored position when the window does not exist.
  int fnSetPos(int position);
  int fnStepIt();
  // Dispatches the thread's pending messages; with `cancelOnEsc`, an Esc
  // character among them cancels first. Stops for good once cancelled.
  void fnPeekAndPump(bool cancelOnEsc = true);
  void fnShow();
  void fnHide();
  // Esc: saves the position, marks the window cancelled and hides it.
  void OnCancel();
  bool DestroyWindow() override;
  void fnSavePosition();
  void fnRestorePosition();

  bool fnIsCancelled() const { return m_bCancelled; }
  bool fnIsModal() const { return m_bModal; }
  const std::u16string& fnGetTitle() const { return m_strTitle; }
  std::u16string fnGetText() const;
  int fnGetPosition() const { return m_nPosition; }
  int fnGetBarPosition() const { return m_nBarPos; }
  int fnGetLower() const { return m_nLower; }
  int fnGetUpper() const { return m_nUpper; }
  int fnGetStep() const { return m_nStep; }
  bool fnIsSmooth() const { return m_bSmooth; }
  // The bar's and the text line's rectangles in the window's client area.
  const CqRect& fnGetBarRect() const { return m_rcBar; }
  const CqRect& fnGetTextRect() const { return m_rcText; }

  intptr_t WindowProc(uint32_t message, uintptr_t wParam, intptr_t lParam) override;

 private:
  void fnSetWindowSize(int lines, int width);

  CqWnd* m_pReEnable = nullptr;
  bool m_bCancelled = false;
  bool m_bModal = false;
  bool m_bPersistent = true;
  int m_nPosition = 0;
  int m_nPercent = 0;
  int m_nStep = 1;
  int m_nUpper = 100;
  int m_nLower = 0;
  int m_nLines = 1;
  bool m_bSmooth = false;
  int m_nBarPos = 0;
  CqRect m_rcText;
  CqRect m_rcBar;
  CqWnd m_Text;
  CqWnd m_Bar;
  std::u16string m_strTitle = u"Progress";
  std::u16string m_strCancelLabel = u" Cancel ";
  std::shared_ptr<bool> m_pAlive = std::make_shared<bool>(true);
};
