// Speed of the EPUB reading view's file work against the tools doing the
// same, on a 50 MB publication (200 chapters of 250 KB of text):
//   opening: the work copy and the unpacked work folder
//                          vs  cp of the book plus unzip -o -q (goal: 1.3 times)
//   closing: the work folder written back into a publication
//                          vs  zip -8 -r -q of the work folder (goal: 1.2 times)
//   one 1 MB item handed to the movie: extracted, copied for the movie and
//   deleted again (goal: under 10 ms)
// Each pair runs alternately in one benchmark; the counters give each side's
// mean and their ratio.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "BenchFiles.h"
#include "library/EpubBook.h"
#include "platform/Files.h"

namespace fs = std::filesystem;

namespace {

using namespace bench_files;

struct CqEpubBenchData {
  fs::path m_root;
  fs::path m_book;  // the publication, written by zip as a publisher would

  CqEpubBenchData() {
    std::string tmpl = (fs::temp_directory_path() / "tamso-bench-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) std::abort();
    m_root = tmpl;
    setenv("TAMSO_TEMP_DIR", (m_root / "temp").c_str(), 1);
    const fs::path src = m_root / "src";
    fnWriteFile(src / "mimetype", "application/epub+zip");
    fnWriteFile(src / "META-INF/container.xml",
                "<?xml version=\"1.0\"?><container version=\"1.0\" "
                "xmlns=\"urn:oasis:names:tc:opendocument:xmlns:container\"><rootfiles><rootfile "
                "full-path=\"OEBPS/content.opf\" media-type=\"application/oebps-package+xml\"/></rootfiles></container>");
    std::string manifest, spine;
    for (int i = 0; i < 200; ++i) {
      const std::string id = "c" + std::to_string(i);
      manifest += "<item id=\"" + id + "\" href=\"Text/" + id + ".xhtml\" media-type=\"application/xhtml+xml\"/>";
      spine += "<itemref idref=\"" + id + "\"/>";
      fnWriteFile(src / "OEBPS/Text" / (id + ".xhtml"),
                  "<html xmlns=\"http://www.w3.org/1999/xhtml\"><body><p>" +
                      fnMakeText(250 * 1024, static_cast<uint32_t>(i)) + "</p></body></html>");
    }
    fnWriteFile(src / "OEBPS/Text/big.xhtml", "<html><body><p>" + fnMakeText(1024 * 1024, 999) + "</p></body></html>");
    manifest += "<item id=\"big\" href=\"Text/big.xhtml\" media-type=\"application/xhtml+xml\"/>";
    fnWriteFile(src / "OEBPS/content.opf",
                "<?xml version=\"1.0\"?><package xmlns=\"http://www.idpf.org/2007/opf\" version=\"2.0\">"
                "<metadata xmlns:dc=\"http://purl.org/dc/elements/1.1/\"><dc:title>Bench</dc:title></metadata>"
                "<manifest>" + manifest + "</manifest><spine>" + spine + "</spine></package>");
    m_book = m_root / "book.epub";
    const std::string zip = "cd " + fnQuote(src) + " && zip -qX0 " + fnQuote(m_book) + " mimetype && zip -qrX8 " +
                            fnQuote(m_book) + " META-INF OEBPS";
    if (std::system(zip.c_str()) != 0) std::abort();
  }
  ~CqEpubBenchData() {
    std::error_code ec;
    fs::remove_all(m_root, ec);
  }
};

CqEpubBenchData& fnData() {
  static CqEpubBenchData data;
  return data;
}

// What "MN_READ" does with the files: a fresh work folder, the work copy,
// the publication unpacked from it.
bool fnOpenOurs(const CqEpubBenchData& d, std::unique_ptr<CqEpubBook>& book) {
  const fs::path work = d.m_root / "work-ours", copy = d.m_root / "copy-ours.epub";
  book.reset();
  std::error_code ec;
  fs::remove_all(work, ec);
  fnDeleteFile(copy);
  if (!fnCopyFile(d.m_book, copy, false)) return false;
  book = std::make_unique<CqEpubBook>();
  book->fnSetWorkFolder(work);
  return book->fnOpenEpub(copy);
}

bool fnOpenTools(const CqEpubBenchData& d) {
  const fs::path work = d.m_root / "work-tools", copy = d.m_root / "copy-tools.epub";
  const std::string command = "rm -rf " + fnQuote(work) + " && cp " + fnQuote(d.m_book) + " " + fnQuote(copy) +
                              " && unzip -o -q " + fnQuote(copy) + " -d " + fnQuote(work);
  return std::system(command.c_str()) == 0;
}

void BM_OpenEpub(benchmark::State& state) {
  CqEpubBenchData& d = fnData();
  std::unique_ptr<CqEpubBook> book;
  fnRace(state, "cp_unzip_ms", [&] { return fnOpenOurs(d, book); }, [&] { return fnOpenTools(d); });
}
BENCHMARK(BM_OpenEpub)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(6);

// Closing writes the work folder back (User.xml included); zip packs the
// same folder.
void BM_CloseEpub(benchmark::State& state) {
  CqEpubBenchData& d = fnData();
  std::unique_ptr<CqEpubBook> book;
  if (!fnOpenOurs(d, book)) state.SkipWithError("opening failed");
  const fs::path ours = d.m_root / "saved-ours.epub", tools = d.m_root / "saved-tools.zip";
  const std::string zip = "cd " + fnQuote(d.m_root / "work-ours") + " && rm -f " + fnQuote(tools) + " && zip -8 -r -q " +
                          fnQuote(tools) + " .";
  fnRace(state, "zip_ms", [&] { return book->fnSaveUserXml(ours); }, [&] { return std::system(zip.c_str()) == 0; });
}
BENCHMARK(BM_CloseEpub)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(4);

// "MN_EPUB_GET_FILE" and "..._FINISH" of a 1 MB chapter.
void BM_ItemToMovie(benchmark::State& state) {
  CqEpubBenchData& d = fnData();
  std::unique_ptr<CqEpubBook> book;
  if (!fnOpenOurs(d, book)) state.SkipWithError("opening failed");
  for (auto _ : state) {
    fs::path first, second;
    if (!book->fnExtractItem(u"big", first, second) || !fnCopyFile(first, second, false))
      state.SkipWithError("item failed");
    book->fnDeleteItemFiles(u"big");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 1024 * 1024);
}
BENCHMARK(BM_ItemToMovie)->Unit(benchmark::kMillisecond);

}  // namespace
