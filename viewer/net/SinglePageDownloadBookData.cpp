#include "net/SinglePageDownloadBookData.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstdint>
#include <cstring>
#include <map>
#include <span>
#include <thread>

#include "library/BookId.h"
#include "net/DebugTrace.h"
#include "net/ServiceRequest.h"
#include "net/SinglePageDownloadMngr.h"
#include "platform/EventLoop.h"
#include "platform/Files.h"
#include "platform/Text.h"

namespace {

// One record of a page-store file, read at `at`: its page index, its bytes
// (a view into the file) and where the next record begins; nothing when the
// record is cut short.
struct CqStoreRecord {
  uint32_t m_nIndex = 0;
  std::span<const uint8_t> m_bytes;
  size_t m_nNext = 0;
};

std::optional<CqStoreRecord> fnReadStoreRecord(std::span<const uint8_t> file, size_t at) {
  auto fnU32 = [&file](size_t from) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | file[from + static_cast<size_t>(i)];
    return v;
  };
  if (at > file.size() || file.size() - at < 8) return std::nullopt;
  const uint32_t length = fnU32(at + 4);
  if (file.size() - at - 8 < length) return std::nullopt;
  return CqStoreRecord{fnU32(at), file.subspan(at + 8, length), at + 8 + length};
}

// `text` a byte a unit at `out`; false, `out` partly written, when a unit
// is past ASCII. Four units at a time: a long download list passes
// millions of units here at start-up.
bool fnNarrowAscii(std::u16string_view text, char* out) {
  size_t i = 0;
  if constexpr (std::endian::native == std::endian::little) {
    for (; i + 4 <= text.size(); i += 4) {
      uint64_t units;
      std::memcpy(&units, text.data() + i, sizeof units);
      if (units & 0xFF80FF80FF80FF80) return false;
      const auto bytes = static_cast<uint32_t>((units & 0xFF) | ((units >> 8) & 0xFF00) | ((units >> 16) & 0xFF0000) |
                                               ((units >> 24) & 0xFF000000));
      std::memcpy(out + i, &bytes, sizeof bytes);
    }
  }
  for (; i < text.size(); ++i) {
    if (text[i] >= 0x80) return false;
    out[i] = static_cast<char>(text[i]);
  }
  return true;
}

}  // namespace

CqAddressCheck fnPageAddressCheck(CqAddressCheck service, std::u16string_view pageBase) {
  if (!service) return {};
  const std::optional<CqAddressServer> pages = fnAddressServer(pageBase);
  if (!pages) return service;
  return [service = std::move(service), pages = *pages](std::u16string_view address) {
    return fnAddressServer(address) == pages || service(address);
  };
}

bool fnIsMovieBytes(std::span<const uint8_t> bytes) {
  return bytes.size() >= 3 && (bytes[0] == 'F' || bytes[0] == 'C') && bytes[1] == 'W' && bytes[2] == 'S';
}

// One page's transfer; it tells the book when the transfer fails, which the
// plain download never reports. It counts as a transfer in flight until the
// book has been told (a finished page's message posted): a page server may
// take any time, so nothing waits for it by itself, but a script may settle
// on it.
class CqSinglePageDownloadBookData::CqPageDownload : public CqDownloadThread {
 public:
  CqPageDownload(CqSinglePageDownloadBookData* book, int index, std::u16string url, std::filesystem::path folder,
                 std::u16string fileName, CqTransferRules rules)
      : CqDownloadThread(CqNoThread{}, std::move(url), std::move(folder), std::move(fileName), book, nullptr, false,
                         std::move(rules)),
        m_pBook(book),
        m_nIndex(index) {
    fnStartWorker();
  }
  ~CqPageDownload() override { fnJoinWorker(); }

  bool fnIsUrlParsed() const { return m_bUrlParsed; }
  int fnGetIndex() const { return m_nIndex; }
  // Whether the transfer is over: its file written or removed and the book
  // told. Set before it stops counting as a transfer in flight.
  bool fnIsOver() const { return m_bOver.load() || !fnIsWorkerRunning(); }

  bool fnRun() override {
    std::unique_ptr<CqPendingWork> work = std::move(m_pWork);
    const bool ok = CqDownloadThread::fnRun();
    if (!ok && !fnIsStopped()) m_pBook->fnOnPageFailed(this);
    m_bOver.store(true);
    return ok;
  }

 private:
  CqSinglePageDownloadBookData* m_pBook;
  int m_nIndex;
  std::atomic<bool> m_bOver{false};
  // Taken when the download is made (before its worker starts), handed to
  // the worker.
  std::unique_ptr<CqPendingWork> m_pWork = std::make_unique<CqPendingWork>(CqPendingWork::EqKind::transfer);
};

CqSinglePageDownloadBookData::CqSinglePageDownloadBookData(std::filesystem::path dataFolder, std::u16string bookId,
                                                           std::filesystem::path downloadFolder,
                                                           CqSinglePageDownloadMngr* owner)
    : m_pOwner(owner),
      m_arrPagePaths(std::make_unique<CqSingleBookData>()),
      m_arrDecodedPaths(std::make_unique<CqSingleBookData>()),
      m_strBookId(std::move(bookId)),
      m_strDownloadFolder(std::move(downloadFolder)),
      m_nSerial(owner ? owner->fnNextSerial() : 0) {
  // The id names a file in the data folder: one that could leave it names none.
  if (fnIsValidBookId(m_strBookId))
    m_strStorePath = std::move(dataFolder) / std::filesystem::path(m_strBookId + u".tmp");
}

