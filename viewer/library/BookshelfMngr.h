// The library catalogue: category menus, one record per book on the
// bookshelf, and the usage-log records that wait for upload; kept in
// User.dat and mirrored for the library movie in three list files.
//
// Everything runs on the interface thread. Book ids compare as exact,
// case-sensitive texts; lookups by id go through an index, so a catalogue
// of many thousands of books stays fast.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "platform/Files.h"
#include "platform/LargeArena.h"
#include "platform/System.h"

class CqArchive;

// The record of one book. Held by value; copies are deep (bookmarks) but
// for what never changes in place, which they share: the texts lie end to
// end in one block, and a changed text makes the record a new block; the
// XML buffers are copied when either copy loads a file. A catalogue read at
// once keeps every book's texts in one large block (CqTextArena). The
// getters' views last while the record, or a copy of it, keeps the texts
// it had.
class CqBookData {
 public:
  enum Status : uint32_t { statusAdded = 0, statusOpened = 1, statusStored = 2 };

  // A shared block of texts.
  class CqTextBlock {
   public:
    CqTextBlock() = default;
    // A block of its own holding `text`.
    explicit CqTextBlock(std::u16string_view text);
    // `size` units at `units`, inside a block that `owner` keeps alive.
    CqTextBlock(std::shared_ptr<const void> owner, const char16_t* units, size_t size)
        : m_pUnits(std::move(owner), units), m_nSize(size) {}
    CqTextBlock(const CqTextBlock&) = default;
    CqTextBlock& operator=(const CqTextBlock&) = default;
    CqTextBlock(CqTextBlock&& other) noexcept
        : m_pUnits(std::move(other.m_pUnits)), m_nSize(std::exchange(other.m_nSize, 0)) {}
    CqTextBlock& operator=(CqTextBlock&& other) noexcept {
      m_pUnits = std::move(other.m_pUnits);
      m_nSize = std::exchange(other.m_nSize, 0);
      return *this;
    }
    ~CqTextBlock() = default;

    std::u16string_view fnView() const { return {m_pUnits.get(), m_nSize}; }

   private:
    std::shared_ptr<const char16_t> m_pUnits;
    size_t m_nSize = 0;
  };

  // Where a catalogue read at once keeps its books' texts: one block, in
  // large pages where the system has them, filled in order, so that many
  // thousands of books cost few allocations and few page faults.
  class CqTextArena {
   public:
    // Room for `units` UTF-16 units (none for 0).
    explicit CqTextArena(size_t units) : m_arena(units) {}
    // `text` copied into the arena, or into a block of its own when the
    // arena is full.
    CqTextBlock fnKeep(std::u16string_view text);
    // Where the next texts can be written in place when `units` of them
    // fit, else null; fnKeepWritten then keeps the `units` written there.
    char16_t* fnRoom(size_t units) { return m_arena.fnRoom(units); }
    CqTextBlock fnKeepWritten(size_t units);

   private:
    CqLargeArena<char16_t> m_arena;
  };

  // Empty texts, no bookmarks, no buffers, numbers 0.
  CqBookData() = default;
  // The draw-data, text-data and note XML file names are derived from the
  // id; the buffers start empty and there are no bookmarks.
  CqBookData(uint32_t contentType, uint32_t mainCategoryId, uint32_t subCategoryId, std::u16string_view id,
             uint32_t kind, uint32_t status, std::u16string_view title, std::u16string_view infoText2,
             std::u16string_view infoText3, std::u16string_view infoText4, std::u16string_view sizeText,
             std::u16string_view infoText5, std::u16string_view contentFile, std::u16string_view fullTextFile,
             std::u16string_view previewFile, std::u16string_view categoryFile, std::u16string_view coverFile,
             std::u16string_view addedTime, std::u16string_view lastReadTime, std::u16string_view infoText6);

