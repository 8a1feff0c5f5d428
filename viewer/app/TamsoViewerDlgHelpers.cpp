// The main dialog's progress window, temporary names and the shell.
#include <filesystem>

#include "app/App.h"
#include "app/TamsoViewerDlg.h"
#include "net/RegistryCipher.h"
#include "platform/Files.h"
#include "platform/Shell.h"
#include "platform/Text.h"

namespace fs = std::filesystem;

void CqTamsoViewerDlg::fnShowProgress(const std::u16string& caption, const std::u16string& text, int lower,
                                      int upper) {
  if (m_pProgressWnd) return;  // the window that is up keeps its caption, range and text
  m_pProgressWnd = std::make_unique<CqProgressWnd>(this, caption, true);
  m_pProgressWnd->fnGoModal(u"Progress", false);
  m_pProgressWnd->fnSetRange(lower, upper, 1);
  m_pProgressWnd->fnSetText(text);
}

bool CqTamsoViewerDlg::fnStepProgress() {
  if (!m_pProgressWnd) return false;
  m_pProgressWnd->fnStepIt();
  // Pumping may run a command that closes the window (and deletes it).
  m_pProgressWnd->fnPeekAndPump(true);
  return true;
}

void CqTamsoViewerDlg::fnCloseProgress() { m_pProgressWnd.reset(); }

fs::path CqTamsoViewerDlg::fnGetTempFileName(const fs::path& folder, std::string_view prefix) {
  return fnCreateTempFile(folder, prefix).value_or(fs::path());
}

void CqTamsoViewerDlg::fnShellOpen(const std::u16string& path, const std::u16string& parameters) {
  (void)parameters;  // the opener takes the target alone
  if (path.compare(0, 4, u"http") != 0 && !fnFileExists(fs::path(path))) return;
  ::fnShellOpen(path);
}

bool CqTamsoViewerDlg::fnIsGuid(std::u16string_view text) {
  static constexpr size_t kDashes[] = {8, 13, 18, 23};
  size_t found = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != u'-') continue;
    if (found == 4 || i != kDashes[found]) return false;
    ++found;
  }
  return found == 4;
}

void CqTamsoViewerDlg::fnShellExecute(const std::u16string& target, bool useBrowser) {
  if (useBrowser) {
    std::u16string cache;
    const fs::path browser(fnGetDefaultBrowserPath(cache));
    if (!browser.empty() && fnShellOpenWith(browser, target)) return;
  }
  ::fnShellOpen(target);
}
