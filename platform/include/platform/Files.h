// Files and folders: attributes, unique temporary names, finding by pattern,
// copy, move and delete.
//
// Paths are std::filesystem::path; a std::u16string converts to one
// directly (as UTF-8 on disk). The folder separator is "/".
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

enum : uint32_t {
  kFileAttributeReadOnly = 0x0001,
  kFileAttributeHidden = 0x0002,
  kFileAttributeDirectory = 0x0010,
  kFileAttributeArchive = 0x0020,
  kFileAttributeNormal = 0x0080,
  kFileAttributeNotContentIndexed = 0x2000,
};
inline constexpr uint32_t kInvalidFileAttributes = 0xFFFFFFFF;

// Attributes as the program sees them: read-only comes from the file mode,
// hidden, archive and not-content-indexed are kept in an extended attribute
// (or, where the file system has none, in a table of this process). A file
// with no other attribute reads as kFileAttributeNormal. A missing file gives
// kInvalidFileAttributes.
uint32_t fnGetFileAttributes(const std::filesystem::path& path);
// Sets them; kFileAttributeNormal clears everything. False when the file is
// missing or its mode cannot change.
bool fnSetFileAttributes(const std::filesystem::path& path, uint32_t attributes);

// Creates a new empty file "<prefix><hex>.tmp" in `folder` (O_EXCL, mode
// 0600) and returns its path; nothing when no name could be made.
std::optional<std::filesystem::path> fnCreateTempFile(const std::filesystem::path& folder, std::string_view prefix);

bool fnFileExists(const std::filesystem::path& path);      // a file or a folder
bool fnIsDirectory(const std::filesystem::path& path);

// What tells one state of a regular file from another without reading it:
// its device and inode, its size, and when its content and its status last
// changed (nanoseconds).
struct CqFileIdentity {
  uint64_t m_nDevice = 0, m_nInode = 0, m_nSize = 0;
  int64_t m_nModified = 0, m_nChanged = 0;
  bool operator==(const CqFileIdentity&) const = default;
};
// Nothing when the path names no regular file.
std::optional<CqFileIdentity> fnGetFileIdentity(const std::filesystem::path& path);
class CqReadOnlyFile;
// The same for the file an open CqReadOnlyFile holds, whatever its path
// names now; nothing when it is not open.
std::optional<CqFileIdentity> fnGetFileIdentity(const CqReadOnlyFile& file);
// The same only for a file whose content has not changed for three
// seconds (its content time is that old): its times then tell any later
// change, which a change within the clock's step of an earlier one could
// hide. A file known to hold some content is known by this identity until
// the identity changes.
std::optional<CqFileIdentity> fnGetSettledFileIdentity(const std::filesystem::path& path);

// What a file is known to hold: the revision of the data it was last read
// from or made from, and the file as it was then, kept only for a settled
// file. While the file keeps that identity and the data that revision, it
// need not be read, compared or made again.
class CqFileStamp {
 public:
  bool fnHolds(const std::filesystem::path& path, uint64_t revision) const {
    return m_file && m_nRevision == revision && m_path == path && fnGetFileIdentity(path) == m_file;
  }
  // `file` (as fnGetSettledFileIdentity gave it; nothing forgets) now holds
  // the data at `revision`.
  void fnSet(const std::filesystem::path& path, uint64_t revision, std::optional<CqFileIdentity> file) {
    m_path = file ? path : std::filesystem::path();
    m_nRevision = revision;
    m_file = file;
  }
  void fnForget() { fnSet({}, 0, std::nullopt); }

 private:
  std::filesystem::path m_path;
  uint64_t m_nRevision = 0;
  std::optional<CqFileIdentity> m_file;
};
std::optional<uint64_t> fnGetFileSize(const std::filesystem::path& path);
bool fnCreateDirectory(const std::filesystem::path& path);  // with parents; true if it exists
bool fnRemoveDirectory(const std::filesystem::path& path);  // an empty folder only
bool fnDeleteFile(const std::filesystem::path& path);       // files only, never folders
// Copies a file; with failIfExists an existing target is left alone. A
// `durable` copy is flushed to the device, with its name, before the call
// returns (the copy itself is not atomic: see fnCopyToTempFile).
bool fnCopyFile(const std::filesystem::path& from, const std::filesystem::path& to, bool failIfExists,
                bool durable = false);
