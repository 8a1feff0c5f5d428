// BHOURL.dat, Uab.dat and Uab.txt from any bytes: each reader answers or
// (Uab.dat) throws its archive exception, never reads beyond the bytes, and
// what it answers keeps its promises (an http(s) address; at most 101 paths,
// none blank).
#include <cstdlib>
#include <exception>
#include <span>

#include "app/HandoffFiles.h"
#include "platform/Text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> bytes(data, size);
  if (const auto address = fnParseBhoUrlFile(bytes)) {
    const std::u16string scheme = fnAsciiLowerText(std::u16string_view(*address).substr(0, 8));
    if (!scheme.starts_with(u"http://") && !scheme.starts_with(u"https://")) abort();
    if (address->size() * 2 + 4 > size) abort();
  }
  try {
    (void)fnParsePendingDat(bytes);
  } catch (const std::exception&) {
  }
  const auto lines = fnParsePendingTxt(bytes);
  if (lines.size() > 101) abort();
  for (const auto& line : lines)
    if (line.find_first_not_of(u" \t") == std::u16string::npos) abort();
  return 0;
}
