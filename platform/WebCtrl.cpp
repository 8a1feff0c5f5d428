/*
 * A web-page control that fetches pages on worker threads and reports progress to its parent's
 * event sink on the UI thread. Navigate, Navigate2, GoBack, GoForward and Refresh all go through
 * fnStart. fnStart asks the sink first (except on a reload), abandons earlier fetches by bumping
 * m_nSerial, and starts a CqFetch thread whose result is posted back to the window handle.
 * fnFinish drops results whose serial no longer matches, then updates location, history and title
 * and raises the completion events. While the active driver plays pages, no thread starts;
 * fnPlayComplete, fnPlayError and fnPlayTitle post scripted results through the same path, and
 * each step is traced as a text line.
 */
#include "platform/WebCtrl.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>

#include "ControlList.h"
#include "platform/Driver.h"
#include "platform/EventSink.h"
#include "platform/Http.h"
#include "platform/Text.h"

namespace {

// A page is read up to this much; its title comes early anyway.
constexpr size_t kMostPageBytes = 4 << 20;

// Function-local static registry of live controls; the constructor adds, the destructor removes,
// and fnFind searches it by control ID.
CqControlList<CqWebCtrl>& fnControls() {
  static CqControlList<CqWebCtrl> controls;
  return controls;
}

// The sink is the parent window only if it implements CqEventSink; with a null result every event
// is skipped.
CqEventSink* fnSinkOf(const CqWnd& ctrl) { return dynamic_cast<CqEventSink*>(ctrl.fnGetParent()); }

// ASCII only, so bytes of multi-byte UTF-8 sequences pass through unchanged.
char fnLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Where `needle` (lower case) starts in `text`, ignoring ASCII case.
size_t fnFindNoCase(std::string_view text, std::string_view needle, size_t from) {
  // A plain scan; a start past the end yields npos. Only `text` is lowered, which is why the
  // needle must already be lower case.
  for (size_t i = from; i + needle.size() <= text.size(); ++i) {
    size_t k = 0;
    while (k < needle.size() && fnLower(text[i + k]) == needle[k]) ++k;
    if (k == needle.size()) return i;
  }
  return std::string_view::npos;
}

void fnAppendCodePoint(std::string& out, uint32_t cp) {
  // NUL, values past the Unicode range and lone surrogates become U+FFFD. Example: 0x1F600 gives
  // 0xF600, so the high unit is 0xD800+0x3D=0xD83D and the low unit is 0xDC00+0x200=0xDE00.
  if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
  const std::u16string one = cp < 0x10000 ? std::u16string(1, static_cast<char16_t>(cp))
                                          : std::u16string{static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)),
                                                           static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF))};
  out += fnUtf16ToUtf8(one);
}

std::string fnDecodeEntities(std::string_view text) {
  static const std::pair<std::string_view, char> named[] = {
      {"amp", '&'}, {"lt", '<'}, {"gt", '>'}, {"quot", '"'}, {"apos", '\''}, {"nbsp", ' '}};
  std::string out;
  for (size_t i = 0; i < text.size();) {
    if (text[i] != '&') {
      out += text[i++];
      continue;
    }
    const size_t semi = text.find(';', i);
    // An '&' with no ';' within 12 characters is copied literally, which bounds the entity name
    // length.
    if (semi == std::string_view::npos || semi - i > 12) {
      out += text[i++];
      continue;
    }
    const std::string_view name = text.substr(i + 1, semi - i - 1);
    bool done = false;
    // "&#;" has the one-character name "#", fails this test, finds no named match and is copied
    // literally.
    if (name.size() > 1 && name[0] == '#') {
      const bool hex = name[1] == 'x' || name[1] == 'X';
      const std::string_view digits = name.substr(hex ? 2 : 1);
      uint32_t cp = 0;
      // "&#x;" leaves no digits and is therefore rejected.
      bool ok = !digits.empty();
      for (char c : digits) {
        int v = c >= '0' && c <= '9' ? c - '0' : (hex && fnLower(c) >= 'a' && fnLower(c) <= 'f' ? fnLower(c) - 'a' + 10 : -1);
        // The range check runs before each multiply, so cp stays far inside uint32_t. A finished
        // value such as "&#1114112;" (0x110000) is still accepted here and becomes U+FFFD in
        // fnAppendCodePoint.
        if (v < 0 || cp > 0x10FFFF) {
          ok = false;
          break;
        }
        cp = cp * (hex ? 16 : 10) + static_cast<uint32_t>(v);
      }
      if (ok) {
        fnAppendCodePoint(out, cp);
        done = true;
      }
    } else {
      // nbsp maps to a plain blank, so the title's white-space folding removes it like any other
      // blank.
      for (const auto& [n, c] : named)
        if (name == n) {
          out += c;
          done = true;
        }
    }
    if (done) {
      i = semi + 1;
    } else {
      // Only the '&' is copied; the rest of an unknown entity is copied by later iterations.
      out += text[i++];
    }
  }
  return out;
}

