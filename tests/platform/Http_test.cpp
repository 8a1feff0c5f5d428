/*
 * Tests the HTTP layer against local peers: URL parsing, bodies read over http and https, status
 * callbacks, certificate and redirect rules, client certificates, proxy authentication, closing
 * from another thread, the per-server connection limit, timeouts and deadlines, and address checks
 * on every hop. Most tests use the HttpLayer fixture, which derives from NetPeers and takes
 * m_nginx, m_body and m_scratch from it. A request comes either from fnOpenUrl, which sends at
 * once and returns null on failure, or from fnConnect, fnOpenRequest and then fnSend, which lets a
 * test set flags, checks or credentials before anything is sent. Two tests change the
 * connections-per-server limit and put the old value back at their end.
 */
#include "platform/Http.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <thread>

#include "HeldServer.h"
#include "NetPeers.h"
#include "platform/Text.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// The layer takes UTF-16 strings throughout, so every URL and path built as UTF-8 in these tests
// goes through this.
std::u16string U(const std::string& s) { return fnUtf8ToUtf16(s); }

// Fixture helpers on top of the NetPeers servers; neither helper keeps any state of its own.
class HttpLayer : public NetPeers {
 protected:
  // Opens a direct-access session only when the caller's pointer is empty, so calls that share one
  // pointer share one session. The caller holds that pointer and so keeps the session alive while
  // it reads. Returns null with *error set when the open fails.
  std::shared_ptr<CqHttpRequest> fnOpen(std::shared_ptr<CqInternetSession>& session, const std::string& url,
                                        uint32_t* error) {
    if (!session) session = CqInternetSession::fnOpen(u"test", EqInternetAccess::direct, u"");
    return session->fnOpenUrl(U(url), u"", 0, 0, error);
  }

  // Reads in blocks of `chunk` bytes until a read reports an error or returns zero bytes, and
  // returns everything appended so far. *error is left holding the last read's code, so 0 means
  // the body ended normally.
  static std::string fnReadAll(CqHttpRequest& request, size_t chunk, uint32_t* error) {
    std::string all;
    std::vector<char> buffer(chunk);
    for (;;) {
      size_t got = 0;
      *error = request.fnRead(buffer.data(), buffer.size(), got);
      // The error is checked before the byte count, so bytes from a read that also reports an
      // error are not appended.
      if (*error || got == 0) return all;
      all.append(buffer.data(), got);
    }
  }
};

}  // namespace

// Accepted cases cover a dropped fragment with the query kept (spaces and all), "/" for an empty
// path, an upper-case scheme, host case kept, IPv6 brackets removed and the default port 80.
// Refused cases cover a missing scheme, ftp, an empty host, a port above 65535 and a doubled
// scheme.
TEST(HttpUrl, ParsesOnlyHttpAndHttpsAddresses) {
  struct Case {
    std::string url;
    bool ok;
    EqInternetService service;
    std::string server;
    std::string object;
    uint16_t port;
  };
  const std::vector<Case> cases = {
      {"http://example.test/a/b.tmb?x=1&T=2026/12/14 17:18:00#frag", true, EqInternetService::http, "example.test",
       "/a/b.tmb?x=1&T=2026/12/14 17:18:00", 80},
      {"https://Example.test:8443", true, EqInternetService::https, "Example.test", "/", 8443},
      {"HTTP://127.0.0.1:81/x", true, EqInternetService::http, "127.0.0.1", "/x", 81},
      {"http://[::1]:8080/p", true, EqInternetService::http, "::1", "/p", 8080},
      {"example.test/a", false, {}, "", "", 0},
      {"ftp://example.test/a", false, {}, "", "", 0},
      {"http://", false, {}, "", "", 0},
      {"http://host:99999/", false, {}, "", "", 0},
      {"http://http://host/x", false, {}, "", "", 0},
  };
  for (const Case& c : cases) {
    CqUrlParts parts;
    ASSERT_EQ(fnParseUrl(U(c.url), parts), c.ok) << c.url;
    // A refused URL leaves nothing to compare, so the field checks are skipped.
    if (!c.ok) continue;
    EXPECT_EQ(parts.m_nService, c.service) << c.url;
    EXPECT_EQ(fnUtf16ToUtf8(parts.m_strServer), c.server) << c.url;
    EXPECT_EQ(fnUtf16ToUtf8(parts.m_strObject), c.object) << c.url;
    EXPECT_EQ(parts.m_nPort, c.port) << c.url;
  }
}

