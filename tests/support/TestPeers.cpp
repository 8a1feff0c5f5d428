/*
 * Starts and stops helper programs for tests: openssl to make certificates, and nginx and
 * tinyproxy as local servers. Each child is forked with a parent-death signal, its output goes to
 * a log, and it is waited on by polling waitpid. A server counts as up once its pid file holds the
 * child's pid and every one of its loopback ports accepts a connection. Ports are picked by
 * binding to port 0 and closing the socket, so another process can take one before the server
 * binds it. For that reason each peer rebuilds its config and retries up to five times.
 */
#include "TestPeers.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "Waiting.h"

extern char** environ;

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// The program's full path, found on PATH before forking.
std::string fnFindProgram(const std::string& name) {
  // A name with a slash is used as given, and PATH is not searched.
  if (name.find('/') != std::string::npos) return name;
  const char* path = getenv("PATH");
  // Without PATH, only /usr/bin and /bin are searched.
  std::istringstream dirs(path ? path : "/usr/bin:/bin");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    // An empty PATH entry stands for the current folder.
    const std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  // An empty result makes fnSpawn return -1 without forking.
  return {};
}

// Starts a child that dies with the thread that started it, so that a test
// killed halfway leaves no server behind.
pid_t fnSpawn(const std::vector<std::string>& argv, const fs::path& log) {
  // The lookup, the argv array and the log name are all built before fork, because the child may
  // only make async-signal-safe calls until exec.
  const std::string program = fnFindProgram(argv.at(0));
  if (program.empty()) return -1;
  // With no log, stdout and stderr go to /dev/null.
  const std::string out = log.empty() ? std::string("/dev/null") : log.string();
  std::vector<char*> args;
  // execve takes char*, and these pointers stay valid in the child because argv is not touched
  // before exec.
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  // The parent's pid is taken before fork so the child can tell whether the parent died before
  // prctl took effect.
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid != 0) return pid;
  // Child: async-signal-safe calls only until exec.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  // If the parent is already gone, the death signal will never come, so the child quits instead of
  // running on orphaned.
  if (getppid() != parent) _exit(127);
  const int in = open("/dev/null", O_RDONLY);
  // O_APPEND lets several children share one log file without overwriting each other.
  const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  if (in < 0 || fd < 0) _exit(127);
  dup2(in, 0);
  dup2(fd, 1);
  dup2(fd, 2);
  execve(program.c_str(), args.data(), environ);
  // Reached only if execve failed; 127 is the exit code a caller sees for that case.
  _exit(127);
}

// Waits for the child up to `timeout`; its exit code, or -1 when it is still
// running.
int fnWaitChild(pid_t pid, std::chrono::milliseconds timeout, bool* ended) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    int status = 0;
    // WNOHANG makes this a poll, so the loop sleeps 5 ms between checks instead of blocking past
    // the deadline.
    const pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) {
      *ended = true;
      // A child killed by a signal reports -1, the same value as a timeout, and only *ended tells
      // the two apart.
      return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    // A waitpid error, such as a pid that was already reaped, is treated as ended so that callers
    // stop waiting.
    if (r < 0) {
      *ended = true;
      return -1;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      *ended = false;
      return -1;
    }
    std::this_thread::sleep_for(5ms);
  }
}

bool fnWriteText(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
  return static_cast<bool>(out);
}

std::string fnReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace

// Returns the exit code, or -1 when the program was not found, was killed, or ran past the
// timeout.
int fnRunProgram(const std::vector<std::string>& argv, const fs::path& log, std::chrono::milliseconds timeout) {
  const pid_t pid = fnSpawn(argv, log);
  if (pid < 0) return -1;
  bool ended = false;
  int code = fnWaitChild(pid, timeout, &ended);
  if (!ended) {
    // The hung child is killed and then reaped so it does not stay as a zombie.
    kill(pid, SIGKILL);
    fnWaitChild(pid, 5s, &ended);
    return -1;
  }
  return code;
}

// Binding to port 0 lets the kernel choose a free port, which getsockname then reads back. Returns
// 0 on any failure.
uint16_t fnFreeLoopbackPort() {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return 0;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  uint16_t port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
    port = ntohs(addr.sin_port);
  // Closing the socket frees the port again, so it is only likely, not certain, to be free when
  // the caller uses it.
  close(fd);
  return port;
}

