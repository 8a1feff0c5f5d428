// The page-download list: the page stores of the online books, the one book
// allowed to download, the finished-page message to the main window, and
// Dl.dat, which keeps the unfinished books from one run to the next.
//
// Dl.dat (archive: little-endian, archive texts): "TamsoViewer", version u32
// (1, 0x10001 or 0x20001; written 0x20001), count u32, then per book: id,
// percentage (double), and from 0x10001 the page count (u32) and the page
// URL base, from 0x20001 the page list text.
//
// Threads: the book array changes on the interface thread only; workers call
// fnOnBookProgress, which reads the book and changes the display records
// under the list's lock. A book is destroyed outside that lock, since its
// destruction waits for its workers, which may be waiting for the lock.
//
// The finished-page message is WM_USER+2 with wParam 1 and lParam the book's
// serial number; fnFromMessage turns it back into the book, or null when the
// book has gone since.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "net/SinglePageDownloadBookData.h"

class CqArchive;

// One book as Dl.dat stores it.
struct CqDownloadListEntry {
  std::u16string m_strBookId;
  double m_dblPercent = 0.0;
  uint32_t m_nPageCount = 0;
  std::u16string m_strPageUrl;
  std::u16string m_strPageList;
  uint32_t m_nVersion = 0;  // the list's version the entry was read from
};

class CqSinglePageDownloadMngr {
 public:
  static constexpr uint32_t kPageFinishedMessage = 0x0402;  // WM_USER+2
  static constexpr uint32_t kDlDatVersion = 0x20001;

  // Posts the finished-page message (wParam, lParam); by default to the
  // event loop's main window.
  using CqPoster = std::function<void(uintptr_t wParam, intptr_t lParam)>;

  // Loads Dl.dat from the data folder.
  CqSinglePageDownloadMngr(std::filesystem::path dataFolder, std::filesystem::path downloadFolder,
                           CqPoster poster = {});
  // Writes Dl.dat, stops every book and destroys them (each writes its page
  // store when it downloaded pages).
  ~CqSinglePageDownloadMngr();
  CqSinglePageDownloadMngr(const CqSinglePageDownloadMngr&) = delete;
  CqSinglePageDownloadMngr& operator=(const CqSinglePageDownloadMngr&) = delete;

  // The book's page store, made when needed; selects it (every other book
  // stops after its current page). Null for an id that cannot name files.
  CqSinglePageDownloadBookData* fnGetBookData(std::u16string_view bookId);
  // Stops and destroys the book (writing its page store); its entry stays
  // empty.
  void fnRemoveBook(std::u16string_view bookId);
  // The book with that id, or null; changes nothing.
  CqSinglePageDownloadBookData* fnFindBook(std::u16string_view bookId) const;
  // The book a finished-page message names, or null when it is gone.
  CqSinglePageDownloadBookData* fnFromMessage(intptr_t lParam) const;
  // Posts the finished-page message; a finished book leaves the display.
  void fnOnBookProgress(CqSinglePageDownloadBookData* book);
  // fnContinue for every book.
  void fnResumeAll();
  // fnOnTick for every book (the page deadlines and retry pauses, on the
  // program's clock); true while one still needs it.
  bool fnOnTick();
  // The rules of the books' page downloads, by default from the program's
  // settings (CqServiceSettings: the allowed hosts, PageTimeout,
  // PageMaxBytes) as each page starts; a store's own source goes first.
  // Each book adds the server of its own page base to the hosts.
  void fnSetRulesSource(CqPageRulesSource source);
  CqPageRules fnPageRules() const;
  // Writes Dl.dat (the unfinished books); a failure, memory's included,
  // keeps the old file and is silent.
  void fnSaveDownloadList();
  // Adds Dl.dat's books to the list; false when it is missing or foreign,
  // or could not be read to its end (cut, damaged, or memory ran out), the
  // books read until then kept.
  bool fnLoadDownloadList();

  std::vector<CqSinglePageDownloadBookDataDisplayData> fnGetDisplayData() const;
  // Book entries, empty ones included.
  size_t fnGetBookCount() const;
  std::filesystem::path fnGetDlDatPath() const { return m_strDataFolder / "Dl.dat"; }

  uint64_t fnNextSerial();

  // Dl.dat's content: the entries it holds, up to where it is cut or damaged
  // or memory ran out (`complete` says whether it was read to its end).
  // False for a file of another program or version. Entries whose id cannot
  // name files or whose page count no book has are left out.
  static bool fnReadDownloadList(CqArchive& ar, std::vector<CqDownloadListEntry>& entries, bool& complete);
  // The same, each entry handed to `take` as it is read.
  static bool fnReadDownloadList(CqArchive& ar, const std::function<void(CqDownloadListEntry&&)>& take,
                                 bool& complete);
  static void fnWriteDownloadList(CqArchive& ar, const std::vector<CqDownloadListEntry>& entries);

 private:
  std::vector<CqSinglePageDownloadBookData*> fnLiveBooks() const;

  mutable std::mutex m_lock;
  std::vector<CqSinglePageDownloadBookDataDisplayData> m_arrDisplayData;
  std::vector<std::unique_ptr<CqSinglePageDownloadBookData>> m_arrBooks;
  std::filesystem::path m_strDataFolder;
  std::filesystem::path m_strDownloadFolder;
  CqPoster m_poster;
  CqPageRulesHolder m_rules;
  uint64_t m_nNextSerial = 1;
};