// The same file is fetched over both schemes. The content-length header must equal the size of the
// fixture's body, and the whole body must come back in 1000-byte reads.
TEST_F(HttpLayer, ReadsAFileOverHttpAndHttpsWithStatusAndLength) {
  for (const std::string& url : {m_nginx.fnHttpUrl("/big.bin"), m_nginx.fnHttpsUrl("/big.bin")}) {
    std::shared_ptr<CqInternetSession> session;
    uint32_t error = 0;
    auto request = fnOpen(session, url, &error);
    ASSERT_TRUE(request) << url << " error " << error;
    uint32_t status = 0;
    ASSERT_EQ(request->fnQueryStatusCode(status), 0u);
    EXPECT_EQ(status, 200u);
    EXPECT_EQ(request->fnQueryHeader("content-length"), std::to_string(m_body.size()));
    EXPECT_EQ(fnReadAll(*request, 1000, &error), m_body);
    EXPECT_EQ(error, 0u);
  }
}

// A body several times what the layer keeps ahead of its reader, read in
// blocks smaller and larger than libcurl's chunks: the bytes kept back, held
// while the transfer waits and delivered after it goes on arrive in order.
TEST_F(HttpLayer, ReadsALongBodyWholeInAnyBlockSize) {
  // The extra 123 bytes make sure no block size divides the body evenly. For example, 4093 × 1280
  // = 5,239,040 leaves 3,963 bytes for a last, short block.
  const std::string body = fnPattern(5 * 1024 * 1024 + 123);
  fnWriteTestFile(m_nginx.fnRoot() / "long.bin", body);
  for (size_t chunk : {size_t{4093}, size_t{65536}, size_t{3 * 1024 * 1024}}) {
    std::shared_ptr<CqInternetSession> session;
    uint32_t error = 0;
    auto request = fnOpen(session, m_nginx.fnHttpUrl("/long.bin"), &error);
    ASSERT_TRUE(request) << "error " << error;
    const std::string got = fnReadAll(*request, chunk, &error);
    EXPECT_EQ(error, 0u) << chunk;
    // EXPECT_TRUE on == keeps a failure from printing two multi-megabyte strings. The message
    // shows only the sizes.
    EXPECT_TRUE(got == body) << "block size " << chunk << ": " << got.size() << " of " << body.size() << " bytes";
  }
}

// The callback receives the context value 42 that is given to fnOpenUrl, and it records every
// status with its info.
TEST_F(HttpLayer, ReportsConnectionAndRedirectStatuses) {
  auto session = CqInternetSession::fnOpen(u"test", EqInternetAccess::direct, u"");
  std::vector<std::pair<uint32_t, std::u16string>> seen;
  session->fnSetStatusCallback([&](uintptr_t context, uint32_t status, std::u16string_view info) {
    EXPECT_EQ(context, 42u);
    seen.emplace_back(status, std::u16string(info));
  });
  uint32_t error = 0;
  auto request = session->fnOpenUrl(U(m_nginx.fnHttpUrl("/redirect/a.txt")), u"", 0, 42, &error);
  ASSERT_TRUE(request) << error;
  EXPECT_EQ(fnReadAll(*request, 100, &error), "hello");
  const std::vector<std::pair<uint32_t, std::u16string>> expected = {
      {kInternetStatusResolvingName, u"127.0.0.1"},
      {kInternetStatusNameResolved, u"127.0.0.1"},
      {kInternetStatusConnectingToServer, u"127.0.0.1"},
      {kInternetStatusConnectedToServer, u"127.0.0.1"},
      {kInternetStatusRedirect, U(m_nginx.fnHttpUrl("/a.txt"))},
  };
  // The comparison is made after the body has been read. The whole sequence must match, so reading
  // after the redirect adds no status entries here.
  EXPECT_EQ(seen, expected);

  // Without following, the redirect itself is the answer.
  auto connection = session->fnConnect(u"127.0.0.1", m_nginx.m_nHttpPort, u"", u"", 42, &error);
  // kInternetFlagNoAutoRedirect makes the layer stop at the 302 instead of fetching its target.
  // fnSend returns 0 on success.
  auto noFollow = connection->fnOpenRequest(u"GET", u"/redirect/a.txt", u"", u"", {u"*/*"},
                                            kInternetFlagNoAutoRedirect, 42, &error);
  ASSERT_EQ(noFollow->fnSend(u""), 0u);
  uint32_t status = 0;
  ASSERT_EQ(noFollow->fnQueryStatusCode(status), 0u);
  EXPECT_EQ(status, 302u);
}

