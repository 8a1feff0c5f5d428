/*
 * Keeps the library's change journal in the bookshelf folder. fnBuild and fnParse turn entries
 * into archive bytes and back, and fnRead and fnWrite move those bytes to and from the file.
 * fnBegin and fnEnd each read the journal, edit the list and write it back around one change.
 * fnSupersede keeps a single entry per book, and at the next start fnSettle applies a leftover
 * entry to the catalogue, the shelves and the book files. A journal that exists but cannot be read
 * is never written over.
 */
#include "library/LibraryJournal.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "library/BookId.h"
#include "library/BookshelfMngr.h"
#include "library/PersonalBookshelf.h"
#include "platform/Archive.h"
#include "platform/Exceptions.h"
#include "platform/File.h"
#include "platform/Files.h"

namespace {

constexpr std::u16string_view kJournalHeader = u"TamsoJournal";
constexpr uint32_t kJournalVersion = 1;
constexpr uint32_t kFlagShelfOnly = 1;
constexpr uint32_t kFlagPendingList = 2;
// The fewest bytes an entry takes: kind, flags, three texts of one byte
// (an empty text without the marker), the file count.
constexpr uint64_t kMinEntryBytes = 4 + 4 + 3 + 4;
// A journal holds a few entries; anything far larger is no journal of ours.
constexpr uint64_t kMaxJournalBytes = 64u * 1024 * 1024;

// Only kind and id count, not shelf, flags or files, so fnEnd still removes an entry after
// fnSupersede has joined more files into it.
bool fnSameChange(const CqLibraryChangeEntry& a, const CqLibraryChangeEntry& b) {
  return a.m_nKind == b.m_nKind && a.m_strId == b.m_strId;
}

// False also when no shelf of that name exists; fnSettle then adds the shelf before putting the
// book on it.
bool fnIsOnShelf(const CqPersonalBookshelfList& shelves, const std::u16string& shelf, const std::u16string& id) {
  const int index = shelves.fnFindShelf(shelf);
  if (index < 0) return false;
  return shelves.fnGetShelf(index).m_arrBookIds.fnFind(id) != CqIdList::npos;
}

bool fnIsOnAnyShelf(const CqPersonalBookshelfList& shelves, const std::u16string& id) {
  for (int i = 0; i < shelves.fnGetCount(); ++i) {
    if (shelves.fnGetShelf(i).m_arrBookIds.fnFind(id) != CqIdList::npos) return true;
  }
  return false;
}

}  // namespace

CqLibraryJournal::CqLibraryJournal(std::filesystem::path bookshelfFolder)
    : m_strPath(std::move(bookshelfFolder) / std::filesystem::path(kFileName)) {}

// For example, a shelf-only entry added from a pending list writes the flag value 3 (1 | 2).
std::vector<uint8_t> CqLibraryJournal::fnBuild(const std::vector<CqLibraryChangeEntry>& entries) {
  CqMemFile file(4096);
  CqArchive ar(file, CqArchive::store);
  ar << kJournalHeader << kJournalVersion << static_cast<uint32_t>(entries.size());
  for (const CqLibraryChangeEntry& entry : entries) {
    ar << static_cast<uint32_t>(entry.m_nKind)
       << ((entry.m_bShelfOnly ? kFlagShelfOnly : 0u) | (entry.m_bPendingList ? kFlagPendingList : 0u));
    ar << entry.m_strId << entry.m_strShelf << entry.m_strStoredCopy;
    ar << static_cast<uint32_t>(entry.m_arrFiles.size());
    for (const std::u16string& name : entry.m_arrFiles) ar << name;
  }
  ar.fnClose();
  return file.fnDetach();
}