  std::u16string_view fnGetID() const { return fnText(kId); }
  uint32_t fnGetContentType() const { return m_nContentType; }
  uint32_t fnGetMainCategoryId() const { return m_nMainCategoryId; }
  uint32_t fnGetSubCategoryId() const { return m_nSubCategoryId; }
  uint32_t fnGetKind() const { return m_nKind; }
  uint32_t fnGetStatus() const { return m_nStatus; }
  std::u16string_view fnGetInfoText1() const { return fnText(kTitle); }
  std::u16string_view fnGetInfoText2() const { return fnText(kInfoText2); }
  std::u16string_view fnGetInfoText3() const { return fnText(kInfoText3); }
  std::u16string_view fnGetInfoText4() const { return fnText(kInfoText4); }
  std::u16string_view fnGetInfoText5() const { return fnText(kInfoText5); }
  std::u16string_view fnGetInfoText6() const { return fnText(kInfoText6); }
  std::u16string_view fnGetSizeText() const { return fnText(kSizeText); }
  std::u16string_view fnGetContentFile() const { return fnText(kContentFile); }
  std::u16string_view fnGetFullTextFile() const { return fnText(kFullTextFile); }
  std::u16string_view fnGetPreviewFile() const { return fnText(kPreviewFile); }
  std::u16string_view fnGetCategoryFile() const { return fnText(kCategoryFile); }
  std::u16string_view fnGetCoverFile() const { return fnText(kCoverFile); }
  std::u16string_view fnGetDrawDataFile() const { return fnText(kDrawDataFile); }
  std::u16string_view fnGetTextDataFile() const { return fnText(kTextDataFile); }
  std::u16string_view fnGetNoteFile() const { return fnText(kNoteFile); }
  std::u16string_view fnGetLastReadTime() const { return fnText(kLastReadTime); }
  std::u16string_view fnGetAddedTime() const { return fnText(kAddedTime); }

  // The loaded XML files (empty until loaded; never stored).
  std::span<const uint8_t> fnGetFullText() const {
    return m_pXml ? std::span<const uint8_t>(m_pXml->m_FullText.data(), m_pXml->m_nFullTextLength) : std::span<const uint8_t>();
  }
  std::span<const uint8_t> fnGetCategoryXml() const {
    return m_pXml ? std::span<const uint8_t>(m_pXml->m_CategoryXml.data(), m_pXml->m_nCategoryLength)
                  : std::span<const uint8_t>();
  }

  // False without change when the status is stored (2) and `force` is not
  // set, or when it already equals `status`; else sets it.
  bool fnSetStatus(uint32_t status, bool force);
  void fnSetLastReadTime(std::u16string_view text) { fnSetText(kLastReadTime, text); }

  // The page at `index`, or -1 past the end.
  int64_t fnGetBookmark(uint32_t index) const;
  uint32_t fnGetBookmarkCount() const { return static_cast<uint32_t>(m_arrBookmarks.size()); }
  const std::vector<uint32_t>& fnGetBookmarks() const { return m_arrBookmarks; }
  // Appends the page unless present; true when appended.
  bool fnAddBookmark(uint32_t page);
  // Removes the first entry equal to the page, if any.
  void fnRemoveBookmark(uint32_t page);

  // The record's entries of Bookshelf.dat and Bookmark.dat; `folderText` is
  // the bookshelf folder followed by "/". A book without bookmarks has no
  // Bookmark.dat entry ("").
  std::u16string fnGetBookshelfLine(const std::u16string& folderText) const;
  std::u16string fnGetBookmarkLine(const std::u16string& folderText) const;
  void fnAppendBookshelfLine(std::u16string& out, std::u16string_view folderText) const;
  void fnAppendBookmarkLine(std::u16string& out, std::u16string_view folderText) const;

  // The stored record (the category file is not part of it); archive
  // failures propagate and may leave this record partly read.
  void fnSerializeStore(CqArchive& ar) const;
  void fnSerializeLoad(CqArchive& ar);
  // The same through `scratch`, a buffer kept from one record to the next,
  // the texts kept in `arena`.
  void fnSerializeLoad(CqArchive& ar, std::u16string& scratch, CqTextArena& arena);

  // Replaces an XML buffer with `bytes` (kept with a terminating zero).
  void fnSetFullText(std::vector<uint8_t> bytes);
  void fnSetCategoryXml(std::vector<uint8_t> bytes);

  // The fewest bytes a stored record can take.
  static constexpr uint32_t kMinStoredBytes = 6 * 4 + 17;

 private:
  // The texts in the order a stored record holds them; the category file,
  // never stored, comes last.
  enum Text : uint8_t {
    kId,
    kTitle,
    kInfoText2,
    kInfoText3,
    kInfoText4,
    kSizeText,
    kInfoText5,
    kContentFile,
    kFullTextFile,
    kPreviewFile,
    kInfoText6,
    kCoverFile,
    kAddedTime,
    kLastReadTime,
    kDrawDataFile,
    kTextDataFile,
    kNoteFile,
    kCategoryFile,
    kTextCount
  };
  static constexpr uint8_t kStoredTexts = kCategoryFile;

