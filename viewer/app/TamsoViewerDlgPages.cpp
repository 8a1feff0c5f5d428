// Page delivery: the open book's pages made available as files for the reader
// movies, the page-download list of online books, the page-restore thread and
// the finished-page message.
//
// The restore thread works on the store it was started with, which stays
// alive while it runs: every path that ends a store's life (closing the
// list, shutting down) stops and joins the thread first. The thread never
// touches the dialog's own members; it tells the interface thread that it
// ended by a task posted to the dialog's window.
#include <atomic>
#include <cstdio>
#include <thread>

#include "app/App.h"
#include "app/TamsoViewerDlg.h"
#include "net/SinglePageDownloadMngr.h"
#include "platform/EventLoop.h"
#include "platform/File.h"
#include "platform/Files.h"
#include "platform/Text.h"

struct CqTamsoViewerDlg::CqPageThreads {
  std::thread m_restore;
  std::atomic<bool> m_bStop{false};
  // Counts the restore threads started: the end of one that was joined
  // already (a book opened meanwhile) must not touch its successor.
  uint64_t m_nRestores = 0;
  // The page downloads of the open book have been started (timer 3016's
  // request); until then a page request only queues its pages.
  bool m_bDownloadsStarted = false;
  // Timer 3023 runs (set again while running, it would start over and never
  // fire while pages keep coming).
  bool m_bTicking = false;
};

namespace {

// The page downloads' pulse: deadlines and retry pauses.
constexpr uintptr_t kPageTickTimer = 3023;
constexpr uint32_t kPageTickMs = 1000;

std::u16string fnDecimal(int value) { return fnUtf8ToUtf16(std::to_string(value)); }

// The page number of a request: the argument as a decimal number (leading
// blanks and a sign allowed, as the movies send it); 0 when it is none.
int fnPageArgument(const std::u16string& args) {
  const std::string text = fnUtf16ToUtf8(args);
  try {
    return std::stoi(text);
  } catch (const std::exception&) {
    return 0;
  }
}

// The page's prepared form: a copy of its downloaded data.
std::unique_ptr<CqMemFile> fnPreparedCopy(const CqMemFile& page) {
  return std::make_unique<CqMemFile>(page.fnData(), 1024);
}

// Prepares page n of the store in memory and, unless noWrite, writes its
// cache file. `wasPrepared` tells whether prepared data existed already;
// `cacheReady` whether the page's cache file is in place (found there or
// written now).
bool fnPrepareStorePage(CqSinglePageDownloadBookData& store, int n, bool noWrite, bool* wasPrepared,
                        bool* cacheReady = nullptr) {
  if (wasPrepared) *wasPrepared = false;
  if (cacheReady) *cacheReady = false;
  if (n < 0 || n > store.fnGetPageCount()) return false;
  if (store.fnGetPageState(n) != 1) return true;
  // Only a page whose file is written needs its cache name (making one
  // costs file work).
  const std::filesystem::path cache = noWrite ? std::filesystem::path() : store.fnGetDecodedPagePath(n);
  if (auto prepared = store.fnGetDecodedPageData(n)) {
    if (wasPrepared) *wasPrepared = true;
    if (noWrite || cache.empty()) return true;
    if (!fnFileExists(cache)) CqTamsoViewerDlg::fnWriteHiddenFile(*prepared, cache);
    if (cacheReady) *cacheReady = true;
    return true;
  }
  auto data = store.fnGetPageData(n);
  if (!data) return true;
  auto copy = fnPreparedCopy(*data);
  if (!noWrite && !cache.empty()) {
    CqTamsoViewerDlg::fnWriteHiddenFile(*copy, cache);
    if (cacheReady) *cacheReady = true;
  }
  store.fnSetDecodedPage(std::move(copy), n);
  return true;
}

}  // namespace

// ---------------------------------------------------------- the page list

