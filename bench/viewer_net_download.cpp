// Downloading a 200 MB file from a local nginx: CqDownloadThread against
// `curl -o` on the same file in the same run. The "vs_curl" counter of the
// paired benchmark is curl's time divided by ours (the goal is at least 0.9).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "net/DownloadThread.h"
#include "platform/Text.h"

extern char** environ;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr size_t kFileBytes = 200u * 1024 * 1024;

pid_t fnSpawn(std::vector<std::string> argv) {
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  const pid_t pid = fork();
  if (pid != 0) return pid;
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  const int devnull = open("/dev/null", O_RDWR);
  dup2(devnull, 0);
  dup2(devnull, 1);
  dup2(devnull, 2);
  execvp(args[0], args.data());
  _exit(127);
}

uint16_t fnFreePort() {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  close(fd);
  return ntohs(addr.sin_port);
}

bool fnPortOpen(uint16_t port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  close(fd);
  return ok;
}

// nginx on 127.0.0.1 serving one 200 MB file, for the whole run.
class CqServer {
 public:
  static CqServer& fnGet() {
    static CqServer server;
    return server;
  }
  ~CqServer() {
    if (m_pid > 0) {
      kill(m_pid, SIGTERM);
      waitpid(m_pid, nullptr, 0);
    }
    std::error_code ec;
    fs::remove_all(m_folder, ec);
  }
  bool m_bReady = false;
  std::string m_strUrl;
  fs::path m_downloads;

 private:
  CqServer() {
    for (const char* name : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"}) unsetenv(name);
    std::string tmpl = (fs::temp_directory_path() / "tamso-bench-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) return;
    m_folder = tmpl;
    fs::create_directories(m_folder / "www");
    fs::create_directories(m_folder / "temp");
    m_downloads = m_folder / "downloads";
    fs::create_directories(m_downloads);
    {
      std::ofstream out(m_folder / "www" / "big.bin", std::ios::binary);
      std::vector<char> chunk(1 << 20);
      std::mt19937 rng(5);
      for (auto& c : chunk) c = static_cast<char>(rng());
      for (size_t done = 0; done < kFileBytes; done += chunk.size()) out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    }
    const uint16_t port = fnFreePort();
    const std::string f = m_folder.string();
    std::ofstream conf(m_folder / "nginx.conf");
    conf << "daemon off;\nmaster_process off;\npid " << f << "/nginx.pid;\nerror_log " << f << "/error.log;\n"
         << "events { worker_connections 64; }\nhttp {\n access_log off;\n sendfile on;\n"
         << " client_body_temp_path " << f << "/temp/b;\n proxy_temp_path " << f << "/temp/p;\n"
         << " fastcgi_temp_path " << f << "/temp/f;\n uwsgi_temp_path " << f << "/temp/u;\n"
         << " scgi_temp_path " << f << "/temp/s;\n"
         << " server { listen 127.0.0.1:" << port << "; root " << f << "/www; }\n}\n";
    conf.close();
    m_pid = fnSpawn({"nginx", "-p", f, "-c", f + "/nginx.conf", "-e", f + "/error.log"});
    for (int i = 0; i < 500 && !fnPortOpen(port); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    m_bReady = fnPortOpen(port);
    m_strUrl = "http://127.0.0.1:" + std::to_string(port) + "/big.bin";
  }
  pid_t m_pid = -1;
  fs::path m_folder;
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
  CqDownloadThread download(fnUtf8ToUtf16(server.m_strUrl), server.m_downloads, u"", &owner, nullptr);
  if (!owner.fnWait()) return -1;
  return std::chrono::duration<double>(Clock::now() - start).count();
}

double fnCurl(CqServer& server) {
  const fs::path out = server.m_downloads / "curl.bin";
  fs::remove(out);
  sync();
  const auto start = Clock::now();
  const pid_t pid = fnSpawn({"curl", "-s", "-o", out.string(), server.m_strUrl});
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return std::chrono::duration<double>(Clock::now() - start).count();
}

void BM_DownloadThread200MB(benchmark::State& state) {
  auto& server = CqServer::fnGet();
  if (!server.m_bReady) return state.SkipWithError("nginx did not start");
  for (auto _ : state) {
    const double seconds = fnOurs(server);
    if (seconds < 0) return state.SkipWithError("download failed");
    state.SetIterationTime(seconds);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileBytes));
}

void BM_CurlCommand200MB(benchmark::State& state) {
  auto& server = CqServer::fnGet();
  if (!server.m_bReady) return state.SkipWithError("nginx did not start");
  for (auto _ : state) {
    const double seconds = fnCurl(server);
    if (seconds < 0) return state.SkipWithError("curl failed");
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

BENCHMARK(BM_DownloadThread200MB)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CurlCommand200MB)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DownloadThreadVsCurl)->UseManualTime()->Iterations(6)->Unit(benchmark::kMillisecond);
