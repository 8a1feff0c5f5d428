// The movie library's parse error.
#pragma once

#include <cstdint>
#include <exception>
#include <string>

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
  // The tag being read (-1: none, or its header was unreadable) and the
  // file offset of that tag's header (-1: not known). The first place set
  // stays: the innermost tag of a sprite is the one that failed.
  void fnSetPlace(int tagCode, int64_t offset);
  int fnGetTagCode() const { return m_nTagCode; }
  int64_t fnGetOffset() const { return m_nOffset; }

  int m_nCode;

 private:
  const char* m_pszDetail;
  int m_nTagCode = -1;
  int64_t m_nOffset = -1;
  std::string m_strText;  // what() once the place is known
};
