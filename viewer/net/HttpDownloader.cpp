/*
 * Implements the HTTP transfer that the downloaders build on. Download resets its per-run counters
 * and calls _Download, which parses the address, checks it against the transfer rules, opens
 * session, connection and request, applies the rules and any pre-authentication, and sends through
 * fnSendLoop. It then opens the target file (or keeps response mode) and streams the body in
 * fnTransfer. The handles are shared under m_csHandles and the state and target path under
 * m_stateLock, so fnAbort and pollers on other threads can close handles or read progress while
 * the worker runs. Pause and abort travel through m_events, whose condition variable wakes a
 * paused or throttled worker.
 */
#include "net/HttpDownloader.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <new>
#include <thread>
#include <tuple>
#include <vector>

#include "net/DebugTrace.h"
#include "platform/Files.h"
#include "platform/Folders.h"
#include "platform/Text.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Narrow text such as decimal numbers and built messages becomes UTF-16 for the trace.
std::u16string fnU16(std::string_view ascii) { return fnUtf8ToUtf16(ascii); }

// Replaces "%1" with the argument.
std::u16string fnFormatMessage(std::u16string_view format, std::u16string_view argument) {
  // Only the first "%1" is replaced; a format without one comes back unchanged, e.g. "Connecting
  // to %1" with "host" gives "Connecting to host".
  std::u16string text(format);
  const size_t at = text.find(u"%1");
  if (at != std::u16string::npos) text.replace(at, 2, argument);
  return text;
}

// An address as the trace may hold it: without user information, query or
// fragment, which can carry tokens.
std::u16string fnUrlForTrace(std::u16string_view url) {
  std::u16string text(url.substr(0, url.find_first_of(u"?#")));
  const size_t scheme = text.find(u"://");
  const size_t hostStart = scheme == std::u16string::npos ? 0 : scheme + 3;
  const size_t hostEnd = text.find(u'/', hostStart);
  // The "@" is sought only at or before the first "/" after the host, so an "@" in the path is
  // kept.
  const size_t at = text.rfind(u'@', hostEnd == std::u16string::npos ? text.size() : hostEnd);
  if (at != std::u16string::npos && at >= hostStart) text.erase(hostStart, at + 1 - hostStart);
  return text;
}

// The number of trailing bytes that start a UTF-8 character not yet
// complete.
size_t fnIncompleteUtf8Tail(std::string_view bytes) {
  // Walks back over at most three continuation bytes until it finds a lead byte, whose high bits
  // give the length of its character. Example: a tail E2 82 finds 0xE2 (needs 3) at back 2, so 2
  // is returned; a full E2 82 AC finds it at back 3 and returns 0. A trailing ASCII byte, or three
  // continuation bytes in a row, returns 0.
  const size_t n = bytes.size();
  for (size_t back = 1; back <= 3 && back <= n; ++back) {
    const auto c = static_cast<unsigned char>(bytes[n - back]);
    if ((c & 0xC0) == 0x80) continue;  // a continuation byte: look further back
    size_t need = (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 1;
    return need > back ? back : 0;
  }
  return 0;
}

}  // namespace

// ---------------------------------------------------------------------------

void CqDownloadEvents::fnSet(bool CqDownloadEvents::*flag, bool value) {
  // Every change of a flag notifies all waiters, so fnWaitWhilePaused and fnWaitForAbort check
  // their predicate again.
  std::lock_guard lock(m_lock);
  this->*flag = value;
  m_cv.notify_all();
}

// Flags are read under the same lock they are written under.
bool CqDownloadEvents::fnGet(bool CqDownloadEvents::*flag) const {
  std::lock_guard lock(m_lock);
  return this->*flag;
}

void CqDownloadEvents::fnWaitWhilePaused() const {
  std::unique_lock lock(m_lock);
  // Returns once pause is cleared or abort is set; the predicate form also covers spurious
  // wakeups.
  m_cv.wait(lock, [&] { return !m_bPause || m_bAbort; });
}

bool CqDownloadEvents::fnWaitForAbort(std::chrono::milliseconds timeout) const {
  std::unique_lock lock(m_lock);
  // True when abort was set before the timeout ran out, false when time alone ended the wait.
  return m_cv.wait_for(lock, timeout, [&] { return m_bAbort; });
}

// ---------------------------------------------------------------------------

