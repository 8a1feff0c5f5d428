#include "library/PersonalBookshelf.h"

#include <algorithm>
#include <cstdint>
#include <unordered_set>
#include <utility>

#include "library/ListFile.h"
#include "platform/Archive.h"
#include "platform/Exceptions.h"
#include "platform/File.h"
#include "platform/Files.h"
#include "platform/UpdateFile.h"
#include "platform/Text.h"

namespace {

std::u16string fnNumber(size_t value) { return fnUtf8ToUtf16(std::to_string(value)); }

void fnRemoveFirst(CqIdList& ids, std::u16string_view id) {
  if (const size_t index = ids.fnFind(id); index != CqIdList::npos) ids.fnErase(index);
}

// The fewest bytes a stored shelf takes (an empty name and a count).
constexpr uint64_t kMinShelfBytes = 1 + 4;

}  // namespace

// ------------------------------------------------------------------ CqIdList

size_t CqIdList::fnFind(std::u16string_view id) const {
  for (size_t i = 0; i < size(); ++i)
    if ((*this)[i] == id) return i;
  return npos;
}

void CqIdList::push_back(std::u16string_view id) {
  m_strUnits += id;
  m_arrEnds.push_back(static_cast<uint32_t>(m_strUnits.size()));
}

void CqIdList::fnErase(size_t index) {
  const size_t begin = index == 0 ? 0 : m_arrEnds[index - 1];
  const uint32_t length = m_arrEnds[index] - static_cast<uint32_t>(begin);
  m_strUnits.erase(begin, length);
  m_arrEnds.erase(m_arrEnds.begin() + static_cast<std::ptrdiff_t>(index));
  for (size_t i = index; i < m_arrEnds.size(); ++i) m_arrEnds[i] -= length;
}

void CqIdList::fnReserve(size_t ids, size_t units) {
  m_arrEnds.reserve(m_arrEnds.size() + ids);
  m_strUnits.reserve(m_strUnits.size() + units);
}

// ------------------------------------------------------------------ shelves

CqPersonalBookshelf* CqPersonalBookshelfList::fnFind(const std::u16string& name) {
  const int index = fnFindShelf(name);
  return index < 0 ? nullptr : m_arrShelves[static_cast<size_t>(index)].get();
}

int CqPersonalBookshelfList::fnFindShelf(const std::u16string& name) const {
  for (size_t i = 0; i < m_arrShelves.size(); ++i)
    if (m_arrShelves[i]->m_strName == name) return static_cast<int>(i);
  return -1;
}

bool CqPersonalBookshelfList::fnAddShelf(const std::u16string& name) {
  if (fnFindShelf(name) >= 0) return false;
  m_arrShelves.push_back(std::make_unique<CqPersonalBookshelf>(name));
  ++m_nRevision;
  return true;
}

void CqPersonalBookshelfList::fnDeleteShelf(const std::u16string& name) {
  const int index = fnFindShelf(name);
  if (index >= 0) m_arrShelves.erase(m_arrShelves.begin() + index);
  ++m_nRevision;
}

void CqPersonalBookshelfList::fnRenameShelf(const std::u16string& oldName, const std::u16string& newName) {
  if (CqPersonalBookshelf* shelf = fnFind(oldName)) shelf->m_strName = newName;
  ++m_nRevision;
}

void CqPersonalBookshelfList::fnMoveShelfUp(const std::u16string& name) {
  const int index = fnFindShelf(name);
  if (index > 0) std::swap(m_arrShelves[static_cast<size_t>(index)], m_arrShelves[static_cast<size_t>(index) - 1]);
  ++m_nRevision;
}

void CqPersonalBookshelfList::fnMoveShelfDown(const std::u16string& name) {
  const int index = fnFindShelf(name);
  if (index >= 0 && static_cast<size_t>(index) + 1 < m_arrShelves.size())
    std::swap(m_arrShelves[static_cast<size_t>(index)], m_arrShelves[static_cast<size_t>(index) + 1]);
  ++m_nRevision;
}

void CqPersonalBookshelfList::fnSortShelves(const std::vector<std::u16string>& names) {
  ++m_nRevision;
  for (size_t i = 0; i < names.size() && i < m_arrShelves.size(); ++i) {
    const int j = fnFindShelf(names[i]);
    if (j >= 0 && static_cast<size_t>(j) != i) std::swap(m_arrShelves[i], m_arrShelves[static_cast<size_t>(j)]);
  }
}

void CqPersonalBookshelfList::fnAddBookToShelf(const std::u16string& shelfName, const std::u16string& bookId) {
  ++m_nRevision;
  CqPersonalBookshelf* shelf = fnFind(shelfName);
  if (!shelf) return;
  if (shelf->m_arrBookIds.fnFind(bookId) == CqIdList::npos) shelf->m_arrBookIds.push_back(bookId);
}

void CqPersonalBookshelfList::fnAddBooksToShelf(const std::u16string& shelfName,
                                                const std::vector<std::u16string>& bookIds) {
  ++m_nRevision;
  CqPersonalBookshelf* shelf = fnFind(shelfName);
  if (!shelf) return;
  // Room first, so that the views of the ids already there stay good.
  size_t units = 0;
  for (const std::u16string& id : bookIds) units += id.size();
  shelf->m_arrBookIds.fnReserve(bookIds.size(), units);
  std::unordered_set<std::u16string_view> present(shelf->m_arrBookIds.begin(), shelf->m_arrBookIds.end());
  for (const std::u16string& id : bookIds)
    if (present.insert(id).second) shelf->m_arrBookIds.push_back(id);
}

