// The exchange files that carry a book's annotations (".tmbn": its drawing
// and note files) or its voice notes (".tmbv": its voice movie) to another
// installation. Both are record streams, little-endian:
//   u32 version (1)
//   u32 n, then n UTF-16 units: the book id
//   blobs (u32 length, then the bytes): .drw and .txd, or .vrf
//
// Writers give n as the id's length plus one, so the id goes with its zero
// unit (the record stream's W text); readers take the units before the first
// zero unit, so files written without it read the same.
//
// A file is parsed whole before anything is done with it: a wrong version is
// told apart from a damaged file (short, an id or blob running past the end),
// and a damaged file yields nothing.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

class CqExchangeFile {
 public:
  enum EKind {
    kAnnotations,  // two blobs: the .drw and the .txd file
    kVoice,        // one blob: the .vrf file
  };
  enum EResult {
    kRead,          // version 1, read whole
    kOtherVersion,  // a version other than 1 (nothing further is read)
    kDamaged,       // shorter than its fields say
  };
  static constexpr uint32_t kVersion = 1;
  // Exchange files are read into memory whole; a voice movie of a long book
  // stays far below this.
  static constexpr uint64_t kMaxBytes = uint64_t{1} << 30;

  static int fnBlobCount(EKind kind) { return kind == kAnnotations ? 2 : 1; }

  // Reads the bytes of an exchange file of that kind. Bytes after the last
  // blob are ignored.
  EResult fnParse(std::span<const uint8_t> bytes, EKind kind);

  // The bytes of an exchange file: version 1, the id with its zero unit and
  // the blobs in order. Throws CqArchiveException (badIndex) for a blob of
  // 4 GiB or more.
  static std::vector<uint8_t> fnBuild(std::u16string_view bookId, std::span<const std::span<const uint8_t>> blobs);

  uint32_t m_nVersion = 0;
  std::u16string m_strBookId;
  std::vector<std::vector<uint8_t>> m_arrBlobs;
};
