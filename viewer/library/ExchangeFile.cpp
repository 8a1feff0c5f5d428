/*
 * Reads and writes the exchange-file record stream through CqByteBuffer: fnParse resets the
 * object, checks the version, then takes the id and as many blobs as the kind needs, while fnBuild
 * writes the same layout in the same order.
 */
#include "library/ExchangeFile.h"

#include "library/ByteBuffer.h"
#include "platform/Exceptions.h"

CqExchangeFile::EResult CqExchangeFile::fnParse(std::span<const uint8_t> bytes, EKind kind) {
  *this = CqExchangeFile();
  try {
    CqByteBuffer stream(bytes);
    stream.fnReadInt(m_nVersion);
    if (m_nVersion != kVersion) return kOtherVersion;
    stream.fnReadWideArray(m_strBookId);
    // Every blob is located before any is copied, so a blob that runs past the end throws before
    // any bytes are duplicated.
    std::vector<std::span<const uint8_t>> views(static_cast<size_t>(fnBlobCount(kind)));
    for (auto& view : views) stream.fnReadBlobView(view);
    for (const auto& view : views) m_arrBlobs.emplace_back(view.begin(), view.end());
  } catch (const CqArchiveException&) {
    // The version read survives the reset, so a caller still sees which version a damaged file
    // claimed.
    const uint32_t version = m_nVersion;
    *this = CqExchangeFile();
    m_nVersion = version;
    return kDamaged;
  }
  return kRead;
}

std::vector<uint8_t> CqExchangeFile::fnBuild(std::u16string_view bookId, std::span<const std::span<const uint8_t>> blobs) {
  CqByteBuffer stream;
  stream.fnWriteInt(kVersion);
  stream.fnWriteString(bookId, static_cast<uint32_t>(bookId.size() + 1));
  for (const auto& blob : blobs) stream.fnWriteBlob(blob);
  const std::span<const uint8_t> written = stream.fnWritten();
  return {written.begin(), written.end()};
}
