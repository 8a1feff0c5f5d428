// The zip writer: builds an archive item by item on a file descriptor, a
// new file or memory.
//
// Each item gets a local header, its data (deflated by zlib at level 8
// through a 16,384-byte buffer, or stored) and, when the writer closes, a
// central directory entry. On a target that can seek the local header is
// completed in place; otherwise a data descriptor follows the data. Names
// that are not plain ASCII are marked as UTF-8 (flag bit 11) so that every
// reader decodes them alike. Archives are limited to the classic format:
// 65,535 items and offsets and sizes below 4 GB (no zip64).
//
// A writer is used by one thread at a time.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "library/ZipHandle.h"

// Makes a writer. kind kZipKindHandle: `target` points to an int file
// descriptor (duplicated; a regular file can seek and the archive starts at
// its current position); kZipKindFile: a UTF-8 path, created anew;
// kZipKindMemory: a buffer of `length` bytes at `target`, which the archive
// may not outgrow, or, with a null target, memory that starts at `length`
// bytes and grows (read it with fnZipGetMemory before closing). Returns a
// writer handle that the caller closes with fnZipCloseWriter, or null (with
// the reason in *result when given).
CqZipHandle* fnZipCreate(void* target, uint64_t length, uint32_t kind, uint32_t* result = nullptr);

// Adds an item. kind kZipKindHandle: `source` points to an int descriptor,
// read from the start when it is a regular file, else read to its end with
// `length` announced (0: not announced); kZipKindFile: a UTF-8 path;
// kZipKindMemory: `length` bytes at `source`; kZipKindFolder: a folder
// entry (no source). "\" in the name becomes "/". Items are deflated except
// folders, names ending in an archive suffix (".zip", ".gz", ...) and items
// added with kZipAddStored; kZipAddNoExtra leaves out the extra fields (an
// EPUB's "mimetype" must have none). Returns a result code; after a failure
// that leaves the archive inconsistent every later add answers kZipFailed.
enum : uint32_t { kZipAddStored = 1, kZipAddNoExtra = 2 };
uint32_t fnZipAddItem(CqZipHandle* handle, std::u16string_view name, const void* source, uint64_t length,
                      uint32_t kind, uint32_t options = 0);

// Adds every file below root/folder (root itself when folder is empty), named
// relative to that folder, in name order. No folder entries are added;
// links are not followed. A top-level file named `skipTop` is left out.
// False when a listing or an add fails (the archive is then incomplete).
bool fnZipAddFolderTree(CqZipHandle* handle, const std::filesystem::path& root, const std::filesystem::path& folder,
                        bool nested = false, std::u16string_view skipTop = {});

// The bytes written so far to a memory target (empty for other targets).
// Valid until the next add or the close.
std::span<const uint8_t> fnZipGetMemory(CqZipHandle* handle);

// Writes the central directory and end record, flushes a file target to the
// disk, closes the target and frees the writer and the handle. kZipWrite
// when a write failed. A null handle gives kZipArgs, a reader kZipWrongKind.
uint32_t fnZipCloseWriter(CqZipHandle* handle);