void CqTamsoViewerDlg::fnCreatePageDownloadList() {
  if (m_pPageDownloadList) return;
  if (!m_pPageThreads) m_pPageThreads = std::make_shared<CqPageThreads>();
  const CqHwnd hWnd = fnGetSafeHwnd();
  // Finished pages come back as a message to this window, never as a call.
  m_pPageDownloadList = new CqSinglePageDownloadMngr(
      theApp.fnGetFsPath(kPathBookshelf), std::filesystem::path(m_strTempPath),
      [hWnd](uintptr_t wParam, intptr_t lParam) {
        CqEventLoop::fnGet().fnPostMessage(hWnd, WM_PAGE_DOWNLOADED, wParam, lParam);
      });
}

void CqTamsoViewerDlg::fnDeletePageDownloadList() {
  // The restore thread works on a store of the list: it ends first.
  fnStopPageThreads();
  m_pPageStore = nullptr;
  delete m_pPageDownloadList;  // writes Dl.dat and every page store
  m_pPageDownloadList = nullptr;
  // A pulse still set finds no list and rests; a new list's first page
  // sets it again.
  if (m_pPageThreads) m_pPageThreads->m_bTicking = false;
}

void CqTamsoViewerDlg::fnResumeAllPageDownloads() {
  if (!m_pPageDownloadList) return;
  m_pPageDownloadList->fnResumeAll();
  fnWatchPageDownloads();
}

void CqTamsoViewerDlg::fnWatchPageDownloads() {
  if (!m_pPageThreads || m_pPageThreads->m_bTicking || !fnIsCreated()) return;
  m_pPageThreads->m_bTicking = fnSetTimer(kPageTickTimer, kPageTickMs);
}

void CqTamsoViewerDlg::fnOnPageTick() {
  if (m_pPageDownloadList && m_pPageDownloadList->fnOnTick()) return;
  // Nothing runs and no retry waits: the pulse rests until a page starts.
  fnKillTimer(kPageTickTimer);
  if (m_pPageThreads) m_pPageThreads->m_bTicking = false;
}

bool CqTamsoViewerDlg::fnIsPageStoreReady() {
  return m_pPageStore && m_pPageStore->fnIsRestoreFinished() && m_hRestoreThread == kNoThread;
}

void CqTamsoViewerDlg::fnStartNextPageThread() {
  // Starting a page download does not block (the download has a worker of
  // its own), so the request runs here rather than on a thread of its own.
  fnRequestNextPage();
}

void CqTamsoViewerDlg::fnRequestNextPage() {
  if (!m_pPageStore) return;
  if (m_pPageThreads) m_pPageThreads->m_bDownloadsStarted = true;
  m_pPageStore->fnAddPageDownload(-1);
  fnSetTimer(3014, 1000);
  fnWatchPageDownloads();
}

void CqTamsoViewerDlg::fnStopPageThreads() {
  if (!m_pPageThreads) return;
  m_pPageThreads->m_bStop = true;
  if (m_pPageThreads->m_restore.joinable()) m_pPageThreads->m_restore.join();
  m_hRestoreThread = kNoThread;
  m_hNextPageThread = kNoThread;
}

void CqTamsoViewerDlg::fnPageDownloadStep() {
  // A book whose download stopped (selected away and back, or a page given
  // up and asked for again) goes on from the page the reader waits for.
  if (!m_pPageStore || m_pPageStore->fnIsDownloadRunning() || !m_pPageStore->fnIsRestoreFinished()) return;
  if (m_pPageStore->fnGetNextMissingPage(std::max(m_nLastRequestedPage, 0)) < 0) {
    fnKillTimer(3014);
    return;
  }
  m_pPageStore->fnAddPageDownload(m_nLastRequestedPage >= 0 ? m_nLastRequestedPage : -1);
  fnWatchPageDownloads();
}

// ------------------------------------------------------ the restore thread

