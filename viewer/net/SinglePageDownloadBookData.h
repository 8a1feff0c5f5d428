// The page store of one online book: which pages are present, the pages in
// memory, the one-page-at-a-time download of the missing ones, and the
// page-store file (<data folder>/<book id>.tmp) that keeps them between runs.
//
// Page-store file: records up to the end of the file, in increasing page
// index, each u32 index, u32 length, then the page file's bytes
// (little-endian). No header; an empty or missing file holds no pages.
//
// Threads: the interface thread, the dialog's page-restore and next-page
// threads and the page downloads' workers all call in. One lock guards every
// field; pages in memory are shared pointers, so a page handed out stays
// valid when a worker replaces its slot. The lock is never held while the
// owning list is told of progress nor while downloads are stopped, so a
// worker finishing a page never waits for a thread that waits for it. Nor is
// it held while a restored page is copied, a downloaded page or the
// page-store file is read or written, or a page's name is made for the
// reader: the reader's asks never wait behind that work.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <span>
#include <string_view>
#include <vector>

#include "net/DownloadThread.h"
#include "net/SingleBookData.h"
#include "platform/File.h"
#include "platform/LargeArena.h"

class CqSinglePageDownloadMngr;

// What a page download may reach, how long it may take and how large a
// page may be: the page server is outside the program's hands.
struct CqPageRules {
  // The page's address and every redirect on its way must pass this check
  // (the service's hosts) or be on the server of the book's page base (see
  // fnPageAddressCheck). Required: without one no page is fetched.
  CqAddressCheck m_fnAllowAddress;
  // The longest one page may take from its start, in milliseconds of the
  // program's clock (fnGetTickCount, the test clock in tests); 0: no limit.
  // Enforced by fnOnTick.
  uint32_t m_nDeadlineMs = 0;
  // The most bytes a page may have: a download past it fails, and a page
  // file or stored record past it is never read.
  uint64_t m_nMaxBytes = 64u * 1024 * 1024;
};
using CqPageRulesSource = std::function<CqPageRules()>;

// Where a store or a list takes its page rules from: set and asked from any
// thread, the source called outside the lock (it may read the settings'
// file).
class CqPageRulesHolder {
 public:
  void fnSet(CqPageRulesSource source);
  // The rules now; nothing without a source.
  std::optional<CqPageRules> fnAsk() const;

 private:
  mutable std::mutex m_lock;
  CqPageRulesSource m_source;
};

// The check a book's page downloads pass: an address the rules' check
// (`service`) lets through, or one on the server of the page base the
// service named for the book, with its scheme, host and port (http or
// https as the base says). The page files of a service may live on a file
// server of their own. Empty (nothing passes) without a service check.
CqAddressCheck fnPageAddressCheck(CqAddressCheck service, std::u16string_view pageBase);

// Whether the bytes begin as a movie does ("FWS" or "CWS"): a page file is
// one, and nothing else is taken into a page store.
bool fnIsMovieBytes(std::span<const uint8_t> bytes);

// The shelf's download display of one book.
struct CqSinglePageDownloadBookDataDisplayData {
  std::u16string m_strBookId;
  double m_dblPercent = 0.0;
};

class CqSinglePageDownloadBookData : public CqDownloadOwner {
 public:
  // Transfers of one page before it is given up for this run.
  static constexpr int kPageAttempts = 3;

  // An id that cannot name a file (see fnIsValidBookId) gives no page-store
  // path: nothing is restored nor saved for it.
  CqSinglePageDownloadBookData(std::filesystem::path dataFolder, std::u16string bookId,
                               std::filesystem::path downloadFolder, CqSinglePageDownloadMngr* owner);
  // Stops the downloads, writes the page store when a page was downloaded,
  // and deletes the page files and the work file.
  virtual ~CqSinglePageDownloadBookData();
  CqSinglePageDownloadBookData(const CqSinglePageDownloadBookData&) = delete;
  CqSinglePageDownloadBookData& operator=(const CqSinglePageDownloadBookData&) = delete;

