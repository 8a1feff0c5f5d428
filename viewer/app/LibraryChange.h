// A change of the library made by the main dialog (books added from disk or
// from a hand-off, a book deleted), made safe against the program being
// killed half-way: each book's entry goes to the library's journal
// (library/LibraryJournal.h) before its first file is written, and when the
// change ends the book is settled (whole, or none of it), the personal
// shelves and User.dat are saved, and only then does the entry go.
//
// One object per command or hand-off; it finishes when it goes (also when
// an exception ends the command). Changes may nest (replacing a book
// deletes it first): each settles and saves its own books.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "library/LibraryJournal.h"

class CqTamsoViewerDlg;

class CqLibraryChange {
 public:
  explicit CqLibraryChange(CqTamsoViewerDlg& dlg);
  ~CqLibraryChange();
  CqLibraryChange(const CqLibraryChange&) = delete;
  CqLibraryChange& operator=(const CqLibraryChange&) = delete;

  // A book about to come in, before its first file is written: nothing
  // when the library holds it already (its record; for a book without one,
  // its stored copy). Of the names made from the id, those not on disk now
  // are the change's.
  void fnBeginAdd(const std::u16string& id, const std::u16string& shelf, const std::u16string& storedCopy,
                  bool shelfOnly = false);
  // A book about to be deleted, with its record's files.
  void fnBeginDelete(const std::u16string& id);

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

  // Settles the books begun, saves the shelves and User.dat and ends the
  // entries (an entry whose save failed stays for the next start). Nothing
  // when nothing was begun; a second call does nothing.
  void fnFinish();

  // At start-up, before anything else touches the library: reads the
  // personal shelves and settles what changes of an earlier run left in the
  // journal.
  static void fnSettleUnfinished(CqTamsoViewerDlg& dlg);

 private:
  CqTamsoViewerDlg& m_dlg;
  CqLibraryJournal m_journal;
  std::vector<CqLibraryChangeEntry> m_arrEntries;
};
