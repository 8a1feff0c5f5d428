// The borderless 800 x 600 web windows: a page of the service in the web
// control under a 30-pixel strip of the skin bitmap, with the flat close
// button in that strip. The library search posts its form and reads the
// search's answer from the page's title; the open-URL window only shows an
// address. Both are modal: IDOK (an answer) or IDCANCEL (close, Esc).
#pragma once

#include <string>
#include <string_view>

#include "app/ImageButton.h"
#include "app/SkinDialog.h"
#include "platform/WebCtrl.h"

class CqSkinWebDlg : public CqSkinDialog {
 public:
  static constexpr int kIdWeb = 1029;
  static constexpr int kIdClose = 1036;
  static constexpr int kIdCloseIcon = 253;
  static constexpr unsigned kIdSkin = 249;
  static constexpr int kWidth = 800;
  static constexpr int kHeight = 600;
  static constexpr int kStrip = 30;  // the skin's visible strip

  ~CqSkinWebDlg() override;

  const std::u16string& fnGetAddress() const { return m_strAddress; }
  CqWebCtrl& fnGetWeb() { return m_web; }
  CqImageButton& fnGetCloseButton() { return m_btnClose; }

  bool OnInitDialog() override;
  bool OnCommand(uintptr_t wParam, intptr_t lParam) override;

 protected:
  CqSkinWebDlg(std::u16string address, CqWnd* parent);
  // Opens the address in the web control; false when nothing could be
  // opened and the initialisation is to stop.
  virtual bool fnOpenAddress() = 0;

  std::u16string m_strAddress;

 private:
  CqWebCtrl m_web;
  CqImageButton m_btnClose;
};

// The library-search window: posts the form the caller put in the address
// ("<page>.aspx?<form data>") and ends with IDOK on an answer title
// ("Tamso:<first>::<second>#<rest>") from a page of the service.
class CqLibrarySearchDlg : public CqSkinWebDlg {
 public:
  CqLibrarySearchDlg(std::u16string address, CqWnd* parent);

  const std::u16string& fnGetFirstResult() const { return m_strFirst; }
  const std::u16string& fnGetSecondResult() const { return m_strSecond; }

  // The page address and the form data of an address: up to and including
  // the first ".aspx", and what follows the character after it. False when
  // the address holds no ".aspx".
  static bool fnSplitFormAddress(std::u16string_view address, std::u16string& page, std::u16string& form);
  // Reads an answer title; false when it is none (no "Tamso:" prefix).
  static bool fnParseAnswerTitle(std::u16string_view title, std::u16string& first, std::u16string& second);

  void OnTitleChange(int nCtrlId, const std::u16string& title) override;

 protected:
  bool fnOpenAddress() override;

 private:
  std::u16string m_strFirst, m_strSecond;
};

// The open-URL window: the address as it is.
class CqOpenUrlWindowDlg : public CqSkinWebDlg {
 public:
  CqOpenUrlWindowDlg(std::u16string address, CqWnd* parent);

 protected:
  bool fnOpenAddress() override;
};
