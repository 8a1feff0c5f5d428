// An EPUB publication opened from a file: container, package document and
// User.xml read, entries unpacked into a work folder below the scratch
// folder, every manifest item extracted once.
#include "FuzzSupport.h"
#include "library/EpubBook.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fnFuzzUseScratchTemp();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::error_code ec;
  std::filesystem::remove_all(fnFuzzScratch() / "work", ec);
  const auto path = fnFuzzWriteFile({data, size}, "book.epub");
  {
    CqEpubBook book;
    book.fnSetWorkFolder(fnFuzzScratch() / "work");
    if (book.fnOpenEpub(path)) {
      std::vector<std::u16string> ids;
      for (const auto& item : book.fnGetItemMap())
        if (!item->m_strId.empty()) ids.push_back(item->m_strId);
      for (size_t i = 0; i < ids.size() && i < 16; ++i) {
        std::filesystem::path first, second;
        if (book.fnExtractItem(ids[i], first, second)) book.fnDeleteItemFiles(ids[i]);
      }
      (void)book.fnPrintUserXml();
    }
  }
  // Nothing but the work folder, the input and the temporary folder.
  for (const auto& entry : std::filesystem::directory_iterator(fnFuzzScratch())) {
    const auto leaf = entry.path().filename();
    if (leaf != "work" && leaf != "book.epub" && leaf != "temp") abort();
  }
  return 0;
}
