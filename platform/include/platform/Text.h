// Text conversions.
//
// The program keeps its texts in UTF-16 (std::u16string); lengths are counted
// in UTF-16 units. Paths and texts handed to the libraries are UTF-8 (this
// platform's "ANSI code page"). Stored 8-bit texts written by older programs
// (an archive text without its Unicode marker, a zip name without the UTF-8
// flag) are in a legacy code page chosen by a setting, default windows-1252.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Code page numbers as stored files and documents name them.
inline constexpr unsigned kCodePageUtf8 = 65001;
inline constexpr unsigned kCodePageUtf16LE = 1200;
inline constexpr unsigned kCodePageUtf16BE = 1201;
inline constexpr unsigned kCodePageWindows1252 = 1252;
inline constexpr unsigned kCodePageBig5 = 950;
inline constexpr unsigned kCodePageGbk = 936;

// UTF-8 <-> UTF-16. Malformed input (bad UTF-8, lone surrogates) becomes U+FFFD;
// these never fail.
std::u16string fnUtf8ToUtf16(std::string_view utf8);
std::string fnUtf16ToUtf8(std::u16string_view utf16);

// The iconv name of a code page number, or nullptr when the number is unknown.
const char* fnCodePageName(unsigned codePage);

// Converts between a code page and UTF-16 through iconv. Returns nothing when
// the code page is unknown to iconv or the bytes are not valid in it: callers
// report that as a failure rather than showing garbage.
std::optional<std::u16string> fnCodePageToUtf16(std::string_view bytes, unsigned codePage);
std::optional<std::string> fnUtf16ToCodePage(std::u16string_view text, unsigned codePage);

// The same, going on around what does not convert: bytes that do not decode
// become `replacement` (UTF-8 input gives U+FFFD), characters the code page
// lacks become `replacement`. `lossy`, when given, says whether anything was
// replaced. Nothing only when the code page itself cannot be converted.
std::optional<std::u16string> fnCodePageToUtf16Lossy(std::string_view bytes, unsigned codePage, char16_t replacement,
                                                     bool* lossy = nullptr);
std::optional<std::string> fnUtf16ToCodePageLossy(std::u16string_view text, unsigned codePage, char replacement,
                                                  bool* lossy = nullptr);

// The legacy code page for stored 8-bit texts: the TAMSO_CODEPAGE setting
// (a number such as 1252, 950 or 936), default 1252. Tests may override it.
unsigned fnLegacyCodePage();
void fnSetLegacyCodePage(unsigned codePage);

// 8-bit text in the legacy code page. Bytes the code page cannot map become
// U+FFFD one by one, so a damaged stored text still reads.
std::u16string fnLegacyToUtf16(std::string_view bytes);
// Characters the legacy code page lacks become "?".
std::string fnUtf16ToLegacy(std::u16string_view text);

// ASCII-only case folding and comparison (file names, registry and profile
// keys compare this way, as Windows does for ASCII).
char16_t fnAsciiLower(char16_t c);
char fnAsciiLower(char c);
std::u16string fnAsciiLowerText(std::u16string_view text);
bool fnEqualNoCase(std::u16string_view a, std::u16string_view b);
bool fnEqualNoCase(std::string_view a, std::string_view b);
