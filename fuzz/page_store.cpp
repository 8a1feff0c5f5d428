// A book's page-store file: any bytes restore without a crash, the restore
// always finishes, and writing the store back and restoring it again gives
// the same pages.
#include <cstdlib>
#include <span>

#include "FuzzSupport.h"
#include "net/SinglePageDownloadBookData.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::filesystem::path& folder = fnFuzzScratch();
  fnFuzzClearScratch();
  // The first byte only sets the page count, 0 to 7 (0x0B gives 3); the remaining bytes become the
  // store file.
  const int pages = data[0] % 8;
  fnFuzzWriteFile(std::span<const uint8_t>(data + 1, size - 1), "book.tmp");
  std::vector<std::vector<uint8_t>> restored(static_cast<size_t>(pages));
  {
    // The block ends this object's life before the second one opens the same folder and name, so
    // the second restore reads only what fnSavePageStore wrote.
    CqSinglePageDownloadBookData book(folder, u"book", folder, nullptr);
    book.fnInitPages(pages);
    book.fnRestoreAll();
    if (!book.fnIsRestoreFinished()) abort();
    for (int i = 0; i < pages; ++i) {
      auto page = book.fnGetPageData(i);
      if (page) restored[static_cast<size_t>(i)].assign(page->fnData().begin(), page->fnData().end());
    }
    if (!book.fnSavePageStore()) abort();
  }
  CqSinglePageDownloadBookData again(folder, u"book", folder, nullptr);
  again.fnInitPages(pages);
  again.fnRestoreAll();
  for (int i = 0; i < pages; ++i) {
    auto page = again.fnGetPageData(i);
    const std::vector<uint8_t> bytes = page ? std::vector<uint8_t>(page->fnData().begin(), page->fnData().end())
                                            : std::vector<uint8_t>();
    // A page must come back exactly when its state reads 1, with the bytes the first restore gave;
    // a page missing both times compares two empty vectors.
    if ((page != nullptr) != (again.fnGetPageState(i) == 1) || bytes != restored[static_cast<size_t>(i)]) abort();
  }
  return 0;
}
