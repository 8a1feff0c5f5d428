// Dl.dat, the page-download list: any bytes are read without a crash, and
// the entries read, written back and read again are the same. The list's
// own load (its shared block of page lists, a book made per entry) takes
// the same bytes from the file and keeps the same books, whatever they claim
// of counts and lengths.
#include <cstdlib>
#include <new>

#include "FuzzSupport.h"
#include "net/SinglePageDownloadMngr.h"
#include "platform/Archive.h"

namespace {

// The bytes as the program meets them: Dl.dat in its data folder, loaded by
// the list. Its books are the entries the reader gives.
void fnLoadAsTheProgramDoes(std::span<const uint8_t> bytes, size_t entries) {
  const auto data = fnFuzzScratch() / "shelf";
  const auto work = fnFuzzScratch() / "work";
  std::filesystem::create_directories(data);
  std::filesystem::create_directories(work);
  const auto file = fnFuzzWriteFile(bytes, "input");
  std::filesystem::rename(file, data / "Dl.dat");
  try {
    // No message is posted: no page is fetched.
    CqSinglePageDownloadMngr list(data, work, [](uintptr_t, intptr_t) {});
    if (list.fnGetBookCount() != entries || list.fnGetDisplayData().size() != entries) abort();
  } catch (const std::exception&) {
    abort();  // the load keeps its own failures, memory's included
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<CqDownloadListEntry> entries;
  bool complete = false;
  try {
    CqMemFile file(std::span<const uint8_t>(data, size));
    CqArchive ar(file, CqArchive::load, 4096);
    if (!CqSinglePageDownloadMngr::fnReadDownloadList(ar, entries, complete)) entries.clear();
  } catch (const std::exception&) {
    abort();  // the reader keeps its own failures
  }
  fnLoadAsTheProgramDoes({data, size}, entries.size());
  CqMemFile written;
  {
    CqArchive ar(written, CqArchive::store, 4096);
    CqSinglePageDownloadMngr::fnWriteDownloadList(ar, entries);
    ar.fnClose();
  }
  written.fnSeekToBegin();
  std::vector<CqDownloadListEntry> again;
  CqArchive ar(written, CqArchive::load, 4096);
  if (!CqSinglePageDownloadMngr::fnReadDownloadList(ar, again, complete) || !complete) abort();
  if (again.size() != entries.size()) abort();
  for (size_t i = 0; i < entries.size(); ++i) {
    const auto& a = entries[i];
    const auto& b = again[i];
    const bool samePercent = a.m_dblPercent == b.m_dblPercent || (a.m_dblPercent != a.m_dblPercent && b.m_dblPercent != b.m_dblPercent);
    if (a.m_strBookId != b.m_strBookId || !samePercent) abort();
    // Older versions carry fewer fields; what they carry survives.
    if (a.m_nVersion >= 0x10001 && (a.m_nPageCount != b.m_nPageCount || a.m_strPageUrl != b.m_strPageUrl)) abort();
    if (a.m_nVersion >= 0x20001 && a.m_strPageList != b.m_strPageList) abort();
  }
  return 0;
}
