/*
 * Keeps the bookshelf catalogue: categories, book records, a log stack and the files named after
 * book ids in the bookshelf folder. A CqBookData packs all its texts into one shared block
 * addressed by end offsets; blocks may live in a shared arena when many records are loaded.
 * CqBookshelfMngr keeps sorted main- and sub-category arrays, a vector of records and an
 * open-addressing index from id to record. It writes the three list files and stores or loads
 * everything through CqArchive. Methods that change or hand out records call fnChanged, and a list
 * file whose stamp still holds for m_nRevision is not written again. File names pass through
 * fnBookFile before any file is touched.
 */
#include "library/BookshelfMngr.h"

#include <algorithm>
#include <filesystem>
#include <new>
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
#include "platform/System.h"
#include "platform/Text.h"

namespace {

// Decimal text made through std::to_string and a UTF-8 conversion.
std::u16string fnNumber(uint64_t value) { return fnUtf8ToUtf16(std::to_string(value)); }

// Suffixes of the files the program names after a book id.
constexpr std::u16string_view kIdSuffixes[] = {
    u".tmb",       u".tmb.torrent", u".tmb.tmp",  u".tmb.tmp2", u".tmb.tmp3",     u".tmb.tmp4",
    u".tmp",       u".exe",         u".drw",      u".txd",      u".vrf",          u".epub",
    u"_FullText.xml", u"_Cate.xml", u"_Note.xml", u"_LOGO.tmb", u"_Prev.tmb",     u"_Big.tmb",
};

// The most units a catalogue's text arena takes at once (256 MB).
constexpr uint64_t kMaxArenaUnits = uint64_t{1} << 27;

// A set of texts that also answers for views.
struct CqTextHash {
  using is_transparent = void;
  // is_transparent, together with std::equal_to<>, lets a set be searched with a u16string_view
  // without building a string.
  size_t operator()(std::u16string_view text) const { return std::hash<std::u16string_view>{}(text); }
};
using CqTextSet = std::unordered_set<std::u16string, CqTextHash, std::equal_to<>>;

}  // namespace

// ---------------------------------------------------------------- CqBookData

CqBookData::CqBookData(uint32_t contentType, uint32_t mainCategoryId, uint32_t subCategoryId, std::u16string_view id,
                       uint32_t kind, uint32_t status, std::u16string_view title, std::u16string_view infoText2,
                       std::u16string_view infoText3, std::u16string_view infoText4, std::u16string_view sizeText,
                       std::u16string_view infoText5, std::u16string_view contentFile,
                       std::u16string_view fullTextFile, std::u16string_view previewFile,
                       std::u16string_view categoryFile, std::u16string_view coverFile, std::u16string_view addedTime,
                       std::u16string_view lastReadTime, std::u16string_view infoText6)
    : m_nContentType(contentType),
      m_nMainCategoryId(mainCategoryId),
      m_nSubCategoryId(subCategoryId),
      m_nKind(kind),
      m_nStatus(status) {
  // In the order of enum Text; the last three file names come from the id.
  const std::u16string_view given[] = {id,          title,        infoText2,   infoText3, infoText4,
                                       sizeText,    infoText5,    contentFile, fullTextFile, previewFile,
                                       infoText6,   coverFile,    addedTime,   lastReadTime};
  constexpr std::u16string_view kMadeSuffixes[] = {u".drw", u".txd", u"_Note.xml"};
  // The exact total is reserved so the block is built with one allocation; 3 * id.size() covers
  // the id inside the three made names.
  size_t total = categoryFile.size() + 3 * id.size();
  for (std::u16string_view text : given) total += text.size();
  for (std::u16string_view suffix : kMadeSuffixes) total += suffix.size();
  std::u16string texts;
  texts.reserve(total);
  size_t n = 0;
  // Records where each text ends as it is appended, in enum order: the given texts, the three made
  // names, then the category file.
  auto end = [&] { m_nTextEnds[n++] = static_cast<uint32_t>(texts.size()); };
  for (std::u16string_view text : given) {
    texts += text;
    end();
  }
  for (std::u16string_view suffix : kMadeSuffixes) {
    texts += id;
    texts += suffix;
    end();
  }
  texts += categoryFile;
  end();
  m_texts = CqTextBlock(texts);
}

// An empty text leaves m_pUnits unset with size 0. The aliasing constructor shares ownership of
// the array while pointing at its first unit as const.
CqBookData::CqTextBlock::CqTextBlock(std::u16string_view text) : m_nSize(text.size()) {
  if (text.empty()) return;
  std::shared_ptr<char16_t[]> units = std::make_shared_for_overwrite<char16_t[]>(text.size());
  std::copy(text.begin(), text.end(), units.get());
  const char16_t* first = units.get();
  m_pUnits = std::shared_ptr<const char16_t>(std::move(units), first);
}

// When the arena has no room, the text gets a block of its own instead.
CqBookData::CqTextBlock CqBookData::CqTextArena::fnKeep(std::u16string_view text) {
  char16_t* at = m_arena.fnRoom(text.size());
  if (!at) return CqTextBlock(text);
  std::copy(text.begin(), text.end(), at);
  return fnKeepWritten(text.size());
}

// Claims the units already written at the arena's current room as a block.
CqBookData::CqTextBlock CqBookData::CqTextArena::fnKeepWritten(size_t units) {
  std::shared_ptr<const char16_t> texts = m_arena.fnKeepWritten(units);
  const char16_t* first = texts.get();
  return CqTextBlock(std::move(texts), first, units);
}