std::u16string fnLoadDownloaderString(unsigned id) {
  // An id with no text gives an empty string, which SetStatus(textId) then leaves out of the
  // trace.
  switch (id) {
    case kIdsConnected: return u"Connected to %1";
    case kIdsResolvingName: return u"Resolving name: %1";
    case kIdsResolvedName: return u"Resolved name to %1";
    case kIdsConnecting: return u"Connecting to %1";
    case kIdsRedirecting: return u"Redirecting to %1";
    case kIdsGettingFileInformation: return u"Getting file information";
    case kIdsDownloadError: return u"An error occurred while attempting to download the file, Error:%1";
    case kIdsInvalidResponse: return u"Failed to receive a valid response from the server, Error:%1";
    case kIdsInvalidHttpResponse: return u"Failed to receive a valid HTTP response from the server, Response Code:%1";
    case kIdsReadError: return u"An error occurred while downloading the file, Error:%1";
    case kIdsRetrievingFile: return u"Retrieving the file";
    case kIdsOpenFileError: return u"An error occured while opening the file to be downloaded, Error:%1";
    case kIdsAbortingTransfer: return u"Aborting transfer";
    case kIdsSeekError: return u"An error occurred while seeking to the end of the file to be downloaded, Error:%1";
    case kIdsConnectError: return u"An error occurred connecting to the server:CreateConnection, Error:%1";
    case kIdsRequestError: return u"An error occurred connecting to the server:CreateRequest, Error:%1";
    case kIdsSendError: return u"An error occurred connecting to the server:Download, Error:%1";
    default: return {};
  }
}

CqTransferRules CqTransferRules::fnAnyWebAddress() {
  CqTransferRules rules;
  // Lets through any address that fnParseUrl accepts.
  rules.m_fnAllowAddress = [](std::u16string_view url) {
    CqUrlParts parts;
    return fnParseUrl(url, parts);
  };
  return rules;
}

CHttpDownloader::CHttpDownloader() = default;

// Handles are closed before the certificate is freed; a failing file close is swallowed so the
// destructor never throws.
CHttpDownloader::~CHttpDownloader() {
  fnCloseHandles();
  fnFreeCertificate();
  try {
    if (m_FileToWrite.fnIsOpen()) m_FileToWrite.fnClose();
  } catch (const CqFileException&) {
  }
}

int CHttpDownloader::fnGetState() const {
  // The state is read under m_stateLock because pollers on other threads ask for it while the
  // worker sets it.
  std::lock_guard lock(m_stateLock);
  return m_nState;
}

void CHttpDownloader::fnSetState(int state) {
  std::lock_guard lock(m_stateLock);
  m_nState = state;
}

std::filesystem::path CHttpDownloader::fnGetTargetPath() const {
  // Returned as a copy under the lock, since fnOpenTarget may switch the target to a temp file on
  // the worker thread.
  std::lock_guard lock(m_stateLock);
  return m_strFileToDownloadInto;
}

void CHttpDownloader::fnSetTargetPath(std::filesystem::path path) {
  std::lock_guard lock(m_stateLock);
  m_strFileToDownloadInto = std::move(path);
}

std::shared_ptr<CqHttpRequest> CHttpDownloader::fnGetRequest() const {
  // The shared pointer is copied under the handle lock, so a caller keeps the request object alive
  // even if fnCloseHandles resets the member meanwhile.
  std::lock_guard lock(m_csHandles);
  return m_hHttpFile;
}

void CHttpDownloader::fnTrace(std::u16string_view text) { fnWriteDebugLog(std::u16string(text) + u"\n"); }

std::u16string CHttpDownloader::fnGetInternetErrorText(uint32_t error) { return fnInternetErrorText(error); }

void CHttpDownloader::fnAbort() {
  // The flag is set before the handles close, so that the send or read that then fails sees
  // IsAborted and is not reported as an error.
  m_bAbort.exchange(true);
  // A paused or throttled transfer waits on the events: wake it to see the
  // flag.
  m_events.fnSetAbort();
  // Closing the handles ends a send or read blocked on them.
  fnCloseHandles();
}

void CHttpDownloader::fnCloseHandles() {
  // Closes in the reverse order of creation: request, then connection, then session.
  std::lock_guard lock(m_csHandles);
  if (m_hHttpFile) m_hHttpFile->fnClose();
  m_hHttpFile.reset();
  if (m_hHttpConnection) m_hHttpConnection->fnClose();
  m_hHttpConnection.reset();
  if (m_hInternetSession) m_hInternetSession->fnClose();
  m_hInternetSession.reset();
}

bool CHttpDownloader::DeleteDownloadedFile() {
  std::error_code ec;
  // A missing file counts as deleted: remove returns false with no error code when there is
  // nothing to remove.
  if (fs::remove(m_strFileToDownloadInto, ec) || !ec) return true;
  char text[160];
  std::snprintf(text, sizeof text,
                "CHttpDownloader::DeleteDownloadedFile, Failed to delete failed downloaded file, Error:%d\n", ec.value());
  fnTrace(fnU16(text));
  return false;
}

bool CHttpDownloader::IsAborted() { return m_bAbort.load(); }

