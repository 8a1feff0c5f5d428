// The options dialog: the movie "Option.tv" fills the window and edits the
// five options. It gets them through the command file ("OptionLoader"
// reads it) and answers "MN_OK" with the new values, or "MN_CANCEL" /
// "MN_EXIT".
#pragma once

#include <string>
#include <string_view>

#include "app/FlashCtrl.h"
#include "platform/EventSink.h"
#include "platform/Window.h"

// The five options as the dialog edits them.
struct CqOptionValues {
  bool m_bFlipEffect = true;
  bool m_bOption2 = true;
  int m_nLanguage = 1;  // 0 Traditional Chinese, 1 English, 2 Simplified Chinese
  int m_nAutoPlayTime = 3;
  bool m_bSilentSignIn = true;
  bool operator==(const CqOptionValues&) const = default;
};

class CqOption : public CqDialog, public CqEventSink {
 public:
  static constexpr int kWidth = 303;
  static constexpr int kHeight = 310;

  CqOption(bool flipEffect, bool option2, int language, int autoPlayTime, bool silentSignIn, CqWnd* parent);
  ~CqOption() override;

  // "1,1,1,3,1": page flip, second option, language, interval, sign-in.
  static std::u16string fnBuildOptionText(const CqOptionValues& values);
  // Reads the movie's "MN_OK" answer: four fields cut at commas from the
  // left and the rest (a missing comma leaves the field empty and the text
  // whole for the next cut); "true" in any case sets a flag, numbers read
  // as decimal (no number: 0).
  static CqOptionValues fnParseOkAnswer(std::u16string_view args);

  const CqOptionValues& fnGetValues() const { return m_values; }
  bool fnIsDragging() const { return m_bDrag; }

  bool OnInitDialog() override;
  void OnFSCommand(int nCtrlId, const std::u16string& command, const std::u16string& args) override;
  intptr_t WindowProc(uint32_t message, uintptr_t wParam, intptr_t lParam) override;

 private:
  CqFlashCtrl m_flash;
  CqOptionValues m_values;
  std::u16string m_strOptions;
  bool m_bDrag = false;
};

// Reads a decimal number as the movies' answers give them: blanks, a sign
// and digits; anything else ends it; no number is 0; out of range is
// clamped.
int fnReadDecimal(std::u16string_view text);