// A text starts where the one before it ends (0 for the first). Example: with ends {3, 8, …},
// setting text 1 (5 units) to "xy" gives a shift of -3, so ends[1] becomes 5 and every later end
// drops by 3. The whole block is rebuilt, so other records sharing the old block keep their texts.
void CqBookData::fnSetText(Text text, std::u16string_view value) {
  const std::u16string_view all = m_texts.fnView();
  const size_t at = text == 0 ? 0 : m_nTextEnds[text - 1];
  const size_t length = m_nTextEnds[text] - at;
  std::u16string texts;
  texts.reserve(all.size() - length + value.size());
  texts.append(all.substr(0, at)).append(value).append(all.substr(at + length));
  m_texts = CqTextBlock(texts);
  const int64_t shift = static_cast<int64_t>(value.size()) - static_cast<int64_t>(length);
  for (size_t i = text; i < kTextCount; ++i) m_nTextEnds[i] = static_cast<uint32_t>(m_nTextEnds[i] + shift);
}

bool CqBookData::fnSetStatus(uint32_t status, bool force) {
  // A stored status sticks unless forced. No change returns false, so callers can skip saving.
  if (m_nStatus == statusStored && !force) return false;
  if (m_nStatus == status) return false;
  m_nStatus = status;
  return true;
}

int64_t CqBookData::fnGetBookmark(uint32_t index) const {
  // -1 for an index past the end.
  return index < m_arrBookmarks.size() ? static_cast<int64_t>(m_arrBookmarks[index]) : -1;
}

bool CqBookData::fnAddBookmark(uint32_t page) {
  // A page already bookmarked is refused; new pages keep insertion order.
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
  // Twenty units hold the largest uint64. Digits are collected lowest first and appended in
  // reverse: 407 collects 7, 0, 4 and gives "407". The do-while makes 0 give "0".
  char16_t digits[20];
  size_t n = 0;
  do {
    digits[n++] = static_cast<char16_t>(u'0' + value % 10);
    value /= 10;
  } while (value);
  while (n) out += digits[--n];
}

}  // namespace

// Each field is followed by a comma, so the line ends in one and several lines simply run
// together. The folder text is followed directly by the cover file, with no comma between, making
// one path field.
void CqBookData::fnAppendBookshelfLine(std::u16string& out, std::u16string_view folderText) const {
  fnAppendNumber(out, m_nMainCategoryId);
  out += u',';
  fnAppendNumber(out, m_nSubCategoryId);
  out += u',';
  fnAppendListField(out, fnText(kId));
  out += u',';
  fnAppendNumber(out, m_nKind);
  out += u',';
  for (Text text : {kAddedTime, kTitle, kInfoText2, kInfoText3, kInfoText4, kSizeText, kInfoText6}) {
    fnAppendListField(out, fnText(text));
    out += u',';
  }
  fnAppendListField(out, folderText);
  fnAppendListField(out, fnText(kCoverFile));
  out += u',';
  fnAppendListField(out, fnText(kLastReadTime));
  out += u',';
  fnAppendListField(out, fnText(kInfoText5));
  out += u',';
}

