// The viewer's own message box in tests: ended as soon as it is up (other
// dialogs are left to whoever answers them), its texts read back.
#pragma once

#include <string>
#include <vector>

#include "app/ErrorMessageBox.h"
#include "platform/Window.h"

class CqViewerBoxes {
 public:
  CqViewerBoxes() { CqErrorMeaasgeBox::fnClearShownTexts(); }
  // The texts shown since the last call.
  static std::vector<std::u16string> fnTake() {
    auto texts = CqErrorMeaasgeBox::fnGetShownTexts();
    CqErrorMeaasgeBox::fnClearShownTexts();
    return texts;
  }

 private:
  CqScopedDialogResponder m_responder{[](CqDialog& dialog) {
    if (dynamic_cast<CqErrorMeaasgeBox*>(&dialog)) dialog.EndDialog(IDOK);
  }};
};
