#include "library/BookshelfMngr.h"

#include <algorithm>
#include <filesystem>
#include <string_view>
#include <unordered_set>
#include <utility>

#include "library/BookId.h"
#include "library/ListFile.h"
#include "library/StoredCount.h"
#include "platform/Archive.h"
#include "platform/Exceptions.h"
#include "platform/File.h"
#include "platform/Files.h"
#include "platform/Text.h"

namespace {

std::u16string fnNumber(uint64_t value) { return fnUtf8ToUtf16(std::to_string(value)); }

// Suffixes of the files the program names after a book id.
constexpr std::u16string_view kIdSuffixes[] = {
    u".tmb",       u".tmb.torrent", u".tmb.tmp",  u".tmb.tmp2", u".tmb.tmp3",     u".tmb.tmp4",
    u".tmp",       u".exe",         u".drw",      u".txd",      u".vrf",          u".epub",
    u"_FullText.xml", u"_Cate.xml", u"_Note.xml", u"_LOGO.tmb", u"_Prev.tmb",     u"_Big.tmb",
};

}  // namespace

// ---------------------------------------------------------------- CqBookData

CqBookData::CqBookData(uint32_t contentType, uint32_t mainCategoryId, uint32_t subCategoryId, std::u16string id,
                       uint32_t kind, uint32_t status, std::u16string title, std::u16string infoText2,
                       std::u16string infoText3, std::u16string infoText4, std::u16string sizeText,
                       std::u16string infoText5, std::u16string contentFile, std::u16string fullTextFile,
                       std::u16string previewFile, std::u16string categoryFile, std::u16string coverFile,
                       std::u16string addedTime, std::u16string lastReadTime, std::u16string infoText6)
    : m_nContentType(contentType),
      m_nMainCategoryId(mainCategoryId),
      m_nSubCategoryId(subCategoryId),
      m_strId(std::move(id)),
      m_nKind(kind),
      m_nStatus(status),
      m_strTitle(std::move(title)),
      m_strInfoText2(std::move(infoText2)),
      m_strInfoText3(std::move(infoText3)),
      m_strInfoText4(std::move(infoText4)),
      m_strSizeText(std::move(sizeText)),
      m_strInfoText5(std::move(infoText5)),
      m_strContentFile(std::move(contentFile)),
      m_strFullTextFile(std::move(fullTextFile)),
      m_strPreviewFile(std::move(previewFile)),
      m_strCategoryFile(std::move(categoryFile)),
      m_strCoverFile(std::move(coverFile)),
      m_strDrawDataFile(m_strId + u".drw"),
      m_strTextDataFile(m_strId + u".txd"),
      m_strNoteFile(m_strId + u"_Note.xml"),
      m_strLastReadTime(std::move(lastReadTime)),
      m_strAddedTime(std::move(addedTime)),
      m_strInfoText6(std::move(infoText6)) {}

bool CqBookData::fnSetStatus(uint32_t status, bool force) {
  if (m_nStatus == statusStored && !force) return false;
  if (m_nStatus == status) return false;
  m_nStatus = status;
  return true;
}

int64_t CqBookData::fnGetBookmark(uint32_t index) const {
  return index < m_arrBookmarks.size() ? static_cast<int64_t>(m_arrBookmarks[index]) : -1;
}

bool CqBookData::fnAddBookmark(uint32_t page) {
  if (std::find(m_arrBookmarks.begin(), m_arrBookmarks.end(), page) != m_arrBookmarks.end()) return false;
  m_arrBookmarks.push_back(page);
  return true;
}

void CqBookData::fnRemoveBookmark(uint32_t page) {
  auto it = std::find(m_arrBookmarks.begin(), m_arrBookmarks.end(), page);
  if (it != m_arrBookmarks.end()) m_arrBookmarks.erase(it);
}

namespace {

void fnAppendNumber(std::u16string& out, uint64_t value) {
  char16_t digits[20];
  size_t n = 0;
  do {
    digits[n++] = static_cast<char16_t>(u'0' + value % 10);
    value /= 10;
  } while (value);
  while (n) out += digits[--n];
}

}  // namespace