void CqBookData::fnAppendBookmarkLine(std::u16string& out, std::u16string_view folderText) const {
  // A book without bookmarks adds nothing to the list.
  if (m_arrBookmarks.empty()) return;
  fnAppendListField(out, fnText(kId));
  out += u',';
  fnAppendListField(out, folderText);
  // As in the bookshelf line, the folder and the file name form one field; the count and the pages
  // follow it.
  fnAppendListField(out, fnText(kFullTextFile));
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

// The field order here must match fnParseStored and the field-by-field load. The size computed
// below is the buffer's capacity; only the bytes actually encoded are written.
void CqBookData::fnSerializeStore(CqArchive& ar) const {
  // The record made in one piece and written at once, so that a catalogue
  // of many books is stored at the speed of memory.
  size_t size = 6 * 4 + 4 + 4 * m_arrBookmarks.size();
  for (uint8_t text = kId; text < kStoredTexts; ++text) size += CqArchive::fnStringBytes(fnText(static_cast<Text>(text)));
  uint8_t small[2048];
  std::vector<uint8_t> large;
  // The stack buffer is used when the record fits in 2048 bytes; otherwise a vector of that size
  // is used.
  uint8_t* const begin = size <= sizeof small ? small : (large.resize(size), large.data());
  uint8_t* out = begin;
  auto fnPut = [&out](uint32_t value) { out = CqArchive::fnEncodeNumber(value, out); };
  fnPut(m_nContentType);
  fnPut(m_nMainCategoryId);
  fnPut(m_nSubCategoryId);
  out = CqArchive::fnEncodeString(fnText(kId), out);
  fnPut(m_nKind);
  fnPut(m_nStatus);
  for (uint8_t text = kTitle; text < kStoredTexts; ++text) out = CqArchive::fnEncodeString(fnText(static_cast<Text>(text)), out);
  fnPut(static_cast<uint32_t>(m_arrBookmarks.size()));
  for (uint32_t page : m_arrBookmarks) fnPut(page);
  ar.fnWrite(begin, static_cast<size_t>(out - begin));
}

void CqBookData::fnSerializeLoad(CqArchive& ar) {
  std::u16string scratch;
  // A zero-sized arena of its own, so the texts get a block that belongs to this record alone.
  CqTextArena own(0);
  fnSerializeLoad(ar, scratch, own);
}

// Parses one record from bytes already in memory into texts. Members are assigned only after every
// field has parsed, so false leaves the record unchanged and nothing is taken from the archive.
bool CqBookData::fnParseStored(std::span<const uint8_t> bytes, char16_t* texts, size_t& used) {
  CqArchive::CqSpanReader reader(bytes);
  auto fnNumber = [&](uint32_t& value) { return reader.fnTakeNumber(value); };
  uint32_t ends[kTextCount] = {};
  size_t written = 0;
  // Only the short Unicode form; any other leaves the record to the archive.
  auto fnText = [&](Text text) {
    size_t units = 0;
    if (!reader.fnTakeShortString(texts + written, kParsedRecordUnits - written, units)) return false;
    written += units;
    ends[text] = static_cast<uint32_t>(written);
    return true;
  };
  uint32_t numbers[5] = {}, count = 0;
  if (!fnNumber(numbers[0]) || !fnNumber(numbers[1]) || !fnNumber(numbers[2]) || !fnText(kId) ||
      !fnNumber(numbers[3]) || !fnNumber(numbers[4]))
    return false;
  for (uint8_t text = kTitle; text < kStoredTexts; ++text)
    if (!fnText(static_cast<Text>(text))) return false;
  // The count is checked against the bytes left, at four per page, before the vector is allocated.
  if (!fnNumber(count) || reader.fnLeft() / 4 < count) return false;
  std::vector<uint32_t> pages(count);
  for (auto& page : pages) fnNumber(page);
  ends[kCategoryFile] = static_cast<uint32_t>(written);
  m_nContentType = numbers[0];
  m_nMainCategoryId = numbers[1];
  m_nSubCategoryId = numbers[2];
  m_nKind = numbers[3];
  m_nStatus = numbers[4];
  std::copy(std::begin(ends), std::end(ends), m_nTextEnds);
  m_arrBookmarks = std::move(pages);
  // used tells the caller how many peeked bytes to take from the archive.
  used = bytes.size() - reader.fnLeft();
  return true;
}

void CqBookData::fnSerializeLoad(CqArchive& ar, std::u16string& scratch, CqTextArena& arena) {
  // The usual record, whole in the archive's buffer with short Unicode
  // texts, is parsed where it stands, its texts written straight into the
  // arena (or into `scratch` when the arena has no room); any other goes
  // field by field.
  size_t used = 0;
  // The texts are parsed straight into the arena when it has room for a whole record; otherwise
  // into scratch.
  char16_t* room = arena.fnRoom(kParsedRecordUnits);
  const bool inArena = room != nullptr;
  if (!inArena) {
    scratch.resize(kParsedRecordUnits);
    room = scratch.data();
  }
  if (fnParseStored(ar.fnPeek(kParsedRecordBytes), room, used)) {
    // Only the bytes of the parsed record are taken; the rest of the peek stays in the archive.
    ar.fnTake(used);
    const size_t units = m_nTextEnds[kCategoryFile];
    // Arena texts are claimed where they were written; scratch texts are copied into the arena.
    m_texts = inArena ? arena.fnKeepWritten(units) : arena.fnKeep({room, units});
    return;
  }
  // The fallback reads the same fields in the same order through the archive, appending each text
  // to scratch and recording where it ends.
  scratch.clear();
  uint32_t ends[kTextCount] = {};
  auto readText = [&](Text text) {
    ar.fnAppendString(scratch);
    ends[text] = static_cast<uint32_t>(scratch.size());
  };
  ar >> m_nContentType >> m_nMainCategoryId >> m_nSubCategoryId;
  readText(kId);
  ar >> m_nKind >> m_nStatus;
  for (uint8_t text = kTitle; text < kStoredTexts; ++text) readText(static_cast<Text>(text));
  ends[kCategoryFile] = static_cast<uint32_t>(scratch.size());
  // The count is read with a minimum of 4 bytes per page.
  const uint32_t count = fnReadStoredCount(ar, 4);
  std::vector<uint32_t> pages(count);
  for (auto& page : pages) ar >> page;
  m_texts = arena.fnKeep(scratch);
  std::copy(std::begin(ends), std::end(ends), m_nTextEnds);
  m_arrBookmarks = std::move(pages);
}

CqBookData::CqXmlFiles& CqBookData::fnOwnXml() {
  // Copy on write: a shared XML set is copied before a change, so other copies of the record keep
  // theirs.
  if (!m_pXml) m_pXml = std::make_shared<CqXmlFiles>();
  else if (m_pXml.use_count() > 1) m_pXml = std::make_shared<CqXmlFiles>(*m_pXml);
  return *m_pXml;
}

void CqBookData::fnSetFullText(std::vector<uint8_t> bytes) {
  CqXmlFiles& xml = fnOwnXml();
  // The length is taken before the terminating zero is appended. Example: 10 bytes give length 10
  // and a vector of 11; an empty vector stays empty with no terminator.
  xml.m_nFullTextLength = static_cast<uint32_t>(bytes.size());
  if (!bytes.empty()) bytes.push_back(0);
  xml.m_FullText = std::move(bytes);
}

void CqBookData::fnSetCategoryXml(std::vector<uint8_t> bytes) {
  CqXmlFiles& xml = fnOwnXml();
  xml.m_nCategoryLength = static_cast<uint32_t>(bytes.size());
  if (!bytes.empty()) bytes.push_back(0);
  xml.m_CategoryXml = std::move(bytes);
}

// ----------------------------------------------------------- CqBookshelfMngr

void CqBookshelfMngr::fnSetListFiles(std::filesystem::path menuDat, std::filesystem::path bookshelfDat,
                                     std::filesystem::path bookmarkDat) {
  m_strMenuDat = std::move(menuDat);
  m_strBookshelfDat = std::move(bookshelfDat);
  m_strBookmarkDat = std::move(bookmarkDat);
  fnChanged();
}

void CqBookshelfMngr::fnAddMainCategory(uint32_t id, const std::u16string& name) {
  // Ids and names are parallel arrays; when their lengths differ, nothing is changed.
  if (!fnMainArraysMatch()) return;
  fnChanged();
  // Ids are kept sorted. Example: ids {2, 5}, adding 3 inserts at 1; adding 5 renames the existing
  // entry.
  const auto it = std::lower_bound(m_arrMainIds.begin(), m_arrMainIds.end(), id);
  const size_t i = static_cast<size_t>(it - m_arrMainIds.begin());
  if (i < m_arrMainIds.size() && m_arrMainIds[i] == id) {
    m_arrMainNames[i] = name;
    return;
  }
  m_arrMainIds.insert(m_arrMainIds.begin() + i, id);
  m_arrMainNames.insert(m_arrMainNames.begin() + i, name);
}

// A missing id still counts as a change but removes nothing.
void CqBookshelfMngr::fnRemoveMainCategory(uint32_t id) {
  if (!fnMainArraysMatch()) return;
  fnChanged();
  const auto it = std::lower_bound(m_arrMainIds.begin(), m_arrMainIds.end(), id);
  const size_t i = static_cast<size_t>(it - m_arrMainIds.begin());
  if (i < m_arrMainIds.size() && m_arrMainIds[i] == id) {
    m_arrMainIds.erase(m_arrMainIds.begin() + i);
    m_arrMainNames.erase(m_arrMainNames.begin() + i);
  }
}

void CqBookshelfMngr::fnAddSubCategory(uint32_t parentId, uint32_t id, const std::u16string& name) {
  if (!fnSubArraysMatch()) return;
  fnChanged();
  // The run of this parent, and where the first greater parent begins.
  size_t c = 0;
  // The scan assumes parent ids ascend and ids ascend within a parent. Example: parents {1, 1, 3}
  // and ids {4, 9, 2}. Adding (1, 6) inserts at 1 before 9. Adding (1, 10) inserts at 2, after the
  // run. Adding (2, x) finds no run and inserts at 2, before parent 3.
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
  fnChanged();
  // The scan stops at the first larger parent, which relies on the same ordering.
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
                                std::u16string_view id, uint32_t kind, uint32_t status, std::u16string_view title,
                                std::u16string_view infoText2, std::u16string_view infoText3,
                                std::u16string_view infoText4, std::u16string_view sizeText,
                                std::u16string_view infoText5, std::u16string_view contentFile,
                                std::u16string_view fullTextFile, std::u16string_view previewFile,
                                std::u16string_view categoryFile, std::u16string_view coverFile,
                                std::u16string_view addedTime, std::u16string_view lastReadTime,
                                std::u16string_view infoText6) {
  // Looked up without handing a record out for change.
  if (std::as_const(*this).fnFindBook(id)) return false;
  return fnAddBook(CqBookData(contentType, mainCategoryId, subCategoryId, id, kind, status, title, infoText2,
                              infoText3, infoText4, sizeText, infoText5, contentFile, fullTextFile, previewFile,
                              categoryFile, coverFile, addedTime, lastReadTime, infoText6));
}

bool CqBookshelfMngr::fnAddBook(CqBookData book) {
  // A record must be able to name its files inside the bookshelf folder.
  if (!fnIsValidBookId(book.fnGetID()) || std::as_const(*this).fnFindBook(book.fnGetID())) return false;
  m_arrBooks.push_back(std::move(book));
  fnChanged();
  fnIndexLastBook();
  return true;
}

CqBookData* CqBookshelfMngr::fnFindBook(std::u16string_view id, int* pIndex) {
  // The record may be changed through the pointer.
  fnChanged();
  return const_cast<CqBookData*>(std::as_const(*this).fnFindBook(id, pIndex));
}

const CqBookData* CqBookshelfMngr::fnFindBook(std::u16string_view id, int* pIndex) const {
  // Entries hold a book index + 1, and 0 marks an empty entry. An empty table means not found, and
  // *pIndex becomes -1.
  const uint32_t slot = m_arrIdSlots.empty() ? 0 : m_arrIdSlots[fnIdSlot(id)];
  if (pIndex) *pIndex = static_cast<int>(slot) - 1;
  return slot ? &m_arrBooks[slot - 1] : nullptr;
}

size_t CqBookshelfMngr::fnIdSlot(std::u16string_view id) const {
  // Linear probing over a power-of-two table. Because the table is at most half full, the probe
  // always reaches either the matching id or an empty entry.
  const size_t mask = m_arrIdSlots.size() - 1;
  for (size_t slot = std::hash<std::u16string_view>{}(id) & mask;; slot = (slot + 1) & mask)
    if (!m_arrIdSlots[slot] || m_arrBooks[m_arrIdSlots[slot] - 1].fnGetID() == id) return slot;
}

void CqBookshelfMngr::fnIndexLastBook() {
  // Keeps the table at most half full. Example: with 16 entries, the 9th book gives 18 > 16 and a
  // rebuild to 32.
  if (2 * m_arrBooks.size() > m_arrIdSlots.size()) {
    fnRebuildIndex();
    return;
  }
  // The new book's index + 1 equals the new size.
  m_arrIdSlots[fnIdSlot(m_arrBooks.back().fnGetID())] = static_cast<uint32_t>(m_arrBooks.size());
}

CqBookData* CqBookshelfMngr::fnGetBook(int index) {
  // The change is marked even for an index out of range.
  fnChanged();
  if (index < 0 || static_cast<size_t>(index) >= m_arrBooks.size()) return nullptr;
  return &m_arrBooks[static_cast<size_t>(index)];
}

bool CqBookshelfMngr::fnSetBookStatus(std::u16string_view id, uint32_t status, bool force) {
  CqBookData* book = fnFindBook(id);
  if (!book || !book->fnSetStatus(status, force)) return false;
  // Saved only when the status actually changed.
  fnSaveBookshelfDat();
  return true;
}

void CqBookshelfMngr::fnSetLastReadTime(std::u16string_view id, std::u16string_view text) {
  fnChanged();
  // With duplicate ids the index finds only the first record, so all records with the id are
  // updated by a scan.
  if (m_nDuplicateIds == 0) {
    if (CqBookData* book = fnFindBook(id)) book->fnSetLastReadTime(text);
    return;
  }
  for (auto& book : m_arrBooks)
    if (book.fnGetID() == id) book.fnSetLastReadTime(text);
}

void CqBookshelfMngr::fnAddBookmark(std::u16string_view id, uint32_t page) {
  CqBookData* book = fnFindBook(id);
  // Only a newly added page writes the bookmark list.
  if (book && book->fnAddBookmark(page)) fnSaveBookmarkDat();
}

void CqBookshelfMngr::fnRemoveBookmark(std::u16string_view id, uint32_t page) {
  if (CqBookData* book = fnFindBook(id)) book->fnRemoveBookmark(page);
}

std::u16string CqBookshelfMngr::fnGetBookmarkText(std::u16string_view id) const {
  const CqBookData* book = fnFindBook(id);
  return book ? book->fnGetBookmarkLine(fnFolderText()) : std::u16string();
}

void CqBookshelfMngr::fnLoadBookXml(std::u16string_view idText) {
  const std::u16string id(idText);
  CqBookData* book = fnFindBook(id);
  if (!book) return;
  // The record is found first; the id is then checked before any file name is built from it.
  if (!fnIsValidBookId(id)) throw CqFileException(CqFileException::badPath, m_strBookshelfFolder);
  auto fnRead = [&](const std::u16string& name) -> std::vector<uint8_t> {
    const auto path = fnBookFile(name);
    if (!path) throw CqFileException(CqFileException::badPath, m_strBookshelfFolder / fnUtf16ToUtf8(name));
    auto bytes = fnReadWholeFile(*path, UINT32_MAX - 1);
    // When the read fails, opening the file throws the specific reason; if it does open,
    // invalidFile is thrown instead.
    if (!bytes) {
      CqFile file(*path, CqFile::modeRead);  // throws the reason it cannot be opened
      throw CqFileException(CqFileException::invalidFile, *path);
    }
    return std::move(*bytes);
  };
  auto fullText = fnRead(id + u"_FullText.xml");
  // An empty file leaves the record's XML as it was.
  if (!fullText.empty()) book->fnSetFullText(std::move(fullText));
  auto category = fnRead(id + u"_Cate.xml");
  if (!category.empty()) book->fnSetCategoryXml(std::move(category));
}

std::optional<std::filesystem::path> CqBookshelfMngr::fnBookFile(std::u16string_view name) const {
  // Names come from stored records and book ids: only a plain name inside
  // the bookshelf folder is ever touched, and nothing before the folder is set.
  if (!m_strBookshelfFolder.is_absolute() || name.empty() || name == u"." || name == u".." || name.find_first_of(u"/\\", 0) != std::u16string_view::npos ||
      name.find(u'\0') != std::u16string_view::npos)
    return std::nullopt;
  // A name with a lone surrogate (a damaged record or journal) names no file.
  for (size_t i = 0; i < name.size(); ++i) {
    const char16_t c = name[i];
    // A valid pair is stepped over as a unit; any surrogate left over is a lone one.
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < name.size() && name[i + 1] >= 0xDC00 && name[i + 1] <= 0xDFFF) ++i;
    else if (c >= 0xD800 && c <= 0xDFFF) return std::nullopt;
  }
  return m_strBookshelfFolder / std::filesystem::path(name);
}

