// The viewer's message box: a small dialog whose face is the movie
// "Error.tv", which reads its text from the command file. The movie's
// "MN_EXIT" ends it; Enter and Esc do too.
#pragma once

#include <string>
#include <vector>

#include "app/FlashCtrl.h"
#include "platform/EventSink.h"
#include "platform/MessageBox.h"
#include "platform/Window.h"

class CqErrorMeaasgeBox : public CqDialog, public CqEventSink {
 public:
  static constexpr int kWidth = 463;
  static constexpr int kHeight = 238;

  CqErrorMeaasgeBox(std::u16string text, CqWnd* parent);
  ~CqErrorMeaasgeBox() override;

  bool OnInitDialog() override;
  // Enter ends the box as OK, Esc as cancel.
  bool PreTranslateMessage(const CqMsg& msg) override;
  void OnFSCommand(int nCtrlId, const std::u16string& command, const std::u16string& args) override;
  // A box with one button: its movie's "MN_EXIT" is OK.
  std::optional<uint32_t> fnGetBoxType() const override { return MB_OK; }
  void fnLoadMovie();
  const std::u16string& fnGetText() const { return m_strText; }

  // Every text shown is recorded (the newest 256), so that tests can check
  // what the user would have read. Interface thread.
  static std::vector<std::u16string> fnGetShownTexts();
  static void fnClearShownTexts();

 private:
  std::u16string m_strText;
  CqFlashCtrl m_flash;
};