void CqBookData::fnAppendBookshelfLine(std::u16string& out, std::u16string_view folderText) const {
  fnAppendNumber(out, m_nMainCategoryId);
  out += u',';
  fnAppendNumber(out, m_nSubCategoryId);
  out += u',';
  fnAppendListField(out, m_strId);
  out += u',';
  fnAppendNumber(out, m_nKind);
  out += u',';
  for (const std::u16string* text : {&m_strAddedTime, &m_strTitle, &m_strInfoText2, &m_strInfoText3, &m_strInfoText4,
                                     &m_strSizeText, &m_strInfoText6}) {
    fnAppendListField(out, *text);
    out += u',';
  }
  fnAppendListField(out, folderText);
  fnAppendListField(out, m_strCoverFile);
  out += u',';
  fnAppendListField(out, m_strLastReadTime);
  out += u',';
  fnAppendListField(out, m_strInfoText5);
  out += u',';
}

void CqBookData::fnAppendBookmarkLine(std::u16string& out, std::u16string_view folderText) const {
  if (m_arrBookmarks.empty()) return;
  fnAppendListField(out, m_strId);
  out += u',';
  fnAppendListField(out, folderText);
  fnAppendListField(out, m_strFullTextFile);
  out += u',';
  fnAppendNumber(out, m_arrBookmarks.size());
  out += u',';
  for (uint32_t page : m_arrBookmarks) {
    fnAppendNumber(out, page);
    out += u',';
  }
}

std::u16string CqBookData::fnGetBookshelfLine(const std::u16string& folderText) const {
  std::u16string line;
  fnAppendBookshelfLine(line, folderText);
  return line;
}

std::u16string CqBookData::fnGetBookmarkLine(const std::u16string& folderText) const {
  std::u16string line;
  fnAppendBookmarkLine(line, folderText);
  return line;
}

void CqBookData::fnSerializeStore(CqArchive& ar) const {
  ar << m_nContentType << m_nMainCategoryId << m_nSubCategoryId << m_strId << m_nKind << m_nStatus;
  ar << m_strTitle << m_strInfoText2 << m_strInfoText3 << m_strInfoText4 << m_strSizeText << m_strInfoText5
     << m_strContentFile << m_strFullTextFile << m_strPreviewFile;
  ar << m_strInfoText6 << m_strCoverFile << m_strAddedTime << m_strLastReadTime;
  ar << m_strDrawDataFile << m_strTextDataFile << m_strNoteFile;
  ar << static_cast<uint32_t>(m_arrBookmarks.size());
  for (uint32_t page : m_arrBookmarks) ar << page;
}

void CqBookData::fnSerializeLoad(CqArchive& ar) {
  ar >> m_nContentType >> m_nMainCategoryId >> m_nSubCategoryId >> m_strId >> m_nKind >> m_nStatus;
  ar >> m_strTitle >> m_strInfoText2 >> m_strInfoText3 >> m_strInfoText4 >> m_strSizeText >> m_strInfoText5 >>
      m_strContentFile >> m_strFullTextFile >> m_strPreviewFile;
  ar >> m_strInfoText6 >> m_strCoverFile >> m_strAddedTime >> m_strLastReadTime;
  ar >> m_strDrawDataFile >> m_strTextDataFile >> m_strNoteFile;
  const uint32_t count = fnReadStoredCount(ar, 4);
  std::vector<uint32_t> pages(count);
  for (auto& page : pages) ar >> page;
  m_arrBookmarks = std::move(pages);
  m_strCategoryFile.clear();
}

void CqBookData::fnSetFullText(std::vector<uint8_t> bytes) {
  m_nFullTextLength = static_cast<uint32_t>(bytes.size());
  if (!bytes.empty()) bytes.push_back(0);
  m_FullText = std::move(bytes);
}

void CqBookData::fnSetCategoryXml(std::vector<uint8_t> bytes) {
  m_nCategoryLength = static_cast<uint32_t>(bytes.size());
  if (!bytes.empty()) bytes.push_back(0);
  m_CategoryXml = std::move(bytes);
}

// ----------------------------------------------------------- CqBookshelfMngr

void CqBookshelfMngr::fnSetListFiles(std::filesystem::path menuDat, std::filesystem::path bookshelfDat,
                                     std::filesystem::path bookmarkDat) {
  m_strMenuDat = std::move(menuDat);
  m_strBookshelfDat = std::move(bookshelfDat);
  m_strBookmarkDat = std::move(bookmarkDat);
}

void CqBookshelfMngr::fnAddMainCategory(uint32_t id, const std::u16string& name) {
  if (!fnMainArraysMatch()) return;
  const auto it = std::lower_bound(m_arrMainIds.begin(), m_arrMainIds.end(), id);
  const size_t i = static_cast<size_t>(it - m_arrMainIds.begin());
  if (i < m_arrMainIds.size() && m_arrMainIds[i] == id) {
    m_arrMainNames[i] = name;
    return;
  }
  m_arrMainIds.insert(m_arrMainIds.begin() + i, id);
  m_arrMainNames.insert(m_arrMainNames.begin() + i, name);
}

