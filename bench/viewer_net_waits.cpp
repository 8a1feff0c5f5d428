// How soon the transfers' waits end, and what their clocks measure. Goals: a
// stop ends a running, a paused or a blocked download worker well within the
// 2000 ms fnStop waits for it (manual time per stop, and "in_bound", the
// share of stops that reported the worker ended in time, which should be 1);
// a rate-limited transfer averages no more than its limit ("vs_limit", bytes
// per millisecond over the limit: at most 1, near it); a download's speed
// sample is near what the server sends ("vs_server", the second sample over
// nginx's 64 KB/s: near 1); a server that accepts and never answers gives up
// at about its timeouts (manual time; the connect timeout is 1000 ms, the
// receive timeout 300 ms).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "HeldServer.h"
#include "TestPeers.h"
#include "net/DownloadThread.h"
#include "net/HttpDownloader.h"
#include "platform/Http.h"
#include "platform/Text.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr size_t kHeldBody = 4u << 20;

// A scratch folder for the downloads of one benchmark.
class CqBenchFolder {
 public:
  CqBenchFolder() {
    std::string tmpl = (fs::temp_directory_path() / "tamso-bench-XXXXXX").string();
    if (mkdtemp(tmpl.data())) m_path = tmpl;
  }
  ~CqBenchFolder() {
    std::error_code ec;
    if (!m_path.empty()) fs::remove_all(m_path, ec);
  }
  fs::path m_path;
};

bool fnWaitForState(const CqDownloadThread& d, int state) {
  const auto end = Clock::now() + std::chrono::minutes(2);
  while (d.fnGetState() != state) {
    if (Clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// 0 running (the server holds the rest of the body back), 1 paused, 2
// blocked (the server never answers).
void BM_StopWorker(benchmark::State& state) {
  const int kind = static_cast<int>(state.range(0));
  fnClearProxyEnvironment();
  CqBenchFolder folder;
  CqSilentServer silent;
  double inBound = 0;
  for (auto _ : state) {
    CqHeldServer held(std::string(kHeldBody, 'h'), 64 * 1024);
    const std::string url = kind == 2 ? "http://127.0.0.1:" + std::to_string(silent.m_nPort) + "/x.bin" : held.fnUrl("/x.bin");
    CqDownloadThread d(fnUtf8ToUtf16(url), folder.m_path, u"stopped.bin", nullptr, nullptr,
                       CqTransferRules::fnAnyWebAddress());
    if (!fnWaitForState(d, kind == 2 ? kDownloadStateStarted : kDownloadStateReceiving))
      return state.SkipWithError("the transfer did not start");
    if (kind == 1) {
      d.fnPause();
      held.fnRelease();
      if (!fnWaitForState(d, kDownloadStateStarted)) return state.SkipWithError("the worker did not pause");
    }
    const auto start = Clock::now();
    inBound += d.fnStop() ? 1 : 0;
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
  }
  state.counters["in_bound"] = inBound / static_cast<double>(state.iterations());
}
BENCHMARK(BM_StopWorker)->ArgName("running0_paused1_blocked2")->DenseRange(0, 2)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);

class CqLimitedDownloader : public CHttpDownloader {
 public:
  CqLimitedDownloader(const std::string& url, fs::path target, double limit) {
    fnSetUrl(fnUtf8ToUtf16(url));
    fnSetTargetPath(std::move(target));
    m_dblRateLimit = limit;
    m_nReadBufferSize = 8192;
    m_rules = CqTransferRules::fnAnyWebAddress();
  }
};

// The tests' nginx with a 1 MB file and a 32 MB one, for the whole run.
class CqPeer {
 public:
  static CqPeer& fnGet() {
    static CqPeer peer;
    return peer;
  }
  bool m_bReady = false;
  CqBenchFolder m_folder;
  std::unique_ptr<CqNginxPeer> m_pNginx;

 private:
  CqPeer() {
    fnClearProxyEnvironment();
    m_pNginx = std::make_unique<CqNginxPeer>(m_folder.m_path / "peer");
    if (!m_pNginx->fnStart()) return;
    std::ofstream(m_pNginx->fnRoot() / "limited.bin", std::ios::binary) << std::string(1u << 20, 'l');
    std::ofstream(m_pNginx->fnRoot() / "long.bin", std::ios::binary) << std::string(32u << 20, 'l');
    m_bReady = true;
  }
};

// 1 MB at 2000 bytes a millisecond.
void BM_RateLimit(benchmark::State& state) {
  constexpr double kLimit = 2000.0;
  constexpr size_t kBytes = 1u << 20;
  CqPeer& peer = CqPeer::fnGet();
  if (!peer.m_bReady) return state.SkipWithError("nginx did not start");
  double seconds = 0;
  for (auto _ : state) {
    CqLimitedDownloader d(peer.m_pNginx->fnHttpUrl("/limited.bin"), peer.m_folder.m_path / "limited.bin", kLimit);
    const auto start = Clock::now();
    if (!d.Download()) return state.SkipWithError("the download failed");
    const double s = std::chrono::duration<double>(Clock::now() - start).count();
    seconds += s;
    state.SetIterationTime(s);
  }
  const double perMs = static_cast<double>(kBytes * state.iterations()) / (seconds * 1000.0);
  state.counters["vs_limit"] = perMs / kLimit;
}
BENCHMARK(BM_RateLimit)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

// The first speed sample of a download from nginx's 64 KB/s location.
void BM_SpeedSample(benchmark::State& state) {
  CqPeer& peer = CqPeer::fnGet();
  if (!peer.m_bReady) return state.SkipWithError("nginx did not start");
  double ratio = 0;
  for (auto _ : state) {
    CqDownloadThread d(fnUtf8ToUtf16(peer.m_pNginx->fnHttpUrl("/slow/long.bin")), peer.m_folder.m_path, u"long.bin",
                       nullptr, nullptr, CqTransferRules::fnAnyWebAddress());
    // nginx sends up to twice its rate in the first second: the second
    // sample is the one to compare.
    const auto start = Clock::now();
    const auto fnUntil = [&](const auto& done) {
      while (!done()) {
        if (Clock::now() - start > std::chrono::minutes(2)) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      return true;
    };
    double first = 0;
    if (!fnUntil([&] { return (first = d.fnGetSpeed()) > 0; }) || !fnUntil([&] { return d.fnGetSpeed() != first; }))
      return state.SkipWithError("no second sample came");
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    ratio += d.fnGetSpeed() / (64 * 1024.0);
  }
  state.counters["vs_server"] = ratio / static_cast<double>(state.iterations());
}
BENCHMARK(BM_SpeedSample)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_SilentServerTimesOut(benchmark::State& state) {
  fnClearProxyEnvironment();
  CqSilentServer silent;
  if (silent.m_nPort == 0) return state.SkipWithError("no socket");
  const std::u16string url = fnUtf8ToUtf16("http://127.0.0.1:" + std::to_string(silent.m_nPort) + "/x");
  for (auto _ : state) {
    auto session = CqInternetSession::fnOpen(u"bench", EqInternetAccess::direct, u"");
    session->fnSetTimeouts(1000, 300);
    uint32_t error = 0;
    const auto start = Clock::now();
    auto request = session->fnOpenUrl(url, u"", 0, 0, &error);
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    if (request || error != kInternetErrorTimeout) return state.SkipWithError("the request did not time out");
  }
}
BENCHMARK(BM_SilentServerTimesOut)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace
