// Text files as the XML document reads them (byte-order marks, declared
// encodings, code pages) and writes them back in their declared encoding.
#include "FuzzSupport.h"
#include "library/XmlDoc.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto path = fnFuzzWriteFile({data, size}, "page.xml");
  std::u16string text, result, encoding;
  uint32_t flags = 0;
  if (CqXmlDoc::fnReadTextFile(path, text, &result, &flags, &encoding)) {
    CqXmlDoc doc;
    doc.fnLoadText(text);
    std::u16string written;
    uint32_t writeFlags = 0;
    CqXmlDoc::fnWriteTextFile(fnFuzzScratch() / "out.xml", text, &written, &writeFlags);
  }
  return 0;
}