void CqBookshelfMngr::fnRemoveMainCategory(uint32_t id) {
  if (!fnMainArraysMatch()) return;
  const auto it = std::lower_bound(m_arrMainIds.begin(), m_arrMainIds.end(), id);
  const size_t i = static_cast<size_t>(it - m_arrMainIds.begin());
  if (i < m_arrMainIds.size() && m_arrMainIds[i] == id) {
    m_arrMainIds.erase(m_arrMainIds.begin() + i);
    m_arrMainNames.erase(m_arrMainNames.begin() + i);
  }
}

void CqBookshelfMngr::fnAddSubCategory(uint32_t parentId, uint32_t id, const std::u16string& name) {
  if (!fnSubArraysMatch()) return;
  // The run of this parent, and where the first greater parent begins.
  size_t c = 0;
  std::vector<size_t> run;
  for (; c < m_arrSubParentIds.size(); ++c) {
    if (m_arrSubParentIds[c] > parentId) break;
    if (m_arrSubParentIds[c] == parentId) run.push_back(c);
  }
  size_t at = c;
  if (!run.empty()) {
    auto hit = std::find_if(run.begin(), run.end(), [&](size_t i) { return m_arrSubIds[i] >= id; });
    if (hit == run.end()) {
      at = run.back() + 1;
    } else if (m_arrSubIds[*hit] == id) {
      m_arrSubNames[*hit] = name;
      return;
    } else {
      at = *hit;
    }
  }
  m_arrSubParentIds.insert(m_arrSubParentIds.begin() + at, parentId);
  m_arrSubIds.insert(m_arrSubIds.begin() + at, id);
  m_arrSubNames.insert(m_arrSubNames.begin() + at, name);
}

void CqBookshelfMngr::fnRemoveSubCategory(uint32_t parentId, uint32_t id) {
  if (!fnSubArraysMatch()) return;
  for (size_t i = 0; i < m_arrSubParentIds.size(); ++i) {
    if (m_arrSubParentIds[i] > parentId) break;
    if (m_arrSubParentIds[i] == parentId && m_arrSubIds[i] == id) {
      m_arrSubParentIds.erase(m_arrSubParentIds.begin() + i);
      m_arrSubIds.erase(m_arrSubIds.begin() + i);
      m_arrSubNames.erase(m_arrSubNames.begin() + i);
      return;
    }
  }
}

bool CqBookshelfMngr::fnAddBook(uint32_t contentType, uint32_t mainCategoryId, uint32_t subCategoryId,
                                const std::u16string& id, uint32_t kind, uint32_t status, std::u16string title,
                                std::u16string infoText2, std::u16string infoText3, std::u16string infoText4,
                                std::u16string sizeText, std::u16string infoText5, std::u16string contentFile,
                                std::u16string fullTextFile, std::u16string previewFile,
                                std::u16string categoryFile, std::u16string coverFile, std::u16string addedTime,
                                std::u16string lastReadTime, std::u16string infoText6) {
  if (m_mapIdIndex.contains(id)) return false;
  return fnAddBook(CqBookData(contentType, mainCategoryId, subCategoryId, id, kind, status, std::move(title),
                              std::move(infoText2), std::move(infoText3), std::move(infoText4), std::move(sizeText),
                              std::move(infoText5), std::move(contentFile), std::move(fullTextFile),
                              std::move(previewFile), std::move(categoryFile), std::move(coverFile),
                              std::move(addedTime), std::move(lastReadTime), std::move(infoText6)));
}

bool CqBookshelfMngr::fnAddBook(CqBookData book) {
  // A record must be able to name its files inside the bookshelf folder.
  if (!fnIsValidBookId(book.fnGetID())) return false;
  const auto [slot, added] = m_mapIdIndex.emplace(book.fnGetID(), m_arrBooks.size());
  if (!added) return false;
  try {
    m_arrBooks.push_back(std::move(book));
  } catch (...) {
    m_mapIdIndex.erase(slot);
    throw;
  }
  return true;
}

CqBookData* CqBookshelfMngr::fnFindBook(const std::u16string& id, int* pIndex) {
  return const_cast<CqBookData*>(std::as_const(*this).fnFindBook(id, pIndex));
}

