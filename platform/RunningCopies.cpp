/*
 * Counts the running copies of the program and lets one copy reach a window of another. Each copy
 * holds an exclusive lock on one of 64 slot files in a private state folder, and all slot probing
 * happens under a shared guard lock. A listening copy binds a Unix socket named after its process
 * id in a private temporary folder and answers requests on its own thread, running window work on
 * the interface thread as a posted task. A caller scans the other sockets in name order, deleting
 * those nobody listens on. A request is a packed header plus UTF-16 caption, and the reply is a
 * packed status and result.
 */
#include "platform/RunningCopies.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "platform/EventLoop.h"
#include "platform/Folders.h"
#include "platform/Window.h"

namespace fs = std::filesystem;

namespace {

// Upper bound on copies that can hold a slot; once all 64 are locked, fnEnter returns nothing.
constexpr int kSlots = 64;
// Caption limit in UTF-16 units, checked by the sender before connecting and by the listener
// before allocating the caption.
constexpr uint32_t kMaxCaption = 1024;
constexpr char kMagic[4] = {'T', 'Q', 'W', '1'};

enum : uint8_t { opFind = 1, opSend = 2 };
enum : uint8_t { answerNone = 0, answerDone = 1, answerRefused = 2, answerTimeout = 3 };

// A folder of this user's own, made private; nothing when it is someone
// else's or a link.
std::optional<fs::path> fnOwnFolder(const fs::path& folder) {
  // EEXIST is accepted here because the existing entry is checked by lstat below.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return std::nullopt;
  struct stat st {};
  // lstat rather than stat, so a symbolic link fails S_ISDIR instead of being followed.
  if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) return std::nullopt;
  // Any group or other permission bits are removed; if that chmod fails, the folder is not used.
  if ((st.st_mode & 077) != 0 && ::chmod(folder.c_str(), 0700) != 0) return std::nullopt;
  return folder;
}

// The slots live with the layer's state; the sockets in the private
// temporary folder, where nobody else may create one.
std::optional<fs::path> fnSlotFolder() { return fnOwnFolder(fnGetStateFolder() / "running"); }
std::optional<fs::path> fnSocketFolder() { return fnOwnFolder(fnGetTempFolder() / "running"); }



// For i from 0 to 63 this gives slot-00.lock through slot-63.lock.
fs::path fnSlotPath(const fs::path& folder, int i) {
  char name[32];
  std::snprintf(name, sizeof name, "slot-%02d.lock", i);
  return folder / name;
}

bool fnFillAddress(const fs::path& path, sockaddr_un& addr) {
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  // The path must leave room for the terminating zero, which the memset above already supplies.
  if (path.native().size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, path.c_str(), path.native().size());
  return true;
}

