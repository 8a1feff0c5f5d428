// A page's text from a full text, as the voice reads it. A UTF-8 full text
// is parsed without the pages that cannot be the one asked for, a UTF-16
// one is searched in its bytes: both must give what the whole text gives
// (TinyXML's parse of all of it, the search in the decoded text), whatever
// the bytes. The first byte picks the page (1 to 8, or 0).
#include <tinyxml.h>

#include <cstdlib>
#include <string>

#include "FuzzSupport.h"
#include "app/SpeechText.h"
#include "library/XmlDoc.h"
#include "platform/Text.h"

namespace {

std::optional<std::u16string> fnWholeParse(std::string text, int page) {
  text = text.substr(0, text.find('\0'));
  text.append(4, '\0');
  TiXmlDocument document;
  document.Parse(text.c_str(), nullptr, TIXML_ENCODING_UTF8);
  if (document.Error()) return std::nullopt;
  const TiXmlElement* root = document.RootElement();
  const TiXmlElement* fullText = root ? root->FirstChildElement("FullText") : nullptr;
  if (!fullText) return std::nullopt;
  for (const TiXmlElement* e = fullText->FirstChildElement("Page"); e; e = e->NextSiblingElement("Page")) {
    const char* number = e->Attribute("Number");
    if (number && std::to_string(page) == number) return fnUtf8ToUtf16(e->GetText() ? e->GetText() : "");
  }
  return std::nullopt;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const CqFuzzInput input(data, size);
  const std::string bytes(reinterpret_cast<const char*>(input.m_bytes.data()), input.m_bytes.size());
  const int page = input.m_nChoice % 9;
  if (fnFindUtf8PageText(bytes, page) != fnWholeParse(bytes, page)) std::abort();
  if (const auto segment = fnFindPageSegmentTextUtf16(bytes, page)) {
    std::u16string text;
    if (!CqXmlDoc::fnDecodeText(bytes, text) || *segment != fnFindPageSegmentText(text, page)) std::abort();
  }
  return 0;
}
