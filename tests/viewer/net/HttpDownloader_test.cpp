/*
 * Tests CHttpDownloader through CqTestDownloader, a subclass that records everything the base
 * reports: status texts, error ids, progress triples, status callbacks and completion. Each test
 * builds one downloader per case against the servers of the NetPeers fixture, calls Download() and
 * checks the target file or the text answer, the state and the recorded error ids. A hook that
 * runs before each data block lets a test abort or pause a transfer partway through, so the
 * cleanup after an abort can be checked. Transfer rules on addresses, deadline and size are set
 * through the public m_rules after construction.
 */
#include "net/HttpDownloader.h"

#include <gtest/gtest.h>

#include <atomic>
#include <tuple>

#include "HeldServer.h"
#include "NetPeers.h"
#include "platform/Files.h"
#include "platform/Folders.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Runs the base downloader directly and records what it reports.
class CqTestDownloader : public CHttpDownloader {
 public:
  // An empty target path makes the downloader keep the answer as text, which tests read with
  // fnGetResponse. The rules start by letting any web address through, so only the tests about
  // rules have to change them.
  CqTestDownloader(const std::string& url, fs::path target) {
    fnSetUrl(fnUtf8ToUtf16(url));
    fnSetTargetPath(std::move(target));
    m_rules = CqTransferRules::fnAnyWebAddress();
  }
  ~CqTestDownloader() override = default;

  // Each status text passed to SetStatus, in order; the steps test looks for two of them.
  std::vector<std::u16string> m_statuses;
  // Error ids from both report paths go into one vector, so a test compares a single list
  // whichever path the base used.
  std::vector<unsigned> m_reports;
  // One (bytes so far, total known, total) entry for each OnProgress call; for an answer without a
  // length the tests expect known false and total 0.
  std::vector<std::tuple<uint64_t, bool, uint64_t>> m_progress;
  // Status callbacks are only recorded here and not passed to the base; the redirect test filters
  // them by status code.
  std::vector<std::pair<uint32_t, std::u16string>> m_callbacks;
  bool m_bCompleted = false;
  // Runs before the base handles a block, so an abort called from it takes effect before that
  // block is written or appended.
  std::function<void()> m_onData;

 protected:
  void SetStatus(std::u16string_view text) override { m_statuses.emplace_back(text); }
  // Records the id, then calls the base so that its handling of the error still happens.
  void ReportError(unsigned id, uint32_t error) override {
    m_reports.push_back(id);
    CHttpDownloader::ReportError(id, error);
  }
  void ReportErrorCode(unsigned id, uint32_t number) override {
    m_reports.push_back(id);
    CHttpDownloader::ReportErrorCode(id, number);
  }
  void OnStatusCallback(uintptr_t, uint32_t status, std::u16string_view info) override {
    m_callbacks.emplace_back(status, info);
  }
  void OnProgress(uint64_t bytes, bool known, uint64_t total) override { m_progress.emplace_back(bytes, known, total); }
  // The hook runs first; the base then decides whether the transfer goes on.
  bool OnDownloadData(const uint8_t* bytes, size_t count) override {
    if (m_onData) m_onData();
    return CHttpDownloader::OnDownloadData(bytes, count);
  }
  void OnComplete() override {
    m_bCompleted = true;
    CHttpDownloader::OnComplete();
  }
};

// A linear search that compares each recorded status with the text.
bool fnContains(const std::vector<std::u16string>& list, std::u16string_view text) {
  return std::find(list.begin(), list.end(), text) != list.end();
}

}  // namespace

using HttpDownloader = NetPeers;

TEST_F(HttpDownloader, DownloadsIntoAFileAndReportsItsSteps) {
  const fs::path target = m_downloads / "big.bin";
  CqTestDownloader d(m_nginx.fnHttpUrl("/big.bin"), target);
  ASSERT_TRUE(d.Download());
  EXPECT_EQ(fnReadTestFile(target), m_body);
  EXPECT_TRUE(d.m_bCompleted);
  // Completion is checked two ways: through the OnComplete override and through the state the base
  // keeps.
  EXPECT_EQ(d.fnGetState(), kDownloadStateComplete);
  EXPECT_TRUE(fnContains(d.m_statuses, u"Getting file information"));
  EXPECT_TRUE(fnContains(d.m_statuses, u"Retrieving the file"));
  ASSERT_FALSE(d.m_progress.empty());
  // The last report is the read of 0 bytes at the end.
  EXPECT_EQ(d.m_progress.back(), std::make_tuple(uint64_t{m_body.size()}, true, uint64_t{m_body.size()}));
  // A good transfer reports no error through either path.
  EXPECT_TRUE(d.m_reports.empty());
}

