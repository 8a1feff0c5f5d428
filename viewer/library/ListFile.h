// The list files the library movie reads (BookshelfMenu.dat, Bookshelf.dat,
// Bookmark.dat, PBM.dat): one UTF-16 little-endian text behind the
// byte-order mark, fields separated by "," without any escaping.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

// A text as a list-file field: "," becomes U+FF0C, then "&" a space (the
// replacement the package texts get), so that no text shifts the movie's
// fields or starts another of its variables.
std::u16string fnListField(std::u16string_view text);
void fnAppendListField(std::u16string& out, std::u16string_view text);

// Writes U+FEFF and the text, UTF-16LE, whole: beside the old file, then
// renamed over it; a file that holds that text already is left alone. False
// when the file could not be written (the old one then stays as it was).
bool fnWriteListFile(const std::filesystem::path& path, std::u16string_view text);

// The same for a text made of `pieces` parts, part i appended to its
// argument by `append`: the parts are compared with the file a block at a
// time as they are made, and from the first difference on written to the
// new file, so that the text is never held whole.
bool fnWriteListFile(const std::filesystem::path& path, size_t pieces,
                     const std::function<void(size_t piece, std::u16string& out)>& append);
