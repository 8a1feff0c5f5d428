/*
 * Collects dump text in one growing, NUL-terminated buffer that is mirrored to the dump window
 * when one exists. The stream operators format values and pass them to fnOutputString; text has LF
 * changed to CRLF. fnHexDump prints bytes with a prefix built from the address by a checked
 * single-conversion format, and the float format, shared by all instances, is checked the same way
 * when set. fnFlush writes the buffer to a file and fnClear empties it. CqErrCallback carries a
 * message id, a module and two copied argument strings.
 */
#include "corekit/Dump.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "DumpWnd.h"
#include "platform/Exceptions.h"
#include "platform/File.h"

// Static, so setting the format changes it for every CqDumpBin.
char CqDumpBin::m_szFloatFmt[16] = "%.02f";

namespace {

// One below UINT32_MAX so length plus terminator still fits a 32-bit capacity.
constexpr uint32_t kMaxLength = UINT32_MAX - 1;

// Splits a format into the text before its one conversion, the conversion's
// flags, width and precision, its letter and the text after. False when the
// format holds no conversion, more than one, a length modifier, a "*" or a
// width or precision of 100 or more. "%%" counts as text.
struct Conversion {
  std::string m_strBefore, m_strSpec, m_strAfter;
  char m_cLetter = 0;
};

bool fnParseOneConversion(const char* format, Conversion& c) {
  // Text goes to m_strBefore until the conversion, then to m_strAfter.
  std::string* text = &c.m_strBefore;
  bool found = false;
  for (const char* p = format; *p; ++p) {
    if (*p != '%') {
      *text += *p;
      continue;
    }
    if (p[1] == '%') {
      *text += "%%";
      ++p;
      continue;
    }
    if (found) return false;
    found = true;
    ++p;
    std::string spec;
    while (*p && std::strchr("-+ #0", *p)) spec += *p++;
    int digits = 0;
    while (*p >= '0' && *p <= '9') spec += *p++, ++digits;
    if (digits > 2) return false;
    if (*p == '.') {
      spec += *p++;
      digits = 0;
      while (*p >= '0' && *p <= '9') spec += *p++, ++digits;
      if (digits > 2) return false;
    }
    // A '%' at the end with no letter fails.
    if (!*p) return false;
    c.m_strSpec = spec;
    c.m_cLetter = *p;
    text = &c.m_strAfter;
  }
  return found;
}

// Formats into a string of the length the value needs.
template <class... Args>
std::string fnFormat(const std::string& format, Args... args) {
  // Measures first, then formats into a buffer with room for the terminator.
  const int n = std::snprintf(nullptr, 0, format.c_str(), args...);
  if (n <= 0) return {};
  std::string out(static_cast<size_t>(n) + 1, '\0');
  std::snprintf(out.data(), out.size(), format.c_str(), args...);
  out.resize(static_cast<size_t>(n));
  return out;
}

// The hex-dump prefix for one address.
std::string fnFormatPrefix(const char* prefix, const unsigned char* address) {
  if (!prefix || !*prefix) return {};
  Conversion c;
  std::string out;
  // Integer conversions get a "j" so the address passes as uintmax_t, e.g. "%08X:" becomes
  // "%08jX:".
  if (fnParseOneConversion(prefix, c) && std::strchr("dixXup", c.m_cLetter)) {
    if (c.m_cLetter == 'p')
      out = fnFormat(c.m_strBefore + "%" + c.m_strSpec + "p" + c.m_strAfter, static_cast<const void*>(address));
    else
      out = fnFormat(c.m_strBefore + "%" + c.m_strSpec + "j" + c.m_cLetter + c.m_strAfter,
                     static_cast<uintmax_t>(reinterpret_cast<uintptr_t>(address)));
  } else {
    // Not a prefix we can format safely: its text as it stands.
    for (const char* p = prefix; *p; ++p) {
      out += *p;
      // Prints "%%" as one '%', as a format would.
      if (p[0] == '%' && p[1] == '%') ++p;
    }
  }
  if (out.size() > 111) out.resize(111);
  return out;
}

}  // namespace

CqDumpBin::CqDumpBin() = default;
CqDumpBin::~CqDumpBin() = default;

void CqDumpBin::fnOutputString(const char* text) {
  if (!text || !*text) return;
  const size_t n = std::strlen(text);
  // Checks before adding, so the sum cannot wrap.
  if (n > kMaxLength - m_nLength) throw CqMemoryException();
  // ">=" keeps one byte for the terminator.
  if (m_nLength + n >= m_nCapacity) {
    uint64_t capacity;
    // The first buffer is at least 1024 bytes; later growth is 10% plus n up to 1 MiB, then 1%,
    // e.g. 2048 with n 300 becomes 2552.
    if (!m_pBuffer)
      capacity = std::max<uint64_t>(1024, m_nLength + n + 1);
    else if (m_nCapacity <= 1048576)
      capacity = uint64_t{m_nCapacity} + m_nCapacity / 10 + n;
    else
      capacity = uint64_t{m_nCapacity} + m_nCapacity / 100 + n;
    capacity = std::max<uint64_t>(capacity, m_nLength + n + 1);
    if (capacity > UINT32_MAX) capacity = UINT32_MAX;
    std::unique_ptr<char[]> grown(new (std::nothrow) char[capacity]);
    if (!grown) throw CqMemoryException();
    if (m_nLength) std::memcpy(grown.get(), m_pBuffer.get(), m_nLength);
    // The tail is zeroed.
    std::memset(grown.get() + m_nLength, 0, capacity - m_nLength);
    m_pBuffer = std::move(grown);
    m_nCapacity = static_cast<uint32_t>(capacity);
  }
  std::memcpy(m_pBuffer.get() + m_nLength, text, n);
  m_nLength += static_cast<uint32_t>(n);
  m_pBuffer[m_nLength] = '\0';
  // The window gets the whole text each time.
  if (CqDumpWnd* wnd = fnGetDumpWnd()) wnd->fnSetText(m_pBuffer.get());
}

