#include "TinyXmlText.h"

#include <tinyxml.h>

#include <string>

size_t fnXmlNestingDepth(std::string_view text, size_t limit) {
  constexpr auto npos = std::string_view::npos;
  size_t depth = 0, deepest = 0;
  // Skips to just after `end`, searched from `from`; npos when it is missing.
  auto past = [&](size_t from, std::string_view end) {
    const size_t at = text.find(end, from);
    return at == npos ? npos : at + end.size();
  };
  for (size_t i = text.find('<'); i != npos && i + 1 < text.size(); i = text.find('<', i)) {
    const std::string_view rest = text.substr(i);
    if (rest.starts_with("<!--")) {
      i = past(i + 4, "-->");
    } else if (rest.starts_with("<![CDATA[")) {
      i = past(i + 9, "]]>");
    } else if (rest[1] == '!' || rest[1] == '?') {
      // Declarations and processing instructions: the nearest '>' ends
      // them as early as any parser could.
      i = past(i + 2, ">");
    } else if (rest[1] == '/') {
      if (depth > 0) --depth;
      i = past(i + 2, ">");
    } else {
      // A start tag ends at the first '>' outside quotes; "/>" closes it.
      size_t j = i + 1;
      char quote = 0;
      for (; j < text.size(); ++j) {
        const char c = text[j];
        if (quote) {
          if (c == quote) quote = 0;
        } else if (c == '"' || c == '\'') {
          quote = c;
        } else if (c == '>') {
          break;
        }
      }
      if (j >= text.size()) break;
      if (text[j - 1] != '/' && ++depth > deepest) {
        deepest = depth;
        if (deepest > limit) break;
      }
      i = j + 1;
    }
  }
  return deepest;
}

bool fnParseTinyXml(TiXmlDocument& document, std::string_view text) {
  if (fnXmlNestingDepth(text, kMaxTinyXmlDepth) > kMaxTinyXmlDepth) return false;
  std::string padded;
  padded.reserve(text.size() + 4);
  padded.append(text).append(4, '\0');
  document.Parse(padded.c_str(), nullptr, TIXML_ENCODING_UTF8);
  return !document.Error();
}