const CqBookData* CqBookshelfMngr::fnFindBook(const std::u16string& id, int* pIndex) const {
  const auto it = m_mapIdIndex.find(id);
  if (pIndex) *pIndex = it == m_mapIdIndex.end() ? -1 : static_cast<int>(it->second);
  return it == m_mapIdIndex.end() ? nullptr : &m_arrBooks[it->second];
}

CqBookData* CqBookshelfMngr::fnGetBook(int index) {
  if (index < 0 || static_cast<size_t>(index) >= m_arrBooks.size()) return nullptr;
  return &m_arrBooks[static_cast<size_t>(index)];
}

bool CqBookshelfMngr::fnSetBookStatus(const std::u16string& id, uint32_t status, bool force) {
  CqBookData* book = fnFindBook(id);
  if (!book || !book->fnSetStatus(status, force)) return false;
  fnSaveBookshelfDat();
  return true;
}

void CqBookshelfMngr::fnSetLastReadTime(const std::u16string& id, const std::u16string& text) {
  if (m_nDuplicateIds == 0) {
    if (CqBookData* book = fnFindBook(id)) book->fnSetLastReadTime(text);
    return;
  }
  for (auto& book : m_arrBooks)
    if (book.fnGetID() == id) book.fnSetLastReadTime(text);
}

void CqBookshelfMngr::fnAddBookmark(const std::u16string& id, uint32_t page) {
  CqBookData* book = fnFindBook(id);
  if (book && book->fnAddBookmark(page)) fnSaveBookmarkDat();
}

void CqBookshelfMngr::fnRemoveBookmark(const std::u16string& id, uint32_t page) {
  if (CqBookData* book = fnFindBook(id)) book->fnRemoveBookmark(page);
}

std::u16string CqBookshelfMngr::fnGetBookmarkText(const std::u16string& id) const {
  const CqBookData* book = fnFindBook(id);
  return book ? book->fnGetBookmarkLine(fnFolderText()) : std::u16string();
}

void CqBookshelfMngr::fnLoadBookXml(const std::u16string& id) {
  CqBookData* book = fnFindBook(id);
  if (!book) return;
  if (!fnIsValidBookId(id)) throw CqFileException(CqFileException::badPath, m_strBookshelfFolder);
  auto fnRead = [&](const std::u16string& name) -> std::vector<uint8_t> {
    const auto path = fnBookFile(name);
    if (!path) throw CqFileException(CqFileException::badPath, m_strBookshelfFolder / fnUtf16ToUtf8(name));
    auto bytes = fnReadWholeFile(*path, UINT32_MAX - 1);
    if (!bytes) {
      CqFile file(*path, CqFile::modeRead);  // throws the reason it cannot be opened
      throw CqFileException(CqFileException::invalidFile, *path);
    }
    return std::move(*bytes);
  };
  auto fullText = fnRead(id + u"_FullText.xml");
  if (!fullText.empty()) book->fnSetFullText(std::move(fullText));
  auto category = fnRead(id + u"_Cate.xml");
  if (!category.empty()) book->fnSetCategoryXml(std::move(category));
}

std::optional<std::filesystem::path> CqBookshelfMngr::fnBookFile(const std::u16string& name) const {
  // Names come from stored records and book ids: only a plain name inside
  // the bookshelf folder is ever touched, and nothing before the folder is set.
  if (!m_strBookshelfFolder.is_absolute() || name.empty() || name == u"." || name == u".." || name.find_first_of(u"/\\", 0) != std::u16string::npos ||
      name.find(u'\0') != std::u16string::npos)
    return std::nullopt;
  // A name with a lone surrogate (a damaged record or journal) names no file.
  for (size_t i = 0; i < name.size(); ++i) {
    const char16_t c = name[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < name.size() && name[i + 1] >= 0xDC00 && name[i + 1] <= 0xDFFF) ++i;
    else if (c >= 0xD800 && c <= 0xDFFF) return std::nullopt;
  }
  return m_strBookshelfFolder / std::filesystem::path(name);
}

bool CqBookshelfMngr::fnIsFileOfOtherBook(const std::u16string& name, const std::u16string& exceptId) const {
  return !fnFilesOfOtherBooks({name}, exceptId).empty();
}

