// Small text and file helpers shared by the viewer's areas.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Appends the pieces of `text` between separators to `pieces` (empty pieces
// too; the rest after the last separator is the last piece). The array is
// not emptied first.
void fnSplitString(std::vector<std::u16string>& pieces, std::u16string_view text, char16_t separator);
// Replaces every `from` in `text` by `to`.
void fnReplaceChar(std::u16string& text, char16_t from, char16_t to);
// The part of a path after its last "\" or "/" (the whole path without one).
std::u16string fnGetFileName(std::u16string_view path);
// The decimal number at the start of a text as the movies and pages send
// it: leading blanks, an optional sign; what follows the digits is ignored,
// and a number too long to matter stops growing instead of overflowing.
int fnParseLeadingNumber(std::u16string_view text);
// URL decoding of 8-bit text: "+" is a blank, "%XY" the byte of two
// hexadecimal digits (upper case, as the service writes them), anything
// else copied. A "%" without two characters after it is copied as it is.
// Nothing for an empty text.
std::optional<std::string> fnUrlDecode(std::string_view text);
// The 8-bit text (UTF-8 here) as UTF-16.
std::u16string fnAnsiToWide(std::string_view text);
// 0: the path is not there; 1: a file; 2: a folder; 255: its attributes
// could not be read for another reason.
int fnGetFileState(const std::filesystem::path& path);
