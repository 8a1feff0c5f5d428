// The HTTP downloader: fetches one URL over HTTP or HTTPS into a file
// (resumable) or into a response text, with proxy and server credentials, an
// optional client certificate, a rate limit, and pause and abort signals.
// Every step and failure goes to the diagnostic trace, never to the user.
//
// One thread runs a transfer (`Download`). Any thread may call `fnAbort`,
// `fnSignalPause`, `fnResetPause`, `fnSignalAbort` and read the state; the
// internet handles are opened and closed under `m_csHandles`, and closing them
// from another thread makes a blocked send or read return at once.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/File.h"
#include "platform/Http.h"

// The pause and abort signals of a transfer: two manual-reset flags that
// threads set and reset, and on which the transfer waits.
class CqDownloadEvents {
 public:
  void fnSetPause(bool paused) { fnSet(&CqDownloadEvents::m_bPause, paused); }
  bool fnIsPauseSet() const { return fnGet(&CqDownloadEvents::m_bPause); }
  void fnSetAbort() { fnSet(&CqDownloadEvents::m_bAbort, true); }
  bool fnIsAbortSet() const { return fnGet(&CqDownloadEvents::m_bAbort); }
  // Waits while the pause flag is set and the abort flag is not.
  void fnWaitWhilePaused() const;
  // Waits up to `timeout` for the abort flag; true when it is set.
  bool fnWaitForAbort(std::chrono::milliseconds timeout) const;

 private:
  // Sets or reads one flag under the lock; setting wakes every waiter.
  void fnSet(bool CqDownloadEvents::*flag, bool value);
  bool fnGet(bool CqDownloadEvents::*flag) const;

  mutable std::mutex m_lock;
  mutable std::condition_variable m_cv;
  bool m_bPause = false;
  bool m_bAbort = false;
};

// Download states as the pollers see them.
enum : int {
  kDownloadStateCreated = 0,
  kDownloadStateReceiving = 2,
  kDownloadStateStarted = 3,  // also while paused
  kDownloadStateComplete = 4,
};

// Status text ids of the downloader.
enum : unsigned {
  kIdsConnected = 385,
  kIdsResolvingName = 386,
  kIdsResolvedName = 387,
  kIdsConnecting = 388,
  kIdsRedirecting = 389,
  kIdsGettingFileInformation = 390,
  kIdsDownloadError = 392,
  kIdsInvalidResponse = 394,
  kIdsInvalidHttpResponse = 395,
  kIdsReadError = 396,
  kIdsRetrievingFile = 398,
  kIdsOpenFileError = 410,
  kIdsAbortingTransfer = 411,
  kIdsSeekError = 412,
  kIdsConnectError = 413,
  kIdsRequestError = 414,
  kIdsSendError = 415,
};

// What a transfer may reach, how long it may take and how much it may bring.
struct CqTransferRules {
  // Every address the transfer goes to, the first and each redirect, must
  // pass; a refused one fails the transfer like a network error, before
  // anything connects there. Required: a transfer without one is refused
  // before anything opens (traced "No address rule"), so a road that forgot
  // its rule fails where a test sees it. An https transfer never goes on
  // over http either way.
  CqAddressCheck m_fnAllowAddress;
  // The longest the whole transfer may take, from its first send to its
  // last byte, in milliseconds; past it the transfer fails as a timeout.
  // 0: no limit beyond the wait for data.
  uint32_t m_nDeadlineMs = 0;
  // The most bytes the file may hold (the resumed ones included); an
  // answer that says it is longer fails before its body is read, one that
  // grows past it fails there. 0: no bound.
  uint64_t m_nMaxBytes = 0;

  // The rule of a transfer whose address is the user's own choice (a
  // package a browser handed over): any http or https address.
  static CqTransferRules fnAnyWebAddress();
};

// The English status text of an id ("%1" marks the argument); empty when the
// id has none.
std::u16string fnLoadDownloaderString(unsigned id);

class CHttpDownloader {
 public:
  virtual ~CHttpDownloader();
  CHttpDownloader(const CHttpDownloader&) = delete;
  CHttpDownloader& operator=(const CHttpDownloader&) = delete;

  // Runs the transfer once; true on success. A failed transfer leaves no
  // target file behind unless it resumed into an existing one (whose first
  // bytes up to the resume position stay).
  bool Download();
  // Sets the abort flag and closes the handles; safe from any thread.
  void fnAbort();
  void fnCloseHandles();
  bool DeleteDownloadedFile();

  // The state number (kDownloadState...); safe from any thread.
  int fnGetState() const;
  // The most bytes of an answer received as text: service answers are
  // short texts, and a server that sends more is cut off.
  static constexpr size_t kMaxResponseBytes = 4u * 1024 * 1024;
  // The response text of a transfer without target file (at most
  // kMaxResponseBytes of answer; empty when the transfer failed). Read it
  // once the transfer ended.
  const std::u16string& fnGetResponse() const { return m_strResponse; }
  // The path the transfer writes to (a "~qd" temporary file when the target
  // could not be opened).
  std::filesystem::path fnGetTargetPath() const;

  void fnSignalPause() { m_events.fnSetPause(true); }
  void fnResetPause() { m_events.fnSetPause(false); }
  void fnSignalAbort() { m_events.fnSetAbort(); }