// An untrusted certificate fails with kInternetErrorInvalidCa. An https page that redirects to
// http fails with its own error. In both cases no request is returned.
TEST_F(HttpLayer, VerifiesCertificatesAndRefusesHttpsToHttpRedirects) {
  std::shared_ptr<CqInternetSession> session;
  uint32_t error = 0;
  EXPECT_FALSE(fnOpen(session, m_nginx.fnUntrustedUrl("/a.txt"), &error));
  EXPECT_EQ(error, kInternetErrorInvalidCa);
  EXPECT_FALSE(fnOpen(session, m_nginx.fnHttpsUrl("/tohttp"), &error));
  EXPECT_EQ(error, kInternetErrorHttpsToHttpOnRedir);
  // Without the added authority even the test server is refused.
  unsetenv("TAMSO_CA_BUNDLE");
  std::shared_ptr<CqInternetSession> plain;
  EXPECT_FALSE(fnOpen(plain, m_nginx.fnHttpsUrl("/a.txt"), &error));
  EXPECT_EQ(error, kInternetErrorInvalidCa);
}

// This port demands a client certificate. The first send fails with
// kInternetErrorClientAuthCertNeeded, and the same request object is then sent again once a
// certificate is set.
TEST_F(HttpLayer, AsksForAClientCertificateAndSendsOneWhenSet) {
  auto session = CqInternetSession::fnOpen(u"test", EqInternetAccess::direct, u"");
  uint32_t error = 0;
  auto connection = session->fnConnect(u"127.0.0.1", m_nginx.m_nClientCertPort, u"", u"", 1, &error);
  auto request = connection->fnOpenRequest(u"", u"/a.txt", u"", u"", {}, kInternetFlagSecure, 1, &error);
  ASSERT_TRUE(request);
  EXPECT_EQ(request->fnSend(u""), kInternetErrorClientAuthCertNeeded);
  // Loads the certificate and key from the fixture's certificate files. A failed load gives a null
  // handle.
  auto cert = CqClientCertificate::fnLoad(m_nginx.fnCertificates().m_clientCert, m_nginx.fnCertificates().m_clientKey);
  ASSERT_TRUE(cert);
  ASSERT_EQ(request->fnSetClientCertificate(cert), 0u);
  ASSERT_EQ(request->fnSend(u""), 0u);
  uint32_t status = 0;
  ASSERT_EQ(request->fnQueryStatusCode(status), 0u);
  EXPECT_EQ(status, 200u);
  EXPECT_EQ(fnReadAll(*request, 100, &error), "hello");
}

// A request through the tinyproxy peer first gets 407. The same request is then resent with proxy
// credentials and gets 200, once for plain http and once for https.
TEST_F(HttpLayer, ProxyWithBasicAuth) {
  CqTinyproxyPeer proxy(m_scratch / "proxy");
  ASSERT_TRUE(proxy.fnStart());
  const std::u16string proxyName = U("127.0.0.1:" + std::to_string(proxy.m_nPort));
  auto session = CqInternetSession::fnOpen(u"test", EqInternetAccess::proxy, proxyName);
  uint32_t error = 0;
  for (const auto& [path, secure] : {std::pair{std::string("/a.txt"), false}, std::pair{std::string("/a.txt"), true}}) {
    const uint16_t port = secure ? m_nginx.m_nHttpsPort : m_nginx.m_nHttpPort;
    auto connection = session->fnConnect(u"127.0.0.1", port, u"", u"", 1, &error);
    auto request = connection->fnOpenRequest(u"", U(path), u"", u"", {}, secure ? static_cast<uint32_t>(kInternetFlagSecure) : 0u, 1, &error);
    ASSERT_EQ(request->fnSend(u""), 0u);
    uint32_t status = 0;
    ASSERT_EQ(request->fnQueryStatusCode(status), 0u);
    EXPECT_EQ(status, 407u) << secure;
    // Reads the 407 response's body to its end before the request is sent again.
    fnReadAll(*request, 100, &error);
    request->fnSetProxyUserName(u"proxyuser");
    request->fnSetProxyPassword(u"proxypass");
    ASSERT_EQ(request->fnSend(u""), 0u);
    ASSERT_EQ(request->fnQueryStatusCode(status), 0u);
    EXPECT_EQ(status, 200u) << secure;
    EXPECT_EQ(fnReadAll(*request, 100, &error), "hello");
  }
}