// What a move did. It reads as true when the file is at its target now
// (as a plain "moved?" answer, wherever a bool is asked for); fnIsKept()
// says that the move is on the device as well.
class CqMoveResult {
 public:
  enum EState {
    kNotMoved,         // the file stands where it stood
    kMoved,            // at the target, and on the device there when the move was to be durable
    kMovedNotFlushed,  // at the target, but a flush the durable move needed failed: a power cut
                       // may bring back the old name (or both)
  };
  constexpr CqMoveResult(EState state = kNotMoved) : m_nState(state) {}
  operator bool() const { return m_nState != kNotMoved; }
  bool fnIsKept() const { return m_nState == kMoved; }
  EState fnGetState() const { return m_nState; }
  // Compared by state, never through the bool.
  bool operator==(EState state) const { return m_nState == state; }
  bool operator==(const CqMoveResult&) const = default;

 private:
  EState m_nState;
};

// Moves a file or folder; not moved when the target exists, unless replace.
// Unless told it need not be `durable`, a file's bytes are flushed to the
// device before it is renamed (a failed flush moves nothing), and the
// folders' names after, so that a power cut leaves the file whole under its
// old name or its new one; when a folder cannot be flushed the file has
// moved all the same (kMovedNotFlushed), and a caller that names it in a
// file of its own decides what that costs. A move to another file system
// copies beside the target, flushes and renames into place before the
// source goes; the source stays when the target's folder cannot be flushed.
CqMoveResult fnMoveFile(const std::filesystem::path& from, const std::filesystem::path& to, bool replace = false,
                        bool durable = true);
// Flushes the names of a folder (files made, renamed or removed in it) to
// the device. A save is kept through a power cut only once its file's
// bytes were flushed before the rename and its folder after it.
bool fnSyncFolder(const std::filesystem::path& folder);
// Flushes a file written in place (a download, say), bytes and name, to
// the device; false when it is no regular file or cannot be flushed.
bool fnSyncFile(const std::filesystem::path& path);

// A regular file opened to be read at any offset, never through a
// position; a folder, a pipe or a device is refused (never waited on). The
// size is the file's at opening.
class CqReadOnlyFile {
 public:
  explicit CqReadOnlyFile(const std::filesystem::path& path);
  ~CqReadOnlyFile();
  CqReadOnlyFile(const CqReadOnlyFile&) = delete;
  CqReadOnlyFile& operator=(const CqReadOnlyFile&) = delete;

  bool fnIsOpen() const { return m_fd >= 0; }
  uint64_t fnGetSize() const { return m_nSize; }
  int fnGetHandle() const { return m_fd; }
  // Reads up to bytes.size() bytes at `offset`; how many it got (fewer only
  // at the end of the file or on an error).
  size_t fnReadAt(uint64_t offset, std::span<uint8_t> bytes) const;

 private:
  int m_fd = -1;
  uint64_t m_nSize = 0;
};

// Copies the file (its size at opening) into a new "<prefix><hex>.tmp" in
// `folder` (O_EXCL, then the source's mode) and returns its path; nothing,
// and no file left, when the copy fails. The new file is locked while it
// is written, so that a clean-up of leftovers passes it by. A `durable`
// copy's bytes are on the device before the call returns (its name is the
// rename's business, fnMoveFile).
std::optional<std::filesystem::path> fnCopyToTempFile(const CqReadOnlyFile& source, const std::filesystem::path& folder,
                                                      std::string_view prefix, bool durable = false);

