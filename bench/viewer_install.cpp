// Installing a package of 300 pages and rewriting the library movie's list
// files of a 5,000-book library (goals: 200 ms and 50 ms), beside the plain
// file copy of the same package for scale. A "Tamso2" package of the same
// size (its content moved into place after the install) within 1.1 times
// the "Tamso" one.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "BenchPackages.h"
#include "library/BookshelfMngr.h"
#include "library/PackageInstaller.h"
#include "platform/Files.h"

namespace fs = std::filesystem;

namespace {

// A version-0x30001 package whose content slot holds 300 pages of 60 KB;
// with the second magic, an empty placeholder follows the content (seven
// slots, so that both packages are the same size but for that slot).
std::vector<uint8_t> fnPackage300Pages(bool secondMagic = false) {
  package_test::CqPackageSpec spec;
  spec.magic = secondMagic ? u"Tamso2" : u"Tamso";
  spec.version = 0x30001;
  spec.title = u"A title";
  spec.mainId = 3;
  spec.subId = 4;
  spec.slotCount = secondMagic ? 7 : 6;
  spec.slots = {std::string(300 * 60 * 1024, '\x5A')};
  if (secondMagic) spec.slots.push_back({});  // the placeholder
  for (int i = 1; i < 6; ++i) spec.slots.push_back(std::string(20 * 1024, static_cast<char>(i)));
  return fnBenchPackage(spec);
}

void BM_InstallPackage300Pages(benchmark::State& state) {
  CqBenchFolder folder("install");
  const auto bytes = fnPackage300Pages(state.range(0) != 0);
  fnWriteFileAtomic(folder.m_path / "book.tmb", bytes);
  CqBookshelfMngr catalogue;
  folder.fnUseFor(catalogue);
  for (auto _ : state) {
    CqPackageInstaller installer(catalogue, folder.m_path / "shelf");
    if (installer.fnImportBookPackage(folder.m_path / "book.tmb", false) != CqPackageInstaller::kInstalled)
      state.SkipWithError("not installed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}
// Argument 0: magic "Tamso"; 1: "Tamso2".
BENCHMARK(BM_InstallPackage300Pages)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The floor: copying the package file once.
void BM_CopyPackage300Pages(benchmark::State& state) {
  CqBenchFolder folder("install");
  const auto bytes = fnPackage300Pages();
  fnWriteFileAtomic(folder.m_path / "book.tmb", bytes);
  for (auto _ : state) fnCopyFile(folder.m_path / "book.tmb", folder.m_path / "copy.tmb", false);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_CopyPackage300Pages)->Unit(benchmark::kMillisecond);

void BM_ListFiles5000Books(benchmark::State& state) {
  CqBenchFolder folder("install");
  CqBookshelfMngr catalogue;
  catalogue.fnSetBookshelfFolder(folder.m_path / "shelf");
  catalogue.fnSetListFiles(folder.m_path / "BookshelfMenu.dat", folder.m_path / "Bookshelf.dat",
                           folder.m_path / "Bookmark.dat");
  for (uint32_t m = 0; m < 20; ++m) {
    catalogue.fnAddMainCategory(m, u"Main, & more");
    for (uint32_t s = 0; s < 7; ++s) catalogue.fnAddSubCategory(m, s, u"Sub");
  }
  for (int i = 0; i < 5000; ++i) {
    const std::string n = std::to_string(10000000 + i) + "-1234-5678-9abc-0123456789ab";
    const std::u16string id(n.begin(), n.end());
    catalogue.fnAddBook(3, i % 20, i % 7, id, 5, 0, u"A title, of some length & more", u"Publisher", u"Author",
                        u"2012/05", u"12.34MB", u"A description", id + u".tmb.tmp3", id + u"_FullText.xml",
                        id + u"_Prev.tmb", id + u"_Cate.xml", id + u"_Big.tmb", u"2012/05/07 14:05:09", u"", u"x");
    if (i % 10 == 0) catalogue.fnAddBookmark(id, 12);
  }
  for (auto _ : state) {
    catalogue.fnSaveMenuDat();
    catalogue.fnSaveBookshelfDat();
    catalogue.fnSaveBookmarkDat();
  }
}
BENCHMARK(BM_ListFiles5000Books)->Unit(benchmark::kMillisecond);

}  // namespace
