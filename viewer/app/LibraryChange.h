// A change of the library made by the main dialog (books added from disk or
// from a hand-off, a book deleted), made safe against the program being
// killed half-way: each book's entry goes to the library's journal
// (library/LibraryJournal.h) before its first file is written, and when the
// change ends the book is settled (whole, or none of it), the personal
// shelves and User.dat are saved, and only then does the entry go.
//
// One object per command or hand-off; it finishes when it goes (also when
// an exception ends the command). A change begun while another is under way
// (replacing a book deletes it first; each book of a list is added on its
// own) is part of that one: the command's outermost change settles every
// book and saves the shelves and User.dat once, so a list of books costs
// one save, and a save that fails is shown once.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "library/LibraryJournal.h"

class CqTamsoViewerDlg;

class CqLibraryChange {
 public:
  // `pendingList`: the books come from a pending list, which a start after
  // a kill adds again (their entries say so).
  explicit CqLibraryChange(CqTamsoViewerDlg& dlg, bool pendingList = false);
  ~CqLibraryChange();
  CqLibraryChange(const CqLibraryChange&) = delete;
  CqLibraryChange& operator=(const CqLibraryChange&) = delete;

  // A book about to come in, before its first file is written: nothing
  // when the library holds it already (its record; for a book without one,
  // its stored copy). Of the names made from the id, those not on disk now
  // are the change's.
  void fnBeginAdd(const std::u16string& id, const std::u16string& shelf, const std::u16string& storedCopy,
                  bool shelfOnly = false);
  // A book about to be deleted, with its record's files (a .tme book: its
  // stored copy, fnTmeCopyOf).
  void fnBeginDelete(const std::u16string& id);
  // A .tme book has no record: its stored copy "<id>.tme" is the book. Its
  // path when it is a file in the bookshelf folder that is no other book's.
  static std::optional<std::filesystem::path> fnTmeCopyOf(const std::u16string& id);

  // True, after the message (`shownPath` and text 458), when writing
  // `names` for the new book `id` would replace a file of another book of
  // the catalogue (a package whose id is another's id + "_Big" would take
  // that book's cover for its stored copy).
  bool fnRefuseTakenNames(const std::u16string& shownPath, const std::u16string& id,
                          const std::vector<std::u16string>& names);

  // Installs a package that comes into the library (fnImportBookPackage):
  // a new book whose files would replace another book's is refused before
  // anything is written; a new book is begun (shelf, stored copy: the
  // package's name in the bookshelf folder, id + ".tmb" unless given); then
  // `onChecked` runs with the id. `shownPath` names the package in the
  // refusal (the path itself unless given).
  enum class EInstall { installed, refused, failed };
  EInstall fnInstallPackage(const std::u16string& path, std::u16string& outName, const std::u16string& shelf,
                            const std::u16string& shownPath = {}, const std::u16string& storedCopy = {},
                            const std::function<void(const std::u16string& id)>& onChecked = {});

  // The pending list (Uab.dat, Uab.txt) the change adds: it is removed,
  // the removal on the device, once the shelves and User.dat keep its books
  // and before their entries end. So a kill or a power cut leaves either
  // the list, which the next start adds again, or every book of it whole.
  // A save that fails keeps it.
  void fnRemoveListWhenKept(std::filesystem::path list) { fnKeeper().m_pathPendingList = std::move(list); }

  // The shelves, or what User.dat holds, changed meanwhile (a book put on a
  // shelf, a book closed): they are saved when the change ends.
  void fnShelvesChanged() { fnKeeper().m_bShelvesChanged = true; }
  void fnUserDataChanged() { fnKeeper().m_bUserDataChanged = true; }
  // A file of the change could not be saved (a stored copy whose name the
  // device did not flush, say): its entries and pending list stay for the
  // next start, as when its own saves fail.
  void fnSaveFailed() { fnKeeper().m_bSaveFailed = true; }

  // Settles the books begun, saves the shelves and User.dat, removes the
  // pending list and ends the entries (an entry whose save failed stays for
  // the next start, until a later change of its book supersedes it).
  // Nothing for a change that is part of another. A change begun while this
  // one finishes (from a box it shows) is not part of it: it settles and
  // saves its own books. A second call does nothing.
  void fnFinish();

  // At start-up, before anything else touches the library: reads the
  // personal shelves and settles what changes of an earlier run left in the
  // journal. The books of a pending list kept whole go to
  // m_arrPendingListKept.
  static void fnSettleUnfinished(CqTamsoViewerDlg& dlg);

 private:
  // The change that keeps the entries: the outermost one.
  CqLibraryChange& fnKeeper() { return m_pOuter ? *m_pOuter : *this; }
  void fnBegin(CqLibraryChangeEntry entry);

  CqTamsoViewerDlg& m_dlg;
  CqLibraryChange* m_pOuter;  // the change this one is part of; null for the outermost
  CqLibraryJournal m_journal;
  std::vector<CqLibraryChangeEntry> m_arrEntries;
  bool m_bPendingList;
  std::filesystem::path m_pathPendingList;
  bool m_bShelvesChanged = false;
  bool m_bUserDataChanged = false;
  bool m_bSaveFailed = false;
};
