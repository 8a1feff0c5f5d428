#include "app/LibraryChange.h"

#include <algorithm>
#include <exception>

#include "app/App.h"
#include "app/TamsoViewerDlg.h"
#include "library/BookId.h"
#include "platform/Files.h"

namespace {

// Until the application has its folders nothing of the library is read or
// written (never relative to the current folder).
bool fnHasBookshelf() { return !theApp.fnGetPath(kPathBookshelf).empty(); }

// After books were settled: the shelves and the list files follow (the
// others come with User.dat), and the shelf display when the library is up.
void fnKeepSettled(CqTamsoViewerDlg& dlg, bool display) {
  dlg.fnSavePersonalShelves();
  CqBookshelfMngr& catalogue = theApp.m_BookshelfMngr;
  if (!catalogue.fnSaveMenuDat()) dlg.fnReportUnsavedFile(catalogue.fnGetMenuDatPath());
  const std::filesystem::path list = dlg.fnGetShelfListPath();
  if (!list.empty() && !dlg.m_PersonalShelves.fnExportBookshelf(list)) dlg.fnReportUnsavedFile(list);
  if (display) dlg.fnCallLoadBookshelf();
}

}  // namespace

CqLibraryChange::CqLibraryChange(CqTamsoViewerDlg& dlg)
    : m_dlg(dlg), m_journal(theApp.fnGetFsPath(kPathBookshelf)) {}

CqLibraryChange::~CqLibraryChange() {
  try {
    fnFinish();
  } catch (const std::exception&) {
    // What could not be settled now is settled at the next start.
  }
}

void CqLibraryChange::fnBeginAdd(const std::u16string& id, const std::u16string& shelf,
                                 const std::u16string& storedCopy, bool shelfOnly) {
  CqBookshelfMngr& catalogue = theApp.m_BookshelfMngr;
  const auto stored = catalogue.fnBookFile(storedCopy);
  if (!fnHasBookshelf() || !fnIsValidBookId(id) || !stored) return;
  if (shelfOnly ? fnFileExists(*stored) : catalogue.fnFindBook(id) != nullptr) return;
  CqLibraryChangeEntry entry{CqLibraryChangeEntry::kAdd, id, shelf, storedCopy, shelfOnly, {}};
  std::vector<std::u16string> names = CqBookshelfMngr::fnNamesOfId(id);
  if (std::find(names.begin(), names.end(), storedCopy) == names.end()) names.push_back(storedCopy);
  for (std::u16string& name : names)
    if (const auto path = catalogue.fnBookFile(name); path && !fnFileExists(*path))
      entry.m_arrFiles.push_back(std::move(name));
  // Written before the first file: a journal that cannot be written only
  // costs the safety net, never the book.
  m_journal.fnBegin(entry);
  const auto same = std::find_if(m_arrEntries.begin(), m_arrEntries.end(), [&](const CqLibraryChangeEntry& e) {
    return e.m_nKind == entry.m_nKind && e.m_strId == entry.m_strId;
  });
  if (same == m_arrEntries.end()) m_arrEntries.push_back(std::move(entry));
}

void CqLibraryChange::fnBeginDelete(const std::u16string& id) {
  if (!fnHasBookshelf() || !fnIsValidBookId(id)) return;
  CqLibraryChangeEntry entry{CqLibraryChangeEntry::kDelete, id, {}, {}, false,
                             theApp.m_BookshelfMngr.fnGetBookFiles(id)};
  m_journal.fnBegin(entry);
  m_arrEntries.push_back(std::move(entry));
}

bool CqLibraryChange::fnRefuseTakenNames(const std::u16string& shownPath, const std::u16string& id,
                                         const std::vector<std::u16string>& names) {
  const CqBookshelfMngr& catalogue = theApp.m_BookshelfMngr;
  if (catalogue.fnFindBook(id)) return false;  // the book's own files, written again
  const bool taken = std::any_of(names.begin(), names.end(),
                                 [&](const std::u16string& name) { return catalogue.fnIsFileOfOtherBook(name, id); });
  if (!taken) return false;
  m_dlg.fnShowMessage(shownPath + theApp.fnLoadLangString(458));
  return true;
}

CqLibraryChange::EInstall CqLibraryChange::fnInstallPackage(const std::u16string& path, std::u16string& outName,
                                                            const std::u16string& shelf,
                                                            const std::u16string& shownPath,
                                                            const std::u16string& storedCopy,
                                                            const std::function<void(const std::u16string& id)>& onChecked) {
  bool refused = false;
  const bool installed = m_dlg.fnImportBookPackage(
      path, outName, false, [&](const std::u16string& id, const std::vector<std::u16string>& sideFiles) {
        const std::u16string stored = storedCopy.empty() ? id + u".tmb" : storedCopy;
        std::vector<std::u16string> names = sideFiles;
        names.push_back(stored);
        if (fnRefuseTakenNames(shownPath.empty() ? path : shownPath, id, names)) {
          refused = true;
          return false;
        }
        fnBeginAdd(id, shelf, stored);
        if (onChecked) onChecked(id);
        return true;
      });
  return installed ? EInstall::installed : refused ? EInstall::refused : EInstall::failed;
}

void CqLibraryChange::fnFinish() {
  if (m_arrEntries.empty()) return;
  std::vector<CqLibraryChangeEntry> entries;
  entries.swap(m_arrEntries);
  bool changed = false, shelves = false;
  for (const CqLibraryChangeEntry& entry : entries) {
    changed |= CqLibraryJournal::fnSettle(entry, theApp.m_BookshelfMngr, m_dlg.m_PersonalShelves);
    shelves |= entry.m_nKind == CqLibraryChangeEntry::kDelete || !entry.m_strShelf.empty();
  }
  if (changed) fnKeepSettled(m_dlg, true);
  else if (shelves) m_dlg.fnSavePersonalShelves();
  if (theApp.fnSaveUserData()) m_journal.fnEnd(entries);
}

void CqLibraryChange::fnSettleUnfinished(CqTamsoViewerDlg& dlg) {
  if (!fnHasBookshelf()) return;
  // The shelves are read here for every start (a "BHOURL" start reads them
  // nowhere else, and saves them at its end).
  try {
    dlg.m_PersonalShelves.fnReadBookshelfFile(dlg.fnGetShelfFilePath());
  } catch (const std::exception&) {
    // The shelves read before the fault stay.
  }
  CqLibraryJournal journal(theApp.fnGetFsPath(kPathBookshelf));
  const std::vector<CqLibraryChangeEntry> entries = journal.fnRead();
  if (entries.empty()) {
    // None, or a journal that cannot be read: nothing to settle by it.
    fnDeleteFile(journal.fnGetPath());
    return;
  }
  bool changed = false, settled = true;
  try {
    for (const CqLibraryChangeEntry& entry : entries)
      changed |= CqLibraryJournal::fnSettle(entry, theApp.m_BookshelfMngr, dlg.m_PersonalShelves);
  } catch (const std::exception&) {
    // Start-up goes on; what was settled is kept, the journal stays.
    settled = false;
  }
  if (changed) {
    fnKeepSettled(dlg, false);
    if (!theApp.fnSaveUserData()) return;
  }
  if (settled) journal.fnEnd(entries);
}
