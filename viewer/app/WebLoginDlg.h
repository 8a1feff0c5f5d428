// The sign-in window: the service's sign-in page on a web control in a
// borderless pop-up of 464 x 289 over a skin bitmap of its size (the top 30
// pixels show), with a close button. The page hands its result back through
// its title: "220 OK <coded pair>" or an error text.
#pragma once

#include <cstdint>
#include <string>

#include "app/ImageButton.h"
#include "app/SkinDialog.h"
#include "platform/Controls.h"
#include "platform/WebCtrl.h"

class CWebLoginDlg : public CqSkinDialog {
 public:
  static constexpr int kIdWebBrowser = 1029;
  static constexpr int kIdClose = 1036;
  static constexpr int kIdCloseIcon = 243;
  static constexpr unsigned kIdSkin = 228;
  static constexpr unsigned kIdSkinSet = 235;  // when the skin flag is set
  static constexpr int kWidth = 464;
  static constexpr int kHeight = 289;

  CWebLoginDlg(std::u16string address, uint8_t skin, CqWnd* parent);
  ~CWebLoginDlg() override;

  // The page's result once the dialog ended with IDOK; empty before.
  const std::u16string& fnGetResult() const { return m_strResult; }
  CqWebCtrl& fnGetWebBrowser() { return m_webBrowser; }
  uint8_t fnGetSkin() const { return m_bSkin; }

  bool OnInitDialog() override;
  bool OnCommand(uintptr_t wParam, intptr_t lParam) override;
  void OnTitleChange(int nCtrlId, const std::u16string& title) override;

 private:
  std::u16string m_strUrl;
  std::u16string m_strResult;
  uint8_t m_bSkin = 0;
  CqWebCtrl m_webBrowser;
  CqImageButton m_btnClose;  // the flat close button
};