// Whole-file helpers. A read larger than maxBytes gives nothing.
std::optional<std::vector<uint8_t>> fnReadWholeFile(const std::filesystem::path& path, uint64_t maxBytes = UINT64_MAX);
// The same into a string, for bytes that are text.
std::optional<std::string> fnReadWholeFileText(const std::filesystem::path& path, uint64_t maxBytes = UINT64_MAX);
// Writes beside the target, flushes and renames over it, then flushes the
// folder: the target is either the old file or the whole new one, never
// half of either, after a kill or a power cut alike, and the new one once
// the call has returned true. A file that can be made again at any time (a
// cache) need not be `durable`: it is renamed into place without waiting
// for the disk, and a power cut may leave it torn.
bool fnWriteFileAtomic(const std::filesystem::path& path, std::span<const uint8_t> bytes, bool durable = true);
// True when `path` is a regular file that holds exactly `bytes`.
bool fnFileHoldsBytes(const std::filesystem::path& path, std::span<const uint8_t> bytes);
// fnWriteFileAtomic, unless the file holds these bytes already: then nothing
// is written (no new file, no flush) and the answer is true.
bool fnWriteFileIfChanged(const std::filesystem::path& path, std::span<const uint8_t> bytes, bool durable = true);

// A new file written beside `target` and put in its place only when
// complete. It is an unnamed file in the target's folder where the file
// system makes them (nothing is left when the process dies), else a file
// "~qd<target name>.<hex>.tmp"; either is locked while its writer lives.
// What a killed save leaves is removed by fnRemoveLeftovers, never by the
// next save (which would list the whole folder each time).
class CqSaveFile {
 public:
  explicit CqSaveFile(const std::filesystem::path& target);
  ~CqSaveFile();  // an uncommitted file is discarded
  CqSaveFile(const CqSaveFile&) = delete;
  CqSaveFile& operator=(const CqSaveFile&) = delete;

  bool fnIsOpen() const { return m_fd >= 0; }
  // The descriptor to write (and seek) the new content through.
  int fnGetHandle() const { return m_fd; }
  // Appends bytes at the descriptor's position.
  bool fnWrite(std::span<const uint8_t> bytes);
  // Appends `length` bytes of `from`, starting at `offset`, copied from file
  // to file (in the kernel where it can, else in large blocks) without
  // passing through the caller's memory. False when `from` gives fewer.
  bool fnCopyFrom(const CqReadOnlyFile& from, uint64_t offset, uint64_t length);
  // Flushes the file to the device (unless not `durable`), gives it the
  // replaced file's permissions (a new target keeps what the umask gave),
  // renames it over the target and flushes the folder. False, with the
  // target untouched, when the file could not take its place; false too
  // when the folder could not be flushed after the rename.
  bool fnCommit(bool durable = true);
  // The errno of the first failure (0 while there was none).
  int fnGetError() const { return m_nError; }

 private:
  bool fnKeepError(bool ok);

  std::filesystem::path m_target;
  std::filesystem::path m_named;  // the named form's path; empty for an unnamed file
  int m_fd = -1;
  int m_nError = 0;
};

// True for the names of the temporary files that copies and saves make
// beside their targets: "~qd<hex>.tmp" (fnCopyToTempFile, a move to
// another file system) and "~qd<target name>.<hex>.tmp" (CqSaveFile), with
// one to eight hexadecimal digits.
bool fnIsLeftoverName(std::string_view name);
// Removes, in one listing of `folder`, what interrupted copies and saves
// left there: regular files named as fnIsLeftoverName says that no live
// writer holds (a copy or save in progress keeps its file locked), except
// those `keep` asks to keep. Links and folders are never touched. The
// number removed.
int fnRemoveLeftovers(const std::filesystem::path& folder,
                      const std::function<bool(std::string_view name)>& keep = {});

// "*" and "?" matching, ASCII case-insensitive, as file patterns match.
bool fnMatchWildcard(std::u16string_view pattern, std::u16string_view name);

// Walks the entries of a folder that match a pattern such as
// "/tmp/x/~qd*.tmp". "." and ".." are never returned.
class CqFileFind {
 public:
  // Positions on the first match; false when there is none.
  bool fnFindFile(const std::filesystem::path& pattern);
  // Moves to the next match; false when there is none.
  bool fnFindNextFile();

  std::filesystem::path fnGetFilePath() const;
  std::u16string fnGetFileName() const;
  bool fnIsDirectory() const;
  uint64_t fnGetLength() const;
  uint32_t fnGetAttributes() const;

 private:
  struct Entry {
    std::filesystem::path m_path;
    bool m_bDirectory;
  };
  std::vector<Entry> m_entries;
  size_t m_nIndex = 0;
};