void CqTamsoViewerDlg::fnStartPageRestoreThread() {
  // A book is being opened: its downloads wait for timer 3016.
  if (!m_pPageThreads) m_pPageThreads = std::make_shared<CqPageThreads>();
  m_pPageThreads->m_bDownloadsStarted = false;
  if (!m_pPageStore || m_pPageStore->fnIsRestoring()) return;
  fnStopPageThreads();
  m_pPageThreads->m_bStop = false;
  m_hRestoreThread = 1;
  CqSinglePageDownloadBookData* store = m_pPageStore;
  auto threads = m_pPageThreads;
  const uint64_t restore = ++threads->m_nRestores;
  const CqHwnd hWnd = fnGetSafeHwnd();
  // Work in flight until the thread has posted its end: a loop waiting for
  // input waits for the restore first.
  auto work = std::make_shared<CqPendingWork>();
  threads->m_restore = std::thread([this, store, threads, restore, hWnd, work]() mutable {
    fnPageRestoreThread(store);
    CqEventLoop::fnGet().fnPostTask(hWnd, [this, threads, restore] {
      if (threads->m_nRestores != restore) return;  // joined already, a newer one runs
      if (threads->m_restore.joinable()) threads->m_restore.join();
      m_hRestoreThread = kNoThread;
    });
    work.reset();
  });
}

void CqTamsoViewerDlg::fnEndPageRestore() {
  // The thread sees it at its next pass and ends on its own.
  if (m_pPageThreads) m_pPageThreads->m_bStop = true;
}

void CqTamsoViewerDlg::fnPageRestoreThread(CqSinglePageDownloadBookData* store) {
  auto threads = m_pPageThreads;
  if (!store->fnIsRestoreFinished()) store->fnOpenPageStore();
  // Stored pages are prepared in memory only; files are written when the
  // reader asks. A record past the page count is passed over by the store.
  // No pause between pages: on a busy machine each yield gave the processor
  // away for a time slice, and the reader's asks for pages not restored yet
  // went to the page server instead.
  // Each restored page's cache name is made here as well (a name costs a
  // file made and removed), so that the reader's first ask for the page
  // only writes its file.
  while (!store->fnIsRestoreFinished() && !threads->m_bStop) {
    const int index = store->fnRestoreNext();
    if (index < 0) continue;
    fnPrepareStorePage(*store, index, true, nullptr);
    store->fnGetDecodedPagePath(index);
  }
}

// ------------------------------------------------------ answering requests

void CqTamsoViewerDlg::fnAnswerPageRequest(const std::u16string& args, bool as3) {
  int n = fnPageArgument(args);
  if (as3 && n > 0) --n;
  if (fnCheckPageIsReady(n)) {
    if (as3) {
      fnInvoke(m_flashReaderAS3, u"fnPageFinish", {args});
    } else {
      m_flashReader.SetVariable(u"m_nPageFinishNum", args);
      m_flashReader.TPlay(u"Page_Finish");
    }
    return;
  }
  if (as3) fnInvoke(m_flashReaderAS3, u"fnPageNotReady", {args});
  if (!m_pPageStore) return;
  m_pPageStore->fnRequestPage(n);
  m_pPageStore->fnRequestPage(n + 1);
  m_nLastRequestedPage = n;
  // The request only queues: timer 3016 starts the book's downloads. Once
  // it has, downloads that stopped because every missing page was given up
  // go on with the waited page.
  if (m_pPageThreads && m_pPageThreads->m_bDownloadsStarted && fnIsPageStoreReady() &&
      !m_pPageStore->fnIsDownloadRunning())
    fnRequestNextPage();
}

bool CqTamsoViewerDlg::fnCheckPageIsReady(int page) {
  if (!m_pPageStore) return m_pSingleBook ? fnCheckPageIsReadySingleBook(page) : true;
  if (m_pPageStore->fnGetPageState(page) != 1) return false;
  // Ready only when the reader can load the file: a page whose cache file
  // has no name or could not be written is not ready. The file is written
  // whole before the preparation returns and nothing else writes it, so its
  // word tells; the interface thread never waits for it.
  bool cacheReady = false;
  fnPrepareStorePage(*m_pPageStore, page, false, nullptr, &cacheReady);
  return cacheReady;
}

