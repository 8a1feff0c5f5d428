// The library's journal from any bytes: it reads as entries or fails with
// its archive exception; entries read write back and read again the same;
// settled in a bookshelf folder, no entry removes anything but plain names
// inside it, nor a file or the record of another book.
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <span>

#include "FuzzSupport.h"
#include "library/BookshelfMngr.h"
#include "library/LibraryJournal.h"
#include "library/PersonalBookshelf.h"
#include "platform/Files.h"

namespace fs = std::filesystem;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<CqLibraryChangeEntry> entries;
  try {
    entries = CqLibraryJournal::fnParse(std::span(data, size));
  } catch (const std::exception&) {
    return 0;
  }
  if (CqLibraryJournal::fnParse(CqLibraryJournal::fnBuild(entries)) != entries) abort();

  const fs::path folder = fnFuzzScratch() / "shelf", outside = fnFuzzScratch() / "outside";
  fs::create_directories(folder);
  const std::u16string kept = u"keep";
  const fs::path keptFiles[] = {folder / "keep.tmb", folder / "keep_Big.tmb", outside};
  for (const fs::path& file : keptFiles) fnWriteFileAtomic(file, std::span<const uint8_t>());
  CqBookshelfMngr catalogue;
  catalogue.fnSetBookshelfFolder(folder);
  catalogue.fnAddBook(0, 0, 0, kept, 5, 0, u"", u"", u"", u"", u"", u"", kept + u".tmb.tmp3", u"", u"", u"",
                      kept + u"_Big.tmb", u"", u"", u"");
  CqPersonalBookshelfList shelves;
  shelves.fnAddShelf(u"TMB");
  shelves.fnAddBookToShelf(u"TMB", kept);
  for (const CqLibraryChangeEntry& entry : entries) {
    if (entry.m_strId == kept) continue;  // settling the book itself may remove it
    CqLibraryJournal::fnSettle(entry, catalogue, shelves);
  }
  if (!catalogue.fnFindBook(kept) || shelves.fnGetShelf(0).m_arrBookIds.empty()) abort();
  for (const fs::path& file : keptFiles)
    if (!fs::exists(file)) abort();
  fnFuzzClearScratch();
  return 0;
}