  // Settings, read when the transfer starts.
  std::u16string m_strProxyServer;      // with access type proxy
  std::u16string m_strProxyUserName;
  std::u16string m_strProxyPassword;
  std::u16string m_strUserName;         // server credentials
  std::u16string m_strPassword;
  std::u16string m_strUserAgent;        // empty: the application's name
  std::u16string m_strReferrer;
  std::u16string m_strVerb;             // empty: GET
  std::u16string m_strHttpVersion;      // empty: HTTP/1.1
  EqInternetAccess m_nAccessType = EqInternetAccess::preconfig;
  bool m_bPromptForProxyDetails = true;
  bool m_bPromptForHttpDetails = true;
  bool m_bPromptForClientCertificate = true;
  double m_dblRateLimit = 0.0;          // bytes per millisecond; 0 no limit
  uint64_t m_nStartPos = 0;             // resume position
  bool m_bNoRedirect = false;
  size_t m_nReadBufferSize = 65536;
  bool m_bUsePreauthenticationForProxy = true;
  bool m_bUsePreauthenticationForHttp = true;
  std::u16string m_strAcceptTypes = u"*/*";
  std::shared_ptr<const CqClientCertificate> m_pCertContext;
  CqTransferRules m_rules;

 protected:
  CHttpDownloader();

  virtual bool CreateSession();
  virtual bool CreateConnection();
  virtual bool CreateRequest();
  virtual bool DoHTTPAuthentication();
  virtual bool DoProxyAuthentication();
  virtual bool OnCertificateError();
  virtual void OnStatusCallback(uintptr_t context, uint32_t status, std::u16string_view info);
  virtual void ReportError(unsigned textId, uint32_t error);
  virtual void ReportErrorCode(unsigned textId, uint32_t number);
  virtual uint32_t GetRequestFlags();
  virtual std::u16string GetExtraHeaders();
  virtual bool OnPasswordError(uint32_t& result);
  virtual void SetStatus(std::u16string_view text);
  virtual void SetStatus(unsigned textId, std::u16string_view argument);
  virtual void SetStatus(unsigned textId);
  virtual bool IsAborted();
  virtual void OnContentLength(uint64_t length);
  virtual void OnProgress(uint64_t bytesThisRun, bool totalKnown, uint64_t expectedTotal);
  virtual bool OnDownloadData(const uint8_t* bytes, size_t count);
  virtual void OnComplete();

  void fnSetState(int state);
  void fnSetUrl(std::u16string url) { m_strURLToDownload = std::move(url); }
  const std::u16string& fnGetBaseUrl() const { return m_strURLToDownload; }
  void fnSetTargetPath(std::filesystem::path path);
  void fnSetParent(CqInternetDialogHost* parent) { m_pParentWnd = parent; }
  CqInternetDialogHost* fnGetParent() const { return m_pParentWnd; }
  // The request, for the dialogs of derived classes; null once closed.
  std::shared_ptr<CqHttpRequest> fnGetRequest() const;
  // Sets a user name and then its password on the request through the two
  // setters; true at once without a user name. A refused one is traced as
  // `failure` + "username"/"password" + " details, Error:..." and reported.
  using CqCredentialSetter = uint32_t (CqHttpRequest::*)(std::u16string_view);
  bool fnApplyCredentials(const std::u16string& userName, const std::u16string& password,
                          CqCredentialSetter setUserName, CqCredentialSetter setPassword,
                          std::u16string_view failure);
  void fnSetServiceType(EqInternetService service) { m_nServiceType = service; }
  // Shows the error dialog of the platform over the parent for `error`.
  uint32_t fnErrorDialog(uint32_t error);

  static void fnInternetStatusCallback(uintptr_t context, uint32_t status, std::u16string_view info);
  std::optional<uint32_t> fnQueryStatusCode(uint32_t* error);
  std::optional<uint64_t> fnQueryContentLength();
  static std::u16string fnGetInternetErrorText(uint32_t error);
  void fnFreeCertificate() { m_pCertContext.reset(); }
  static void fnTrace(std::u16string_view text);
  // Decodes received UTF-8; a character split between two calls is kept
  // back and completed by the next one.
  std::u16string fnReadResponseToWideCharString(const uint8_t* bytes, size_t count);

  CqDownloadEvents m_events;

 private:
  bool _Download();
  bool fnOpenTarget();
  // Hands the rules to the session and the request before the first send.
  bool fnApplyRules();
  bool fnSendLoop(uint32_t& status, bool proxyApplied);
  // A read buffer of the set size; false (reported) when memory runs out.
  bool fnAllocReadBuffer(std::vector<uint8_t>& buffer);
  bool fnDiscardBody();
  bool fnTransfer(uint32_t status);
  void fnApplyRateLimit(uint64_t bytes, std::chrono::steady_clock::time_point start);

  mutable std::mutex m_stateLock;
  int m_nState = kDownloadStateCreated;
  CqInternetDialogHost* m_pParentWnd = nullptr;
  std::u16string m_strURLToDownload;
  std::filesystem::path m_strFileToDownloadInto;
  EqInternetService m_nServiceType = EqInternetService::http;
  std::u16string m_strServer;
  std::u16string m_strObject;
  uint16_t m_nPort = 0;
  std::atomic<bool> m_bAbort{false};
  CqFile m_FileToWrite;
  mutable std::mutex m_csHandles;
  std::shared_ptr<CqInternetSession> m_hInternetSession;
  std::shared_ptr<CqInternetConnection> m_hHttpConnection;
  std::shared_ptr<CqHttpRequest> m_hHttpFile;
  std::u16string m_strResponse;
  std::string m_strPendingUtf8;
  bool m_bResumedIntoExisting = false;
  bool m_bOpenedTarget = false;
  size_t m_nResponseBytes = 0;
  uint64_t m_nFileBytes = 0;  // written to the file by this transfer
};
