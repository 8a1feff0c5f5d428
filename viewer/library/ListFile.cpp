#include "library/ListFile.h"

#include <cstdint>
#include <vector>

#include "platform/Files.h"

void fnAppendListField(std::u16string& out, std::u16string_view text) {
  for (char16_t c : text) out += c == u',' ? u'\uFF0C' : c == u'&' ? u' ' : c;
}

std::u16string fnListField(std::u16string_view text) {
  std::u16string out;
  out.reserve(text.size());
  fnAppendListField(out, text);
  return out;
}

bool fnWriteListFile(const std::filesystem::path& path, std::u16string_view text) {
  if (path.empty()) return false;
  try {
    std::vector<uint8_t> bytes;
    bytes.reserve(2 + 2 * text.size());
    bytes.push_back(0xFF);
    bytes.push_back(0xFE);
    for (char16_t c : text) {
      bytes.push_back(static_cast<uint8_t>(c & 0xFF));
      bytes.push_back(static_cast<uint8_t>(c >> 8));
    }
    return fnWriteFileAtomic(path, bytes);
  } catch (const std::exception&) {
    return false;  // allocation
  }
}
