#include "platform/EndSignals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <system_error>

namespace {

constexpr std::array<int, 3> kEndSignals = {SIGTERM, SIGINT, SIGHUP};

// What the handler may touch: the pipe's write end and whether an end has
// begun.
volatile sig_atomic_t g_nWritePipe = -1;
volatile sig_atomic_t g_bEnding = 0;
struct sigaction g_previous[kEndSignals.size()];

void fnOnEndSignal(int signal) {
  if (g_bEnding) {
    // A second signal: the default action now (it is delivered once this
    // handler returns, the signal being blocked while it runs).
    ::signal(signal, SIG_DFL);
    ::raise(signal);
    return;
  }
  g_bEnding = 1;
  const int saved = errno;
  const unsigned char byte = static_cast<unsigned char>(signal);
  if (g_nWritePipe >= 0) (void)!::write(g_nWritePipe, &byte, 1);
  errno = saved;
}

}  // namespace

CqEndSignals::CqEndSignals(std::function<void(int signal)> onEnd) : m_fnOnEnd(std::move(onEnd)) {
  if (::pipe2(m_nPipe, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category(), "pipe2");
  g_bEnding = 0;
  g_nWritePipe = m_nPipe[1];
  // The thread reads the pipe: a signal's number, or 0 when this object
  // goes.
  m_thread = std::thread([this] {
    for (;;) {
      unsigned char byte = 0;
      const ssize_t got = ::read(m_nPipe[0], &byte, 1);
      if (got < 0 && errno == EINTR) continue;
      if (got != 1 || byte == 0) return;
      if (m_fnOnEnd) m_fnOnEnd(byte);
    }
  });
  struct sigaction action {};
  action.sa_handler = fnOnEndSignal;
  sigemptyset(&action.sa_mask);
  for (int signal : kEndSignals) sigaddset(&action.sa_mask, signal);
  action.sa_flags = SA_RESTART;
  for (size_t i = 0; i < kEndSignals.size(); ++i) {
    // Whoever started the program with a signal ignored (nohup, a script's
    // background job) meant it to go on through that signal.
    struct sigaction now {};
    if (::sigaction(kEndSignals[i], nullptr, &now) != 0) continue;
    if (!(now.sa_flags & SA_SIGINFO) && now.sa_handler == SIG_IGN) continue;
    if (::sigaction(kEndSignals[i], &action, &g_previous[i]) == 0) m_nTaken |= 1u << i;
  }
}

CqEndSignals::~CqEndSignals() {
  for (size_t i = 0; i < kEndSignals.size(); ++i)
    if (m_nTaken & (1u << i)) ::sigaction(kEndSignals[i], &g_previous[i], nullptr);
  const unsigned char stop = 0;
  (void)!::write(m_nPipe[1], &stop, 1);
  m_thread.join();
  g_nWritePipe = -1;
  ::close(m_nPipe[0]);
  ::close(m_nPipe[1]);
}
