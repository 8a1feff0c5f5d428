/*
 * Tests the single-file download worker CqDownloadThread, its sibling CqMessageDownload and the
 * file-name helpers. The servers are the NetPeers fixture's local peers, a server that holds data
 * back and one that never answers. Each test builds a download, then polls with fnWaitFor until it
 * reaches Receiving, Started or Complete, or until its worker has left. Pause, resume and stop are
 * called from the test thread while the worker runs on its own thread. A recording owner shows
 * when and on which thread completion is reported, and an answering host plays the password and
 * certificate dialogs.
 */
#include "net/DownloadThread.h"

#include <gtest/gtest.h>

#include <atomic>

#include "HeldServer.h"
#include "NetPeers.h"
#include "platform/Files.h"
#include "platform/Folders.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Records each completion call and the thread it came on; the mutex is needed because calls arrive
// from the worker thread.
class CqRecordingOwner : public CqDownloadOwner {
 public:
  void fnOnPageDownloaded(CqDownloadThread* download) override {
    std::lock_guard lock(m_lock);
    m_calls.push_back(download);
    m_threads.push_back(std::this_thread::get_id());
  }
  size_t fnCount() {
    std::lock_guard lock(m_lock);
    return m_calls.size();
  }
  std::mutex m_lock;
  std::vector<CqDownloadThread*> m_calls;
  std::vector<std::thread::id> m_threads;
};

// Answers the password and certificate dialogs as a user would.
class CqAnsweringHost : public CqInternetDialogHost {
 public:
  std::u16string m_strUser, m_strPassword;
  std::shared_ptr<const CqClientCertificate> m_pCertificate;
  // Retry is the default answer; a test sets another to decline.
  uint32_t m_nAnswer = kInternetErrorForceRetry;
  // Atomic because the dialog is asked from the worker thread.
  std::atomic<int> m_nAsked{0};
  uint32_t fnInternetErrorDlg(CqHttpRequest& request, uint32_t error, uint32_t) override {
    ++m_nAsked;
    // Credentials are set only for a password error, and only when a user name was given.
    if (error == kInternetErrorIncorrectPassword && !m_strUser.empty()) {
      request.fnSetUserName(m_strUser);
      request.fnSetPassword(m_strPassword);
    }
    // A certificate is set only when the host has one; otherwise the retry goes out without it.
    if (error == kInternetErrorClientAuthCertNeeded && m_pCertificate) request.fnSetClientCertificate(m_pCertificate);
    return m_nAnswer;
  }
};

// Starts speed at -1 to check that fnGetProgress leaves it untouched, and returns only the
// percent.
double fnPercent(const CqDownloadThread& d) {
  double speed = -1.0, percent = 0.0;
  int state = 0;
  d.fnGetProgress(speed, percent, state);
  EXPECT_EQ(speed, -1.0) << "the speed out value stays as the caller set it";
  return percent;
}

}  // namespace

TEST(DownloadFileNames, FromAddressesAndReducedToPlainNames) {
  const std::vector<std::pair<std::u16string, std::u16string>> fromUrl = {
      {u"http://host/books/a.tmb", u"a.tmb"},
      {u"http://host/books/a.tmb?x=1", u"a.tmb?x=1"},
      {u"http://host/", u""},
      {u"http://host", u""},
      {u"http:///a.tmb", u""},  // the "/" right after the scheme does not count
      {u"https://host/a.tmb", u""},
      {u"HTTP://host/a.tmb", u""},
      {u"http://", u""},
  };
  for (const auto& [url, name] : fromUrl) EXPECT_EQ(fnFileNameFromUrl(url), name) << fnUtf16ToUtf8(url);
  // Plain names keep the last part after "/" or "\\"; ".", "..", an empty name and a name with a
  // line break give "".
  const std::vector<std::pair<std::u16string, std::u16string>> plain = {
      {u"a.tmb", u"a.tmb"}, {u"..", u""},          {u".", u""},          {u"", u""},
      {u"../../x", u"x"},   {u"..\\..\\x", u"x"},  {u"a/..", u""},       {u"bad\nname", u""},
      {u"/etc/passwd", u"passwd"},
  };
  for (const auto& [in, out] : plain) EXPECT_EQ(fnPlainFileName(in), out) << fnUtf16ToUtf8(in);
}

using DownloadThread = NetPeers;

namespace {
// Rules that let a download go to any web address, so the local peers are reachable.
const CqTransferRules kAnyAddress = CqTransferRules::fnAnyWebAddress();
}  // namespace

