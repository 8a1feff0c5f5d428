// The dump stream and the error record: diagnostics a host can collect and
// show in the library's dump window (q32CreateDumpWnd).
#pragma once

#include <cstdint>
#include <memory>

#include "corekit/WinTypes.h"

// A growing text buffer. Every write shows the whole text in the dump window
// when it exists. Formats are never taken on trust: the float format and the
// hex-dump prefix are checked before use and each formatted piece is bounded.
class CqDumpBin {
 public:
  CqDumpBin();
  virtual ~CqDumpBin();
  CqDumpBin(const CqDumpBin&) = delete;
  CqDumpBin& operator=(const CqDumpBin&) = delete;

  // A text, with a carriage return put before every line feed; null or ""
  // adds nothing. Throws CqMemoryException when the buffer cannot grow.
  CqDumpBin& operator<<(const char* text);
  CqDumpBin& operator<<(unsigned char v);   // decimal
  CqDumpBin& operator<<(unsigned short v);  // decimal
  CqDumpBin& operator<<(int v);             // decimal
  CqDumpBin& operator<<(unsigned long v);   // decimal
  CqDumpBin& operator<<(long v);            // decimal
  CqDumpBin& operator<<(unsigned int v);    // "0x%X"
  CqDumpBin& operator<<(float v);           // the float format
  CqDumpBin& operator<<(double v);          // the float format

  // Bytes as " %02X", `perLine` to a line (CR LF after each line, the last
  // one too). Each line starts with `prefix` formatted with the address of
  // its first byte: the prefix may hold one integer conversion (d, u, x, X
  // with flags and width) or %p; any other prefix is written as plain text.
  // The formatted prefix is cut to 111 bytes.
  void fnHexDump(const char* prefix, const unsigned char* data, int count, int perLine);
  // Sets the format of float and double values for all streams: at most 15
  // characters holding exactly one floating conversion (f, F, e, E, g, G, a,
  // A) with flags, width and precision below 100. Anything else is refused
  // (false) and the format is kept.
  static bool fnSetFloatFormat(const char* format);
  // Writes the text to a file (created or truncated); CqFileException on
  // failure. Nothing happens for a stream that never held text.
  void fnFlush(const char* path) const;
  // Empties the stream and the dump window's text.
  void fnClear();

  const char* fnGetText() const { return m_pBuffer ? m_pBuffer.get() : ""; }
  uint32_t fnGetLength() const { return m_nLength; }
  uint32_t fnGetCapacity() const { return m_nCapacity; }

 protected:
  // Appends a text unchanged.
  void fnOutputString(const char* text);

 private:
  std::unique_ptr<char[]> m_pBuffer;
  uint32_t m_nCapacity = 0;
  uint32_t m_nLength = 0;
  static char m_szFloatFmt[16];
};

// A message for an error report: a string id, the module that holds it and
// two text arguments of at most 260 bytes.
class CqErrCallback {
 public:
  CqErrCallback();
  CqErrCallback(int id, HINSTANCE module, const char* text1, const char* text2);
  CqErrCallback(const CqErrCallback& o);
  CqErrCallback& operator=(const CqErrCallback& o);
  virtual ~CqErrCallback() = default;

  bool fnGotMsg() const { return m_nMsgId != 0; }
  // Reports the message; the library itself never calls it.
  virtual void fnReport() = 0;

  int32_t m_nMsgId;
  HINSTANCE m_hModule;
  char m_szArg1[261];
  char m_szArg2[261];
};