TEST_F(HttpDownloader, FollowsRedirectsAndPassesTheirAddressWithoutTheQuery) {
  CqTestDownloader d(m_nginx.fnHttpUrl("/redirect/a.txt?token=s3cret"), {});
  ASSERT_TRUE(d.Download());
  // The redirect leads to /a.txt, whose body the tests expect to be "hello".
  EXPECT_EQ(d.fnGetResponse(), u"hello");
  // The statuses go to the trace, which must not see the token.
  const std::vector<std::pair<uint32_t, std::u16string>> redirects = {
      {kInternetStatusRedirect, U(m_nginx.fnHttpUrl("/a.txt"))}};
  std::vector<std::pair<uint32_t, std::u16string>> seen;
  for (const auto& callback : d.m_callbacks)
    if (callback.first == kInternetStatusRedirect) seen.push_back(callback);
  EXPECT_EQ(seen, redirects);
  ASSERT_FALSE(d.m_callbacks.empty());
  // Name resolution is the first status the transfer reports, before any redirect.
  EXPECT_EQ(d.m_callbacks.front().first, kInternetStatusResolvingName);
}

// Each case starts from a fresh target; the server either answers the range request (206) or sends
// the whole file (200, the /norange paths). The downloader must change m_nStartPos to the offset
// it actually resumed from.
TEST_F(HttpDownloader, ResumesOnlyFromWhatIsThere) {
  struct Case {
    const char* name;
    std::string path;
    std::string existing;  // "" with exists=false: no file
    bool exists;
    uint64_t startPos;
    uint64_t expectedStart;  // the resume position the transfer used
  };
  const std::string garbage(500, 'G');
  // Case 1: 1000 good bytes plus 500 bytes of garbage, resumed at 1000, gives the whole body, so
  // the garbage past the resume point is dropped. Case 2: the server sends everything, so the
  // start goes back to 0. Case 3: a resume position of 5000 on a 100-byte file is lowered to 100.
  // Case 4: with no file the start is 0.
  const std::vector<Case> cases = {
      {"range answered with 206", "/big.bin", m_body.substr(0, 1000) + garbage, true, 1000, 1000},
      {"range answered with the whole file", "/norange/big.bin", m_body.substr(0, 1000) + garbage, true, 1000, 0},
      {"position beyond the file", "/big.bin", m_body.substr(0, 100), true, 5000, 100},
      {"no file to resume", "/big.bin", "", false, 1000, 0},
  };
  for (const Case& c : cases) {
    const fs::path target = m_downloads / "resume.bin";
    fnDeleteFile(target);
    if (c.exists) fnWriteTestFile(target, c.existing);
    CqTestDownloader d(m_nginx.fnHttpUrl(c.path), target);
    d.m_nStartPos = c.startPos;
    ASSERT_TRUE(d.Download()) << c.name;
    EXPECT_EQ(fnReadTestFile(target), m_body) << c.name;
    EXPECT_EQ(d.m_nStartPos, c.expectedStart) << c.name;
    // Even a resumed transfer reports the full body size as its total.
    EXPECT_EQ(std::get<2>(d.m_progress.back()), m_body.size()) << c.name;
  }
  // An answer received as text: the rest after a 206, the whole body after a
  // 200.
  for (const auto& [path, answer] : {std::pair{"/a.txt", u"lo"}, std::pair{"/norange/a.txt", u"hello"}}) {
    // With a start of 3 on "hello", a 206 gives "lo" and a 200 gives all five characters, so the
    // downloader must not skip bytes itself when the server ignores the range.
    CqTestDownloader d(m_nginx.fnHttpUrl(path), {});
    d.m_nStartPos = 3;
    EXPECT_TRUE(d.Download()) << path;
    EXPECT_EQ(d.fnGetResponse(), answer) << path;
    EXPECT_TRUE(d.m_reports.empty()) << path;
  }
}

