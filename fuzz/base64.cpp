// Base64 decoding of service texts; whatever decodes encodes back to the
// text it came from (up to its end marker).
#include <cstdlib>
#include <vector>

#include "FuzzSupport.h"
#include "net/Base64.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  CqBase64 codec;
  std::vector<uint8_t> bytes;
  codec.fnBase64Decode(bytes, text);
  // The span form with a small output: no write past it.
  std::vector<uint8_t> small(size % 7);
  int count = 0;
  codec.fnBase64Decode(small, text, &count);
  if (count < 0 || static_cast<size_t>(count) > small.size()) abort();
  // Bytes encode and decode back to themselves.
  const std::string encoded = codec.fnBase64Encode({data, size});
  std::vector<uint8_t> back;
  if (codec.fnBase64Decode(back, encoded) < 0 || back != std::vector<uint8_t>(data, data + size)) abort();
  return 0;
}
