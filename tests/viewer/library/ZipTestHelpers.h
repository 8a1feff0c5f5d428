// Helpers shared by the zip and EPUB tests: running the real peers and
// reading archives back.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>

#include "ScratchFolder.h"

// Runs a shell command, returning its exit status and standard output.
inline std::pair<int, std::string> fnRunCommand(const std::string& command) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (!p) return {-1, out};
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  int status = pclose(p);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

// Quotes a path for the shell.
inline std::string fnQuote(const std::filesystem::path& p) {
  std::string s = "'";
  for (char c : p.string()) {
    if (c == '\'')
      s += "'\\''";
    else
      s += c;
  }
  return s + "'";
}

// Runs a python3 program given as text; the arguments follow it.
inline std::pair<int, std::string> fnRunPython(const CqScratchFolder& scratch, const std::string& program,
                                               const std::string& args = "") {
  static int counter = 0;
  std::filesystem::path script = scratch / ("script" + std::to_string(++counter) + ".py");
  fnWriteTestFile(script, program);
  return fnRunCommand("python3 " + fnQuote(script) + " " + args + " 2>&1");
}