  void fnSetBookId(std::u16string id);
  void fnSetServiceUrl(std::u16string url);
  void fnSetServiceUrl2(std::u16string url);
  // The page base the service named (kept in Dl.dat): a page's address is
  // the base, its name and ".tmb", and the base's server may serve pages.
  void fnSetPageUrl(std::u16string url);
  void fnSetWorkFile(std::filesystem::path path);
  // Where the rules of each page download come from (asked as each one
  // starts, so a changed setting counts from the next page); without one
  // the owning list's (the program's settings). A store with neither
  // fetches no page, and reads pages up to the default bound.
  void fnSetRulesSource(CqPageRulesSource source);
  // Empty while the object is being destroyed.
  std::u16string fnGetBookId() const;
  std::u16string fnGetServiceUrl() const;
  std::u16string fnGetServiceUrl2() const;
  std::u16string fnGetPageUrl() const;
  std::u16string fnGetPageList() const;
  std::filesystem::path fnGetPageStorePath() const { return m_strStorePath; }

  // Sets the page count; every page missing. Each page's two "~qd" file
  // names in the download folder (its download and its prepared page) are
  // made fresh when first asked for, so a book of many pages costs no file
  // work until its pages are fetched. Nor does it cost memory per page: the
  // pages' states are laid out when a page first changes (a start with many
  // unfinished books in the download list touches none of them).
  void fnInitPages(int count);
  // "|"-separated page names; an empty text changes nothing. The text is
  // kept as it is and split when a name is first wanted. An ASCII list
  // goes into `lists` when given and it has room (the books of one
  // download list share a block).
  void fnSetPageList(std::u16string text, CqLargeArena<char>* lists = nullptr);

  // Queries; an index outside 0..count-1 gives 0, empty or null.
  int fnGetPageCount() const;
  uint8_t fnGetPageState(int index) const;
  std::filesystem::path fnGetPagePath(int index) const;
  std::filesystem::path fnGetDecodedPagePath(int index) const;
  std::shared_ptr<CqMemFile> fnGetPageData(int index) const;
  std::shared_ptr<CqMemFile> fnGetDecodedPageData(int index) const;
  // Percentage of present pages (100.0 with no pages); kept for fnGetPercent.
  double fnGetPercentDone();
  double fnGetPercent() const;
  void fnSetPercent(double percent);
  // False without pages; true when every page is present.
  bool fnIsFinished() const;
  int fnFindPageByPath(const std::filesystem::path& path) const;
  // The page's name (from the page list, else P0001 for page 0...) and URL.
  std::u16string fnGetPageName(int index) const;
  std::u16string fnGetPageFileUrl(int index) const;

  // Loads a finished download (found by its download path) into memory and
  // marks the page present; -1 when unknown, unreadable, past the bound or
  // no movie.
  int fnLoadDownloadedPage(const std::filesystem::path& path);
  // Reads a file into the page's downloaded slot; the state is unchanged.
  // Throws CqFileException when the file cannot be opened; a file past the
  // bound or that is no movie is not read.
  void fnLoadPageFromFile(const std::filesystem::path& path, int index);
  // Takes over a prepared page, left positioned after its 3-byte signature.
  void fnSetDecodedPage(std::unique_ptr<CqMemFile> page, int index);

  // Asks for a page ahead of the others; a page given up earlier in this run
  // is tried again.
  void fnRequestPage(int index);
  // The page to fetch next: the oldest request for a missing page, else the
  // first missing page from `start`, else from 0; pages given up in this run
  // are passed over; -1 when none.
  int fnGetNextMissingPage(int start);
  // Starts one page download unless one runs or the book has no page
  // address: page `index` (0 when below 0), or fnGetNextMissingPage(index)
  // when that page is present, given up or waiting out a retry pause.
  void fnAddPageDownload(int index);
  // A finished transfer (on its worker thread).
  void fnOnPageDownloaded(CqDownloadThread* download) override;
  // Resumes the book: restore, then fetch the next missing page.
  void fnContinue();
  // The pulse of the page downloads on the program's clock (the dialog's
  // timer, or a test): a page past its deadline fails like a network error
  // (its transfer is dropped, nothing of it is kept), and a page whose
  // retry pause is over starts when no download runs. True while a
  // download runs or a retry waits, so the pulse is still needed.
  bool fnOnTick();

