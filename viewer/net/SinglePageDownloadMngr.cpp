#include "net/SinglePageDownloadMngr.h"

#include <algorithm>
#include <new>
#include <thread>

#include "library/BookId.h"
#include "net/ServiceRequest.h"
#include "platform/Archive.h"
#include "platform/EventLoop.h"
#include "platform/Files.h"
#include "platform/UpdateFile.h"

namespace {

constexpr char16_t kDlDatHeader[] = u"TamsoViewer";
// More pages than any book has: a count beyond it is a damaged list, and
// would make two temporary file names per page.
constexpr uint32_t kMaxStoredPages = 20000;

}  // namespace

CqSinglePageDownloadMngr::CqSinglePageDownloadMngr(std::filesystem::path dataFolder,
                                                   std::filesystem::path downloadFolder, CqPoster poster)
    : m_strDataFolder(std::move(dataFolder)),
      m_strDownloadFolder(std::move(downloadFolder)),
      m_poster(std::move(poster)) {
  if (!m_poster) {
    m_poster = [](uintptr_t wParam, intptr_t lParam) {
      auto& loop = CqEventLoop::fnGet();
      loop.fnPostMessage(loop.fnGetMainWindow(), kPageFinishedMessage, wParam, lParam);
    };
  }
  // The program's settings, read as each page starts: pages come from the
  // service's hosts (and each book from the server of its page base, which
  // the book adds), within the page deadline and size bound.
  m_rules.fnSet([] {
    const CqServiceSettings settings = CqServiceSettings::fnLoad();
    CqPageRules rules;
    rules.m_fnAllowAddress = settings.fnAllowedAddressCheck();
    rules.m_nDeadlineMs = settings.m_nPageTimeoutMs;
    rules.m_nMaxBytes = settings.m_nPageMaxBytes;
    return rules;
  });
  fnLoadDownloadList();
}

void CqSinglePageDownloadMngr::fnSetRulesSource(CqPageRulesSource source) { m_rules.fnSet(std::move(source)); }

CqPageRules CqSinglePageDownloadMngr::fnPageRules() const { return m_rules.fnAsk().value_or(CqPageRules{}); }

bool CqSinglePageDownloadMngr::fnOnTick() {
  bool needed = false;
  for (auto* book : fnLiveBooks()) needed = book->fnOnTick() || needed;
  return needed;
}

CqSinglePageDownloadMngr::~CqSinglePageDownloadMngr() {
  fnSaveDownloadList();
  std::vector<std::unique_ptr<CqSinglePageDownloadBookData>> books;
  {
    std::lock_guard lock(m_lock);
    books.swap(m_arrBooks);
  }
  for (auto& book : books)
    if (book) book->fnSetStopped(true);
  books.clear();
}

uint64_t CqSinglePageDownloadMngr::fnNextSerial() {
  std::lock_guard lock(m_lock);
  return m_nNextSerial++;
}

std::vector<CqSinglePageDownloadBookData*> CqSinglePageDownloadMngr::fnLiveBooks() const {
  std::lock_guard lock(m_lock);
  std::vector<CqSinglePageDownloadBookData*> books;
  for (const auto& book : m_arrBooks)
    if (book) books.push_back(book.get());
  return books;
}

CqSinglePageDownloadBookData* CqSinglePageDownloadMngr::fnGetBookData(std::u16string_view bookId) {
  if (!fnIsValidBookId(bookId)) return nullptr;
  CqSinglePageDownloadBookData* found = nullptr;
  for (auto* book : fnLiveBooks()) {
    const bool selected = !found && book->fnGetBookId() == bookId;
    book->fnSetStopped(!selected);
    if (selected) found = book;
  }
  if (found) return found;
  std::vector<std::unique_ptr<CqSinglePageDownloadBookData>> pruned;
  {
    std::lock_guard lock(m_lock);
    if (m_arrBooks.size() > 3) {
      // Empty entries and finished books that fetched nothing in this run.
      for (auto it = m_arrBooks.begin(); it != m_arrBooks.end();) {
        if (!*it || ((*it)->fnIsFinished() && !(*it)->fnHasPagesToSave())) {
          if (*it) pruned.push_back(std::move(*it));
          it = m_arrBooks.erase(it);
        } else {
          ++it;
        }
      }
    }
  }
  pruned.clear();  // outside the lock (see the header)
  auto book = std::make_unique<CqSinglePageDownloadBookData>(m_strDataFolder, std::u16string(bookId),
                                                             m_strDownloadFolder, this);
  auto* result = book.get();
  std::lock_guard lock(m_lock);
  m_arrBooks.push_back(std::move(book));
  return result;
}