// The server sends the first part of the body and then stalls, so the second read can only end
// through the close.
TEST_F(HttpLayer, CloseFromAnotherThreadEndsABlockedRead) {
  // The server holds the rest of the body back: the read can only end by
  // the close.
  CqHeldServer server(m_body, 1000);
  std::shared_ptr<CqInternetSession> session;
  uint32_t error = 0;
  auto request = fnOpen(session, server.fnUrl("/big.bin"), &error);
  ASSERT_TRUE(request);
  std::atomic<bool> closed{false};
  std::vector<char> first(1000);
  size_t got = 0;
  // Reading the first 1000 bytes proves the transfer is under way before the closing thread
  // starts.
  ASSERT_EQ(request->fnRead(first.data(), first.size(), got), 0u);
  std::thread closer([&] {
    closed = true;
    session->fnClose();  // closes the connection and the request below it
  });
  fnReadAll(*request, 65536, &error);
  // The read ended because of the close, not before it.
  const bool closedBeforeTheReadEnded = closed.load();
  closer.join();
  EXPECT_TRUE(closedBeforeTheReadEnded);
  // A read ended by a close reports kInternetErrorOperationCancelled, and afterwards the request
  // reports itself closed.
  EXPECT_EQ(error, kInternetErrorOperationCancelled);
  EXPECT_TRUE(request->fnIsClosed());
}

// The limit applies across sessions. The worker thread opens its own session, yet it still waits
// for the slot held by `first` on the fixture's session.
TEST_F(HttpLayer, ConnectionsPerServerAreLimited) {
  const unsigned before = fnInternetGetMaxConnectionsPerServer();
  fnInternetSetMaxConnectionsPerServer(1);
  std::shared_ptr<CqInternetSession> session;
  uint32_t error = 0;
  auto first = fnOpen(session, m_nginx.fnHttpUrl("/slow/big.bin"), &error);
  ASSERT_TRUE(first);
  std::atomic<bool> released{false};
  std::atomic<bool> secondSentEarly{false};
  std::thread second([&] {
    std::shared_ptr<CqInternetSession> own;
    uint32_t e = 0;
    auto r = fnOpen(own, m_nginx.fnHttpUrl("/a.txt"), &e);
    // `released` is set only just before `first` is dropped. A worker that gets through while the
    // flag is still false has sent without a free slot.
    if (!released) secondSentEarly = true;
    EXPECT_TRUE(r) << e;
  });
  // The pause gives the worker time to reach the wait for a slot before the slot is freed.
  std::this_thread::sleep_for(200ms);
  released = true;
  // Dropping the last reference to the request frees its slot.
  first.reset();  // the slot goes with the request
  second.join();
  EXPECT_FALSE(secondSentEarly.load());

  // A request waiting for a slot leaves when it is closed.
  auto holder = fnOpen(session, m_nginx.fnHttpUrl("/slow/big.bin"), &error);
  ASSERT_TRUE(holder);
  auto connection = session->fnConnect(u"127.0.0.1", m_nginx.m_nHttpPort, u"", u"", 0, &error);
  auto waiting = connection->fnOpenRequest(u"", u"/a.txt", u"", u"", {}, 0, 0, &error);
  std::thread closer([&] {
    std::this_thread::sleep_for(100ms);
    waiting->fnClose();
  });
  EXPECT_EQ(waiting->fnSend(u""), kInternetErrorOperationCancelled);
  closer.join();
  fnInternetSetMaxConnectionsPerServer(before);
}

