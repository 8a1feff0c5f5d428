#include "net/SinglePageDownloadBookData.h"

#include <algorithm>
#include <map>
#include <span>
#include <thread>

#include "library/BookId.h"
#include "library/ByteBuffer.h"
#include "net/DebugTrace.h"
#include "net/SinglePageDownloadMngr.h"
#include "platform/EventLoop.h"
#include "platform/Files.h"
#include "platform/Text.h"

// One page's transfer. It may first wait (a retry's pause, cut short by a
// stop) and tells the book when the transfer fails, which the plain download
// never reports.
class CqSinglePageDownloadBookData::CqPageDownload : public CqDownloadThread {
 public:
  CqPageDownload(CqSinglePageDownloadBookData* book, int index, std::chrono::milliseconds delay, std::u16string url,
                 std::filesystem::path folder, std::u16string fileName)
      : CqDownloadThread(CqNoThread{}, std::move(url), std::move(folder), std::move(fileName), book, nullptr, false),
        m_pBook(book),
        m_nIndex(index),
        m_delay(delay) {
    fnStartWorker();
  }
  ~CqPageDownload() override { fnJoinWorker(); }

  bool fnIsUrlParsed() const { return m_bUrlParsed; }
  int fnGetIndex() const { return m_nIndex; }

  bool fnRun() override {
    // Work in flight until the book was told (its message posted), so that
    // a loop waiting for input waits for the page first.
    std::unique_ptr<CqPendingWork> work = std::move(m_pWork);
    if (m_delay.count() > 0 && m_events.fnWaitForAbort(m_delay)) return false;
    const bool ok = CqDownloadThread::fnRun();
    if (!ok && !fnIsStopped()) m_pBook->fnOnPageFailed(this);
    return ok;
  }

 private:
  CqSinglePageDownloadBookData* m_pBook;
  int m_nIndex;
  std::chrono::milliseconds m_delay;
  // Taken when the download is made (before its worker starts), handed to
  // the worker.
  std::unique_ptr<CqPendingWork> m_pWork = std::make_unique<CqPendingWork>();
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
  return m_strPageList;
}

void CqSinglePageDownloadBookData::fnInitPages(int count) {
  count = std::max(count, 0);
  // The old names' files go with the old lists, outside the lock.
  auto pagePaths = std::make_unique<CqSingleBookData>();
  auto decodedPaths = std::make_unique<CqSingleBookData>();
  std::lock_guard lock(m_lock);
  m_arrStates.assign(static_cast<size_t>(count), 0);
  m_arrFailures.assign(static_cast<size_t>(count), 0);
  m_arrPagePaths.swap(pagePaths);
  m_arrDecodedPaths.swap(decodedPaths);
  // Slots of pages beyond the new count go; those within stay until replaced.
  if (m_arrPages.size() > static_cast<size_t>(count)) m_arrPages.resize(static_cast<size_t>(count));
  if (m_arrDecodedPages.size() > static_cast<size_t>(count)) m_arrDecodedPages.resize(static_cast<size_t>(count));
  m_arrRequests.clear();
}

void CqSinglePageDownloadBookData::fnSetPageList(std::u16string text) {
  if (text.empty()) return;
  std::lock_guard lock(m_lock);
  m_strPageList = std::move(text);
  m_arrPageNameStarts.clear();
  m_arrPageNameStarts.reserve(static_cast<size_t>(std::count(m_strPageList.begin(), m_strPageList.end(), u'|')) + 1);
  m_arrPageNameStarts.push_back(0);
  for (size_t at = 0;;) {
    const size_t bar = m_strPageList.find(u'|', at);
    // A "|" that begins what is left ends the splitting: the rest is one name.
    if (bar == std::u16string::npos || bar == at) break;
    at = bar + 1;
    m_arrPageNameStarts.push_back(at);
  }
}

int CqSinglePageDownloadBookData::fnGetPageCount() const {
  std::lock_guard lock(m_lock);
  return static_cast<int>(m_arrStates.size());
}

