#include "ChildProcess.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "PipedChild.h"
#include "Waiting.h"

CqChild::CqChild(const std::vector<std::string>& args) { m_pid = fnSpawnPiped(args, m_in, m_out); }

CqChild::~CqChild() {
  if (m_in >= 0) close(m_in);
  if (m_out >= 0) close(m_out);
  fnKill();
}

void CqChild::fnWrite(const std::string& line) {
  const std::string text = line + "\n";
  ASSERT_EQ(write(m_in, text.data(), text.size()), static_cast<ssize_t>(text.size()));
}

void CqChild::fnCloseInput() {
  close(m_in);
  m_in = -1;
}

bool CqChild::fnDrain() {
  for (;;) {
    pollfd fd{m_out, POLLIN, 0};
    if (poll(&fd, 1, 0) <= 0) return true;
    char block[4096];
    const ssize_t got = read(m_out, block, sizeof block);
    if (got <= 0) return false;
    m_strOutput.append(block, static_cast<size_t>(got));
  }
}

void CqChild::fnDrainFor(int ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) return;
    pollfd fd{m_out, POLLIN, 0};
    if (poll(&fd, 1, static_cast<int>(left.count())) <= 0) continue;
    if (!fnDrain()) return;
  }
}

bool CqChild::fnWaitFor(const std::string& what, size_t from) {
  const auto found = [&] { return m_strOutput.find(what, from) != std::string::npos; };
  fnWaitUntil([&] { return !fnDrain() || found(); });
  return found();
}

int CqChild::fnWait() {
  int code = -1;
  fnWaitUntil([&] {
    int status = 0;
    if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
      m_bDone = true;
      code = WIFEXITED(status) ? WEXITSTATUS(status) : 128;
      // What it wrote before it ended is all in the pipe by now.
      fnDrain();
      return true;
    }
    fnDrain();
    return false;
  });
  return code;
}

void CqChild::fnSignal(int signal) {
  if (m_pid > 0 && !m_bDone) kill(m_pid, signal);
}

void CqChild::fnKill() {
  if (m_pid <= 0 || m_bDone) return;
  kill(m_pid, SIGKILL);
  waitpid(m_pid, nullptr, 0);
  m_bDone = true;
}

bool fnGoOnInFreshProcess() {
  const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::string name = std::string(test->test_suite_name()) + "." + test->name();
  // The fresh run knows itself by this setting, not by its filter: a test
  // the user picked with the same filter still runs afresh.
  const char* fresh = std::getenv("TAMSO_FRESH_TEST");
  if (fresh && name == fresh) return true;
  // Its errors (a sanitizer's report, say) in its output. The settings a
  // run in shards or with a report file gives would leave the test out or
  // have the report written over.
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  CqChild child({"/bin/sh", "-c", "exec \"$@\" 2>&1", "sh",                                  //
                 "/usr/bin/env", "-u", "GTEST_SHARD_INDEX", "-u", "GTEST_TOTAL_SHARDS",  //
                 "-u", "GTEST_SHARD_STATUS_FILE", "-u", "GTEST_OUTPUT", "TAMSO_FRESH_TEST=" + name, self,
                 "--gtest_filter=" + name, "--gtest_also_run_disabled_tests", "--gtest_repeat=1", "--gtest_shuffle=0",
                 "--gtest_brief=0", "--gtest_color=no"});
  child.fnCloseInput();
  const int status = child.fnWait();
  const std::string& output = child.fnGetOutput();
  if (status == 0 && output.find("[  SKIPPED ] " + name) != std::string::npos)
    [&] { GTEST_SKIP() << "in a process of its own:\n" << output; }();
  else if (status != 0 || output.find("[       OK ] " + name) == std::string::npos)
    ADD_FAILURE() << "in a process of its own the test ended with status " << status << ":\n" << output;
  return false;
}
