#include "app/LibraryChange.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "app/App.h"
#include "app/Helpers.h"
#include "app/TamsoViewerDlg.h"
#include "library/BookId.h"
#include "platform/Files.h"

namespace {

// Until the application has its folders nothing of the library is read or
// written (never relative to the current folder).
bool fnHasBookshelf() { return !theApp.fnGetPath(kPathBookshelf).empty(); }

// After books were settled: the shelves and the list files follow (the
// others come with User.dat), and the shelf display when the library is up.
// False when the shelves could not be saved.
bool fnKeepSettled(CqTamsoViewerDlg& dlg, bool display) {
  const bool saved = dlg.fnSavePersonalShelvesNow();
  CqBookshelfMngr& catalogue = theApp.m_BookshelfMngr;
  if (!catalogue.fnSaveMenuDat()) dlg.fnReportUnsavedFile(catalogue.fnGetMenuDatPath());
  const std::filesystem::path list = dlg.fnGetShelfListPath();
  if (!list.empty() && !dlg.m_PersonalShelves.fnExportBookshelf(list)) dlg.fnReportUnsavedFile(list);
  if (display) dlg.fnCallLoadBookshelf();
  return saved;
}

}  // namespace

CqLibraryChange::CqLibraryChange(CqTamsoViewerDlg& dlg, bool pendingList)
    : m_dlg(dlg),
      m_pOuter(dlg.m_pLibraryChange),
      m_journal(theApp.fnGetFsPath(kPathBookshelf)),
      m_bPendingList(pendingList || (m_pOuter && m_pOuter->m_bPendingList)) {
  if (!m_pOuter) dlg.m_pLibraryChange = this;
}

CqLibraryChange::~CqLibraryChange() {
  try {
    fnFinish();
  } catch (const std::exception&) {
    // What could not be settled now is settled at the next start.
  }
  if (m_dlg.m_pLibraryChange == this) m_dlg.m_pLibraryChange = nullptr;
}

void CqLibraryChange::fnBegin(CqLibraryChangeEntry entry) {
  entry.m_bPendingList = m_bPendingList;
  // Written before the first file: a journal that cannot be written only
  // costs the safety net, never the book.
  m_journal.fnBegin(entry);
  CqLibraryJournal::fnSupersede(fnKeeper().m_arrEntries, std::move(entry));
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
  fnBegin(std::move(entry));
}

void CqLibraryChange::fnBeginDelete(const std::u16string& id) {
  if (!fnHasBookshelf() || !fnIsValidBookId(id)) return;
  CqLibraryChangeEntry entry{CqLibraryChangeEntry::kDelete, id, {}, {}, false,
                             theApp.m_BookshelfMngr.fnGetBookFiles(id)};
  if (fnTmeCopyOf(id)) entry.m_arrFiles.push_back(id + u".tme");
  fnBegin(std::move(entry));
}

std::optional<std::filesystem::path> CqLibraryChange::fnTmeCopyOf(const std::u16string& id) {
  const CqBookshelfMngr& catalogue = theApp.m_BookshelfMngr;
  const std::u16string name = id + u".tme";
  auto path = catalogue.fnBookFile(name);
  if (!path || !fnIsValidBookId(id) || fnGetFileState(*path) != 1 || catalogue.fnIsFileOfOtherBook(name, id))
    return std::nullopt;
  return path;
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
  // A change that is part of another ends with it.
  if (m_pOuter) return;
  // A change begun from here on (a failure's box runs the event loop, and
  // with it the timers) is one of its own: these entries are taken.
  if (m_dlg.m_pLibraryChange == this) m_dlg.m_pLibraryChange = nullptr;
  bool shelves = std::exchange(m_bShelvesChanged, false);
  const bool userData = std::exchange(m_bUserDataChanged, false);
  const std::filesystem::path list = std::exchange(m_pathPendingList, {});
  std::vector<CqLibraryChangeEntry> entries;
  entries.swap(m_arrEntries);
  bool saved = true;
  if (entries.empty()) {
    if (shelves) saved = m_dlg.fnSavePersonalShelvesNow();
    if (userData) saved = theApp.fnSaveUserData() && saved;
  } else {
    bool changed = false;
    for (const CqLibraryChangeEntry& entry : entries) {
      changed |= CqLibraryJournal::fnSettle(entry, theApp.m_BookshelfMngr, m_dlg.m_PersonalShelves);
      shelves |= entry.m_nKind == CqLibraryChangeEntry::kDelete || !entry.m_strShelf.empty();
    }
    if (changed) saved = fnKeepSettled(m_dlg, true);
    else if (shelves) saved = m_dlg.fnSavePersonalShelvesNow();
    // The shelves, then User.dat: each on the device as it is saved (each
    // file of the books was as it was written).
    saved = theApp.fnSaveUserData() && saved;
  }
  // What a save could not keep is settled again at the next start: the
  // entries stay, and so does a pending list, which that start adds again.
  if (std::exchange(m_bSaveFailed, false) || !saved) return;
  // The pending list goes once its books are kept, and before their
  // entries: a cut between the two leaves the entries, which only keep
  // books already whole.
  if (!list.empty() && ((!fnDeleteFile(list) && fnFileExists(list)) || !fnSyncFolder(list.parent_path()))) return;
  if (!entries.empty()) m_journal.fnEnd(entries);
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
  CqLibraryJournal::EState state;
  const std::vector<CqLibraryChangeEntry> entries = journal.fnRead(&state);
  if (entries.empty()) {
    // None, or a damaged journal: nothing to settle by it. One that cannot
    // be read now stays for a start that can.
    if (state != CqLibraryJournal::EState::unreadable) fnDeleteFile(journal.fnGetPath());
    return;
  }
  bool changed = false, settled = true;
  try {
    for (const CqLibraryChangeEntry& entry : entries) {
      changed |= CqLibraryJournal::fnSettle(entry, theApp.m_BookshelfMngr, dlg.m_PersonalShelves);
      // A pending list added again after the kill takes these as its own.
      if (entry.m_bPendingList && CqLibraryJournal::fnIsWhole(entry, theApp.m_BookshelfMngr))
        dlg.m_arrPendingListKept.push_back(entry.m_strId);
    }
  } catch (const std::exception&) {
    // Start-up goes on; what was settled is kept, the journal stays.
    settled = false;
  }
  if (changed) {
    const bool saved = fnKeepSettled(dlg, false);
    if (!theApp.fnSaveUserData() || !saved) return;
  }
  if (settled) journal.fnEnd(entries);
}