bool fnWaitForLoopbackPort(uint16_t port, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    // A new socket is made for each attempt, because a socket whose connect failed is not reused.
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    close(fd);
    if (ok) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

// The socket listens with a backlog of 8 but nothing ever accepts, so clients connect and then get
// no answer. m_nPort is set only when bind, listen and getsockname all succeed.
CqSilentServer::CqSilentServer() {
  m_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (m_fd < 0) return;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (bind(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && listen(m_fd, 8) == 0 &&
      getsockname(m_fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
    m_nPort = ntohs(addr.sin_port);
}

CqSilentServer::~CqSilentServer() {
  if (m_fd >= 0) close(m_fd);
}

// Both lower and upper case spellings of each variable are removed, because HTTP clients commonly
// read either one.
void fnClearProxyEnvironment() {
  for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY",
                           "no_proxy", "NO_PROXY"})
    unsetenv(name);
}

CqChildProcess::~CqChildProcess() { fnStop(); }

// Any child already running is stopped first, so one object never holds two children.
bool CqChildProcess::fnStart(const std::vector<std::string>& argv, const fs::path& log) {
  fnStop();
  m_pid = fnSpawn(argv, log);
  return m_pid > 0;
}

// A child that has exited is reaped here and m_pid is cleared, so later calls return false at
// once.
bool CqChildProcess::fnIsRunning() {
  if (m_pid <= 0) return false;
  int status = 0;
  if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
    m_pid = -1;
    return false;
  }
  return true;
}

// Waits in two steps under a single deadline: first until the pid file names this child, then
// until each port accepts a connection.
bool CqChildProcess::fnWaitForServer(const fs::path& pidFile, const std::vector<uint16_t>& ports,
                                     std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (!fnIsRunning()) return false;
    // A missing or empty pid file parses as 0, which never equals a running child's pid.
    if (std::atol(fnReadText(pidFile).c_str()) == m_pid) break;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  for (uint16_t port : ports) {
    // Each port gets the time left but at least 100 ms, so a port that is already up is still
    // checked after the deadline has passed.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (!fnWaitForLoopbackPort(port, std::max(left, std::chrono::milliseconds(100)))) return false;
  }
  return true;
}

// Sends SIGTERM and allows 5 s for a clean exit, then sends SIGKILL and waits up to 5 s more.
void CqChildProcess::fnStop() {
  if (m_pid <= 0) return;
  kill(m_pid, SIGTERM);
  bool ended = false;
  fnWaitChild(m_pid, 5s, &ended);
  if (!ended) {
    kill(m_pid, SIGKILL);
    fnWaitChild(m_pid, 5s, &ended);
  }
  m_pid = -1;
}

// Builds three trust setups with P-256 keys, unencrypted, valid for 2 days. The server CA signs
// the server and otherhost certificates, the client CA signs the client certificate, and the
// untrusted certificate is self-signed. The && chain stops at the first openssl run that does not
// exit 0.
bool CqTestCertificates::fnMake(const fs::path& folder) {
  fs::create_directories(folder);
  const fs::path log = folder / "openssl.log";
  // All openssl output is appended to openssl.log, which is the place to look when a step fails.
  auto run = [&](std::vector<std::string> args) { return fnRunProgram(args, log, kHangGuard) == 0; };
  auto ec = std::vector<std::string>{"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"};
  // Builds an argument list as head, then the EC key options, then tail, for the req steps that
  // make a new key.
  auto req = [&](std::vector<std::string> head, std::vector<std::string> tail) {
    head.insert(head.end(), ec.begin(), ec.end());
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
  };
  m_caCert = folder / "ca.pem";
  m_serverCert = folder / "server.pem";
  m_serverKey = folder / "server.key";
  m_clientCaCert = folder / "clientca.pem";
  m_clientCert = folder / "client.pem";
  m_clientKey = folder / "client.key";
  m_untrustedCert = folder / "untrusted.pem";
  m_untrustedKey = folder / "untrusted.key";
  m_otherHostCert = folder / "otherhost.pem";
  m_otherHostKey = folder / "otherhost.key";
  const fs::path serverExt = folder / "server.ext";
  const fs::path otherHostExt = folder / "otherhost.ext";
  const fs::path clientExt = folder / "client.ext";
  fnWriteText(serverExt,
              "subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\n"
              "keyUsage=digitalSignature,keyEncipherment\nextendedKeyUsage=serverAuth\n");
  fnWriteText(clientExt, "basicConstraints=CA:FALSE\nkeyUsage=digitalSignature\nextendedKeyUsage=clientAuth\n");
  fnWriteText(otherHostExt,
              "subjectAltName=DNS:elsewhere.invalid\nbasicConstraints=CA:FALSE\n"
              "keyUsage=digitalSignature,keyEncipherment\nextendedKeyUsage=serverAuth\n");
  return run(req({"openssl", "req", "-x509"}, {"-keyout", (folder / "ca.key").string(), "-out", m_caCert.string(),
                                               "-days", "2", "-subj", "/CN=Tamso Test CA"})) &&
         run(req({"openssl", "req"}, {"-keyout", m_serverKey.string(), "-out", (folder / "server.csr").string(),
                                      "-subj", "/CN=localhost"})) &&
         run({"openssl", "x509", "-req", "-in", (folder / "server.csr").string(), "-CA", m_caCert.string(), "-CAkey",
              (folder / "ca.key").string(), "-CAcreateserial", "-out", m_serverCert.string(), "-days", "2",
              "-extfile", serverExt.string()}) &&
         run(req({"openssl", "req", "-x509"}, {"-keyout", (folder / "clientca.key").string(), "-out",
                                               m_clientCaCert.string(), "-days", "2", "-subj", "/CN=Tamso Client CA"})) &&
         run(req({"openssl", "req"}, {"-keyout", m_clientKey.string(), "-out", (folder / "client.csr").string(),
                                      "-subj", "/CN=reader"})) &&
         run({"openssl", "x509", "-req", "-in", (folder / "client.csr").string(), "-CA", m_clientCaCert.string(),
              "-CAkey", (folder / "clientca.key").string(), "-CAcreateserial", "-out", m_clientCert.string(), "-days",
              "2", "-extfile", clientExt.string()}) &&
         run(req({"openssl", "req", "-x509"}, {"-keyout", m_untrustedKey.string(), "-out", m_untrustedCert.string(),
                                               "-days", "2", "-subj", "/CN=localhost", "-addext",
                                               "subjectAltName=IP:127.0.0.1,DNS:localhost"})) &&
         run(req({"openssl", "req"}, {"-keyout", m_otherHostKey.string(), "-out", (folder / "otherhost.csr").string(),
                                      "-subj", "/CN=elsewhere.invalid"})) &&
         run({"openssl", "x509", "-req", "-in", (folder / "otherhost.csr").string(), "-CA", m_caCert.string(), "-CAkey",
              (folder / "ca.key").string(), "-CAcreateserial", "-out", m_otherHostCert.string(), "-days", "2",
              "-extfile", otherHostExt.string()});
}

// Every server in the nginx config serves files from m_root.
CqNginxPeer::CqNginxPeer(const fs::path& folder) : m_folder(folder), m_root(folder / "www") {}

CqNginxPeer::~CqNginxPeer() { m_process.fnStop(); }

std::string CqNginxPeer::fnHttpUrl(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(m_nHttpPort) + path;
}
std::string CqNginxPeer::fnHttpsUrl(const std::string& path) const {
  return "https://127.0.0.1:" + std::to_string(m_nHttpsPort) + path;
}
std::string CqNginxPeer::fnClientCertUrl(const std::string& path) const {
  return "https://127.0.0.1:" + std::to_string(m_nClientCertPort) + path;
}
std::string CqNginxPeer::fnUntrustedUrl(const std::string& path) const {
  return "https://127.0.0.1:" + std::to_string(m_nUntrustedPort) + path;
}
std::string CqNginxPeer::fnOtherHostUrl(const std::string& path) const {
  return "https://127.0.0.1:" + std::to_string(m_nOtherHostPort) + path;
}

bool CqNginxPeer::fnStart() {
  fs::create_directories(m_root);
  fs::create_directories(m_folder / "nginx" / "temp");
  if (!m_certs.fnMake(m_folder / "certs")) return false;
  const fs::path passwd = m_folder / "nginx" / "htpasswd";
  const fs::path hash = m_folder / "nginx" / "hash.txt";
  // Makes an apr1 hash of the password for the htpasswd file used by /auth/; openssl writes the
  // hash to hash.txt.
  if (fnRunProgram({"openssl", "passwd", "-apr1", "s3cret"}, hash, kHangGuard) != 0) return false;
  std::string line = fnReadText(hash);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  fnWriteText(passwd, "reader:" + line + "\n");

  // Up to five tries, each with freshly picked ports, since a picked port may be taken before
  // nginx binds it.
  for (int attempt = 0; attempt < 5; ++attempt) {
    m_nHttpPort = fnFreeLoopbackPort();
    m_nHttpsPort = fnFreeLoopbackPort();
    m_nClientCertPort = fnFreeLoopbackPort();
    m_nUntrustedPort = fnFreeLoopbackPort();
    m_nOtherHostPort = fnFreeLoopbackPort();
    const std::string n = (m_folder / "nginx").string();
    const std::string root = m_root.string();
    const std::string temp = n + "/temp";
    std::ostringstream conf;
    // daemon off and master_process off keep nginx as the spawned process itself, so the pid file
    // holds m_pid as fnWaitForServer requires. On the plain HTTP server, /auth/ needs basic auth,
    // /slow/ is limited to 64 KB/s, /norange/ turns off ranges, and /redirect/ strips its prefix
    // with a 302. The sub_filter locations use a pattern that never matches, so nginx drops
    // Content-Length and sends a chunked body. /form echoes the method, length and type. Only the
    // HTTPS server writes access.log, one line per request in the form "METHOD URI".
    conf << "daemon off;\nmaster_process off;\npid " << n << "/nginx.pid;\nerror_log " << n << "/error.log warn;\n"
         << "events { worker_connections 256; }\n"
         << "http {\n  access_log off;\n  default_type application/octet-stream;\n"
         << "  log_format tamso_paths '$request_method $request_uri';\n"
         << "  client_body_temp_path " << temp << "/body;\n  proxy_temp_path " << temp << "/proxy;\n"
         << "  fastcgi_temp_path " << temp << "/fastcgi;\n  uwsgi_temp_path " << temp << "/uwsgi;\n"
         << "  scgi_temp_path " << temp << "/scgi;\n  sendfile on;\n  keepalive_timeout 30;\n"
         << "  server {\n    listen 127.0.0.1:" << m_nHttpPort << ";\n    root " << root << ";\n"
         << "    location /auth/ { alias " << root << "/; auth_basic \"Tamso\"; auth_basic_user_file " << passwd.string()
         << "; }\n"
         << "    location /slow/ { alias " << root << "/; limit_rate 64k; }\n"
         << "    location /norange/ { alias " << root << "/; max_ranges 0; }\n"
         << "    location /chunked/ { alias " << root << "/; sub_filter '@@none@@' ''; sub_filter_types *; }\n"
         << "    location /slowchunked/ { alias " << root
         << "/; limit_rate 64k; sub_filter '@@none@@' ''; sub_filter_types *; }\n"
         << "    location /redirect/ { rewrite ^/redirect(/.*)$ $1 redirect; }\n"
         << "    location = /form { default_type text/html; return 200 \"<html><head><title>$request_method "
            "$content_length $content_type</title></head></html>\"; }\n"
         << "  }\n"
         << "  server {\n    listen 127.0.0.1:" << m_nHttpsPort << " ssl;\n    root " << root << ";\n"
         << "    ssl_certificate " << m_certs.m_serverCert.string() << ";\n    ssl_certificate_key "
         << m_certs.m_serverKey.string() << ";\n"
         << "    access_log " << n << "/access.log tamso_paths;\n"
         << "    location = /tohttp { return 302 http://127.0.0.1:" << m_nHttpPort << "/a.txt$is_args$args; }\n"
         // Redirects to another host name of this server ("localhost", which
         // its certificate names too), through it, to the untrusted server
         // and to the one whose certificate names another host.
         << "    location = /tolocalhost { return 302 https://localhost:" << m_nHttpsPort << "/a.txt$is_args$args; }\n"
         << "    location = /chain { return 302 https://localhost:" << m_nHttpsPort << "/hop/a.txt$is_args$args; }\n"
         << "    location /hop/ { rewrite ^/hop(/.*)$ $1 redirect; }\n"
         << "    location = /tountrusted { return 302 https://127.0.0.1:" << m_nUntrustedPort << "/a.txt$is_args$args; }\n"
         << "    location = /toelsewhere { return 302 https://127.0.0.1:" << m_nOtherHostPort << "/a.txt$is_args$args; }\n"
         << "  }\n"
         << "  server {\n    listen 127.0.0.1:" << m_nClientCertPort << " ssl;\n    root " << root << ";\n"
         << "    ssl_certificate " << m_certs.m_serverCert.string() << ";\n    ssl_certificate_key "
         << m_certs.m_serverKey.string() << ";\n    ssl_client_certificate " << m_certs.m_clientCaCert.string()
         << ";\n    ssl_verify_client on;\n  }\n"
         << "  server {\n    listen 127.0.0.1:" << m_nUntrustedPort << " ssl;\n    root " << root << ";\n"
         << "    ssl_certificate " << m_certs.m_untrustedCert.string() << ";\n    ssl_certificate_key "
         << m_certs.m_untrustedKey.string() << ";\n  }\n"
         << "  server {\n    listen 127.0.0.1:" << m_nOtherHostPort << " ssl;\n    root " << root << ";\n"
         << "    ssl_certificate " << m_certs.m_otherHostCert.string() << ";\n    ssl_certificate_key "
         << m_certs.m_otherHostKey.string() << ";\n  }\n"
         << "}\n";
    const fs::path confPath = m_folder / "nginx" / "nginx.conf";
    fnWriteText(confPath, conf.str());
    const fs::path pidFile = m_folder / "nginx" / "nginx.pid";
    // A stale pid file from an earlier try is removed before the new start, so only this run's
    // nginx can write it.
    fs::remove(pidFile);
    // -p sets the prefix for relative paths, and -e sends startup errors to the same error.log as
    // the config does.
    if (!m_process.fnStart({"nginx", "-p", n, "-c", confPath.string(), "-e", n + "/error.log"},
                           m_folder / "nginx" / "stdout.log"))
      return false;
    // A port taken meanwhile makes nginx retry for a few seconds and give up.
    if (m_process.fnWaitForServer(pidFile, {m_nHttpPort, m_nHttpsPort, m_nClientCertPort, m_nUntrustedPort,
                                            m_nOtherHostPort},
                                  kHangGuard))
      return true;
    // The child is stopped before the next try picks new ports.
    m_process.fnStop();
  }
  return false;
}

CqTinyproxyPeer::CqTinyproxyPeer(const fs::path& folder) : m_folder(folder) {}

bool CqTinyproxyPeer::fnStart() {
  fs::create_directories(m_folder);
  for (int attempt = 0; attempt < 5; ++attempt) {
    m_nPort = fnFreeLoopbackPort();
    std::ostringstream conf;
    const fs::path pidFile = m_folder / "tinyproxy.pid";
    conf << "Port " << m_nPort << "\nListen 127.0.0.1\nTimeout 60\nPidFile \"" << pidFile.string()
         << "\"\nLogFile \"" << (m_folder / "tinyproxy.log").string()
         << "\"\nLogLevel Info\nMaxClients 50\nAllow 127.0.0.1\nBasicAuth proxyuser proxypass\n";
    const fs::path confPath = m_folder / "tinyproxy.conf";
    fnWriteText(confPath, conf.str());
    fs::remove(pidFile);
    // -d keeps tinyproxy in the foreground, so the forked child is the proxy and its pid matches
    // the pid file.
    if (!m_process.fnStart({"tinyproxy", "-d", "-c", confPath.string()}, m_folder / "stdout.log")) return false;
    if (m_process.fnWaitForServer(pidFile, {m_nPort}, kHangGuard)) return true;
    m_process.fnStop();
  }
  return false;
}

std::vector<std::string> CqNginxPeer::fnHttpsRequests(size_t atLeast) const {
  // nginx writes a line once the answer is out: wait for it.
  const fs::path log = m_folder / "nginx" / "access.log";
  std::vector<std::string> lines;
  fnWaitUntil([&] {
    lines.clear();
    std::ifstream in(log);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines.size() >= atLeast;
  });
  return lines;
}

// Returns the lines before the first line equal to marker. The marker and anything after it are
// left out, and the wait lasts until the marker appears.
std::vector<std::string> CqNginxPeer::fnHttpsRequestsBefore(const std::string& marker) const {
  const fs::path log = m_folder / "nginx" / "access.log";
  std::vector<std::string> lines;
  fnWaitUntil([&] {
    lines.clear();
    std::ifstream in(log);
    for (std::string line; std::getline(in, line);) {
      if (line == marker) return true;
      lines.push_back(line);
    }
    return false;
  });
  return lines;
}

void CqNginxPeer::fnClearHttpsRequests() const {
  std::error_code ec;
  // The log is truncated rather than removed, because nginx keeps writing to its open file. A
  // missing log is ignored.
  fs::resize_file(m_folder / "nginx" / "access.log", 0, ec);
}
