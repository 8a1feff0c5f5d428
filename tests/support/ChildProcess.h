// A child process of a test (the program itself, most often under
// --drive) with its standard input and output on pipes: lines are written
// to it, its output is waited for by content (a deadline only guards
// against a hang), and it can be killed outright.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

class CqChild {
 public:
  explicit CqChild(const std::vector<std::string>& args);
  // A child still running is killed.
  ~CqChild();
  CqChild(const CqChild&) = delete;
  CqChild& operator=(const CqChild&) = delete;

  void fnWrite(const std::string& line);
  void fnCloseInput();
  // Reads everything that has arrived; false at the end of the output.
  bool fnDrain();
  // Reads what arrives within `ms`: lets the child run on for a while (a
  // kill test's random moment), whatever it writes meanwhile.
  void fnDrainFor(int ms);
  // Waits until `what` is written at or after the output's byte `from`;
  // false when the output ends without it.
  bool fnWaitFor(const std::string& what, size_t from = 0);
  // The exit status once the child has ended (its output read meanwhile, so
  // the pipe never fills up, and all it wrote read once it has ended); -1
  // should the hang guard run out.
  int fnWait();
  // SIGKILL, at once, and the child reaped.
  void fnKill();
  // Sends `signal` (the child goes on as it handles it).
  void fnSignal(int signal);
  pid_t fnGetPid() const { return m_pid; }
  const std::string& fnGetOutput() const { return m_strOutput; }

 private:
  pid_t m_pid = -1;
  int m_in = -1, m_out = -1;
  bool m_bDone = false;
  std::string m_strOutput;
};

// For a test of what a process does once only (the speech engine, started
// at its first use, say): the current test runs again in a process of its
// own, this test program started afresh with that test alone. True in that
// process, where the test goes on with its body; false in the test's own,
// once the fresh run's result is the test's (its failures, with its output,
// or its skip). So the test asserts on every run, whatever ran before it
// in the program and in whatever order.
//   if (!fnGoOnInFreshProcess()) return;
bool fnGoOnInFreshProcess();