CqSinglePageDownloadBookData::~CqSinglePageDownloadBookData() {
  std::vector<std::unique_ptr<CqDownloadThread>> downloads;
  std::filesystem::path workFile;
  {
    std::lock_guard lock(m_lock);
    m_bDestroying = true;
    downloads.swap(m_arrDownloads);
    workFile = m_strWorkFile;
  }
  if (!workFile.empty()) fnDeleteFile(workFile);
  // Outside the lock: a worker finishing its page takes the lock, and each
  // download waits for its worker to leave.
  for (auto& download : downloads) download->fnStop();
  downloads.clear();
  bool save;
  {
    std::lock_guard lock(m_lock);
    save = m_bPagesToSave;
  }
  if (save) fnSavePageStore();
  std::lock_guard lock(m_lock);
  m_arrPages.clear();
  m_arrDecodedPages.clear();
  m_pRestore.reset();
  // The two path lists delete the page files as they go.
}

void CqSinglePageDownloadBookData::fnSetBookId(std::u16string id) {
  std::lock_guard lock(m_lock);
  m_strBookId = std::move(id);
}
void CqSinglePageDownloadBookData::fnSetServiceUrl(std::u16string url) {
  std::lock_guard lock(m_lock);
  m_strServiceUrl = std::move(url);
}
void CqSinglePageDownloadBookData::fnSetServiceUrl2(std::u16string url) {
  std::lock_guard lock(m_lock);
  m_strServiceUrl2 = std::move(url);
}
void CqSinglePageDownloadBookData::fnSetPageUrl(std::u16string url) {
  std::lock_guard lock(m_lock);
  m_strPageUrl = std::move(url);
}
void CqSinglePageDownloadBookData::fnSetWorkFile(std::filesystem::path path) {
  std::lock_guard lock(m_lock);
  m_strWorkFile = std::move(path);
}
void CqPageRulesHolder::fnSet(CqPageRulesSource source) {
  std::lock_guard lock(m_lock);
  m_source = std::move(source);
}

std::optional<CqPageRules> CqPageRulesHolder::fnAsk() const {
  CqPageRulesSource source;
  {
    std::lock_guard lock(m_lock);
    source = m_source;
  }
  if (!source) return std::nullopt;
  return source();
}

void CqSinglePageDownloadBookData::fnSetRulesSource(CqPageRulesSource source) { m_rules.fnSet(std::move(source)); }

CqPageRules CqSinglePageDownloadBookData::fnRules() const {
  std::optional<CqPageRules> own = m_rules.fnAsk();
  CqPageRules rules = own ? std::move(*own) : m_pOwner ? m_pOwner->fnPageRules() : CqPageRules{};
  if (rules.m_nMaxBytes == 0) rules.m_nMaxBytes = CqPageRules{}.m_nMaxBytes;
  return rules;
}

uint64_t CqSinglePageDownloadBookData::fnMaxPageBytes() const { return fnRules().m_nMaxBytes; }

uint64_t CqSinglePageDownloadBookData::fnNow() { return CqEventLoop::fnGet().fnGetTickCount(); }
std::u16string CqSinglePageDownloadBookData::fnGetBookId() const {
  std::lock_guard lock(m_lock);
  return m_bDestroying ? std::u16string() : m_strBookId;
}
std::u16string CqSinglePageDownloadBookData::fnGetServiceUrl() const {
  std::lock_guard lock(m_lock);
  return m_strServiceUrl;
}
std::u16string CqSinglePageDownloadBookData::fnGetServiceUrl2() const {
  std::lock_guard lock(m_lock);
  return m_strServiceUrl2;
}
std::u16string CqSinglePageDownloadBookData::fnGetPageUrl() const {
  std::lock_guard lock(m_lock);
  return m_strPageUrl;
}
std::u16string CqSinglePageDownloadBookData::fnGetPageList() const {
  std::lock_guard lock(m_lock);
  if (!m_bPageListAscii) return m_strPageList;
  const std::string_view list = fnAsciiPageListLocked();
  return std::u16string(list.begin(), list.end());
}

void CqSinglePageDownloadBookData::fnInitPages(int count) {
  count = std::max(count, 0);
  // The old names' files go with the old lists, outside the lock.
  auto pagePaths = std::make_unique<CqSingleBookData>();
  auto decodedPaths = std::make_unique<CqSingleBookData>();
  std::lock_guard lock(m_lock);
  m_nPageCount = count;
  // Every page missing: the states are laid out when one first changes.
  std::vector<uint8_t>().swap(m_arrStates);
  m_nPresent = 0;
  m_arrPagePaths.swap(pagePaths);
  m_arrDecodedPaths.swap(decodedPaths);
  // Slots of pages beyond the new count go; those within stay until replaced.
  if (m_arrPages.size() > static_cast<size_t>(count)) m_arrPages.resize(static_cast<size_t>(count));
  if (m_arrDecodedPages.size() > static_cast<size_t>(count)) m_arrDecodedPages.resize(static_cast<size_t>(count));
  m_arrRequests.clear();
}