void CHttpDownloader::fnInternetStatusCallback(uintptr_t context, uint32_t status, std::u16string_view info) {
  // The context is the `this` pointer that CreateConnection and CreateRequest hand to the session;
  // a zero context is ignored.
  auto* self = reinterpret_cast<CHttpDownloader*>(context);
  if (!self) return;
  // The statuses end up in the trace; a redirect's address may carry tokens
  // in its query.
  if (status == kInternetStatusRedirect)
    self->OnStatusCallback(context, status, fnUrlForTrace(info));
  else
    self->OnStatusCallback(context, status, info);
}

void CHttpDownloader::OnStatusCallback(uintptr_t, uint32_t, std::u16string_view) {}

void CHttpDownloader::ReportError(unsigned textId, uint32_t error) {
  // An error of 0 falls back to errno, and an error with no known text is written as its number.
  if (error == 0) error = static_cast<uint32_t>(errno);
  std::u16string message = fnGetInternetErrorText(error);
  if (message.empty()) message = fnU16(std::to_string(error));
  fnTrace(fnFormatMessage(fnLoadDownloaderString(textId), message));
}

void CHttpDownloader::ReportErrorCode(unsigned textId, uint32_t number) {
  // The number goes into "%1" as plain decimal, e.g. an HTTP status of 404.
  fnTrace(fnFormatMessage(fnLoadDownloaderString(textId), fnU16(std::to_string(number))));
}

void CHttpDownloader::SetStatus(std::u16string_view text) {
  // Each status line names the current target path as well, which is empty in response mode.
  fnTrace(u"CHttpDownloader::SetStatus, " + std::u16string(text) + u"," +
          fnUtf8ToUtf16(m_strFileToDownloadInto.string()));
}

void CHttpDownloader::SetStatus(unsigned textId, std::u16string_view argument) {
  SetStatus(fnFormatMessage(fnLoadDownloaderString(textId), argument));
}

void CHttpDownloader::SetStatus(unsigned textId) {
  std::u16string text = fnLoadDownloaderString(textId);
  if (!text.empty()) SetStatus(text);
}

void CHttpDownloader::OnContentLength(uint64_t length) {
  fnTrace(fnU16("Got a Content-Length header value of " + std::to_string(length)));
}

void CHttpDownloader::OnProgress(uint64_t, bool, uint64_t) {}

// The base completion only marks the state complete; derived classes override it.
void CHttpDownloader::OnComplete() { fnSetState(kDownloadStateComplete); }

uint32_t CHttpDownloader::GetRequestFlags() {
  // Every request bypasses the cache and keeps its connection; https adds the secure flag and
  // m_bNoRedirect stops automatic redirects.
  uint32_t flags =
      kInternetFlagReload | kInternetFlagNoCacheWrite | kInternetFlagKeepConnection | kInternetFlagPragmaNoCache;
  if (m_nServiceType == EqInternetService::https) flags |= kInternetFlagSecure;
  if (m_bNoRedirect) flags |= kInternetFlagNoAutoRedirect;
  return flags;
}

std::u16string CHttpDownloader::GetExtraHeaders() {
  // A Range header is sent only when resuming: m_nStartPos 1000 gives "Range: bytes=1000-\r\n".
  if (m_nStartPos == 0) return {};
  return fnU16("Range: bytes=" + std::to_string(m_nStartPos) + "-\r\n");
}

bool CHttpDownloader::CreateSession() {
  // Held under the handle lock and after an abort check, so fnAbort cannot close a session halfway
  // through being created.
  std::lock_guard lock(m_csHandles);
  if (IsAborted()) return false;
  if (!m_hInternetSession) {
    // No user agent set gives "Tamso".
    std::u16string agent = m_strUserAgent.empty() ? u"Tamso" : m_strUserAgent;
    m_hInternetSession = CqInternetSession::fnOpen(agent, m_nAccessType, m_strProxyServer);
    if (!m_hInternetSession) {
      fnTrace(u"CHttpDownloader::CreateSession, Failed in call to InternetOpen, Error:" + fnU16(std::to_string(kErrorNotEnoughMemory)));
      // fnOpen returns no error code, so the failure is reported as lack of memory.
      ReportError(kIdsDownloadError, kErrorNotEnoughMemory);
      return false;
    }
  }
  // The status callback is attached again even on a session that already existed.
  m_hInternetSession->fnSetStatusCallback(&CHttpDownloader::fnInternetStatusCallback);
  return true;
}

bool CHttpDownloader::CreateConnection() {
  std::lock_guard lock(m_csHandles);
  if (IsAborted() || !m_hInternetSession) return false;
  uint32_t error = 0;
  // User name and password are passed only when a user name is set; otherwise both go as empty
  // strings.
  const bool withUser = !m_strUserName.empty();
  m_hHttpConnection = m_hInternetSession->fnConnect(m_strServer, m_nPort, withUser ? m_strUserName : u"",
                                                    withUser ? m_strPassword : u"",
                                                    reinterpret_cast<uintptr_t>(this), &error);
  if (!m_hHttpConnection) {
    fnTrace(u"CHttpDownloader::CreateConnection, Failed in call to InternetConnect, Error:" + fnU16(std::to_string(error)));
    ReportError(kIdsConnectError, error);
    return false;
  }
  return true;
}