TEST_F(DownloadThread, DownloadsOnItsWorkerAndTellsTheOwnerOnce) {
  CqRecordingOwner owner;
  // The file name comes from the address.
  auto d = std::make_unique<CqDownloadThread>(U(m_nginx.fnHttpUrl("/big.bin")), m_downloads, u"", &owner, nullptr, kAnyAddress);
  EXPECT_EQ(d->fnGetFileName(), u"big.bin");
  ASSERT_TRUE(fnWaitFor([&] { return d->fnGetState() == kDownloadStateComplete; }));
  EXPECT_EQ(fnPercent(*d), 100.0);
  EXPECT_EQ(fnReadTestFile(m_downloads / "big.bin"), m_body);
  // The owner is told once, with the download itself, on a thread other than the test's.
  ASSERT_TRUE(fnWaitFor([&] { return owner.fnCount() == 1; }));
  EXPECT_EQ(owner.m_calls[0], d.get());
  EXPECT_NE(owner.m_threads[0], std::this_thread::get_id());
  // Stopping a finished download, once its worker has left, returns true
  // and tells nobody again.
  ASSERT_TRUE(fnWaitFor([&] { return !d->fnIsWorkerRunning(); }));
  EXPECT_TRUE(d->fnStop());
  d.reset();
  EXPECT_EQ(owner.fnCount(), 1u);
}

TEST_F(DownloadThread, NamesTheTargetFile) {
  // A caller's name wins, reduced to a plain name in the folder.
  {
    // The caller's "../../escape.bin" is reduced to "escape.bin" inside the downloads folder.
    CqDownloadThread d(U(m_nginx.fnHttpUrl("/small.bin")), m_downloads, 1, u"../../escape.bin", nullptr, nullptr, kAnyAddress);
    EXPECT_EQ(d.fnGetFileName(), u"escape.bin");
    ASSERT_TRUE(fnWaitFor([&] { return d.fnGetState() == kDownloadStateComplete; }));
    EXPECT_EQ(fnReadTestFile(m_downloads / "escape.bin"), m_small);
    EXPECT_EQ(d.fnGetTargetPath(), m_downloads / "escape.bin");
  }
  // An HTTPS address gives no name: the folder is no file, so a temporary one.
  {
    // An HTTPS address gives no name, so the file goes to the temporary folder.
    CqDownloadThread d(U(m_nginx.fnHttpsUrl("/small.bin")), m_downloads, u"", nullptr, nullptr, kAnyAddress);
    EXPECT_EQ(d.fnGetFileName(), u"");
    ASSERT_TRUE(fnWaitFor([&] { return d.fnGetState() == kDownloadStateComplete; }));
    EXPECT_EQ(d.fnGetTargetPath().parent_path(), fnGetTempFolder());
    EXPECT_EQ(fnReadTestFile(d.fnGetTargetPath()), m_small);
  }
  // An address without a scheme is tried with "http://".
  {
    const std::string bare = m_nginx.fnHttpUrl("/a.txt").substr(7);
    CqDownloadThread d(U(bare), m_downloads, u"bare.txt", nullptr, nullptr, kAnyAddress);
    ASSERT_TRUE(fnWaitFor([&] { return d.fnGetState() == kDownloadStateComplete; }));
    EXPECT_EQ(fnReadTestFile(m_downloads / "bare.txt"), "hello");
  }
  // An address that never parses starts nothing.
  {
    // The address fails to parse: the state stays Created, progress is 0, stop returns true and no
    // file appears.
    CqDownloadThread d(u"http://[bad", m_downloads, u"bad.bin", nullptr, nullptr, kAnyAddress);
    EXPECT_EQ(d.fnGetState(), kDownloadStateCreated);
    EXPECT_EQ(fnPercent(d), 0.0);
    EXPECT_TRUE(d.fnStop());
    EXPECT_FALSE(fnFileExists(m_downloads / "bad.bin"));
  }
}