TEST_F(HttpDownloader, FailuresLeaveNoHalfFile) {
  const fs::path target = m_downloads / "x.bin";
  {
    CqTestDownloader d(m_nginx.fnHttpUrl("/missing.bin"), target);
    EXPECT_FALSE(d.Download());
    EXPECT_FALSE(fnFileExists(target));
    // A missing file on the server fails with kIdsInvalidHttpResponse only, and no target file is
    // created.
    EXPECT_EQ(d.m_reports, std::vector<unsigned>{kIdsInvalidHttpResponse});
  }
  // A failed request leaves an existing file as it was.
  fnWriteTestFile(target, "keep me");
  {
    CqTestDownloader d(m_nginx.fnHttpUrl("/missing.bin"), target);
    EXPECT_FALSE(d.Download());
    EXPECT_EQ(fnReadTestFile(target), "keep me");
  }
  {
    // An address that cannot be parsed fails before the existing file is touched.
    CqTestDownloader d("http://[unparseable", target);
    EXPECT_FALSE(d.Download());
    EXPECT_EQ(fnReadTestFile(target), "keep me");
  }
  // A connection refused reports the send failure.
  {
    // A free loopback port has nothing listening on it, so the connection is refused.
    CqTestDownloader d("http://127.0.0.1:" + std::to_string(fnFreeLoopbackPort()) + "/x", m_downloads / "y.bin");
    EXPECT_FALSE(d.Download());
    EXPECT_EQ(d.m_reports, std::vector<unsigned>{kIdsSendError});
    EXPECT_FALSE(fnFileExists(m_downloads / "y.bin"));
  }
  // Aborted halfway: a new file goes, a resumed one keeps its first bytes.
  for (bool resume : {false, true}) {
    const std::string prefix = m_body.substr(0, 1000);
    fnDeleteFile(target);
    if (resume) fnWriteTestFile(target, prefix);
    CqTestDownloader d(m_nginx.fnHttpUrl("/slow/big.bin"), target);
    d.m_nStartPos = resume ? 1000 : 0;
    // The abort lands on the first data block, before that block reaches the file.
    d.m_onData = [&] { d.fnAbort(); };
    EXPECT_FALSE(d.Download());
    if (resume) {
      EXPECT_EQ(fnReadTestFile(target).substr(0, 1000), prefix);
    } else {
      EXPECT_FALSE(fnFileExists(target));
    }
    EXPECT_TRUE(d.m_reports.empty()) << "an abort is not reported";
  }
}

// The text mixes multi-byte UTF-8 sequences of several lengths; read buffers of 1 and 2 bytes
// split them across reads, and 65536 takes the text in one read. Every size must give the same
// UTF-16 result.
TEST_F(HttpDownloader, ResponseTextDecodesCharactersSplitBetweenReads) {
  const std::string text = "caf\xc3\xa9 \xe4\xb8\xad\xe6\x96\x87 \xf0\x9f\x93\x96 end";
  fnWriteTestFile(m_nginx.fnRoot() / "utf8.txt", text);
  // The file ends partway through a multi-byte sequence; the test expects a single replacement
  // character at the end of the answer.
  fnWriteTestFile(m_nginx.fnRoot() / "cut.txt", "ab\xe4\xb8");
  for (size_t buffer : {1u, 2u, 65536u}) {
    CqTestDownloader d(m_nginx.fnHttpUrl("/utf8.txt"), {});
    d.m_nReadBufferSize = buffer;
    ASSERT_TRUE(d.Download());
    EXPECT_EQ(d.fnGetResponse(), fnUtf8ToUtf16(text)) << buffer;
  }
  CqTestDownloader cut(m_nginx.fnHttpUrl("/cut.txt"), {});
  ASSERT_TRUE(cut.Download());
  EXPECT_EQ(cut.fnGetResponse(), u"ab\uFFFD");
  // A failed transfer leaves no half answer.
  CqTestDownloader aborted(m_nginx.fnHttpUrl("/slow/big.bin"), {});
  int calls = 0;
  aborted.m_onData = [&] {
    // The abort comes on the second block, after some text has already been decoded; the answer
    // must still come back empty.
    if (++calls == 2) aborted.fnAbort();
  };
  EXPECT_FALSE(aborted.Download());
  EXPECT_EQ(aborted.fnGetResponse(), u"");
  // An answer that never ends is cut off.
  fnWriteTestFile(m_nginx.fnRoot() / "huge.txt", std::string(16u * 1024 * 1024 + 1, 'a'));
  CqTestDownloader huge(m_nginx.fnHttpUrl("/huge.txt"), {});
  EXPECT_FALSE(huge.Download());
  EXPECT_EQ(huge.fnGetResponse(), u"");
  EXPECT_EQ(huge.m_reports, std::vector<unsigned>{kIdsReadError});
}