bool CqTamsoViewerDlg::fnCheckPageIsReadySingleBook(int page) { return fnCheckSinglePageFile(page); }

bool CqTamsoViewerDlg::fnCheckSinglePageFile(int page) {
  if (!m_pSingleBook) return false;
  return !m_pSingleBook->fnWritePageFile(page).empty();
}

bool CqTamsoViewerDlg::fnPreparePage(int page, bool noWrite) {
  if (!m_pPageStore) return false;
  return fnPrepareStorePage(*m_pPageStore, page, noWrite, nullptr);
}

bool CqTamsoViewerDlg::fnExtractPage(CqSinglePageDownloadBookData* store, int page) {
  if (!store) return false;
  bool wasPrepared = false;
  fnPrepareStorePage(*store, page, false, &wasPrepared);
  return wasPrepared;
}

void CqTamsoViewerDlg::fnWriteHiddenFile(CqMemFile& file, const std::filesystem::path& path) {
  if (fnFileExists(path)) {
    fnSetFileAttributes(path, kFileAttributeNormal);
    fnDeleteFile(path);
  }
  // Written in place, with no file beside it to rename: the reader loads
  // the file only when told, after this returns, so it never sees half a
  // page. A write that fails takes what it wrote away; a run cut short
  // mid-write leaves a temporary file whose name is never handed out again
  // and which the next start removes. A cache file is made again from
  // memory whenever needed: no disk flush.
  try {
    CqFile out(path, CqFile::modeCreate | CqFile::modeWrite);
    const auto bytes = file.fnData();
    out.fnWrite(bytes.data(), bytes.size());
    out.fnClose();
  } catch (...) {
    fnDeleteFile(path);
    throw;
  }
  fnSetFileAttributes(path, kFileAttributeHidden | kFileAttributeNotContentIndexed);
}

// ------------------------------------------------ the finished-page message

void CqTamsoViewerDlg::fnOnPageDownloaded(uintptr_t wParam, intptr_t lParam) {
  if (wParam != 1 || !m_pPageDownloadList) return;
  // The message names the store by number: one gone since names nothing.
  CqSinglePageDownloadBookData* store = m_pPageDownloadList->fnFromMessage(lParam);
  if (!store) return;
  // The next page is on its way (or a retry waits): its pulse runs.
  fnWatchPageDownloads();
  try {
    // Every page completed since the last message: a message handled late
    // (more pages came meanwhile) still announces each page once.
    const std::u16string bookId = store->fnGetBookId();
    for (const int n : store->fnTakeFinishedPages()) {
      const std::filesystem::path temp = store->fnGetPagePath(n);
      if (!bookId.empty() && bookId == m_strBookId) {
        for (int load = 0; load < 11 && !store->fnGetPageData(n) && !temp.empty() && fnFileExists(temp); ++load)
          store->fnLoadPageFromFile(temp, n);
        if (auto data = store->fnGetPageData(n)) store->fnSetDecodedPage(fnPreparedCopy(*data), n);
        if (!temp.empty()) fnDeleteFile(temp);
        if (m_flashReader.fnIsCreated()) {
          fnExtractPage(store, n);
          m_flashReader.SetVariable(u"m_nPageFinishNum", fnDecimal(n));
          m_flashReader.TPlay(u"Page_Finish");
        }
      } else if (!temp.empty()) {
        fnDeleteFile(temp);
      }
    }
    char rate[32];
    std::snprintf(rate, sizeof rate, "%.2f", store->fnGetPercentDone());
    fnCallUpdateDownloadDisplay(bookId, fnUtf8ToUtf16(rate));
  } catch (const CqException&) {
    fnCloseProgress();
  }
}