void CqSinglePageDownloadBookData::fnSetPageList(std::u16string text, CqLargeArena<char>* lists) {
  if (text.empty()) return;
  // Page names are nearly always ASCII: kept in one byte a unit, the lists
  // of a long download list take half the memory.
  const size_t units = text.size();
  char* room = lists ? lists->fnRoom(units) : nullptr;
  std::shared_ptr<char[]> own;
  if (!room) {
    own = std::make_shared_for_overwrite<char[]>(units);
    room = own.get();
  }
  const bool ascii = fnNarrowAscii(text, room);
  std::shared_ptr<const char> narrow;
  if (ascii) {
    narrow = own ? std::shared_ptr<const char>(std::move(own), room) : lists->fnKeepWritten(units);
    std::u16string().swap(text);
  }
  std::lock_guard lock(m_lock);
  m_bPageListAscii = ascii;
  m_pPageListAscii = std::move(narrow);
  m_nPageListAscii = ascii ? units : 0;
  m_strPageList = std::move(text);
  std::vector<size_t>().swap(m_arrPageNameStarts);
  m_bPageListSplit = false;
}

void CqSinglePageDownloadBookData::fnSplitPageListLocked() const {
  if (m_bPageListSplit) return;
  m_bPageListSplit = true;
  m_arrPageNameStarts.clear();
  auto fnSplit = [this](const auto& list) {
    if (list.empty()) return;
    m_arrPageNameStarts.reserve(static_cast<size_t>(std::count(list.begin(), list.end(), '|')) + 1);
    m_arrPageNameStarts.push_back(0);
    for (size_t at = 0;;) {
      const size_t bar = list.find('|', at);
      // A "|" that begins what is left ends the splitting: the rest is one name.
      if (bar == std::string::npos || bar == at) break;
      at = bar + 1;
      m_arrPageNameStarts.push_back(at);
    }
  };
  if (m_bPageListAscii)
    fnSplit(fnAsciiPageListLocked());
  else
    fnSplit(m_strPageList);
}

uint8_t& CqSinglePageDownloadBookData::fnStateForChangeLocked(size_t index) {
  if (m_arrStates.size() != static_cast<size_t>(m_nPageCount)) m_arrStates.resize(static_cast<size_t>(m_nPageCount), 0);
  return m_arrStates[index];
}

void CqSinglePageDownloadBookData::fnMarkPresentLocked(size_t index) {
  uint8_t& state = fnStateForChangeLocked(index);
  if (!(state & kPresent)) ++m_nPresent;
  state |= kPresent;
}

void CqSinglePageDownloadBookData::fnSetFailuresLocked(size_t index, int failures) {
  // Nothing to lay out for a page that has not failed.
  if (failures == fnFailuresLocked(index)) return;
  uint8_t& state = fnStateForChangeLocked(index);
  state = static_cast<uint8_t>((state & kPresent) | (failures & kFailureMask));
}

int CqSinglePageDownloadBookData::fnGetPageCount() const {
  std::lock_guard lock(m_lock);
  return m_nPageCount;
}

uint8_t CqSinglePageDownloadBookData::fnGetPageState(int index) const {
  std::lock_guard lock(m_lock);
  return fnIsValidIndex(index) && fnIsPresentLocked(static_cast<size_t>(index)) ? 1 : 0;
}

const std::filesystem::path& CqSinglePageDownloadBookData::fnPathLocked(CqSingleBookData& paths, int index) const {
  static const std::filesystem::path none;
  if (!fnIsValidIndex(index)) return none;
  const auto i = static_cast<size_t>(index);
  if (i < paths.fnGetSize() && !paths.fnGetAt(i).empty()) return paths.fnGetAt(i);
  // Only the name is wanted: the file is made (so that the name is unique)
  // and removed again.
  auto path = fnCreateTempFile(m_strDownloadFolder, "~qd");
  if (!path) return none;
  fnDeleteFile(*path);
  paths.fnSetAtGrow(i, *path);
  return paths.fnGetAt(i);
}

std::filesystem::path CqSinglePageDownloadBookData::fnPathOf(
    std::unique_ptr<CqSingleBookData> CqSinglePageDownloadBookData::*list, int index) const {
  {
    std::lock_guard lock(m_lock);
    if (!fnIsValidIndex(index)) return {};
    const CqSingleBookData& paths = *(this->*list);
    const auto i = static_cast<size_t>(index);
    if (i < paths.fnGetSize() && !paths.fnGetAt(i).empty()) return paths.fnGetAt(i);
  }
  // A new name is made outside the lock (it costs file work); a name made
  // meanwhile by another thread wins, this one is never handed out.
  auto made = fnCreateTempFile(m_strDownloadFolder, "~qd");
  if (!made) return {};
  fnDeleteFile(*made);
  std::lock_guard lock(m_lock);
  if (!fnIsValidIndex(index)) return {};
  CqSingleBookData& paths = *(this->*list);
  const auto i = static_cast<size_t>(index);
  if (i >= paths.fnGetSize() || paths.fnGetAt(i).empty()) paths.fnSetAtGrow(i, *made);
  return paths.fnGetAt(i);
}

std::filesystem::path CqSinglePageDownloadBookData::fnGetPagePath(int index) const {
  return fnPathOf(&CqSinglePageDownloadBookData::m_arrPagePaths, index);
}

std::filesystem::path CqSinglePageDownloadBookData::fnGetDecodedPagePath(int index) const {
  return fnPathOf(&CqSinglePageDownloadBookData::m_arrDecodedPaths, index);
}