std::string fnLineText(const std::u16string& text) { return fnDriverQuote(CqDriver::fnFolderText(text)); }

}  // namespace

// Returns the text of the first title element, entities decoded and blanks folded, or an empty
// string when no title tag is found.
std::u16string fnHtmlTitle(std::string_view html) {
  size_t at = 0;
  for (;;) {
    at = fnFindNoCase(html, "<title", at);
    if (at == std::string_view::npos) return {};
    const char next = at + 6 < html.size() ? html[at + 6] : '\0';
    // The tag name must end here, so "<titles>" is skipped and the search resumes after it;
    // attributes after a blank are allowed.
    if (next == '>' || next == ' ' || next == '\t' || next == '\r' || next == '\n' || next == '/') break;
    at += 6;
  }
  const size_t open = html.find('>', at);
  if (open == std::string_view::npos) return {};
  // Without a closing tag, the title runs to the end of the page.
  size_t close = fnFindNoCase(html, "</title", open + 1);
  if (close == std::string_view::npos) close = html.size();
  const std::string decoded = fnDecodeEntities(html.substr(open + 1, close - open - 1));
  // White space collapses to single blanks, none at either end.
  std::string text;
  bool blank = false;
  for (char c : decoded) {
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f') {
      // A pending blank is only written before a later character, and never while text is empty.
      // Example: "  a \n b " becomes "a b".
      blank = !text.empty();
      continue;
    }
    if (blank) text += ' ';
    blank = false;
    text += c;
  }
  return fnUtf8ToUtf16(text);
}

// One transfer on its worker thread.
struct CqWebCtrl::CqFetch {
  std::thread m_thread;
  // Set by the worker and read by fnJoinDone on the UI thread; m_mutex guards only m_bCancelled
  // and m_pSession.
  std::atomic<bool> m_bDone{false};
  std::mutex m_mutex;
  bool m_bCancelled = false;
  std::shared_ptr<CqInternetSession> m_pSession;

  // Called on the UI thread. The session is closed after the lock is released.
  void fnCancel() {
    std::shared_ptr<CqInternetSession> session;
    {
      std::lock_guard lock(m_mutex);
      m_bCancelled = true;
      session = m_pSession;
    }
    if (session) session->fnClose();
  }

