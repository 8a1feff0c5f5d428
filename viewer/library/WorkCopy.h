// The unpacked work copy of a book package, as it is opened for reading.
//
// The work copy carries the package header (magic not compared) and its side
// files; a copy of versions 0x20001 and 0x30001 also carries its pages:
//
//   header fixed part, slot count n, slots 1..n-1 (blobs; slot 0 is the
//   work copy itself), size (first part), page count p, p page names
//   (S texts, not used), p pages (blobs), size (second part)
//
// and a copy of versions 0x40001 and 0x50001 ends after its size and page
// count: its pages come from the service one by one.
//
// fnParse walks the whole copy before anything is written: a damaged copy
// (a slot count beyond the table, a slot, page or size cut short) throws and
// leaves no side file. What it finds are views into the caller's bytes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "library/BookHeader.h"

class CqWorkCopy {
 public:
  // The most pages an online book's store takes (its list keeps no more).
  static constexpr uint32_t kMaxOnlinePages = 20000;
  enum EResult {
    kParsed,     // every field was read
    kIncorrect,  // another version than the road's, an unusable book id, or
                 // more online pages than a store takes
  };
  struct CqSideFile {
    int m_nSlot = 0;
    std::u16string m_strFileName;  // book id + suffix + extension
    std::span<const uint8_t> m_bytes;
  };

  // Reads the copy in `bytes` (kept alive by the caller). `online` picks the
  // road: versions 0x40001/0x50001 when set, 0x20001/0x30001 otherwise.
  // Throws CqArchiveException when the copy is cut short or its slot count
  // is beyond the table.
  EResult fnParse(std::span<const uint8_t> bytes, bool online);
  // The version at the start of a copy, 0 when it has none; throws like
  // fnParse when the copy is too short for one.
  static uint32_t fnPeekVersion(std::span<const uint8_t> bytes);

  const CqBookHeader& fnGetHeader() const { return m_header; }
  const std::vector<CqSideFile>& fnGetSideFiles() const { return m_arrSideFiles; }
  // The name of the preview side file ("_Prev"), empty when the copy has none.
  std::u16string fnGetPreviewFileName() const;
  uint32_t fnGetFirstSize() const { return m_nFirstSize; }
  uint32_t fnGetSecondSize() const { return m_nSecondSize; }
  // The size text of a local copy: "%.2fMB" of both parts added as 32-bit
  // numbers.
  std::u16string fnGetSizeText() const { return CqBookHeader::fnFormatSize(m_nFirstSize + m_nSecondSize); }
  uint32_t fnGetPageCount() const { return m_nPageCount; }
  // The pages of a local copy, in page order.
  const std::vector<std::span<const uint8_t>>& fnGetPages() const { return m_arrPages; }

  // Writes the side files into `folder`: each replaces its old file whole
  // (written beside it, then renamed over it) and is then set hidden and not
  // content-indexed. Throws CqFileException when one cannot be written.
  void fnWriteSideFiles(const std::filesystem::path& folder) const;

 private:
  EResult fnParseFields(std::span<const uint8_t> bytes, bool online);

  CqBookHeader m_header;
  std::vector<CqSideFile> m_arrSideFiles;
  uint32_t m_nFirstSize = 0;
  uint32_t m_nSecondSize = 0;
  uint32_t m_nPageCount = 0;
  std::vector<std::span<const uint8_t>> m_arrPages;
};