std::shared_ptr<CqMemFile> CqSinglePageDownloadBookData::fnGetPageData(int index) const {
  std::lock_guard lock(m_lock);
  if (!fnIsValidIndex(index) || static_cast<size_t>(index) >= m_arrPages.size()) return nullptr;
  if (!fnIsPresentLocked(static_cast<size_t>(index))) return nullptr;
  return m_arrPages[static_cast<size_t>(index)];
}

std::shared_ptr<CqMemFile> CqSinglePageDownloadBookData::fnGetDecodedPageData(int index) const {
  std::lock_guard lock(m_lock);
  if (!fnIsValidIndex(index) || static_cast<size_t>(index) >= m_arrDecodedPages.size()) return nullptr;
  if (!fnIsPresentLocked(static_cast<size_t>(index))) return nullptr;
  return m_arrDecodedPages[static_cast<size_t>(index)];
}

double CqSinglePageDownloadBookData::fnGetPercentDone() {
  std::lock_guard lock(m_lock);
  m_dblPercent = m_nPresent == m_nPageCount
                     ? 100.0
                     : static_cast<double>(m_nPresent) * 100.0 / static_cast<double>(m_nPageCount);
  return m_dblPercent;
}

double CqSinglePageDownloadBookData::fnGetPercent() const {
  std::lock_guard lock(m_lock);
  return m_dblPercent;
}

void CqSinglePageDownloadBookData::fnSetPercent(double percent) {
  std::lock_guard lock(m_lock);
  m_dblPercent = percent;
}

bool CqSinglePageDownloadBookData::fnIsFinished() const {
  std::lock_guard lock(m_lock);
  return m_nPageCount > 0 && m_nPresent == m_nPageCount;
}

int CqSinglePageDownloadBookData::fnFindPageByPathLocked(const std::filesystem::path& path) const {
  // A name not made yet was never handed out.
  for (size_t i = 0; i < m_arrPagePaths->fnGetSize(); ++i)
    if (m_arrPagePaths->fnGetAt(i) == path) return static_cast<int>(i);
  return -1;
}

int CqSinglePageDownloadBookData::fnFindPageByPath(const std::filesystem::path& path) const {
  std::lock_guard lock(m_lock);
  return fnFindPageByPathLocked(path);
}

std::u16string CqSinglePageDownloadBookData::fnGetPageNameLocked(int index) const {
  if (index < 0) return {};
  fnSplitPageListLocked();
  const auto i = static_cast<size_t>(index);
  if (i < m_arrPageNameStarts.size()) {
    const size_t start = m_arrPageNameStarts[i];
    const std::string_view ascii = fnAsciiPageListLocked();
    const size_t size = m_bPageListAscii ? ascii.size() : m_strPageList.size();
    const size_t end = i + 1 < m_arrPageNameStarts.size() ? m_arrPageNameStarts[i + 1] - 1 : size;
    if (!m_bPageListAscii) return m_strPageList.substr(start, end - start);
    const std::string_view name = ascii.substr(start, end - start);
    return std::u16string(name.begin(), name.end());
  }
  // P0001 for page 0: four digits at least.
  std::string digits = std::to_string(index + 1);
  if (digits.size() < 4) digits.insert(0, 4 - digits.size(), '0');
  return u"P" + fnUtf8ToUtf16(digits);
}

std::u16string CqSinglePageDownloadBookData::fnGetPageName(int index) const {
  std::lock_guard lock(m_lock);
  return fnGetPageNameLocked(index);
}

std::u16string CqSinglePageDownloadBookData::fnGetPageFileUrl(int index) const {
  std::lock_guard lock(m_lock);
  return m_strPageUrl + fnGetPageNameLocked(index) + u".tmb";
}

std::shared_ptr<CqMemFile> CqSinglePageDownloadBookData::fnReadDownloadedPage(const std::filesystem::path& path,
                                                                              uint64_t maxBytes) {
  auto bytes = fnReadWholeFile(path, maxBytes);
  return bytes && fnIsMovieBytes(*bytes) ? std::make_shared<CqMemFile>(*bytes) : nullptr;
}

int CqSinglePageDownloadBookData::fnLoadDownloadedPage(const std::filesystem::path& path) {
  {
    std::lock_guard lock(m_lock);
    if (!fnIsValidIndex(fnFindPageByPathLocked(path))) return -1;
  }
  // Read outside the lock.
  std::shared_ptr<CqMemFile> page = fnReadDownloadedPage(path, fnMaxPageBytes());
  std::lock_guard lock(m_lock);
  return fnPublishDownloadedPageLocked(path, page);
}

int CqSinglePageDownloadBookData::fnPublishDownloadedPageLocked(const std::filesystem::path& path,
                                                               std::shared_ptr<CqMemFile>& page) {
  const int index = fnFindPageByPathLocked(path);
  if (!fnIsValidIndex(index) || !page) return -1;
  if (m_arrPages.size() <= static_cast<size_t>(index)) m_arrPages.resize(static_cast<size_t>(index) + 1);
  // The page it replaces leaves in `page`, to be freed outside the lock.
  m_arrPages[static_cast<size_t>(index)].swap(page);
  fnMarkPresentLocked(static_cast<size_t>(index));
  return index;
}

