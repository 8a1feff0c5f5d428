/*
 * Builds display strings in place: pieces cut from slash-separated paths, file sizes, modification
 * times and disk figures, each written over the string's own text. Sizes go through fnSizeString,
 * which picks KB, MB or GB and appends the unit text from the library's string table. Times go
 * through fnDateTimeString, whose time_t form converts to local time and hands a SYSTEMTIME to the
 * formatting form. Most operations clear the string first, while the date operations leave it
 * untouched when a step fails.
 */
#include "corekit/PowerStr.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "Resources.h"

namespace {

// Limits of the fixed buffers the operations work in.
constexpr size_t kPathBuffer = 520;
constexpr size_t kNameBuffer = 260;

// Keeps at most limit - 1 characters, as a buffer of limit bytes with its terminator would; with
// kPathBuffer that is 519.
std::string fnCut(const char* path, size_t limit) {
  std::string s(path);
  if (s.size() > limit - 1) s.resize(limit - 1);
  return s;
}

// Null and "" both count as empty.
bool fnIsEmpty(const char* path) { return !path || !*path; }

// Opens a file only to ask about it: a pipe or a device never makes the
// call wait, nor becomes the controlling terminal.
int fnOpenToQuery(const char* path) { return ::open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC); }

// Disk figures of the file system that holds `path`.
bool fnQueryDisk(const char* path, uint64_t& total, uint64_t& freeForCaller) {
  struct statvfs st;
  if (statvfs(path, &st) != 0) return false;
  // Both figures are in fragment-size units; f_bavail is the space an unprivileged caller may use,
  // which can be less than the free total.
  total = static_cast<uint64_t>(st.f_blocks) * st.f_frsize;
  freeForCaller = static_cast<uint64_t>(st.f_bavail) * st.f_frsize;
  return true;
}

bool fnToTm(const SYSTEMTIME& t, std::tm& tm) {
  // Out-of-range fields make the formatting give up; a seconds value of 60 is allowed for a leap
  // second.
  if (t.wMonth < 1 || t.wMonth > 12 || t.wDay < 1 || t.wDay > 31 || t.wHour > 23 || t.wMinute > 59 ||
      t.wSecond > 60)
    return false;
  tm = {};
  tm.tm_year = t.wYear - 1900;
  tm.tm_mon = t.wMonth - 1;
  tm.tm_mday = t.wDay;
  tm.tm_hour = t.wHour;
  tm.tm_min = t.wMinute;
  tm.tm_sec = t.wSecond;
  // The modulo keeps the weekday in 0..6 for strftime, and tm_isdst of -1 leaves daylight saving
  // undetermined.
  tm.tm_wday = t.wDayOfWeek % 7;
  tm.tm_isdst = -1;
  return true;
}

}  // namespace

CqPowerStr::CqPowerStr(const char* text) { *this = text; }

CqPowerStr& CqPowerStr::operator=(const char* text) {
  // A non-null pointer whose value is below 65536 is taken as a string id, not text: its entry in
  // the library's table is stored, or "" when the id has none.
  const auto value = reinterpret_cast<uintptr_t>(text);
  if (text && value < 65536)
    fnSet(fnLoadCorekitString(static_cast<unsigned>(value)));
  else
    fnSet(text);
  return *this;
}

void CqPowerStr::fnAppendSlash() {
  if (empty() || back() != '/') push_back('/');
}

void CqPowerStr::fnRemoveSlash() {
  if (!empty() && back() == '/') pop_back();
}

// Keeps the directory part with its trailing slash: "/a/b.txt" gives "/a/", and a path with no
// slash leaves the string empty.
void CqPowerStr::fnSplitPathName(const char* path) {
  clear();
  if (fnIsEmpty(path)) return;
  const std::string s = fnCut(path, kPathBuffer);
  const size_t slash = s.rfind('/');
  if (slash != std::string::npos) assign(s, 0, slash + 1);
}

void CqPowerStr::fnSplitFileName(const char* path) {
  clear();
  if (fnIsEmpty(path)) return;
  // The name is not cut to a buffer length: "/a/b.txt" gives "b.txt", and "b.txt" stays whole.
  const char* slash = std::strrchr(path, '/');
  fnSet(slash ? slash + 1 : path);
}

void CqPowerStr::fnSplitFileTitle(const char* path) {
  clear();
  if (fnIsEmpty(path)) return;
  const char* slash = std::strrchr(path, '/');
  if (!slash) return;
  std::string name = fnCut(slash + 1, kNameBuffer);
  // The title stops at the first dot, so "/a/b.tar.gz" gives "b".
  const size_t dot = name.find('.');
  if (dot != std::string::npos) name.resize(dot);
  assign(name);
}

void CqPowerStr::fnSplitExtName(const char* path) {
  clear();
  if (fnIsEmpty(path)) return;
  // Takes the text after the last dot: "b.tar.gz" gives "gz"; no dot leaves the string empty.
  const char* dot = std::strrchr(path, '.');
  if (dot) fnSet(dot + 1);
}

void CqPowerStr::fnSplitRootName(const char* path) {
  clear();
  if (fnIsEmpty(path)) return;
  const std::string s = fnCut(path, kNameBuffer);
  // A leading "//" is skipped before looking for the root's slash: "//server/share/x" gives
  // "//server/", "/usr/bin" gives "/", and "a/b" gives "a/".
  const size_t from = s.compare(0, 2, "//") == 0 ? 2 : 0;
  const size_t slash = s.find('/', from);
  if (slash != std::string::npos) assign(s, 0, slash + 1);
}

