/*
 * Serves one fixed body over HTTP on a loopback port the kernel picks, holding back part of every
 * answer until it is released. One thread accepts connections and starts a thread for each. That
 * thread reads the request head and sends the header and the first m_nSentAtOnce bytes. It then
 * waits on m_changed for m_bReleased and sends the rest. A pipe wakes every poll when the server
 * is destroyed, and the counters and flags are shared under m_lock.
 */
#include "HeldServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace {

// Sends everything unless the wake pipe (the server closing) or the peer
// ends it first; the socket is non-blocking.
bool fnSendAll(int fd, int wake, const char* data, size_t size) {
  while (size > 0) {
    pollfd fds[2] = {{fd, POLLOUT, 0}, {wake, POLLIN, 0}};
    // No timeout: only the socket or the wake pipe ends the wait, and any event on the wake pipe
    // ends the send.
    if (::poll(fds, 2, -1) < 0 || fds[1].revents) return false;
    // MSG_NOSIGNAL makes a peer that closed show up as an error instead of a SIGPIPE.
    const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
    // EINTR, or EAGAIN despite POLLOUT, polls again.
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

CqHeldServer::CqHeldServer(std::string body, size_t sentAtOnce)
    : m_strBody(std::move(body)), m_nSentAtOnce(std::min(sentAtOnce, m_strBody.size())) {
  m_fdListen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // Any failed set-up step returns with m_nPort still 0 and no thread; the destructor closes
  // whatever was opened.
  if (m_fdListen < 0 || ::pipe2(m_fdWake, O_CLOEXEC) != 0) return;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  // The port stays 0 from the value-initialization, so the kernel picks one and getsockname reads
  // it back.
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (::bind(m_fdListen, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(m_fdListen, 8) != 0 ||
      ::getsockname(m_fdListen, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
    return;
  m_nPort = ntohs(addr.sin_port);
  m_thread = std::thread([this] { fnServe(); });
}

CqHeldServer::~CqHeldServer() {
  {
    std::lock_guard lock(m_lock);
    // m_bReleased wakes the answers that wait; seeing m_bStop, they return without sending the
    // rest.
    m_bStop = true;
    m_bReleased = true;
  }
  m_changed.notify_all();
  if (m_fdWake[1] >= 0) {
    // The byte is never read, so the wake end stays readable and every poll on it, now or later,
    // returns at once.
    const char c = 0;
    [[maybe_unused]] const ssize_t n = ::write(m_fdWake[1], &c, 1);
  }
  if (m_thread.joinable()) m_thread.join();
  // Joined only after the serving thread, the only thread that appends to m_answers.
  for (std::thread& answer : m_answers) answer.join();
  for (int fd : {m_fdListen, m_fdWake[0], m_fdWake[1]})
    if (fd >= 0) ::close(fd);
}

void CqHeldServer::fnRelease() {
  {
    std::lock_guard lock(m_lock);
    m_bReleased = true;
  }
  m_changed.notify_all();
}

int CqHeldServer::fnConnections() const {
  std::lock_guard lock(m_lock);
  return m_nConnections;
}

std::string CqHeldServer::fnUrl(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(m_nPort) + path;
}

int CqHeldServer::fnRequests() const {
  std::lock_guard lock(m_lock);
  return m_nRequests;
}

void CqHeldServer::fnServe() {
  for (;;) {
    pollfd fds[2] = {{m_fdListen, POLLIN, 0}, {m_fdWake[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) continue;
    if (fds[1].revents) return;
    // Non-blocking, as the recv and send loops expect, with EAGAIN polled again.
    const int fd = ::accept4(m_fdListen, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) continue;
    {
      std::lock_guard lock(m_lock);
      ++m_nConnections;
    }
    // Each answer on its own thread: one held answer holds no other back.
    m_answers.emplace_back([this, fd] {
      fnAnswer(fd);
      ::close(fd);
    });
  }
}

void CqHeldServer::fnAnswer(int fd) {
  // The request's head, up to its blank line.
  std::string head;
  char block[4096];
  // A peer that closes before the blank line is not counted as a request; any request body is
  // never read.
  while (head.find("\r\n\r\n") == std::string::npos) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {m_fdWake[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0 || fds[1].revents) return;
    const ssize_t n = ::recv(fd, block, sizeof block, 0);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    if (n <= 0) return;
    head.append(block, static_cast<size_t>(n));
  }
  {
    std::lock_guard lock(m_lock);
    ++m_nRequests;
  }
  const std::string header = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
                             std::to_string(m_strBody.size()) + "\r\nConnection: close\r\n\r\n";
  if (!fnSendAll(fd, m_fdWake[0], header.data(), header.size()) ||
      !fnSendAll(fd, m_fdWake[0], m_strBody.data(), m_nSentAtOnce))
    return;
  {
    std::unique_lock lock(m_lock);
    // The predicate catches a release that came before this wait.
    m_changed.wait(lock, [&] { return m_bReleased; });
    if (m_bStop) return;
  }
  fnSendAll(fd, m_fdWake[0], m_strBody.data() + m_nSentAtOnce, m_strBody.size() - m_nSentAtOnce);
}
