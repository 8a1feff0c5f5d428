#include "library/WorkCopy.h"

#include "platform/Exceptions.h"
#include "platform/Files.h"

uint32_t CqWorkCopy::fnPeekVersion(std::span<const uint8_t> bytes) {
  CqByteBuffer stream(bytes);
  std::u16string magic;
  uint32_t version = 0;
  stream.fnReadWideArray(magic).fnReadInt(version);
  return version;
}

CqWorkCopy::EResult CqWorkCopy::fnParse(std::span<const uint8_t> bytes, bool online) {
  *this = CqWorkCopy();
  try {
    return fnParseFields(bytes, online);
  } catch (...) {
    *this = CqWorkCopy();  // nothing of a damaged copy is offered for writing
    throw;
  }
}

CqWorkCopy::EResult CqWorkCopy::fnParseFields(std::span<const uint8_t> bytes, bool online) {
  CqByteBuffer stream(bytes);
  if (m_header.fnReadFixedPart(stream, CqBookHeader::kFormWorkCopy) != CqBookHeader::kHeaderOk) return kIncorrect;
  const uint32_t version = m_header.fnGetVersion();
  const bool local = version == kBookVersion20001 || version == kBookVersion30001;
  if (online ? !CqBookHeader::fnIsOnlineVersion(version) : !local) return kIncorrect;

  // Slots and the first size: checked whole by the header before the sink
  // sees any of them.
  m_header.fnReadSlots(stream, CqBookHeader::kSlotsWorkCopy,
                       [&](int slot, const std::u16string& fileName, std::span<const uint8_t> slotBytes) {
                         m_arrSideFiles.push_back({slot, fileName, slotBytes});
                       });
  m_nFirstSize = m_header.fnGetPackageSize();
  stream.fnReadInt(m_nPageCount);
  if (online) return m_nPageCount <= kMaxOnlinePages ? kParsed : kIncorrect;

  // Every page takes at least its name's and its blob's counts: a count the
  // rest cannot hold is a damaged copy, found before anything is reserved.
  if (uint64_t{m_nPageCount} * 8 > stream.fnGetBytesLeft()) throw CqArchiveException(CqArchiveException::endOfFile);
  std::u16string name;
  for (uint32_t i = 0; i < m_nPageCount; ++i) stream.fnReadString(name);
  m_arrPages.reserve(m_nPageCount);
  for (uint32_t i = 0; i < m_nPageCount; ++i) {
    std::span<const uint8_t> page;
    stream.fnReadBlobView(page);
    m_arrPages.push_back(page);
  }
  stream.fnReadInt(m_nSecondSize);
  return kParsed;
}

std::u16string CqWorkCopy::fnGetPreviewFileName() const {
  for (const CqSideFile& side : m_arrSideFiles)
    if (side.m_strFileName == m_header.fnGetBookId() + u"_Prev" + u".tmb") return side.m_strFileName;
  return {};
}

void CqWorkCopy::fnWriteSideFiles(const std::filesystem::path& folder) const {
  for (const CqSideFile& side : m_arrSideFiles) {
    const std::filesystem::path path = folder / std::filesystem::path(side.m_strFileName);
    fnSetFileAttributes(path, kFileAttributeNormal);
    // Beside the old file, then renamed over it: a failure leaves the old
    // side file whole.
    if (!fnWriteFileAtomic(path, side.m_bytes)) throw CqFileException(CqFileException::genericException, path);
    fnSetFileAttributes(path, kFileAttributeHidden | kFileAttributeNotContentIndexed);
  }
}