uint8_t CqSinglePageDownloadBookData::fnGetPageState(int index) const {
  std::lock_guard lock(m_lock);
  return fnIsValidIndex(index) ? m_arrStates[static_cast<size_t>(index)] : 0;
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

std::filesystem::path CqSinglePageDownloadBookData::fnGetPagePath(int index) const {
  std::lock_guard lock(m_lock);
  return fnPathLocked(*m_arrPagePaths, index);
}

std::filesystem::path CqSinglePageDownloadBookData::fnGetDecodedPagePath(int index) const {
  std::lock_guard lock(m_lock);
  return fnPathLocked(*m_arrDecodedPaths, index);
}

std::shared_ptr<CqMemFile> CqSinglePageDownloadBookData::fnGetPageData(int index) const {
  std::lock_guard lock(m_lock);
  if (!fnIsValidIndex(index) || static_cast<size_t>(index) >= m_arrPages.size()) return nullptr;
  if (m_arrStates[static_cast<size_t>(index)] != 1) return nullptr;
  return m_arrPages[static_cast<size_t>(index)];
}

std::shared_ptr<CqMemFile> CqSinglePageDownloadBookData::fnGetDecodedPageData(int index) const {
  std::lock_guard lock(m_lock);
  if (!fnIsValidIndex(index) || static_cast<size_t>(index) >= m_arrDecodedPages.size()) return nullptr;
  if (m_arrStates[static_cast<size_t>(index)] != 1) return nullptr;
  return m_arrDecodedPages[static_cast<size_t>(index)];
}

double CqSinglePageDownloadBookData::fnGetPercentDone() {
  std::lock_guard lock(m_lock);
  const auto present = std::count(m_arrStates.begin(), m_arrStates.end(), uint8_t{1});
  m_dblPercent = static_cast<size_t>(present) == m_arrStates.size()
                     ? 100.0
                     : static_cast<double>(present) * 100.0 / static_cast<double>(m_arrStates.size());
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
  if (m_arrStates.empty()) return false;
  return std::find(m_arrStates.begin(), m_arrStates.end(), uint8_t{0}) == m_arrStates.end();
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
  const auto i = static_cast<size_t>(index);
  if (i < m_arrPageNameStarts.size()) {
    const size_t start = m_arrPageNameStarts[i];
    const size_t end = i + 1 < m_arrPageNameStarts.size() ? m_arrPageNameStarts[i + 1] - 1 : m_strPageList.size();
    return m_strPageList.substr(start, end - start);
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

int CqSinglePageDownloadBookData::fnLoadDownloadedPage(const std::filesystem::path& path) {
  std::lock_guard lock(m_lock);
  return fnLoadDownloadedPageLocked(path);
}

int CqSinglePageDownloadBookData::fnLoadDownloadedPageLocked(const std::filesystem::path& path) {
  const int index = fnFindPageByPathLocked(path);
  if (!fnIsValidIndex(index)) return -1;
  auto bytes = fnReadWholeFile(path);
  if (!bytes) return -1;
  if (m_arrPages.size() <= static_cast<size_t>(index)) m_arrPages.resize(static_cast<size_t>(index) + 1);
  m_arrPages[static_cast<size_t>(index)] = std::make_shared<CqMemFile>(*bytes);
  m_arrStates[static_cast<size_t>(index)] = 1;
  return index;
}

void CqSinglePageDownloadBookData::fnLoadPageFromFile(const std::filesystem::path& path, int index) {
  if (index < 0) return;
  CqFile file(path, CqFile::modeRead);  // throws when it cannot be opened
  std::vector<uint8_t> bytes(static_cast<size_t>(file.fnGetLength()));
  const size_t got = bytes.empty() ? 0 : file.fnRead(bytes.data(), bytes.size());
  bytes.resize(got);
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
  std::lock_guard lock(m_lock);
  if (m_arrDecodedPages.size() <= static_cast<size_t>(index)) m_arrDecodedPages.resize(static_cast<size_t>(index) + 1);
  m_arrDecodedPages[static_cast<size_t>(index)] = std::shared_ptr<CqMemFile>(std::move(page));
}

void CqSinglePageDownloadBookData::fnRequestPage(int index) {
  std::lock_guard lock(m_lock);
  // Asked for by the reader: a page given up earlier gets its attempts again.
  if (fnIsValidIndex(index)) m_arrFailures[static_cast<size_t>(index)] = 0;
  if (std::find(m_arrRequests.begin(), m_arrRequests.end(), index) == m_arrRequests.end())
    m_arrRequests.insert(m_arrRequests.begin(), index);
}

int CqSinglePageDownloadBookData::fnNextMissingLocked(int start) {
  auto fnWanted = [this](int i) {
    return fnIsValidIndex(i) && m_arrStates[static_cast<size_t>(i)] == 0 &&
           m_arrFailures[static_cast<size_t>(i)] < kPageAttempts;
  };
  while (!m_arrRequests.empty()) {
    const int index = m_arrRequests.back();
    m_arrRequests.pop_back();
    if (fnWanted(index)) return index;
  }
  const int count = static_cast<int>(m_arrStates.size());
  for (int i = std::max(start, 0); i < count; ++i)
    if (fnWanted(i)) return i;
  for (int i = 0; i < count; ++i)
    if (fnWanted(i)) return i;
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

bool CqSinglePageDownloadBookData::fnAddPageDownloadLocked(int index, std::chrono::milliseconds delay) {
  if (m_bDestroying || m_bDownloadRunning) return false;
  // Below 0: from page 0, which is fetched first when it is missing.
  if (index < 0) index = 0;
  // A present page, or one given up in this run, passes to the next one to
  // fetch (the pages the reader asked for first).
  if (!fnIsValidIndex(index) || m_arrStates[static_cast<size_t>(index)] == 1 ||
      m_arrFailures[static_cast<size_t>(index)] >= kPageAttempts) {
    index = fnNextMissingLocked(index);
    if (index < 0) return false;
  }
  const std::filesystem::path& path = fnPathLocked(*m_arrPagePaths, index);
  if (path.empty()) return false;
  const std::u16string url = m_strPageUrl + fnGetPageNameLocked(index) + u".tmb";
  fnWriteDebugLog(u"Add to Download:" + url);
  m_bDownloadRunning = true;
  m_bPagesToSave = true;
  fnPruneDownloadsLocked();
  auto download =
      std::make_unique<CqPageDownload>(this, index, delay, url, m_strDownloadFolder, path.filename().u16string());
  if (!download->fnIsUrlParsed()) {
    // Nothing can run: counting it as running would stall the book for good.
    m_bDownloadRunning = false;
    m_arrFailures[static_cast<size_t>(index)] = kPageAttempts;
    return false;
  }
  m_arrDownloads.push_back(std::move(download));
  return true;
}

void CqSinglePageDownloadBookData::fnAddPageDownload(int index) {
  std::lock_guard lock(m_lock);
  fnAddPageDownloadLocked(index, std::chrono::milliseconds(0));
}

void CqSinglePageDownloadBookData::fnTellOwner() {
  if (m_pOwner) m_pOwner->fnOnBookProgress(this);
}

void CqSinglePageDownloadBookData::fnOnPageDownloaded(CqDownloadThread* download) {
  const std::filesystem::path path = m_strDownloadFolder / std::filesystem::path(download->fnGetFileName());
  {
    // One step under the lock: the page becomes present as its download
    // stops running, so nobody sees a finished book with a download running.
    std::lock_guard lock(m_lock);
    if (m_bDestroying) return;
    const int index = fnLoadDownloadedPageLocked(path);
    m_nLastPage = index;
    m_bDownloadRunning = false;
    if (fnIsValidIndex(index)) {
      m_arrFailures[static_cast<size_t>(index)] = 0;
      m_arrFinished.push_back(index);
    }
    if (!m_bStopped) fnAddPageDownloadLocked(fnNextMissingLocked(index), std::chrono::milliseconds(0));
  }
  fnTellOwner();
}

void CqSinglePageDownloadBookData::fnOnPageFailed(CqPageDownload* download) {
  const int index = download->fnGetIndex();
  {
    std::lock_guard lock(m_lock);
    if (m_bDestroying) return;
    m_bDownloadRunning = false;
    if (!fnIsValidIndex(index)) return;
    uint8_t& failures = m_arrFailures[static_cast<size_t>(index)];
    failures = static_cast<uint8_t>(std::min(failures + 1, kPageAttempts));
    fnWriteDebugLog(u"Page download failed:" + download->fnGetUrl());
    if (m_bStopped) return;
    if (failures < kPageAttempts) {
      // The same page again after a pause that doubles with each failure.
      fnAddPageDownloadLocked(index, m_retryPause * (1 << (failures - 1)));
      return;
    }
    // Given up for this run: the other pages go on.
    fnAddPageDownloadLocked(fnNextMissingLocked(index), std::chrono::milliseconds(0));
  }
  fnTellOwner();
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
  int next;
  {
    std::lock_guard lock(m_lock);
    if (!m_bRestoreFinished) return;
    next = fnNextMissingLocked(0);
    if (next >= 0) {
      fnAddPageDownloadLocked(next, std::chrono::milliseconds(0));
      return;
    }
  }
  fnTellOwner();
}

int CqSinglePageDownloadBookData::fnOpenPageStore() {
  std::filesystem::path store;
  {
    std::lock_guard lock(m_lock);
    if (m_bRestoring || m_bRestoreFinished) return 0;
    store = m_strStorePath;
  }
  // Read outside the lock: the file may be large, and the workers go on.
  std::optional<std::vector<uint8_t>> bytes;
  if (!store.empty() && fnFileExists(store)) bytes = fnReadWholeFile(store);
  std::lock_guard lock(m_lock);
  if (m_bRestoring || m_bRestoreFinished) return 0;
  m_pRestore.reset();
  if (!bytes || bytes->empty()) {
    m_bRestoreFinished = true;
    m_bRestoring = false;
    return 0;
  }
  m_bRestoring = true;
  m_bRestoreFinished = false;
  m_pRestore = std::make_unique<CqByteBuffer>(std::move(*bytes));
  return 0;
}

void CqSinglePageDownloadBookData::fnEndRestoreLocked() {
  m_pRestore.reset();
  m_bRestoreFinished = true;
  m_bRestoring = false;
}

int CqSinglePageDownloadBookData::fnRestoreNextLocked() {
  if (!m_pRestore) return -1;
  if (m_pRestore->fnGetBytesLeft() == 0) {
    fnEndRestoreLocked();
    return -1;
  }
  uint32_t index = 0;
  std::span<const uint8_t> bytes;
  try {
    m_pRestore->fnReadInt(index);
    m_pRestore->fnReadBlobView(bytes);
  } catch (const CqException&) {
    // A record cut short ends the restore; what came before stays.
    fnEndRestoreLocked();
    return -1;
  }
  int result = -1;
  if (index < m_arrStates.size()) {
    if (m_arrPages.size() <= index) m_arrPages.resize(static_cast<size_t>(index) + 1);
    m_arrPages[index] = std::make_shared<CqMemFile>(bytes);
    m_arrStates[index] = 1;
    result = static_cast<int>(index);
  }
  if (m_pRestore->fnGetBytesLeft() == 0) fnEndRestoreLocked();
  return result;
}

int CqSinglePageDownloadBookData::fnRestoreNext() {
  std::lock_guard lock(m_lock);
  return fnRestoreNextLocked();
}

int CqSinglePageDownloadBookData::fnRestoreAll() {
  {
    std::lock_guard lock(m_lock);
    if (m_bRestoring || m_bRestoreFinished) return 0;
  }
  fnOpenPageStore();
  std::lock_guard lock(m_lock);
  int result = 0;
  // A record past the page count restores nothing but the walk goes on.
  while (m_pRestore) result = fnRestoreNextLocked();
  return result;
}

bool CqSinglePageDownloadBookData::fnSavePageStore() {
  std::lock_guard lock(m_lock);
  if (m_strStorePath.empty()) return false;
  // The pages in memory, and while the restore has not finished, the stored
  // pages that were never restored: the new file loses none of them.
  std::map<uint32_t, std::span<const uint8_t>> records;
  for (size_t i = 0; i < m_arrPages.size(); ++i)
    if (m_arrPages[i]) records.emplace(static_cast<uint32_t>(i), m_arrPages[i]->fnData());
  std::optional<std::vector<uint8_t>> old;
  std::unique_ptr<CqByteBuffer> reader;
  if (!m_bRestoreFinished) {
    if (m_pRestore) {
      reader = std::move(m_pRestore);
      m_bRestoring = false;
    } else if ((old = fnReadWholeFile(m_strStorePath))) {
      reader = std::make_unique<CqByteBuffer>(old->data(), old->size());
    }
  }
  if (reader) {
    try {
      while (reader->fnGetBytesLeft() > 0) {
        uint32_t index = 0;
        std::span<const uint8_t> bytes;
        reader->fnReadInt(index);
        reader->fnReadBlobView(bytes);
        records.emplace(index, bytes);  // a page in memory wins
      }
    } catch (const CqException&) {
      // A cut record keeps what came before it.
    }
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
  const bool ok = fnWriteFileAtomic(m_strStorePath, out);
  // The pages now stand in the file; memory is freed as the store goes.
  return ok;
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
  return fnIsValidIndex(index) && m_arrFailures[static_cast<size_t>(index)] >= kPageAttempts;
}
void CqSinglePageDownloadBookData::fnSetRetryPause(std::chrono::milliseconds pause) {
  std::lock_guard lock(m_lock);
  m_retryPause = pause;
}