  // Parses a stored record that lies whole in `bytes` with every text in
  // the short Unicode form, its texts written end to end at `texts` (room
  // for kParsedRecordUnits; the caller keeps them); false, with this
  // record as it was, for any other. `used` is then the record's length.
  bool fnParseStored(std::span<const uint8_t> bytes, char16_t* texts, size_t& used);
  // How far ahead a record is looked for whole (the usual one takes a
  // few hundred bytes), and the most units its texts can then take.
  static constexpr size_t kParsedRecordBytes = 8192;
  static constexpr size_t kParsedRecordUnits = kParsedRecordBytes / 2;

  std::u16string_view fnText(Text text) const {
    const uint32_t begin = text == 0 ? 0 : m_nTextEnds[text - 1];
    return m_texts.fnView().substr(begin, m_nTextEnds[text] - begin);
  }
  void fnSetText(Text text, std::u16string_view value);

  // The loaded XML files, apart from the record (few records ever hold
  // them), each buffer with a terminating zero when not empty. Copies of a
  // record share them until either loads a file (copy on write).
  struct CqXmlFiles {
    std::vector<uint8_t> m_FullText, m_CategoryXml;
    uint32_t m_nFullTextLength = 0, m_nCategoryLength = 0;
  };
  // The files this record alone holds, made so when shared.
  CqXmlFiles& fnOwnXml();

  std::shared_ptr<CqXmlFiles> m_pXml;
  uint32_t m_nContentType = 0;
  uint32_t m_nMainCategoryId = 0;
  uint32_t m_nSubCategoryId = 0;
  uint32_t m_nKind = 0;
  uint32_t m_nStatus = 0;
  // Every text, end to end; text i ends at m_nTextEnds[i].
  CqTextBlock m_texts;
  uint32_t m_nTextEnds[kTextCount] = {};
  std::vector<uint32_t> m_arrBookmarks;
};

// A catalogue's records, in large pages once there are many.
using CqBookList = std::vector<CqBookData, CqLargePageAllocator<CqBookData>>;

class CqBookshelfMngr {
 public:
  CqBookshelfMngr() = default;
  virtual ~CqBookshelfMngr() = default;
  CqBookshelfMngr(const CqBookshelfMngr&) = default;
  CqBookshelfMngr& operator=(const CqBookshelfMngr&) = default;
  CqBookshelfMngr(CqBookshelfMngr&&) noexcept = default;
  CqBookshelfMngr& operator=(CqBookshelfMngr&&) noexcept = default;

  // Where the book files lie, and the list files for the library movie
  // (an empty path is not written). The application sets these once; until
  // the folder is set no book file is touched.
  void fnSetBookshelfFolder(std::filesystem::path folder) {
    m_strBookshelfFolder = std::move(folder);
    fnChanged();
  }
  const std::filesystem::path& fnGetBookshelfFolder() const { return m_strBookshelfFolder; }
  void fnSetListFiles(std::filesystem::path menuDat, std::filesystem::path bookshelfDat,
                      std::filesystem::path bookmarkDat);
  const std::filesystem::path& fnGetMenuDatPath() const { return m_strMenuDat; }
  const std::filesystem::path& fnGetBookshelfDatPath() const { return m_strBookshelfDat; }
  const std::filesystem::path& fnGetBookmarkDatPath() const { return m_strBookmarkDat; }
  // On a public computer a deleted book takes its page store with the
  // page-download list, and the list files are rewritten at once.
  void fnSetPublicComputer(bool publicComputer) { m_bPublicComputer = publicComputer; }

  // Categories. Main ids stay ascending and unique, sub-categories ascending
  // by (parent, id); adding an existing id (pair) renames it. All of these do
  // nothing while the parallel arrays differ in count.
  void fnAddMainCategory(uint32_t id, const std::u16string& name);
  void fnAddSubCategory(uint32_t parentId, uint32_t id, const std::u16string& name);
  void fnRemoveMainCategory(uint32_t id);
  void fnRemoveSubCategory(uint32_t parentId, uint32_t id);
  const std::vector<uint32_t>& fnGetMainCategoryIds() const { return m_arrMainIds; }
  const std::vector<std::u16string>& fnGetMainCategoryNames() const { return m_arrMainNames; }
  const std::vector<uint32_t>& fnGetSubCategoryParentIds() const { return m_arrSubParentIds; }
  const std::vector<uint32_t>& fnGetSubCategoryIds() const { return m_arrSubIds; }
  const std::vector<std::u16string>& fnGetSubCategoryNames() const { return m_arrSubNames; }

