/*
 * Builds a parse error's message from an explicit text, a detail or the error code. fnSetPlace
 * then appends where in the file the error arose.
 */
#include "moviekit/ParseException.h"

#include <cstdio>

const char* CqParseException::what() const noexcept {
  // A text set by fnSetPlace wins over the detail, which wins over the code's stock message.
  if (!m_strText.empty()) return m_strText.c_str();
  if (m_pszDetail) return m_pszDetail;
  switch (m_nCode) {
    case compressed: return "the movie is compressed";
    case emptyFile: return "the movie file is empty";
    default: return "the file is no movie or is damaged";
  }
}

void CqParseException::fnSetPlace(int tagCode, int64_t offset) {
  // Once an offset of zero or more is stored, later calls do nothing, so nested tag loops keep the
  // innermost place.
  if (m_nOffset >= 0) return;
  m_nTagCode = tagCode;
  m_nOffset = offset;
  char place[64];
  if (tagCode >= 0)
    std::snprintf(place, sizeof place, " (tag %d at offset %lld)", tagCode, static_cast<long long>(offset));
  else
    std::snprintf(place, sizeof place, " (at offset %lld)", static_cast<long long>(offset));
  // what() is read before m_strText changes: code 26 at offset 120 adds " (tag 26 at offset 120)".
  m_strText = std::string(what()) + place;
}
