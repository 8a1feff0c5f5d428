// A page's text from a full text, as the voice reads it. A UTF-8 full text
// is parsed without the pages that cannot be the one asked for, a UTF-16
// one is searched in its bytes: both must give what the whole text gives
// (TinyXML's parse of all of it, the search in the decoded text), whatever
// the bytes. The first byte picks the page (1 to 8, or 0).
#include <cstdlib>
#include <string>

#include "FuzzSupport.h"
#include "app/SpeechText.h"
#include "library/XmlDoc.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const CqFuzzInput input(data, size);
  const std::string bytes(reinterpret_cast<const char*>(input.m_bytes.data()), input.m_bytes.size());
  const int page = input.m_nChoice % 9;
  if (fnFindUtf8PageText(bytes, page) != fnParseUtf8PageText(bytes, page)) std::abort();
  if (const auto segment = fnFindPageSegmentTextUtf16(bytes, page)) {
    std::u16string text;
    if (!CqXmlDoc::fnDecodeText(bytes, text) || *segment != fnFindPageSegmentText(text, page)) std::abort();
  }
  return 0;
}
