/*
 * Runs one HTTP download into a folder, either on its own thread or synchronously for
 * CqMessageDownload. The constructors reduce the target name to a plain name, set the target path,
 * parse the address and, for the threaded form, start the worker. The worker's callbacks update
 * speed, percentage and state under m_progressLock; the interface thread reads them back. Stopping
 * aborts the transfer, marks the download stopped, and waits on m_workerLock and m_workerDone for
 * the worker to clear its running flag; the destructor then joins the thread.
 */
#include "net/DownloadThread.h"

#include <cmath>

#include "platform/Text.h"

using Clock = std::chrono::steady_clock;

std::u16string fnFileNameFromUrl(std::u16string_view url) {
  constexpr std::u16string_view kScheme = u"http://";
  if (url.size() <= kScheme.size() || url.substr(0, kScheme.size()) != kScheme) return {};
  const std::u16string_view rest = url.substr(kScheme.size());
  const size_t slash = rest.rfind(u'/');
  if (slash == std::u16string_view::npos || slash == 0 || slash + 1 >= rest.size()) return {};
  return std::u16string(rest.substr(slash + 1));
}

std::u16string fnPlainFileName(std::u16string_view name) {
  const size_t cut = name.find_last_of(u"/\\");
  // Only the part after the last forward or back slash is kept: "d\a.tmb" gives "a.tmb".
  if (cut != std::u16string_view::npos) name = name.substr(cut + 1);
  if (name.empty() || name == u"." || name == u"..") return {};
  for (char16_t c : name)
    if (c < 0x20 || c == 0x7F) return {};
  return std::u16string(name);
}

CqDownloadThread::CqDownloadThread(CqNoThread, std::u16string url, std::filesystem::path directory,
                                   std::u16string fileName, CqDownloadOwner* owner, CqInternetDialogHost* parent,
                                   bool nameFromUrl, CqTransferRules rules)
    : m_pOwner(owner), m_strUrl(std::move(url)), m_strDirectory(std::move(directory)) {
  m_rules = std::move(rules);
  fnSetUrl(m_strUrl);
  fnSetParent(parent);
  // A non-empty fileName replaces the name taken from the address, and reduces the same way.
  if (nameFromUrl) m_strFileName = fnPlainFileName(fnFileNameFromUrl(m_strUrl));
  if (!fileName.empty()) m_strFileName = fnPlainFileName(fileName);
  // A name that reduced to nothing leaves the folder itself as the target,
  // which does not open as a file: the transfer then goes to a temporary file.
  if (!m_strDirectory.empty() || !m_strFileName.empty())
    fnSetTargetPath(m_strFileName.empty() ? m_strDirectory / "" : m_strDirectory / std::filesystem::path(m_strFileName));
  CqUrlParts parts;
  if (fnParseUrl(m_strUrl, parts)) {
    m_bUrlParsed = true;
  } else {
    fnSetUrl(u"http://" + m_strUrl);
    m_bUrlParsed = fnParseUrl(fnGetBaseUrl(), parts);
  }
  if (m_bUrlParsed) fnSetServiceType(parts.m_nService);
}

CqDownloadThread::CqDownloadThread(std::u16string url, std::filesystem::path directory, std::u16string fileName,
                                   CqDownloadOwner* owner, CqInternetDialogHost* parent, CqTransferRules rules)
    : CqDownloadThread(CqNoThread{}, std::move(url), std::move(directory), std::move(fileName), owner, parent, true,
                       std::move(rules)) {
  // This runs only after the delegated constructor has finished, so the thread starts on a fully
  // built object.
  fnStartWorker();
}

CqDownloadThread::CqDownloadThread(std::u16string url, std::filesystem::path directory, int,
                                   std::u16string fileName, CqDownloadOwner* owner, CqInternetDialogHost* parent,
                                   CqTransferRules rules)
    : CqDownloadThread(std::move(url), std::move(directory), std::move(fileName), owner, parent, std::move(rules)) {}

void CqDownloadThread::fnStartWorker() {
  if (!m_bUrlParsed) return;
  {
    std::lock_guard lock(m_workerLock);
    // The running flag is set before the thread exists, so an fnStop issued right away still waits
    // for it.
    m_bWorkerRunning = true;
  }
  try {
    m_thread = std::thread(&CqDownloadThread::fnThreadProc, this);
  } catch (const std::system_error&) {
    std::lock_guard lock(m_workerLock);
    m_bWorkerRunning = false;
  }
}

void CqDownloadThread::fnThreadProc(CqDownloadThread* download) {
  if (!download) return;
  download->fnRun();
  std::lock_guard lock(download->m_workerLock);
  // Clearing the flag and notifying under the same lock lets the wait in fnStop see the change.
  download->m_bWorkerRunning = false;
  download->m_workerDone.notify_all();
}

CqDownloadThread::~CqDownloadThread() { fnJoinWorker(); }

void CqDownloadThread::fnJoinWorker() {
  // The bounded stop runs first; fnAbort follows again before the join.
  fnStop();
  fnAbort();
  {
    std::lock_guard lock(m_progressLock);
    m_bStopped = true;
  }
  if (m_thread.joinable()) {
    // Every wait of the worker ends on the abort signal, so it leaves soon
    // even when the bounded stop above ran out.
    if (m_thread.get_id() == std::this_thread::get_id())
      m_thread.detach();
    else
      m_thread.join();
  }
}

