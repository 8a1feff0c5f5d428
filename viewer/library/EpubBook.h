// One opened EPUB publication.
//
// The entries of the .epub are unpacked into a work folder that the owner
// creates and names (fnSetWorkFolder) before opening; the container and
// package documents give the metadata and the manifest; the reader's own
// bookmarks and lines of each chapter are kept in the entry "User.xml", and
// the whole work folder is written back into a publication by saving.
//
// Safety: an entry whose name would leave the work folder (absolute, "..",
// "\" tricks, a drive letter, a link on the way) is skipped and the open
// reports the fault; every extracted entry is checked against its CRC and
// size. Fonts are only copied into the program's own Fonts folder, never
// over an existing file and never registered. Scratch files and extracted
// items live in the private temporary folder. Nothing here changes the
// process's current folder. A saved publication has "mimetype" first and
// stored, and replaces the target only once it is complete.
//
// Used on one thread (the interface thread).
#pragma once

#include <tinyxml.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "library/ZipHandle.h"

// One entry of the publication: its manifest id and type, once the manifest
// names it, and the temporary files of an extracted item.
class CqEpubIDFileMap {
 public:
  std::u16string m_strId;         // empty until the manifest names the entry
  std::u16string m_strEntryName;  // as the zip layer returns it
  std::u16string m_strMediaType;
  int32_t m_nIndex = -1;
  std::filesystem::path m_strTempFile1;  // empty until extracted
  std::filesystem::path m_strTempFile2;
};

// A manifest address as an entry path below the container's root ("" when
// it has a scheme or climbs above the root): the fragment and query
// dropped, percent-escapes decoded (UTF-8), "." and ".." resolved against
// `base`, the package document's folder ("OEBPS/" or empty).
std::u16string fnEpubResolveHref(std::u16string_view base, std::u16string_view href);

class CqEpubBook {
 public:
  CqEpubBook();
  ~CqEpubBook();
  CqEpubBook(const CqEpubBook&) = delete;
  CqEpubBook& operator=(const CqEpubBook&) = delete;

  // Takes the private temporary folder for extracted items and scratch files.
  void fnSetTempFolder();
  // The folder the entries are unpacked into; created when missing.
  void fnSetWorkFolder(const std::filesystem::path& folder);
  // Where texts meant for the user go ("File Error" and file errors); the
  // owner shows them in a message box. Without one they are only kept in
  // fnGetLastError.
  void fnSetMessageSink(std::function<void(const std::u16string&)> sink) { m_fnMessage = std::move(sink); }
  const std::u16string& fnGetLastError() const { return m_strLastError; }

  // Opens the publication at `path`, unpacks it into the work folder and
  // reads its documents. True when a container, a package document or
  // User.xml was found and every entry was unpacked safely and intact.
  // A book opens once; a second call fails.
  bool fnOpenEpub(const std::filesystem::path& path);

  // Extracts the item with that manifest id into a new temporary file
  // (`first`; `second` is a second empty temporary file for the caller).
  // False when no entry has that id or extraction fails (the out paths stay).
  bool fnExtractItem(std::u16string_view id, std::filesystem::path& first, std::filesystem::path& second);
  // Deletes both temporary files of the item with that id.
  void fnDeleteItemFiles(std::u16string_view id);

  // "chapter id,markup": replaces that chapter's lines or bookmarks in the
  // user data (in memory) by the elements of the markup.
  void fnSetChapterLines(std::u16string_view text);
  void fnSetChapterBookmarks(std::u16string_view text);

  // Saves User.xml into the work folder and writes the work folder into a
  // publication at `target` (through `target`.tmp, renamed over it when
  // complete). False, with the target untouched, on any failure.
  bool fnSaveUserXml(const std::filesystem::path& target);
  // Writes the user data to `path` (atomically).
  bool fnExportUserXml(const std::filesystem::path& path);
  // Takes the user data from `path` when it parses: copies it over the work
  // folder's User.xml and opens it.
  bool fnImportUserXml(const std::filesystem::path& path);
  // Loads the user data from `path`, or with an empty path makes a new one
  // in the work folder path.
  bool fnOpenUserXml(const std::filesystem::path& path);

  const std::vector<std::unique_ptr<CqEpubIDFileMap>>& fnGetItemMap() const { return m_items; }
  TiXmlElement* fnGetBookmarksNode() const { return m_pBookmarks; }
  TiXmlElement* fnGetLinesNode() const { return m_pLines; }
  // The user data as TinyXML prints it.
  std::string fnPrintUserXml() const;

  // What opening found.
  std::filesystem::path m_strWorkFolder;      // set by fnSetWorkFolder
  std::filesystem::path m_strWorkFolderPath;  // the work folder plus the container prefix
  std::filesystem::path m_strUserXmlPath;
  std::u16string m_strPackageFolderPrefix;  // lower case, e.g. "oebps/"
  std::u16string m_strContainerPrefix;      // lower case, normally empty
  std::u16string m_strTitle, m_strCreator, m_strContributor, m_strPublisher, m_strDate, m_strLanguage, m_strSubject,
      m_strDescription, m_strSource, m_strRelation, m_strRights, m_strCoverage, m_strType;
  std::u16string m_strStoreId;  // the metadata element "tamsoid"
  std::u16string m_strSize;     // "%.2f MB"
  std::u16string m_strCurrentChapterId;
  bool m_bHasCover = false;
  std::u16string m_strCoverId;
  std::u16string m_strCoverPath;  // relative to the work folder path
  std::u16string m_strPackageFolder, m_strPackageFile;
  std::filesystem::path m_strTempFolder;
  std::filesystem::path m_strTempFolderShort;

 private:
  void fnMessage(const std::u16string& text);
  bool fnExtractEntry(int32_t index, const std::u16string& name);
  bool fnParseContainer(const std::filesystem::path& file);
  void fnParseOpf(const std::filesystem::path& file);
  void fnParseOpfMetadata(const TiXmlElement& metadata);
  void fnParseOpfManifest(const TiXmlElement& manifest);
  // Gives the id and type to every entry the address names; the first such.
  CqEpubIDFileMap* fnSetItemInfo(const std::u16string& id, const std::u16string& href, const std::u16string& resolved,
                                 const std::u16string& mediaType);
  void fnInstallFont(const std::u16string& entryName, const std::filesystem::path& extracted);
  void fnSetChapter(std::u16string_view text, const char* scratchName, TiXmlElement* node);
  void fnAddToLinesChapter(TiXmlElement* node, const TiXmlElement& copy);
  bool fnWriteUserXml(const std::filesystem::path& path) const;
  CqEpubIDFileMap* fnFindItem(std::u16string_view id) const;

  CqZipHandlePtr m_pArchive;
  std::unique_ptr<TiXmlDocument> m_pUserDoc;
  TiXmlElement* m_pBookmarks = nullptr;
  TiXmlElement* m_pLines = nullptr;
  std::vector<std::unique_ptr<CqEpubIDFileMap>> m_items;
  std::function<void(const std::u16string&)> m_fnMessage;
  std::u16string m_strLastError;
};
