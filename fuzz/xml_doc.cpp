// The XML document index over a text: the first byte chooses UTF-16LE units
// (odd) or bytes widened one to one (even). A document that loads is walked.
#include "FuzzSupport.h"
#include <functional>

#include "library/XmlDoc.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const CqFuzzInput input(data, size);
  std::u16string text;
  if (input.m_nChoice & 1) {
    for (size_t i = 0; i + 1 < input.m_bytes.size(); i += 2)
      text.push_back(static_cast<char16_t>(input.m_bytes[i] | input.m_bytes[i + 1] << 8));
  } else {
    text.assign(input.m_bytes.begin(), input.m_bytes.end());
  }
  CqXmlDoc doc;
  doc.fnLoadText(text);
  (void)doc.fnIsWellFormed();
  // Depth first over the index, bounded so a deep document stays quick.
  size_t visits = 0;
  doc.fnResetPosition();
  std::function<void(int)> walk = [&](int depth) {
    while (visits < 10000 && doc.fnFindElement()) {
      ++visits;
      const int pos = doc.fnGetCurrentPosition();
      (void)doc.fnGetTagName(pos);
      (void)doc.fnGetElementText(pos);
      (void)doc.fnGetAttribute(pos, u"id");
      if (depth < 64 && doc.fnEnterElement()) {
        walk(depth + 1);
        doc.fnLeaveElement();
      }
    }
  };
  walk(0);
  (void)CqXmlDoc::fnGetDeclaredEncoding(text);
  (void)CqXmlDoc::fnUnescapeText(text);
  return 0;
}