bool CHttpDownloader::CreateRequest() {
  std::vector<std::u16string> accept;
  size_t start = 0;
  while (start <= m_strAcceptTypes.size()) {
    size_t end = m_strAcceptTypes.find_first_of(u",;", start);
    if (end == std::u16string::npos) end = m_strAcceptTypes.size();
    std::u16string type = m_strAcceptTypes.substr(start, end - start);
    while (!type.empty() && type.front() == u' ') type.erase(type.begin());
    while (!type.empty() && type.back() == u' ') type.pop_back();
    if (!type.empty()) accept.push_back(std::move(type));
    start = end + 1;
  }
  // Parsing is done before the lock is taken; the abort and connection checks come after it.
  std::lock_guard lock(m_csHandles);
  if (IsAborted() || !m_hHttpConnection) return false;
  uint32_t error = 0;
  m_hHttpFile = m_hHttpConnection->fnOpenRequest(m_strVerb, m_strObject, m_strHttpVersion, m_strReferrer, accept,
                                                 GetRequestFlags(), reinterpret_cast<uintptr_t>(this), &error);
  if (!m_hHttpFile) {
    fnTrace(u"CHttpDownloader::CreateRequest, Failed in call to HttpOpenRequest, Error:" + fnU16(std::to_string(error)));
    ReportError(kIdsRequestError, error);
    return false;
  }
  return true;
}

bool CHttpDownloader::fnApplyCredentials(const std::u16string& userName, const std::u16string& password,
                                         CqCredentialSetter setUserName, CqCredentialSetter setPassword,
                                         std::u16string_view failure) {
  // No user name means nothing to apply, which counts as success.
  if (userName.empty()) return true;
  auto request = fnGetRequest();
  if (!request) return false;
  // User name is set before password, and the first setter that returns an error ends the loop
  // with a report.
  for (const auto& [setter, value, what] : {std::tuple{setUserName, &userName, u"username"},
                                            std::tuple{setPassword, &password, u"password"}}) {
    if (const uint32_t error = ((*request).*setter)(*value)) {
      fnTrace(std::u16string(failure) + what + u" details, Error:" + fnU16(std::to_string(error)));
      ReportErrorCode(kIdsDownloadError, error);
      return false;
    }
  }
  return true;
}

bool CHttpDownloader::DoHTTPAuthentication() {
  return fnApplyCredentials(m_strUserName, m_strPassword, &CqHttpRequest::fnSetUserName, &CqHttpRequest::fnSetPassword,
                            u"CHttpDownloader::DoHTTPAuthentication, Failed to set HTTP server ");
}

bool CHttpDownloader::DoProxyAuthentication() {
  return fnApplyCredentials(m_strProxyUserName, m_strProxyPassword, &CqHttpRequest::fnSetProxyUserName,
                            &CqHttpRequest::fnSetProxyPassword,
                            u"CHttpDownloader::DoProxyAuthentication, Failed to set Proxy ");
}

bool CHttpDownloader::OnCertificateError() {
  auto request = fnGetRequest();
  // Without a request or a stored certificate no certificate is offered, and the send loop reports
  // the send error.
  if (!request || !m_pCertContext) return false;
  return request->fnSetClientCertificate(m_pCertContext) == 0;
}

uint32_t CHttpDownloader::fnErrorDialog(uint32_t error) {
  auto request = fnGetRequest();
  // No request to show the dialog for reads as cancelled.
  if (!request) return kErrorCancelled;
  return fnInternetErrorDlg(m_pParentWnd, *request, error,
                            kFlagsErrorUiFilterForErrors | kFlagsErrorUiFlagsChangeOptions |
                                kFlagsErrorUiFlagsGenerateData);
}

bool CHttpDownloader::OnPasswordError(uint32_t& result) {
  // A dialog result of 0 aborts the whole transfer; only a force-retry result sends again.
  result = fnErrorDialog(kInternetErrorIncorrectPassword);
  if (result == 0) fnAbort();
  return result == kInternetErrorForceRetry;
}

std::optional<uint32_t> CHttpDownloader::fnQueryStatusCode(uint32_t* error) {
  auto request = fnGetRequest();
  uint32_t code = 0;
  // A missing request reports an invalid handle; any error gives no code.
  uint32_t e = request ? request->fnQueryStatusCode(code) : kErrorInvalidHandle;
  if (error) *error = e;
  if (e) return std::nullopt;
  return code;
}

