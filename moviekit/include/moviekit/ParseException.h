// The movie library's parse error.
#pragma once

#include <exception>

// Thrown by value when a movie file cannot be read. Codes:
//   0  the file is a compressed movie ("CWS")
//   1  the file is no movie, or a tag's content is inconsistent or truncated
//   2  the file is empty
// File and memory failures travel as the platform's own exceptions; all of
// them derive from std::exception, which is what callers catch.
class CqParseException : public std::exception {
 public:
  enum { compressed = 0, notMovie = 1, emptyFile = 2 };
  explicit CqParseException(int code, const char* detail = nullptr) : m_nCode(code), m_pszDetail(detail) {}
  const char* what() const noexcept override;
  // Where the reader stopped (a static text), or null.
  const char* fnGetDetail() const { return m_pszDetail; }

  int m_nCode;

 private:
  const char* m_pszDetail;
};