void CqSinglePageDownloadBookData::fnLoadPageFromFile(const std::filesystem::path& path, int index) {
  if (index < 0) return;
  CqFile file(path, CqFile::modeRead);  // throws when it cannot be opened
  // Never more than a page may have, and only a movie.
  const uint64_t length = file.fnGetLength();
  if (length > fnMaxPageBytes()) return;
  std::vector<uint8_t> bytes(static_cast<size_t>(length));
  const size_t got = bytes.empty() ? 0 : file.fnRead(bytes.data(), bytes.size());
  bytes.resize(got);
  if (!fnIsMovieBytes(bytes)) return;
  std::lock_guard lock(m_lock);
  if (m_arrPages.size() <= static_cast<size_t>(index)) m_arrPages.resize(static_cast<size_t>(index) + 1);
  m_arrPages[static_cast<size_t>(index)] = std::make_shared<CqMemFile>(bytes);
}

void CqSinglePageDownloadBookData::fnSetDecodedPage(std::unique_ptr<CqMemFile> page, int index) {
  if (index < 0) return;
  if (page) {
    page->fnSeekToBegin();
    uint8_t signature[3];
    page->fnRead(signature, sizeof signature);
  }
  std::shared_ptr<CqMemFile> slot(std::move(page));  // the replaced one is freed outside the lock
  std::lock_guard lock(m_lock);
  if (m_arrDecodedPages.size() <= static_cast<size_t>(index)) m_arrDecodedPages.resize(static_cast<size_t>(index) + 1);
  m_arrDecodedPages[static_cast<size_t>(index)].swap(slot);
}

void CqSinglePageDownloadBookData::fnRequestPage(int index) {
  std::lock_guard lock(m_lock);
  // Asked for by the reader: a page given up earlier gets its attempts
  // again; one waiting out a retry pause keeps its count and its pause.
  if (fnIsValidIndex(index) && fnFailuresLocked(static_cast<size_t>(index)) >= kPageAttempts)
    fnSetFailuresLocked(static_cast<size_t>(index), 0);
  if (std::find(m_arrRequests.begin(), m_arrRequests.end(), index) == m_arrRequests.end())
    m_arrRequests.insert(m_arrRequests.begin(), index);
}

bool CqSinglePageDownloadBookData::fnIsWantedLocked(int i, uint64_t now) const {
  // A missing page not given up: its state's failures stay below the
  // attempts, and kPresent is clear.
  if (!fnIsValidIndex(i) || fnStateLocked(static_cast<size_t>(i)) >= kPageAttempts) return false;
  const auto wait = m_retryAt.find(i);
  if (wait == m_retryAt.end()) return true;
  // A page that failed waits out its pause, and for its last transfer's
  // worker to leave (a transfer dropped at its deadline still removes its
  // file): two transfers never write one page's file.
  if (wait->second > now) return false;
  return std::none_of(m_arrDownloads.begin(), m_arrDownloads.end(), [i](const auto& download) {
    const auto* page = static_cast<const CqPageDownload*>(download.get());
    return page->fnGetIndex() == i && !page->fnIsOver();
  });
}

int CqSinglePageDownloadBookData::fnNextMissingLocked(int start) {
  const uint64_t now = m_retryAt.empty() ? 0 : fnNow();
  while (!m_arrRequests.empty()) {
    const int index = m_arrRequests.back();
    m_arrRequests.pop_back();
    if (fnIsWantedLocked(index, now)) return index;
  }
  const int count = m_nPageCount;
  // No page changed yet: every page is wanted.
  if (m_arrStates.empty()) return count == 0 ? -1 : (start >= 0 && start < count ? start : 0);
  for (int i = std::max(start, 0); i < count; ++i)
    if (fnIsWantedLocked(i, now)) return i;
  for (int i = 0; i < count; ++i)
    if (fnIsWantedLocked(i, now)) return i;
  return -1;
}

int CqSinglePageDownloadBookData::fnGetNextMissingPage(int start) {
  std::lock_guard lock(m_lock);
  return fnNextMissingLocked(start);
}

void CqSinglePageDownloadBookData::fnPruneDownloadsLocked() {
  // Finished transfers hold a joined-off thread each; the one whose worker
  // is calling in right now is still running and stays.
  std::erase_if(m_arrDownloads, [](const std::unique_ptr<CqDownloadThread>& download) {
    return !download->fnIsWorkerRunning();
  });
}

bool CqSinglePageDownloadBookData::fnAddPageDownloadLocked(int index, const CqPageRules& rules) {
  // Without a page address (the service's page list not had yet) there is
  // nothing to fetch: no attempt is spent.
  if (m_bDestroying || m_bDownloadRunning || m_strPageUrl.empty()) return false;
  // Below 0: from page 0, which is fetched first when it is missing.
  if (index < 0) index = 0;
  // A present page, one given up in this run or one waiting out its retry
  // pause passes to the next one to fetch (the pages the reader asked for
  // first).
  if (!fnIsWantedLocked(index, fnNow())) {
    index = fnNextMissingLocked(index);
    if (index < 0) return false;
  }
  const std::filesystem::path& path = fnPathLocked(*m_arrPagePaths, index);
  if (path.empty()) return false;
  const std::u16string url = m_strPageUrl + fnGetPageNameLocked(index) + u".tmb";
  fnWriteDebugLog(u"Add to Download:" + url);
  // A page server is no service: a page may be large and slow, but it is
  // held to the service's hosts and the server of the page base the
  // service named (the one the address is made from), bounded in size, and
  // given up at its deadline (fnOnTick).
  CqTransferRules transfer;
  transfer.m_fnAllowAddress = fnPageAddressCheck(rules.m_fnAllowAddress, m_strPageUrl);
  transfer.m_nMaxBytes = rules.m_nMaxBytes;
  m_bDownloadRunning = true;
  m_bPagesToSave = true;
  fnPruneDownloadsLocked();
  auto download = std::make_unique<CqPageDownload>(this, index, url, m_strDownloadFolder,
                                                   path.filename().u16string(), std::move(transfer));
  if (!download->fnIsUrlParsed()) {
    // Nothing can run: counting it as running would stall the book for good.
    m_bDownloadRunning = false;
    fnSetFailuresLocked(static_cast<size_t>(index), kPageAttempts);
    return false;
  }
  m_pCurrent = download.get();
  m_nCurrentStart = fnNow();
  m_nCurrentDeadlineMs = rules.m_nDeadlineMs;
  m_arrDownloads.push_back(std::move(download));
  return true;
}

