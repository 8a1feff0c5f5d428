// The one check of a book id before it names a file.
//
// A book id read from a package, a tag, an exchange file or a command names
// the book's side files, its page store and its annotations in the bookshelf
// folder. Every reader of an id from outside runs it through this check and
// treats a refused id as an incorrect package.
#pragma once

#include <cstddef>
#include <string_view>

// The longest suffix and extension the program puts behind a book id
// ("_FullText" + ".xml"), so that every side-file name stays a file name.
inline constexpr size_t kBookIdLongestSuffix = 13;
// The longest file name the file systems take, in bytes of UTF-8.
inline constexpr size_t kMaxFileNameBytes = 255;

// True when `id` can name the book's files: not empty; no "/", "\", "..",
// NUL or control character (C0, DEL, C1); no lone surrogate; and short enough
// that id + the longest side-file suffix is at most 255 bytes in UTF-8.
// GUID-form ids and the store's plain ids pass. Never throws.
bool fnIsValidBookId(std::u16string_view id);
