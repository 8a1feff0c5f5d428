/*
 * Provides a blocking HTTP and HTTPS client on libcurl's multi interface, built from session,
 * connection and request handles, where closing a parent closes its children. A session keeps its
 * settings as an immutable snapshot that is replaced under its lock. fnConnect only records a
 * server and its credentials, and fnOpenRequest builds a request that owns its own multi and easy
 * handles. fnSend configures the transfer and drives it on the caller's thread until the first
 * body byte or the end, after which the status, the headers and fnRead can be used. A process-wide
 * slot table caps concurrent requests per host and port, and address checks from the session and
 * the request are asked before each connection, each request sent and each followed redirect.
 */
#include "platform/Http.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <openssl/crypto.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <sstream>

#include "platform/Files.h"
#include "platform/Text.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// The body bytes kept ahead of the reader before the transfer is held back.
constexpr size_t kPauseBytes = 1024 * 1024;
// The most libcurl receives at once, which is also the most it hands over in
// one write callback.
constexpr long kReceiveBytes = 256 * 1024;

// std::call_once runs curl_global_init a single time per process, and concurrent first callers
// block until it has finished, so fnParseUrl and fnOpen can both call this first without
// coordinating.
void fnGlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string fnToUtf8(std::u16string_view text) { return fnUtf16ToUtf8(text); }

// Strips spaces and tabs from the front, and CR and LF as well from the back, so a raw header line
// "Name: v\r\n" loses its line ending. The result is a view into the caller's storage, so that
// storage must outlive it.
std::string_view fnTrim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) s.remove_suffix(1);
  return s;
}