bool CqBookshelfMngr::fnIsFileOfOtherBook(const std::u16string& name, std::u16string_view exceptId) const {
  return !fnFilesOfOtherBooks({name}, exceptId).empty();
}

// A name belongs to another book either through its form (that book's id plus a known suffix) or
// because that record names it in a file field. Example: "B_Cate.xml" while a book B exists is
// owned, unless exceptId is "B".
std::unordered_set<std::u16string> CqBookshelfMngr::fnFilesOfOtherBooks(
    const std::unordered_set<std::u16string>& names, std::u16string_view exceptId) const {
  std::unordered_set<std::u16string> owned;
  // Names made from another book's id...
  for (const auto& name : names) {
    for (std::u16string_view suffix : kIdSuffixes) {
      if (name.size() > suffix.size() && std::u16string_view(name).ends_with(suffix)) {
        const std::u16string_view owner = std::u16string_view(name).substr(0, name.size() - suffix.size());
        if (owner != exceptId && fnFindBook(owner)) owned.insert(name);
      }
    }
  }
  // ...and names another record holds, found in one pass over the records.
  const std::unordered_set<std::u16string_view> wanted(names.begin(), names.end());
  for (const auto& book : m_arrBooks) {
    if (book.fnGetID() == exceptId) continue;
    for (std::u16string_view field :
         {book.fnGetContentFile(), book.fnGetFullTextFile(), book.fnGetPreviewFile(), book.fnGetCategoryFile(),
          book.fnGetCoverFile(), book.fnGetDrawDataFile(), book.fnGetTextDataFile(), book.fnGetNoteFile()})
      if (!field.empty() && wanted.contains(field)) owned.emplace(field);
  }
  return owned;
}

