// Reading any bytes as an annotation or voice exchange file (the first byte
// chooses): a file that reads writes back and reads again the same, and a
// refused one yields nothing.
#include <cstdlib>
#include <span>
#include <vector>

#include "FuzzSupport.h"
#include "library/ExchangeFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const CqFuzzInput input(data, size);
  const auto kind = input.m_nChoice & 1 ? CqExchangeFile::kVoice : CqExchangeFile::kAnnotations;
  CqExchangeFile file;
  const CqExchangeFile::EResult result = file.fnParse(input.m_bytes, kind);
  if (result != CqExchangeFile::kRead) {
    if (!file.m_arrBlobs.empty() || !file.m_strBookId.empty()) abort();
    return 0;
  }
  if (file.m_arrBlobs.size() != static_cast<size_t>(CqExchangeFile::fnBlobCount(kind))) abort();
  std::vector<std::span<const uint8_t>> blobs(file.m_arrBlobs.begin(), file.m_arrBlobs.end());
  const std::vector<uint8_t> again = CqExchangeFile::fnBuild(file.m_strBookId, blobs);
  CqExchangeFile second;
  if (second.fnParse(again, kind) != CqExchangeFile::kRead) abort();
  if (second.m_strBookId != file.m_strBookId || second.m_arrBlobs != file.m_arrBlobs) abort();
  return 0;
}