// Bytes a request line cannot carry as they are become %XX; "%" stays, so
// an address that is already escaped passes unchanged.
std::string fnEscapeObject(std::string_view object) {
  // Uppercase digits, so a space (0x20) becomes "%20" and a quote (0x22) becomes "%22".
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(object.size());
  for (unsigned char c : object) {
    // '?' and '%' are not in the set, so a query passes through. '#' is escaped, so it stays in
    // the path. Non-ASCII text is escaped one UTF-8 byte at a time, e.g. "é" (C3 A9) becomes
    // "%C3%A9".
    if (c <= 0x20 || c >= 0x7F || std::strchr("\"<>\\^`{|}#", c)) {
      out += '%';
      // High nibble first, then low nibble: 0xC3 gives 'C' then '3'.
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  // Keeps the target absolute once it is appended after "host:port" in fnOpenRequest: "a?b"
  // becomes "/a?b" and an empty object becomes "/".
  if (out.empty() || out[0] != '/') out.insert(out.begin(), '/');
  return out;
}

bool fnValidHost(std::string_view host) {
  if (host.empty()) return false;
  for (unsigned char c : host)
    if (c <= 0x20 || c >= 0x7F || std::strchr("/?#@\\[]\"<>", c)) return false;
  return true;
}

// How many connections each server has, and the most it may have.
class CqServerSlots {
 public:
  // A function-local static shared by every session in the process. Its construction is
  // thread-safe under C++11.
  static CqServerSlots& fnGet() {
    static CqServerSlots slots;
    return slots;
  }
  void fnSetLimit(unsigned count) {
    std::lock_guard lock(m_lock);
    // A limit of 0 becomes 1, so waiters can always progress eventually. notify_all makes waiters
    // re-test against a raised limit.
    m_nLimit = std::max(1u, count);
    m_cv.notify_all();
  }
  unsigned fnGetLimit() {
    std::lock_guard lock(m_lock);
    return m_nLimit;
  }
  // Waits for a free slot: 0, or kInternetErrorOperationCancelled once
  // `cancelled` says so, or kInternetErrorTimeout at the deadline.
  uint32_t fnAcquire(const std::string& key, const std::atomic<bool>& cancelled,
                     std::optional<Clock::time_point> deadline) {
    std::unique_lock lock(m_lock);
    // operator[] creates a zero count for a key seen for the first time, so a new server starts
    // with a free slot.
    while (m_counts[key] >= m_nLimit) {
      if (cancelled.load()) return kInternetErrorOperationCancelled;
      if (deadline && Clock::now() >= *deadline) return kInternetErrorTimeout;
      // Waits in 100 ms steps instead of without limit, because the cancel flag and the deadline
      // change without this condition being notified. The timed wake bounds how late either is
      // noticed.
      m_cv.wait_for(lock, 100ms);
    }
    // Checked again after a slot frees up, so a request closed while it waited takes no slot.
    if (cancelled.load()) return kInternetErrorOperationCancelled;
    ++m_counts[key];
    return 0;
  }
  void fnRelease(const std::string& key) {
    std::lock_guard lock(m_lock);
    auto it = m_counts.find(key);
    // The entry is erased when its count reaches zero, so the map holds only servers in use. A key
    // with no entry is ignored.
    if (it != m_counts.end() && --it->second == 0) m_counts.erase(it);
    m_cv.notify_all();
  }
  // Used by fnOnClose so that a request blocked in fnAcquire sees its cancellation without waiting
  // out a full 100 ms step.
  void fnWake() {
    std::lock_guard lock(m_lock);
    m_cv.notify_all();
  }

 private:
  std::mutex m_lock;
  std::condition_variable m_cv;
  std::map<std::string, unsigned> m_counts;
  // Two concurrent requests per host and port until fnSetLimit changes it.
  unsigned m_nLimit = 2;
};

// One ex-data index is allocated per process. fnSslCtx stores the request's CqImpl under it, and
// fnClientCertCallback reads it back from the SSL object's context.
int fnSslCtxIndex() {
  static const int index = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
  return index;
}

}  // namespace

// Settings are never modified once published. Each setter copies the current snapshot, changes the
// copy and swaps the shared_ptr under m_settingsLock, so a request holding an older snapshot keeps
// consistent values.
struct CqInternetSession::CqSettings {
  std::string m_strAgent;
  EqInternetAccess m_nAccess = EqInternetAccess::preconfig;
  std::string m_strProxyHttp;
  std::string m_strProxyHttps;
  std::string m_strCaBundle;
  // Defaults of 60 s. fnSetTimeouts raises 0 to 1 ms.
  uint32_t m_nConnectMs = 60000;
  uint32_t m_nReceiveMs = 60000;
  uint32_t m_nDeadlineMs = 0;  // the whole request; 0 no limit
  CqAddressCheck m_fnAddressCheck;  // every request's, on top of its own
};

// ---------------------------------------------------------------------------
// URL parsing

bool fnParseUrl(std::u16string_view url, CqUrlParts& parts) {
  // Accepts only absolute http or https addresses with a host and a port from 1 to 65535. The
  // server, object and port are written to `parts` only after every check passes.
  fnGlobalInit();
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> h(curl_url(), &curl_url_cleanup);
  if (!h) return false;
  const std::string text = fnToUtf8(url);
  if (text.find('\0') != std::string::npos) return false;
  // An authority ending in ":" names no port: refused, so that "http://"
  // put in front of an address with a scheme does not parse.
  const size_t slashes = text.find("://");
  if (slashes != std::string::npos) {
    const size_t end = text.find_first_of("/?#", slashes + 3);
    const std::string_view authority = std::string_view(text).substr(slashes + 3, end == std::string::npos ? std::string::npos : end - slashes - 3);
    if (!authority.empty() && authority.back() == ':') return false;
  }
  // CURLU_ALLOW_SPACE lets spaces through, and fnEscapeObject later turns them into %20.
  // CURLU_PATH_AS_IS keeps "." and ".." segments as written.
  if (curl_url_set(h.get(), CURLUPART_URL, text.c_str(), CURLU_ALLOW_SPACE | CURLU_PATH_AS_IS) != CURLUE_OK)
    return false;
  auto get = [&](CURLUPart part, unsigned flags) -> std::optional<std::string> {
    char* value = nullptr;
    if (curl_url_get(h.get(), part, &value, flags) != CURLUE_OK || !value) return std::nullopt;
    std::string s(value);
    curl_free(value);
    return s;
  };
  auto scheme = get(CURLUPART_SCHEME, 0);
  auto host = get(CURLUPART_HOST, 0);
  // CURLU_DEFAULT_PORT supplies 80 or 443 when the address names no port, so `port` is missing
  // only on failure.
  auto port = get(CURLUPART_PORT, CURLU_DEFAULT_PORT);
  if (!scheme || !host || !port) return false;
  if (*scheme == "http")
    parts.m_nService = EqInternetService::http;
  else if (*scheme == "https")
    parts.m_nService = EqInternetService::https;
  else
    return false;
  std::string server = *host;
  // libcurl returns an IPv6 host in brackets. They are removed ("[::1]" becomes "::1") so the host
  // passes fnValidHost, and fnOpenRequest puts them back when it sees ':'.
  if (server.size() > 2 && server.front() == '[' && server.back() == ']') server = server.substr(1, server.size() - 2);
  if (server.empty()) return false;
  char* end = nullptr;
  unsigned long number = std::strtoul(port->c_str(), &end, 10);
  // The whole port string must be decimal digits, and its value must fit in a uint16_t while not
  // being 0.
  if (!end || *end || number == 0 || number > 65535) return false;
  std::string object = get(CURLUPART_PATH, 0).value_or("/");
  if (auto query = get(CURLUPART_QUERY, 0)) object += "?" + *query;
  parts.m_strServer = fnUtf8ToUtf16(server);
  parts.m_strObject = fnUtf8ToUtf16(object);
  parts.m_nPort = static_cast<uint16_t>(number);
  return true;
}

// ---------------------------------------------------------------------------
// Client certificate

CqClientCertificate::CqClientCertificate(std::string certificatePem, std::string keyPem)
    : m_strCertificate(std::move(certificatePem)), m_strKey(std::move(keyPem)) {}

// Overwrites the private key before its memory is freed. The certificate is public and is left as
// it is.
CqClientCertificate::~CqClientCertificate() {
  if (!m_strKey.empty()) OPENSSL_cleanse(m_strKey.data(), m_strKey.size());
}

// Reads both files with a 1 MiB cap. It returns null if either read yields nothing or an empty
// file. The PEM text is not parsed here, so a bad certificate or key only shows up when libcurl
// uses it for a request.
std::shared_ptr<const CqClientCertificate> CqClientCertificate::fnLoad(const std::filesystem::path& certificatePem,
                                                                       const std::filesystem::path& keyPem) {
  auto read = [](const std::filesystem::path& path) -> std::optional<std::string> {
    auto bytes = fnReadWholeFile(path, 1u << 20);  // a certificate or key is a few kilobytes
    if (!bytes) return std::nullopt;
    return std::string(bytes->begin(), bytes->end());
  };
  auto cert = read(certificatePem);
  auto key = read(keyPem);
  if (!cert || !key || cert->empty() || key->empty()) return nullptr;
  return std::make_shared<const CqClientCertificate>(std::move(*cert), std::move(*key));
}

// ---------------------------------------------------------------------------
// Handles

CqInternetHandle::~CqInternetHandle() = default;

// Only the first call does anything. The children are swapped out under the lock, and fnOnClose
// and each child's fnClose run after it is released, so closing a child never holds this handle's
// mutex. Closing therefore spreads from session to connections to requests.
void CqInternetHandle::fnClose() {
  std::vector<std::weak_ptr<CqInternetHandle>> children;
  {
    std::lock_guard lock(m_lock);
    if (m_bClosed) return;
    m_bClosed = true;
    children.swap(m_children);
  }
  fnOnClose();
  // Children are held weakly, so a child already destroyed is simply skipped.
  for (auto& weak : children)
    if (auto child = weak.lock()) child->fnClose();
}

bool CqInternetHandle::fnIsClosed() const {
  std::lock_guard lock(m_lock);
  return m_bClosed;
}

// Dead weak entries are pruned on each add so the list does not grow with finished children.
void CqInternetHandle::fnAddChild(const std::shared_ptr<CqInternetHandle>& child) {
  bool closed;
  {
    std::lock_guard lock(m_lock);
    closed = m_bClosed;
    if (!closed) {
      std::erase_if(m_children, [](const auto& w) { return w.expired(); });
      m_children.push_back(child);
    }
  }
  // A child added to a parent that is already closed is closed at once, outside the lock, so it
  // cannot outlive the cascade.
  if (closed) child->fnClose();
}

// The proxy text is read only for EqInternetAccess::proxy. Word by word: "p:8080" sets both
// schemes; "http=a:1 https=b:2" sets each; "https=b:2 p:8080" keeps b:2 for https; "ftp=c:3" is
// ignored.
std::shared_ptr<CqInternetSession> CqInternetSession::fnOpen(std::u16string_view agent, EqInternetAccess access,
                                                             std::u16string_view proxy) {
  fnGlobalInit();
  auto settings = std::make_shared<CqSettings>();
  settings->m_strAgent = fnToUtf8(agent);
  settings->m_nAccess = access;
  if (access == EqInternetAccess::proxy) {
    // "host:port" for every scheme, or "http=host:port https=host:port".
    std::istringstream words(fnToUtf8(proxy));
    std::string word;
    while (words >> word) {
      if (word.rfind("http=", 0) == 0) {
        settings->m_strProxyHttp = word.substr(5);
      } else if (word.rfind("https=", 0) == 0) {
        settings->m_strProxyHttps = word.substr(6);
      } else if (word.find('=') == std::string::npos) {
        settings->m_strProxyHttp = word;
        if (settings->m_strProxyHttps.empty()) settings->m_strProxyHttps = word;
      }
    }
  }
  // When this environment variable is set, its file's certificates are added by fnSslCtx to every
  // TLS context of this session's requests. The variable is read once, when the session opens.
  if (const char* bundle = std::getenv("TAMSO_CA_BUNDLE")) settings->m_strCaBundle = bundle;
  std::shared_ptr<CqInternetSession> session(new CqInternetSession());
  session->m_pSettings = std::move(settings);
  return session;
}

void CqInternetSession::fnSetStatusCallback(CqInternetStatusCallback callback) {
  std::lock_guard lock(m_settingsLock);
  m_callback = std::move(callback);
}

void CqInternetSession::fnSetTimeouts(uint32_t connectMs, uint32_t receiveMs) {
  std::lock_guard lock(m_settingsLock);
  // Copy-on-write: requests already sending keep the old snapshot, and fnSend picks up the new one
  // on its next call.
  auto settings = std::make_shared<CqSettings>(*m_pSettings);
  settings->m_nConnectMs = std::max(1u, connectMs);
  settings->m_nReceiveMs = std::max(1u, receiveMs);
  m_pSettings = std::move(settings);
}

void CqInternetSession::fnSetAddressCheck(CqAddressCheck check) {
  std::lock_guard lock(m_settingsLock);
  auto settings = std::make_shared<CqSettings>(*m_pSettings);
  settings->m_fnAddressCheck = std::move(check);
  m_pSettings = std::move(settings);
}

// 0 means no limit. It applies to requests whose first fnSend comes after this call, because a
// deadline, once set, is kept across resends.
void CqInternetSession::fnSetRequestDeadline(uint32_t totalMs) {
  std::lock_guard lock(m_settingsLock);
  auto settings = std::make_shared<CqSettings>(*m_pSettings);
  settings->m_nDeadlineMs = totalMs;
  m_pSettings = std::move(settings);
}

std::shared_ptr<const CqInternetSession::CqSettings> CqInternetSession::fnGetSettings() const {
  std::lock_guard lock(m_settingsLock);
  return m_pSettings;
}

// The callback is copied under the lock and invoked outside it, so it may call fnSetStatusCallback
// or other setters without deadlocking. It runs on whichever thread is driving the transfer in
// fnSend or fnRead.
void CqInternetSession::fnNotify(uintptr_t context, uint32_t status, std::u16string_view info) const {
  CqInternetStatusCallback callback;
  {
    std::lock_guard lock(m_settingsLock);
    callback = m_callback;
  }
  if (callback) callback(context, status, info);
}

// Touches no network: it validates the host and port, stores them with the credentials and
// registers the connection as a child of this session.
std::shared_ptr<CqInternetConnection> CqInternetSession::fnConnect(std::u16string_view server, uint16_t port,
                                                                   std::u16string_view userName,
                                                                   std::u16string_view password, uintptr_t context,
                                                                   uint32_t* error) {
  auto fail = [&](uint32_t e) -> std::shared_ptr<CqInternetConnection> {
    if (error) *error = e;
    return nullptr;
  };
  if (fnIsClosed()) return fail(kErrorInvalidHandle);
  // A host is refused for the reasons fnValidHost gives, e.g. "a/b", while "::1" is accepted.
  if (!fnValidHost(fnToUtf8(server)) || port == 0) return fail(kInternetErrorInvalidUrl);
  std::shared_ptr<CqInternetConnection> connection(new CqInternetConnection());
  // The connection holds the session alive through m_pSession for as long as it exists.
  connection->m_pSession = std::static_pointer_cast<CqInternetSession>(shared_from_this());
  connection->m_strServer = server;
  connection->m_nPort = port;
  connection->m_strUserName = userName;
  connection->m_strPassword = password;
  connection->m_nContext = context;
  fnAddChild(connection);
  if (error) *error = 0;
  return connection;
}

std::shared_ptr<CqHttpRequest> CqInternetSession::fnOpenUrl(std::u16string_view url, std::u16string_view headers,
                                                            uint32_t flags, uintptr_t context, uint32_t* error) {
  CqUrlParts parts;
  if (!fnParseUrl(url, parts)) {
    if (error) *error = kInternetErrorUnrecognizedScheme;
    return nullptr;
  }
  auto connection = fnConnect(parts.m_strServer, parts.m_nPort, u"", u"", context, error);
  if (!connection) return nullptr;
  // Only an https address adds the secure flag. A caller passing kInternetFlagSecure with an http
  // address still gets https.
  if (parts.m_nService == EqInternetService::https) flags |= kInternetFlagSecure;
  auto request = connection->fnOpenRequest(u"GET", parts.m_strObject, u"", u"", {u"*/*"}, flags, context, error);
  if (!request) return nullptr;
  // On a send failure the request is closed and null is returned, with `error` holding the send's
  // code.
  uint32_t e = request->fnSend(headers);
  if (error) *error = e;
  if (e != 0) {
    request->fnClose();
    return nullptr;
  }
  return request;
}

// ---------------------------------------------------------------------------
// Requests

struct CqHttpRequest::CqImpl {
  // A back pointer that stays valid because the request owns this object through m_pImpl.
  CqHttpRequest* m_pOwner = nullptr;
  std::shared_ptr<CqInternetSession> m_pSession;
  // Replaced at each fnSend, so timeouts, the agent and the proxy come from the latest session
  // settings at that moment.
  std::shared_ptr<const CqInternetSession::CqSettings> m_pSettings;
  // Each request has its own multi handle holding its single easy handle, so fnPump polls only
  // this transfer. Connections are reused only by this request's own redirects and resends.
  CURLM* m_multi = nullptr;
  CURL* m_easy = nullptr;
  curl_slist* m_pHeaderList = nullptr;
  // Set by fnOnClose, possibly from another thread, and read by fnPump, the write callback and
  // fnSend.
  std::atomic<bool> m_bCancel{false};

  std::string m_strUrl;
  std::string m_strServer;
  std::string m_strVerb;
  std::string m_strReferrer;
  std::string m_strAccept;
  std::vector<uint8_t> m_body;  // sent with the request (a form, say)
  bool m_bHttp10 = false;
  bool m_bHttps = false;
  uint32_t m_nFlags = 0;
  std::string m_strUser, m_strPassword, m_strProxyUser, m_strProxyPassword;
  std::shared_ptr<const CqClientCertificate> m_pCertificate;
  // The session's check (taken when the request opens) and the request's
  // own: an address must pass both.
  CqAddressCheck m_fnSessionCheck;
  CqAddressCheck m_fnAddressCheck;
  // Set when the first send starts: the whole request ends by then.
  std::optional<Clock::time_point> m_deadline;
  // The server lower-cased plus ":port", e.g. "Example.COM" on 443 gives "example.com:443". This
  // keys the per-server slot count.
  std::string m_strSlotKey;
  // Atomic so that a release from a closing thread and one from the reading thread happen only
  // once, through exchange in fnReleaseSlot.
  std::atomic<bool> m_bHoldsSlot{false};

  bool m_bAdded = false;
  bool m_bDone = false;
  CURLcode m_nResult = CURLE_OK;
  // Bytes from m_nOffset to the end are received but unread. fnKeep appends, fnRead advances the
  // offset.
  std::vector<uint8_t> m_buffer;
  size_t m_nOffset = 0;
  uint8_t* m_pDirect = nullptr;  // the buffer of a read in progress
  size_t m_nDirectRoom = 0;
  size_t m_nDirectUsed = 0;
  // Set when the write callback paused libcurl. fnPump resumes the transfer once the reader has
  // drained m_buffer.
  bool m_bCurlPaused = false;
  // Set by fnSend once an answer or the synthetic 407 is available. Status, header and read calls
  // refuse to work until then.
  bool m_bAnswered = false;
  // Non-zero (407) only when a proxy refused the tunnel. It then stands in for the response
  // status, and no headers or body are reported.
  uint32_t m_nSyntheticStatus = 0;
  // Parsed from each status line. Redirects, interim responses and proxy answers each start a new
  // block, so m_headers holds only the last response's headers.
  long m_nHeaderStatus = 0;
  std::vector<std::pair<std::string, std::string>> m_headers;
  std::string m_strLocation;
  // The error of an address the check refused (0: none was).
  uint32_t m_nRefusedError = 0;
  bool m_bCertRequested = false;
  bool m_bNewConnection = false;
  std::string m_strConnectIp;
  // Updated by every callback and by resumes. fnPump measures the receive timeout from it.
  Clock::time_point m_lastActivity;

  // The easy handle must leave the multi handle before either is cleaned up. A slot still held is
  // given back, and both passwords are wiped before their memory is freed.
  ~CqImpl() {
    if (m_multi && m_easy && m_bAdded) curl_multi_remove_handle(m_multi, m_easy);
    if (m_easy) curl_easy_cleanup(m_easy);
    if (m_multi) curl_multi_cleanup(m_multi);
    if (m_pHeaderList) curl_slist_free_all(m_pHeaderList);
    fnReleaseSlot();
    if (!m_strPassword.empty()) OPENSSL_cleanse(m_strPassword.data(), m_strPassword.size());
    if (!m_strProxyPassword.empty()) OPENSSL_cleanse(m_strProxyPassword.data(), m_strProxyPassword.size());
  }

  // Safe from any thread: the slot is given back once.
  void fnReleaseSlot() {
    if (m_bHoldsSlot.exchange(false)) CqServerSlots::fnGet().fnRelease(m_strSlotKey);
  }

  size_t fnBuffered() const { return m_buffer.size() - m_nOffset; }

  void fnNotify(uint32_t status, std::string_view info) {
    m_pSession->fnNotify(m_pOwner->fnGetContext(), status, fnUtf8ToUtf16(info));
  }

  // Keeps body bytes the reader has not taken yet.
  void fnKeep(const uint8_t* bytes, size_t count) {
    // Once the reader has taken everything, the buffer restarts at zero instead of growing.
    // Otherwise the unread bytes are kept and the new ones are appended after them.
    if (m_nOffset == m_buffer.size()) {
      m_buffer.clear();
      m_nOffset = 0;
    }
    m_buffer.insert(m_buffer.end(), bytes, bytes + count);
  }

  // Returning `total` accepts the chunk. Returning 0 on cancel makes libcurl end the transfer with
  // CURLE_WRITE_ERROR, which fnMapResult reports as cancelled.
  static size_t fnWriteCallback(char* data, size_t size, size_t count, void* user) {
    auto* d = static_cast<CqImpl*>(user);
    const size_t total = size * count;
    if (d->m_bCancel.load()) return 0;
    const auto* bytes = reinterpret_cast<const uint8_t*>(data);
    size_t taken = 0;
    if (d->m_pDirect) {
      // A reader is waiting with its own buffer: fill it first.
      taken = std::min(total, d->m_nDirectRoom - d->m_nDirectUsed);
      if (taken) std::memcpy(d->m_pDirect + d->m_nDirectUsed, bytes, taken);
      d->m_nDirectUsed += taken;
    }
    if (taken < total) {
      // A paused chunk comes again whole, so only one the reader has not
      // touched may be held back.
      if (taken == 0 && d->fnBuffered() >= kPauseBytes) {
        d->m_bCurlPaused = true;
        return CURL_WRITEFUNC_PAUSE;
      }
      d->fnKeep(bytes + taken, total - taken);
    }
    d->m_lastActivity = Clock::now();
    return total;
  }

  // Each call carries one header line with its line ending. A status line starts a new response
  // and resets the headers and Location gathered so far.
  static size_t fnHeaderCallback(char* data, size_t size, size_t count, void* user) {
    auto* d = static_cast<CqImpl*>(user);
    const size_t total = size * count;
    std::string_view line(data, total);
    d->m_lastActivity = Clock::now();
    if (line.rfind("HTTP/", 0) == 0) {
      d->m_headers.clear();
      d->m_strLocation.clear();
      const size_t blank = line.find(' ');
      // The three characters after the first space: "HTTP/1.1 302 Found" gives 302 and "HTTP/2
      // 200" gives 200. A line without a space gives 0.
      d->m_nHeaderStatus = blank == std::string_view::npos ? 0 : std::strtol(std::string(line.substr(blank + 1, 3)).c_str(), nullptr, 10);
      return total;
    }
    std::string_view trimmed = fnTrim(line);
    if (trimmed.empty()) {
      // A blank line ends a header block, so the status and Location of that response are complete
      // here.
      const long s = d->m_nHeaderStatus;
      // libcurl follows the first Location of any 3xx answer: that address
      // is checked here, before anything connects to it.
      if (s >= 300 && s < 400 && !(d->m_nFlags & kInternetFlagNoAutoRedirect) && !d->m_strLocation.empty()) {
        // On refusal, returning 0 makes libcurl abort. m_nRefusedError is then reported by fnSend
        // before any libcurl result.
        const std::string next = d->fnResolveLocation();
        if (!d->fnAllows(next)) {
          d->m_nRefusedError = kHttpErrorRedirectFailed;
          return 0;  // ends the transfer
        }
        // Only these codes are announced as redirects. A 300 with a Location is still checked but
        // is not announced.
        const bool redirect = s == 301 || s == 302 || s == 303 || s == 307 || s == 308;
        if (redirect) d->fnNotify(kInternetStatusRedirect, next);
      }
      return total;
    }
    const size_t colon = trimmed.find(':');
    if (colon != std::string_view::npos) {
      std::string name(fnTrim(trimmed.substr(0, colon)));
      std::string value(fnTrim(trimmed.substr(colon + 1)));
      // Header names are compared without regard to case. A line without a colon is not stored.
      if (fnEqualNoCase(name, "Location") && d->m_strLocation.empty()) d->m_strLocation = value;
      d->m_headers.emplace_back(std::move(name), std::move(value));
    }
    return total;
  }

  std::string fnResolveLocation() const {
    char* current = nullptr;
    curl_easy_getinfo(m_easy, CURLINFO_EFFECTIVE_URL, &current);
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> h(curl_url(), &curl_url_cleanup);
    if (!h || !current) return m_strLocation;
    if (curl_url_set(h.get(), CURLUPART_URL, current, 0) != CURLUE_OK ||
        curl_url_set(h.get(), CURLUPART_URL, m_strLocation.c_str(), CURLU_ALLOW_SPACE) != CURLUE_OK)
      return m_strLocation;
    char* resolved = nullptr;
    if (curl_url_get(h.get(), CURLUPART_URL, &resolved, 0) != CURLUE_OK || !resolved) return m_strLocation;
    std::string s(resolved);
    curl_free(resolved);
    return s;
  }

  static curl_socket_t fnOpenSocket(void* user, curlsocktype, curl_sockaddr* address) {
    auto* d = static_cast<CqImpl*>(user);
    // A refused address is never connected to.
    if (!d->fnAllowsCurrent()) return CURL_SOCKET_BAD;
    // libcurl calls this for every address it tries. Returning CURL_SOCKET_BAD makes that attempt
    // fail without a connection, and the refusal recorded by fnAllowsCurrent decides the error
    // reported.
    char ip[INET6_ADDRSTRLEN] = "";
    if (address->family == AF_INET)
      inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(&address->addr)->sin_addr, ip, sizeof ip);
    else if (address->family == AF_INET6)
      inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(&address->addr)->sin6_addr, ip, sizeof ip);
    // All three statuses are reported together at socket creation. The IP is empty for a family
    // other than IPv4 or IPv6.
    d->fnNotify(kInternetStatusResolvingName, d->m_strServer);
    d->fnNotify(kInternetStatusNameResolved, ip);
    d->fnNotify(kInternetStatusConnectingToServer, ip);
    d->m_bNewConnection = true;
    d->m_strConnectIp = ip;
    // SOCK_CLOEXEC keeps the socket from being inherited across exec.
    return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
  }

  // Whether both checks let the address through (true without checks).
  bool fnAllows(std::string_view url) const {
    // Without any check, the address is never converted to UTF-16.
    if (!m_fnSessionCheck && !m_fnAddressCheck) return true;
    const std::u16string address = fnUtf8ToUtf16(url);
    // Both checks receive the whole address in UTF-16. The session's check runs first, and a
    // refusal there skips the request's check.
    return (!m_fnSessionCheck || m_fnSessionCheck(address)) && (!m_fnAddressCheck || m_fnAddressCheck(address));
  }

  // The address libcurl is about to go to, whatever led there: its last
  // look, asked before a connection to it is opened and again before a
  // request goes out on a connection kept from an earlier hop. False (the
  // refusal noted) when the checks refuse it.
  bool fnAllowsCurrent() {
    // Checks the effective address, which after a followed redirect is the new target, not the one
    // the request was opened with.
    if (!m_fnSessionCheck && !m_fnAddressCheck) return true;
    char* url = nullptr;
    long redirects = 0;
    curl_easy_getinfo(m_easy, CURLINFO_EFFECTIVE_URL, &url);
    curl_easy_getinfo(m_easy, CURLINFO_REDIRECT_COUNT, &redirects);
    if (url && fnAllows(url)) return true;
    // The code tells the two cases apart: a refusal before any redirect is an invalid address, a
    // refusal after one is a failed redirect.
    m_nRefusedError = redirects > 0 ? kHttpErrorRedirectFailed : kInternetErrorInvalidUrl;
    return false;
  }

  // libcurl calls this before each request is sent, on new and reused connections alike. The
  // "connected" status is reported once per connection that fnOpenSocket opened.
  static int fnPrereq(void* user, char*, char*, int, int) {
    auto* d = static_cast<CqImpl*>(user);
    if (!d->fnAllowsCurrent()) return CURL_PREREQFUNC_ABORT;
    if (d->m_bNewConnection) {
      d->m_bNewConnection = false;
      d->fnNotify(kInternetStatusConnectedToServer, d->m_strConnectIp);
    }
    return CURL_PREREQFUNC_OK;
  }

  static int fnClientCertCallback(SSL* ssl, X509**, EVP_PKEY**) {
    // Called only when the server asks for a certificate and none is set.
    if (auto* d = static_cast<CqImpl*>(SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), fnSslCtxIndex())))
      d->m_bCertRequested = true;
    // Returning 0 tells OpenSSL that no certificate is supplied, so the handshake goes on without
    // one. fnSend then reports that a client certificate is needed.
    return 0;
  }

  // libcurl calls this with each new TLS context before the handshake. A CA file that fails to
  // load aborts the transfer, which fnMapResult reports as an invalid CA.
  static CURLcode fnSslCtx(CURL*, void* sslctx, void* user) {
    auto* d = static_cast<CqImpl*>(user);
    auto* ctx = static_cast<SSL_CTX*>(sslctx);
    if (!d->m_pSettings->m_strCaBundle.empty() &&
        X509_STORE_load_file(SSL_CTX_get_cert_store(ctx), d->m_pSettings->m_strCaBundle.c_str()) != 1)
      return CURLE_SSL_CACERT_BADFILE;
    // Stored so that fnClientCertCallback, which receives only the SSL object, can find this
    // request.
    SSL_CTX_set_ex_data(ctx, fnSslCtxIndex(), d);
    SSL_CTX_set_client_cert_cb(ctx, &fnClientCertCallback);
    return CURLE_OK;
  }

  // Run before every send: it takes the easy handle out of the multi handle so it can be added
  // again, and it clears all per-response state. The deadline, the slot and the body are kept.
  void fnResetTransfer() {
    if (m_bAdded) curl_multi_remove_handle(m_multi, m_easy);
    m_bAdded = false;
    m_bDone = false;
    m_nResult = CURLE_OK;
    m_buffer.clear();
    m_nOffset = 0;
    m_bCurlPaused = false;
    m_bAnswered = false;
    m_nSyntheticStatus = 0;
    m_nHeaderStatus = 0;
    m_headers.clear();
    m_strLocation.clear();
    m_nRefusedError = 0;
    m_bCertRequested = false;
    m_bNewConnection = false;
  }

  uint32_t fnConfigure(std::u16string_view extraHeaders) {
    CURL* e = m_easy;
    // Clears the options of an earlier send, so a resend starts from only what is set below.
    curl_easy_reset(e);
    if (m_pHeaderList) curl_slist_free_all(m_pHeaderList);
    m_pHeaderList = nullptr;
    // If an append fails, the earlier list is kept and only that header is lost.
    auto add = [&](const std::string& line) {
      if (curl_slist* l = curl_slist_append(m_pHeaderList, line.c_str())) m_pHeaderList = l;
    };
    if (!m_strAccept.empty()) add("Accept: " + m_strAccept);
    if (m_nFlags & kInternetFlagPragmaNoCache) add("Pragma: no-cache");
    {
      // One header per line; CR and LF never travel inside a header.
      std::string text = fnToUtf8(extraHeaders);
      size_t start = 0;
      while (start < text.size()) {
        // Splits on CR or LF: "A: 1\r\nB: 2" gives "A: 1" and "B: 2", with the empty piece between
        // CR and LF skipped. A piece without ':' is dropped.
        size_t end = text.find_first_of("\r\n", start);
        if (end == std::string::npos) end = text.size();
        std::string_view line = fnTrim(std::string_view(text).substr(start, end - start));
        if (!line.empty() && line.find(':') != std::string_view::npos && line.find('\0') == std::string_view::npos)
          add(std::string(line));
        start = end + 1;
      }
    }
    curl_easy_setopt(e, CURLOPT_URL, m_strUrl.c_str());
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_PATH_AS_IS, 1L);
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    // An https request may be redirected only to https, and an http one to either. A refused
    // https-to-http hop surfaces as CURLE_UNSUPPORTED_PROTOCOL in fnMapResult.
    curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, m_bHttps ? "https" : "http,https");
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, (m_nFlags & kInternetFlagNoAutoRedirect) ? 0L : 1L);
    // An eleventh redirect ends the transfer with CURLE_TOO_MANY_REDIRECTS, which is reported as a
    // failed redirect.
    curl_easy_setopt(e, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(e, CURLOPT_HTTP_VERSION, m_bHttp10 ? CURL_HTTP_VERSION_1_0 : CURL_HTTP_VERSION_1_1);
    curl_easy_setopt(e, CURLOPT_USERAGENT, m_pSettings->m_strAgent.c_str());
    if (!m_strReferrer.empty()) curl_easy_setopt(e, CURLOPT_REFERER, m_strReferrer.c_str());
    // CURLOPT_POSTFIELDS points into m_body without copying it, so m_body must stay unchanged
    // until the transfer ends. fnSend fills it before calling this.
    if (!m_body.empty()) {
      // libcurl then sends POST; another verb is kept as the request's own.
      curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(m_body.size()));
      curl_easy_setopt(e, CURLOPT_POSTFIELDS, m_body.data());
      if (!fnEqualNoCase(m_strVerb, "POST")) curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, m_strVerb.c_str());
      // The body goes at once, without waiting for a "100 Continue".
      add("Expect:");
    } else if (fnEqualNoCase(m_strVerb, "HEAD")) {
      // A HEAD without a body asks libcurl not to read a body at all.
      curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
    } else if (!fnEqualNoCase(m_strVerb, "GET")) {
      curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, m_strVerb.c_str());
    }
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, m_pHeaderList);
    switch (m_pSettings->m_nAccess) {
      case EqInternetAccess::preconfig:
        break;  // libcurl reads http_proxy, https_proxy and no_proxy
      case EqInternetAccess::direct:
        // An empty proxy string turns off any proxy, including one from the environment.
        curl_easy_setopt(e, CURLOPT_PROXY, "");
        break;
      case EqInternetAccess::proxy:
        // The proxy for the request's scheme is used. If none was given for that scheme, the
        // string is empty and no proxy is used.
        curl_easy_setopt(e, CURLOPT_PROXY,
                         (m_bHttps ? m_pSettings->m_strProxyHttps : m_pSettings->m_strProxyHttp).c_str());
        break;
    }
    if (!m_strUser.empty()) {
      curl_easy_setopt(e, CURLOPT_USERNAME, m_strUser.c_str());
      curl_easy_setopt(e, CURLOPT_PASSWORD, m_strPassword.c_str());
      // Basic and Digest are both allowed, and libcurl chooses between them from the server's
      // challenge.
      curl_easy_setopt(e, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC | CURLAUTH_DIGEST));
    }
    if (!m_strProxyUser.empty()) {
      curl_easy_setopt(e, CURLOPT_PROXYUSERNAME, m_strProxyUser.c_str());
      curl_easy_setopt(e, CURLOPT_PROXYPASSWORD, m_strProxyPassword.c_str());
      curl_easy_setopt(e, CURLOPT_PROXYAUTH, static_cast<long>(CURLAUTH_BASIC | CURLAUTH_DIGEST));
    }
    // Verification stays on whatever else is set.
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(e, CURLOPT_PROXY_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(e, CURLOPT_PROXY_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(e, CURLOPT_SSL_CTX_FUNCTION, &CqImpl::fnSslCtx);
    curl_easy_setopt(e, CURLOPT_SSL_CTX_DATA, this);
    if (m_pCertificate) {
      // CURL_BLOB_COPY makes libcurl copy the bytes, so these local blobs may go out of scope
      // after the calls.
      curl_blob cert{const_cast<char*>(m_pCertificate->fnCertificate().data()), m_pCertificate->fnCertificate().size(),
                     CURL_BLOB_COPY};
      curl_blob key{const_cast<char*>(m_pCertificate->fnKey().data()), m_pCertificate->fnKey().size(), CURL_BLOB_COPY};
      curl_easy_setopt(e, CURLOPT_SSLCERT_BLOB, &cert);
      curl_easy_setopt(e, CURLOPT_SSLCERTTYPE, "PEM");
      curl_easy_setopt(e, CURLOPT_SSLKEY_BLOB, &key);
      curl_easy_setopt(e, CURLOPT_SSLKEYTYPE, "PEM");
    }
    // Only connecting is timed by libcurl. The receive timeout and the overall deadline are
    // enforced by fnPump.
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(m_pSettings->m_nConnectMs));
    // Large receives: on a fast link every receive costs a system call and a
    // poll, and the callers read in blocks of their own anyway.
    curl_easy_setopt(e, CURLOPT_BUFFERSIZE, kReceiveBytes);
    // Every callback gets `this`, so this object must outlive the transfer. The destructor removes
    // the easy handle before it goes.
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &CqImpl::fnWriteCallback);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &CqImpl::fnHeaderCallback);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(e, CURLOPT_OPENSOCKETFUNCTION, &CqImpl::fnOpenSocket);
    curl_easy_setopt(e, CURLOPT_OPENSOCKETDATA, this);
    curl_easy_setopt(e, CURLOPT_PREREQFUNCTION, &CqImpl::fnPrereq);
    curl_easy_setopt(e, CURLOPT_PREREQDATA, this);
    return 0;
  }

  // Drives the transfer until `ready` holds, the transfer ends, the handle is
  // closed or no data came for the receive timeout.
  template <typename Ready>
  uint32_t fnPump(Ready ready) {
    // Each pass resumes a drained pause, runs libcurl, collects completion, then checks
    // cancellation, the deadline, readiness and idleness before polling. The poll lasts at most
    // the remaining idle time, 1 s and the time left to the deadline, plus 1 ms so that a
    // remainder rounding down to 0 ms does not spin.
    for (;;) {
      if (m_bCancel.load()) return kInternetErrorOperationCancelled;
      // Resumes only after the reader has taken every buffered byte. Resetting m_lastActivity
      // keeps paused time from counting as idle.
      if (m_bCurlPaused && fnBuffered() == 0) {
        m_bCurlPaused = false;
        m_lastActivity = Clock::now();
        curl_easy_pause(m_easy, CURLPAUSE_CONT);
      }
      int running = 0;
      // libcurl runs the write, header, socket and prereq callbacks on this thread, inside this
      // call.
      if (curl_multi_perform(m_multi, &running) != CURLM_OK) return kInternetErrorInternalError;
      int queued = 0;
      while (CURLMsg* msg = curl_multi_info_read(m_multi, &queued)) {
        // Only this request's handle is in the multi handle, but the check keeps another message
        // from being taken as its completion.
        if (msg->msg == CURLMSG_DONE && msg->easy_handle == m_easy) {
          m_bDone = true;
          m_nResult = msg->data.result;
        }
      }
      if (m_bCancel.load()) return kInternetErrorOperationCancelled;
      // Past the deadline nothing more counts, whatever has come meanwhile.
      const auto now = Clock::now();
      if (m_deadline && now >= *m_deadline) return kInternetErrorTimeout;
      // Readiness is tested before idleness, so data already waiting is never lost to a receive
      // timeout.
      if (ready() || m_bDone) return 0;
      const auto idle = now - m_lastActivity;
      const auto limit = std::chrono::milliseconds(m_pSettings->m_nReceiveMs);
      if (idle >= limit) return kInternetErrorTimeout;
      // For example, with a 60000 ms limit and 59500 ms idle, the wait is 500 ms and the poll is
      // given 501 ms.
      auto wait = std::min<Clock::duration>(limit - idle, 1s);
      if (m_deadline) wait = std::min<Clock::duration>(wait, *m_deadline - now);
      // curl_multi_wakeup from fnOnClose ends this wait early.
      curl_multi_poll(m_multi, nullptr, 0,
                      static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(wait).count()) + 1,
                      nullptr);
    }
  }

  bool fnPastDeadline() const { return m_deadline && Clock::now() >= *m_deadline; }

  // A refusal by the address checks outranks whatever libcurl reports, since the abort it caused
  // shows up as an unrelated error.
  uint32_t fnMapResult() const {
    if (m_nRefusedError) return m_nRefusedError;
    switch (m_nResult) {
      case CURLE_OK:
        return 0;
      case CURLE_COULDNT_RESOLVE_HOST:
      case CURLE_COULDNT_RESOLVE_PROXY:
        return kInternetErrorNameNotResolved;
      case CURLE_COULDNT_CONNECT:
        return kInternetErrorCannotConnect;
      case CURLE_OPERATION_TIMEDOUT:
        return kInternetErrorTimeout;
      case CURLE_PEER_FAILED_VERIFICATION: {
        long verify = 0;
        curl_easy_getinfo(m_easy, CURLINFO_SSL_VERIFYRESULT, &verify);
        // libcurl checks the name itself, after a chain that verified and
        // before it stores that result: its placeholder (unspecified) is
        // what a certificate for another host leaves.
        if (verify == X509_V_OK || verify == X509_V_ERR_UNSPECIFIED || verify == X509_V_ERR_HOSTNAME_MISMATCH ||
            verify == X509_V_ERR_IP_ADDRESS_MISMATCH)
          return kInternetErrorSecCertCnInvalid;
        if (verify == X509_V_ERR_CERT_HAS_EXPIRED || verify == X509_V_ERR_CERT_NOT_YET_VALID)
          return kInternetErrorSecCertDateInvalid;
        return kInternetErrorInvalidCa;
      }
      case CURLE_SSL_CACERT_BADFILE:
        return kInternetErrorInvalidCa;
      case CURLE_SSL_CONNECT_ERROR:
      case CURLE_SSL_CERTPROBLEM:
      case CURLE_SSL_CIPHER:
      case CURLE_SSL_ENGINE_NOTFOUND:
      case CURLE_SSL_ENGINE_SETFAILED:
      case CURLE_SSL_CLIENTCERT:
        return kInternetErrorSecurityChannelError;
      case CURLE_SEND_ERROR:
      case CURLE_RECV_ERROR:
      case CURLE_GOT_NOTHING:
      case CURLE_PARTIAL_FILE:
        return kInternetErrorConnectionAborted;
      case CURLE_TOO_MANY_REDIRECTS:
        return kHttpErrorRedirectFailed;
      case CURLE_UNSUPPORTED_PROTOCOL:
        // With redirects from https limited to https, this is reported as a refused
        // secure-to-plain redirect for an https request and as a failed redirect otherwise.
        return m_bHttps ? kInternetErrorHttpsToHttpOnRedir : kHttpErrorRedirectFailed;
      case CURLE_URL_MALFORMAT:
        return kInternetErrorInvalidUrl;
      case CURLE_OUT_OF_MEMORY:
        return kErrorNotEnoughMemory;
      case CURLE_WEIRD_SERVER_REPLY:
        return kHttpErrorInvalidServerResponse;
      case CURLE_WRITE_ERROR:
      case CURLE_ABORTED_BY_CALLBACK:
        // A write error comes from the write callback returning 0 on cancel, and an abort by
        // callback from fnPrereq. Outside a cancellation both are internal errors.
        return m_bCancel.load() ? kInternetErrorOperationCancelled : kInternetErrorInternalError;
      default:
        return kInternetErrorInternalError;
    }
  }
};

