/*
 * Reads and writes single keys of a profile-format configuration file that lies in the Windows
 * folder under a name from the string table. Each call looks the path up again, and section and
 * key names are loaded as strings, then converted to UTF-16 for the profile calls. Exceptions from
 * these steps become an absent value or false.
 */
#include "Config.h"

#include <cstdlib>
#include <exception>

#include "Resources.h"
#include "platform/Folders.h"
#include "platform/Profile.h"
#include "platform/Text.h"

bool fnGetConfigPath(std::string& path) {
  try {
    // Any exception, from the folder lookup or the string load, makes the path unavailable.
    path = (fnGetWindowsFolder() / fnLoadCorekitString(kIdsConfigFile)).string();
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

std::optional<std::string> fnReadConfig(unsigned section, unsigned key) {
  std::string file;
  if (!fnGetConfigPath(file)) return std::nullopt;
  std::string value;
  try {
    value = fnUtf16ToUtf8(fnGetPrivateProfileString(fnUtf8ToUtf16(fnLoadCorekitString(section)),
                                                    fnUtf8ToUtf16(fnLoadCorekitString(key)), u"", file));
  } catch (const std::exception&) {
    return std::nullopt;  // an unreadable file counts as missing
  }
  // Values are cut to 259 bytes.
  if (value.size() > 259) value.resize(259);
  // An empty value cannot be told apart from a missing key.
  if (value.empty()) return std::nullopt;
  return value;
}

std::optional<int> fnReadConfigInt(unsigned section, unsigned key) {
  const auto value = fnReadConfig(section, key);
  if (!value) return std::nullopt;
  char* end = nullptr;
  const long long n = std::strtoll(value->c_str(), &end, 10);
  // Text with no leading digits gives 0, e.g. "abc" gives 0 and "12abc" gives 12.
  if (end == value->c_str()) return 0;
  // Out-of-range numbers saturate, e.g. "9999999999" gives INT32_MAX.
  if (n > INT32_MAX) return INT32_MAX;
  if (n < INT32_MIN) return INT32_MIN;
  return static_cast<int>(n);
}

bool fnWriteConfig(unsigned section, unsigned key, const std::string& value) {
  std::string file;
  if (!fnGetConfigPath(file)) return false;
  try {
    return fnWritePrivateProfileString(fnUtf8ToUtf16(fnLoadCorekitString(section)),
                                       fnUtf8ToUtf16(fnLoadCorekitString(key)), fnUtf8ToUtf16(value), file);
  } catch (const std::exception&) {
    return false;
  }
}
