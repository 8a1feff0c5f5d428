// A packed bitmap (a .bmp file's bytes after its 14-byte file header) made
// into an image, trusting nothing in it.
//
// Images are kept to 4 million pixels here: a legal image up to the
// reader's own limit (a few hundred million pixels, from a header of a few
// bytes) takes seconds to fill under the sanitizers, which would leave the
// fuzzer measuring memory bandwidth instead of exploring the reader.
#include <cstdlib>

#include "FuzzSupport.h"
#include "corekit/Image.h"
#include "platform/Exceptions.h"

namespace {

int64_t fnLe32(const uint8_t* p) { return int32_t(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24); }

bool fnSmallEnough(const uint8_t* data, size_t size) {
  if (size < 12) return true;
  const int64_t header = fnLe32(data);
  int64_t width = 0, height = 0;
  if (header == 12) {
    width = data[4] | data[5] << 8, height = data[6] | data[7] << 8;
  } else if (size >= 12) {
    width = fnLe32(data + 4), height = fnLe32(data + 8);
  }
  return std::llabs(width) * std::llabs(height) <= 4 * 1024 * 1024;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!fnSmallEnough(data, size)) return 0;
  try {
    CqImage image;
    image.fnLoadDib(data, size);
  } catch (const CqException&) {
  }
  return 0;
}