TEST_F(HttpDownloader, GoesOnWithoutAContentLength) {
  CqTestDownloader d(m_nginx.fnHttpUrl("/chunked/small.bin"), m_downloads / "small.bin");
  ASSERT_TRUE(d.Download());
  EXPECT_EQ(fnReadTestFile(m_downloads / "small.bin"), m_small);
  ASSERT_FALSE(d.m_progress.empty());
  EXPECT_EQ(std::get<0>(d.m_progress.back()), m_small.size());
  // Without a length, no progress entry may claim a known total.
  for (const auto& [bytes, known, total] : d.m_progress) {
    EXPECT_FALSE(known);
    EXPECT_EQ(total, 0u);
  }
}

// The average a limit holds is measured in bench/viewer_net_waits.cpp.
TEST_F(HttpDownloader, RateLimitHoldsTheTransferBackAndLetsTheWholeFileThrough) {
  {
    // At a byte a millisecond the twelve blocks of 96 KB take a minute and a
    // half: the transfer is still held back after its first block, and an
    // abort ends the wait.
    CqTestDownloader d(m_nginx.fnHttpUrl("/small.bin"), m_downloads / "held.bin");
    // At one byte per millisecond, 8192-byte blocks are held back long enough that fewer than
    // twelve arrive before the abort.
    d.m_dblRateLimit = 1.0;  // bytes per millisecond
    d.m_nReadBufferSize = 8192;
    std::atomic<int> blocks{0};
    d.m_onData = [&] { ++blocks; };
    bool completed = true;
    // Download runs on its own thread so that this thread can stop it while it waits on the rate
    // limit.
    std::thread transfer([&] { completed = d.Download(); });
    EXPECT_TRUE(fnWaitFor([&] { return blocks.load() > 0; }));
    // The test calls both fnAbort and fnSignalAbort, then joins; Download must return false.
    d.fnAbort();
    d.fnSignalAbort();
    transfer.join();
    EXPECT_FALSE(completed);
    EXPECT_LT(blocks.load(), 12);
  }
  CqTestDownloader d(m_nginx.fnHttpUrl("/small.bin"), m_downloads / "small.bin");
  // At 200 bytes per millisecond, 98304 bytes take about half a second, so the limited transfer
  // still finishes.
  d.m_dblRateLimit = 200.0;
  d.m_nReadBufferSize = 8192;
  ASSERT_TRUE(d.Download());
  EXPECT_EQ(fnReadTestFile(m_downloads / "small.bin"), m_small);
}