  // Runs on the worker: fetches the page and says how it went.
  CqFetchResult fnRun(const std::u16string& url, const std::u16string& headers, const std::vector<uint8_t>& body,
                      const CqAddressCheck& check) {
    CqFetchResult result;
    CqUrlParts parts;
    if (!fnParseUrl(url, parts)) {
      result.m_nError = kNavigateErrorInvalidUrl;
      return result;
    }
    auto session = CqInternetSession::fnOpen(u"Mozilla/4.0 (compatible; MSIE 7.0; Tamso)", EqInternetAccess::preconfig, u"");
    {
      std::lock_guard lock(m_mutex);
      // The cancel flag and the session are checked under the same lock. A cancel before this
      // point stops the worker here; a cancel after it finds m_pSession and closes it.
      if (m_bCancelled || !session) {
        result.m_nError = kNavigateErrorCannotConnect;
        return result;
      }
      m_pSession = session;
    }
    uint32_t error = 0;
    auto connection = session->fnConnect(parts.m_strServer, parts.m_nPort, u"", u"", 0, &error);
    std::shared_ptr<CqHttpRequest> request;
    if (connection)
      request = connection->fnOpenRequest(body.empty() ? u"GET" : u"POST", parts.m_strObject, u"", u"", {},
                                          parts.m_nService == EqInternetService::https ? uint32_t{kInternetFlagSecure} : 0u, 0,
                                          &error);
    // The address check is installed before sending, and any error it returns stops the send.
    if (request && check) error = request->fnSetAddressCheck(check);
    if (request && !error) error = request->fnSend(headers, body);
    uint32_t status = 0;
    // Every failure before reading maps to one of two codes: an unresolved name gives NotFound,
    // anything else gives CannotConnect.
    if (!request || error || request->fnQueryStatusCode(status) != 0) {
      result.m_nError = error == kInternetErrorNameNotResolved ? kNavigateErrorNotFound : kNavigateErrorCannotConnect;
      return result;
    }
    std::string page;
    char block[16384];
    size_t read = 0;
    // Reading stops on a read error, on a zero-byte read, or at the size cap, which can be
    // exceeded by up to one block.
    while (page.size() < kMostPageBytes && request->fnRead(block, sizeof block, read) == 0 && read > 0)
      page.append(block, read);
    session->fnClose();
    // An HTTP status of 400 or more is reported as the error, yet the page's title is still taken.
    if (status >= 400) result.m_nError = static_cast<int>(status);
    result.m_strTitle = fnHtmlTitle(page);
    result.m_bHasTitle = !result.m_strTitle.empty();
    return result;
  }
};

CqWebCtrl::CqWebCtrl() { fnControls().fnAdd(this); }

// Unregisters, abandons so posted results are ignored, and cancels the sessions, then joins every
// thread, finished or not, before the window goes.
CqWebCtrl::~CqWebCtrl() {
  fnControls().fnRemove(this);
  fnAbandon();
  fnJoinDone(true);
  if (fnIsCreated()) DestroyWindow();
}

bool CqWebCtrl::fnCreate(const CqRect& rect, CqWnd* parent, int nID, bool visible) {
  return CqWnd::fnCreate(u"", WS_CHILD | (visible ? WS_VISIBLE : 0), rect, parent, 0, nID);
}

void CqWebCtrl::fnLine(const std::string& rest) const {
  if (CqDriver::fnGetActive()) CqDriver::fnTrace("web " + std::to_string(fnGetDlgCtrlID()) + " " + rest);
}

void CqWebCtrl::Navigate(std::u16string_view url) {
  fnLine("navigate " + fnLineText(std::u16string(url)));
  fnStart(std::u16string(url), {}, {}, true, -1);
}

void CqWebCtrl::Navigate2(std::u16string_view url, std::u16string_view headers, std::vector<uint8_t> postData) {
  if (postData.empty() && headers.empty()) {
    fnLine("navigate " + fnLineText(std::u16string(url)));
  } else {
    // Post bytes are traced as raw characters.
    const std::string body(postData.begin(), postData.end());
    fnLine("post " + fnLineText(std::u16string(url)) + " " + fnDriverQuote(headers) + " " + fnDriverQuote(body));
  }
  fnStart(std::u16string(url), std::u16string(headers), std::move(postData), true, -1);
}

void CqWebCtrl::GoBack() {
  fnLine("back");
  // m_nHistory indexes the current entry. Passing the target index makes fnFinish move the index
  // rather than append.
  if (m_nHistory > 0) fnStart(m_history[m_nHistory - 1], {}, {}, true, m_nHistory - 1);
}

void CqWebCtrl::GoForward() {
  fnLine("forward");
  if (m_nHistory >= 0 && m_nHistory + 1 < static_cast<int>(m_history.size()))
    fnStart(m_history[m_nHistory + 1], {}, {}, true, m_nHistory + 1);
}

void CqWebCtrl::Refresh() {
  fnLine("refresh");
  // A reload is no new navigation: BeforeNavigate2 is not asked.
  if (!m_strLocation.empty()) fnStart(m_strLocation, {}, {}, false, m_nHistory);
}

