// HTTP and HTTPS on libcurl, shaped like the system's internet functions the
// program was written against: a session (agent, proxy settings, status
// callback), a connection to one server and port, and requests on it that are
// sent, queried for their status and headers, and read block by block.
//
// Handles are shared objects. A request is driven by one thread at a time;
// fnClose may come from any thread and makes a blocked send or read of that
// handle (or of a handle opened below it) return kInternetErrorOperationCancelled
// promptly. Closing a handle drops nothing another thread still uses: the
// object lives while any owner holds it.
//
// TLS certificates and host names are always verified against the system's
// CA store; the setting TAMSO_CA_BUNDLE (a PEM file, read when a session
// opens) adds certificate authorities to it. Nothing turns verification off.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// Error numbers, those of the system's internet functions, so that traces and
// error texts read as they did.
enum : uint32_t {
  kErrorInvalidHandle = 6,
  kErrorNotEnoughMemory = 8,
  kErrorOutOfMemory = 14,
  kErrorInvalidParameter = 87,
  kErrorCancelled = 1223,
  kInternetErrorTimeout = 12002,
  kInternetErrorInternalError = 12004,
  kInternetErrorInvalidUrl = 12005,
  kInternetErrorUnrecognizedScheme = 12006,
  kInternetErrorNameNotResolved = 12007,
  kInternetErrorIncorrectPassword = 12014,
  kInternetErrorOperationCancelled = 12017,
  kInternetErrorIncorrectHandleState = 12019,
  kInternetErrorCannotConnect = 12029,
  kInternetErrorConnectionAborted = 12030,
  kInternetErrorConnectionReset = 12031,
  kInternetErrorForceRetry = 12032,
  kInternetErrorSecCertDateInvalid = 12037,
  kInternetErrorSecCertCnInvalid = 12038,
  kInternetErrorHttpsToHttpOnRedir = 12040,
  kInternetErrorClientAuthCertNeeded = 12044,
  kInternetErrorInvalidCa = 12045,
  kHttpErrorHeaderNotFound = 12150,
  kHttpErrorInvalidServerResponse = 12152,
  kHttpErrorRedirectFailed = 12156,
  kInternetErrorSecurityChannelError = 12157,
};

// Request flags (the values of the system's flags).
enum : uint32_t {
  kInternetFlagReload = 0x80000000,
  kInternetFlagNoCacheWrite = 0x04000000,
  kInternetFlagSecure = 0x00800000,
  kInternetFlagKeepConnection = 0x00400000,
  kInternetFlagNoAutoRedirect = 0x00200000,
  kInternetFlagPragmaNoCache = 0x00000100,
};

// Statuses passed to the status callback; the text is the host name for
// resolving, the address for the next three and the new URL for a redirect.
enum : uint32_t {
  kInternetStatusResolvingName = 10,
  kInternetStatusNameResolved = 11,
  kInternetStatusConnectingToServer = 20,
  kInternetStatusConnectedToServer = 21,
  kInternetStatusRedirect = 110,
};

// Flags of the error dialog.
enum : uint32_t {
  kFlagsErrorUiFilterForErrors = 0x01,
  kFlagsErrorUiFlagsChangeOptions = 0x02,
  kFlagsErrorUiFlagsGenerateData = 0x04,
};

enum class EqInternetAccess {
  preconfig,  // the user's configured proxy (http_proxy, https_proxy, no_proxy)
  direct,     // no proxy
  proxy,      // the named proxy
};

enum class EqInternetService { http, https };

// An URL split as the framework's parser splits it. Only http and https
// addresses parse; the object is the path with its query (fragment dropped);
// a missing port is the scheme's default.
struct CqUrlParts {
  EqInternetService m_nService = EqInternetService::http;
  std::u16string m_strServer;
  std::u16string m_strObject;
  uint16_t m_nPort = 0;
};
// False for an address without an http or https scheme, without a host, or
// with a bad port.
bool fnParseUrl(std::u16string_view url, CqUrlParts& parts);

// A client certificate with its private key (PEM), handed to a server that
// asks for one.
class CqClientCertificate {
 public:
  // Reads the certificate and key files; nothing when either cannot be read.
  static std::shared_ptr<const CqClientCertificate> fnLoad(const std::filesystem::path& certificatePem,
                                                           const std::filesystem::path& keyPem);
  CqClientCertificate(std::string certificatePem, std::string keyPem);
  ~CqClientCertificate();  // wipes the key from memory
  CqClientCertificate(const CqClientCertificate&) = delete;
  CqClientCertificate& operator=(const CqClientCertificate&) = delete;