  // Books. fnAddBook appends a record built from the values unless a book
  // with that id exists (which is then left unchanged) or the id cannot name
  // a file (fnIsValidBookId); true when added.
  bool fnAddBook(uint32_t contentType, uint32_t mainCategoryId, uint32_t subCategoryId, std::u16string_view id,
                 uint32_t kind, uint32_t status, std::u16string_view title, std::u16string_view infoText2,
                 std::u16string_view infoText3, std::u16string_view infoText4, std::u16string_view sizeText,
                 std::u16string_view infoText5, std::u16string_view contentFile, std::u16string_view fullTextFile,
                 std::u16string_view previewFile, std::u16string_view categoryFile, std::u16string_view coverFile,
                 std::u16string_view addedTime, std::u16string_view lastReadTime, std::u16string_view infoText6);
  // The same with a record made by the caller (its id decides).
  bool fnAddBook(CqBookData book);
  // The first record with the id, or null (index -1). The pointer stays
  // valid only until the next addition or removal.
  CqBookData* fnFindBook(std::u16string_view id, int* pIndex = nullptr);
  const CqBookData* fnFindBook(std::u16string_view id, int* pIndex = nullptr) const;
  CqBookData* fnGetBook(int index);
  int fnGetBookCount() const { return static_cast<int>(m_arrBooks.size()); }
  const CqBookList& fnGetBooks() const { return m_arrBooks; }

  // Status change of one book; rewrites Bookshelf.dat when it changed.
  // False when the book is missing or nothing changed.
  bool fnSetBookStatus(std::u16string_view id, uint32_t status, bool force);
  // Sets the last-read time of every record with the id.
  void fnSetLastReadTime(std::u16string_view id, std::u16string_view text);
  // Adds a bookmark; rewrites Bookmark.dat when a page was added.
  void fnAddBookmark(std::u16string_view id, uint32_t page);
  // Removes a bookmark; the caller rewrites Bookmark.dat.
  void fnRemoveBookmark(std::u16string_view id, uint32_t page);
  // The book's Bookmark.dat entry for the reader movie; "" when missing.
  std::u16string fnGetBookmarkText(std::u16string_view id) const;

  // Reads the book's full-text and category XML files (named from the id)
  // into its buffers; an empty file leaves its buffer as it was. Nothing
  // when the book is missing. A file that cannot be opened or read throws
  // CqFileException (a buffer already read stays).
  void fnLoadBookXml(std::u16string_view id);

  // Removes a book with its files. A category that another book still uses
  // stays in the menus, and files that belong to another book stay.
  void fnDeleteBook(std::u16string_view id);
  // The same without the files: the record (and the categories no other
  // book uses) goes; the record removed, nothing when there was none.
  std::optional<CqBookData> fnRemoveBook(std::u16string_view id);
  // The files fnDeleteBook would remove for the book: names of its record
  // and names made from its id, those of other books left out; none when
  // the book is missing.
  std::vector<std::u16string> fnGetBookFiles(std::u16string_view id) const;
  // Every name the program makes from a book id (package, work files, side
  // files, annotations, voice notes, EPUB copy), as fnIsFileOfOtherBook
  // knows them.
  static std::vector<std::u16string> fnNamesOfId(std::u16string_view id);
  // Removes every book with its files, then the list files once (the
  // public-computer exit).
  void fnDeleteAllBooks();
  // The exit clean-up on a private computer: removes the unpacked work
  // files of every book; records, packages, covers, annotations, voice
  // notes and the menus stay.
  void fnCleanupAllBooks();

  // The ids of GUID form (hyphens exactly at 8, 13, 18 and 23), each
  // followed by ":", in catalogue order.
  std::u16string fnGetGuidIdList() const;
  static bool fnIsGuidForm(std::u16string_view id);

  // Pending usage-log records, used as a stack.
  void fnPushLog(const std::u16string& record);
  std::u16string fnGetLastLog() const;
  void fnPopLog();
  const std::vector<std::u16string>& fnGetLogs() const { return m_arrLogs; }

  // The list files of the library movie, each written whole (beside the
  // old one, then renamed over it). False when the file could not be
  // written (the old one stays) or, for the menus, while the category
  // arrays differ in count (nothing is written then); true when written or
  // when no path is set. Every text of a field has "," and "&" replaced
  // (fnListField), so that no title or name shifts the movie's fields.
  bool fnSaveMenuDat() const;
  bool fnSaveBookshelfDat() const;
  bool fnSaveBookmarkDat() const;
  // The texts those files hold (byte-order mark not included).
  std::u16string fnGetMenuText() const;
  std::u16string fnGetBookshelfText() const;
  std::u16string fnGetBookmarkListText() const;

