// The program run as a child under its console driver (`Tamso --drive`):
// script lines written to its standard input, transcript lines read from
// its standard output with the time each arrived, and what the system
// knows of the process (CPU time of all its threads, resident memory).
// The layer's folders come from the environment (BenchFolders.h).
#pragma once

#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "PipedChild.h"

// Another build of the program to run beside this one, side by side (for
// example the main line's): the setting TAMSO_BENCH_BASELINE names its
// binary. Empty without one.
inline std::string fnBaselineBinary() {
  const char* path = std::getenv("TAMSO_BENCH_BASELINE");
  return path ? path : "";
}

// The median of the figures of a run (0 without any).
inline double fnMedian(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

class CqDriveChild {
 public:
  using Clock = std::chrono::steady_clock;
  struct CqLine {
    std::string m_strText;
    Clock::time_point m_time;
  };

  // Starts `binary` (this build's program unless given) with `args`.
  explicit CqDriveChild(const std::vector<std::string>& args = {"--drive"}, const std::string& binary = TAMSO_BINARY) {
    std::vector<std::string> all{binary};
    all.insert(all.end(), args.begin(), args.end());
    m_pid = fnSpawnPiped(all, m_in, m_out);
    if (m_pid < 0) {
      close(m_in);
      close(m_out);
      throw std::runtime_error("the program could not be started");
    }
  }
  CqDriveChild(const CqDriveChild&) = delete;
  CqDriveChild& operator=(const CqDriveChild&) = delete;
  ~CqDriveChild() {
    if (m_in >= 0) close(m_in);
    if (m_out >= 0) close(m_out);
    if (m_pid > 0 && !m_bEnded) {
      kill(m_pid, SIGKILL);
      waitpid(m_pid, nullptr, 0);
    }
  }

  pid_t fnPid() const { return m_pid; }

  // Writes one script line; the time it was handed to the pipe.
  Clock::time_point fnWrite(const std::string& line) {
    const std::string text = line + "\n";
    const Clock::time_point at = Clock::now();
    if (write(m_in, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
      throw std::runtime_error("the program does not read its script");
    return at;
  }

  // The next transcript line that `match` accepts, lines before it passed
  // over; nothing when the program ends or `seconds` pass first.
  std::optional<CqLine> fnWaitFor(const std::function<bool(const std::string&)>& match, double seconds = 60) {
    const Clock::time_point end = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    for (;;) {
      while (m_nNext < m_lines.size()) {
        const CqLine& line = m_lines[m_nNext++];
        if (match(line.m_strText)) return line;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
      if (left <= 0 || !fnRead(static_cast<int>(left))) return std::nullopt;
    }
  }
  std::optional<CqLine> fnWaitFor(const std::string& prefix, double seconds = 60) {
    return fnWaitFor([&](const std::string& text) { return text.compare(0, prefix.size(), prefix) == 0; }, seconds);
  }

  // The last `count` lines read, one a line (for a report of what went wrong).
  std::string fnTail(size_t count = 12) const {
    std::string text;
    for (size_t i = m_lines.size() > count ? m_lines.size() - count : 0; i < m_lines.size(); ++i)
      text += m_lines[i].m_strText + "\n";
    return text;
  }

  // CPU time of the process so far, every thread's (ended ones too).
  double fnCpuSeconds() const {
    clockid_t clock;
    timespec t{};
    if (clock_getcpuclockid(m_pid, &clock) != 0 || clock_gettime(clock, &t) != 0) return -1;
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
  }
  // Resident memory in bytes.
  double fnResidentBytes() const {
    const std::string path = "/proc/" + std::to_string(m_pid) + "/status";
    std::FILE* f = std::fopen(path.c_str(), "r");
    char line[256];
    long kb = -1;
    while (f && std::fgets(line, sizeof line, f))
      if (std::strncmp(line, "VmRSS:", 6) == 0) kb = std::atol(line + 6);
    if (f) std::fclose(f);
    return static_cast<double>(kb) * 1024;
  }

  // Ends the program with the library movie's exit and waits for it; its
  // exit status, or -1.
  int fnExit(double seconds = 60) {
    fnWrite("fs 1040 MN_EXIT");
    return fnWaitEnd(seconds);
  }
  int fnWaitEnd(double seconds = 60) {
    const Clock::time_point end = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    while (Clock::now() < end) {
      int status = 0;
      if (wait4(m_pid, &status, WNOHANG, &m_usage) == m_pid) {
        m_bEnded = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      fnRead(10);  // keeps the pipe from filling up
    }
    return -1;
  }
  // The CPU time of all its life, once it has ended (fnWaitEnd).
  double fnEndedCpuSeconds() const {
    if (!m_bEnded) return -1;
    return static_cast<double>(m_usage.ru_utime.tv_sec + m_usage.ru_stime.tv_sec) +
           static_cast<double>(m_usage.ru_utime.tv_usec + m_usage.ru_stime.tv_usec) * 1e-6;
  }

 private:
  // Reads what arrives within `ms` into lines; false at the end of output.
  bool fnRead(int ms) {
    pollfd fd{m_out, POLLIN, 0};
    if (poll(&fd, 1, ms) <= 0) return true;
    char block[65536];
    const ssize_t got = read(m_out, block, sizeof block);
    if (got <= 0) return false;
    const Clock::time_point at = Clock::now();
    m_strPending.append(block, static_cast<size_t>(got));
    for (size_t nl; (nl = m_strPending.find('\n')) != std::string::npos;) {
      m_lines.push_back({m_strPending.substr(0, nl), at});
      m_strPending.erase(0, nl + 1);
    }
    return true;
  }

  pid_t m_pid = -1;
  int m_in = -1, m_out = -1;
  bool m_bEnded = false;
  rusage m_usage{};
  std::string m_strPending;
  std::vector<CqLine> m_lines;
  size_t m_nNext = 0;
};
