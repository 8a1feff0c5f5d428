// Installing a package from any bytes: the installer answers with a status,
// never crashes; only an installed package leaves a record, side files stay
// inside the bookshelf folder, and a refused one writes nothing at all.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <span>
#include <string>

#include "library/BookshelfMngr.h"
#include "library/PackageInstaller.h"
#include "platform/Files.h"

namespace fs = std::filesystem;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const fs::path root = fs::temp_directory_path() / ("tamso-fuzz-install-" + std::to_string(getpid()));
  fs::remove_all(root);
  fs::create_directories(root / "shelf");
  fnWriteFileAtomic(root / "p.tmb", std::span(data, size));
  CqBookshelfMngr catalogue;
  catalogue.fnSetBookshelfFolder(root / "shelf");
  catalogue.fnSetListFiles(root / "menu.dat", root / "shelf.dat", root / "mark.dat");
  CqPackageInstaller installer(catalogue, root / "shelf");
  installer.m_fnNow = [] { return std::u16string(u"2000/01/01 00:00:00"); };
  const auto status = installer.fnImportBookPackage(root / "p.tmb", false);
  size_t files = 0;
  for (const auto& entry : fs::recursive_directory_iterator(root / "shelf")) files += entry.is_regular_file();
  if (status == CqPackageInstaller::kInstalled) {
    if (catalogue.fnGetBookCount() != 1 || files > 7) abort();
  } else if (catalogue.fnGetBookCount() != 0 || files != 0) {
    abort();
  }
  // Nothing may appear beside the bookshelf folder but the package and the list files.
  for (const auto& entry : fs::directory_iterator(root)) {
    const std::string name = entry.path().filename().string();
    if (name != "shelf" && name != "p.tmb" && name != "menu.dat" && name != "shelf.dat" && name != "mark.dat") abort();
  }
  return 0;
}
