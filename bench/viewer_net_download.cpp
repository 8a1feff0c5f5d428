// Downloading a 200 MB file from a local nginx: CqDownloadThread against
// `curl -o` on the same file in the same run. The "vs_curl" counter of the
// paired benchmark is curl's time divided by ours (the goal is at least 0.9).
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "TestPeers.h"
#include "net/DownloadThread.h"
#include "platform/Text.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr size_t kFileBytes = 200u * 1024 * 1024;

// The tests' nginx on 127.0.0.1 serving one 200 MB file, for the whole run.
class CqServer {
 public:
  static CqServer& fnGet() {
    static CqServer server;
    return server;
  }
  ~CqServer() {
    m_pPeer.reset();
    std::error_code ec;
    fs::remove_all(m_folder, ec);
  }
  bool m_bReady = false;
  std::string m_strUrl;
  fs::path m_downloads;

 private:
  CqServer() {
    fnClearProxyEnvironment();
    std::string tmpl = (fs::temp_directory_path() / "tamso-bench-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) return;
    m_folder = tmpl;
    m_downloads = m_folder / "downloads";
    fs::create_directories(m_downloads);
    m_pPeer = std::make_unique<CqNginxPeer>(m_folder / "peer");
    if (!m_pPeer->fnStart()) return;
    {
      std::ofstream out(m_pPeer->fnRoot() / "big.bin", std::ios::binary);
      std::vector<char> chunk(1 << 20);
      std::mt19937 rng(5);
      for (auto& c : chunk) c = static_cast<char>(rng());
      for (size_t done = 0; done < kFileBytes; done += chunk.size()) out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
      if (!out) return;
    }
    m_strUrl = m_pPeer->fnHttpUrl("/big.bin");
    m_bReady = true;
  }
  fs::path m_folder;
  std::unique_ptr<CqNginxPeer> m_pPeer;
};

class CqDoneOwner : public CqDownloadOwner {
 public:
  void fnOnPageDownloaded(CqDownloadThread*) override {
    std::lock_guard lock(m_lock);
    m_bDone = true;
    m_cv.notify_all();
  }
  bool fnWait() {
    std::unique_lock lock(m_lock);
    return m_cv.wait_for(lock, std::chrono::minutes(2), [&] { return m_bDone; });
  }
  std::mutex m_lock;
  std::condition_variable m_cv;
  bool m_bDone = false;
};

// Seconds for one download with CqDownloadThread; negative on failure.
double fnOurs(CqServer& server) {
  fs::remove(server.m_downloads / "big.bin");
  // Both contenders start without dirty pages of the other waiting to be
  // written back.
  sync();
  CqDoneOwner owner;
  const auto start = Clock::now();
  CqDownloadThread download(fnUtf8ToUtf16(server.m_strUrl), server.m_downloads, u"", &owner, nullptr,
                            CqTransferRules::fnAnyWebAddress());
  if (!owner.fnWait()) return -1;
  return std::chrono::duration<double>(Clock::now() - start).count();
}

double fnCurl(CqServer& server) {
  const fs::path out = server.m_downloads / "curl.bin";
  fs::remove(out);
  sync();
  const auto start = Clock::now();
  if (fnRunProgram({"curl", "-s", "-o", out.string(), server.m_strUrl}, {}, std::chrono::minutes(2)) != 0) return -1;
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// One contender on its own: fnOurs or fnCurl.
void BM_Alone(benchmark::State& state, double (*contender)(CqServer&)) {
  auto& server = CqServer::fnGet();
  if (!server.m_bReady) return state.SkipWithError("nginx did not start");
  for (auto _ : state) {
    const double seconds = contender(server);
    if (seconds < 0) return state.SkipWithError("download failed");
    state.SetIterationTime(seconds);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileBytes));
}

// Both in turn, so that both see the same machine state.
void BM_DownloadThreadVsCurl(benchmark::State& state) {
  auto& server = CqServer::fnGet();
  if (!server.m_bReady) return state.SkipWithError("nginx did not start");
  double ours = 0, curl = 0;
  bool curlFirst = true;
  for (auto _ : state) {
    // Alternate who goes first.
    double c = 0, o = 0;
    if (curlFirst) {
      c = fnCurl(server);
      o = fnOurs(server);
    } else {
      o = fnOurs(server);
      c = fnCurl(server);
    }
    curlFirst = !curlFirst;
    if (c < 0 || o < 0) return state.SkipWithError("a download failed");
    curl += c;
    ours += o;
    state.SetIterationTime(o);
  }
  state.counters["vs_curl"] = curl / ours;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileBytes));
}

}  // namespace

BENCHMARK_CAPTURE(BM_Alone, DownloadThread200MB, &fnOurs)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Alone, CurlCommand200MB, &fnCurl)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DownloadThreadVsCurl)->UseManualTime()->Iterations(6)->Unit(benchmark::kMillisecond);