void CqSinglePageDownloadMngr::fnRemoveBook(std::u16string_view bookId) {
  std::unique_ptr<CqSinglePageDownloadBookData> removed;
  {
    std::lock_guard lock(m_lock);
    for (auto& book : m_arrBooks) {
      if (book && book->fnGetBookId() == bookId) {
        removed = std::move(book);
        break;
      }
    }
  }
  if (!removed) return;
  removed->fnSetStopped(true);
  std::this_thread::yield();
  removed.reset();
}

CqSinglePageDownloadBookData* CqSinglePageDownloadMngr::fnFindBook(std::u16string_view bookId) const {
  for (auto* book : fnLiveBooks())
    if (book->fnGetBookId() == bookId) return book;
  return nullptr;
}

CqSinglePageDownloadBookData* CqSinglePageDownloadMngr::fnFromMessage(intptr_t lParam) const {
  std::lock_guard lock(m_lock);
  for (const auto& book : m_arrBooks)
    if (book && static_cast<intptr_t>(book->fnGetSerial()) == lParam) return book.get();
  return nullptr;
}

void CqSinglePageDownloadMngr::fnOnBookProgress(CqSinglePageDownloadBookData* book) {
  if (!book) return;
  m_poster(1, static_cast<intptr_t>(book->fnGetSerial()));
  if (!book->fnIsFinished()) return;
  const std::u16string id = book->fnGetBookId();
  std::lock_guard lock(m_lock);
  auto it = std::find_if(m_arrDisplayData.begin(), m_arrDisplayData.end(),
                         [&id](const CqSinglePageDownloadBookDataDisplayData& d) { return d.m_strBookId == id; });
  if (it != m_arrDisplayData.end()) m_arrDisplayData.erase(it);
}

void CqSinglePageDownloadMngr::fnResumeAll() {
  for (auto* book : fnLiveBooks()) book->fnContinue();
}

bool CqSinglePageDownloadMngr::fnReadDownloadList(CqArchive& ar, std::vector<CqDownloadListEntry>& entries,
                                                  bool& complete) {
  return fnReadDownloadList(
      ar, [&entries](CqDownloadListEntry&& entry) { entries.push_back(std::move(entry)); }, complete);
}

bool CqSinglePageDownloadMngr::fnReadDownloadList(CqArchive& ar, const std::function<void(CqDownloadListEntry&&)>& take,
                                                  bool& complete) {
  complete = false;
  try {
    std::u16string header;
    ar >> header;
    if (header != kDlDatHeader) return false;
    uint32_t version = 0, count = 0;
    ar >> version;
    if (version != 1 && version != 0x10001 && version != 0x20001) return false;
    ar >> count;
    for (uint32_t i = 0; i < count; ++i) {
      CqDownloadListEntry entry;
      entry.m_nVersion = version;
      ar >> entry.m_strBookId >> entry.m_dblPercent;
      if (version >= 0x10001) ar >> entry.m_nPageCount >> entry.m_strPageUrl;
      if (version >= 0x20001) ar >> entry.m_strPageList;
      // An id that cannot name the book's files, or an impossible page
      // count, is a damaged entry: the others still load.
      if (!fnIsValidBookId(entry.m_strBookId) || entry.m_nPageCount > kMaxStoredPages) continue;
      take(std::move(entry));
    }
    complete = true;
  } catch (const CqException&) {
    // Cut or damaged: what was read until then stays.
  } catch (const std::bad_alloc&) {
    // Memory ran out (a long list on a small machine): a failed load as
    // well, never the program's end.
  }
  return true;
}