  // The catalogue section of User.dat version 0x10001 and later. Loading
  // reads the whole section before it replaces the catalogue: on an archive
  // exception (short or damaged section) nothing changes.
  void fnSerializeStore(CqArchive& ar) const;
  void fnSerializeLoad(CqArchive& ar);
  // The three pieces of a version-1 User.dat: menus, books, logs; each
  // replaces its part only when read whole.
  void fnLoadMenuV1(CqArchive& ar);
  void fnLoadBooksV1(CqArchive& ar);
  void fnLoadLogsV1(CqArchive& ar);

  // True when `name` is a file of a book on the shelf other than `exceptId`
  // (one of its recorded file names, or a name made from its id).
  bool fnIsFileOfOtherBook(const std::u16string& name, std::u16string_view exceptId) const;
  // The path of a plain file name in the bookshelf folder; nothing for an
  // empty name, one that would leave the folder or is no proper UTF-16, or
  // while no folder (given in full) is set.
  std::optional<std::filesystem::path> fnBookFile(std::u16string_view name) const;

 private:
  struct CqMenus {
    std::vector<uint32_t> m_arrMainIds;
    std::vector<std::u16string> m_arrMainNames;
    std::vector<uint32_t> m_arrSubParentIds;
    std::vector<uint32_t> m_arrSubIds;
    std::vector<std::u16string> m_arrSubNames;
  };
  static CqMenus fnReadMenus(CqArchive& ar);
  static CqBookList fnReadBooks(CqArchive& ar);
  static std::vector<std::u16string> fnReadLogs(CqArchive& ar);
  void fnSetMenus(CqMenus menus);
  void fnSetBooks(CqBookList books);

  bool fnMainArraysMatch() const { return m_arrMainIds.size() == m_arrMainNames.size(); }
  bool fnSubArraysMatch() const {
    return m_arrSubParentIds.size() == m_arrSubIds.size() && m_arrSubIds.size() == m_arrSubNames.size();
  }
  void fnRebuildIndex();
  // The catalogue's revision: every change that can touch a list file's
  // text (books, records handed out for change, menus, folder, paths)
  // moves it on.
  void fnChanged() { ++m_nRevision; }
  // Bookshelf.dat or Bookmark.dat: `name`, then each book's line.
  using CqAppendLine = void (CqBookData::*)(std::u16string&, std::u16string_view) const;
  // A list file found as it was at the same revision holds that text
  // still and is not made again (`stamp`).
  bool fnSaveBookList(const std::filesystem::path& path, CqFileStamp& stamp, std::u16string_view name,
                      CqAppendLine appendLine) const;

  // A book's files: those given normal attributes first, and those removed
  // (the files of other books left out when `checkShared`).
  struct CqBookFiles {
    std::vector<std::u16string> m_arrNormal, m_arrRemove;
  };
  CqBookFiles fnBookFiles(const CqBookData& book, bool checkShared) const;
  void fnDeleteBookFiles(const CqBookData& book, bool checkShared);
  // Those of `names` that are files of books other than `exceptId`.
  std::unordered_set<std::u16string> fnFilesOfOtherBooks(const std::unordered_set<std::u16string>& names,
                                                         std::u16string_view exceptId) const;
  std::u16string fnFolderText() const;
  // All three list files (a deletion on a public computer).
  bool fnSaveListFiles() const;

  std::vector<uint32_t> m_arrMainIds;
  std::vector<std::u16string> m_arrMainNames;
  std::vector<uint32_t> m_arrSubParentIds;
  std::vector<uint32_t> m_arrSubIds;
  std::vector<std::u16string> m_arrSubNames;
  CqBookList m_arrBooks;
  std::vector<std::u16string> m_arrLogs;

  // Id -> index of the first record with it, by open addressing over the
  // records' own ids: a slot holds index + 1 (0 is free), and there are at
  // least twice as many slots as books, a power of two. Records sharing an
  // id (only from a stored file) are counted so the rare all-records paths
  // can scan.
  std::vector<uint32_t> m_arrIdSlots;
  uint64_t m_nRevision = 0;
  mutable CqFileStamp m_bookshelfStamp, m_bookmarkStamp;
  size_t m_nDuplicateIds = 0;
  // The slot that holds the id's first record, or the free slot where it
  // would go.
  size_t fnIdSlot(std::u16string_view id) const;
  // Enters the last record under its id, which the index does not hold yet.
  void fnIndexLastBook();

  std::filesystem::path m_strBookshelfFolder;
  std::filesystem::path m_strMenuDat;
  std::filesystem::path m_strBookshelfDat;
  std::filesystem::path m_strBookmarkDat;
  bool m_bPublicComputer = false;
};