void CqPowerStr::fnSegmentConcat(const char* text) {
  if (empty()) {
    fnSet(text);
    return;
  }
  // Segments are separated by a NUL inside the string: "a" then "b" gives "a\0b", and a null text
  // still adds the separator.
  push_back('\0');
  if (text) append(text);
}

void CqPowerStr::fnFileSize(const char* path) {
  unsigned long size = 0;
  if (!fnIsEmpty(path)) {
    // Only a regular file reports its size; a missing file, a directory or a device leaves 0,
    // shown as "0 KB".
    const int fd = fnOpenToQuery(path);
    struct stat st;
    if (fd >= 0) {
      if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) size = static_cast<unsigned long>(st.st_size);
      ::close(fd);
    }
  }
  fnSizeString(size);
}

void CqPowerStr::fnFileDateTime(const char* path, bool hour24, bool seconds) {
  if (fnIsEmpty(path)) return;
  const int fd = fnOpenToQuery(path);
  if (fd < 0) return;
  struct stat st;
  const bool ok = fstat(fd, &st) == 0;
  ::close(fd);
  if (!ok) return;
  // The modification time is what is shown, and any failed step leaves the string as it was.
  const std::time_t t = st.st_mtime;
  fnDateTimeString(t, hour24, seconds);
}

void CqPowerStr::fnDiskSpace(const char* path, bool total) {
  // A null path becomes "/", since the slash is appended to the empty string; a failed query shows
  // 0 in the size format.
  CqPowerStr root(path ? std::string(path) : std::string());
  root.fnAppendSlash();
  uint64_t all = 0, avail = 0;
  ULARGE_INTEGER n{};
  if (fnQueryDisk(root.c_str(), all, avail)) n.QuadPart = total ? all : avail;
  fnSizeString(n);
}

void CqPowerStr::fnDiskSpaceRatio(const char* path, bool used) {
  CqPowerStr root(path ? std::string(path) : std::string());
  root.fnAppendSlash();
  uint64_t all = 0, avail = 0;
  int percent = 0;
  if (fnQueryDisk(root.c_str(), all, avail) && all != 0) {
    // Used space is everything but the caller's available space, so reserved blocks count as used:
    // a total of 1000 with 333 available gives 667 / 1000 * 100 = 66.7, shown as 66%.
    const uint64_t part = used ? (all > avail ? all - avail : 0) : avail;
    if (part != 0) percent = static_cast<int>(static_cast<double>(part) / static_cast<double>(all) * 100);
  }
  char text[32];
  std::snprintf(text, sizeof text, "%d%%", percent);
  fnSet(text);
}

void CqPowerStr::fnDateTimeString(const SYSTEMTIME& t, bool hour24, bool seconds) {
  std::tm tm;
  if (!fnToTm(t, tm)) return;
  char date[kNameBuffer];
  // The date uses the locale's representation; nothing is assigned until both parts format, so a
  // failure leaves the old text.
  if (std::strftime(date, sizeof date, "%x", &tm) == 0) return;
  const char* format = hour24 ? (seconds ? "%H:%M:%S" : "%H:%M") : (seconds ? "%I:%M:%S %p" : "%I:%M %p");
  char time[kNameBuffer];
  if (std::strftime(time, sizeof time, format, &tm) == 0) return;
  assign(date);
  push_back(' ');
  append(time);
}

void CqPowerStr::fnDateTimeString(const std::time_t& t, bool hour24, bool seconds) {
  std::tm tm;
  // The local-time fields move into a SYSTEMTIME so both overloads share one formatter.
  if (!localtime_r(&t, &tm)) return;
  SYSTEMTIME st{};
  st.wYear = static_cast<WORD>(tm.tm_year + 1900);
  st.wMonth = static_cast<WORD>(tm.tm_mon + 1);
  st.wDayOfWeek = static_cast<WORD>(tm.tm_wday);
  st.wDay = static_cast<WORD>(tm.tm_mday);
  st.wHour = static_cast<WORD>(tm.tm_hour);
  st.wMinute = static_cast<WORD>(tm.tm_min);
  st.wSecond = static_cast<WORD>(tm.tm_sec);
  fnDateTimeString(st, hour24, seconds);
}

void CqPowerStr::fnSizeString(const ULARGE_INTEGER& size) {
  const uint64_t n = size.QuadPart;
  constexpr uint64_t kKB = 1024, kMB = 1024 * 1024, kGB = 1024 * 1024 * 1024;
  uint64_t unit;
  unsigned unitText;
  // Sizes under 1 MB are always shown in KB, and larger ones in the largest unit they reach.
  if (n < kMB)
    unit = kKB, unitText = kIdsKB;
  else if (n < kGB)
    unit = kMB, unitText = kIdsMB;
  else
    unit = kGB, unitText = kIdsGB;
  const uint64_t whole = n / unit;
  // One truncated decimal, dropped when it is 0: 1536 bytes gives 1 and 512 * 10 / 1024 = 5, so
  // "1.5"; 500 bytes gives "0.4"; 2048 gives "2".
  const int digit = static_cast<int>(static_cast<double>(n % unit) * 10 / static_cast<double>(unit));
  char text[64];
  if (digit != 0)
    std::snprintf(text, sizeof text, "%llu.%d", static_cast<unsigned long long>(whole), digit);
  else
    std::snprintf(text, sizeof text, "%llu", static_cast<unsigned long long>(whole));
  assign(text);
  append(fnLoadCorekitString(unitText));
}

void CqPowerStr::fnSizeString(unsigned long n) {
  ULARGE_INTEGER v{};
  // The count widens to 64 bits for the shared formatter.
  v.QuadPart = n;
  fnSizeString(v);
}