// Builds the full request without any network activity. It fails with an invalid handle on a
// closed connection, out of memory when libcurl handles cannot be made, and an invalid parameter
// for a verb containing whitespace.
std::shared_ptr<CqHttpRequest> CqInternetConnection::fnOpenRequest(std::u16string_view verb, std::u16string_view object,
                                                                   std::u16string_view version,
                                                                   std::u16string_view referrer,
                                                                   const std::vector<std::u16string>& acceptTypes,
                                                                   uint32_t flags, uintptr_t context, uint32_t* error) {
  auto fail = [&](uint32_t e) -> std::shared_ptr<CqHttpRequest> {
    if (error) *error = e;
    return nullptr;
  };
  if (fnIsClosed()) return fail(kErrorInvalidHandle);
  std::shared_ptr<CqHttpRequest> request(new CqHttpRequest());
  request->m_pConnection = std::static_pointer_cast<CqInternetConnection>(shared_from_this());
  request->m_nContext = context;
  auto impl = std::make_unique<CqHttpRequest::CqImpl>();
  impl->m_pOwner = request.get();
  impl->m_pSession = m_pSession;
  impl->m_pSettings = m_pSession->fnGetSettings();
  impl->m_fnSessionCheck = impl->m_pSettings->m_fnAddressCheck;
  impl->m_multi = curl_multi_init();
  impl->m_easy = curl_easy_init();
  if (!impl->m_multi || !impl->m_easy) return fail(kErrorNotEnoughMemory);
  impl->m_bHttps = (flags & kInternetFlagSecure) != 0;
  impl->m_nFlags = flags;
  impl->m_strServer = fnToUtf8(m_strServer);
  const std::string host = impl->m_strServer.find(':') != std::string::npos ? "[" + impl->m_strServer + "]" : impl->m_strServer;
  impl->m_strUrl = std::string(impl->m_bHttps ? "https://" : "http://") + host + ":" + std::to_string(m_nPort) +
                   fnEscapeObject(fnToUtf8(object));
  // An empty verb means GET. Other verbs are kept as given, e.g. "delete" is not changed to
  // "DELETE".
  impl->m_strVerb = verb.empty() ? "GET" : fnToUtf8(verb);
  if (impl->m_strVerb.find_first_of(" \r\n\t") != std::string::npos) return fail(kErrorInvalidParameter);
  // Only exactly "HTTP/1.0" selects HTTP/1.0. Anything else, including an empty string, uses 1.1.
  impl->m_bHttp10 = version == u"HTTP/1.0";
  impl->m_strReferrer = fnToUtf8(referrer);
  // A referrer containing CR or LF is dropped entirely rather than cut.
  if (impl->m_strReferrer.find_first_of("\r\n") != std::string::npos) impl->m_strReferrer.clear();
  for (const auto& type : acceptTypes) {
    std::string t = fnToUtf8(type);
    if (t.empty() || t.find_first_of("\r\n") != std::string::npos) continue;
    if (!impl->m_strAccept.empty()) impl->m_strAccept += ", ";
    impl->m_strAccept += t;
  }
  // The connection's credentials are copied in. The request's own setters can replace them before
  // fnSend.
  impl->m_strUser = fnToUtf8(m_strUserName);
  impl->m_strPassword = fnToUtf8(m_strPassword);
  std::string slotKey = impl->m_strServer;
  std::transform(slotKey.begin(), slotKey.end(), slotKey.begin(), [](char c) { return fnAsciiLower(c); });
  // IPv6 hosts stay without brackets here, e.g. "::1:80".
  impl->m_strSlotKey = slotKey + ":" + std::to_string(m_nPort);
  request->m_strUrl = fnUtf8ToUtf16(impl->m_strUrl);
  request->m_pImpl = std::move(impl);
  fnAddChild(request);
  if (error) *error = 0;
  return request;
}