void CqPersonalBookshelfList::fnRemoveBookFromShelf(const std::u16string& shelfName, const std::u16string& bookId) {
  ++m_nRevision;
  if (CqPersonalBookshelf* shelf = fnFind(shelfName)) fnRemoveFirst(shelf->m_arrBookIds, bookId);
}

void CqPersonalBookshelfList::fnRemoveBookFromAllShelves(const std::u16string& bookId) {
  ++m_nRevision;
  for (auto& shelf : m_arrShelves) fnRemoveFirst(shelf->m_arrBookIds, bookId);
}

// ------------------------------------------------------------ the .pbm file

void CqPersonalBookshelfList::fnSerialize(CqArchive& ar) const {
  ar << static_cast<uint32_t>(m_arrShelves.size());
  for (const auto& shelf : m_arrShelves) {
    ar << shelf->m_strName << static_cast<uint32_t>(shelf->m_arrBookIds.size());
    for (const auto& id : shelf->m_arrBookIds) ar << id;
  }
}

void CqPersonalBookshelfList::fnSaveBookshelfFile(const std::filesystem::path& path) const {
  if (m_shelfFile.fnHolds(path, m_nRevision)) return;
  m_shelfFile.fnForget();
  CqUpdateFile file(path);
  {
    CqArchive ar(file, CqArchive::store, size_t{64} << 10);
    fnSerialize(ar);
    ar.fnClose();
  }
  file.fnCommitOrThrow();
  m_shelfFile.fnSet(path, m_nRevision, fnGetSettledFileIdentity(path));
}

void CqPersonalBookshelfList::fnReadBookshelfFile(const std::filesystem::path& path) {
  // The shelves read from the file, or saved to it, since either changed.
  if (m_shelfFile.fnHolds(path, m_nRevision)) return;
  m_arrShelves.clear();
  ++m_nRevision;
  m_shelfFile.fnForget();
  if (!fnFileExists(path) || fnIsDirectory(path)) return;
  // The file as it was before it was read: one changed while it is read is
  // read again next time.
  const std::optional<CqFileIdentity> before = fnGetSettledFileIdentity(path);
  CqFile file(path, CqFile::modeRead);
  // A shelf of every book is a long list: large blocks read it in few calls.
  CqArchive ar(file, CqArchive::load, size_t{64} << 10);
  uint32_t count = 0;
  ar >> count;
  // A count beyond what the file could hold is damage, found before the
  // loop rather than one shelf at a time.
  if (count > ar.fnRemaining() / kMinShelfBytes) throw CqArchiveException(CqArchiveException::endOfFile, path);
  for (uint32_t i = 0; i < count; ++i) {
    auto shelf = std::make_unique<CqPersonalBookshelf>();
    ar >> shelf->m_strName;
    uint32_t ids = 0;
    ar >> ids;
    if (ids > ar.fnRemaining()) throw CqArchiveException(CqArchiveException::endOfFile, path);
    // Read straight onto the list's buffer, room made for ids of a usual
    // length (a longer one makes more).
    CqIdList& list = shelf->m_arrBookIds;
    list.fnReserve(ids, std::min<size_t>(static_cast<size_t>(ar.fnRemaining() / 2), size_t{ids} * 16));
    for (uint32_t k = 0; k < ids; ++k) {
      ar.fnAppendString(list.m_strUnits);
      list.m_arrEnds.push_back(static_cast<uint32_t>(list.m_strUnits.size()));
    }
    m_arrShelves.push_back(std::move(shelf));
  }
  m_shelfFile.fnSet(path, m_nRevision, before);
}

// ------------------------------------------------------------------ PBM.dat

std::u16string CqPersonalBookshelfList::fnGetExportText() const {
  std::u16string text = u"command=" + fnNumber(m_arrShelves.size()) + u',';
  for (const auto& shelf : m_arrShelves) {
    fnAppendListField(text, shelf->m_strName);
    text += u',' + fnNumber(shelf->m_arrBookIds.size()) + u',';
    for (const auto& id : shelf->m_arrBookIds) {
      fnAppendListField(text, id);
      text += u',';
    }
  }
  return text;
}

bool CqPersonalBookshelfList::fnExportBookshelf(const std::filesystem::path& path) const {
  // fnGetExportText's text made a piece at a time (the head, then each
  // shelf's name and count, then each of its ids) and compared with the
  // file as it is made: a shelf of every book is never held whole.
  if (m_exportFile.fnHolds(path, m_nRevision)) return true;
  m_exportFile.fnForget();
  size_t pieces = 1;
  for (const auto& shelf : m_arrShelves) pieces += 1 + shelf->m_arrBookIds.size();
  constexpr size_t kHead = SIZE_MAX;
  size_t shelf = 0, next = kHead;  // the shelf being written and its next id
  const bool written = fnWriteListFile(path, pieces, [&](size_t piece, std::u16string& out) {
    if (piece == 0) {
      out += u"command=" + fnNumber(m_arrShelves.size()) + u',';
      return;
    }
    const CqIdList& ids = m_arrShelves[shelf]->m_arrBookIds;
    if (next == kHead) {
      fnAppendListField(out, m_arrShelves[shelf]->m_strName);
      out += u',' + fnNumber(ids.size()) + u',';
      next = 0;
    } else {
      fnAppendListField(out, ids[next++]);
      out += u',';
    }
    if (next == ids.size()) {
      ++shelf;
      next = kHead;
    }
  });
  if (!written) return false;
  m_exportFile.fnSet(path, m_nRevision, fnGetSettledFileIdentity(path));
  return true;
}