std::optional<uint64_t> CHttpDownloader::fnQueryContentLength() {
  auto request = fnGetRequest();
  if (!request) return std::nullopt;
  auto value = request->fnQueryHeader("Content-Length");
  // Accepts only 1 to 20 decimal digits, so "-1", "12a" or an empty header give no length.
  if (!value || value->empty() || value->size() > 20) return std::nullopt;
  uint64_t length = 0;
  for (char c : *value) {
    if (c < '0' || c > '9') return std::nullopt;
    const uint64_t digit = static_cast<uint64_t>(c - '0');
    // Checked before multiplying, so a value past UINT64_MAX is refused rather than wrapping.
    if (length > (UINT64_MAX - digit) / 10) return std::nullopt;
    length = length * 10 + digit;
  }
  return length;
}

std::u16string CHttpDownloader::fnReadResponseToWideCharString(const uint8_t* bytes, size_t count) {
  // Bytes of a character cut by the chunk border stay in m_strPendingUtf8: a chunk ending in E2 82
  // converts all but those two bytes, which lead the next chunk.
  m_strPendingUtf8.append(reinterpret_cast<const char*>(bytes), count);
  const size_t keep = fnIncompleteUtf8Tail(m_strPendingUtf8);
  std::u16string text = fnUtf8ToUtf16(std::string_view(m_strPendingUtf8).substr(0, m_strPendingUtf8.size() - keep));
  m_strPendingUtf8.erase(0, m_strPendingUtf8.size() - keep);
  return text;
}

bool CHttpDownloader::OnDownloadData(const uint8_t* bytes, size_t count) {
  // A non-empty target path means file mode; an empty one collects the answer as text in
  // m_strResponse.
  if (!m_strFileToDownloadInto.empty()) {
    m_nFileBytes += count;
    // The bound covers the resumed bytes too: with a bound of 1000 and m_nStartPos 600, the 401st
    // byte of this run gives 1001 and stops the transfer.
    if (m_rules.m_nMaxBytes && m_nStartPos + m_nFileBytes > m_rules.m_nMaxBytes) {
      fnTrace(u"CHttpDownloader::OnDownloadData, The file grows past its bound\n");
      ReportError(kIdsReadError, kErrorNotEnoughMemory);
      return false;
    }
    try {
      m_FileToWrite.fnWrite(bytes, count);
    } catch (const CqFileException& e) {
      fnTrace(u"CHttpDownloader::OnDownloadData, An exception occured while writing to the download file\n");
      ReportError(kIdsReadError, static_cast<uint32_t>(e.m_lOsError ? e.m_lOsError : e.m_cause));
      return false;
    }
  } else {
    m_nResponseBytes += count;
    // The answer text has its own bound, kMaxResponseBytes, whatever the rules say.
    if (m_nResponseBytes > kMaxResponseBytes) {
      ReportError(kIdsReadError, kErrorNotEnoughMemory);
      return false;
    }
    std::u16string text = fnReadResponseToWideCharString(bytes, count);
    m_strResponse += text;
    // Answers carry coded values: the trace gets their size only.
    fnTrace(fnU16("Get:" + std::to_string(text.size())));
  }
  // An abort turns even a successful write into false, which ends the read loop.
  return !IsAborted();
}

bool CHttpDownloader::Download() {
  const fs::path target = m_strFileToDownloadInto;
  const bool hasTarget = !target.empty();
  std::error_code ec;
  // Per-run flags and counters are reset so that a second Download on the same object starts
  // clean.
  m_bResumedIntoExisting = false;
  m_bOpenedTarget = false;
  m_nResponseBytes = 0;
  m_nFileBytes = 0;
  const bool ok = _Download();
  // The handles are closed whatever the outcome, before the file is dealt with.
  fnCloseHandles();
  if (!hasTarget) {
    // Half an answer is no answer.
    if (!ok) m_strResponse.clear();
    return ok;
  }
  try {
    if (m_FileToWrite.fnIsOpen()) m_FileToWrite.fnClose();
  } catch (const CqFileException&) {
  }
  if (!ok) {
    // A file this transfer created or emptied holds nothing worth keeping;
    // one it resumed keeps its first bytes for the next attempt, and one it
    // never opened (perhaps another download's) is left alone.
    const bool ours = m_strFileToDownloadInto != target || (m_bOpenedTarget && !m_bResumedIntoExisting);
    // symlink_status tests the entry itself, so a link at the path also counts as existing and is
    // removed.
    if (ours && fs::exists(fs::symlink_status(m_strFileToDownloadInto, ec))) DeleteDownloadedFile();
  }
  return ok;
}

