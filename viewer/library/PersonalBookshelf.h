// The user's personal shelves: named lists of book ids in a user-chosen
// order, kept in the archive file ".pbm" of the bookshelf folder and handed
// to the library movie as the list file PBM.dat.
//
// Names compare exactly (case-sensitive); every operation that takes a name
// acts on the first shelf with that name. Everything runs on the interface
// thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Files.h"

class CqArchive;
class CqPersonalBookshelfList;

// Book ids in order, end to end in one buffer: a shelf of every book of a
// large catalogue takes two allocations, not one an id. Ids read as views,
// good until the list next changes.
class CqIdList {
 public:
  class const_iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = std::u16string_view;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = std::u16string_view;

    const_iterator() = default;
    const_iterator(const CqIdList* list, size_t index) : m_pList(list), m_nIndex(index) {}
    std::u16string_view operator*() const { return (*m_pList)[m_nIndex]; }
    const_iterator& operator++() {
      ++m_nIndex;
      return *this;
    }
    const_iterator operator++(int) {
      const_iterator was = *this;
      ++m_nIndex;
      return was;
    }
    bool operator==(const const_iterator& other) const { return m_nIndex == other.m_nIndex; }

   private:
    const CqIdList* m_pList = nullptr;
    size_t m_nIndex = 0;
  };

  size_t size() const { return m_arrEnds.size(); }
  bool empty() const { return m_arrEnds.empty(); }
  std::u16string_view operator[](size_t index) const {
    const size_t begin = index == 0 ? 0 : m_arrEnds[index - 1];
    return std::u16string_view(m_strUnits).substr(begin, m_arrEnds[index] - begin);
  }
  const_iterator begin() const { return {this, 0}; }
  const_iterator end() const { return {this, size()}; }
  // The index of the first equal id, or npos.
  static constexpr size_t npos = SIZE_MAX;
  size_t fnFind(std::u16string_view id) const;

  void push_back(std::u16string_view id);
  // Removes the id at `index`.
  void fnErase(size_t index);
  // Room for `ids` more ids of `units` UTF-16 units in all: views taken
  // before stay good while that much is added.
  void fnReserve(size_t ids, size_t units);
  bool operator==(const CqIdList&) const = default;

 private:
  friend class CqPersonalBookshelfList;

  std::u16string m_strUnits;
  std::vector<uint32_t> m_arrEnds;
};

// One shelf: a name and the ids put on it, in order, without duplicates.
class CqPersonalBookshelf {
 public:
  CqPersonalBookshelf() = default;
  explicit CqPersonalBookshelf(std::u16string name) : m_strName(std::move(name)) {}

  std::u16string m_strName;
  CqIdList m_arrBookIds;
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
  void fnRemoveAll() {
    m_arrShelves.clear();
    ++m_nRevision;
  }

 private:
  CqPersonalBookshelf* fnFind(const std::u16string& name);
  std::vector<std::unique_ptr<CqPersonalBookshelf>> m_arrShelves;
  // Counts every change of the shelves.
  uint64_t m_nRevision = 0;
  // The .pbm file last read or saved and the PBM.dat last made: while
  // neither it nor the list changes, it is not read, compared or made again.
  mutable CqFileStamp m_shelfFile, m_exportFile;
};
