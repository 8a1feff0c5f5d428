// The user's personal shelves: named lists of book ids in a user-chosen
// order, kept in the archive file ".pbm" of the bookshelf folder and handed
// to the library movie as the list file PBM.dat.
//
// Names compare exactly (case-sensitive); every operation that takes a name
// acts on the first shelf with that name. Everything runs on the interface
// thread.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

class CqArchive;

// One shelf: a name and the ids put on it, in order, without duplicates.
class CqPersonalBookshelf {
 public:
  CqPersonalBookshelf() = default;
  explicit CqPersonalBookshelf(std::u16string name) : m_strName(std::move(name)) {}

  std::u16string m_strName;
  std::vector<std::u16string> m_arrBookIds;
};

class CqPersonalBookshelfList {
 public:
  // False when a shelf with that name exists; else appends an empty shelf.
  bool fnAddShelf(const std::u16string& name);
  void fnDeleteShelf(const std::u16string& name);
  // Renaming does not check for a clash with another shelf's name.
  void fnRenameShelf(const std::u16string& oldName, const std::u16string& newName);
  void fnMoveShelfUp(const std::u16string& name);
  void fnMoveShelfDown(const std::u16string& name);
  // The index of the first shelf with the name, -1 when none.
  int fnFindShelf(const std::u16string& name) const;
  // Brings the named shelves to the front in the order given (by swaps);
  // names without a shelf leave the shelf at their position in place.
  void fnSortShelves(const std::vector<std::u16string>& names);
  void fnAddBookToShelf(const std::u16string& shelf, const std::u16string& bookId);
  // The same for many ids at once, in order (a whole catalogue: no scan of
  // the shelf per id).
  void fnAddBooksToShelf(const std::u16string& shelf, const std::vector<std::u16string>& bookIds);
  void fnRemoveBookFromShelf(const std::u16string& shelf, const std::u16string& bookId);
  void fnRemoveBookFromAllShelves(const std::u16string& bookId);

  // The ".pbm" file: shelf count, then per shelf its name, id count and
  // ids (archive numbers and texts). Saving writes the whole file beside the
  // old one and renames it over it; a failure throws CqFileException and
  // leaves the old file.
  void fnSaveBookshelfFile(const std::filesystem::path& path) const;
  // Empties the list, then reads the file when it exists. A short or damaged
  // file throws CqArchiveException (CqFileException when it cannot be read)
  // and leaves the shelves read before the fault.
  void fnReadBookshelfFile(const std::filesystem::path& path);
  void fnSerialize(CqArchive& ar) const;

  // PBM.dat: U+FEFF, "command=", the shelf count and ",", then per shelf its
  // name, ",", its id count, "," and each id followed by ",". Written whole
  // (beside the old file, then renamed); false when it could not be.
  bool fnExportBookshelf(const std::filesystem::path& path) const;
  // The text of PBM.dat without the byte-order mark. Names and ids have
  // "," and "&" replaced as in the other list files, so that no name can
  // shift the movie's fields.
  std::u16string fnGetExportText() const;

  int fnGetCount() const { return static_cast<int>(m_arrShelves.size()); }
  const CqPersonalBookshelf& fnGetShelf(int index) const { return *m_arrShelves[static_cast<size_t>(index)]; }
  void fnRemoveAll() { m_arrShelves.clear(); }

 private:
  CqPersonalBookshelf* fnFind(const std::u16string& name);

  std::vector<std::unique_ptr<CqPersonalBookshelf>> m_arrShelves;
};