TEST_F(HttpDownloader, ServerAndProxyCredentials) {
  CqTinyproxyPeer proxy(m_scratch / "proxy");
  ASSERT_TRUE(proxy.fnStart());
  struct Case {
    const char* name;
    std::string url;
    bool viaProxy;
    std::u16string user, password;
    bool ok;
    std::vector<unsigned> reports;
  };
  const std::vector<Case> cases = {
      {"server, none", m_nginx.fnHttpUrl("/auth/a.txt"), false, u"", u"", false, {kIdsInvalidHttpResponse}},
      {"server, right", m_nginx.fnHttpUrl("/auth/a.txt"), false, u"reader", u"s3cret", true, {}},
      {"server, wrong", m_nginx.fnHttpUrl("/auth/a.txt"), false, u"reader", u"nope", false, {kIdsInvalidHttpResponse}},
      {"proxy, none", m_nginx.fnHttpUrl("/a.txt"), true, u"", u"", false, {kIdsInvalidHttpResponse}},
      {"proxy, right", m_nginx.fnHttpUrl("/a.txt"), true, u"proxyuser", u"proxypass", true, {}},
      {"proxy, wrong", m_nginx.fnHttpUrl("/a.txt"), true, u"proxyuser", u"nope", false, {kIdsInvalidHttpResponse}},
      {"proxy, https", m_nginx.fnHttpsUrl("/a.txt"), true, u"proxyuser", u"proxypass", true, {}},
  };
  for (const Case& c : cases) {
    CqTestDownloader d(c.url, {});
    // With prompts turned off, missing or wrong credentials end in a failure rather than a
    // question to the user.
    d.m_bPromptForHttpDetails = false;
    d.m_bPromptForProxyDetails = false;
    if (c.viaProxy) {
      d.m_nAccessType = EqInternetAccess::proxy;
      d.m_strProxyServer = U("127.0.0.1:" + std::to_string(proxy.m_nPort));
      d.m_strProxyUserName = c.user;
      d.m_strProxyPassword = c.password;
    } else {
      d.m_nAccessType = EqInternetAccess::direct;
      d.m_strUserName = c.user;
      d.m_strPassword = c.password;
    }
    // Wrong or missing credentials, for the server or the proxy, fail with
    // kIdsInvalidHttpResponse; the https case reaches the server through the proxy.
    EXPECT_EQ(d.Download(), c.ok) << c.name;
    EXPECT_EQ(d.fnGetResponse(), c.ok ? u"hello" : u"") << c.name;
    EXPECT_EQ(d.m_reports, c.reports) << c.name;
  }
}

TEST_F(HttpDownloader, StoredClientCertificate) {
  const auto& certs = m_nginx.fnCertificates();
  for (bool withCertificate : {false, true}) {
    CqTestDownloader d(m_nginx.fnClientCertUrl("/a.txt"), {});
    d.m_bPromptForClientCertificate = false;
    // The certificate is loaded from the fixture's client certificate and key files.
    if (withCertificate) d.m_pCertContext = CqClientCertificate::fnLoad(certs.m_clientCert, certs.m_clientKey);
    EXPECT_EQ(d.Download(), withCertificate);
    EXPECT_EQ(d.fnGetResponse(), withCertificate ? u"hello" : u"");
    if (!withCertificate) {
      // Without a certificate, the server that requires one fails the send.
      EXPECT_EQ(d.m_reports, std::vector<unsigned>{kIdsSendError});
    }
  }
  // An untrusted server is refused: verification cannot be turned off.
  CqTestDownloader untrusted(m_nginx.fnUntrustedUrl("/a.txt"), {});
  EXPECT_FALSE(untrusted.Download());
  EXPECT_EQ(untrusted.m_reports, std::vector<unsigned>{kIdsSendError});
}

TEST_F(HttpDownloader, TargetsThatCannotBeOpenedGoToATemporaryFile) {
  // The folder itself, and a link to a file outside the download's own name.
  const fs::path outside = m_scratch / "outside.txt";
  fnWriteTestFile(outside, "not yours");
  fs::create_symlink(outside, m_downloads / "link.bin");
  // A folder cannot be opened as a file, and the link points outside the download's own name; both
  // must be replaced by a file in the temp folder.
  for (const fs::path& target : {m_downloads, m_downloads / "link.bin"}) {
    CqTestDownloader d(m_nginx.fnHttpUrl("/small.bin"), target);
    ASSERT_TRUE(d.Download()) << target;
    const fs::path written = d.fnGetTargetPath();
    EXPECT_EQ(written.parent_path(), fnGetTempFolder());
    // Names in the temp folder begin with "~qd"; rfind from position 0 checks the prefix.
    EXPECT_EQ(written.filename().string().rfind("~qd", 0), 0u);
    EXPECT_EQ(fnReadTestFile(written), m_small);
  }
  // The file the link pointed to is never written through it.
  EXPECT_EQ(fnReadTestFile(outside), "not yours");
  // A failed transfer removes its temporary file.
  CqTestDownloader failed(m_nginx.fnHttpUrl("/slow/big.bin"), m_downloads);
  failed.m_onData = [&] { failed.fnAbort(); };
  EXPECT_FALSE(failed.Download());
  // fnGetTargetPath returns the temporary path here, so this checks that the temporary file itself
  // was removed.
  EXPECT_FALSE(fnFileExists(failed.fnGetTargetPath()));
}