CqHttpRequest::~CqHttpRequest() = default;

// Runs once, from fnClose, possibly on another thread while fnSend or fnRead is pumping. Setting
// the flag and waking the poll makes that pump return cancelled.
void CqHttpRequest::fnOnClose() {
  if (!m_pImpl) return;
  m_pImpl->m_bCancel.store(true);
  curl_multi_wakeup(m_pImpl->m_multi);
  // A closed request holds no connection slot, even while someone still
  // holds the object.
  m_pImpl->fnReleaseSlot();
  // Wakes other requests waiting in fnAcquire, so one may take the slot just freed.
  CqServerSlots::fnGet().fnWake();
}

// The pointer-to-member selects which of the four credential strings to replace, so all four
// setters share one path. The old value is wiped before it is replaced.
uint32_t CqHttpRequest::fnSetCredential(std::string CqImpl::*field, std::u16string_view text) {
  if (fnIsClosed()) return kErrorInvalidHandle;
  std::string& value = m_pImpl.get()->*field;
  // A replaced password leaves no copy behind.
  if (!value.empty()) OPENSSL_cleanse(value.data(), value.size());
  value = fnToUtf8(text);
  return 0;
}

uint32_t CqHttpRequest::fnSetUserName(std::u16string_view name) { return fnSetCredential(&CqImpl::m_strUser, name); }

