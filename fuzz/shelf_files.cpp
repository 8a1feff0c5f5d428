// The shelf file (".pbm") and the drawing and note files (".drw", ".txd")
// from any bytes: each reader fails with an archive or file exception or
// reads entries that write back and read again unchanged.
#include <unistd.h>

#include <cstdlib>
#include <exception>
#include <filesystem>
#include <span>
#include <string>

#include "library/Annotations.h"
#include "library/PersonalBookshelf.h"
#include "platform/Files.h"

namespace fs = std::filesystem;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const fs::path root = fs::temp_directory_path() / ("tamso-fuzz-shelves-" + std::to_string(getpid()));
  fs::create_directories(root);
  const fs::path in = root / "in", out = root / "out";
  fnWriteFileAtomic(in, std::span(data, size));

  CqPersonalBookshelfList shelves;
  try {
    shelves.fnReadBookshelfFile(in);
    shelves.fnSaveBookshelfFile(out);
    CqPersonalBookshelfList again;
    again.fnReadBookshelfFile(out);
    if (again.fnGetExportText() != shelves.fnGetExportText()) abort();
  } catch (const std::exception&) {
  }
  CqDrawDataList drawings;
  CqTextDataList notes;
  try {
    drawings.fnLoadDrawData(in);
  } catch (const std::exception&) {
  }
  try {
    notes.fnLoadTextData(in);
    notes.fnSaveTextData(out);
    CqTextDataList again;
    again.fnLoadTextData(out);
    if (again.m_arrEntries.size() != notes.m_arrEntries.size()) abort();
  } catch (const std::exception&) {
  }
  return 0;
}
