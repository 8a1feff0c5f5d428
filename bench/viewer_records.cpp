// Speed of the record formats: the XML document against TinyXML on a 20 MB
// UTF-8 file, and reading package headers from memory.
#include <benchmark/benchmark.h>
#include <tinyxml.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "library/BookHeader.h"
#include "library/XmlDoc.h"

namespace {

// A 20 MB UTF-8 document shaped like the full-text and annotation XML: many
// elements with attributes and mixed Latin and CJK text.
class CqBenchXmlFile {
 public:
  // Names the file after the process id, so two benchmark processes running at once write separate
  // files; lines end in CRLF.
  CqBenchXmlFile() {
    m_path = std::filesystem::temp_directory_path() / ("tamso-bench-" + std::to_string(getpid()) + ".xml");
    std::ofstream out(m_path, std::ios::binary);
    out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<book id=\"0f8fad5b-d9cb-469f-a165-70867728950e\" pages=\"100000\">\r\n";
    size_t written = 0;
    // The size is checked before each page, so the file passes 20 MiB by less than one page record
    // plus the closing tag.
    for (int page = 0; written < 20u * 1024 * 1024; ++page) {
      std::string s = "<page n=\"" + std::to_string(page) + "\" file=\"page" + std::to_string(page) +
                      ".swf\"><text lang=\"zh\">\xE4\xB8\xAD\xE6\x96\x87\xE6\x9B\xB8 page text &amp; more words here</text>"
                      "<note x=\"12\" y=\"34\" color=\"#FF0000\"/><line>The quick brown fox jumps over the lazy dog.</line></page>\r\n";
      out << s;
      written += s.size();
    }
    out << "</book>\r\n";
  }
  // Uses the error_code overload, so a file that cannot be removed does not throw from the
  // destructor.
  ~CqBenchXmlFile() {
    std::error_code ignored;
    std::filesystem::remove(m_path, ignored);
  }
  const std::filesystem::path& fnPath() const { return m_path; }

 private:
  std::filesystem::path m_path;
};

// A function-local static, built on first use and shared by both parse benchmarks, so they parse
// the same bytes; the file is removed at program exit.
const CqBenchXmlFile& fnXmlFile() {
  static CqBenchXmlFile file;
  return file;
}

// The timed loop includes reading and converting the file to UTF-16, not only parsing; a failed
// read marks the skip but the iteration still runs.
void BM_XmlDocParse20MB(benchmark::State& state) {
  const auto& path = fnXmlFile().fnPath();
  for (auto _ : state) {
    std::u16string text;
    if (!CqXmlDoc::fnReadTextFile(path, text)) state.SkipWithError("read failed");
    CqXmlDoc doc;
    benchmark::DoNotOptimize(doc.fnLoadText(text));
  }
  // Bytes are counted from the UTF-8 file on disk for both parsers, so their rates compare
  // directly.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(std::filesystem::file_size(path)));
}
BENCHMARK(BM_XmlDocParse20MB)->Unit(benchmark::kMillisecond);

// TinyXML reads the file itself, so its timing also covers the file read.
void BM_TinyXmlParse20MB(benchmark::State& state) {
  const auto& path = fnXmlFile().fnPath();
  for (auto _ : state) {
    TiXmlDocument doc;
    if (!doc.LoadFile(path.c_str(), TIXML_ENCODING_UTF8)) state.SkipWithError("TinyXML failed");
    benchmark::DoNotOptimize(doc.RootElement());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(std::filesystem::file_size(path)));
}
BENCHMARK(BM_TinyXmlParse20MB)->Unit(benchmark::kMillisecond);

// One package header of version 0x40001 with its six small slots.
std::vector<uint8_t> fnHeaderBytes() {
  std::vector<uint8_t> b;
  // Little-endian: 6 becomes the bytes 06 00 00 00.
  auto u32 = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
  };
  // Each UTF-16 code unit is written low byte first, two bytes per unit.
  auto units = [&](std::u16string_view s) {
    for (char16_t c : s) {
      b.push_back(static_cast<uint8_t>(c));
      b.push_back(static_cast<uint8_t>(c >> 8));
    }
  };
  u32(6);
  units(u"Tamso");
  units(std::u16string_view(u"\0", 1));
  u32(kBookVersion40001);
  u32(1);
  u32(3);
  const std::u16string texts[] = {u"alt", u"0f8fad5b-d9cb-469f-a165-70867728950e", u"A Title, with & signs", u"info 3", u"info 2", u"info 4",
                                  u"info 6", u"12", u"info 5", u"https://pages.example/a", u"https://pages.example/b"};
  for (const auto& t : texts) {
    // Each text is preceded by its length in bytes, twice its code units: "alt" gets 6.
    u32(static_cast<uint32_t>(2 * t.size()));
    units(t);
  }
  u32(1);
  u32(2);
  u32(3);
  u32(6);
  // Each of the six slots is a length of 64 followed by 64 bytes holding the slot's index.
  for (int slot = 0; slot < 6; ++slot) {
    u32(64);
    b.insert(b.end(), 64, static_cast<uint8_t>(slot));
  }
  u32(1572864);
  return b;
}

void BM_Read10000Headers(benchmark::State& state) {
  const std::vector<uint8_t> bytes = fnHeaderBytes();
  size_t slots = 0;
  for (auto _ : state) {
    for (int i = 0; i < 10000; ++i) {
      // The stream is rebuilt each time so every read starts at the header's first byte; one
      // benchmark iteration is 10000 reads.
      CqByteBuffer stream(bytes);
      CqBookHeader header;
      // The slot callback only counts slots, and the counter is kept live after the loop so the
      // reads are not optimized away.
      header.fnRead(stream, CqBookHeader::kFormPackage, {}, [&](int, const std::u16string&, std::span<const uint8_t>) { ++slots; });
      benchmark::DoNotOptimize(header.fnGetBookId().size());
    }
  }
  benchmark::DoNotOptimize(slots);
}
BENCHMARK(BM_Read10000Headers)->Unit(benchmark::kMillisecond);

}  // namespace