TEST(HttpTimeouts, ASilentServerTimesOut) {
  // CqSilentServer accepts connections and never answers. With the session's timeouts shortened,
  // fnOpenUrl returns no request and kInternetErrorTimeout.
  fnClearProxyEnvironment();
  CqSilentServer silent;
  ASSERT_NE(silent.m_nPort, 0);
  auto session = CqInternetSession::fnOpen(u"test", EqInternetAccess::direct, u"");
  session->fnSetTimeouts(1000, 300);
  uint32_t error = 0;
  // How soon it gives up is measured in bench/viewer_net_waits.cpp.
  auto request =
      session->fnOpenUrl(U("http://127.0.0.1:" + std::to_string(silent.m_nPort) + "/x"), u"", 0, 0, &error);
  EXPECT_FALSE(request);
  EXPECT_EQ(error, kInternetErrorTimeout);
}

// Each case sends one https request with an address check. The test compares the addresses the
// check was shown with the case's list, and for refused cases it compares the server's log with
// the addresses that came before the refusal.
TEST_F(HttpLayer, EveryAddressARequestGoesToPassesItsCheck) {
  const std::string own = m_nginx.fnHttpsUrl(""), other = fnOtherHttpsUrl("");
  struct Case {
    const char* name;
    std::string path;
    std::vector<std::string> allowed;  // address beginnings the check lets through
    uint32_t error;
    std::vector<std::string> checked;  // the addresses the check saw, in order (each with the case's query)
  };
  const Case cases[] = {
      {"a redirect on the same server", "/hop/a.txt", {own}, 0, {own + "/hop/a.txt", own + "/a.txt"}},
      {"a redirect to another host", "/tolocalhost", {own}, kHttpErrorRedirectFailed,
       {own + "/tolocalhost", other + "/a.txt"}},
      {"the other host allowed", "/tolocalhost", {own, other}, 0, {own + "/tolocalhost", other + "/a.txt"}},
      {"every hop, not only the first", "/chain", {own, other + "/hop/"}, kHttpErrorRedirectFailed,
       {own + "/chain", other + "/hop/a.txt", other + "/a.txt"}},
      {"the request's own address", "/a.txt", {other}, kInternetErrorInvalidUrl, {own + "/a.txt"}},
      // What held without a check holds with one.
      {"https to http", "/tohttp", {""}, kInternetErrorHttpsToHttpOnRedir,
       {own + "/tohttp", m_nginx.fnHttpUrl("/a.txt")}},
      {"a bad certificate", "/tountrusted", {""}, kInternetErrorInvalidCa,
       {own + "/tountrusted", m_nginx.fnUntrustedUrl("/a.txt")}},
      {"a certificate for another host", "/toelsewhere", {""}, kInternetErrorSecCertCnInvalid,
       {own + "/toelsewhere", m_nginx.fnOtherHostUrl("/a.txt")}},
  };
  int number = 0;
  for (const auto& c : cases) {
    // The case's own query tells its requests in the server's log apart
    // from every other case's, whenever nginx writes them.
    const std::string query = "?case=" + std::to_string(++number);
    std::vector<std::string> checked;
    auto session = CqInternetSession::fnOpen(u"test", EqInternetAccess::direct, u"");
    uint32_t error = 0;
    auto connection = session->fnConnect(u"127.0.0.1", m_nginx.m_nHttpsPort, u"", u"", 0, &error);
    ASSERT_TRUE(connection) << c.name;
    auto request = connection->fnOpenRequest(u"GET", U(c.path + query), u"", u"", {}, kInternetFlagSecure, 0, &error);
    ASSERT_TRUE(request) << c.name;
    // Builds the case's own check from its list of allowed beginnings. The lambda below wraps it
    // so it can record what it sees.
    const CqAddressCheck allow = fnBeginsWithAny(c.allowed);
    ASSERT_EQ(request->fnSetAddressCheck([&](std::u16string_view url) {
      const std::string address = fnUtf16ToUtf8(url);
      // An address is asked again right before its connection and its
      // request.
      if (checked.empty() || checked.back() != address) checked.push_back(address);
      return allow(url);
    }), 0u);
    EXPECT_EQ(request->fnSend(u""), c.error) << c.name;
    // Only a successful send has a body to read.
    if (c.error == 0) {
      EXPECT_EQ(fnReadAll(*request, 100, &error), "hello") << c.name;
    }
    std::vector<std::string> expectedChecks;
    for (const auto& address : c.checked) expectedChecks.push_back(address + query);
    EXPECT_EQ(checked, expectedChecks) << c.name;
    // Ends this case's connections before the marker request, which goes out on a session of its
    // own.
    session->fnClose();
    // A refused address was never asked: the server saw the requests
    // before it only (bad certificates and http are not in its log).
    const std::string marker = "/a.txt" + query + "&end";
    std::shared_ptr<CqInternetSession> markerSession;
    ASSERT_TRUE(fnOpen(markerSession, own + marker, &error)) << error;
    std::vector<std::string> seen;
    for (const auto& line : m_nginx.fnHttpsRequestsBefore("GET " + marker))
      if (line.ends_with(query)) seen.push_back(line);
    // For these two errors the check itself refused the last address. The log should therefore
    // hold every checked address except that last one.
    if (c.error == kHttpErrorRedirectFailed || c.error == kInternetErrorInvalidUrl) {
      std::vector<std::string> expected;
      for (size_t i = 0; i + 1 < expectedChecks.size(); ++i)
        expected.push_back("GET " + expectedChecks[i].substr(expectedChecks[i].find('/', 8)));
      EXPECT_EQ(seen, expected) << c.name;
    }
  }
}