std::vector<CqLibraryChangeEntry> CqLibraryJournal::fnParse(std::span<const uint8_t> bytes) {
  CqMemFile file(bytes);
  CqArchive ar(file, CqArchive::load);
  std::u16string header;
  uint32_t version = 0, count = 0;
  ar >> header >> version;
  if (header != kJournalHeader || version != kJournalVersion) throw CqArchiveException(CqArchiveException::badSchema);
  ar >> count;
  // Every entry takes at least kMinEntryBytes, so a count that the remaining bytes cannot hold is
  // rejected before any entry is read. With 150 bytes left, at most 10 entries can fit.
  if (count > ar.fnRemaining() / kMinEntryBytes) throw CqArchiveException(CqArchiveException::endOfFile);
  std::vector<CqLibraryChangeEntry> entries;
  for (uint32_t i = 0; i < count; ++i) {
    CqLibraryChangeEntry entry;
    uint32_t kind = 0, flags = 0, files = 0;
    ar >> kind >> flags;
    // Only the kinds 1 and 2 are accepted; flag bits other than 1 and 2 are ignored.
    if (kind != CqLibraryChangeEntry::kAdd && kind != CqLibraryChangeEntry::kDelete)
      throw CqArchiveException(CqArchiveException::badSchema);
    entry.m_nKind = static_cast<CqLibraryChangeEntry::EKind>(kind);
    entry.m_bShelfOnly = (flags & kFlagShelfOnly) != 0;
    entry.m_bPendingList = (flags & kFlagPendingList) != 0;
    ar >> entry.m_strId >> entry.m_strShelf >> entry.m_strStoredCopy >> files;
    // A name takes at least one byte.
    if (files > ar.fnRemaining()) throw CqArchiveException(CqArchiveException::endOfFile);
    entry.m_arrFiles.resize(files);
    for (std::u16string& name : entry.m_arrFiles) ar >> name;
    entries.push_back(std::move(entry));
  }
  return entries;
}

std::vector<CqLibraryChangeEntry> CqLibraryJournal::fnRead(EState* state) const {
  EState ignored;
  EState& result = state ? *state : ignored;
  const CqReadOnlyFile file(m_strPath);
  if (!file.fnIsOpen()) {
    struct stat st {};
    // A missing journal (ENOENT) reads as none; any other failure to open reads as unreadable,
    // which keeps fnBegin and fnEnd from writing over it.
    result = ::lstat(m_strPath.c_str(), &st) != 0 && errno == ENOENT ? EState::none : EState::unreadable;
    return {};
  }
  // A file over the size cap is never read into memory and counts as damaged, not unreadable.
  if (file.fnGetSize() > kMaxJournalBytes) {
    result = EState::damaged;
    return {};
  }
  std::vector<uint8_t> bytes(static_cast<size_t>(file.fnGetSize()));
  if (file.fnReadAt(0, bytes) != bytes.size()) {
    result = EState::unreadable;
    return {};
  }
  try {
    // The state is set before parsing, so any throw from fnParse, including a failed allocation,
    // leaves damaged in its place.
    result = EState::read;
    return fnParse(bytes);
  } catch (const std::exception&) {
    result = EState::damaged;
    return {};
  }
}

bool CqLibraryJournal::fnWrite(const std::vector<CqLibraryChangeEntry>& entries) {
  // An empty list removes the file instead of writing a journal with no entries. A failed delete
  // only counts when the file is still there.
  if (!entries.empty()) return fnWriteFileAtomic(m_strPath, fnBuild(entries));
  // The removal reaches the device too: until it does, a power cut may
  // bring the entries back, which only settles books already kept.
  if (!fnDeleteFile(m_strPath) && fnFileExists(m_strPath)) return false;
  return fnSyncFolder(m_strPath.parent_path());
}

void CqLibraryJournal::fnSupersede(std::vector<CqLibraryChangeEntry>& entries, CqLibraryChangeEntry later) {
  std::vector<std::u16string> files;
  // Every earlier entry of the same book is dropped. Its files are kept only when the kinds match
  // or the later change is a deletion, so an addition that follows a deletion does not take the
  // deleted book's files.
  std::erase_if(entries, [&](const CqLibraryChangeEntry& earlier) {
    if (earlier.m_strId != later.m_strId) return false;
    if (earlier.m_nKind == later.m_nKind || later.m_nKind == CqLibraryChangeEntry::kDelete)
      files.insert(files.end(), earlier.m_arrFiles.begin(), earlier.m_arrFiles.end());
    return true;
  });
  // The later entry's own files come first, and earlier names follow without duplicates. For
  // example, an earlier add of a,b followed by a delete of b,c gives b,c,a.
  for (std::u16string& name : files)
    if (std::find(later.m_arrFiles.begin(), later.m_arrFiles.end(), name) == later.m_arrFiles.end())
      later.m_arrFiles.push_back(std::move(name));
  entries.push_back(std::move(later));
}

