// The web control against nginx: titles, errors, history, stopping, and a
// cancelled address that is never fetched.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "NetPeers.h"
#include "platform/EventSink.h"
#include "platform/Http.h"
#include "platform/WebCtrl.h"

namespace {

// The first title element wins, matched without regard to case and with attributes allowed;
// whitespace is trimmed and collapsed, named and numeric entities are decoded, unknown or
// malformed ones stay as written, and code points of zero or past U+10FFFF become U+FFFD.
TEST(HtmlTitle, FirstTitleDecodedAndCollapsed) {
  struct Case {
    const char* html;
    std::u16string title;
  } cases[] = {
      {"<html><head><title>Store</title></head></html>", u"Store"},
      {"<TITLE lang=en>\n  Tamso:a::b#c \n</TITLE>", u"Tamso:a::b#c"},
      {"<title>A &amp; B &lt;C&gt; &#39;d&#x27; &quot;</title>", u"A & B <C> 'd' \""},
      {"<title>&#20013;&#x6587; &bogus; &#xZZ;</title>", u"中文 &bogus; &#xZZ;"},
      {"<titles>no</titles><title>yes</title>", u"yes"},
      {"<title>unterminated", u"unterminated"},
      {"<title", u""},
      {"no title at all", u""},
      {"<title>one</title><title>two</title>", u"one"},
      {"<title>&#0;&#1114112;</title>", u"\uFFFD\uFFFD"},
  };
  for (const Case& c : cases) EXPECT_EQ(fnHtmlTitle(c.html), c.title) << c.html;
}

// Records the web control's events in order.
class CqWebHost : public CqWnd, public CqEventSink {
 public:
  // Cancels any address containing "cancel", which is how the cancellation test stops a fetch.
  void OnBeforeNavigate2(int, const std::u16string& url, const std::u16string&, const std::vector<uint8_t>&,
                         bool& cancel) override {
    m_events.push_back("before " + fnUtf16ToUtf8(url));
    cancel = url.find(u"cancel") != std::u16string::npos;
  }
  void OnNavigateError(int, const std::u16string& url, int status, bool& cancel) override {
    m_events.push_back("error " + std::to_string(status) + " " + fnUtf16ToUtf8(url));
    // When m_bCancelErrors is set, an error cancels the navigation, so no error page is shown.
    cancel = m_bCancelErrors;
  }
  void OnNavigateComplete2(int, const std::u16string& url) override { m_events.push_back("navigated " + fnUtf16ToUtf8(url)); }
  void OnTitleChange(int, const std::u16string& title) override { m_events.push_back("title " + fnUtf16ToUtf8(title)); }
  void OnDocumentComplete(int, const std::u16string& url) override { m_events.push_back("done " + fnUtf16ToUtf8(url)); }
  std::vector<std::string> m_events;
  bool m_bCancelErrors = false;
};

class WebControl : public NetPeers {
 protected:
  // The interface thread is bound before any window is created; the control is made a child of the
  // host so its events reach the host's sink.
  void SetUp() override {
    NetPeers::SetUp();
    CqEventLoop::fnGet().fnBindInterfaceThread();
    fnWriteTestFile(m_nginx.fnRoot() / "one.html", "<title>One</title>");
    fnWriteTestFile(m_nginx.fnRoot() / "two.html", "<p>no title</p>");
    ASSERT_TRUE(m_host.fnCreate(u"", WS_POPUP, {0, 0, 300, 300}));
    ASSERT_TRUE(m_web.fnCreate({0, 0, 300, 300}, &m_host, 1028));
  }
  // The control goes with its host before the server stops.
  void TearDown() override {
    m_host.DestroyWindow();
    NetPeers::TearDown();
  }
  // Runs the loop until the control is idle again.
  void fnSettle() {
    // Pumps the loop on each check, because the control's progress arrives as queued work; the
    // last pump delivers what was posted as it became idle.
    ASSERT_TRUE(fnWaitFor([&] {
      CqEventLoop::fnGet().fnPumpWaiting();
      return !m_web.fnIsBusy();
    }));
    CqEventLoop::fnGet().fnPumpWaiting();
  }
  std::u16string fnUrl(const std::string& path) { return U(m_nginx.fnHttpUrl(path)); }
  std::string fnUrl8(const std::string& path) { return m_nginx.fnHttpUrl(path); }