  // The page store: open, restore one page, restore all, write.
  int fnOpenPageStore();
  int fnRestoreNext();
  int fnRestoreAll();
  // Writes every page held in memory and, while the restore has not finished,
  // the stored pages not yet restored; atomically (a failed write keeps the
  // old file). False when the file could not be written.
  bool fnSavePageStore();

  // No further page starts after the current one completes.
  void fnSetStopped(bool stopped);
  bool fnIsStopped() const;
  bool fnIsDownloadRunning() const;
  bool fnHasPagesToSave() const;
  bool fnIsRestoreFinished() const;
  bool fnIsRestoring() const;
  int fnGetLastPage() const;
  // The pages completed since the last call, in the order they completed:
  // a finished-page message handled late still learns of every page, even
  // when more completed meanwhile.
  std::vector<int> fnTakeFinishedPages();
  // Whether the page was given up in this run (after kPageAttempts).
  bool fnIsPageFailed(int index) const;
  // The first retry pauses this long, each further one twice as long, on
  // the program's clock; the other pages go on meanwhile.
  void fnSetRetryPause(std::chrono::milliseconds pause);
  // A number naming this object among all page stores of the process; the
  // finished-page message carries it, so that a message arriving after the
  // store is gone names nothing.
  uint64_t fnGetSerial() const { return m_nSerial; }

 private:
  class CqPageDownload;
  friend class CqPageDownload;

  // Under m_lock.
  bool fnIsValidIndex(int index) const { return index >= 0 && index < m_nPageCount; }
  // A page's state byte: kPresent and its failed transfers in a row.
  static constexpr uint8_t kPresent = 0x80;
  static constexpr uint8_t kFailureMask = 0x7F;
  uint8_t fnStateLocked(size_t index) const { return index < m_arrStates.size() ? m_arrStates[index] : 0; }
  bool fnIsPresentLocked(size_t index) const { return (fnStateLocked(index) & kPresent) != 0; }
  int fnFailuresLocked(size_t index) const { return fnStateLocked(index) & kFailureMask; }
  // The page's state to change, the states laid out on first use; `index`
  // is a valid one.
  uint8_t& fnStateForChangeLocked(size_t index);
  void fnMarkPresentLocked(size_t index);
  void fnSetFailuresLocked(size_t index, int failures);
  int fnNextMissingLocked(int start);
  // Creates the download under `rules`; true when one was started.
  bool fnAddPageDownloadLocked(int index, const CqPageRules& rules);
  // Whether page `i` is to be fetched now: missing, not given up and not
  // waiting out a retry pause.
  bool fnIsWantedLocked(int i, uint64_t now) const;
  // The running download's page failed: counted, its retry set after a
  // pause (or given up) and the next page started. True when it was
  // given up.
  bool fnFailCurrentLocked(int index, const CqPageRules& rules);
  // Whether the pulse has something to do now: the running page is past its
  // deadline, or a retry's pause is over while nothing runs.
  bool fnTickDueLocked(uint64_t now) const;
  // The rules now: the store's source, else its list's (asked outside the
  // lock; the settings' file may be read).
  CqPageRules fnRules() const;
  // The bound of a page: the rules' or the default.
  uint64_t fnMaxPageBytes() const;
  void fnEndRestoreLocked();
  int fnFindPageByPathLocked(const std::filesystem::path& path) const;
  // A downloaded page file read into memory (no lock needed); null when
  // unreadable, past `maxBytes` or no movie.
  static std::shared_ptr<CqMemFile> fnReadDownloadedPage(const std::filesystem::path& path, uint64_t maxBytes);
  // Puts a page read by fnReadDownloadedPage in the slot its path names and
  // marks it present; the slot's old page is left in `page`. -1 when the
  // path names no page or the page is null.
  int fnPublishDownloadedPageLocked(const std::filesystem::path& path, std::shared_ptr<CqMemFile>& page);
  // The page's path in the list `list` names, its name made (outside the
  // lock) on first use; the lock is not held by the caller.
  std::filesystem::path fnPathOf(std::unique_ptr<CqSingleBookData> CqSinglePageDownloadBookData::*list,
                                 int index) const;
  std::u16string fnGetPageNameLocked(int index) const;
  // Splits the page list into m_arrPageNameStarts unless done.
  void fnSplitPageListLocked() const;
  // The page's path in `paths`, its name made on first use; empty for an
  // index outside the pages or when no name could be made.
  const std::filesystem::path& fnPathLocked(CqSingleBookData& paths, int index) const;
  void fnPruneDownloadsLocked();
  // A transfer that failed (on its worker thread).
  void fnOnPageFailed(CqPageDownload* download);
  // The program's clock.
  static uint64_t fnNow();
  void fnTellOwner();

