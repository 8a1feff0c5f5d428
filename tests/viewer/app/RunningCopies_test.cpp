// Two copies of the program: the first runs under the console driver, a
// second one started with a book hands the book over and ends; one started
// without a book just ends. Also the command line's --help and --version.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "ScratchFolder.h"
#include "platform/Registry.h"

extern char** environ;

namespace {

// A child process with its standard input and output on pipes.
class CqChild {
 public:
  explicit CqChild(const std::vector<std::string>& args) {
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, in[1]);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    if (posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) m_pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    m_in = in[1];
    m_out = out[0];
  }
  ~CqChild() {
    if (m_in >= 0) close(m_in);
    if (m_out >= 0) close(m_out);
    if (m_pid > 0 && !m_bDone) {
      kill(m_pid, SIGKILL);
      waitpid(m_pid, nullptr, 0);
    }
  }

  void fnWrite(const std::string& line) {
    const std::string text = line + "\n";
    ASSERT_EQ(write(m_in, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }
  void fnCloseInput() {
    close(m_in);
    m_in = -1;
  }
  // Reads what arrives within `ms`.
  void fnDrain(int ms) {
    pollfd fd{m_out, POLLIN, 0};
    if (poll(&fd, 1, ms) <= 0) return;
    char block[4096];
    const ssize_t got = read(m_out, block, sizeof block);
    if (got > 0) m_strOutput.append(block, static_cast<size_t>(got));
    else usleep(static_cast<useconds_t>(ms) * 1000);
  }
  // Reads until a line holds `what`; false after `seconds`.
  bool fnWaitFor(const std::string& what, int seconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (m_strOutput.find(what) == std::string::npos) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd fd{m_out, POLLIN, 0};
      if (poll(&fd, 1, static_cast<int>(left.count())) <= 0) continue;
      char block[4096];
      const ssize_t got = read(m_out, block, sizeof block);
      if (got <= 0) return m_strOutput.find(what) != std::string::npos;
      m_strOutput.append(block, static_cast<size_t>(got));
    }
    return true;
  }
  // The exit status, or -1 after `seconds`.
  int fnWait(int seconds) {
    for (int i = 0; i < seconds * 100; ++i) {
      int status = 0;
      if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
        m_bDone = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
      }
      fnDrain(10);  // keeps the pipe from filling up
    }
    return -1;
  }
  const std::string& fnGetOutput() const { return m_strOutput; }

 private:
  pid_t m_pid = -1;
  int m_in = -1, m_out = -1;
  bool m_bDone = false;
  std::string m_strOutput;
};

std::optional<std::u16string> fnHandedPath() {
  CqRegKey key;
  if (!key.fnOpen(HKEY_CURRENT_USER, u"Software\\Vellora\\TamsoViewer\\BHOFilePath")) return std::nullopt;
  return key.fnQueryString(u"Path");
}

class RunningCopies : public ::testing::Test {
 protected:
  RunningCopies() { setenv("TAMSO_OPEN_COMMAND", "true", 1); }
  ~RunningCopies() override { unsetenv("TAMSO_OPEN_COMMAND"); }
  CqScratchFolder m_scratch;
};

}  // namespace

TEST_F(RunningCopies, ASecondCopyHandsItsBookToTheFirstAndEnds) {
  CqChild first({TAMSO_BINARY, "--drive"});
  ASSERT_TRUE(first.fnWaitFor("dialog CqTamsoViewerDlg open", 60)) << first.fnGetOutput();

  // Without a book the second copy ends at once and hands nothing over.
  CqChild idle({TAMSO_BINARY});
  EXPECT_EQ(idle.fnWait(60), 0);
  EXPECT_EQ(fnHandedPath(), std::nullopt);

  fnWriteTestFile(m_scratch / "books/Book One.tmb", "package");
  const std::string relative = "../" + m_scratch.fnPath().filename().string() + "/books/./Book One.tmb";
  const std::string cwd = m_scratch.fnPath().parent_path().string() + "/" + m_scratch.fnPath().filename().string();
  CqChild second({"/bin/sh", "-c", "cd \"$1\" && exec \"$2\" \"$3\"", "sh", cwd, TAMSO_BINARY, relative});
  EXPECT_EQ(second.fnWait(60), 0);
  EXPECT_EQ(fnHandedPath(), (m_scratch / "books/Book One.tmb").u16string());

  first.fnWrite("fs 1040 MN_EXIT");
  EXPECT_EQ(first.fnWait(60), 0) << first.fnGetOutput();
  EXPECT_NE(first.fnGetOutput().find("dialog CqTamsoViewerDlg end"), std::string::npos);
}

TEST_F(RunningCopies, TheCommandLineExplainsItself) {
  CqChild help({TAMSO_BINARY, "--help"});
  EXPECT_TRUE(help.fnWaitFor("--drive", 30));
  EXPECT_EQ(help.fnWait(30), 0);
  for (const char* word : {"Service", "BHOURL", "book"}) EXPECT_NE(help.fnGetOutput().find(word), std::string::npos);
  CqChild version({TAMSO_BINARY, "--version"});
  EXPECT_TRUE(version.fnWaitFor("TamsoViewer 3.1.8", 30));
  EXPECT_EQ(version.fnWait(30), 0);
}