  const std::string& fnCertificate() const { return m_strCertificate; }
  const std::string& fnKey() const { return m_strKey; }

 private:
  std::string m_strCertificate;
  std::string m_strKey;
};

// Status callback: (context of the request or connection, status, text). It
// runs on the thread that sends or reads.
using CqInternetStatusCallback = std::function<void(uintptr_t context, uint32_t status, std::u16string_view info)>;

// Says whether a request may go to an address (an absolute http or https
// URL). Called on the thread that sends, for the request's own address and
// for each redirect before it is followed.
using CqAddressCheck = std::function<bool(std::u16string_view url)>;

class CqInternetConnection;
class CqHttpRequest;

class CqInternetHandle : public std::enable_shared_from_this<CqInternetHandle> {
 public:
  virtual ~CqInternetHandle();
  CqInternetHandle(const CqInternetHandle&) = delete;
  CqInternetHandle& operator=(const CqInternetHandle&) = delete;

  // Closes this handle and every handle opened below it; a send or read
  // blocked in another thread returns cancelled. Safe from any thread; a
  // second close does nothing.
  void fnClose();
  bool fnIsClosed() const;

 protected:
  CqInternetHandle() = default;
  void fnAddChild(const std::shared_ptr<CqInternetHandle>& child);
  virtual void fnOnClose() {}

 private:
  mutable std::mutex m_lock;
  bool m_bClosed = false;
  std::vector<std::weak_ptr<CqInternetHandle>> m_children;
};

class CqInternetSession : public CqInternetHandle {
 public:
  // Opens a session. `agent` is the User-Agent; `proxy` names the proxy for
  // EqInternetAccess::proxy ("host:port", or "http=host:port https=...").
  static std::shared_ptr<CqInternetSession> fnOpen(std::u16string_view agent, EqInternetAccess access,
                                                   std::u16string_view proxy);

  // Replaces the status callback (an empty one removes it).
  void fnSetStatusCallback(CqInternetStatusCallback callback);
  // Connect timeout and the longest wait for data while sending or reading,
  // in milliseconds (both 60000 by default).
  void fnSetTimeouts(uint32_t connectMs, uint32_t receiveMs);
  // The longest one request of this session may take, from its first send
  // to the end of its answer, in milliseconds; 0 (the default) sets no such
  // limit. A request past it fails with kInternetErrorTimeout however
  // steadily data still comes. Applies to requests sent from now on.
  void fnSetRequestDeadline(uint32_t totalMs);
  // A check every address of every request opened on this session from now
  // on must pass, from its first send (fnOpenUrl's included) and on every
  // redirect, on top of the request's own check (empty: none).
  void fnSetAddressCheck(CqAddressCheck check);

  // A connection to one server; the user name and password, when given,
  // answer the server's authentication. Nothing (with `*error`) when the
  // session is closed.
  std::shared_ptr<CqInternetConnection> fnConnect(std::u16string_view server, uint16_t port,
                                                  std::u16string_view userName, std::u16string_view password,
                                                  uintptr_t context, uint32_t* error);
  // Parses the address, connects, opens a GET request with `flags` and sends
  // it with `headers`: the framework's one-step open. Nothing (with `*error`)
  // on any failure. The request keeps its connection alive.
  std::shared_ptr<CqHttpRequest> fnOpenUrl(std::u16string_view url, std::u16string_view headers, uint32_t flags,
                                           uintptr_t context, uint32_t* error);

  struct CqSettings;
  std::shared_ptr<const CqSettings> fnGetSettings() const;
  void fnNotify(uintptr_t context, uint32_t status, std::u16string_view info) const;

 private:
  CqInternetSession() = default;
  mutable std::mutex m_settingsLock;
  std::shared_ptr<const CqSettings> m_pSettings;
  CqInternetStatusCallback m_callback;
};

class CqInternetConnection : public CqInternetHandle {
 public:
  // Opens a request for `object` (path and query). Empty verb means GET,
  // empty version HTTP/1.1; accept types become the Accept header. Nothing
  // (with `*error`) when the connection is closed.
  std::shared_ptr<CqHttpRequest> fnOpenRequest(std::u16string_view verb, std::u16string_view object,
                                               std::u16string_view version, std::u16string_view referrer,
                                               const std::vector<std::u16string>& acceptTypes, uint32_t flags,
                                               uintptr_t context, uint32_t* error);