TEST_F(HttpDownloader, PausedTransferStopsOnAbort) {
  CqTestDownloader d(m_nginx.fnHttpUrl("/slow/big.bin"), m_downloads / "big.bin");
  std::atomic<bool> sawData{false};
  d.m_onData = [&] {
    // exchange makes only the first block pause the transfer.
    if (!sawData.exchange(true)) d.fnSignalPause();
  };
  std::atomic<bool> result{true};
  std::thread worker([&] { result = d.Download(); });
  // The test waits until the transfer is paused and still in the started state before it aborts.
  ASSERT_TRUE(fnWaitFor([&] { return sawData.load() && d.fnGetState() == kDownloadStateStarted; }));
  d.fnAbort();  // wakes the paused transfer
  worker.join();
  EXPECT_FALSE(result.load());
  // An abort during a pause removes the new file, as in the other abort cases.
  EXPECT_FALSE(fnFileExists(m_downloads / "big.bin"));
}

TEST_F(HttpDownloader, RulesHoldEveryAddressAndTheWholeTransfer) {
  const std::string own = m_nginx.fnHttpsUrl(""), other = fnOtherHttpsUrl("");
  struct Case {
    const char* name;
    std::string url;
    // {""} lets every address through, so those cases test the certificate and scheme checks and
    // not the address rule.
    std::vector<std::string> allowed;  // address beginnings the rule lets through
    uint32_t deadlineMs;
    bool ok;
    std::vector<unsigned> reports;
  };
  const Case cases[] = {
      {"a redirect on the service's host", own + "/hop/a.txt", {own}, 0, true, {}},
      {"a redirect to a host outside the rule", own + "/tolocalhost", {own}, 0, false, {kIdsSendError}},
      {"a redirect to a host the rule names", own + "/tolocalhost", {own, other}, 0, true, {}},
      {"a first address outside the rule", other + "/a.txt", {own}, 0, false, {}},
      {"a redirect to a bad certificate", own + "/tountrusted", {""}, 0, false, {kIdsSendError}},
      {"a redirect to a certificate for another host", own + "/toelsewhere", {""}, 0, false, {kIdsSendError}},
      {"a redirect to http", own + "/tohttp", {""}, 0, false, {kIdsSendError}},
      // 300 000 bytes at 64 KB/s take seconds: more than the whole transfer
      // may take.
      {"past the deadline", m_nginx.fnHttpUrl("/slow/big.bin"), {""}, 300, false, {}},
  };
  for (const auto& c : cases) {
    // Each case runs into a file and as text, since both ways must apply the same rules.
    for (const bool toFile : {true, false}) {
      const fs::path target = m_downloads / "rules.bin";
      fnDeleteFile(target);
      const std::string what = std::string(c.name) + (toFile ? " (file)" : " (text)");
      CqTestDownloader d(c.url, toFile ? target : fs::path());
      d.m_rules.m_fnAllowAddress = fnBeginsWithAny(c.allowed);
      d.m_rules.m_nDeadlineMs = c.deadlineMs;
      EXPECT_EQ(d.Download(), c.ok) << what;
      if (c.ok) {
        EXPECT_EQ(toFile ? fnReadTestFile(target) : fnUtf16ToUtf8(d.fnGetResponse()), "hello") << what;
      } else {
        // A refused or late transfer leaves nothing: no file, no half answer.
        EXPECT_FALSE(fnFileExists(target)) << what;
        EXPECT_EQ(d.fnGetResponse(), u"") << what;
      }
      // The deadline ends the send or a read, whichever it comes in.
      if (c.deadlineMs == 0) {
        // A refusal by the address rule outside a redirect ("a first address outside the rule")
        // reports nothing; a refused redirect reports kIdsSendError.
        EXPECT_EQ(d.m_reports, c.reports) << what;
      } else {
        // A deadline can end either the send or a read, so only the number of reports is fixed,
        // not the id.
        EXPECT_EQ(d.m_reports.size(), 1u) << what;
      }
    }
  }
}

