#include "app/TamsoViewerDlg.h"
#include "net/ServiceRequest.h"
#include "platform/MessageBox.h"
#include "platform/Shell.h"

namespace {

constexpr uintptr_t kUpdateTimer = 3011;

// The file name of an address: its path's last part, without the query.
std::u16string fnInstallerName(std::u16string_view url) {
  url = url.substr(0, url.find_first_of(u"?#"));
  const size_t scheme = url.find(u"://");
  if (scheme == std::u16string_view::npos) return {};
  url = url.substr(scheme + 3);
  const size_t slash = url.rfind(u'/');
  if (slash == std::u16string_view::npos) return {};
  return fnPlainFileName(url.substr(slash + 1));
}

}  // namespace

void CqTamsoViewerDlg::fnQueryViewerVersion() {
  const std::u16string base = CqServiceSettings::fnLoad().fnBuiltInBase();
  if (base.empty()) return;
  const std::u16string answer =
      fnServiceRequest(base + u"ViewerVersion2.aspx?" + std::u16string(fnVersionQueryLanguage(fnAppUiLanguage())),
                       m_pRequestDeadline);
  if (answer.substr(0, answer.find(u' ')) != u"220") return;
  // "220 <word> <version> <address>#..."
  const size_t first = answer.find(u' ');
  const size_t second = answer.find(u' ', first + 1);
  if (second == std::u16string::npos) return;
  const std::u16string_view rest = std::u16string_view(answer).substr(second + 1);
  const size_t blank = rest.find(u' ');
  if (blank == std::u16string_view::npos || blank == 0) return;
  if (!fnIsNewerViewerVersion(rest.substr(0, blank))) return;
  const std::u16string_view address = rest.substr(blank + 1);
  const size_t hash = address.find(u'#');
  // An address without "#" is taken as empty.
  fnStartDownload(hash == std::u16string_view::npos ? std::u16string() : std::u16string(address.substr(0, hash)));
}

void CqTamsoViewerDlg::fnStartDownload(const std::u16string& url) {
  if (url.find(u'/') == std::u16string::npos) return;
  // The installer comes only over https from the service or an allowed
  // host, and so does every redirect on its way. A download is no service
  // answer: no deadline, only the wait for data bounds it.
  const CqServiceSettings settings = CqServiceSettings::fnLoad();
  if (!settings.fnIsAllowedAddress(url)) return;
  const std::u16string name = fnInstallerName(url);
  if (name.empty()) return;
  CqTransferRules rules;
  rules.m_fnAllowAddress = settings.fnAllowedAddressCheck();
  m_arrUpdateDownloads.push_back(
      std::make_unique<CqDownloadThread>(url, fnAppProgramFolder(), name, nullptr, nullptr, std::move(rules)));
  if (fnIsCreated()) fnSetTimer(kUpdateTimer, 1000);
}

void CqTamsoViewerDlg::fnWatchUpdateDownloads() {
  if (m_arrUpdateDownloads.empty()) {
    if (fnIsCreated()) fnKillTimer(kUpdateTimer);
    return;
  }
  for (size_t i = 0; i < m_arrUpdateDownloads.size();) {
    CqDownloadThread& download = *m_arrUpdateDownloads[i];
    double speed = 0.0, percent = 0.0;
    int state = 0;
    download.fnGetProgress(speed, percent, state);
    // Looked at once its worker has left: complete, or ended without its
    // file (dropped then, rather than watched forever).
    if (download.fnIsWorkerRunning()) {
      ++i;
      continue;
    }
    const bool complete = state == kDownloadStateComplete;
    const std::u16string name = download.fnGetFileName();
    m_arrUpdateDownloads.erase(m_arrUpdateDownloads.begin() + static_cast<std::ptrdiff_t>(i));
    if (!complete) continue;
    if (fnMessageBox(fnAppLoadLangString(187), fnAppLoadLangString(190), MB_YESNO | MB_ICONQUESTION, this) ==
        IDYES) {
      // The installer goes to the user's program for its type; it is never
      // run by us.
      ::fnShellOpen((fnAppProgramFolder() / std::filesystem::path(name)).u16string());
      EndDialog(IDCANCEL);
      return;
    }
  }
}