void CqSinglePageDownloadMngr::fnWriteDownloadList(CqArchive& ar, const std::vector<CqDownloadListEntry>& entries) {
  ar << std::u16string_view(kDlDatHeader) << kDlDatVersion << static_cast<uint32_t>(entries.size());
  for (const auto& entry : entries)
    ar << entry.m_strBookId << entry.m_dblPercent << entry.m_nPageCount << entry.m_strPageUrl << entry.m_strPageList;
}

void CqSinglePageDownloadMngr::fnSaveDownloadList() {
  try {
    std::vector<CqDownloadListEntry> entries;
    for (auto* book : fnLiveBooks()) {
      if (book->fnIsFinished()) continue;
      entries.push_back({book->fnGetBookId(), book->fnGetPercentDone(), static_cast<uint32_t>(book->fnGetPageCount()),
                         book->fnGetPageUrl(), book->fnGetPageList(), kDlDatVersion});
    }
    // Written beside the old list and put in its place whole, only when it
    // differs: a failure keeps the old list.
    CqUpdateFile file(fnGetDlDatPath());
    CqArchive ar(file, CqArchive::store, size_t{64} << 10);
    fnWriteDownloadList(ar, entries);
    ar.fnClose();
    file.fnCommit();
  } catch (const CqException&) {
    // The list is a convenience: a failure to write it is silent.
  } catch (const std::bad_alloc&) {
    // So is memory running out: the destructor saves, and the books' page
    // stores are written after it.
  }
}

bool CqSinglePageDownloadMngr::fnLoadDownloadList() {
  const auto path = fnGetDlDatPath();
  if (!fnFileExists(path)) return false;
  bool complete = false;
  try {
    CqFile file(path, CqFile::modeRead);
    // Page lists are long texts: large blocks read them in few calls.
    CqArchive ar(file, CqArchive::load, size_t{64} << 10);
    // The ASCII page lists share one block: an ASCII list takes a byte a
    // unit, at most half the bytes the file has left (a list beyond the
    // block's bound gets a block of its own).
    constexpr uint64_t kMaxListBlock = uint64_t{1} << 27;
    CqLargeArena<char> lists(static_cast<size_t>(std::min(ar.fnRemaining() / 2, kMaxListBlock)));
    // Each book is made as its entry is read: its page list goes into the
    // book at once, and the memory the archive read it into serves the next.
    auto fnAddBook = [this, &lists](CqDownloadListEntry&& entry) {
      auto book = std::make_unique<CqSinglePageDownloadBookData>(m_strDataFolder, entry.m_strBookId,
                                                                 m_strDownloadFolder, this);
      book->fnSetPercent(entry.m_dblPercent);
      if (entry.m_nVersion >= 0x10001) {
        book->fnSetPageUrl(entry.m_strPageUrl);
        book->fnInitPages(static_cast<int>(entry.m_nPageCount));
      }
      if (entry.m_nVersion >= 0x20001) book->fnSetPageList(std::move(entry.m_strPageList), &lists);
      std::lock_guard lock(m_lock);
      // The book first: should memory run out at its display record, the
      // book is still listed and saved, as one opened in this run is.
      m_arrBooks.push_back(std::move(book));
      m_arrDisplayData.push_back({entry.m_strBookId, entry.m_dblPercent});
    };
    if (!fnReadDownloadList(ar, fnAddBook, complete)) return false;
  } catch (const CqException&) {
    // What was read until then stays.
  } catch (const std::bad_alloc&) {
    // The list's block could not be had: the same.
  }
  return complete;
}

std::vector<CqSinglePageDownloadBookDataDisplayData> CqSinglePageDownloadMngr::fnGetDisplayData() const {
  std::lock_guard lock(m_lock);
  return m_arrDisplayData;
}

size_t CqSinglePageDownloadMngr::fnGetBookCount() const {
  std::lock_guard lock(m_lock);
  return m_arrBooks.size();
}