std::unordered_set<std::u16string> CqBookshelfMngr::fnFilesOfOtherBooks(
    const std::unordered_set<std::u16string>& names, const std::u16string& exceptId) const {
  std::unordered_set<std::u16string> owned;
  // Names made from another book's id...
  for (const auto& name : names) {
    for (std::u16string_view suffix : kIdSuffixes) {
      if (name.size() > suffix.size() && std::u16string_view(name).ends_with(suffix)) {
        const std::u16string owner = name.substr(0, name.size() - suffix.size());
        if (owner != exceptId && m_mapIdIndex.contains(owner)) owned.insert(name);
      }
    }
  }
  // ...and names another record holds, found in one pass over the records.
  for (const auto& book : m_arrBooks) {
    if (book.fnGetID() == exceptId) continue;
    for (const std::u16string* field :
         {&book.fnGetContentFile(), &book.fnGetFullTextFile(), &book.fnGetPreviewFile(), &book.fnGetCategoryFile(),
          &book.fnGetCoverFile(), &book.fnGetDrawDataFile(), &book.fnGetTextDataFile(), &book.fnGetNoteFile()})
      if (!field->empty() && names.contains(*field)) owned.insert(*field);
  }
  return owned;
}

CqBookshelfMngr::CqBookFiles CqBookshelfMngr::fnBookFiles(const CqBookData& book, bool checkShared) const {
  const std::u16string& id = book.fnGetID();
  const std::u16string package = id + u".tmb";
  CqBookFiles files;
  files.m_arrNormal = {
      package + u".torrent", book.fnGetContentFile(), id + u".drw",          id + u".txd",
      id + u".vrf",          book.fnGetNoteFile(),    package + u".tmp2",    package + u".tmp3",
      package,               book.fnGetFullTextFile(), book.fnGetPreviewFile(), book.fnGetCategoryFile(),
      book.fnGetCoverFile(),
  };
  files.m_arrRemove = {
      book.fnGetContentFile(), package,          package + u".tmp2",      package + u".tmp3",
      package + u".tmp4",      book.fnGetFullTextFile(), book.fnGetPreviewFile(), book.fnGetCategoryFile(),
      book.fnGetCoverFile(),   book.fnGetDrawDataFile(), book.fnGetTextDataFile(), book.fnGetNoteFile(),
      id + u"_FullText.xml",   id + u"_Cate.xml",  id + u"_LOGO.tmb",      id + u".drw",
      id + u".txd",            id + u".vrf",       id + u".epub",
  };
  if (!m_bPublicComputer) {
    files.m_arrRemove.push_back(package + u".torrent");
    files.m_arrRemove.push_back(id + u".tmp");
  }
  // A file of another book is neither touched nor removed.
  std::unordered_set<std::u16string> shared;
  if (checkShared) {
    std::unordered_set<std::u16string> names(files.m_arrNormal.begin(), files.m_arrNormal.end());
    names.insert(files.m_arrRemove.begin(), files.m_arrRemove.end());
    shared = fnFilesOfOtherBooks(names, id);
  }
  for (auto* list : {&files.m_arrNormal, &files.m_arrRemove})
    std::erase_if(*list, [&](const std::u16string& name) { return shared.contains(name) || !fnBookFile(name); });
  return files;
}

void CqBookshelfMngr::fnDeleteBookFiles(const CqBookData& book, bool checkShared) {
  const CqBookFiles files = fnBookFiles(book, checkShared);
  for (const auto& name : files.m_arrNormal) fnSetFileAttributes(*fnBookFile(name), kFileAttributeNormal);
  for (const auto& name : files.m_arrRemove) fnDeleteFile(*fnBookFile(name));
}

std::vector<std::u16string> CqBookshelfMngr::fnGetBookFiles(const std::u16string& id) const {
  const CqBookData* book = fnFindBook(id);
  if (!book) return {};
  std::vector<std::u16string> names;
  // Each once, in the order they go.
  std::unordered_set<std::u16string> seen;
  for (auto& name : fnBookFiles(*book, true).m_arrRemove)
    if (seen.insert(name).second) names.push_back(std::move(name));
  return names;
}

std::vector<std::u16string> CqBookshelfMngr::fnNamesOfId(const std::u16string& id) {
  std::vector<std::u16string> names;
  for (std::u16string_view suffix : kIdSuffixes) names.push_back(id + std::u16string(suffix));
  return names;
}