bool fnSendAll(int fd, const void* data, size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    // MSG_NOSIGNAL turns a closed peer into an error return instead of SIGPIPE; a send timeout
    // also ends up returning false.
    const ssize_t n = ::send(fd, p, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool fnRecvAll(int fd, void* data, size_t size) {
  char* p = static_cast<char*>(data);
  while (size > 0) {
    const ssize_t n = ::recv(fd, p, size, 0);
    if (n < 0 && errno == EINTR) continue;
    // A return of zero means the peer closed before the whole size arrived.
    if (n <= 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

void fnSetTimeouts(int fd, std::chrono::milliseconds timeout) {
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(timeout.count() / 1000);
  // For example 2500 ms becomes 2 s and 500000 µs; both directions get the same limit and
  // setsockopt failures are ignored.
  tv.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

// One request on the wire; both ends are on one machine, so numbers travel
// in the machine's own order.
#pragma pack(push, 1)
struct Request {
  // Packed, so the header is 4+1+4+8+8+4 = 29 bytes with no padding on either side.
  char m_magic[4];
  uint8_t m_nOp;
  uint32_t m_nMessage;
  uint64_t m_wParam;
  int64_t m_lParam;
  uint32_t m_nCaptionLength;  // UTF-16 units that follow
};
// Packed to 9 bytes: a status from the answer enum and the message result.
struct Answer {
  uint8_t m_nStatus;
  int64_t m_nResult;
};
#pragma pack(pop)

// gone means nothing listens at that path, failed is any other error, answered means a whole
// Answer was read.
enum class Reach { gone, failed, answered };

struct CqSocket {
  // Closes the descriptor when the scope ends, which covers every early return in fnRequest.
  explicit CqSocket(int fd) : m_fd(fd) {}
  ~CqSocket() {
    if (m_fd >= 0) ::close(m_fd);
  }
  CqSocket(const CqSocket&) = delete;
  CqSocket& operator=(const CqSocket&) = delete;
  int m_fd;
};

Reach fnRequest(const fs::path& socket, uint8_t op, uint32_t message, uintptr_t wParam, intptr_t lParam,
                std::u16string_view caption, std::chrono::milliseconds timeout, Answer& answer) {
  sockaddr_un addr;
  // An overlong caption is rejected before any socket is opened.
  if (caption.size() > kMaxCaption || !fnFillAddress(socket, addr)) return Reach::failed;
  CqSocket client(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  const int fd = client.m_fd;
  if (fd < 0) return Reach::failed;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
    return errno == ECONNREFUSED || errno == ENOENT ? Reach::gone : Reach::failed;
  // The timeouts apply to the send and receive below, not to connect itself.
  fnSetTimeouts(fd, timeout);
  Request request{};
  std::memcpy(request.m_magic, kMagic, sizeof kMagic);
  request.m_nOp = op;
  request.m_nMessage = message;
  request.m_wParam = wParam;
  request.m_lParam = lParam;
  request.m_nCaptionLength = static_cast<uint32_t>(caption.size());
  if (!fnSendAll(fd, &request, sizeof request) || !fnSendAll(fd, caption.data(), caption.size() * sizeof(char16_t)) ||
      !fnRecvAll(fd, &answer, sizeof answer))
    return Reach::failed;
  return Reach::answered;
}

}  // namespace

// --- counting ---

std::optional<int> CqRunningCopy::fnEnter() {
  // Releasing first means repeated calls never hold more than one slot.
  fnLeave();
  auto folder = fnSlotFolder();
  if (!folder) return std::nullopt;
  // Held while slots are probed: a probe briefly locks a free slot, which
  // another prober must not mistake for a running copy.
  CqFileLock guard(*folder / "guard.lock", CqFileLock::exclusive);
  if (!guard.fnHeld()) return std::nullopt;
  int others = 0;
  for (int i = 0; i < kSlots; ++i) {
    // A slot whose lock cannot be taken counts as another copy.
    CqFileLock slot(fnSlotPath(*folder, i), CqFileLock::tryExclusive);
    if (!slot.fnHeld())
      ++others;
    else if (!m_slot.fnHeld())
      m_slot = std::move(slot);
  }
  // All 64 slots busy: no slot and no count.
  if (!m_slot.fnHeld()) return std::nullopt;
  return others;
}

void CqRunningCopy::fnLeave() {
  m_slot.fnRelease();
}

int CqRunningCopy::fnCountRunning() {
  auto folder = fnSlotFolder();
  if (!folder) return 0;
  CqFileLock guard(*folder / "guard.lock", CqFileLock::exclusive);
  if (!guard.fnHeld()) return 0;
  int running = 0;
  for (int i = 0; i < kSlots; ++i) {
    // O_NOFOLLOW skips a slot that is a link, and without O_CREAT a missing slot file is skipped
    // rather than made.
    const int fd = ::open(fnSlotPath(*folder, i).c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) continue;
    // A free slot is locked here only until the close below releases it.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) ++running;
    ::close(fd);
  }
  return running;
}

// --- the listening side ---

bool CqCopyListener::fnStart() {
  // Already serving: nothing is redone.
  if (m_thread.joinable()) return true;
  auto folder = fnSocketFolder();
  if (!folder) return false;
  const std::string pid = std::to_string(::getpid());
  const fs::path path = *folder / (pid + ".sock");
  // Bound under a hidden name and renamed into place once listening, so a
  // caller never finds a socket nobody answers (and takes it for stale).
  const fs::path temp = *folder / ("." + pid + ".sock.new");
  sockaddr_un addr;
  // Both the hidden name and the final name must fit in sun_path, since the rename must not
  // produce an unreachable address.
  if (!fnFillAddress(temp, addr) || path.native().size() >= sizeof addr.sun_path) return false;
  m_fdListen = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (m_fdListen < 0) return false;
  ::unlink(temp.c_str());
  // Bind and listen come before the rename, so the public name appears only once connections are
  // queued; the wake pipe is made last.
  if (::bind(m_fdListen, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(m_fdListen, 8) != 0 ||
      ::rename(temp.c_str(), path.c_str()) != 0 || ::pipe2(m_fdWake, O_CLOEXEC) != 0) {
    ::unlink(temp.c_str());
    fnStop();
    return false;
  }
  m_socket = path;
  m_bStop = false;
  // The thread starts only after every descriptor and m_bStop are set up.
  m_thread = std::thread([this] { fnServe(); });
  return true;
}

void CqCopyListener::fnStop() {
  m_bStop = true;
  if (m_fdWake[1] >= 0) {
    const char c = 0;
    // One byte on the wake pipe ends the serving thread's poll.
    [[maybe_unused]] ssize_t n = ::write(m_fdWake[1], &c, 1);
  }
  // Joined before closing, so the thread never polls a descriptor that has been closed.
  if (m_thread.joinable()) m_thread.join();
  for (int* fd : {&m_fdListen, &m_fdWake[0], &m_fdWake[1]}) {
    if (*fd >= 0) ::close(*fd);
    *fd = -1;
  }
  // Removing the socket makes later callers see it as gone.
  if (!m_socket.empty()) ::unlink(m_socket.c_str());
  m_socket.clear();
}

// Connections are served one at a time; while a send request waits up to 60 s, others wait in the
// backlog of 8.
void CqCopyListener::fnServe() {
  while (!m_bStop) {
    pollfd fds[2] = {{m_fdListen, POLLIN, 0}, {m_fdWake[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      // Any poll error other than an interruption ends the thread.
      return;
    }
    // Any event on the wake pipe, even an error, stops serving.
    if (fds[1].revents) return;
    if (!(fds[0].revents & POLLIN)) continue;
    const int fd = ::accept4(m_fdListen, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    fnAnswer(fd);
    ::close(fd);
  }
}

void CqCopyListener::fnAnswer(int fd) {
  ucred peer{};
  socklen_t size = sizeof peer;
  // Connections from another user are closed without an answer.
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || peer.uid != ::getuid()) return;
  // The 2-second limit bounds reading the header and caption from a slow or silent caller.
  fnSetTimeouts(fd, std::chrono::seconds(2));
  Request request;
  if (!fnRecvAll(fd, &request, sizeof request) || std::memcmp(request.m_magic, kMagic, sizeof kMagic) != 0 ||
      request.m_nCaptionLength > kMaxCaption)
    return;
  std::u16string caption(request.m_nCaptionLength, u'\0');
  if (!fnRecvAll(fd, caption.data(), caption.size() * sizeof(char16_t))) return;

  Answer answer{answerNone, 0};
  const bool send = request.m_nOp == opSend;
  // An unknown operation is closed with no answer, which the caller sees as failed.
  if (request.m_nOp != opFind && !send) return;
  // Only WM_COMMAND with a zero lParam is passed on; anything else is answered as refused.
  if (send && (request.m_nMessage != WM_COMMAND || request.m_lParam != 0)) {
    answer.m_nStatus = answerRefused;
  } else {
    // The windows are the interface thread's: the request runs there, as a
    // posted task, between the other messages.
    auto done = std::make_shared<std::promise<Answer>>();
    auto result = done->get_future();
    const uintptr_t wParam = static_cast<uintptr_t>(request.m_wParam);
    CqEventLoop::fnGet().fnPostTask([done, caption, send, wParam] {
      Answer a{answerNone, 0};
      // A caption with no matching window leaves the status answerNone.
      if (CqWnd* wnd = CqWnd::fnFindWindow(caption)) {
        a.m_nStatus = answerDone;
        if (send) a.m_nResult = wnd->fnSendMessage(WM_COMMAND, wParam, 0);
      }
      done->set_value(a);
    });
    // Waits in slices so that stopping the listener is never held up.
    const auto deadline = std::chrono::steady_clock::now() + (send ? std::chrono::seconds(60) : std::chrono::seconds(5));
    // Stays answerTimeout if the deadline passes or the listener stops first.
    answer.m_nStatus = answerTimeout;
    while (!m_bStop && std::chrono::steady_clock::now() < deadline) {
      if (result.wait_for(std::chrono::milliseconds(50)) == std::future_status::ready) {
        answer = result.get();
        break;
      }
    }
  }
  // A failed send is ignored; the connection is closed by fnServe either way.
  fnSendAll(fd, &answer, sizeof answer);
}

// --- the calling side ---

std::optional<CqRemoteWindow> CqRemoteWindow::fnFind(std::u16string_view caption, std::chrono::milliseconds timeout) {
  auto folder = fnSocketFolder();
  if (!folder) return std::nullopt;
  // This copy's own socket is excluded.
  const std::string own = std::to_string(::getpid()) + ".sock";
  std::vector<fs::path> sockets;
  std::error_code ec;
  // An unreadable folder sets ec and yields no entries.
  for (const auto& entry : fs::directory_iterator(*folder, ec)) {
    const std::string name = entry.path().filename().string();
    // Length above 5 rules out a bare ".sock", and a leading dot skips sockets still bound under
    // their hidden name.
    if (name.size() > 5 && name.ends_with(".sock") && name[0] != '.' && name != own) sockets.push_back(entry.path());
  }
  // Sorted by name, so "100.sock" comes before "99.sock"; the first copy in this order with the
  // window wins.
  std::sort(sockets.begin(), sockets.end());
  for (const fs::path& socket : sockets) {
    Answer answer{};
    switch (fnRequest(socket, opFind, 0, 0, 0, caption, timeout, answer)) {
      case Reach::gone: {
        struct stat st {};
        // Only a socket file is removed, and lstat keeps a link from being followed.
        if (::lstat(socket.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) ::unlink(socket.c_str());
        break;
      }
      case Reach::answered:
        // answerNone means that copy has no such window, so the search moves on.
        if (answer.m_nStatus == answerDone) {
          CqRemoteWindow window;
          window.m_socket = socket;
          window.m_strCaption = caption;
          return window;
        }
        break;
      case Reach::failed:
        break;
    }
  }
  return std::nullopt;
}

std::optional<intptr_t> CqRemoteWindow::fnSendMessage(uint32_t message, uintptr_t wParam, intptr_t lParam,
                                                      std::chrono::milliseconds timeout) const {
  Answer answer{};
  // Failing to connect, refusal, timeout or a window that has since gone all give nothing.
  if (fnRequest(m_socket, opSend, message, wParam, lParam, m_strCaption, timeout, answer) != Reach::answered ||
      answer.m_nStatus != answerDone)
    return std::nullopt;
  return static_cast<intptr_t>(answer.m_nResult);
}