uint32_t CqHttpRequest::fnSetPassword(std::u16string_view password) {
  return fnSetCredential(&CqImpl::m_strPassword, password);
}

uint32_t CqHttpRequest::fnSetProxyUserName(std::u16string_view name) {
  return fnSetCredential(&CqImpl::m_strProxyUser, name);
}

uint32_t CqHttpRequest::fnSetProxyPassword(std::u16string_view password) {
  return fnSetCredential(&CqImpl::m_strProxyPassword, password);
}

// The certificate is shared, so one loaded object can serve many requests. It takes effect at the
// next fnSend.
uint32_t CqHttpRequest::fnSetClientCertificate(std::shared_ptr<const CqClientCertificate> certificate) {
  if (fnIsClosed()) return kErrorInvalidHandle;
  m_pImpl->m_pCertificate = std::move(certificate);
  return 0;
}

// It takes effect at the next fnSend. Both this check and the session's must pass.
uint32_t CqHttpRequest::fnSetAddressCheck(CqAddressCheck check) {
  if (fnIsClosed()) return kErrorInvalidHandle;
  m_pImpl->m_fnAddressCheck = std::move(check);
  return 0;
}

// Order matters: check the address, take a slot, reset, configure, add and pump. It returns 0 once
// the first body byte or the end has arrived. A 4xx or 5xx answer still returns 0, and its status
// comes from fnQueryStatusCode.
uint32_t CqHttpRequest::fnSend(std::u16string_view headers, std::span<const uint8_t> body) {
  if (fnIsClosed()) return kInternetErrorOperationCancelled;
  CqImpl& d = *m_pImpl;
  // The opened address is checked before a slot is taken, so a refused request never waits for
  // one.
  if (!d.fnAllows(d.m_strUrl)) return kInternetErrorInvalidUrl;
  // A resend without a body clears any earlier body, which also changes the verb setup in
  // fnConfigure.
  d.m_body.assign(body.begin(), body.end());
  d.m_pSettings = d.m_pSession->fnGetSettings();
  // A request sent again (new credentials) stays within its first deadline.
  if (!d.m_deadline && d.m_pSettings->m_nDeadlineMs)
    d.m_deadline = Clock::now() + std::chrono::milliseconds(d.m_pSettings->m_nDeadlineMs);
  // A resend keeps the slot it already holds, so it never waits behind other requests to the same
  // server.
  if (!d.m_bHoldsSlot.load()) {
    if (const uint32_t e = CqServerSlots::fnGet().fnAcquire(d.m_strSlotKey, d.m_bCancel, d.m_deadline)) return e;
    d.m_bHoldsSlot.store(true);
    // A close that came meanwhile found no slot to give back.
    if (d.m_bCancel.load()) {
      d.fnReleaseSlot();
      return kInternetErrorOperationCancelled;
    }
  }
  d.fnResetTransfer();
  if (uint32_t e = d.fnConfigure(headers)) return e;
  if (curl_multi_add_handle(d.m_multi, d.m_easy) != CURLM_OK) return kInternetErrorInternalError;
  d.m_bAdded = true;
  d.m_lastActivity = Clock::now();
  // Readiness is the first buffered body byte, and headers always end before the body, so they are
  // complete by then.
  if (uint32_t e = d.fnPump([&] { return d.fnBuffered() > 0; })) return e;
  if (d.m_nRefusedError) return d.m_nRefusedError;
  // Tested before libcurl's result, so a handshake that failed after the server asked for a
  // certificate is reported as needing one.
  if (d.m_bCertRequested && !d.m_pCertificate) return kInternetErrorClientAuthCertNeeded;
  if (d.m_bDone && d.m_nResult != CURLE_OK) {
    long connectCode = 0;
    // The code the proxy gave to the CONNECT request, which is 0 when no tunnel was attempted.
    curl_easy_getinfo(d.m_easy, CURLINFO_HTTP_CONNECTCODE, &connectCode);
    if (connectCode == 407) {
      // The proxy refused the tunnel: answer like a proxy that refused the
      // request itself.
      d.m_nSyntheticStatus = 407;
      d.m_bAnswered = true;
      return 0;
    }
    return d.fnMapResult();
  }
  // Success, or a transfer still running with body bytes waiting in m_buffer for fnRead.
  d.m_bAnswered = true;
  return 0;
}

