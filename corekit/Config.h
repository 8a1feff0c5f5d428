// The library's profile file Rmq.cfg in the Windows folder. Internal to
// corekit; section and key names are ids of the library's string table.
#pragma once

#include <optional>
#include <string>

// The path of Rmq.cfg; false when the Windows folder cannot be found.
bool fnGetConfigPath(std::string& path);

// The value of a key, cut to 259 bytes; nothing when the file, section or
// key is missing or the value is empty.
std::optional<std::string> fnReadConfig(unsigned section, unsigned key);
// The value read as a decimal number (leading digits; 0 for text that is no
// number); nothing when absent or empty.
std::optional<int> fnReadConfigInt(unsigned section, unsigned key);
// Writes a value; false when the file cannot be written.
bool fnWriteConfig(unsigned section, unsigned key, const std::string& value);
