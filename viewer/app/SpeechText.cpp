#include "app/SpeechText.h"

#include <tinyxml.h>

#include <fstream>
#include <sstream>

#include "platform/Text.h"

namespace {

bool fnIsChinese(char16_t c) {
  return (c >= 0x2E80 && c <= 0x9FFF) || (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFF00 && c <= 0xFFEF) ||
         (c >= 0xD800 && c <= 0xDFFF);  // the supplementary ideographs
}

bool fnIsBreak(char16_t c) { return c == u'\r' || c == u'\n'; }

}  // namespace

std::u16string fnPrepareSpeechText(std::u16string_view text) {
  std::u16string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    if (!fnIsBreak(text[i])) {
      out.push_back(text[i] == u' ' ? u')' : text[i]);
      ++i;
      continue;
    }
    const size_t start = i;
    while (i < text.size() && fnIsBreak(text[i])) ++i;
    if (start == 0 || i == text.size()) continue;
    const char16_t before = text[start - 1], after = text[i];
    if (before == u' ' || after == u' ') continue;
    if (fnIsChinese(before) && fnIsChinese(after)) continue;
    out.push_back(u')');
  }
  return out;
}

std::u16string fnFindPageSegmentText(std::u16string_view fullText, int page) {
  const auto marker = [](long long n) {
    return u"Number=\"" + fnUtf8ToUtf16(std::to_string(n)) + u"\"";
  };
  const size_t begin = fullText.find(marker(page));
  if (begin == std::u16string_view::npos) return {};
  const size_t end = fullText.find(marker(static_cast<long long>(page) + 1), begin);
  const std::u16string_view segment =
      fullText.substr(begin, end == std::u16string_view::npos ? std::u16string_view::npos : end - begin);
  constexpr std::u16string_view open = u"<![CDATA[", close = u"]]>";
  const size_t from = segment.find(open);
  if (from == std::u16string_view::npos) return {};
  const size_t to = segment.find(close, from + open.size());
  if (to == std::u16string_view::npos) return {};
  return std::u16string(segment.substr(from + open.size(), to - from - open.size()));
}

bool fnIsUtf8EncodingName(std::u16string_view encoding) {
  return encoding.size() >= 5 && fnEqualNoCase(encoding.substr(0, 5), u"utf-8");
}

std::optional<std::u16string> fnReadUtf8PageText(const std::filesystem::path& path, int page) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream bytes;
  bytes << in.rdbuf();
  TiXmlDocument document;
  document.Parse(bytes.str().c_str(), nullptr, TIXML_ENCODING_UTF8);
  if (document.Error()) return std::nullopt;
  // The root element, past a declaration or comments before it.
  const TiXmlElement* root = document.RootElement();
  const TiXmlElement* fullText = root ? root->FirstChildElement("FullText") : nullptr;
  if (!fullText) return std::nullopt;
  const std::string number = std::to_string(page);
  for (const TiXmlElement* element = fullText->FirstChildElement("Page"); element;
       element = element->NextSiblingElement("Page")) {
    const char* value = element->Attribute("Number");
    if (value && number == value) {
      const char* text = element->GetText();
      return fnUtf8ToUtf16(text ? text : "");
    }
  }
  return std::nullopt;
}
