/*
 * Checks how copies of the program count each other and reach a running one.
 * CqRunningCopy::fnEnter reports how many other copies are running, and a copy that ends without
 * fnLeave, by _exit or SIGKILL, stops being counted. CqPipe serves as a gate: children block
 * reading it, and closing its write end in every process hands all of them EOF at once.
 * CqRemoteWindow finds a window by title through sockets in the temp folder's running directory,
 * and the listener delivers the message on the event loop's thread.
 */
#include "platform/RunningCopies.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <thread>
#include <vector>

#include "ScratchFolder.h"
#include "platform/EventLoop.h"
#include "platform/Folders.h"
#include "platform/Window.h"

namespace {

// A pipe whose reading end blocks until the other end writes or closes.
struct CqPipe {
  // -1 marks a closed end, so closing twice, or again in the destructor, does nothing.
  int m_fd[2] = {-1, -1};
  CqPipe() { EXPECT_EQ(pipe(m_fd), 0); }
  ~CqPipe() {
    fnCloseRead();
    fnCloseWrite();
  }
  void fnCloseRead() {
    if (m_fd[0] >= 0) close(m_fd[0]);
    m_fd[0] = -1;
  }
  void fnCloseWrite() {
    if (m_fd[1] >= 0) close(m_fd[1]);
    m_fd[1] = -1;
  }
  // Waits for EOF or a byte.
  void fnWait() {
    char c;
    // Only EINTR retries. A byte, EOF or any other error ends the wait.
    while (read(m_fd[0], &c, 1) < 0 && errno == EINTR) {
    }
  }
};

int fnExitCode(pid_t pid) {
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  // A death by signal maps to 128 plus the signal number, as a shell reports it. -1 means the pid
  // was not reaped.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

TEST(RunningCopies, CopiesStartingAtOnceAreCountedOneByOne) {
  CqScratchFolder scratch;
  constexpr int kCopies = 4;
  // Eight rounds of four copies entering at once give a race a chance to show.
  for (int round = 0; round < 8; ++round) {
    CqPipe go, results, release;
    std::vector<pid_t> children;
    for (int i = 0; i < kCopies; ++i) {
      const pid_t pid = fork();
      ASSERT_GE(pid, 0);
      if (pid == 0) {
        // Each child drops the pipe ends it does not use. A write end of go or release left open
        // in any process would keep EOF from ever arriving.
        go.fnCloseWrite();
        release.fnCloseWrite();
        results.fnCloseRead();
        go.fnWait();
        CqRunningCopy copy;
        const auto others = copy.fnEnter();
        // x marks a failed enter, which can never sort into the expected digits.
        const char answer = others ? static_cast<char>('0' + *others) : 'x';
        if (write(results.m_fd[1], &answer, 1) != 1) _exit(2);
        release.fnWait();  // all of them run at the same time
        _exit(0);
      }
      children.push_back(pid);
    }
    go.fnCloseRead();
    results.fnCloseWrite();
    release.fnCloseRead();
    // Closing the last write end of go delivers EOF to all four waiting children together.
    go.fnCloseWrite();  // every copy starts now
    std::string answers;
    char c;
    while (answers.size() < kCopies && read(results.m_fd[0], &c, 1) == 1) answers += c;
    EXPECT_EQ(CqRunningCopy::fnCountRunning(), kCopies);
    release.fnCloseWrite();
    for (pid_t pid : children) EXPECT_EQ(fnExitCode(pid), 0);
    std::sort(answers.begin(), answers.end());
    // The digits 0 to 3 mean each copy saw a different number of copies before it, so entering is
    // serialized.
    EXPECT_EQ(answers, "0123") << "round " << round;  // exactly one saw no other copy
  }
  // The children left through _exit without fnLeave, yet none is still counted.
  EXPECT_EQ(CqRunningCopy::fnCountRunning(), 0);
}

TEST(RunningCopies, ACrashedCopyIsNoLongerCounted) {
  CqScratchFolder scratch;
  CqPipe entered;
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    CqRunningCopy copy;
    if (copy.fnEnter() != 0) _exit(1);
    const char c = 'e';
    if (write(entered.m_fd[1], &c, 1) != 1) _exit(2);
    for (;;) pause();
  }
  entered.fnCloseWrite();
  entered.fnWait();
  EXPECT_EQ(CqRunningCopy::fnCountRunning(), 1);
  // Entering beside the paused child reports one other copy.
  CqRunningCopy mine;
  EXPECT_EQ(mine.fnEnter(), 1);
  mine.fnLeave();
  // SIGKILL leaves the child no chance to clean up, yet its entry must still drop out.
  kill(pid, SIGKILL);
  EXPECT_EQ(fnExitCode(pid), 128 + SIGKILL);
  EXPECT_EQ(CqRunningCopy::fnCountRunning(), 0);
  EXPECT_EQ(mine.fnEnter(), 0);
  EXPECT_EQ(CqRunningCopy::fnCountRunning(), 1);
}

TEST(RunningCopies, ASecondCopyFindsTheWindowByTitleAndItsCommandArrivesInTheEventLoop) {
  CqScratchFolder scratch;
  // A socket left by a copy that is gone.
  const auto folder = fnGetTempFolder() / "running";
  std::filesystem::create_directories(folder);
  const auto stale = folder / "1.sock";
  {
    // Binding creates the socket file. Closing without listening leaves a file that nothing
    // answers.
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, stale.c_str());
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    close(fd);
  }