CqBookshelfMngr::CqBookFiles CqBookshelfMngr::fnBookFiles(const CqBookData& book, bool checkShared) const {
  const std::u16string id(book.fnGetID());
  const std::u16string package = id + u".tmb";
  CqBookFiles files;
  const std::u16string content(book.fnGetContentFile()), note(book.fnGetNoteFile()),
      fullText(book.fnGetFullTextFile()), preview(book.fnGetPreviewFile()), category(book.fnGetCategoryFile()),
      cover(book.fnGetCoverFile());
  // Normal-list files have their attributes reset; remove-list files are deleted. Names may repeat
  // across the lists and within one.
  files.m_arrNormal = {
      package + u".torrent", content,  id + u".drw",       id + u".txd", id + u".vrf", note,  package + u".tmp2",
      package + u".tmp3",    package,  fullText,           preview,      category,     cover,
  };
  files.m_arrRemove = {
      content,          package,      package + u".tmp2",
      package + u".tmp3", package + u".tmp4", fullText,
      preview,          category,     cover,
      std::u16string(book.fnGetDrawDataFile()), std::u16string(book.fnGetTextDataFile()), note,
      id + u"_FullText.xml", id + u"_Cate.xml", id + u"_LOGO.tmb",
      id + u".drw",     id + u".txd", id + u".vrf",
      id + u".epub",
  };
  // The torrent and the id's .tmp file are removed only when the computer is not marked public.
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
  // Attributes are reset to normal before any deletion; the normal list includes most of the files
  // then removed.
  for (const auto& name : files.m_arrNormal) fnSetFileAttributes(*fnBookFile(name), kFileAttributeNormal);
  for (const auto& name : files.m_arrRemove) fnDeleteFile(*fnBookFile(name));
}

