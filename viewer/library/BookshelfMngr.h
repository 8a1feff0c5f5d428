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
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

class CqArchive;

// The record of one book. Held by value; copies are deep (bookmarks and
// both XML buffers).
class CqBookData {
 public:
  enum Status : uint32_t { statusAdded = 0, statusOpened = 1, statusStored = 2 };

  // Empty texts, no bookmarks, no buffers, numbers 0.
  CqBookData() = default;
  // The draw-data, text-data and note XML file names are derived from the
  // id; the buffers start empty and there are no bookmarks.
  CqBookData(uint32_t contentType, uint32_t mainCategoryId, uint32_t subCategoryId, std::u16string id, uint32_t kind,
             uint32_t status, std::u16string title, std::u16string infoText2, std::u16string infoText3,
             std::u16string infoText4, std::u16string sizeText, std::u16string infoText5, std::u16string contentFile,
             std::u16string fullTextFile, std::u16string previewFile, std::u16string categoryFile,
             std::u16string coverFile, std::u16string addedTime, std::u16string lastReadTime,
             std::u16string infoText6);

  const std::u16string& fnGetID() const { return m_strId; }
  uint32_t fnGetContentType() const { return m_nContentType; }
  uint32_t fnGetMainCategoryId() const { return m_nMainCategoryId; }
  uint32_t fnGetSubCategoryId() const { return m_nSubCategoryId; }
  uint32_t fnGetKind() const { return m_nKind; }
  uint32_t fnGetStatus() const { return m_nStatus; }
  const std::u16string& fnGetInfoText1() const { return m_strTitle; }
  const std::u16string& fnGetInfoText2() const { return m_strInfoText2; }
  const std::u16string& fnGetInfoText3() const { return m_strInfoText3; }
  const std::u16string& fnGetInfoText4() const { return m_strInfoText4; }
  const std::u16string& fnGetInfoText5() const { return m_strInfoText5; }
  const std::u16string& fnGetInfoText6() const { return m_strInfoText6; }
  const std::u16string& fnGetSizeText() const { return m_strSizeText; }
  const std::u16string& fnGetContentFile() const { return m_strContentFile; }
  const std::u16string& fnGetFullTextFile() const { return m_strFullTextFile; }
  const std::u16string& fnGetPreviewFile() const { return m_strPreviewFile; }
  const std::u16string& fnGetCategoryFile() const { return m_strCategoryFile; }
  const std::u16string& fnGetCoverFile() const { return m_strCoverFile; }
  const std::u16string& fnGetDrawDataFile() const { return m_strDrawDataFile; }
  const std::u16string& fnGetTextDataFile() const { return m_strTextDataFile; }
  const std::u16string& fnGetNoteFile() const { return m_strNoteFile; }
  const std::u16string& fnGetLastReadTime() const { return m_strLastReadTime; }
  const std::u16string& fnGetAddedTime() const { return m_strAddedTime; }

  // The loaded XML files (empty until loaded; never stored).
  std::span<const uint8_t> fnGetFullText() const { return {m_FullText.data(), m_nFullTextLength}; }
  std::span<const uint8_t> fnGetCategoryXml() const { return {m_CategoryXml.data(), m_nCategoryLength}; }

  // False without change when the status is stored (2) and `force` is not
  // set, or when it already equals `status`; else sets it.
  bool fnSetStatus(uint32_t status, bool force);
  void fnSetLastReadTime(std::u16string text) { m_strLastReadTime = std::move(text); }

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

  // Replaces an XML buffer with `bytes` (kept with a terminating zero).
  void fnSetFullText(std::vector<uint8_t> bytes);
  void fnSetCategoryXml(std::vector<uint8_t> bytes);

  // The fewest bytes a stored record can take.
  static constexpr uint32_t kMinStoredBytes = 6 * 4 + 17;

