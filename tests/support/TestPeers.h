// Real peers for network tests, on 127.0.0.1 only: a web server (nginx) and
// a forward proxy (tinyproxy) started as the current user with their own
// configuration, pid and log files in a scratch folder, and stopped again
// when the object goes. A test certificate authority made with the openssl
// command signs the server and client certificates.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "Waiting.h"

// Runs a program (no shell) with its output in `log` (or discarded) and
// returns its exit code; -1 when it cannot start or runs past the timeout
// (it is then killed).
int fnRunProgram(const std::vector<std::string>& argv, const std::filesystem::path& log = {},
                 std::chrono::milliseconds timeout = kHangGuard);

// A port on 127.0.0.1 that was free a moment ago.
uint16_t fnFreeLoopbackPort();
// Waits until something accepts connections on 127.0.0.1:port.
bool fnWaitForLoopbackPort(uint16_t port, std::chrono::milliseconds timeout);

// A server on 127.0.0.1 that takes connections and never answers.
class CqSilentServer {
 public:
  CqSilentServer();
  ~CqSilentServer();
  CqSilentServer(const CqSilentServer&) = delete;
  CqSilentServer& operator=(const CqSilentServer&) = delete;
  uint16_t m_nPort = 0;  // 0 when the socket could not be set up

 private:
  int m_fd = -1;
};

// Removes proxy settings from the environment so that requests to the test
// peers go straight to them.
void fnClearProxyEnvironment();

// A child process of the test, stopped (TERM, then KILL after a bounded wait)
// when the object goes.
class CqChildProcess {
 public:
  CqChildProcess() = default;
  ~CqChildProcess();
  CqChildProcess(const CqChildProcess&) = delete;
  CqChildProcess& operator=(const CqChildProcess&) = delete;

  bool fnStart(const std::vector<std::string>& argv, const std::filesystem::path& log);
  void fnStop();
  bool fnIsRunning();
  pid_t fnPid() const { return m_pid; }
  // Waits until the child has written its own pid to `pidFile` (servers do so
  // once every listening socket is bound, so a port taken by someone else
  // never passes) and every port accepts; false when the child ends first or
  // `timeout` passes.
  bool fnWaitForServer(const std::filesystem::path& pidFile, const std::vector<uint16_t>& ports,
                       std::chrono::milliseconds timeout);

 private:
  pid_t m_pid = -1;
};

// A certificate authority with a server certificate for 127.0.0.1 and
// localhost, and a second authority with a client certificate.
struct CqTestCertificates {
  std::filesystem::path m_caCert;
  std::filesystem::path m_serverCert;
  std::filesystem::path m_serverKey;
  std::filesystem::path m_clientCaCert;
  std::filesystem::path m_clientCert;
  std::filesystem::path m_clientKey;
  // A server certificate from an authority nobody trusts.
  std::filesystem::path m_untrustedCert;
  std::filesystem::path m_untrustedKey;
  // A server certificate of the test CA for another host only
  // (elsewhere.invalid).
  std::filesystem::path m_otherHostCert;
  std::filesystem::path m_otherHostKey;
  // Makes all of them in `folder`; false when openssl fails.
  bool fnMake(const std::filesystem::path& folder);
};

// nginx serving `root` on three ports:
//   plain HTTP: "/" files with ranges, "/auth/" basic auth (user "reader",
//     password "s3cret"), "/slow/" the same files at 64 KB/s, "/norange/"
//     files without ranges, "/chunked/" files without a length ("/slowchunked/" slowly), "/redirect/x"
//     redirecting to "/x", "/form" answering any method with a page whose
//     title is "<method> <body length> <content type>";
//   HTTPS with the test CA: "/" files, "/tohttp" redirecting to the plain port,
//     "/tolocalhost" to "/a.txt" on its other name, "/chain" through
//     "/hop/a.txt" there ("/hop/x" redirects to "/x"), "/tountrusted" and
//     "/toelsewhere" to "/a.txt" on the two servers below (each redirect
//     keeps the query), its requests in an access log;
//   HTTPS that demands a client certificate of the client CA;
//   HTTPS with a certificate of an untrusted authority;
//   HTTPS with a certificate of the test CA for another host.
class CqNginxPeer {
 public:
  explicit CqNginxPeer(const std::filesystem::path& folder);
  ~CqNginxPeer();
  CqNginxPeer(const CqNginxPeer&) = delete;
  CqNginxPeer& operator=(const CqNginxPeer&) = delete;

  bool fnStart();
  const std::filesystem::path& fnRoot() const { return m_root; }
  const CqTestCertificates& fnCertificates() const { return m_certs; }
  std::string fnHttpUrl(const std::string& path) const;
  std::string fnHttpsUrl(const std::string& path) const;
  std::string fnClientCertUrl(const std::string& path) const;
  std::string fnUntrustedUrl(const std::string& path) const;
  std::string fnOtherHostUrl(const std::string& path) const;
  // The HTTPS server's access log, "METHOD path?query" a line, once it holds
  // at least `atLeast` lines (what it holds should the hang guard run out).
  std::vector<std::string> fnHttpsRequests(size_t atLeast = 0) const;
  // The access log's lines before the line `marker` ("GET /a.txt?end=1",
  // say), once that line is there. nginx (one process) writes a request's
  // line as it finishes the answer, before it takes up a later request: a
  // marker asked once other answers have come follows all of their lines.
  std::vector<std::string> fnHttpsRequestsBefore(const std::string& marker) const;
  void fnClearHttpsRequests() const;
  uint16_t m_nHttpPort = 0;
  uint16_t m_nHttpsPort = 0;
  uint16_t m_nClientCertPort = 0;
  uint16_t m_nUntrustedPort = 0;
  uint16_t m_nOtherHostPort = 0;

 private:
  std::filesystem::path m_folder;
  std::filesystem::path m_root;
  CqTestCertificates m_certs;
  CqChildProcess m_process;
};

// tinyproxy on 127.0.0.1 asking for basic auth (user "proxyuser", password
// "proxypass").
class CqTinyproxyPeer {
 public:
  explicit CqTinyproxyPeer(const std::filesystem::path& folder);
  bool fnStart();
  uint16_t m_nPort = 0;

 private:
  std::filesystem::path m_folder;
  CqChildProcess m_process;
};