void CqSinglePageDownloadBookData::fnAddPageDownload(int index) {
  const CqPageRules rules = fnRules();
  std::lock_guard lock(m_lock);
  fnAddPageDownloadLocked(index, rules);
}

void CqSinglePageDownloadBookData::fnTellOwner() {
  if (m_pOwner) m_pOwner->fnOnBookProgress(this);
}

bool CqSinglePageDownloadBookData::fnFailCurrentLocked(int index, const CqPageRules& rules) {
  m_pCurrent = nullptr;
  m_bDownloadRunning = false;
  if (!fnIsValidIndex(index)) return false;
  const int failures = std::min(fnFailuresLocked(static_cast<size_t>(index)) + 1, kPageAttempts);
  fnSetFailuresLocked(static_cast<size_t>(index), failures);
  const bool givenUp = failures >= kPageAttempts;
  if (givenUp) {
    m_retryAt.erase(index);
  } else {
    // The same page again after a pause that doubles with each failure;
    // the other pages go on meanwhile.
    const auto pause = static_cast<uint64_t>((m_retryPause * (1 << (failures - 1))).count());
    m_retryAt[index] = fnNow() + pause;
  }
  if (!m_bStopped) fnAddPageDownloadLocked(fnNextMissingLocked(index), rules);
  return givenUp;
}

void CqSinglePageDownloadBookData::fnOnPageDownloaded(CqDownloadThread* download) {
  const auto* finished = dynamic_cast<const CqPageDownload*>(download);
  const std::filesystem::path path = m_strDownloadFolder / std::filesystem::path(download->fnGetFileName());
  // Read before the lock is taken (never past the bound, and only a movie);
  // a page it replaces is freed after the lock is left.
  const CqPageRules rules = fnRules();
  std::shared_ptr<CqMemFile> page = fnReadDownloadedPage(path, rules.m_nMaxBytes);
  bool taken = false;
  bool givenUp = false;
  {
    // One step under the lock: the page becomes present as its download
    // stops running, so nobody sees a finished book with a download running.
    std::lock_guard lock(m_lock);
    if (m_bDestroying) return;
    if (finished && finished == m_pCurrent && !page) {
      // Not a page (cut short, past the bound, no movie): it failed as a
      // transfer that broke off does, and is tried again after a pause.
      fnWriteDebugLog(u"Page download is no page:" + download->fnGetUrl());
      givenUp = fnFailCurrentLocked(finished->fnGetIndex(), rules);
    } else if (finished && finished == m_pCurrent) {
      m_pCurrent = nullptr;
      const int index = fnPublishDownloadedPageLocked(path, page);
      taken = index >= 0;
      m_nLastPage = index;
      m_bDownloadRunning = false;
      if (fnIsValidIndex(index)) {
        fnSetFailuresLocked(static_cast<size_t>(index), 0);
        m_retryAt.erase(index);
        m_arrFinished.push_back(index);
      }
      if (!m_bStopped) fnAddPageDownloadLocked(fnNextMissingLocked(index), rules);
    }
    // Otherwise it was dropped at its deadline meanwhile: nothing of it is
    // kept.
  }
  // A file not taken is this transfer's own (no later transfer of its page
  // starts while this worker runs): it goes.
  if (!taken) fnDeleteFile(path);
  if (taken || givenUp) fnTellOwner();
}

void CqSinglePageDownloadBookData::fnOnPageFailed(CqPageDownload* download) {
  const CqPageRules rules = fnRules();
  bool givenUp;
  {
    std::lock_guard lock(m_lock);
    if (m_bDestroying || download != m_pCurrent) return;
    fnWriteDebugLog(u"Page download failed:" + download->fnGetUrl());
    givenUp = fnFailCurrentLocked(download->fnGetIndex(), rules);
  }
  if (givenUp) fnTellOwner();
}

bool CqSinglePageDownloadBookData::fnTickDueLocked(uint64_t now) const {
  if (m_pCurrent && m_nCurrentDeadlineMs && now - m_nCurrentStart >= m_nCurrentDeadlineMs) return true;
  if (m_bDownloadRunning || m_bStopped || !m_bRestoreFinished) return false;
  return std::any_of(m_retryAt.begin(), m_retryAt.end(), [now](const auto& retry) { return retry.second <= now; });
}