std::vector<std::u16string> CqBookshelfMngr::fnGetBookFiles(std::u16string_view id) const {
  const CqBookData* book = fnFindBook(id);
  if (!book) return {};
  std::vector<std::u16string> names;
  // Each once, in the order they go.
  std::unordered_set<std::u16string> seen;
  for (auto& name : fnBookFiles(*book, true).m_arrRemove)
    if (seen.insert(name).second) names.push_back(std::move(name));
  return names;
}

std::vector<std::u16string> CqBookshelfMngr::fnNamesOfId(std::u16string_view id) {
  std::vector<std::u16string> names;
  // Every name the suffix table makes for the id, whether or not the file exists.
  for (std::u16string_view suffix : kIdSuffixes) names.push_back(std::u16string(id).append(suffix));
  return names;
}

std::optional<CqBookData> CqBookshelfMngr::fnRemoveBook(std::u16string_view id) {
  int index = -1;
  if (!fnFindBook(id, &index)) return std::nullopt;
  const uint32_t mainId = m_arrBooks[index].fnGetMainCategoryId();
  const uint32_t subId = m_arrBooks[index].fnGetSubCategoryId();

  // A category goes only with the last book that uses it.
  bool mainUsed = false, subUsed = false;
  // The scan stops once both are known to be used. A sub-category counts as used only by a book
  // with the same main and sub ids. Example: books (1, 2) and (1, 3); removing (1, 2) keeps main 1
  // but removes sub (1, 2).
  for (size_t i = 0; i < m_arrBooks.size() && !(mainUsed && subUsed); ++i) {
    if (static_cast<int>(i) == index || m_arrBooks[i].fnGetMainCategoryId() != mainId) continue;
    mainUsed = true;
    if (m_arrBooks[i].fnGetSubCategoryId() == subId) subUsed = true;
  }
  if (!mainUsed) fnRemoveMainCategory(mainId);
  if (!subUsed) fnRemoveSubCategory(mainId, subId);

  // The record is moved out before the erase. Later books shift down by one, so the index is
  // rebuilt.
  CqBookData book = std::move(m_arrBooks[index]);
  m_arrBooks.erase(m_arrBooks.begin() + index);
  fnChanged();
  fnRebuildIndex();
  return book;
}

void CqBookshelfMngr::fnDeleteBook(std::u16string_view id) {
  // The record leaves first, so that what is left on the shelf decides
  // which of its files are shared.
  const std::optional<CqBookData> book = fnRemoveBook(id);
  if (!book) return;
  fnDeleteBookFiles(*book, true);
  // The list files are written here only on a public computer.
  if (m_bPublicComputer) fnSaveListFiles();
}