bool CHttpDownloader::fnOpenTarget() {
  const fs::path target = m_strFileToDownloadInto;
  std::error_code ec;
  // symlink_status does not follow a link, so a link at the target is seen as one.
  const auto status = fs::symlink_status(target, ec);
  const bool exists = fs::exists(status);
  bool opened = false;
  // Never write through a link: the file written is the download's own.
  if (!fs::is_symlink(status)) {
    unsigned flags = CqFile::modeCreate | CqFile::modeWrite;
    // The file keeps its bytes only when it exists and a resume is wanted; otherwise opening
    // empties it.
    if (exists && m_nStartPos > 0) flags |= CqFile::modeNoTruncate;
    opened = m_FileToWrite.fnOpen(target, flags);
    if (opened) {
      m_bOpenedTarget = true;
      m_bResumedIntoExisting = exists && m_nStartPos > 0;
    }
  }
  if (!opened) {
    // A link or a file that will not open falls back to a fresh temp file with the prefix "~qd",
    // and the target path moves to it under the lock.
    auto temp = fnCreateTempFile(fnGetTempFolder(), "~qd");
    CqFileException error(CqFileException::genericException, {});
    if (temp) fnSetTargetPath(*temp);
    if (!temp || !m_FileToWrite.fnOpen(*temp, CqFile::modeCreate | CqFile::modeWrite, &error)) {
      // With no OS error recorded the failure is reported as ENOENT.
      ReportError(kIdsOpenFileError, static_cast<uint32_t>(error.m_lOsError ? error.m_lOsError : ENOENT));
      return false;
    }
  }
  try {
    // Resume only from bytes that are there; a new or emptied file starts
    // at zero.
    const uint64_t length = m_FileToWrite.fnGetLength();
    // Example: a resume point of 5000 on a 3000-byte file becomes 3000, the write position moves
    // there and no length is set.
    m_nStartPos = std::min<uint64_t>(m_nStartPos, length);
    m_FileToWrite.fnSeek(static_cast<int64_t>(m_nStartPos), CqFile::begin);
    // Only bytes past the resume point are cut: truncating a new (empty)
    // file again makes ext4 flush it when it closes, which a large download
    // then waits for.
    if (length != m_nStartPos) m_FileToWrite.fnSetLength(m_nStartPos);
  } catch (const CqFileException& e) {
    ReportError(kIdsSeekError, static_cast<uint32_t>(e.m_lOsError ? e.m_lOsError : e.m_cause));
    return false;
  }
  return true;
}

bool CHttpDownloader::_Download() {
  fnCloseHandles();
  // The trace gets the address without user information, query or fragment.
  fnTrace(u"Start Download:" + fnUrlForTrace(m_strURLToDownload));
  if (IsAborted() || m_events.fnIsAbortSet()) return false;
  CqUrlParts parts;
  if (!fnParseUrl(m_strURLToDownload, parts) && !fnParseUrl(u"http://" + m_strURLToDownload, parts)) {
    fnTrace(u"CHttpDownloader::_Download, Failed to parse the URL: " + fnUrlForTrace(m_strURLToDownload) + u"\n");
    return false;
  }
  if (!m_rules.m_fnAllowAddress) {
    // Every road sets its rule: one that forgot it reaches nothing.
    fnTrace(u"CHttpDownloader::_Download, No address rule for: " + fnUrlForTrace(m_strURLToDownload) + u"\n");
    ReportError(kIdsRequestError, kInternetErrorInvalidUrl);
    return false;
  }
  if (!m_rules.m_fnAllowAddress(m_strURLToDownload)) {
    fnTrace(u"CHttpDownloader::_Download, The address is not allowed: " + fnUrlForTrace(m_strURLToDownload) + u"\n");
    return false;
  }
  // The parsed parts are stored only after the rule allowed the address.
  m_nServiceType = parts.m_nService;
  m_strServer = parts.m_strServer;
  m_strObject = parts.m_strObject;
  m_nPort = parts.m_nPort;
  if (!m_strFileToDownloadInto.empty() && m_nStartPos > 0) {
    // Resume only from bytes that are there (a link is never written through).
    std::error_code ec;
    const bool link = fs::is_symlink(fs::symlink_status(m_strFileToDownloadInto, ec));
    const auto size = link ? std::nullopt : fnGetFileSize(m_strFileToDownloadInto);
    // A link or a file whose size cannot be read resumes from 0, so the Range header asks only for
    // bytes that follow what is there.
    m_nStartPos = std::min<uint64_t>(m_nStartPos, size.value_or(0));
  }
  // Each step depends on the handle the one before it opened, so the first failure ends the run.
  if (!CreateSession() || !CreateConnection() || !CreateRequest() || !fnApplyRules()) return false;
  bool proxyApplied = false;
  if (m_bUsePreauthenticationForProxy) {
    if (!DoProxyAuthentication()) return false;
    // Marks the proxy details as sent, so a later 407 does not apply the same details a second
    // time.
    proxyApplied = true;
  }
  if (m_bUsePreauthenticationForHttp && !DoHTTPAuthentication()) return false;
  uint32_t status = 0;
  if (!fnSendLoop(status, proxyApplied)) return false;
  // The target is opened (and emptied) only once the server has answered
  // with data, so a failed request leaves an existing file as it was.
  if (!m_strFileToDownloadInto.empty() && !fnOpenTarget()) return false;
  return fnTransfer(status);
}