// The session=N queries mark which of this test's requests reached the server's log.
TEST_F(HttpLayer, ASessionsCheckHoldsForEveryRequestOpenedOnIt) {
  // fnOpenUrl sends at once: the session's check is there before it.
  auto session = CqInternetSession::fnOpen(u"test", EqInternetAccess::direct, u"");
  session->fnSetAddressCheck(fnBeginsWithAny({m_nginx.fnHttpsUrl("/")}));
  uint32_t error = 0;
  // The address of the request itself fails the session's check, so nothing is sent and the call
  // fails with kInternetErrorInvalidUrl.
  EXPECT_FALSE(session->fnOpenUrl(U(fnOtherHttpsUrl("/a.txt?session=1")), u"", 0, 0, &error));
  EXPECT_EQ(error, kInternetErrorInvalidUrl);
  // The first hop passes, but the redirect to another host fails the session's check and gives
  // kHttpErrorRedirectFailed.
  EXPECT_FALSE(session->fnOpenUrl(U(m_nginx.fnHttpsUrl("/tolocalhost?session=2")), u"", 0, 0, &error));
  EXPECT_EQ(error, kHttpErrorRedirectFailed);
  auto allowed = session->fnOpenUrl(U(m_nginx.fnHttpsUrl("/hop/a.txt?session=3")), u"", 0, 0, &error);
  ASSERT_TRUE(allowed) << error;
  EXPECT_EQ(fnReadAll(*allowed, 100, &error), "hello");
  // A request's own check adds to the session's: both must pass.
  auto connection = session->fnConnect(u"127.0.0.1", m_nginx.m_nHttpsPort, u"", u"", 0, &error);
  auto request = connection->fnOpenRequest(u"GET", u"/tolocalhost?session=4", u"", u"", {}, kInternetFlagSecure, 0, &error);
  ASSERT_EQ(request->fnSetAddressCheck(fnBeginsWithAny({""})), 0u);
  // The request's own check lets everything through here, yet the session's check still refuses
  // the redirect.
  EXPECT_EQ(request->fnSend(u""), kHttpErrorRedirectFailed);
  std::vector<std::string> seen;
  // Only lines before the redirect target of session=3 are collected. session=1 never reached the
  // server, and session=4 comes after the marker.
  for (const auto& line : m_nginx.fnHttpsRequestsBefore("GET /a.txt?session=3"))
    if (line.find("session=") != std::string::npos) seen.push_back(line);
  EXPECT_EQ(seen, (std::vector<std::string>{"GET /tolocalhost?session=2", "GET /hop/a.txt?session=3"}));
}

