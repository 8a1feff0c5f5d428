#include "library/ListFile.h"

#include <bit>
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

namespace {

// The text's bytes as the file holds them, behind the byte-order mark.
void fnAppendUtf16Le(std::vector<uint8_t>& bytes, std::u16string_view text) {
  if constexpr (std::endian::native == std::endian::little) {
    const auto* units = reinterpret_cast<const uint8_t*>(text.data());
    bytes.insert(bytes.end(), units, units + 2 * text.size());
  } else {
    for (char16_t c : text) {
      bytes.push_back(static_cast<uint8_t>(c & 0xFF));
      bytes.push_back(static_cast<uint8_t>(c >> 8));
    }
  }
}

// Whether the file holds the byte-order mark and the parts' text, compared
// a block at a time.
bool fnFileHoldsText(const std::filesystem::path& path, size_t pieces,
                     const std::function<void(size_t, std::u16string&)>& append) {
  const CqReadOnlyFile file(path);
  if (!file.fnIsOpen()) return false;
  constexpr size_t kBlockUnits = size_t{1} << 15;
  std::u16string text;
  text.reserve(2 * kBlockUnits);
  std::vector<uint8_t> expected, held;
  expected.reserve(4 * kBlockUnits + 2);
  expected = {0xFF, 0xFE};
  uint64_t at = 0;
  auto fnCompare = [&]() {
    fnAppendUtf16Le(expected, text);
    text.clear();
    if (at + expected.size() > file.fnGetSize()) return false;
    held.resize(expected.size());
    if (file.fnReadAt(at, held) != held.size() || held != expected) return false;
    at += expected.size();
    expected.clear();
    return true;
  };
  for (size_t i = 0; i < pieces; ++i) {
    append(i, text);
    if (text.size() >= kBlockUnits && !fnCompare()) return false;
  }
  return fnCompare() && at == file.fnGetSize();
}

}  // namespace

bool fnWriteListFile(const std::filesystem::path& path, size_t pieces,
                     const std::function<void(size_t piece, std::u16string& out)>& append) {
  if (path.empty()) return false;
  try {
    if (fnFileHoldsText(path, pieces, append)) return true;
    std::u16string text;
    for (size_t i = 0; i < pieces; ++i) append(i, text);
    return fnWriteListFile(path, text);
  } catch (const std::exception&) {
    return false;  // allocation
  }
}

bool fnWriteListFile(const std::filesystem::path& path, std::u16string_view text) {
  if (path.empty()) return false;
  try {
    std::vector<uint8_t> bytes;
    bytes.reserve(2 + 2 * text.size());
    bytes.push_back(0xFF);
    bytes.push_back(0xFE);
    fnAppendUtf16Le(bytes, text);
    return fnWriteFileIfChanged(path, bytes);
  } catch (const std::exception&) {
    return false;  // allocation
  }
}