bool CHttpDownloader::fnApplyRules() {
  // Starts as an invalid-handle error, so missing handles count as a failure.
  uint32_t error = kErrorInvalidHandle;
  {
    std::lock_guard lock(m_csHandles);
    // Set before the first send, so that they hold for the whole request.
    if (m_hInternetSession && m_hHttpFile) {
      // A deadline of 0 sets none.
      if (m_rules.m_nDeadlineMs) m_hInternetSession->fnSetRequestDeadline(m_rules.m_nDeadlineMs);
      error = m_hHttpFile->fnSetAddressCheck(m_rules.m_fnAllowAddress);
    }
  }
  // An abort closed the handles meanwhile: not reported, as aborts are not.
  if (error && !IsAborted() && !m_events.fnIsAbortSet()) ReportError(kIdsRequestError, error);
  return error == 0;
}

bool CHttpDownloader::fnAllocReadBuffer(std::vector<uint8_t>& buffer) {
  try {
    // At least one byte, so a buffer size of 0 cannot make every read return nothing and look like
    // the end of the body.
    buffer.resize(std::max<size_t>(1, m_nReadBufferSize));
    return true;
  } catch (const std::bad_alloc&) {
    ReportError(kIdsDownloadError, kErrorOutOfMemory);
    return false;
  }
}

bool CHttpDownloader::fnDiscardBody() {
  // Reads the body of a 401 or 407 answer to its end before the same request is sent again; after
  // the buffer is allocated it always returns true, a read error simply ending the draining.
  std::vector<uint8_t> buffer;
  if (!fnAllocReadBuffer(buffer)) return false;
  for (;;) {
    auto request = fnGetRequest();
    size_t got = 0;
    if (!request || request->fnRead(buffer.data(), buffer.size(), got) != 0 || got == 0) return true;
  }
}

bool CHttpDownloader::fnSendLoop(uint32_t& status, bool proxyApplied) {
  // Bounds on answering again, so that a server or a dialog that keeps
  // refusing cannot hold the transfer in a loop.
  constexpr int kMaxServerRetries = 1;
  // Example: with a user name set, the first 401 resends with the stored details; a second 401
  // goes to the password dialog if prompting is allowed, which can be shown at most 10 times.
  constexpr int kMaxPasswordPrompts = 10;
  bool certificateSupplied = false;
  int serverRetries = 0;
  int prompts = 0;
  for (;;) {
    if (IsAborted() || m_events.fnIsAbortSet()) return false;
    auto request = fnGetRequest();
    if (!request) return false;
    const uint32_t error = request->fnSend(GetExtraHeaders());
    if (error) {
      if (error == kInternetErrorClientAuthCertNeeded && !certificateSupplied) {
        const bool supplied =
            m_bPromptForClientCertificate ? OnCertificateError() : CHttpDownloader::OnCertificateError();
        if (supplied) {
          certificateSupplied = true;
          continue;
        }
      }
      if (IsAborted() || m_events.fnIsAbortSet()) return false;
      ReportError(kIdsSendError, error);
      return false;
    }
    uint32_t queryError = 0;
    auto code = fnQueryStatusCode(&queryError);
    if (!code) {
      ReportError(kIdsInvalidResponse, queryError);
      return false;
    }
    status = *code;
    // Both auth answers are drained before any retry or failure.
    if ((status == 401 || status == 407) && !fnDiscardBody()) return false;
    // 206 is partial content, the answer to a Range request.
    if (status == 200 || status == 206) return true;
    if (status == 401) {
      if (!m_strUserName.empty() && serverRetries < kMaxServerRetries) {
        ++serverRetries;
        if (!DoHTTPAuthentication()) return false;
        continue;
      }
      if (!m_bPromptForHttpDetails) {
        ReportErrorCode(kIdsInvalidHttpResponse, status);
        return false;
      }
    } else if (status == 407) {
      if (!m_strProxyUserName.empty() && !proxyApplied) {
        if (!DoProxyAuthentication()) return false;
        proxyApplied = true;
        continue;
      }
      if (!m_bPromptForProxyDetails) {
        ReportErrorCode(kIdsInvalidHttpResponse, status);
        return false;
      }
    } else {
      ReportErrorCode(kIdsInvalidHttpResponse, status);
      return false;
    }
    uint32_t result = 0;
    // On the eleventh prompt no dialog is shown, result stays 0 and nothing is reported.
    if (++prompts <= kMaxPasswordPrompts && OnPasswordError(result)) continue;
    if (result != 0) ReportError(kIdsAbortingTransfer, result);
    return false;
  }
}