void CqBookshelfMngr::fnDeleteAllBooks() {
  for (const auto& book : m_arrBooks) {
    // Each book's categories go with it, since no book is left to use them.
    fnRemoveMainCategory(book.fnGetMainCategoryId());
    fnRemoveSubCategory(book.fnGetMainCategoryId(), book.fnGetSubCategoryId());
    // Every book goes, so no file is shared with one that stays.
    fnDeleteBookFiles(book, false);
  }
  m_arrBooks.clear();
  fnChanged();
  fnRebuildIndex();
  if (m_bPublicComputer) fnSaveListFiles();
}

void CqBookshelfMngr::fnCleanupAllBooks() {
  // One listing of the folder: most work files named by the records are long
  // gone, and asking for each by name costs a lookup per name and book.
  CqTextSet present;
  std::error_code ec;
  // Nothing is listed unless the folder is absolute; a listing error ends the scan with what was
  // found so far.
  if (m_strBookshelfFolder.is_absolute())
    for (std::filesystem::directory_iterator it(m_strBookshelfFolder, ec), end; !ec && it != end; it.increment(ec))
      present.insert(fnUtf8ToUtf16(it->path().filename().string()));
  // An empty or unreadable folder leaves nothing to clean.
  if (present.empty()) return;
  // The ids that some present file is named after (id + a work suffix), so
  // that a book none of whose work files is present costs no names made.
  constexpr std::u16string_view kWorkSuffixes[] = {u".tmb.tmp2", u".tmb.tmp3", u".tmb.tmp4",
                                                   u"_LOGO.tmb", u"_FullText.xml", u"_Cate.xml"};
  // Views into the names in present, which outlives this set.
  std::unordered_set<std::u16string_view> stems;
  for (const std::u16string& name : present)
    for (std::u16string_view suffix : kWorkSuffixes)
      if (name.ends_with(suffix))
        stems.insert(std::u16string_view(name).substr(0, name.size() - suffix.size()));
  for (const auto& book : m_arrBooks) {
    // A book with no work file present, either by its id or by a name in its record, is skipped.
    if (!stems.contains(book.fnGetID()) && !present.contains(book.fnGetContentFile()) &&
        !present.contains(book.fnGetFullTextFile()) && !present.contains(book.fnGetPreviewFile()) &&
        !present.contains(book.fnGetCategoryFile()) && !present.contains(book.fnGetNoteFile()))
      continue;
    if (!std::as_const(*this).fnFindBook(book.fnGetID())) continue;
    const std::u16string id(book.fnGetID());
    const std::u16string package = id + u".tmb";
    // What the user keeps, even where a record names it as a work file.
    const std::u16string kept[] = {package,
                                   std::u16string(book.fnGetCoverFile()),
                                   std::u16string(book.fnGetDrawDataFile()),
                                   std::u16string(book.fnGetTextDataFile()),
                                   id + u".drw",
                                   id + u".txd",
                                   id + u".vrf",
                                   id + u".epub"};
    // A name is worked on only when it is present, is not kept and passes fnBookFile.
    auto fnWork = [&](const std::u16string& name) -> std::optional<std::filesystem::path> {
      if (!present.contains(name) || std::find(std::begin(kept), std::end(kept), name) != std::end(kept))
        return std::nullopt;
      return fnBookFile(name);
    };
    const std::u16string named[] = {std::u16string(book.fnGetContentFile()), std::u16string(book.fnGetFullTextFile()),
                                    std::u16string(book.fnGetPreviewFile()), std::u16string(book.fnGetCategoryFile()),
                                    std::u16string(book.fnGetNoteFile())};
    for (const std::u16string& name : {package + u".tmp2", package + u".tmp3", named[0], named[1], named[2],
                                       named[3], named[4]})
      if (auto path = fnWork(name)) fnSetFileAttributes(*path, kFileAttributeNormal);
    // The XML work files, the logo and .tmb.tmp4 are deleted but never reset first.
    for (const std::u16string& name :
         {package + u".tmp2", package + u".tmp3", package + u".tmp4", id + u"_LOGO.tmb", named[0], named[1],
          named[2], named[3], named[4], id + u"_FullText.xml", id + u"_Cate.xml"})
      if (auto path = fnWork(name)) fnDeleteFile(*path);
  }
}

bool CqBookshelfMngr::fnIsGuidForm(std::u16string_view id) {
  size_t hyphens = 0;
  for (size_t i = 0; i < id.size(); ++i) {
    if (id[i] != u'-') continue;
    // Only the hyphen positions and their number are checked; length and the other characters are
    // not. "12345678-1234-1234-1234-123456789abc" passes, "a-b" fails.
    if (i != 8 && i != 13 && i != 18 && i != 23) return false;
    ++hyphens;
  }
  return hyphens == 4;
}

std::u16string CqBookshelfMngr::fnGetGuidIdList() const {
  std::u16string list;
  for (const auto& book : m_arrBooks)
    if (fnIsGuidForm(book.fnGetID())) list.append(book.fnGetID()).append(1, u':');
  return list;
}

void CqBookshelfMngr::fnPushLog(const std::u16string& record) {
  // The logs form a stack; an empty record is not pushed.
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
  // Arrays of unequal length are written only up to the shorter one. Example: ids {1} and names
  // {"A"} give "MainMenu=1,A,&SubMenu=".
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
  // About 256 units per line is reserved up front.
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
  // Mismatched category arrays refuse the save; a menu file without a path counts as written.
  if (!fnMainArraysMatch() || !fnSubArraysMatch()) return false;
  return m_strMenuDat.empty() || fnWriteListFile(m_strMenuDat, fnGetMenuText());
}