std::optional<CqBookData> CqBookshelfMngr::fnRemoveBook(const std::u16string& id) {
  int index = -1;
  if (!fnFindBook(id, &index)) return std::nullopt;
  const uint32_t mainId = m_arrBooks[index].fnGetMainCategoryId();
  const uint32_t subId = m_arrBooks[index].fnGetSubCategoryId();

  // A category goes only with the last book that uses it.
  bool mainUsed = false, subUsed = false;
  for (size_t i = 0; i < m_arrBooks.size() && !(mainUsed && subUsed); ++i) {
    if (static_cast<int>(i) == index || m_arrBooks[i].fnGetMainCategoryId() != mainId) continue;
    mainUsed = true;
    if (m_arrBooks[i].fnGetSubCategoryId() == subId) subUsed = true;
  }
  if (!mainUsed) fnRemoveMainCategory(mainId);
  if (!subUsed) fnRemoveSubCategory(mainId, subId);

  CqBookData book = std::move(m_arrBooks[index]);
  m_arrBooks.erase(m_arrBooks.begin() + index);
  fnRebuildIndex();
  return book;
}

void CqBookshelfMngr::fnDeleteBook(const std::u16string& id) {
  // The record leaves first, so that what is left on the shelf decides
  // which of its files are shared.
  const std::optional<CqBookData> book = fnRemoveBook(id);
  if (!book) return;
  fnDeleteBookFiles(*book, true);
  if (m_bPublicComputer) fnSaveListFiles();
}

void CqBookshelfMngr::fnDeleteAllBooks() {
  for (const auto& book : m_arrBooks) {
    fnRemoveMainCategory(book.fnGetMainCategoryId());
    fnRemoveSubCategory(book.fnGetMainCategoryId(), book.fnGetSubCategoryId());
    // Every book goes, so no file is shared with one that stays.
    fnDeleteBookFiles(book, false);
  }
  m_arrBooks.clear();
  fnRebuildIndex();
  if (m_bPublicComputer) fnSaveListFiles();
}

void CqBookshelfMngr::fnCleanupAllBooks() {
  // One listing of the folder: most work files named by the records are long
  // gone, and asking for each by name costs a lookup per name and book.
  std::unordered_set<std::u16string> present;
  std::error_code ec;
  if (m_strBookshelfFolder.is_absolute())
    for (std::filesystem::directory_iterator it(m_strBookshelfFolder, ec), end; !ec && it != end; it.increment(ec))
      present.insert(fnUtf8ToUtf16(it->path().filename().string()));
  if (present.empty()) return;
  // The ids that some present file is named after (id + a work suffix), so
  // that a book none of whose work files is present costs no names made.
  constexpr std::u16string_view kWorkSuffixes[] = {u".tmb.tmp2", u".tmb.tmp3", u".tmb.tmp4",
                                                   u"_LOGO.tmb", u"_FullText.xml", u"_Cate.xml"};
  std::unordered_set<std::u16string_view> stems;
  for (const std::u16string& name : present)
    for (std::u16string_view suffix : kWorkSuffixes)
      if (name.ends_with(suffix))
        stems.insert(std::u16string_view(name).substr(0, name.size() - suffix.size()));
  for (const auto& book : m_arrBooks) {
    if (!stems.contains(book.fnGetID()) && !present.contains(book.fnGetContentFile()) &&
        !present.contains(book.fnGetFullTextFile()) && !present.contains(book.fnGetPreviewFile()) &&
        !present.contains(book.fnGetCategoryFile()) && !present.contains(book.fnGetNoteFile()))
      continue;
    if (!fnFindBook(book.fnGetID())) continue;
    const std::u16string& id = book.fnGetID();
    const std::u16string package = id + u".tmb";
    // What the user keeps, even where a record names it as a work file.
    const std::u16string kept[] = {package,           book.fnGetCoverFile(), book.fnGetDrawDataFile(),
                                   book.fnGetTextDataFile(), id + u".drw", id + u".txd",
                                   id + u".vrf",      id + u".epub"};
    auto fnWork = [&](const std::u16string& name) -> std::optional<std::filesystem::path> {
      if (!present.contains(name) || std::find(std::begin(kept), std::end(kept), name) != std::end(kept))
        return std::nullopt;
      return fnBookFile(name);
    };
    for (const std::u16string& name :
         {package + u".tmp2", package + u".tmp3", book.fnGetContentFile(), book.fnGetFullTextFile(),
          book.fnGetPreviewFile(), book.fnGetCategoryFile(), book.fnGetNoteFile()})
      if (auto path = fnWork(name)) fnSetFileAttributes(*path, kFileAttributeNormal);
    for (const std::u16string& name :
         {package + u".tmp2", package + u".tmp3", package + u".tmp4", id + u"_LOGO.tmb", book.fnGetContentFile(),
          book.fnGetFullTextFile(), book.fnGetPreviewFile(), book.fnGetCategoryFile(), book.fnGetNoteFile(),
          id + u"_FullText.xml", id + u"_Cate.xml"})
      if (auto path = fnWork(name)) fnDeleteFile(*path);
  }
}