void CHttpDownloader::fnApplyRateLimit(uint64_t bytes, Clock::time_point start) {
  if (m_dblRateLimit <= 0) return;
  const double elapsed = static_cast<double>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
  // The limit is in bytes per millisecond: at 100 bytes/ms, 50000 bytes are due at 500 ms, so with
  // 300 ms elapsed the worker waits 200 ms or until an abort.
  const double due = static_cast<double>(bytes) / m_dblRateLimit;
  // Waiting on the abort signal keeps a stop prompt while throttled.
  if (due > elapsed) m_events.fnWaitForAbort(std::chrono::milliseconds(static_cast<int64_t>(due - elapsed)));
}

bool CHttpDownloader::fnTransfer(uint32_t status) {
  SetStatus(kIdsGettingFileInformation);
  // A 200 to a Range request means the server ignored it and sent everything, so the file is
  // emptied and the resume point reset to 0.
  if (status == 200 && m_nStartPos > 0) {
    // The server sent the whole file instead of the rest: start over (an
    // answer received as text simply takes the whole body).
    try {
      if (m_FileToWrite.fnIsOpen()) {
        m_FileToWrite.fnSeek(0, CqFile::begin);
        m_FileToWrite.fnSetLength(0);
      }
    } catch (const CqFileException& e) {
      ReportError(kIdsSeekError, static_cast<uint32_t>(e.m_lOsError ? e.m_lOsError : e.m_cause));
      return false;
    }
    m_nStartPos = 0;
    m_bResumedIntoExisting = false;
  }
  if (status == 206 && m_nStartPos > 0) {
    // The rest must begin where the file ends.
    auto request = fnGetRequest();
    auto range = request ? request->fnQueryHeader("Content-Range") : std::nullopt;
    const std::string expected = "bytes " + std::to_string(m_nStartPos) + "-";
    // Example: resuming at 1000 requires a Content-Range starting "bytes 1000-".
    if (!range || range->rfind(expected, 0) != 0) {
      ReportErrorCode(kIdsInvalidHttpResponse, status);
      return false;
    }
  }
  auto length = fnQueryContentLength();
  const bool known = length.has_value();
  if (known)
    OnContentLength(*length);
  else
    fnTrace(u"CHttpDownloader::_Download, failed to get content length for request, continuing\n");
  const uint64_t contentLength = length.value_or(0);
  // Checked before any body is read, in file mode only, using the resume point plus the announced
  // length.
  if (known && m_rules.m_nMaxBytes && !m_strFileToDownloadInto.empty() &&
      m_nStartPos + contentLength > m_rules.m_nMaxBytes) {
    fnTrace(u"CHttpDownloader::_Download, The file is longer than its bound\n");
    ReportError(kIdsReadError, kErrorNotEnoughMemory);
    return false;
  }
  SetStatus(kIdsRetrievingFile);
  const auto start = Clock::now();
  std::vector<uint8_t> buffer;
  if (!fnAllocReadBuffer(buffer)) return false;
  uint64_t total = 0;
  for (;;) {
    if (m_events.fnIsPauseSet()) {
      // A pause sets the state back to started while the worker waits.
      fnSetState(kDownloadStateStarted);
      m_events.fnWaitWhilePaused();
    }
    if (m_events.fnIsAbortSet()) return false;
    auto request = fnGetRequest();
    if (!request) return false;
    size_t got = 0;
    // A read error after an abort is not reported, as the abort closed the handle.
    if (const uint32_t error = request->fnRead(buffer.data(), buffer.size(), got)) {
      if (!IsAborted() && !m_events.fnIsAbortSet()) ReportError(kIdsReadError, error);
      return false;
    }
    if (got) {
      fnSetState(kDownloadStateReceiving);
      if (!OnDownloadData(buffer.data(), got)) return false;
      total += got;
      fnApplyRateLimit(total, start);
    }
    // Progress is reported on each pass, the final empty read included; the expected total has
    // meaning only when the length was known.
    OnProgress(total, known, m_nStartPos + contentLength);
    if (IsAborted()) return false;
    // A read that returns no bytes is the end of the body; anything else reads again.
    if (got) continue;
    if (!m_strPendingUtf8.empty()) {
      // A character cut off by the end of the answer.
      m_strResponse += fnUtf8ToUtf16(m_strPendingUtf8);
      m_strPendingUtf8.clear();
    }
    if (m_FileToWrite.fnIsOpen()) {
      try {
        // Closed, not synced to the disk: a download lost to a crash is
        // fetched again, and syncing would halve the throughput.
        m_FileToWrite.fnClose();
      } catch (const CqFileException& e) {
        ReportError(kIdsReadError, static_cast<uint32_t>(e.m_lOsError ? e.m_lOsError : e.m_cause));
        return false;
      }
    }
    // Called only once the body and the file close have succeeded.
    OnComplete();
    return true;
  }
}
