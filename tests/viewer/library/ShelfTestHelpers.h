// Helpers of the shelf, annotation and installation tests: UTF-16LE bytes
// of list files and a command's output.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>
#include <utility>

namespace shelf_test {

// The bytes of a list file holding `text`: U+FEFF and UTF-16LE units.
inline std::string fnListBytes(std::u16string_view text) {
  std::string out = "\xFF\xFE";
  for (char16_t c : text) {
    out += static_cast<char>(c & 0xFF);
    out += static_cast<char>(c >> 8);
  }
  return out;
}

// Runs a shell command; its standard output and exit status.
inline std::pair<std::string, int> fnRunCommand(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return {"", -1};
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  return {out, pclose(pipe)};
}

}  // namespace shelf_test