TEST_F(HttpLayer, AnAddressRefusedAtItsLastLookIsNeverConnectedTo) {
  // A check whose word changes between the send and the connection (a
  // setting changed meanwhile, say): the last look comes before the
  // connection opens, so the server never sees one.
  CqHeldServer server("hello", 5);
  ASSERT_NE(server.m_nPort, 0);
  auto session = CqInternetSession::fnOpen(u"test", EqInternetAccess::direct, u"");
  uint32_t error = 0;
  auto connection = session->fnConnect(u"127.0.0.1", server.m_nPort, u"", u"", 0, &error);
  auto request = connection->fnOpenRequest(u"GET", u"/first", u"", u"", {}, 0, 0, &error);
  int looks = 0;
  // The check answers true only on its first call. The send asks once on entry and once more
  // before connecting, so it fails with looks at 2.
  ASSERT_EQ(request->fnSetAddressCheck([&](std::u16string_view) { return ++looks == 1; }), 0u);
  EXPECT_EQ(request->fnSend(u""), kInternetErrorInvalidUrl);
  EXPECT_EQ(looks, 2);
  // A request that goes through comes after it: the server counts one
  // connection, this one.
  std::shared_ptr<CqInternetSession> next;
  auto allowed = fnOpen(next, server.fnUrl("/second"), &error);
  ASSERT_TRUE(allowed) << error;
  // The server counts a single connection, which is the one from `allowed`, so the refused request
  // never opened one.
  EXPECT_EQ(server.fnConnections(), 1);
}

TEST_F(HttpLayer, ARequestEndsAtItsDeadlineHoweverSteadilyDataComes) {
  // The waits for data are out of reach: only the deadline can end these
  // requests within the test's time.
  auto session = CqInternetSession::fnOpen(u"test", EqInternetAccess::direct, u"");
  // Both timeouts are set far beyond the test's time, so only the 300 deadline can end these
  // requests.
  session->fnSetTimeouts(600000, 600000);
  session->fnSetRequestDeadline(300);
  CqSilentServer silent;
  ASSERT_NE(silent.m_nPort, 0);
  // A body that needs seconds at 64 KB/s, and a server that never answers:
  // the send or a read ends with a timeout.
  for (const std::string& url : {m_nginx.fnHttpUrl("/slow/big.bin"), "http://127.0.0.1:" + std::to_string(silent.m_nPort) + "/x"}) {
    CqUrlParts parts;
    ASSERT_TRUE(fnParseUrl(U(url), parts));
    uint32_t error = 0;
    // Building the request in steps lets the loop take an error from either the send (the silent
    // server) or a later read (the slow body).
    auto connection = session->fnConnect(parts.m_strServer, parts.m_nPort, u"", u"", 0, &error);
    auto request = connection->fnOpenRequest(u"GET", parts.m_strObject, u"", u"", {}, 0, 0, &error);
    ASSERT_TRUE(request);
    error = request->fnSend(u"");
    std::string got;
    if (error == 0) got = fnReadAll(*request, 65536, &error);
    EXPECT_EQ(error, kInternetErrorTimeout) << url;
    // For the silent server nothing is read. For the slow body the deadline ends the transfer
    // before all of it arrives.
    EXPECT_LT(got.size(), m_body.size()) << url;
  }
  // So does a request that waits for a connection slot held by another.
  const unsigned before = fnInternetGetMaxConnectionsPerServer();
  fnInternetSetMaxConnectionsPerServer(1);
  std::shared_ptr<CqInternetSession> other;
  uint32_t error = 0;
  auto holder = fnOpen(other, m_nginx.fnHttpUrl("/slow/big.bin"), &error);
  ASSERT_TRUE(holder) << error;
  auto connection = session->fnConnect(u"127.0.0.1", m_nginx.m_nHttpPort, u"", u"", 0, &error);
  auto waiting = connection->fnOpenRequest(u"", u"/a.txt", u"", u"", {}, 0, 0, &error);
  EXPECT_EQ(waiting->fnSend(u""), kInternetErrorTimeout);
  // Frees the slot before the old limit is put back.
  holder.reset();
  fnInternetSetMaxConnectionsPerServer(before);
}
