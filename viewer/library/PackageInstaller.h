// Installing a book package (".tmb") into the library: its side files into
// the bookshelf folder, its record and categories into the catalogue, the
// list files rewritten. Packages with the magic "Tamso" (six slots, content
// first) and "Tamso2" (seven slots: the content, then a placeholder that the
// content replaces once the book is registered) of the six header versions.
//
// The main dialog's installers are thin wrappers of this class: they turn
// the status into the user's message and copy what the dialog keeps (the
// version flags, the service base addresses, the book id).
//
// Safety: the whole package is checked before anything is written (a bad
// slot count, a truncated slot or size writes no side file); a book id that
// cannot name a file is an incorrect package; side files are written whole
// and renamed into place, then set hidden and not content-indexed.
//
// A package file is not read into memory: its head (magic and fixed part)
// is, its slot table is walked in the file, and each slot is copied from
// the package file to its side file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "library/BookHeader.h"

class CqBookshelfMngr;
class CqReadOnlyFile;
class CqSaveFile;

class CqPackageInstaller {
 public:
  enum EStatus {
    kInstalled,    // the package is installed
    kHeaderRead,   // header-only: the fixed part was read
    kFailed,       // an empty path or another magic: no message
    kIncorrect,    // unknown or wrong version, bad book id, damaged package
    kOutOfMemory,  // memory ran out while the package was read
    kRefused,      // the check below refused it: nothing written, no message
  };

  // `catalogue` receives records and categories and writes the list files;
  // side files go to `bookshelfFolder`; `homePageAddress` becomes
  // information text 6 of version-1 packages.
  CqPackageInstaller(CqBookshelfMngr& catalogue, std::filesystem::path bookshelfFolder,
                     std::u16string homePageAddress = {});

  // Dispatches on magic and version: "Tamso" to the version reader,
  // "Tamso2" to fnInstallFromHeader2().
  EStatus fnImportBookPackage(const std::filesystem::path& path, bool headerOnly);
  // The reader of a "Tamso" package of exactly `version` (a "Tamso2"
  // package is handed to fnInstallFromHeader2()).
  EStatus fnImportPackage(const std::filesystem::path& path, uint32_t version, bool headerOnly);
  // The dispatcher and the reader of "Tamso2" packages.
  EStatus fnInstallFromHeader2(const std::filesystem::path& path, bool headerOnly);
  EStatus fnInstallHeader2(const std::filesystem::path& path, uint32_t version, bool headerOnly);

  // The header carried in tag 998 of the movie at `moviePath`, installed as
  // the movie-tag readers do: side files by the movie-tag slot table, the
  // record and categories, the list files. `version` 0 takes any known
  // version, another value only that one. No version flag is touched; the
  // service base addresses of an online header are kept. A movie without
  // the tag (or with an empty one), another version, a damaged header and
  // the movie library's parse errors are kIncorrect.
  EStatus fnInstallFromTag(const std::filesystem::path& moviePath, uint32_t version);
  // The same over a tag body already read.
  EStatus fnInstallTagBody(std::span<const uint8_t> body, uint32_t version);
  // The version of the header in tag 998 of the movie (its magic, version
  // and the two numbers after them read); nothing when the movie has no
  // tag, an empty or short one, or cannot be read.
  static std::optional<uint32_t> fnReadTagVersion(const std::filesystem::path& moviePath);

  // What the last call found. The flags are cleared at the start of every
  // call and set once the fixed part of that version was read; the
  // addresses are set (also in header-only mode) when an online header was
  // read, and stay set after a later failure of the same call.
  uint8_t m_bPackageV20001 = 0, m_bPackageV30001 = 0, m_bPackageV40001 = 0, m_bPackageV50001 = 0;
  std::optional<std::u16string> m_strPackageUrl1, m_strPackageUrl2;
  // After an installation: the book id and its package name (id + ".tmb").
  std::u16string m_strBookId;
  std::u16string m_strOutName;
  // The list files that could not be written after an installation (the
  // installation itself stands).
  std::vector<std::filesystem::path> m_arrUnwrittenFiles;
  // The header last read (valid after kInstalled or kHeaderRead).
  const CqBookHeader& fnGetHeader() const { return m_header; }

  // The clock of the record's added time (local time by default).
  std::function<std::u16string()> m_fnNow;
  // Called once a package was checked whole and before its first side file
  // is written (its header is fnGetHeader()), with the names of the side
  // files it is about to write; never for a header-only read or a refused
  // package. False refuses the package (kRefused).
  std::function<bool(const std::vector<std::u16string>& sideFiles)> m_fnOnChecked;

 private:
  enum class EMagic { first, second };
  class CqPackageFile;
  EStatus fnRun(const std::filesystem::path& path, const std::function<EStatus(CqPackageFile&)>& body);
  EStatus fnInstallBytes(CqPackageFile& package, EMagic magic, uint32_t version, bool headerOnly);
  void fnClearFlags();
  // A side file from bytes in memory, or from `size` bytes of the package
  // file at `offset`; both through fnSaveSideFile().
  void fnWriteSideFile(const std::u16string& fileName, std::span<const uint8_t> bytes);
  void fnCopySideFile(const std::u16string& fileName, const CqReadOnlyFile& package, uint64_t offset, uint32_t size);
  void fnSaveSideFile(const std::u16string& fileName, const std::function<bool(CqSaveFile&)>& fill);
  // Keeps the service base addresses of an online header.
  void fnKeepServiceBases();
  // The record's content file: id + ".tmb.tmp" for content type 1, id +
  // ".exe" for type 2, else id + `otherTypes`.
  std::u16string fnContentFileName(std::u16string_view otherTypes) const;
  void fnRegister(std::u16string contentFile, std::u16string fullTextFile);
  bool fnMoveContentIntoPlace();

  CqBookshelfMngr& m_catalogue;
  std::filesystem::path m_folder;
  std::u16string m_strHomePage;
  CqBookHeader m_header;
  // Set while a "Tamso2" package is read: memory running out there is an
  // incorrect package, not the out-of-memory box.
  bool m_bSecondMagic = false;
};
