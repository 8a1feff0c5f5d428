// Counts of the sections the managers keep in User.dat.
#pragma once

#include <cstdint>

#include "platform/Archive.h"

// Reads a 32-bit element count and checks it against what is left of the
// archive, given the fewest bytes one element can take: a damaged count
// throws CqArchiveException(endOfFile) before anything is allocated for it.
inline uint32_t fnReadStoredCount(CqArchive& ar, uint32_t minElementBytes) {
  uint32_t count = 0;
  ar >> count;
  if (minElementBytes != 0 && static_cast<uint64_t>(count) * minElementBytes > ar.fnRemaining())
    throw CqArchiveException(CqArchiveException::endOfFile, ar.fnGetFile().fnGetFilePath());
  return count;
}

// The fewest bytes of an archive text (an empty text without the marker).
inline constexpr uint32_t kMinStoredTextBytes = 1;
