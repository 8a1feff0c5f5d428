// The record stream reader (book packages, page files): a script of reads
// over the input. The first byte gives how many script bytes follow; the
// rest is the stream.
#include "FuzzSupport.h"
#include "library/ByteBuffer.h"
#include "platform/Exceptions.h"
#include "platform/File.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t scriptLength = std::min<size_t>(data[0] % 17, size - 1);
  const std::span<const uint8_t> script(data + 1, scriptLength);
  CqByteBuffer stream(data + 1 + scriptLength, size - 1 - scriptLength);
  try {
    for (size_t i = 0; i < 64 && stream.fnGetBytesLeft() > 0; ++i) {
      const uint8_t op = script.empty() ? static_cast<uint8_t>(i) : script[i % script.size()];
      switch (op % 5) {
        case 0: {
          uint32_t value = 0;
          stream.fnReadInt(value);
          break;
        }
        case 1: {
          std::u16string text;
          stream.fnReadString(text);
          break;
        }
        case 2: {
          std::u16string text;
          stream.fnReadWideArray(text);
          break;
        }
        case 3: {
          std::span<const uint8_t> bytes;
          stream.fnReadBlobView(bytes);
          break;
        }
        default: {
          CqMemFile file;
          stream.fnReadBlobToMemFile(file);
          break;
        }
      }
    }
  } catch (const CqException&) {
  }
  return 0;
}
