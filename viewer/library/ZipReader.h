// The zip reader: lists, finds and extracts the entries of an archive read
// from a file descriptor, a file or a memory buffer.
//
// minizip parses the end record, central directory and local headers and
// inflates the data through the reader's own stream functions. When the
// archive opens, its whole central directory is read once into an index
// (names, sizes, positions), so gets and finds cost no scan of the archive.
//
// Extraction checks every entry's CRC-32 and size; a mismatch is a failure
// and a file target that the reader created is removed again. A relative
// file target is created below the reader's root folder and may never leave
// it: absolute parts, ".." and links are refused with kZipUnsafeName.
//
// A reader is used by one thread at a time.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "library/ZipHandle.h"

// One entry as the reader reports it.
struct CqZipItem {
  int32_t m_nIndex = -1;  // position in the central directory; the count for index -1
  std::u16string m_strName;  // UTF-8 names (flag 11 or the Unicode path field) or the legacy code page; "/" stays
  uint32_t m_nAttributes = 0;  // kFileAttribute* bits derived from the external attributes
  // The entry's MS-DOS date and time, taken as local time, as Unix seconds.
  int64_t m_tCreated = 0;
  int64_t m_tAccessed = 0;
  int64_t m_tModified = 0;
  uint64_t m_nCompressedSize = 0;
  uint64_t m_nUncompressedSize = 0;
};

// Opens an archive. kind kZipKindHandle: `source` points to an int file
// descriptor of a regular file, positioned where the archive starts (it is
// duplicated; the caller keeps its own); kZipKindFile: a UTF-8 path;
// kZipKindMemory: `length` bytes at `source`, which must outlive the handle.
// Returns a reader handle that the caller closes with fnZipClose, or null
// (with the reason in *result when given). The root folder for relative
// targets is the current folder; fnZipSetRootFolder changes it.
CqZipHandle* fnZipOpen(const void* source, uint64_t length, uint32_t kind, uint32_t* result = nullptr);

// Sets the folder below which relative extraction targets are created.
uint32_t fnZipSetRootFolder(CqZipHandle* handle, const std::filesystem::path& folder);

// index -1: item.m_nIndex receives the number of entries, the rest is empty.
// Otherwise the record of that entry. kZipArgs for an index out of range.
uint32_t fnZipGetItem(CqZipHandle* handle, int32_t index, CqZipItem& item);

// Finds the first entry of that name, exactly or with ASCII letters folded.
// kZipNotFound with index -1 and an empty record whose index is -1.
uint32_t fnZipFindItem(CqZipHandle* handle, std::u16string_view name, bool ignoreCase, int32_t& index,
                       CqZipItem& item);

// Extracts entry `index`. kind kZipKindHandle: `target` points to an int file
// descriptor that receives the data and stays open; kZipKindFile: a UTF-8
// path, relative to the root folder unless absolute (a folder entry creates
// that folder); kZipKindMemory: up to `length` bytes into `target`, returning
// kZipMore while bytes were delivered (their count in *delivered) and kZipOk
// once the entry is complete, so the caller calls again until kZipOk.
uint32_t fnZipUnzipItem(CqZipHandle* handle, int32_t index, void* target, uint64_t length, uint32_t kind,
                        uint64_t* delivered = nullptr);

// Closes the entry data, the minizip state and the stream, and frees the
// handle. A null handle gives kZipArgs, a writer kZipWrongKind.
uint32_t fnZipClose(CqZipHandle* handle);

// True when an entry name can be used as a relative path below a folder: not
// empty, not absolute ("/", "\", "C:"), no ".." part (with "/" or "\" as
// the separator) and no NUL.
bool fnZipIsSafeEntryName(std::u16string_view name);
