// Helpers of the shelf, annotation and installation tests: UTF-16LE bytes
// of list files, the personal shelves as text and a command's output.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>
#include <utility>

#include "library/PersonalBookshelf.h"
#include "platform/Text.h"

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

// The shelves, one line each: the name, ":" and " " before each id.
inline std::string fnShelvesText(const CqPersonalBookshelfList& shelves) {
  std::string text;
  for (int i = 0; i < shelves.fnGetCount(); ++i) {
    text += fnUtf16ToUtf8(shelves.fnGetShelf(i).m_strName) + ":";
    for (const auto& id : shelves.fnGetShelf(i).m_arrBookIds) text += " " + fnUtf16ToUtf8(id);
    text += "\n";
  }
  return text;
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