 private:
  std::vector<uint8_t> m_FullText;
  std::vector<uint8_t> m_CategoryXml;
  uint32_t m_nFullTextLength = 0;
  uint32_t m_nCategoryLength = 0;
  uint32_t m_nContentType = 0;
  uint32_t m_nMainCategoryId = 0;
  uint32_t m_nSubCategoryId = 0;
  std::u16string m_strId;
  uint32_t m_nKind = 0;
  uint32_t m_nStatus = 0;
  std::u16string m_strTitle;
  std::u16string m_strInfoText2;
  std::u16string m_strInfoText3;
  std::u16string m_strInfoText4;
  std::u16string m_strSizeText;
  std::u16string m_strInfoText5;
  std::u16string m_strContentFile;
  std::u16string m_strFullTextFile;
  std::u16string m_strPreviewFile;
  std::u16string m_strCategoryFile;
  std::u16string m_strCoverFile;
  std::u16string m_strDrawDataFile;
  std::u16string m_strTextDataFile;
  std::u16string m_strNoteFile;
  std::u16string m_strLastReadTime;
  std::u16string m_strAddedTime;
  std::u16string m_strInfoText6;
  std::vector<uint32_t> m_arrBookmarks;
};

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
  void fnSetBookshelfFolder(std::filesystem::path folder) { m_strBookshelfFolder = std::move(folder); }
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
  bool fnAddBook(uint32_t contentType, uint32_t mainCategoryId, uint32_t subCategoryId, const std::u16string& id,
                 uint32_t kind, uint32_t status, std::u16string title, std::u16string infoText2,
                 std::u16string infoText3, std::u16string infoText4, std::u16string sizeText,
                 std::u16string infoText5, std::u16string contentFile, std::u16string fullTextFile,
                 std::u16string previewFile, std::u16string categoryFile, std::u16string coverFile,
                 std::u16string addedTime, std::u16string lastReadTime, std::u16string infoText6);
  // The same with a record made by the caller (its id decides).
  bool fnAddBook(CqBookData book);
  // The first record with the id, or null (index -1). The pointer stays
  // valid only until the next addition or removal.
  CqBookData* fnFindBook(const std::u16string& id, int* pIndex = nullptr);
  const CqBookData* fnFindBook(const std::u16string& id, int* pIndex = nullptr) const;
  CqBookData* fnGetBook(int index);
  int fnGetBookCount() const { return static_cast<int>(m_arrBooks.size()); }
  const std::vector<CqBookData>& fnGetBooks() const { return m_arrBooks; }

  // Status change of one book; rewrites Bookshelf.dat when it changed.
  // False when the book is missing or nothing changed.
  bool fnSetBookStatus(const std::u16string& id, uint32_t status, bool force);
  // Sets the last-read time of every record with the id.
  void fnSetLastReadTime(const std::u16string& id, const std::u16string& text);
  // Adds a bookmark; rewrites Bookmark.dat when a page was added.
  void fnAddBookmark(const std::u16string& id, uint32_t page);
  // Removes a bookmark; the caller rewrites Bookmark.dat.
  void fnRemoveBookmark(const std::u16string& id, uint32_t page);
  // The book's Bookmark.dat entry for the reader movie; "" when missing.
  std::u16string fnGetBookmarkText(const std::u16string& id) const;

  // Reads the book's full-text and category XML files (named from the id)
  // into its buffers; an empty file leaves its buffer as it was. Nothing
  // when the book is missing. A file that cannot be opened or read throws
  // CqFileException (a buffer already read stays).
  void fnLoadBookXml(const std::u16string& id);

  // Removes a book with its files. A category that another book still uses
  // stays in the menus, and files that belong to another book stay.
  void fnDeleteBook(const std::u16string& id);
  // The same without the files: the record (and the categories no other
  // book uses) goes; the record removed, nothing when there was none.
  std::optional<CqBookData> fnRemoveBook(const std::u16string& id);
  // The files fnDeleteBook would remove for the book: names of its record
  // and names made from its id, those of other books left out; none when
  // the book is missing.
  std::vector<std::u16string> fnGetBookFiles(const std::u16string& id) const;
  // Every name the program makes from a book id (package, work files, side
  // files, annotations, voice notes, EPUB copy), as fnIsFileOfOtherBook
  // knows them.
  static std::vector<std::u16string> fnNamesOfId(const std::u16string& id);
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
  bool fnIsFileOfOtherBook(const std::u16string& name, const std::u16string& exceptId) const;
  // The path of a plain file name in the bookshelf folder; nothing for an
  // empty name, one that would leave the folder or is no proper UTF-16, or
  // while no folder (given in full) is set.
  std::optional<std::filesystem::path> fnBookFile(const std::u16string& name) const;

 private:
  struct CqMenus {
    std::vector<uint32_t> m_arrMainIds;
    std::vector<std::u16string> m_arrMainNames;
    std::vector<uint32_t> m_arrSubParentIds;
    std::vector<uint32_t> m_arrSubIds;
    std::vector<std::u16string> m_arrSubNames;
  };
  static CqMenus fnReadMenus(CqArchive& ar);
  static std::vector<CqBookData> fnReadBooks(CqArchive& ar);
  static std::vector<std::u16string> fnReadLogs(CqArchive& ar);
  void fnSetMenus(CqMenus menus);
  void fnSetBooks(std::vector<CqBookData> books);

  bool fnMainArraysMatch() const { return m_arrMainIds.size() == m_arrMainNames.size(); }
  bool fnSubArraysMatch() const {
    return m_arrSubParentIds.size() == m_arrSubIds.size() && m_arrSubIds.size() == m_arrSubNames.size();
  }
  void fnRebuildIndex();
  // A book's files: those given normal attributes first, and those removed
  // (the files of other books left out when `checkShared`).
  struct CqBookFiles {
    std::vector<std::u16string> m_arrNormal, m_arrRemove;
  };
  CqBookFiles fnBookFiles(const CqBookData& book, bool checkShared) const;
  void fnDeleteBookFiles(const CqBookData& book, bool checkShared);
  // Those of `names` that are files of books other than `exceptId`.
  std::unordered_set<std::u16string> fnFilesOfOtherBooks(const std::unordered_set<std::u16string>& names,
                                                         const std::u16string& exceptId) const;
  std::u16string fnFolderText() const;
  // All three list files (a deletion on a public computer).
  bool fnSaveListFiles() const;

  std::vector<uint32_t> m_arrMainIds;
  std::vector<std::u16string> m_arrMainNames;
  std::vector<uint32_t> m_arrSubParentIds;
  std::vector<uint32_t> m_arrSubIds;
  std::vector<std::u16string> m_arrSubNames;
  std::vector<CqBookData> m_arrBooks;
  std::vector<std::u16string> m_arrLogs;

  // Id -> index of the first record with it; records sharing an id (only
  // from a stored file) are counted so the rare all-records paths can scan.
  std::unordered_map<std::u16string, size_t> m_mapIdIndex;
  size_t m_nDuplicateIds = 0;

  std::filesystem::path m_strBookshelfFolder;
  std::filesystem::path m_strMenuDat;
  std::filesystem::path m_strBookshelfDat;
  std::filesystem::path m_strBookmarkDat;
  bool m_bPublicComputer = false;
};