bool CqBookshelfMngr::fnSaveBookList(const std::filesystem::path& path, CqFileStamp& stamp, std::u16string_view name,
                                     CqAppendLine appendLine) const {
  // A file is skipped when its stamp still holds for this path and revision. The stamp is
  // forgotten before writing, so a failed write leaves no stale stamp.
  if (path.empty() || stamp.fnHolds(path, m_nRevision)) return true;
  stamp.fnForget();
  // Part 0 is the name, part i + 1 the line of book i.
  const std::u16string folder = fnFolderText();
  const bool written = fnWriteListFile(path, m_arrBooks.size() + 1, [&](size_t piece, std::u16string& out) {
    if (piece == 0) out += name;
    else (m_arrBooks[piece - 1].*appendLine)(out, folder);
  });
  // A file changed lately is looked at again next time (it is old enough
  // by then), never trusted on its times.
  if (written) stamp.fnSet(path, m_nRevision, fnGetSettledFileIdentity(path));
  return written;
}

bool CqBookshelfMngr::fnSaveBookshelfDat() const {
  return fnSaveBookList(m_strBookshelfDat, m_bookshelfStamp, u"Bookshelf=", &CqBookData::fnAppendBookshelfLine);
}

bool CqBookshelfMngr::fnSaveBookmarkDat() const {
  return fnSaveBookList(m_strBookmarkDat, m_bookmarkStamp, u"Bookmark=", &CqBookData::fnAppendBookmarkLine);
}

bool CqBookshelfMngr::fnSaveListFiles() const {
  // All three are attempted even when an earlier one fails.
  const bool menu = fnSaveMenuDat();
  const bool books = fnSaveBookshelfDat();
  const bool bookmarks = fnSaveBookmarkDat();
  return menu && books && bookmarks;
}

// --------------------------------------------------------------- User.dat

void CqBookshelfMngr::fnSerializeStore(CqArchive& ar) const {
  // Each array is written with its own count, in the order fnReadMenus, fnReadBooks and fnReadLogs
  // read them.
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
  // The count is read with a minimum of 4 bytes per number.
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

CqBookList CqBookshelfMngr::fnReadBooks(CqArchive& ar) {
  // The count is read with the smallest stored record size as the minimum per book.
  const uint32_t count = fnReadStoredCount(ar, CqBookData::kMinStoredBytes);
  CqBookList books;
  books.reserve(count);
  // A text takes at least a byte a unit in the file, so what is left of it
  // bounds the units to keep (an arena too small only sends the rest to
  // blocks of their own).
  CqBookData::CqTextArena arena(static_cast<size_t>(std::min<uint64_t>(ar.fnRemaining(), kMaxArenaUnits)));
  std::u16string scratch;
  // Every book shares the one scratch string and arena.
  for (uint32_t i = 0; i < count; ++i) books.emplace_back().fnSerializeLoad(ar, scratch, arena);
  return books;
}

std::vector<std::u16string> CqBookshelfMngr::fnReadLogs(CqArchive& ar) { return fnReadTexts(ar); }

void CqBookshelfMngr::fnSetMenus(CqMenus menus) {
  m_arrMainIds = std::move(menus.m_arrMainIds);
  m_arrMainNames = std::move(menus.m_arrMainNames);
  m_arrSubParentIds = std::move(menus.m_arrSubParentIds);
  m_arrSubIds = std::move(menus.m_arrSubIds);
  m_arrSubNames = std::move(menus.m_arrSubNames);
  fnChanged();
}

void CqBookshelfMngr::fnSetBooks(CqBookList books) {
  m_arrBooks = std::move(books);
  fnChanged();
  fnRebuildIndex();
}

void CqBookshelfMngr::fnSerializeLoad(CqArchive& ar) {
  // All three parts are read before any is applied, so a throw while reading leaves the manager as
  // it was.
  CqMenus menus = fnReadMenus(ar);
  auto books = fnReadBooks(ar);
  auto logs = fnReadLogs(ar);
  fnSetMenus(std::move(menus));
  fnSetBooks(std::move(books));
  m_arrLogs = std::move(logs);
}

// Each older-format part is applied as soon as it is read.
void CqBookshelfMngr::fnLoadMenuV1(CqArchive& ar) { fnSetMenus(fnReadMenus(ar)); }

void CqBookshelfMngr::fnLoadBooksV1(CqArchive& ar) { fnSetBooks(fnReadBooks(ar)); }

void CqBookshelfMngr::fnLoadLogsV1(CqArchive& ar) { m_arrLogs = fnReadLogs(ar); }

void CqBookshelfMngr::fnRebuildIndex() {
  // The table is a power of two, at least 16 and at least twice the books. Example: 20 books give
  // 16, then 32, then 64 entries.
  size_t slots = 16;
  while (slots < 2 * m_arrBooks.size()) slots *= 2;
  m_arrIdSlots.assign(slots, 0);
  m_nDuplicateIds = 0;
  for (size_t i = 0; i < m_arrBooks.size(); ++i) {
    const size_t slot = fnIdSlot(m_arrBooks[i].fnGetID());
    // A record whose id is already indexed lands on that record's entry; it is counted as a
    // duplicate and is not indexed.
    if (m_arrIdSlots[slot]) ++m_nDuplicateIds;
    else m_arrIdSlots[slot] = static_cast<uint32_t>(i + 1);
  }
}