void CqWebCtrl::Stop() {
  fnLine("stop");
  // A Stop from inside OnBeforeNavigate2 makes fnStart treat that navigation as cancelled.
  if (m_bInBefore) m_bStopInBefore = true;
  fnAbandon();
}

void CqWebCtrl::fnSetBodyAttribute(std::u16string_view name, std::u16string_view value) {
  fnLine("body " + fnDriverQuote(name) + " " + fnDriverQuote(value));
  m_body[std::u16string(name)] = value;
}

std::u16string CqWebCtrl::fnGetBodyAttribute(std::u16string_view name) const {
  auto it = m_body.find(std::u16string(name));
  return it == m_body.end() ? std::u16string() : it->second;
}

void CqWebCtrl::fnAbandon() {
  // Threads are not joined here; fnJoinDone reaps them later.
  ++m_nSerial;  // results still on their way are dropped
  m_bBusy = false;
  m_strPending.clear();
  for (auto& fetch : m_fetches) fetch->fnCancel();
}

void CqWebCtrl::fnJoinDone(bool all) {
  std::erase_if(m_fetches, [all](std::unique_ptr<CqFetch>& fetch) {
    // With all false, only threads that have flagged done are joined, so their joins wait at most
    // for the lambda to return.
    if (!all && !fetch->m_bDone.load()) return false;
    if (fetch->m_thread.joinable()) fetch->m_thread.join();
    return true;
  });
}

void CqWebCtrl::fnStart(std::u16string url, std::u16string headers, std::vector<uint8_t> body, bool askFirst,
                        int historyTarget) {
  if (!fnIsCreated()) return;
  if (askFirst) {
    bool cancel = false;
    if (CqEventSink* sink = fnSinkOf(*this)) {
      m_bInBefore = true;
      m_bStopInBefore = false;
      sink->OnBeforeNavigate2(fnGetDlgCtrlID(), url, headers, body, cancel);
      m_bInBefore = false;
      cancel = cancel || m_bStopInBefore;
      // The handler may have destroyed this control's window.
      if (!fnIsCreated()) return;
    }
    if (cancel) {
      fnLine("cancelled " + fnLineText(url));
      return;
    }
  }
  // Runs only after the sink agreed, so a cancelled request leaves the current fetch running.
  fnAbandon();
  fnJoinDone(false);
  m_bBusy = true;
  m_bTitlePlayed = false;
  m_strPending = url;
  m_nPendingHistory = historyTarget;
  const uint64_t serial = m_nSerial;
  // Busy state and serial are set, but no thread starts; fnPlayComplete or fnPlayError must supply
  // the result.
  if (CqDriver* driver = CqDriver::fnGetActive(); driver && driver->fnIsPlayingPages()) return;  // the script answers

  auto fetch = std::make_unique<CqFetch>();
  // The thread uses a raw pointer. The CqFetch stays owned by m_fetches until the thread is
  // joined, so it outlives the thread.
  CqFetch* raw = fetch.get();
  const CqHwnd hWnd = fnGetSafeHwnd();
  // The lambda captures the window handle, not this, so a result arriving after destruction finds
  // no control.
  fetch->m_thread = std::thread([raw, hWnd, serial, url = std::move(url), headers = std::move(headers),
                                 body = std::move(body), check = m_fnAddressCheck,
                                 work = std::make_unique<CqPendingWork>()]() mutable {
    CqFetchResult result = raw->fnRun(url, headers, body, check);
    result.m_nSerial = serial;
    fnPostResult(hWnd, std::move(result));
    raw->m_bDone.store(true);
    // A waiting loop (and the driver) goes on only once the result is queued.
    work.reset();
  });
  m_fetches.push_back(std::move(fetch));
}

