// Profile files: "[section]" headers and "key=value" lines.
//
// Sections and keys compare ASCII case-insensitively; values are trimmed and
// a pair of surrounding quotes is dropped. The file is UTF-8 (a UTF-16 file
// with a byte-order mark also reads). A write creates the file and the
// section as needed and replaces the file atomically under a lock, so two
// processes never leave a half-written profile.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

// The value, or `def` when the file, section or key is missing.
std::u16string fnGetPrivateProfileString(std::u16string_view section, std::u16string_view key, std::u16string_view def,
                                         const std::filesystem::path& file);

// The value read as a decimal integer: `def` when the key is missing or
// empty, the leading digits when it starts with a number ("12px" is 12), 0
// otherwise.
int fnGetPrivateProfileInt(std::u16string_view section, std::u16string_view key, int def,
                           const std::filesystem::path& file);

// Writes a value; with no value the key is removed. False when the file
// cannot be written, or is there but cannot be read (it is left as it is),
// and for a name or value that would not read back as the one line written
// (a line break anywhere, "]" in the section, "=" in the key, an empty key).
bool fnWritePrivateProfileString(std::u16string_view section, std::u16string_view key,
                                 std::optional<std::u16string_view> value, const std::filesystem::path& file);

// The program's own profile file: "<Windows folder>/Tamso.ini".
std::filesystem::path fnGetAppProfilePath();