bool CqSinglePageDownloadBookData::fnOnTick() {
  {
    // Only a pulse with something to do looks at the settings: the pulse
    // comes every second while a page downloads.
    std::lock_guard lock(m_lock);
    if (m_bDestroying) return false;
    if (!fnTickDueLocked(fnNow())) return m_bDownloadRunning || !m_retryAt.empty();
  }
  const CqPageRules rules = fnRules();
  bool givenUp = false;
  bool needed;
  {
    std::lock_guard lock(m_lock);
    if (m_bDestroying) return false;
    const uint64_t now = fnNow();
    if (m_pCurrent && m_nCurrentDeadlineMs && now - m_nCurrentStart >= m_nCurrentDeadlineMs) {
      // However steadily it still comes, the page has had its time. Its
      // worker leaves at once (its handles closed; no callback of it takes
      // this lock with the handles' lock held); what it reports is ignored,
      // and the file it began is removed as any failed transfer's.
      CqPageDownload* dropped = m_pCurrent;
      fnWriteDebugLog(u"Page download past its deadline:" + dropped->fnGetUrl());
      dropped->fnAbort();
      givenUp = fnFailCurrentLocked(dropped->fnGetIndex(), rules);
    } else if (!m_bDownloadRunning && !m_bStopped && m_bRestoreFinished) {
      // A retry whose pause is over, with nothing else running.
      for (const auto& [index, at] : m_retryAt) {
        if (at > now) continue;
        fnAddPageDownloadLocked(index, rules);
        break;
      }
    }
    needed = m_bDownloadRunning || !m_retryAt.empty();
  }
  if (givenUp) fnTellOwner();
  return needed;
}

void CqSinglePageDownloadBookData::fnContinue() {
  bool anySlot;
  {
    std::lock_guard lock(m_lock);
    anySlot = !m_arrPages.empty();
  }
  if (!anySlot) fnRestoreAll();
  {
    std::lock_guard lock(m_lock);
    m_bStopped = false;
    if (m_bDownloadRunning) return;
  }
  fnRestoreAll();
  const CqPageRules rules = fnRules();
  int next;
  {
    std::lock_guard lock(m_lock);
    if (!m_bRestoreFinished) return;
    next = fnNextMissingLocked(0);
    if (next >= 0) {
      fnAddPageDownloadLocked(next, rules);
      return;
    }
    // Pages waiting out a retry pause are still to come: fnOnTick starts them.
    if (!m_retryAt.empty()) return;
  }
  fnTellOwner();
}

int CqSinglePageDownloadBookData::fnOpenPageStore() {
  std::filesystem::path store;
  int pages;
  {
    std::lock_guard lock(m_lock);
    if (m_bRestoring || m_bRestoreFinished) return 0;
    store = m_strStorePath;
    pages = m_nPageCount;
  }
  const uint64_t bound = fnMaxPageBytes();
  // Read outside the lock: the file may be large, and the workers go on.
  // A file larger than the book's pages could make it (one record a page,
  // each within the bound) is damaged, or holds a page no page may be: it
  // is not read, and its pages come from the page server again.
  const uint64_t most = pages > 0 ? static_cast<uint64_t>(pages) * (bound + 8) : UINT64_MAX;
  std::optional<std::vector<uint8_t>> bytes;
  if (!store.empty() && fnFileExists(store)) bytes = fnReadWholeFile(store, most);
  std::lock_guard lock(m_lock);
  if (m_bRestoring || m_bRestoreFinished) return 0;
  m_pRestore.reset();
  m_nRestoreAt = 0;
  m_nRestoreMaxBytes = bound;
  if (!bytes || bytes->empty()) {
    m_bRestoreFinished = true;
    m_bRestoring = false;
    return 0;
  }
  m_bRestoring = true;
  m_bRestoreFinished = false;
  m_pRestore = std::make_shared<const std::vector<uint8_t>>(std::move(*bytes));
  return 0;
}

void CqSinglePageDownloadBookData::fnEndRestoreLocked() {
  m_pRestore.reset();
  m_nRestoreAt = 0;
  m_bRestoreFinished = true;
  m_bRestoring = false;
}

int CqSinglePageDownloadBookData::fnRestoreNext() {
  // The page is copied outside the lock (a page is large, and a restore
  // preempted while holding the lock would stall the reader's asks); the
  // lock is taken only to pick the record and to publish the copy. The
  // record stays in the file's unrestored rest until it is published, so a
  // save meanwhile keeps it.
  std::shared_ptr<const std::vector<uint8_t>> file;
  size_t at = 0;
  std::optional<CqStoreRecord> record;
  bool wanted = false;
  {
    std::lock_guard lock(m_lock);
    if (!m_pRestore) return -1;
    file = m_pRestore;
    at = m_nRestoreAt;
    record = fnReadStoreRecord(*file, at);
    if (!record) {
      // The end of the file, or a record cut short: what came before stays.
      fnEndRestoreLocked();
      return -1;
    }
    // Only a page: a record past the bound or that is no movie (an older
    // run's error page, say) is passed over, and fetched again.
    wanted = record->m_nIndex < static_cast<uint32_t>(m_nPageCount) && record->m_bytes.size() <= m_nRestoreMaxBytes &&
             fnIsMovieBytes(record->m_bytes);
  }
  std::shared_ptr<CqMemFile> page;
  if (wanted) page = std::make_shared<CqMemFile>(record->m_bytes);
  std::shared_ptr<CqMemFile> replaced;  // freed outside the lock
  std::lock_guard lock(m_lock);
  // Another restore published this record first, a save took the rest of the
  // file, or the store is going: the copy is dropped.
  if (m_bDestroying || m_pRestore != file || m_nRestoreAt != at) return -1;
  m_nRestoreAt = record->m_nNext;
  int result = -1;
  const uint32_t index = record->m_nIndex;
  // A record past the page count (now) restores nothing but the walk goes on.
  if (page && index < static_cast<uint32_t>(m_nPageCount)) {
    if (m_arrPages.size() <= index) m_arrPages.resize(static_cast<size_t>(index) + 1);
    replaced.swap(m_arrPages[index]);
    m_arrPages[index] = std::move(page);
    fnMarkPresentLocked(index);
    result = static_cast<int>(index);
  }
  if (m_nRestoreAt == file->size()) fnEndRestoreLocked();
  return result;
}

