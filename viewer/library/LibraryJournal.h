// The library's journal: what a change of the library (a book coming in or
// a book going) is about to do, kept in the bookshelf folder while it is
// done, so that a program killed half-way leaves the next start enough to
// end with the whole book in the library or none of it.
//
// A change writes its entry before it touches a file, and removes it once
// User.dat holds the result; the entry is on the device before the first
// file is written, and its removal only after User.dat, the shelves and the
// book's files are (see "Atomic saves" in docs/DESIGN.md). A later change
// of a book supersedes every earlier entry of that book, so no entry left
// by a change whose save failed can undo a later one. An entry still there
// at the next start is settled against the catalogue read from User.dat and
// the personal shelves:
// - a book coming in stays when its record (a .tme book: only its stored
//   copy) and its stored copy are both there; otherwise its record goes,
//   with the files the change made and its place on the shelves;
// - a book going goes: its record, its files and its place on the shelves.
// Only files the entry names are ever removed, only plain names inside the
// bookshelf folder, and never a file of another book of the catalogue.
//
// The file ".journal": the archive text "TamsoJournal", the version 1, the
// entry count, then per entry: kind, flags (1: the book has no record; 2:
// added from a pending list), the book id, its shelf, its stored copy
// (archive texts), the file count and the file names. It is written whole
// and flushed, with its folder, before the change goes on
// (fnWriteFileAtomic); when its last entry goes it is removed and the
// folder flushed.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

class CqBookshelfMngr;
class CqPersonalBookshelfList;

struct CqLibraryChangeEntry {
  enum EKind : uint32_t { kAdd = 1, kDelete = 2 };
  EKind m_nKind = kAdd;
  std::u16string m_strId;
  // A book coming in: the personal shelf it goes on ("" for none) and its
  // stored copy in the bookshelf folder.
  std::u16string m_strShelf;
  std::u16string m_strStoredCopy;
  // A book without a catalogue record (a .tme book, which its shelf holds).
  bool m_bShelfOnly = false;
  // Coming in: the files the change may make (none was there before it);
  // going: the book's files.
  std::vector<std::u16string> m_arrFiles;
  // Added from a pending list (Uab.dat, Uab.txt), which a start after a
  // kill adds again.
  bool m_bPendingList = false;

  bool operator==(const CqLibraryChangeEntry&) const = default;
};

class CqLibraryJournal {
 public:
  static constexpr std::u16string_view kFileName = u".journal";

  explicit CqLibraryJournal(std::filesystem::path bookshelfFolder);
  const std::filesystem::path& fnGetPath() const { return m_strPath; }

  // How the file read: there is none; read; damaged (no journal of ours,
  // or not whole); not readable now (no permission, an I/O error, no
  // descriptor left), which a later try may read.
  enum class EState { none, read, damaged, unreadable };
  // The entries on disk: none without a journal. One that is damaged or
  // cannot be read reads as none: nothing is undone on a guess. `state`
  // tells which.
  std::vector<CqLibraryChangeEntry> fnRead(EState* state = nullptr) const;
  // Adds the entry in place of every earlier entry of the same book
  // (fnSupersede); false when the journal could not be written, or not
  // read (it is then left as it is).
  bool fnBegin(const CqLibraryChangeEntry& entry);
  // Removes the entries of the same kinds and ids; the file goes with its
  // last entry. False when the journal could not be read or written.
  bool fnEnd(const std::vector<CqLibraryChangeEntry>& entries);

  // Puts `later` in `entries` in place of every entry of the same book: a
  // later change of a book supersedes the earlier ones. An entry of the same
  // kind is joined (its files added), and so is every entry a deletion
  // supersedes (a book going takes all that earlier changes made of it).
  static void fnSupersede(std::vector<CqLibraryChangeEntry>& entries, CqLibraryChangeEntry later);

  // Whether the book an entry brings in is whole: its record (a book
  // without one: nothing more) and its stored copy are there.
  static bool fnIsWhole(const CqLibraryChangeEntry& entry, const CqBookshelfMngr& catalogue);
  // Settles one entry (see above) in the catalogue, the shelves and the
  // bookshelf folder of `catalogue`. True when the catalogue or the shelves
  // changed, so that they are to be saved.
  static bool fnSettle(const CqLibraryChangeEntry& entry, CqBookshelfMngr& catalogue,
                       CqPersonalBookshelfList& shelves);

  // The file's bytes, and the entries from bytes (a damaged journal throws
  // CqArchiveException).
  static std::vector<uint8_t> fnBuild(const std::vector<CqLibraryChangeEntry>& entries);
  static std::vector<CqLibraryChangeEntry> fnParse(std::span<const uint8_t> bytes);

 private:
  bool fnWrite(const std::vector<CqLibraryChangeEntry>& entries);

  std::filesystem::path m_strPath;
};
