// The work copy a package leaves for reading, on the local road (pages
// inside) or, when the first byte is odd, the online road. What parses has
// its side files written and its pages handed to a page list and written
// back, all inside the scratch folder.
#include <filesystem>

#include "FuzzSupport.h"
#include "library/WorkCopy.h"
#include "net/SingleBookData.h"
#include "platform/Exceptions.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const CqFuzzInput input(data, size);
  const bool online = input.m_nChoice & 1;
  const std::filesystem::path folder = fnFuzzScratch() / "shelf";
  std::filesystem::create_directories(folder);
  size_t seen = 0;
  try {
    CqWorkCopy copy;
    if (copy.fnParse(input.m_bytes, online) == CqWorkCopy::kParsed) {
      copy.fnWriteSideFiles(folder);
      CqSingleBookData pages;
      copy.fnFillPageList(pages, folder);
      for (size_t i = 0; i < pages.fnGetSize(); ++i) seen += pages.fnWritePageFile(static_cast<int>(i)).native().size();
      seen += copy.fnGetSizeText().size() + copy.fnGetPreviewFileName().size();
    }
  } catch (const CqException&) {
  }
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
  return seen == SIZE_MAX;
}
