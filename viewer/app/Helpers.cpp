/*
 * Helpers for splitting and rewriting UTF-16 text, cutting a file name from a path, URL-decoding
 * 8-bit text, reading a leading decimal number and telling whether a path is missing, a file or a
 * folder. Each works only on what it is given and keeps no state.
 */
#include "app/Helpers.h"

#include <sys/stat.h>

#include <cerrno>

#include "platform/Text.h"

void fnSplitString(std::vector<std::u16string>& pieces, std::u16string_view text, char16_t separator) {
  // A separator closes the piece before it, so "a,,b" with ',' gives "a", "", "b", and an empty
  // text still appends one empty piece.
  size_t start = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != separator) continue;
    pieces.emplace_back(text.substr(start, i - start));
    start = i + 1;
  }
  pieces.emplace_back(text.substr(start));
}

void fnReplaceChar(std::u16string& text, char16_t from, char16_t to) {
  for (char16_t& c : text)
    if (c == from) c = to;
}

std::u16string fnGetFileName(std::u16string_view path) {
  const size_t slash = path.find_last_of(u"\\/");
  return std::u16string(slash == std::u16string_view::npos ? path : path.substr(slash + 1));
}

std::optional<std::string> fnUrlDecode(std::string_view text) {
  if (text.empty()) return std::nullopt;
  // Maps a digit character to its value by its ASCII code, so '4' gives 4 and 'A' gives 10; "%4A"
  // thus becomes the byte 16*4+10 = 74.
  auto value = [](char c) { return static_cast<unsigned char>(c) <= 64 ? c - 48 : c - 55; };
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+') {
      out += ' ';
    } else if (c == '%' && i + 2 < text.size()) {
      out += static_cast<char>(16 * value(text[i + 1]) + value(text[i + 2]));
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

std::u16string fnAnsiToWide(std::string_view text) { return fnUtf8ToUtf16(text); }

int fnGetFileState(const std::filesystem::path& path) {
  struct stat st {};
  // ENOENT and ENOTDIR both mean that nothing is at the path, so both give 0. Any other stat
  // failure gives 255.
  if (stat(path.c_str(), &st) != 0) return errno == ENOENT || errno == ENOTDIR ? 0 : 255;
  return S_ISDIR(st.st_mode) ? 2 : 1;
}

int fnParseLeadingNumber(std::u16string_view text) {
  size_t at = 0;
  while (at < text.size() && (text[at] == u' ' || text[at] == u'\t')) ++at;
  bool negative = false;
  if (at < text.size() && (text[at] == u'-' || text[at] == u'+')) negative = text[at++] == u'-';
  long long value = 0;
  for (; at < text.size() && text[at] >= u'0' && text[at] <= u'9'; ++at)
    if (value < 100000000) value = value * 10 + (text[at] - u'0');
  return static_cast<int>(negative ? -value : value);
}