bool CqBookshelfMngr::fnIsGuidForm(std::u16string_view id) {
  size_t hyphens = 0;
  for (size_t i = 0; i < id.size(); ++i) {
    if (id[i] != u'-') continue;
    if (i != 8 && i != 13 && i != 18 && i != 23) return false;
    ++hyphens;
  }
  return hyphens == 4;
}

std::u16string CqBookshelfMngr::fnGetGuidIdList() const {
  std::u16string list;
  for (const auto& book : m_arrBooks)
    if (fnIsGuidForm(book.fnGetID())) list += book.fnGetID() + u':';
  return list;
}

void CqBookshelfMngr::fnPushLog(const std::u16string& record) {
  if (!record.empty()) m_arrLogs.push_back(record);
}

std::u16string CqBookshelfMngr::fnGetLastLog() const { return m_arrLogs.empty() ? std::u16string() : m_arrLogs.back(); }

void CqBookshelfMngr::fnPopLog() {
  if (!m_arrLogs.empty()) m_arrLogs.pop_back();
}

std::u16string CqBookshelfMngr::fnFolderText() const {
  std::u16string text = m_strBookshelfFolder.u16string();
  // One "/" before the file name, also for a folder given with its own.
  if (!text.empty() && !text.ends_with(u'/')) text += u'/';
  return text;
}

std::u16string CqBookshelfMngr::fnGetMenuText() const {
  std::u16string text = u"MainMenu=";
  for (size_t i = 0; i < m_arrMainIds.size() && i < m_arrMainNames.size(); ++i)
    text += fnNumber(m_arrMainIds[i]) + u',' + fnListField(m_arrMainNames[i]) + u',';
  text += u"&SubMenu=";
  for (size_t i = 0; i < m_arrSubIds.size() && i < m_arrSubParentIds.size() && i < m_arrSubNames.size(); ++i)
    text += fnNumber(m_arrSubParentIds[i]) + u',' + fnNumber(m_arrSubIds[i]) + u',' + fnListField(m_arrSubNames[i]) + u',';
  return text;
}

std::u16string CqBookshelfMngr::fnGetBookshelfText() const {
  const std::u16string folder = fnFolderText();
  std::u16string text = u"Bookshelf=";
  text.reserve(m_arrBooks.size() * 256);
  for (const auto& book : m_arrBooks) book.fnAppendBookshelfLine(text, folder);
  return text;
}

std::u16string CqBookshelfMngr::fnGetBookmarkListText() const {
  const std::u16string folder = fnFolderText();
  std::u16string text = u"Bookmark=";
  for (const auto& book : m_arrBooks) book.fnAppendBookmarkLine(text, folder);
  return text;
}

bool CqBookshelfMngr::fnSaveMenuDat() const {
  if (!fnMainArraysMatch() || !fnSubArraysMatch()) return false;
  return m_strMenuDat.empty() || fnWriteListFile(m_strMenuDat, fnGetMenuText());
}

bool CqBookshelfMngr::fnSaveBookshelfDat() const {
  if (m_strBookshelfDat.empty()) return true;
  // Part 0 is the name, part i + 1 the line of book i (fnGetBookshelfText).
  const std::u16string folder = fnFolderText();
  return fnWriteListFile(m_strBookshelfDat, m_arrBooks.size() + 1, [&](size_t piece, std::u16string& out) {
    if (piece == 0) out += u"Bookshelf=";
    else m_arrBooks[piece - 1].fnAppendBookshelfLine(out, folder);
  });
}

bool CqBookshelfMngr::fnSaveBookmarkDat() const {
  if (m_strBookmarkDat.empty()) return true;
  const std::u16string folder = fnFolderText();
  return fnWriteListFile(m_strBookmarkDat, m_arrBooks.size() + 1, [&](size_t piece, std::u16string& out) {
    if (piece == 0) out += u"Bookmark=";
    else m_arrBooks[piece - 1].fnAppendBookmarkLine(out, folder);
  });
}