bool CqLibraryJournal::fnBegin(const CqLibraryChangeEntry& entry) {
  // A journal that cannot be read now is left as it is: written over, the
  // changes it records would be lost.
  EState state;
  std::vector<CqLibraryChangeEntry> entries = fnRead(&state);
  // A damaged journal reads as empty and is written over with just this entry.
  if (state == EState::unreadable) return false;
  fnSupersede(entries, entry);
  return fnWrite(entries);
}

bool CqLibraryJournal::fnEnd(const std::vector<CqLibraryChangeEntry>& ended) {
  EState state;
  std::vector<CqLibraryChangeEntry> entries = fnRead(&state);
  if (state == EState::unreadable) return false;
  const size_t before = entries.size();
  std::erase_if(entries, [&](const CqLibraryChangeEntry& e) {
    return std::any_of(ended.begin(), ended.end(), [&](const CqLibraryChangeEntry& x) { return fnSameChange(e, x); });
  });
  // When no entry matched, the file is not touched at all.
  return entries.size() == before || fnWrite(entries);
}

bool CqLibraryJournal::fnIsWhole(const CqLibraryChangeEntry& entry, const CqBookshelfMngr& catalogue) {
  const auto stored = catalogue.fnBookFile(entry.m_strStoredCopy);
  // The stored copy must be resolved by fnBookFile and pass the size check, and a shelf-only book
  // needs no catalogue record.
  return entry.m_nKind == CqLibraryChangeEntry::kAdd && fnIsValidBookId(entry.m_strId) && stored &&
         fnGetFileSize(*stored) && (entry.m_bShelfOnly || catalogue.fnFindBook(entry.m_strId));
}

bool CqLibraryJournal::fnSettle(const CqLibraryChangeEntry& entry, CqBookshelfMngr& catalogue,
                                CqPersonalBookshelfList& shelves) {
  const std::u16string& id = entry.m_strId;
  // An invalid id settles nothing: no record, file or shelf place is touched for it.
  if (!fnIsValidBookId(id)) return false;
  bool changed = false;
  if (entry.m_nKind == CqLibraryChangeEntry::kAdd) {
    // An addition that is not whole falls through to the removal below, the same as a deletion.
    if (fnIsWhole(entry, catalogue)) {
      // The whole book: it goes on its shelf when the change had not put it there yet.
      if (!entry.m_strShelf.empty() && !fnIsOnShelf(shelves, entry.m_strShelf, id)) {
        shelves.fnAddShelf(entry.m_strShelf);
        shelves.fnAddBookToShelf(entry.m_strShelf, id);
        changed = true;
      }
      return changed;
    }
  }
  // None of it: the record, the files named, the places on the shelves.
  if (!entry.m_bShelfOnly && catalogue.fnRemoveBook(id)) changed = true;
  for (const std::u16string& name : entry.m_arrFiles) {
    const auto path = catalogue.fnBookFile(name);
    // Names that fnBookFile does not resolve, and files another catalogue book uses, are left in
    // place.
    if (!path || catalogue.fnIsFileOfOtherBook(name, id)) continue;
    // The attributes are reset first so that a file marked read-only can also be deleted.
    fnSetFileAttributes(*path, kFileAttributeNormal);
    fnDeleteFile(*path);
  }
  // Removing the book from the shelves counts as a change only when it was on a shelf.
  if (fnIsOnAnyShelf(shelves, id)) {
    shelves.fnRemoveBookFromAllShelves(id);
    changed = true;
  }
  return changed;
}
