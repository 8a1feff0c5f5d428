// The web control: a child window that shows web pages, with the members
// and events the program uses, under their framework names.
//
// Nothing is rendered. A navigation first asks the parent's CqEventSink
// (BeforeNavigate2, at once, inside the call); a cancelled address is never
// fetched. Otherwise the page is fetched through the layer's HTTP on a
// worker thread, and its result comes back to the interface thread as
// posted events, in the order NavigateError (status 400 and up, or a
// transfer error; may cancel), NavigateComplete2, TitleChange (the page's
// <title>, or the address when it has none) and DocumentComplete. Stop
// inside BeforeNavigate2 cancels that navigation, as Windows' WebBrowser
// control does; Stop later abandons the transfer and its events.
//
// While a driver runs, every call is one driver line ("web <id> ..."), and
// with the script's "web play" the pages come from its lines (title,
// complete, error) instead of the network.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Http.h"
#include "platform/Window.h"

// NavigateError's status for transfers that got no HTTP answer.
inline constexpr int kNavigateErrorInvalidUrl = static_cast<int>(0x800C0002u);
inline constexpr int kNavigateErrorCannotConnect = static_cast<int>(0x800C0004u);
inline constexpr int kNavigateErrorNotFound = static_cast<int>(0x800C0005u);
inline constexpr int kNavigateErrorUnknownProtocol = static_cast<int>(0x800C000Du);

// The text of an HTML page's first <title> element (entities decoded, white
// space collapsed); empty when it has none. The page is read as UTF-8.
std::u16string fnHtmlTitle(std::string_view html);

class CqWebCtrl : public CqWnd {
 public:
  CqWebCtrl();
  ~CqWebCtrl() override;

  // A child window of `parent` with control id `nID`.
  bool fnCreate(const CqRect& rect, CqWnd* parent, int nID, bool visible = true);

  // --- the control's members ---
  void Navigate(std::u16string_view url);
  // With extra header lines and a body (then sent as POST).
  void Navigate2(std::u16string_view url, std::u16string_view headers = {}, std::vector<uint8_t> postData = {});
  // The address of the page shown (empty before the first one).
  std::u16string LocationURL() const { return m_strLocation; }
  std::u16string fnGetTitle() const { return m_strTitle; }
  void GoBack();
  void GoForward();
  void Refresh();
  void Stop();
  // An attribute of the page's body element (kept, and written as a line).
  void fnSetBodyAttribute(std::u16string_view name, std::u16string_view value);
  std::u16string fnGetBodyAttribute(std::u16string_view name) const;
  // A navigation started and not yet complete, failed or stopped.
  bool fnIsBusy() const { return m_bBusy; }
  // Every address a page is fetched from, its own and each redirect's, must
  // pass the check from the next navigation on (empty: any); a refused one
  // fails the navigation as a server that cannot be reached.
  void fnSetAddressCheck(CqAddressCheck check) { m_fnAddressCheck = std::move(check); }

  // --- the driver's page lines (with "web play") ---
  // Completes the waiting navigation (the title, when given, as the page's).
  bool fnPlayComplete(const std::u16string* title);
  // Fails the waiting navigation with a status.
  bool fnPlayError(int status);
  // The page changes its title.
  void fnPlayTitle(std::u16string title);

  // The newest existing web control with this control id, or null.
  static CqWebCtrl* fnFind(int nID);

  struct CqFetchResult {
    uint64_t m_nSerial = 0;
    int m_nError = 0;  // 0, an HTTP status of 400 and up, or a kNavigateError...
    std::u16string m_strTitle;
    bool m_bHasTitle = false;
  };

 private:
  struct CqFetch;
  void fnStart(std::u16string url, std::u16string headers, std::vector<uint8_t> body, bool askFirst, int historyTarget);
  void fnFinish(const CqFetchResult& result);
  // Hands a result to the interface thread; dropped with the window.
  static void fnPostResult(CqHwnd hWnd, CqFetchResult result);
  void fnAbandon();
  void fnJoinDone(bool all);
  void fnLine(const std::string& rest) const;

  std::u16string m_strLocation;
  std::u16string m_strTitle;
  std::u16string m_strPending;
  int m_nPendingHistory = -1;  // the history entry a back or forward goes to
  uint64_t m_nSerial = 0;
  bool m_bBusy = false;
  bool m_bInBefore = false;
  bool m_bStopInBefore = false;
  bool m_bTitlePlayed = false;  // the script gave the waiting page a title
  std::vector<std::u16string> m_history;
  int m_nHistory = -1;
  std::map<std::u16string, std::u16string> m_body;
  CqAddressCheck m_fnAddressCheck;
  std::vector<std::unique_ptr<CqFetch>> m_fetches;
};
