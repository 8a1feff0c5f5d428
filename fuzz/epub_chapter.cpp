// The EPUB movie's lines and bookmarks ("chapter id,markup", one update a
// line; the first byte picks lines or bookmarks for each) applied to a new
// User.xml: the user data printed afterwards must load again, or closing
// would write a book whose user data the next opening cannot read.
#include <tinyxml.h>

#include <cstdlib>
#include <string>

#include "FuzzSupport.h"
#include "library/EpubBook.h"
#include "platform/Text.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fnFuzzUseScratchTemp();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const CqFuzzInput input(data, size);
  const std::string text(reinterpret_cast<const char*>(input.m_bytes.data()), input.m_bytes.size());
  CqEpubBook book;
  book.fnSetWorkFolder(fnFuzzScratch() / "work");
  if (!book.fnOpenUserXml({})) return 0;
  size_t start = 0;
  for (int update = 0; start <= text.size() && update < 8; ++update) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::u16string line = fnUtf8ToUtf16(text.substr(start, end - start));
    if (input.m_nChoice >> (update % 8) & 1)
      book.fnSetChapterBookmarks(line);
    else
      book.fnSetChapterLines(line);
    start = end + 1;
  }
  const std::string printed = book.fnPrintUserXml();
  TiXmlDocument again;
  again.Parse(printed.c_str(), nullptr, TIXML_ENCODING_UTF8);
  if (again.Error() || !again.RootElement()) abort();
  return 0;
}
