// The library commands' heavy paths: deleting one book of a 5,000-book
// library through the main dialog (record, files, list files, shelves), and
// sending a 100 MB book to the e-reader beside `cp` plus `sync` of it; and
// the reader's speech text: the last page of a 10 MB full text (goal: under
// 20 ms), in a UTF-16 file (segment search) and a UTF-8 one (XML parse).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "app/App.h"
#include "app/DetectCorvane.h"
#include "app/TamsoViewerDlg.h"

namespace fs = std::filesystem;

namespace {

constexpr int kBooks = 5000;

std::u16string fnGuid(int i) {
  std::string s = std::to_string(10000000 + i);
  s = s.substr(0, 8) + "-1234-5678-9abc-" + std::to_string(100000000000LL + i);
  return std::u16string(s.begin(), s.end());
}

// A scratch folder for the program's folders, removed at the end.
struct CqBenchFolders {
  CqBenchFolders() {
    char pattern[] = "/tmp/tamso-bench-XXXXXX";
    m_root = mkdtemp(pattern);
    static constexpr const char* kFolders[][2] = {{"documents", "TAMSO_DOCUMENTS_DIR"},
                                                  {"program", "TAMSO_PROGRAM_DIR"},
                                                  {"windows", "TAMSO_WINDOWS_DIR"},
                                                  {"temp", "TAMSO_TEMP_DIR"},
                                                  {"state", "TAMSO_STATE_DIR"}};
    for (const auto& [name, variable] : kFolders) {
      fs::create_directories(m_root / name);
      setenv(variable, (m_root / name).c_str(), 1);
    }
  }
  ~CqBenchFolders() {
    std::error_code error;
    fs::remove_all(m_root, error);
  }
  fs::path m_root;
};

void fnWrite(const fs::path& path, size_t size) {
  std::ofstream out(path, std::ios::binary);
  std::string block(64 * 1024, 'e');
  for (size_t done = 0; done < size; done += block.size()) out.write(block.data(), std::streamsize(std::min(block.size(), size - done)));
}

void fnAddBook(int i, const fs::path& shelf) {
  const std::u16string id = fnGuid(i);
  theApp.m_BookshelfMngr.fnAddBook(3, i % 20, i % 7, id, 5, 0, u"A title of some length, part " + id, u"Publisher",
                                   u"Author", u"2012/05", u"12.34MB", u"A description.", id + u".tmb",
                                   id + u"_FullText.xml", id + u"_Prev.tmb", id + u"_Cate.xml", id + u"_Big.tmb",
                                   u"2012/05/07 14:05:09", u"", u"relation");
  for (const char16_t* suffix : {u".tmb", u"_FullText.xml", u"_Big.tmb"}) fnWrite(shelf / fs::path(id + suffix), 4096);
}

void BM_DeleteOneOf5000Books(benchmark::State& state) {
  CqBenchFolders folders;
  theApp.fnReset();
  theApp.fnSetupFolders();
  const fs::path shelf = theApp.fnGetFsPath(kPathBookshelf);
  for (int i = 0; i < kBooks; ++i) fnAddBook(i, shelf);
  CqTamsoViewerDlg dlg;
  dlg.m_PersonalShelves.fnAddShelf(u"TMB");
  for (int i = 0; i < kBooks; i += 2) dlg.m_PersonalShelves.fnAddBookToShelf(u"TMB", fnGuid(i));
  int next = kBooks / 2;
  for (auto _ : state) {
    dlg.fnDeleteBook(fnGuid(next));
    state.PauseTiming();
    fnAddBook(next, shelf);
    dlg.m_PersonalShelves.fnAddBookToShelf(u"TMB", fnGuid(next));
    next = (next + 1) % kBooks;
    state.ResumeTiming();
  }
  theApp.fnReset();
}
BENCHMARK(BM_DeleteOneOf5000Books)->Unit(benchmark::kMillisecond)->Iterations(50);

// Sending: 0 ours, 1 cp + sync of the same file.
void BM_SendBook100MB(benchmark::State& state) {
  CqBenchFolders folders;
  const fs::path source = folders.m_root / "book.epub";
  const fs::path device = folders.m_root / "device" / "b8cebd18-7b78-492b-9d86-f0b4c8697629";
  fs::create_directories(device);
  fnWrite(source, 100u << 20);
  const std::string cp = "cp '" + source.string() + "' '" + (device / "copy.epub").string() + "' && sync";
  for (auto _ : state) {
    if (state.range(0) == 0) {
      if (fnSendBookToDevice(source, device, u"B1") != 0) state.SkipWithError("send failed");
    } else if (std::system(cp.c_str()) != 0) {
      state.SkipWithError("cp failed");
    }
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * (100 << 20));
}
BENCHMARK(BM_SendBook100MB)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// A full text of about 10 MB: pages of the same sentence, UTF-16 with its
// mark (0) or UTF-8 (1). Its last page number in `pages`.
fs::path fnWriteFullText(const fs::path& folder, bool utf8, int& pages) {
  const std::string sentence = "The quick reader turns the page and reads on, line after line. ";
  std::string body;
  pages = 0;
  while (body.size() < (utf8 ? 10u << 20 : 5u << 20)) {
    ++pages;
    body += "<Page Number=\"" + std::to_string(pages) + "\"><![CDATA[";
    for (int i = 0; i < 40; ++i) body += sentence;
    body += "]]></Page>";
  }
  const std::string xml = std::string("<?xml version=\"1.0\" encoding=\"") + (utf8 ? "utf-8" : "utf-16") +
                          "\"?><Book><FullText>" + body + "</FullText></Book>";
  const fs::path path = folder / (utf8 ? "utf8_FullText.xml" : "utf16_FullText.xml");
  std::ofstream out(path, std::ios::binary);
  if (utf8) {
    out << xml;
  } else {
    out.write("\xFF\xFE", 2);
    for (char c : xml) out.put(c).put('\0');
  }
  return path;
}

void BM_SpeechTextOfTheLastPage10MB(benchmark::State& state) {
  CqBenchFolders folders;
  theApp.fnReset();
  theApp.fnSetupFolders();
  int pages = 0;
  const fs::path path = fnWriteFullText(folders.m_root, state.range(0) == 1, pages);
  CqTamsoViewerDlg dlg;
  size_t length = 0;
  for (auto _ : state) length = dlg.fnGetSpeechText(path.u16string(), pages).size();
  if (length == 0) state.SkipWithError("no text found");
  state.counters["pages"] = pages;
  state.counters["bytes"] = double(fs::file_size(path));
  theApp.fnReset();
}
BENCHMARK(BM_SpeechTextOfTheLastPage10MB)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
