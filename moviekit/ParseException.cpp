#include "moviekit/ParseException.h"

const char* CqParseException::what() const noexcept {
  if (m_pszDetail) return m_pszDetail;
  switch (m_nCode) {
    case compressed: return "the movie is compressed";
    case emptyFile: return "the movie file is empty";
    default: return "the file is no movie or is damaged";
  }
}
