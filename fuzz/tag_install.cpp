// Installing a book from any bytes as the header in tag 998 of a movie: the
// first byte chooses the reader's version (0: any) and whether the bytes
// come through a movie file (the movie library's scan) or as the tag body.
// Only an installed header leaves a record; side files stay inside the
// bookshelf folder, and a refused header writes nothing at all.
#include <cstdlib>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "library/BookshelfMngr.h"
#include "library/PackageInstaller.h"
#include "platform/Files.h"

namespace fs = std::filesystem;

namespace {

void fnPut(std::vector<uint8_t>& out, uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// An uncompressed movie of one frame with the bytes as its tag 998.
std::vector<uint8_t> fnMovie(std::span<const uint8_t> body) {
  std::vector<uint8_t> movie = {'F', 'W', 'S', 6, 0, 0, 0, 0, 0x00};  // an empty frame rectangle
  fnPut(movie, 24 << 8, 2);
  fnPut(movie, 1, 2);
  fnPut(movie, 998 << 6 | 63, 2);
  fnPut(movie, static_cast<uint32_t>(body.size()), 4);
  movie.insert(movie.end(), body.begin(), body.end());
  fnPut(movie, 1 << 6, 2);  // ShowFrame
  fnPut(movie, 0, 2);       // End
  const auto length = static_cast<uint32_t>(movie.size());
  for (int i = 0; i < 4; ++i) movie[4 + i] = static_cast<uint8_t>(length >> (8 * i));
  return movie;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static constexpr uint32_t kVersions[] = {0, kBookVersion1, kBookVersion10001, kBookVersion20001,
                                           kBookVersion30001, kBookVersion40001, kBookVersion50001, 0};
  const CqFuzzInput input(data, size);
  fnFuzzClearScratch();
  const fs::path root = fnFuzzScratch();
  fs::create_directories(root / "shelf");
  CqBookshelfMngr catalogue;
  catalogue.fnSetBookshelfFolder(root / "shelf");
  catalogue.fnSetListFiles(root / "menu.dat", root / "shelf.dat", root / "mark.dat");
  CqPackageInstaller installer(catalogue, root / "shelf");
  installer.m_fnNow = [] { return std::u16string(u"2000/01/01 00:00:00"); };
  const uint32_t version = kVersions[(input.m_nChoice >> 1) & 7];
  CqPackageInstaller::EStatus status;
  if (input.m_nChoice & 1) {
    const std::vector<uint8_t> movie = fnMovie(input.m_bytes);
    fnWriteFileAtomic(root / "movie.swf", movie);
    status = installer.fnInstallFromTag(root / "movie.swf", version);
  } else {
    status = installer.fnInstallTagBody(input.m_bytes, version);
  }
  size_t files = 0;
  for (const auto& entry : fs::recursive_directory_iterator(root / "shelf")) files += entry.is_regular_file();
  if (status == CqPackageInstaller::kInstalled) {
    if (catalogue.fnGetBookCount() != 1 || files > 6) abort();
  } else if (catalogue.fnGetBookCount() != 0 || files != 0) {
    abort();
  }
  for (const auto& entry : fs::directory_iterator(root)) {
    const std::string name = entry.path().filename().string();
    if (name != "shelf" && name != "movie.swf" && name != "menu.dat" && name != "shelf.dat" && name != "mark.dat") abort();
  }
  return 0;
}
