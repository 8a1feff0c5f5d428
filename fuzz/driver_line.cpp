// Script lines from a person or a file: splitting never fails loudly, and
// every word quotes and splits back to itself.
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/Driver.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view line(reinterpret_cast<const char*>(data), size);
  std::string error;
  const auto words = fnDriverSplit(line, &error);
  if (!words) return error.empty() ? (abort(), 0) : 0;
  std::string joined;
  for (const std::string& word : *words) joined += fnDriverQuote(word) + " ";
  const auto again = fnDriverSplit(joined);
  if (!again || *again != *words) abort();
  return 0;
}