int CqSinglePageDownloadBookData::fnRestoreAll() {
  {
    std::lock_guard lock(m_lock);
    if (m_bRestoring || m_bRestoreFinished) return 0;
  }
  fnOpenPageStore();
  int result = 0;
  // Each pass publishes a record (this restore's or another's), so the walk
  // ends with the file.
  while (fnIsRestoring()) result = fnRestoreNext();
  return result;
}

bool CqSinglePageDownloadBookData::fnSavePageStore() {
  // One save at a time, so an older picture never replaces a newer one. The
  // picture is taken under the store's lock; the file is read and written
  // outside it.
  std::lock_guard saving(m_saveLock);
  std::filesystem::path storePath;
  std::vector<std::shared_ptr<CqMemFile>> pages;
  std::shared_ptr<const std::vector<uint8_t>> rest;
  size_t restAt = 0;
  bool readOld = false;
  int pageCount;
  {
    std::lock_guard lock(m_lock);
    if (m_strStorePath.empty()) return false;
    storePath = m_strStorePath;
    pages = m_arrPages;
    pageCount = m_nPageCount;
    // While the restore has not finished, the stored pages never restored
    // are written again: the new file loses none of them. The save takes
    // the restore over.
    if (!m_bRestoreFinished) {
      if (m_pRestore) {
        rest = std::move(m_pRestore);
        restAt = m_nRestoreAt;
        m_nRestoreAt = 0;
        m_bRestoring = false;
      } else {
        readOld = true;
      }
    }
  }
  const uint64_t bound = fnMaxPageBytes();
  if (readOld) {
    // As for a restore: a file larger than the book's pages could make is
    // not read.
    const uint64_t most = pageCount > 0 ? static_cast<uint64_t>(pageCount) * (bound + 8) : UINT64_MAX;
    if (auto old = fnReadWholeFile(storePath, most)) rest = std::make_shared<const std::vector<uint8_t>>(std::move(*old));
  }
  std::map<uint32_t, std::span<const uint8_t>> records;
  for (size_t i = 0; i < pages.size(); ++i)
    if (pages[i]) records.emplace(static_cast<uint32_t>(i), pages[i]->fnData());
  if (rest) {
    // A cut record keeps what came before it; a record that is no page is
    // not written again.
    for (auto record = fnReadStoreRecord(*rest, restAt); record; record = fnReadStoreRecord(*rest, record->m_nNext))
      if (record->m_bytes.size() <= bound && fnIsMovieBytes(record->m_bytes))
        records.emplace(record->m_nIndex, record->m_bytes);  // a page in memory wins
  }
  uint64_t size = 1;
  for (const auto& [index, bytes] : records) size += bytes.size() + 8;
  std::vector<uint8_t> out;
  out.reserve(static_cast<size_t>(size));
  auto fnPutU32 = [&out](uint32_t v) {
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<uint8_t>(v >> shift));
  };
  for (const auto& [index, bytes] : records) {
    if (bytes.size() > UINT32_MAX) continue;
    fnPutU32(index);
    fnPutU32(static_cast<uint32_t>(bytes.size()));
    out.insert(out.end(), bytes.begin(), bytes.end());
  }
  // The pages now stand in the file; memory is freed as the store goes.
  return fnWriteFileAtomic(storePath, out);
}

void CqSinglePageDownloadBookData::fnSetStopped(bool stopped) {
  std::lock_guard lock(m_lock);
  m_bStopped = stopped;
}
bool CqSinglePageDownloadBookData::fnIsStopped() const {
  std::lock_guard lock(m_lock);
  return m_bStopped;
}
bool CqSinglePageDownloadBookData::fnIsDownloadRunning() const {
  std::lock_guard lock(m_lock);
  return m_bDownloadRunning;
}
bool CqSinglePageDownloadBookData::fnHasPagesToSave() const {
  std::lock_guard lock(m_lock);
  return m_bPagesToSave;
}
bool CqSinglePageDownloadBookData::fnIsRestoreFinished() const {
  std::lock_guard lock(m_lock);
  return m_bRestoreFinished;
}
bool CqSinglePageDownloadBookData::fnIsRestoring() const {
  std::lock_guard lock(m_lock);
  return m_bRestoring;
}
int CqSinglePageDownloadBookData::fnGetLastPage() const {
  std::lock_guard lock(m_lock);
  return m_nLastPage;
}

std::vector<int> CqSinglePageDownloadBookData::fnTakeFinishedPages() {
  std::lock_guard lock(m_lock);
  std::vector<int> pages;
  pages.swap(m_arrFinished);
  return pages;
}
bool CqSinglePageDownloadBookData::fnIsPageFailed(int index) const {
  std::lock_guard lock(m_lock);
  return fnIsValidIndex(index) && fnFailuresLocked(static_cast<size_t>(index)) >= kPageAttempts;
}
void CqSinglePageDownloadBookData::fnSetRetryPause(std::chrono::milliseconds pause) {
  std::lock_guard lock(m_lock);
  m_retryPause = pause;
}
