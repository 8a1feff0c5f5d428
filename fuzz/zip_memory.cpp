// The zip reader over a buffer: every entry listed, found by name and
// extracted into memory in pieces (CRC and size checked).
#include <vector>

#include "FuzzSupport.h"
#include "library/ZipReader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  CqZipHandlePtr zip(fnZipOpen(data, size, kZipKindMemory));
  if (!zip) return 0;
  CqZipItem count;
  fnZipGetItem(zip.get(), -1, count);
  std::vector<uint8_t> piece(4096);
  uint64_t total = 0;
  for (int32_t i = 0; i < count.m_nIndex && i < 256; ++i) {
    CqZipItem item;
    if (fnZipGetItem(zip.get(), i, item) != kZipOk) continue;
    int32_t found = -1;
    CqZipItem same;
    fnZipFindItem(zip.get(), item.m_strName, true, found, same);
    // Bounded: a small input may announce and inflate to a lot.
    for (int calls = 0; calls < 4096 && total < (64u << 20); ++calls) {
      uint64_t delivered = 0;
      const uint32_t rc = fnZipUnzipItem(zip.get(), i, piece.data(), piece.size(), kZipKindMemory, &delivered);
      total += delivered;
      if (rc != kZipMore) break;
    }
  }
  return 0;
}