  const std::shared_ptr<CqInternetSession>& fnGetSession() const { return m_pSession; }
  const std::u16string& fnGetServer() const { return m_strServer; }
  uint16_t fnGetPort() const { return m_nPort; }

 private:
  friend class CqInternetSession;
  CqInternetConnection() = default;
  std::shared_ptr<CqInternetSession> m_pSession;
  std::u16string m_strServer;
  uint16_t m_nPort = 0;
  std::u16string m_strUserName;
  std::u16string m_strPassword;
  uintptr_t m_nContext = 0;
};

class CqHttpRequest : public CqInternetHandle {
 public:
  ~CqHttpRequest() override;

  // Credentials for the server and for the proxy, used from the next send.
  uint32_t fnSetUserName(std::u16string_view name);
  uint32_t fnSetPassword(std::u16string_view password);
  uint32_t fnSetProxyUserName(std::u16string_view name);
  uint32_t fnSetProxyPassword(std::u16string_view password);
  // The client certificate offered from the next send (null removes it).
  uint32_t fnSetClientCertificate(std::shared_ptr<const CqClientCertificate> certificate);
  // Every address this request goes to must pass the check (empty: any;
  // an https request never goes on over http either way), and its session's
  // as well. A refused address is never connected to: its last look comes
  // before its connection opens. The send fails with
  // kInternetErrorInvalidUrl for the request's own address and
  // kHttpErrorRedirectFailed for a redirect.
  uint32_t fnSetAddressCheck(CqAddressCheck check);

  // Sends the request with extra header lines ("Name: value\r\n"...) and
  // the body (a POST's form data; nothing for none), and
  // returns once the final answer has begun (after redirects the request
  // follows): its headers and the first bytes of its body, or its end. 0 or an error number: kInternetErrorClientAuthCertNeeded
  // when the server asked for a certificate and none was set. A request can
  // be sent again (with new credentials) after its answer was read.
  // Waits for a free connection when the server already has the most the
  // process allows (fnInternetSetMaxConnectionsPerServer).
  uint32_t fnSend(std::u16string_view headers, std::span<const uint8_t> body = {});
  // The answer's status code; kHttpErrorHeaderNotFound before an answer.
  uint32_t fnQueryStatusCode(uint32_t& code) const;
  // A header of the final answer (case-insensitive name), as sent.
  std::optional<std::string> fnQueryHeader(std::string_view name) const;
  // Reads up to `size` bytes of the body; `read` 0 with result 0 is its end.
  uint32_t fnRead(void* buffer, size_t size, size_t& read);

  uintptr_t fnGetContext() const { return m_nContext; }
  const std::u16string& fnGetUrl() const { return m_strUrl; }

  struct CqImpl;

 protected:
  void fnOnClose() override;

 private:
  friend class CqInternetConnection;
  CqHttpRequest() = default;
  // Replaces one credential text of an open request.
  uint32_t fnSetCredential(std::string CqImpl::*field, std::u16string_view text);
  std::shared_ptr<CqInternetConnection> m_pConnection;
  std::u16string m_strUrl;
  uintptr_t m_nContext = 0;
  std::unique_ptr<CqImpl> m_pImpl;
};

// The most connections the process opens to one server at a time (2 until
// set, as in WinINet; the program raises it to 50 at start).
void fnInternetSetMaxConnectionsPerServer(unsigned count);
unsigned fnInternetGetMaxConnectionsPerServer();

// The text of an error number (English); empty when unknown.
std::u16string fnInternetErrorText(uint32_t error);

// Stands in for the system's internet error dialog, which asks the user for a
// password or a client certificate over a parent window. Called on the thread
// that runs the transfer. It may set credentials or a certificate on the
// request, and answers 0 (done, nothing to retry), kErrorCancelled, or
// kInternetErrorForceRetry (send again). It should give up when the request
// is closed meanwhile.
class CqInternetDialogHost {
 public:
  virtual ~CqInternetDialogHost() = default;
  virtual uint32_t fnInternetErrorDlg(CqHttpRequest& request, uint32_t error, uint32_t flags) = 0;
};
// The error dialog over `host`; without one (no window) the answer is
// kErrorCancelled.
uint32_t fnInternetErrorDlg(CqInternetDialogHost* host, CqHttpRequest& request, uint32_t error, uint32_t flags);