CqDumpBin& CqDumpBin::operator<<(const char* text) {
  if (!text || !*text) return *this;
  std::string out;
  out.reserve(std::strlen(text) * 2);
  for (const char* p = text; *p; ++p) {
    // An existing "\r\n" becomes "\r\r\n".
    if (*p == '\n') out += '\r';
    out += *p;
  }
  fnOutputString(out.c_str());
  return *this;
}

CqDumpBin& CqDumpBin::operator<<(unsigned char v) { return *this << static_cast<int>(v); }
CqDumpBin& CqDumpBin::operator<<(unsigned short v) { return *this << static_cast<int>(v); }

CqDumpBin& CqDumpBin::operator<<(int v) {
  fnOutputString(std::to_string(v).c_str());
  return *this;
}

CqDumpBin& CqDumpBin::operator<<(unsigned long v) {
  fnOutputString(std::to_string(v).c_str());
  return *this;
}

CqDumpBin& CqDumpBin::operator<<(long v) {
  fnOutputString(std::to_string(v).c_str());
  return *this;
}

// Unsigned ints print as hex, e.g. 255 as "0xFF".
CqDumpBin& CqDumpBin::operator<<(unsigned int v) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%X", v);
  fnOutputString(text);
  return *this;
}

CqDumpBin& CqDumpBin::operator<<(float v) { return *this << static_cast<double>(v); }

CqDumpBin& CqDumpBin::operator<<(double v) {
  // The format was checked when it was set: one floating conversion.
  fnOutputString(fnFormat(m_szFloatFmt, v).c_str());
  return *this;
}

void CqDumpBin::fnHexDump(const char* prefix, const unsigned char* data, int count, int perLine) {
  if (count <= 0 || !data) return;
  if (perLine <= 0) perLine = 16;
  std::string out;
  for (int i = 0; i < count; ++i) {
    // Each line starts with the prefix for its first byte's address.
    if (i % perLine == 0) out += fnFormatPrefix(prefix, data + i);
    char byte[4];
    std::snprintf(byte, sizeof byte, " %02X", data[i]);
    out += byte;
    if ((i + 1) % perLine == 0) out += "\r\n";
  }
  // A last partial line also ends with CRLF.
  if (count % perLine != 0) out += "\r\n";
  fnOutputString(out.c_str());
}

bool CqDumpBin::fnSetFloatFormat(const char* format) {
  if (!format || !*format) return false;
  // Fifteen characters plus the terminator fill the 16-byte array.
  if (std::strlen(format) > 15) return false;
  Conversion c;
  if (!fnParseOneConversion(format, c) || !std::strchr("fFeEgGaA", c.m_cLetter)) return false;
  std::strcpy(m_szFloatFmt, format);
  return true;
}

void CqDumpBin::fnFlush(const char* path) const {
  if (!m_pBuffer || !path) return;
  CqFile file(path, CqFile::modeCreate | CqFile::modeWrite);
  file.fnWrite(m_pBuffer.get(), m_nLength);
  file.fnClose();
}

void CqDumpBin::fnClear() {
  // Capacity is kept for reuse.
  if (m_pBuffer) std::memset(m_pBuffer.get(), 0, m_nCapacity);
  m_nLength = 0;
  if (CqDumpWnd* wnd = fnGetDumpWnd()) wnd->fnSetText("");
}

CqErrCallback::CqErrCallback() : m_nMsgId(0), m_hModule(nullptr), m_szArg1{}, m_szArg2{} {}

CqErrCallback::CqErrCallback(int id, HINSTANCE module, const char* text1, const char* text2)
    : m_nMsgId(id), m_hModule(module), m_szArg1{}, m_szArg2{} {
  auto copy = [](char* to, const char* from) {
    if (!from) return;
    size_t n = std::min<size_t>(std::strlen(from), 260);
    // Never end inside a UTF-8 character.
    if (n == 260)
      while (n > 0 && (static_cast<unsigned char>(from[n]) & 0xC0) == 0x80) --n;
    std::memcpy(to, from, n);
    to[n] = '\0';
  };
  copy(m_szArg1, text1);
  copy(m_szArg2, text2);
}

CqErrCallback::CqErrCallback(const CqErrCallback& o) : m_nMsgId(o.m_nMsgId), m_hModule(o.m_hModule) {
  std::memcpy(m_szArg1, o.m_szArg1, sizeof m_szArg1);
  std::memcpy(m_szArg2, o.m_szArg2, sizeof m_szArg2);
}

CqErrCallback& CqErrCallback::operator=(const CqErrCallback& o) {
  m_nMsgId = o.m_nMsgId;
  m_hModule = o.m_hModule;
  std::memcpy(m_szArg1, o.m_szArg1, sizeof m_szArg1);
  std::memcpy(m_szArg2, o.m_szArg2, sizeof m_szArg2);
  return *this;
}