TEST_F(DownloadThread, PauseHoldsTheWorkerAndResumeLetsItFinish) {
  // The server sends the first 64 KB and holds the rest until it is let go.
  const std::string body = fnPattern(4 << 20);
  CqHeldServer server(body, 64 * 1024);
  ASSERT_NE(server.m_nPort, 0);
  auto d = std::make_unique<CqDownloadThread>(U(server.fnUrl("/mid.bin")), m_downloads, u"", nullptr, nullptr, kAnyAddress);
  // Receiving means the first 64 KB has arrived while the server holds the rest.
  ASSERT_TRUE(fnWaitFor([&] { return d->fnGetState() == kDownloadStateReceiving; }));
  d->fnPause();
  // The worker holds before its next read, once data comes again.
  server.fnRelease();
  // While paused the worker reports Started again, short of the full body.
  ASSERT_TRUE(fnWaitFor([&] { return d->fnGetState() == kDownloadStateStarted; }));
  const double pausedAt = fnPercent(*d);
  EXPECT_LT(pausedAt, 100.0);
  // After resuming, the rest arrives and the file matches the whole body.
  d->fnResume();
  ASSERT_TRUE(fnWaitFor([&] { return d->fnGetState() == kDownloadStateComplete; }));
  EXPECT_EQ(fnReadTestFile(m_downloads / "mid.bin"), body);
  EXPECT_EQ(fnPercent(*d), 100.0);
}

// How soon a stop ends the worker is measured in bench/viewer_net_waits.cpp.
TEST_F(DownloadThread, StopEndsRunningPausedAndBlockedWorkers) {
  CqRecordingOwner owner;
  CqSilentServer silent;
  ASSERT_NE(silent.m_nPort, 0);
  for (const char* kind : {"running", "paused", "blocked"}) {
    // A running transfer waits for data the server holds back.
    CqHeldServer held(fnPattern(4 << 20), 64 * 1024);
    ASSERT_NE(held.m_nPort, 0);
    // The blocked case connects to a server that never answers, so the worker waits in Started.
    const std::string url = std::string(kind) == "blocked"
                                ? "http://127.0.0.1:" + std::to_string(silent.m_nPort) + "/x.bin"
                                : held.fnUrl("/big.bin");
    auto d = std::make_unique<CqDownloadThread>(U(url), m_downloads, u"stopped.bin", &owner, nullptr, kAnyAddress);
    if (std::string(kind) == "blocked") {
      ASSERT_TRUE(fnWaitFor([&] { return d->fnGetState() == kDownloadStateStarted; }));
    } else {
      ASSERT_TRUE(fnWaitFor([&] { return d->fnGetState() == kDownloadStateReceiving; })) << kind;
    }
    if (std::string(kind) == "paused") {
      // Pausing and then releasing data puts the worker in its held state before the stop.
      d->fnPause();
      held.fnRelease();
      ASSERT_TRUE(fnWaitFor([&] { return d->fnGetState() == kDownloadStateStarted; }));
    }
    // For every kind the worker leaves, no target file is left and the owner is never told.
    d->fnStop();
    EXPECT_TRUE(fnWaitFor([&] { return !d->fnIsWorkerRunning(); })) << kind;
    d.reset();
    EXPECT_FALSE(fnFileExists(m_downloads / "stopped.bin")) << kind;
  }
  EXPECT_EQ(owner.fnCount(), 0u);
}

TEST_F(DownloadThread, ProgressWithoutLengthWaitsForTheEndAndSpeedIsSampled) {
  {
    // 32 MB at the slow location's 64 KB/s: data flows all through the test.
    fnWriteTestFile(m_nginx.fnRoot() / "long.bin", std::string(32 << 20, 'l'));
    // The chunked slow location sends no length.
    auto d = std::make_unique<CqDownloadThread>(U(m_nginx.fnHttpUrl("/slowchunked/long.bin")), m_downloads, u"c.bin",
                                                nullptr, nullptr, kAnyAddress);
    ASSERT_TRUE(fnWaitFor([&] { return d->fnGetState() == kDownloadStateReceiving; }));
    // Samples come a second apart while data flows (how near they come to
    // the server's 64 KB/s is measured in bench/viewer_net_waits.cpp).
    ASSERT_TRUE(fnWaitFor([&] { return d->fnGetSpeed() > 0; }));
    // Without a length the percent stays 0 while data flows, even once a speed has been measured.
    EXPECT_EQ(fnPercent(*d), 0.0);
  }
  auto d = std::make_unique<CqDownloadThread>(U(m_nginx.fnHttpUrl("/chunked/small.bin")), m_downloads, u"c.bin",
                                              nullptr, nullptr, kAnyAddress);
  ASSERT_TRUE(fnWaitFor([&] { return d->fnGetState() == kDownloadStateComplete; }));
  // It turns to 100 only when the transfer ends.
  EXPECT_EQ(fnPercent(*d), 100.0);
  EXPECT_EQ(fnReadTestFile(m_downloads / "c.bin"), m_small);
}