bool CqBookshelfMngr::fnSaveListFiles() const {
  const bool menu = fnSaveMenuDat();
  const bool books = fnSaveBookshelfDat();
  const bool bookmarks = fnSaveBookmarkDat();
  return menu && books && bookmarks;
}

// --------------------------------------------------------------- User.dat

void CqBookshelfMngr::fnSerializeStore(CqArchive& ar) const {
  ar << static_cast<uint32_t>(m_arrMainIds.size());
  for (uint32_t id : m_arrMainIds) ar << id;
  ar << static_cast<uint32_t>(m_arrMainNames.size());
  for (const auto& name : m_arrMainNames) ar << name;
  ar << static_cast<uint32_t>(m_arrSubParentIds.size());
  for (uint32_t id : m_arrSubParentIds) ar << id;
  ar << static_cast<uint32_t>(m_arrSubIds.size());
  for (uint32_t id : m_arrSubIds) ar << id;
  ar << static_cast<uint32_t>(m_arrSubNames.size());
  for (const auto& name : m_arrSubNames) ar << name;
  ar << static_cast<uint32_t>(m_arrBooks.size());
  for (const auto& book : m_arrBooks) book.fnSerializeStore(ar);
  ar << static_cast<uint32_t>(m_arrLogs.size());
  for (const auto& log : m_arrLogs) ar << log;
}

namespace {

std::vector<uint32_t> fnReadNumbers(CqArchive& ar) {
  std::vector<uint32_t> numbers(fnReadStoredCount(ar, 4));
  for (auto& n : numbers) ar >> n;
  return numbers;
}

std::vector<std::u16string> fnReadTexts(CqArchive& ar) {
  std::vector<std::u16string> texts(fnReadStoredCount(ar, kMinStoredTextBytes));
  for (auto& t : texts) ar >> t;
  return texts;
}

}  // namespace

CqBookshelfMngr::CqMenus CqBookshelfMngr::fnReadMenus(CqArchive& ar) {
  CqMenus menus;
  menus.m_arrMainIds = fnReadNumbers(ar);
  menus.m_arrMainNames = fnReadTexts(ar);
  menus.m_arrSubParentIds = fnReadNumbers(ar);
  menus.m_arrSubIds = fnReadNumbers(ar);
  menus.m_arrSubNames = fnReadTexts(ar);
  return menus;
}

std::vector<CqBookData> CqBookshelfMngr::fnReadBooks(CqArchive& ar) {
  std::vector<CqBookData> books(fnReadStoredCount(ar, CqBookData::kMinStoredBytes));
  for (auto& book : books) book.fnSerializeLoad(ar);
  return books;
}

std::vector<std::u16string> CqBookshelfMngr::fnReadLogs(CqArchive& ar) { return fnReadTexts(ar); }

void CqBookshelfMngr::fnSetMenus(CqMenus menus) {
  m_arrMainIds = std::move(menus.m_arrMainIds);
  m_arrMainNames = std::move(menus.m_arrMainNames);
  m_arrSubParentIds = std::move(menus.m_arrSubParentIds);
  m_arrSubIds = std::move(menus.m_arrSubIds);
  m_arrSubNames = std::move(menus.m_arrSubNames);
}

void CqBookshelfMngr::fnSetBooks(std::vector<CqBookData> books) {
  m_arrBooks = std::move(books);
  fnRebuildIndex();
}

void CqBookshelfMngr::fnSerializeLoad(CqArchive& ar) {
  CqMenus menus = fnReadMenus(ar);
  auto books = fnReadBooks(ar);
  auto logs = fnReadLogs(ar);
  fnSetMenus(std::move(menus));
  fnSetBooks(std::move(books));
  m_arrLogs = std::move(logs);
}

void CqBookshelfMngr::fnLoadMenuV1(CqArchive& ar) { fnSetMenus(fnReadMenus(ar)); }

void CqBookshelfMngr::fnLoadBooksV1(CqArchive& ar) { fnSetBooks(fnReadBooks(ar)); }

void CqBookshelfMngr::fnLoadLogsV1(CqArchive& ar) { m_arrLogs = fnReadLogs(ar); }

void CqBookshelfMngr::fnRebuildIndex() {
  m_mapIdIndex.clear();
  m_mapIdIndex.reserve(m_arrBooks.size());
  m_nDuplicateIds = 0;
  for (size_t i = 0; i < m_arrBooks.size(); ++i)
    if (!m_mapIdIndex.emplace(m_arrBooks[i].fnGetID(), i).second) ++m_nDuplicateIds;
}