void CqWebCtrl::fnFinish(const CqFetchResult& result) {
  // Drops stale results, including any that arrive after Stop.
  if (result.m_nSerial != m_nSerial || !m_bBusy) return;
  const std::u16string url = m_strPending;
  const int nID = fnGetDlgCtrlID();
  const CqHwnd hWnd = fnGetSafeHwnd();
  // True only if handlers neither destroyed the window nor started another navigation.
  auto alive = [&] { return CqEventLoop::fnGet().fnIsWindow(hWnd) && result.m_nSerial == m_nSerial; };
  if (result.m_nError != 0) {
    // Written first; when the handler does not cancel, "complete" follows.
    fnLine("error " + fnLineText(url) + " " + std::to_string(result.m_nError));
    bool cancel = false;
    if (CqEventSink* sink = fnSinkOf(*this)) sink->OnNavigateError(nID, url, result.m_nError, cancel);
    if (!alive()) return;
    if (cancel) {
      m_bBusy = false;
      m_strPending.clear();
      return;
    }
  }
  m_bBusy = false;
  m_strPending.clear();
  m_strLocation = url;
  // A valid target only moves the index. Otherwise forward entries are cut and the URL is
  // appended: with [A,B,C] at index 0, D gives [A,D] at index 1.
  if (m_nPendingHistory >= 0 && m_nPendingHistory < static_cast<int>(m_history.size())) {
    m_nHistory = m_nPendingHistory;
  } else {
    m_history.resize(static_cast<size_t>(m_nHistory + 1));
    m_history.push_back(url);
    m_nHistory = static_cast<int>(m_history.size()) - 1;
  }
  // A page whose title the script already gave keeps it.
  const std::u16string title = result.m_bHasTitle ? result.m_strTitle : (m_bTitlePlayed ? m_strTitle : url);
  const bool titleChanged = title != m_strTitle;
  m_strTitle = title;
  fnLine("complete " + fnLineText(url) + " " + fnLineText(title));
  if (CqEventSink* sink = fnSinkOf(*this)) sink->OnNavigateComplete2(nID, url);
  // A handler may destroy the window, so this is checked again before each further event.
  if (!CqEventLoop::fnGet().fnIsWindow(hWnd)) return;
  if (titleChanged)
    if (CqEventSink* sink = fnSinkOf(*this)) sink->OnTitleChange(nID, title);
  if (!CqEventLoop::fnGet().fnIsWindow(hWnd)) return;
  if (CqEventSink* sink = fnSinkOf(*this)) sink->OnDocumentComplete(nID, url);
}

void CqWebCtrl::fnPostResult(CqHwnd hWnd, CqFetchResult result) {
  CqEventLoop::fnGet().fnPostTask(hWnd, [hWnd, result = std::move(result)] {
    // Resolves the handle again on the UI thread; if it no longer maps to a CqWebCtrl, the result
    // is dropped.
    if (auto* ctrl = dynamic_cast<CqWebCtrl*>(CqWnd::fnFromHandle(hWnd))) ctrl->fnFinish(result);
  });
}

bool CqWebCtrl::fnPlayComplete(const std::u16string* title) {
  // Only answers a navigation in progress, and stamps it with the current serial so fnFinish
  // accepts it.
  if (!m_bBusy) return false;
  CqFetchResult result;
  result.m_nSerial = m_nSerial;
  if (title) {
    result.m_strTitle = *title;
    result.m_bHasTitle = true;
  }
  fnPostResult(fnGetSafeHwnd(), std::move(result));
  return true;
}

bool CqWebCtrl::fnPlayError(int status) {
  if (!m_bBusy) return false;
  CqFetchResult result;
  result.m_nSerial = m_nSerial;
  result.m_nError = status;
  fnPostResult(fnGetSafeHwnd(), std::move(result));
  return true;
}

// Busy is not checked. Because fnStart clears m_bTitlePlayed, a played title only carries into the
// completion of a navigation already started.
void CqWebCtrl::fnPlayTitle(std::u16string title) {
  const CqHwnd hWnd = fnGetSafeHwnd();
  CqEventLoop::fnGet().fnPostTask(hWnd, [hWnd, title = std::move(title)] {
    auto* ctrl = dynamic_cast<CqWebCtrl*>(CqWnd::fnFromHandle(hWnd));
    if (!ctrl) return;
    ctrl->m_strTitle = title;
    ctrl->m_bTitlePlayed = true;
    if (CqEventSink* sink = fnSinkOf(*ctrl)) sink->OnTitleChange(ctrl->fnGetDlgCtrlID(), title);
  });
}

CqWebCtrl* CqWebCtrl::fnFind(int nID) { return fnControls().fnFind(nID); }
