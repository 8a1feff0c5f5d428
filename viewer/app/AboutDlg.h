// The About box of the system menu: the program's name and version and a
// one-line notice, with an OK button.
#pragma once

#include <string>

#include "platform/Controls.h"
#include "platform/Window.h"

class CAboutDlg : public CqDialog {
 public:
  explicit CAboutDlg(CqWnd* parent = nullptr);
  bool OnInitDialog() override;
  void fnSetTexts();
  bool OnCommand(uintptr_t wParam, intptr_t lParam) override;
  const std::u16string& fnGetText() const { return m_Text.fnGetWindowText(); }
  const std::u16string& fnGetOkLabel() const { return m_OK.fnGetWindowText(); }

  static constexpr int kTextId = 1025;

 private:
  CqStatic m_Text;
  CqButton m_OK;
};
