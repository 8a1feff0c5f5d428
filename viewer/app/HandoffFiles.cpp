// Readers of BHOURL.dat, Uab.dat and Uab.txt.
#include "app/HandoffFiles.h"

#include <algorithm>

#include "platform/Archive.h"
#include "platform/File.h"
#include "platform/Text.h"

std::optional<std::u16string> fnParseBhoUrlFile(std::span<const uint8_t> bytes) {
  // The layout is a little-endian 32-bit byte count followed by that many bytes of UTF-16LE text.
  // A count of 6 over "ab\0" reads "ab"; an odd count drops its last byte, and a count larger than
  // the data rejects the file.
  if (bytes.size() < 4) return std::nullopt;
  const uint32_t count = static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
                         static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
  // Subtracting after the size check keeps a huge count from overflowing.
  if (count > bytes.size() - 4) return std::nullopt;
  std::u16string address;
  for (size_t i = 4; i + 1 < 4 + size_t{count}; i += 2) {
    const char16_t unit = static_cast<char16_t>(bytes[i] | bytes[i + 1] << 8);
    if (unit == 0) break;
    address.push_back(unit);
  }
  const std::u16string scheme = fnAsciiLowerText(std::u16string_view(address).substr(0, 8));
  if (!scheme.starts_with(u"http://") && !scheme.starts_with(u"https://")) return std::nullopt;
  return address;
}

std::vector<std::u16string> fnParsePendingDat(std::span<const uint8_t> bytes) {
  CqMemFile file(bytes);
  CqArchive ar(file, CqArchive::load, 4096);
  std::u16string name;
  uint32_t version = 0;
  ar >> name >> version;
  std::vector<std::u16string> paths;
  // A wrong name or version gives an empty list, not an exception.
  if (name != u"TamsoViewer" || version != 1) return paths;
  uint32_t count = 0;
  ar >> count;
  for (uint32_t i = 0; i < count; ++i) {
    std::u16string path;
    ar >> path;  // a count beyond the file ends here with the archive's exception
    paths.push_back(std::move(path));
  }
  return paths;
}

// Counts only non-blank lines toward maxLines. Carriage returns are dropped, and a last line with
// no newline is still taken.
std::vector<std::u16string> fnParsePendingTxt(std::span<const uint8_t> bytes, size_t maxLines) {
  std::vector<std::u16string> paths;
  std::string line;
  auto fnTake = [&] {
    std::erase(line, '\r');
    if (line.find_first_not_of(" \t") != std::string::npos) {
      std::u16string wide = fnUtf8ToUtf16(line);
      // A line that survives a UTF-8 round trip unchanged is read as UTF-8; any other line is read
      // in the legacy code page.
      paths.push_back(fnUtf16ToUtf8(wide) == line ? std::move(wide) : fnLegacyToUtf16(line));
    }
    line.clear();
  };
  for (uint8_t byte : bytes) {
    if (paths.size() >= maxLines) return paths;
    if (byte == '\n') fnTake();
    else line.push_back(static_cast<char>(byte));
  }
  if (paths.size() < maxLines) fnTake();
  return paths;
}
