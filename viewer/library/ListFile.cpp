#include "library/ListFile.h"

#include <bit>
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/UpdateFile.h"

namespace {

// Whether `text` holds a ',' or a '&'; four units at a time, as most texts
// hold neither and a list of many books passes millions of units here.
bool fnHasListMark(std::u16string_view text) {
  constexpr uint64_t kOnes = 0x0001000100010001, kHighs = 0x8000800080008000;
  auto fnHasUnit = [](uint64_t units, uint64_t mark) {
    const uint64_t x = units ^ (kOnes * mark);
    return ((x - kOnes) & ~x & kHighs) != 0;
  };
  size_t i = 0;
  for (; i + 4 <= text.size(); i += 4) {
    uint64_t units;
    std::memcpy(&units, text.data() + i, sizeof units);
    if (fnHasUnit(units, u',') || fnHasUnit(units, u'&')) return true;
  }
  for (; i < text.size(); ++i)
    if (text[i] == u',' || text[i] == u'&') return true;
  return false;
}

}  // namespace

void fnAppendListField(std::u16string& out, std::u16string_view text) {
  const size_t at = out.size();
  out += text;
  if (!fnHasListMark(text)) return;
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

bool fnWriteListFile(const std::filesystem::path& path, size_t pieces,
                     const std::function<void(size_t piece, std::u16string& out)>& append) {
  if (path.empty()) return false;
  try {
    // Compared with the file a block at a time as the parts are made: a
    // file that holds the text already costs no copy of the whole.
    CqUpdateFile file(path);
    constexpr size_t kBlockUnits = size_t{1} << 15;
    std::u16string text;
    text.reserve(2 * kBlockUnits);
    std::vector<uint8_t> bytes;
    if constexpr (std::endian::native != std::endian::little) bytes.reserve(4 * kBlockUnits + 2);
    bytes = {0xFF, 0xFE};
    auto fnPass = [&]() {
      if constexpr (std::endian::native == std::endian::little) {
        // The units are UTF-16LE in memory already.
        if (!bytes.empty()) file.fnWrite(bytes.data(), bytes.size());
        file.fnWrite(text.data(), 2 * text.size());
      } else {
        for (char16_t c : text) {
          bytes.push_back(static_cast<uint8_t>(c & 0xFF));
          bytes.push_back(static_cast<uint8_t>(c >> 8));
        }
        file.fnWrite(bytes.data(), bytes.size());
      }
      text.clear();
      bytes.clear();
    };
    for (size_t i = 0; i < pieces; ++i) {
      append(i, text);
      if (text.size() >= kBlockUnits) fnPass();
    }
    fnPass();
    return file.fnCommit();
  } catch (const std::exception&) {
    return false;  // allocation, or the new file could not be written
  }
}

bool fnWriteListFile(const std::filesystem::path& path, std::u16string_view text) {
  return fnWriteListFile(path, 1, [text](size_t, std::u16string& out) { out += text; });
}
