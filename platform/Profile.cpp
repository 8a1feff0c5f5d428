/*
 * Reads and writes INI-style profile files in the manner of the Windows profile functions:
 * bracketed section headers and "key=value" lines, with names compared by fnEqualNoCase. Every
 * lookup rereads the whole file through fnReadLines, which accepts UTF-16 little-endian with a
 * byte-order mark, or UTF-8 with or without one. A write holds an exclusive lock on a ".lock" side
 * file through its whole read-modify-write, then replaces the file atomically as UTF-8. A file
 * that exists but cannot be read makes reads return defaults and writes fail.
 */
#include "platform/Profile.h"

#include <cstdlib>
#include <vector>

#include "platform/FileLock.h"
#include "platform/Files.h"
#include "platform/Folders.h"
#include "platform/Text.h"

namespace fs = std::filesystem;

namespace {

std::u16string_view fnTrim(std::u16string_view s) {
  // Only space, tab, CR and LF count as whitespace.
  auto space = [](char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

// The lines of the file; none for a missing file, nothing at all for one
// that is there but cannot be read whole (a write must not replace it).
std::optional<std::vector<std::u16string>> fnReadLines(const fs::path& file) {
  std::vector<std::u16string> lines;
  // Reads at most 16 MiB; a larger file or a read error yields nothing.
  auto bytes = fnReadWholeFile(file, 16u << 20);
  if (!bytes) {
    // A missing file gives no lines, so a write can create it; one that exists but could not be
    // read gives nothing at all.
    if (fnFileExists(file)) return std::nullopt;
    return lines;
  }
  std::u16string text;
  if (bytes->size() >= 2 && (*bytes)[0] == 0xFF && (*bytes)[1] == 0xFE) {
    // Units are taken low byte first after the two-byte mark; an odd trailing byte is dropped.
    for (size_t i = 2; i + 1 < bytes->size(); i += 2) text += static_cast<char16_t>((*bytes)[i] | ((*bytes)[i + 1] << 8));
  } else {
    std::string_view s(reinterpret_cast<const char*>(bytes->data()), bytes->size());
    if (s.substr(0, 3) == "\xEF\xBB\xBF") s.remove_prefix(3);
    text = fnUtf8ToUtf16(s);
  }
  size_t start = 0;
  // Running to size inclusive handles the text after the last break; an empty final piece is
  // skipped, so "a\nb\n" gives "a" and "b", and an empty file gives no lines.
  while (start <= text.size()) {
    size_t end = text.find(u'\n', start);
    if (end == std::u16string::npos) end = text.size();
    std::u16string line = text.substr(start, end - start);
    // Strips the CR of CRLF endings.
    if (!line.empty() && line.back() == u'\r') line.pop_back();
    if (!(end == text.size() && line.empty())) lines.push_back(std::move(line));
    start = end + 1;
  }
  return lines;
}

std::optional<std::u16string_view> fnSectionName(std::u16string_view line) {
  line = fnTrim(line);
  if (line.size() >= 2 && line.front() == u'[') {
    size_t close = line.find(u']');
    // The name is the trimmed text between "[" and the first "]", and anything after is ignored:
    // "[ Main ] x" gives "Main".
    if (close != std::u16string_view::npos) return fnTrim(line.substr(1, close - 1));
  }
  return std::nullopt;
}

// Splits "key=value"; nothing for comments and lines without "=".
std::optional<std::pair<std::u16string_view, std::u16string_view>> fnKeyValue(std::u16string_view line) {
  std::u16string_view t = fnTrim(line);
  if (t.empty() || t.front() == u';' || t.front() == u'#') return std::nullopt;
  size_t eq = t.find(u'=');
  if (eq == std::u16string_view::npos) return std::nullopt;
  // Splits at the first "=", so the value may itself contain "=".
  return std::pair{fnTrim(t.substr(0, eq)), fnTrim(t.substr(eq + 1))};
}

std::optional<std::u16string> fnLookup(std::u16string_view section, std::u16string_view key, const fs::path& file) {
  auto lines = fnReadLines(file);
  if (!lines) return std::nullopt;
  bool inSection = false;
  for (const auto& line : *lines) {
    if (auto name = fnSectionName(line)) {
      // A later header with the same name enters the section again; the first matching key found
      // wins.
      inSection = fnEqualNoCase(*name, section);
      continue;
    }
    if (!inSection) continue;
    if (auto kv = fnKeyValue(line); kv && fnEqualNoCase(kv->first, key)) {
      std::u16string_view v = kv->second;
      // One pair of matching quotes is stripped: "\"a\"" gives a, while mixed quotes are kept.
      if (v.size() >= 2 && ((v.front() == u'"' && v.back() == u'"') || (v.front() == u'\'' && v.back() == u'\'')))
        v = v.substr(1, v.size() - 2);
      return std::u16string(v);
    }
  }
  return std::nullopt;
}


}  // namespace

std::u16string fnGetPrivateProfileString(std::u16string_view section, std::u16string_view key, std::u16string_view def,
                                         const fs::path& file) {
  if (auto v = fnLookup(section, key, file)) return *v;
  return std::u16string(def);
}

int fnGetPrivateProfileInt(std::u16string_view section, std::u16string_view key, int def, const fs::path& file) {
  auto v = fnLookup(section, key, file);
  if (!v || v->empty()) return def;  // "Key=" counts as missing, as Windows has it
  const std::string s = fnUtf16ToUtf8(*v);
  char* end = nullptr;
  const long long n = std::strtoll(s.c_str(), &end, 10);
  // Text that does not start with a number gives 0, not the default: "abc" gives 0, "12abc" gives
  // 12.
  if (end == s.c_str()) return 0;
  // Values beyond 32 bits are clamped, so 5000000000 reads as INT32_MAX.
  if (n > INT32_MAX) return INT32_MAX;
  if (n < INT32_MIN) return INT32_MIN;
  return static_cast<int>(n);
}

bool fnWritePrivateProfileString(std::u16string_view section, std::u16string_view key,
                                 std::optional<std::u16string_view> value, const fs::path& file) {
  // A name or value that would read back as other lines (a line break, a
  // "]" closing the section early, an "=" inside the key) is refused.
  auto breaks = [](std::u16string_view s) { return s.find_first_of(u"\r\n") != std::u16string_view::npos; };
  if (breaks(section) || breaks(key) || (value && breaks(*value)) || section.find(u']') != std::u16string_view::npos ||
      key.find(u'=') != std::u16string_view::npos || fnTrim(key).empty())
    return false;
  // Creates the parent folder first; its result is not checked, and a failure shows up in the
  // final write.
  if (file.has_parent_path()) fnCreateDirectory(file.parent_path());
  fs::path lockFile = file;
  lockFile += ".lock";
  // The lock lives until return, so concurrent writers cannot lose each other's changes.
  CqFileLock lock(lockFile, CqFileLock::exclusive);
  auto read = fnReadLines(file);
  // An existing file that cannot be read is left as it is.
  if (!read) return false;
  std::vector<std::u16string>& lines = *read;
  // An absent value means delete; the entry line is only used when a value is given.
  const std::u16string entry = std::u16string(key) + u"=" + std::u16string(value.value_or(u""));

  bool inSection = false, sectionFound = false, done = false;
  size_t insertAt = lines.size();
  // The scan stops at the first header after the target section or once the key is handled, so
  // only the first section with that name is changed.
  for (size_t i = 0; i < lines.size() && !done; ++i) {
    if (auto name = fnSectionName(lines[i])) {
      // The end of the section: a new key goes after its last line that is
      // not blank, so blank lines keep separating the sections.
      if (inSection) break;
      inSection = fnEqualNoCase(*name, section);
      if (inSection) {
        sectionFound = true;
        insertAt = i + 1;
      }
      continue;
    }
    if (!inSection) continue;
    // After an erase the loop ends at once, so the shifted index is never used.
    if (auto kv = fnKeyValue(lines[i]); kv && fnEqualNoCase(kv->first, key)) {
      if (value)
        lines[i] = entry;
      else
        lines.erase(lines.begin() + static_cast<ptrdiff_t>(i));
      done = true;
    } else if (!fnTrim(lines[i]).empty()) {
      insertAt = i + 1;
    }
  }
  if (!done && value) {
    if (!sectionFound) {
      // A missing section is appended at the end of the file with the entry right after it.
      lines.push_back(u"[" + std::u16string(section) + u"]");
      insertAt = lines.size();
    }
    lines.insert(lines.begin() + static_cast<ptrdiff_t>(insertAt), entry);
  }
  std::string out;
  // Every line gets "\n", so a file read as UTF-16 or with CRLF endings is rewritten as UTF-8 with
  // LF endings and no byte-order mark.
  for (const auto& line : lines) out += fnUtf16ToUtf8(line) + "\n";
  return fnWriteFileAtomic(file, {reinterpret_cast<const uint8_t*>(out.data()), out.size()});
}

// The profile path is a fixed file name inside the Windows folder.
fs::path fnGetAppProfilePath() { return fnGetWindowsFolder() / "Tamso.ini"; }