// Reports the status of the last response in a redirect chain, or the synthetic 407.
uint32_t CqHttpRequest::fnQueryStatusCode(uint32_t& code) const {
  const CqImpl& d = *m_pImpl;
  if (!d.m_bAnswered) return kHttpErrorHeaderNotFound;
  if (d.m_nSyntheticStatus) {
    code = d.m_nSyntheticStatus;
    return 0;
  }
  long status = 0;
  curl_easy_getinfo(d.m_easy, CURLINFO_RESPONSE_CODE, &status);
  // A transfer that ended without any status line reports the header as missing.
  if (status <= 0) return kHttpErrorHeaderNotFound;
  code = static_cast<uint32_t>(status);
  return 0;
}

// The first header with that name wins when several share it. There are none for the synthetic
// 407.
std::optional<std::string> CqHttpRequest::fnQueryHeader(std::string_view name) const {
  const CqImpl& d = *m_pImpl;
  if (!d.m_bAnswered || d.m_nSyntheticStatus) return std::nullopt;
  for (const auto& [n, v] : d.m_headers)
    if (fnEqualNoCase(n, name)) return v;
  return std::nullopt;
}

// Returns 0 with `read` set to 0 at the end of a body that completed, after a synthetic 407, and
// when `size` is 0. Otherwise it returns at least one byte or an error.
uint32_t CqHttpRequest::fnRead(void* buffer, size_t size, size_t& read) {
  read = 0;
  if (fnIsClosed()) return kInternetErrorOperationCancelled;
  CqImpl& d = *m_pImpl;
  if (!d.m_bAnswered) return kInternetErrorIncorrectHandleState;
  // The synthetic 407 has no body, so it reads as an immediate end.
  if (d.m_nSyntheticStatus) return 0;
  // However steadily the answer comes, it ends at the deadline.
  if (d.fnPastDeadline()) return kInternetErrorTimeout;
  // Bytes are written straight into the caller's buffer only when nothing is buffered, so earlier
  // bytes are always delivered first.
  if (d.fnBuffered() == 0 && !d.m_bDone && size > 0) {
    // Received bytes go straight into the caller's buffer.
    d.m_pDirect = static_cast<uint8_t*>(buffer);
    d.m_nDirectRoom = size;
    d.m_nDirectUsed = 0;
    const uint32_t e = d.fnPump([&] { return d.m_nDirectUsed > 0 || d.fnBuffered() > 0; });
    d.m_pDirect = nullptr;
    // Bytes already copied are returned with 0 even if the pump then failed, so none of them are
    // lost. The error is not returned with them.
    if (d.m_nDirectUsed > 0) {
      read = d.m_nDirectUsed;
      return 0;
    }
    if (e) return e;
  }
  if (const size_t n = std::min(size, d.fnBuffered())) {
    std::memcpy(buffer, d.m_buffer.data() + d.m_nOffset, n);
    d.m_nOffset += n;
    read = n;
    return 0;
  }
  // Reached only after the body has been fully taken. A failed transfer then reports its mapped
  // error, and a complete one returns 0.
  if (d.m_bDone) {
    // The slot is freed at the end of the body, so another request to the same server can start
    // while this object still exists.
    d.fnReleaseSlot();
    return d.fnMapResult();
  }
  // The pump returned with nothing to hand over and no end, e.g. when `size` is 0.
  return 0;
}

