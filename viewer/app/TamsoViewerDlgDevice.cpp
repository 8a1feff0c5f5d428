// The e-reader of the main dialog: the library movie learns whether one is
// attached, and "MN_SEND_TO_CORVANE" sends a book to it.
#include "app/App.h"
#include "app/TamsoViewerDlg.h"
#include "library/BookId.h"
#include "platform/Text.h"

namespace fs = std::filesystem;

// Detection is tied to the dialog's window handle.
void CqTamsoViewerDlg::fnStartDeviceDetection() { m_detectCorvane.fnStart(fnGetSafeHwnd()); }

// The detector sees the change before the library movie is told, so the movie gets the presence
// state as updated by this event.
void CqTamsoViewerDlg::fnOnDeviceChange(uintptr_t wParam, intptr_t lParam) {
  m_detectCorvane.OnDeviceChange(wParam, lParam);
  fnCallHasCorvane();
}

// The library movie gets "1" when a device is present and "0" otherwise.
void CqTamsoViewerDlg::fnCallHasCorvane() {
  if (m_flashLibrary.fnIsCreated())
    fnInvoke(m_flashLibrary, u"fnHasCorvane", {m_detectCorvane.m_bPresent ? u"1" : u"0"});
}

void CqTamsoViewerDlg::fnSendToCorvane(const std::u16string& bookId) {
  // The progress runs from 0 to 4 and takes one step before the book is checked.
  fnShowProgress(fnAppLoadLangString(431), fnAppLoadLangString(440), 0, 4);
  fnStepProgress();
  const fs::path source = theApp.fnGetFsPath(kPathBookshelf) / fs::path(bookId + u".epub");
  std::error_code error;
  // An invalid id or a missing .epub closes the progress window without any message.
  if (!fnIsValidBookId(bookId) || !fs::exists(source, error)) {
    fnCloseProgress();
    return;
  }
  const uint32_t result = fnSendBookToDevice(source, m_detectCorvane.m_strDeviceFolder, bookId);
  fnCloseProgress();
  // The progress window is already closed here. A result of 0 shows the library movie's box, and
  // any other result shows a modal box with the number appended.
  if (result == 0) {
    fnCallShowMessageBox(fnAppLoadLangString(440), fnAppLoadLangString(443));
  } else {
    fnShowMessage(fnAppLoadLangString(437) + u"\nError:" + fnUtf8ToUtf16(std::to_string(result)));
  }
}
