#include "library/ListFile.h"

#include <cstdint>
#include <vector>

#include "platform/Files.h"

void fnAppendListField(std::u16string& out, std::u16string_view text) {
  const size_t at = out.size();
  out += text;
  for (size_t i = at; i < out.size(); ++i) {
    if (out[i] == u',')
      out[i] = u'\uFF0C';
    else if (out[i] == u'&')
      out[i] = u' ';
  }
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
    std::vector<uint8_t> bytes(2 + 2 * text.size());
    bytes[0] = 0xFF;
    bytes[1] = 0xFE;
    uint8_t* out = bytes.data() + 2;
    for (char16_t c : text) {
      *out++ = static_cast<uint8_t>(c & 0xFF);
      *out++ = static_cast<uint8_t>(c >> 8);
    }
    return fnWriteFileAtomic(path, bytes);
  } catch (const std::exception&) {
    return false;  // allocation
  }
}