  mutable std::mutex m_lock;
  bool m_bDestroying = false;
  CqSinglePageDownloadMngr* m_pOwner = nullptr;
  std::unique_ptr<CqSingleBookData> m_arrPagePaths;
  std::unique_ptr<CqSingleBookData> m_arrDecodedPaths;
  int m_nPageCount = 0;
  // One byte per page (see kPresent), or empty while no page has changed
  // since fnInitPages: every page missing, none failed.
  std::vector<uint8_t> m_arrStates;
  int m_nPresent = 0;  // pages whose state has kPresent
  std::vector<int> m_arrRequests;
  // Where each page's name begins in m_strPageList (page i's name runs to
  // the "|" before the next one; the last to the end of the text); made
  // when a name is first wanted.
  mutable std::vector<size_t> m_arrPageNameStarts;
  mutable bool m_bPageListSplit = true;
  // The page list text: one byte a unit when every unit is ASCII
  // (m_bPageListAscii), else as given.
  bool m_bPageListAscii = false;
  std::shared_ptr<const char> m_pPageListAscii;
  size_t m_nPageListAscii = 0;
  std::string_view fnAsciiPageListLocked() const { return {m_pPageListAscii.get(), m_nPageListAscii}; }
  std::u16string m_strPageList;
  std::u16string m_strBookId;
  std::u16string m_strServiceUrl;
  std::u16string m_strServiceUrl2;
  std::u16string m_strPageUrl;
  std::filesystem::path m_strDownloadFolder;
  // The page-store file being restored (shared with a restore copying a
  // page out of it) and where its next unrestored record begins.
  std::shared_ptr<const std::vector<uint8_t>> m_pRestore;
  size_t m_nRestoreAt = 0;
  uint64_t m_nRestoreMaxBytes = 0;  // records past it are passed over
  // Held through a whole save of the page-store file (never with m_lock
  // waited for while the file is read or written).
  std::mutex m_saveLock;
  std::filesystem::path m_strStorePath;
  std::filesystem::path m_strWorkFile;
  bool m_bRestoreFinished = false;
  bool m_bRestoring = false;
  bool m_bStopped = false;
  bool m_bDownloadRunning = false;
  bool m_bPagesToSave = false;
  int m_nLastPage = -1;
  std::vector<int> m_arrFinished;  // completed, not yet taken by the dialog
  double m_dblPercent = 0.0;
  std::vector<std::shared_ptr<CqMemFile>> m_arrPages;
  std::vector<std::shared_ptr<CqMemFile>> m_arrDecodedPages;
  std::vector<std::unique_ptr<CqDownloadThread>> m_arrDownloads;
  // The download whose page counts (the running one); a transfer dropped
  // at its deadline is no longer it, and what it reports is ignored.
  CqPageDownload* m_pCurrent = nullptr;
  uint64_t m_nCurrentStart = 0;       // when it started (program clock)
  uint32_t m_nCurrentDeadlineMs = 0;  // its rules' deadline
  // Pages waiting out a retry pause: when each may start again.
  std::map<int, uint64_t> m_retryAt;
  CqPageRulesHolder m_rules;
  std::chrono::milliseconds m_retryPause{1000};
  uint64_t m_nSerial;
};