bool CqDownloadThread::fnRun() {
  fnSetState(kDownloadStateStarted);
  return Download();
}

// The speed argument is left untouched; callers ask fnGetSpeed for it.
int CqDownloadThread::fnGetProgress(double&, double& percent, int& state) const {
  {
    std::lock_guard lock(m_progressLock);
    percent = m_dblPercent;
  }
  state = fnGetState();
  return state;
}

double CqDownloadThread::fnGetSpeed() const {
  std::lock_guard lock(m_progressLock);
  return m_dblSpeed;
}

void CqDownloadThread::fnPause() { fnSignalPause(); }

void CqDownloadThread::fnResume() { fnResetPause(); }

bool CqDownloadThread::fnStop() {
  fnAbort();
  {
    std::lock_guard lock(m_progressLock);
    m_bStopped = true;
  }
  fnSignalAbort();
  std::unique_lock lock(m_workerLock);
  // On the worker thread itself the flag cannot clear while it waits, so the result is false at
  // once. Otherwise it is true once the worker ends within 2000 ms.
  if (m_thread.joinable() && m_thread.get_id() == std::this_thread::get_id()) return false;
  return m_workerDone.wait_for(lock, std::chrono::milliseconds(2000), [&] { return !m_bWorkerRunning; });
}

bool CqDownloadThread::fnIsWorkerRunning() const {
  std::lock_guard lock(m_workerLock);
  return m_bWorkerRunning;
}

bool CqDownloadThread::fnIsStopped() const {
  std::lock_guard lock(m_progressLock);
  return m_bStopped;
}

bool CqDownloadThread::OnCertificateError() {
  const uint32_t result = fnErrorDialog(kInternetErrorClientAuthCertNeeded);
  // A result of 0 or kInternetErrorForceRetry counts as handled; any other result does not.
  return result == 0 || result == kInternetErrorForceRetry;
}

void CqDownloadThread::OnStatusCallback(uintptr_t, uint32_t status, std::u16string_view info) {
  // Only these five statuses produce a status text; all others are ignored.
  switch (status) {
    case kInternetStatusResolvingName: SetStatus(kIdsResolvingName, info); break;
    case kInternetStatusNameResolved: SetStatus(kIdsResolvedName, info); break;
    case kInternetStatusConnectingToServer: SetStatus(kIdsConnecting, info); break;
    case kInternetStatusConnectedToServer: SetStatus(kIdsConnected, info); break;
    case kInternetStatusRedirect: SetStatus(kIdsRedirecting, info); break;
    default: break;
  }
}

void CqDownloadThread::OnProgress(uint64_t bytesThisRun, bool, uint64_t expectedTotal) {
  const auto now = Clock::now();
  {
    std::lock_guard lock(m_progressLock);
    if (!m_sampleTick) m_sampleTick = now;
    const auto since = now - *m_sampleTick;
    // A new speed is taken only after more than a second: 150000 more bytes over 1.5 s gives
    // 100000 bytes per second. The first call only sets the sample start.
    if (since > std::chrono::milliseconds(1000)) {
      const double seconds = std::chrono::duration<double>(since).count();
      m_dblSpeed = static_cast<double>(bytesThisRun - m_nSampleBytes) / seconds;
      m_sampleTick = now;
      m_nSampleBytes = bytesThisRun;
    }
    // Without a total the percentage stays until completion. Exactly 100.0
    // means complete, which only OnComplete says: the last read may still be
    // on its way to the file.
    if (expectedTotal > 0) {
      // Bytes from an earlier run (m_nStartPos) count toward the total: 400 already held plus 100
      // received, out of 1000, gives 50.0.
      const double percent = 100.0 * static_cast<double>(bytesThisRun + m_nStartPos) / static_cast<double>(expectedTotal);
      m_dblPercent = std::min(percent, std::nextafter(100.0, 0.0));
    }
  }
  fnSetState(kDownloadStateReceiving);
}

void CqDownloadThread::OnComplete() {
  bool tell;
  {
    std::lock_guard lock(m_progressLock);
    m_dblPercent = 100.0;
    // The owner is told only when the download was not stopped; the call happens outside the lock.
    tell = m_pOwner && !m_bStopped;
  }
  fnSetState(kDownloadStateComplete);
  if (tell) m_pOwner->fnOnPageDownloaded(this);
}

CqMessageDownload::CqMessageDownload(std::u16string url, std::filesystem::path directory, std::u16string fileName,
                                     CqDownloadOwner* owner, CqInternetDialogHost* parent, CqTransferRules rules)
    : CqDownloadThread(CqNoThread{}, std::move(url), std::move(directory), std::move(fileName), owner, parent,
                       false, std::move(rules)) {
  // The transfer runs on the constructing thread, and the name comes only from fileName, never
  // from the address.
  if (m_bUrlParsed) fnRun();
}

CqMessageDownload::~CqMessageDownload() = default;

void CqMessageDownload::OnProgress(uint64_t bytesThisRun, bool totalKnown, uint64_t expectedTotal) {
  // Progress without a known total is dropped, so neither the speed, the percentage nor the state
  // changes.
  if (expectedTotal == 0) return;
  CqDownloadThread::OnProgress(bytesThisRun, totalKnown, expectedTotal);
}

// Completion does nothing here: the percentage never reaches 100 and the owner is not told.
void CqMessageDownload::OnComplete() {}