  CqPipe ready;
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Each exit code names the step that failed, so the parent's expectation of 0 pins the failure
    // down.
    ready.fnCloseWrite();
    ready.fnWait();
    if (CqRemoteWindow::fnFind(u"NoSuchWindow")) _exit(2);
    // The title is matched regardless of case, so this lowercase search finds the window created
    // below.
    auto window = CqRemoteWindow::fnFind(u"tamsoviewer");
    if (!window) _exit(3);
    // Both sends must come back zero: WM_CLOSE and a command whose lParam is not zero are refused.
    if (window->fnSendMessage(WM_CLOSE, 0, 0)) _exit(4);                          // refused
    if (window->fnSendMessage(WM_COMMAND, fnMakeWParam(32787, 1), 12345)) _exit(5);  // a handle: refused
    if (window->fnSendMessage(WM_COMMAND, fnMakeWParam(32787, 1), 0) != 42) _exit(6);
    _exit(0);
  }

  struct Viewer : CqWnd {
    std::vector<uintptr_t> m_commands;
    bool m_bOnInterfaceThread = true;
    std::thread::id m_ui = std::this_thread::get_id();
    intptr_t WindowProc(uint32_t message, uintptr_t wParam, intptr_t lParam) override {
      if (message == WM_COMMAND) {
        m_commands.push_back(wParam);
        m_bOnInterfaceThread = m_bOnInterfaceThread && std::this_thread::get_id() == m_ui;
        return 42;
      }
      // A close that got through would appear as a 0 in the commands checked at the end.
      if (message == WM_CLOSE) m_commands.push_back(0);
      return CqWnd::WindowProc(message, wParam, lParam);
    }
  } viewer;
  ASSERT_TRUE(viewer.fnCreate(u"TamsoViewer", 0, {}));
  CqCopyListener listener;
  ASSERT_TRUE(listener.fnStart());
  // The child is released only once the listener runs, so its search cannot come too early.
  ready.fnCloseWrite();

  int exitCode = -1;
  bool childDone = false;
  // waitpid blocks, so it runs on a thread of its own. That thread posts the result as a task,
  // which wakes the loop, and the flags are touched only on the loop's thread.
  std::thread reaper([&] {
    const int code = fnExitCode(child);
    CqEventLoop::fnGet().fnPostTask([&, code] {
      exitCode = code;
      childDone = true;
    });
  });
  ASSERT_TRUE(CqEventLoop::fnGet().fnRunUntil([&] { return childDone; }));
  reaper.join();
  EXPECT_EQ(exitCode, 0);
  // The one recorded command is the accepted send. The two refused sends never reached WindowProc.
  EXPECT_EQ(viewer.m_commands, std::vector<uintptr_t>{0x18013});
  EXPECT_TRUE(viewer.m_bOnInterfaceThread);
  EXPECT_FALSE(std::filesystem::exists(stale));
  listener.fnStop();
  // After fnStop, no socket file is left in the folder.
  EXPECT_TRUE(std::filesystem::is_empty(folder) ||
              std::none_of(std::filesystem::directory_iterator(folder), std::filesystem::directory_iterator(),
                           [](const auto& e) { return e.path().extension() == ".sock"; }));
}
