// The About box of the system menu: the program's name and version and a
// one-line notice, with an OK button.
#pragma once

#include <string>

#include "platform/Window.h"

class CAboutDlg : public CqDialog {
 public:
  explicit CAboutDlg(CqWnd* parent = nullptr);
  bool OnInitDialog() override;
  void fnSetTexts();
  // The static text 1025 and the OK button's label as set.
  const std::u16string& fnGetText() const { return m_strText; }
  const std::u16string& fnGetOkLabel() const { return m_strOk; }

 private:
  std::u16string m_strText;
  std::u16string m_strOk;
};