// The limit is process-wide and shared by all sessions. Values below 1 become 1.
void fnInternetSetMaxConnectionsPerServer(unsigned count) { CqServerSlots::fnGet().fnSetLimit(count); }
unsigned fnInternetGetMaxConnectionsPerServer() { return CqServerSlots::fnGet().fnGetLimit(); }

std::u16string fnInternetErrorText(uint32_t error) {
  static const std::map<uint32_t, std::u16string_view> texts = {
      {kErrorInvalidHandle, u"The handle is invalid."},
      {kErrorNotEnoughMemory, u"Not enough memory resources are available to process this command."},
      {kErrorOutOfMemory, u"Not enough memory resources are available to complete this operation."},
      {kErrorInvalidParameter, u"The parameter is incorrect."},
      {kErrorCancelled, u"The operation was canceled by the user."},
      {kInternetErrorTimeout, u"The operation timed out"},
      {kInternetErrorInternalError, u"An internal error occurred in the internet functions"},
      {kInternetErrorInvalidUrl, u"The URL is invalid"},
      {kInternetErrorUnrecognizedScheme, u"The URL does not use a recognized protocol"},
      {kInternetErrorNameNotResolved, u"The server name or address could not be resolved"},
      {kInternetErrorIncorrectPassword, u"The password is incorrect"},
      {kInternetErrorOperationCancelled, u"The operation was canceled"},
      {kInternetErrorIncorrectHandleState, u"The requested operation cannot be carried out in the handle's current state"},
      {kInternetErrorCannotConnect, u"A connection with the server could not be established"},
      {kInternetErrorConnectionAborted, u"The connection with the server was terminated abnormally"},
      {kInternetErrorConnectionReset, u"The connection with the server was reset"},
      {kInternetErrorForceRetry, u"The request must be sent again"},
      {kInternetErrorSecCertDateInvalid, u"The certificate date is invalid"},
      {kInternetErrorSecCertCnInvalid, u"The certificate's name does not match the server's name"},
      {kInternetErrorHttpsToHttpOnRedir, u"A redirect from a secure to a non-secure address was refused"},
      {kInternetErrorClientAuthCertNeeded, u"The server requests client authentication"},
      {kInternetErrorInvalidCa, u"The certificate authority is invalid or incorrect"},
      {kHttpErrorHeaderNotFound, u"The requested header could not be located"},
      {kHttpErrorInvalidServerResponse, u"The server response could not be parsed"},
      {kHttpErrorRedirectFailed, u"The redirection failed"},
      {kInternetErrorSecurityChannelError, u"A security channel error occurred"},
  };
  auto it = texts.find(error);
  // An unknown code gives an empty string.
  return it == texts.end() ? std::u16string() : std::u16string(it->second);
}

uint32_t fnInternetErrorDlg(CqInternetDialogHost* host, CqHttpRequest& request, uint32_t error, uint32_t flags) {
  // Without a host, the dialog counts as cancelled by the user.
  return host ? host->fnInternetErrorDlg(request, error, flags) : kErrorCancelled;
}