  CqWebHost m_host;
  CqWebCtrl m_web;
};

TEST_F(WebControl, PagesErrorsAndHistory) {
  m_web.Navigate(fnUrl("/one.html"));
  EXPECT_TRUE(m_web.fnIsBusy());
  fnSettle();
  m_web.Navigate(fnUrl("/two.html"));
  fnSettle();
  m_web.Navigate(fnUrl("/missing.html"));  // not cancelled: the error page is shown
  fnSettle();
  EXPECT_EQ(m_web.LocationURL(), fnUrl("/missing.html"));
  EXPECT_EQ(m_web.fnGetTitle(), u"404 Not Found");
  // History is one, two, missing; two steps back land on one and one forward on two.
  m_web.GoBack();
  fnSettle();
  m_web.GoBack();
  fnSettle();
  EXPECT_EQ(m_web.LocationURL(), fnUrl("/one.html"));
  m_web.GoForward();
  fnSettle();
  EXPECT_EQ(m_web.LocationURL(), fnUrl("/two.html"));
  m_web.Refresh();
  fnSettle();
  const std::string one = fnUrl8("/one.html"), two = fnUrl8("/two.html"), missing = fnUrl8("/missing.html");
  // A page without a title reports its address as the title, and an error page that is not
  // cancelled still brings navigated, title and done.
  const std::vector<std::string> expected = {
      "before " + one, "navigated " + one, "title One", "done " + one,
      "before " + two, "navigated " + two, "title " + two, "done " + two,  // no title: the address
      "before " + missing, "error 404 " + missing, "navigated " + missing, "title 404 Not Found", "done " + missing,
      "before " + two, "navigated " + two, "title " + two, "done " + two,
      "before " + one, "navigated " + one, "title One", "done " + one,
      "before " + two, "navigated " + two, "title " + two, "done " + two,
      "navigated " + two, "done " + two,  // a reload asks nothing first; its title did not change
  };
  EXPECT_EQ(m_host.m_events, expected);
}

TEST_F(WebControl, ACancelledAddressIsNeverFetched) {
  // A listener that would see any connection.
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ASSERT_EQ(listen(fd, 4), 0);
  const std::string url = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/cancel.html";
  m_web.Navigate(U(url));
  // The cancel happens inside Navigate itself, so the control is never busy.
  EXPECT_FALSE(m_web.fnIsBusy());
  m_web.Navigate2(U(url), u"Content-Type: text/plain\r\n", {'x'});
  CqEventLoop::fnGet().fnPumpWaiting();
  pollfd p{fd, POLLIN, 0};
  // A 300 ms poll with no incoming connection shows that neither navigation, with or without a
  // posted body, reached the network.
  EXPECT_EQ(poll(&p, 1, 300), 0) << "someone connected";
  close(fd);
  EXPECT_EQ(m_host.m_events, (std::vector<std::string>{"before " + url, "before " + url}));
  EXPECT_EQ(m_web.LocationURL(), u"");
}

TEST_F(WebControl, StopDropsTheTransferAndAnErrorMayBeCancelled) {
  m_web.Navigate(fnUrl("/slow/big.bin"));
  // Stopping at once drops the slow transfer before any navigated event, leaving only its
  // before-navigate.
  m_web.Stop();
  EXPECT_FALSE(m_web.fnIsBusy());
  m_host.m_bCancelErrors = true;
  m_web.Navigate(fnUrl("/missing.html"));
  fnSettle();
  const std::string slow = fnUrl8("/slow/big.bin"), missing = fnUrl8("/missing.html");
  // The error is cancelled, so no navigated, title or done follow and the location stays empty.
  EXPECT_EQ(m_host.m_events, (std::vector<std::string>{"before " + slow, "before " + missing, "error 404 " + missing}));
  EXPECT_EQ(m_web.LocationURL(), u"");
  // An address nobody can fetch.
  m_host.m_events.clear();
  m_web.Navigate(u"ftp://example.invalid/x");
  fnSettle();
  // Index 1 skips the before-navigate event; the unsupported scheme fails with
  // kNavigateErrorInvalidUrl.
  EXPECT_EQ(m_host.m_events.at(1), "error " + std::to_string(kNavigateErrorInvalidUrl) + " ftp://example.invalid/x");
}

TEST_F(WebControl, HttpRequestsSendTheirBody) {
  auto session = CqInternetSession::fnOpen(u"test", EqInternetAccess::direct, u"");
  uint32_t error = 0;
  auto connection = session->fnConnect(u"127.0.0.1", m_nginx.m_nHttpPort, u"", u"", 0, &error);
  ASSERT_TRUE(connection);
  for (const std::string verb : {"POST", "PUT"}) {
    auto request = connection->fnOpenRequest(U(verb), u"/form", u"", u"", {}, 0, 0, &error);
    ASSERT_TRUE(request);
    // The body holds zero bytes, so it must be sent by its length, not as a string.
    const std::vector<uint8_t> body = {'a', '=', 0, 1, 2};
    ASSERT_EQ(request->fnSend(u"Content-Type: application/octet-stream\r\n", body), 0u);
    std::string page(512, '\0');
    size_t read = 0;
    ASSERT_EQ(request->fnRead(page.data(), page.size(), read), 0u);
    page.resize(read);
    // The server's /form page is expected to echo the verb, the body length 5 and the content type
    // in its title.
    EXPECT_NE(page.find("<title>" + verb + " 5 application/octet-stream</title>"), std::string::npos) << page;
  }
}

}  // namespace