TEST_F(HttpDownloader, AnAnswerAsTextIsBoundedAndAFileByItsRule) {
  const size_t bound = CHttpDownloader::kMaxResponseBytes;
  fnWriteTestFile(m_nginx.fnRoot() / "bound.txt", std::string(bound, 'a'));
  fnWriteTestFile(m_nginx.fnRoot() / "over.txt", std::string(bound + 1, 'a'));
  CqTestDownloader atBound(m_nginx.fnHttpUrl("/bound.txt"), {});
  // An answer of exactly kMaxResponseBytes is accepted; one unit more fails with kIdsReadError.
  EXPECT_TRUE(atBound.Download());
  EXPECT_EQ(atBound.fnGetResponse().size(), bound);
  CqTestDownloader over(m_nginx.fnHttpUrl("/over.txt"), {});
  EXPECT_FALSE(over.Download());
  EXPECT_EQ(over.fnGetResponse(), u"");
  EXPECT_EQ(over.m_reports, std::vector<unsigned>{kIdsReadError});
  // A download into a file is no answer: without a bound it takes what
  // comes...
  CqTestDownloader file(m_nginx.fnHttpUrl("/over.txt"), m_downloads / "over.txt");
  EXPECT_TRUE(file.Download());
  EXPECT_EQ(fnGetFileSize(m_downloads / "over.txt"), std::optional<uint64_t>(bound + 1));
  // ...and with one, the file holds up to it: a longer answer fails, whether
  // its length says so first (nothing of its body is read) or it grows past
  // the bound (an answer without a length), and leaves no file.
  struct Case {
    const char* name;
    std::string path;
    uint64_t maxBytes;
    bool ok;
  };
  const Case cases[] = {
      {"at the bound", "/over.txt", bound + 1, true},
      {"a length past it", "/over.txt", bound, false},
      {"no length, growing past it", "/chunked/over.txt", bound, false},
      {"no length, within it", "/chunked/over.txt", bound + 1, true},
  };
  for (const auto& c : cases) {
    const fs::path target = m_downloads / "bounded.txt";
    fnDeleteFile(target);
    CqTestDownloader d(m_nginx.fnHttpUrl(c.path), target);
    // m_nMaxBytes of bound + 1 lets the whole file through; a limit of bound fails it, whether the
    // length is announced or the chunked body grows past the limit.
    d.m_rules.m_nMaxBytes = c.maxBytes;
    size_t blocks = 0;
    d.m_onData = [&] { ++blocks; };
    EXPECT_EQ(d.Download(), c.ok) << c.name;
    EXPECT_EQ(fnGetFileSize(target), c.ok ? std::optional<uint64_t>(bound + 1) : std::nullopt) << c.name;
    if (std::string(c.name) == "a length past it") {
      // With a Content-Length over the limit the transfer fails before the first block, so the
      // hook never runs.
      EXPECT_EQ(blocks, 0u) << c.name;
    }
    if (!c.ok) {
      EXPECT_EQ(d.m_reports, std::vector<unsigned>{kIdsReadError}) << c.name;
    }
  }
}

TEST_F(HttpDownloader, ATransferWithoutAnAddressRuleReachesNothing) {
  // A road that forgot its rule fails where a test sees it: before anything
  // opens, whether into a file or as text.
  CqHeldServer server("hello", 5);
  ASSERT_NE(server.m_nPort, 0);
  for (const bool toFile : {true, false}) {
    const fs::path target = m_downloads / "norule.txt";
    CqTestDownloader d(server.fnUrl("/a.txt"), toFile ? target : fs::path());
    // A null address check must fail with kIdsRequestError before anything opens, so no target
    // file appears.
    d.m_rules.m_fnAllowAddress = nullptr;
    EXPECT_FALSE(d.Download()) << toFile;
    EXPECT_EQ(d.m_reports, std::vector<unsigned>{kIdsRequestError}) << toFile;
    EXPECT_FALSE(fnFileExists(target)) << toFile;
  }
  // With a rule it goes: the server's first connection is that one.
  CqTestDownloader d(server.fnUrl("/a.txt"), {});
  server.fnRelease();
  EXPECT_TRUE(d.Download());
  // The server counts a single connection, so the two refused downloads never connected.
  EXPECT_EQ(server.fnConnections(), 1);
}