TEST_F(DownloadThread, DialogsAnswerPasswordAndCertificateRequests) {
  CqAnsweringHost host;
  host.m_strUser = u"reader";
  host.m_strPassword = u"s3cret";
  host.m_pCertificate =
      CqClientCertificate::fnLoad(m_nginx.fnCertificates().m_clientCert, m_nginx.fnCertificates().m_clientKey);
  // The first address asks for a password and the second for a client certificate; each is
  // answered once.
  for (const std::string& url : {m_nginx.fnHttpUrl("/auth/a.txt"), m_nginx.fnClientCertUrl("/a.txt")}) {
    CqDownloadThread d(U(url), m_downloads, u"answered.txt", nullptr, &host, kAnyAddress);
    ASSERT_TRUE(fnWaitFor([&] { return d.fnGetState() == kDownloadStateComplete; })) << url;
    EXPECT_EQ(fnReadTestFile(m_downloads / "answered.txt"), "hello");
    fnDeleteFile(m_downloads / "answered.txt");
  }
  // One question per address.
  EXPECT_EQ(host.m_nAsked.load(), 2);
  // A dialog that retries without giving a certificate is asked once: the
  // second demand fails the transfer.
  CqAnsweringHost empty;
  {
    CqDownloadThread d(U(m_nginx.fnClientCertUrl("/a.txt")), m_downloads, u"nocert.txt", nullptr, &empty, kAnyAddress);
    ASSERT_TRUE(fnWaitFor([&] { return !d.fnIsWorkerRunning(); }));
    EXPECT_NE(d.fnGetState(), kDownloadStateComplete);
  }
  // Asked once; the second demand ends the transfer without a file.
  EXPECT_EQ(empty.m_nAsked.load(), 1);
  EXPECT_FALSE(fnFileExists(m_downloads / "nocert.txt"));
  // Declined, or nobody to ask: the transfer fails and leaves nothing.
  CqAnsweringHost declining;
  // Declining answers the password question with a cancel.
  declining.m_nAnswer = kErrorCancelled;
  {
    CqDownloadThread d(U(m_nginx.fnHttpUrl("/auth/a.txt")), m_downloads, u"declined.txt", nullptr, &declining, kAnyAddress);
    ASSERT_TRUE(fnWaitFor([&] { return !d.fnIsWorkerRunning(); }));
    EXPECT_EQ(declining.m_nAsked.load(), 1);
    EXPECT_NE(d.fnGetState(), kDownloadStateComplete);
  }
  {
    // With no host to ask, the password demand fails the transfer.
    CqDownloadThread d(U(m_nginx.fnHttpUrl("/auth/a.txt")), m_downloads, u"declined.txt", nullptr, nullptr, kAnyAddress);
    ASSERT_TRUE(fnWaitFor([&] { return !d.fnIsWorkerRunning(); }));
    EXPECT_NE(d.fnGetState(), kDownloadStateComplete);
  }
  // Neither failed transfer leaves a file.
  EXPECT_FALSE(fnFileExists(m_downloads / "declined.txt"));
}

TEST_F(DownloadThread, MessageDownloadRunsOnTheCallingThread) {
  // The body is UTF-8, with "é" as two bytes.
  fnWriteTestFile(m_nginx.fnRoot() / "answer.txt", "220 OK caf\xc3\xa9");
  {
    CqMessageDownload m(U(m_nginx.fnHttpUrl("/answer.txt")), {}, u"", nullptr, nullptr, kAnyAddress);
    // The answer is ready right after construction, decoded from UTF-8.
    EXPECT_EQ(m.fnGetResponse(), u"220 OK caf\u00e9");
  }
  {
    CqMessageDownload m(U(m_nginx.fnHttpUrl("/missing.txt")), {}, u"", nullptr, nullptr, kAnyAddress);
    // A missing file gives an empty response.
    EXPECT_EQ(m.fnGetResponse(), u"");
  }
  {
    // An unparsable address gives an empty response and leaves the state at Created.
    CqMessageDownload m(u"http://[bad", {}, u"", nullptr, nullptr, kAnyAddress);
    EXPECT_EQ(m.fnGetResponse(), u"");
    EXPECT_EQ(m.fnGetState(), kDownloadStateCreated);
  }
}
