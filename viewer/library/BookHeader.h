// The header record of a book package.
//
// A package (".tmb") begins with: the magic (W text "Tamso" or "Tamso2"), the
// version (1, 0x10001, 0x20001, 0x30001, 0x40001, 0x50001), a fixed part that
// depends on the version, the slot count with its slots (blobs: content,
// cover, category XML, preview, full-text XML, logo in an order that depends
// on the layout), and the package size. The same header, from the magic on,
// is also the body of a movie's private tag 998, with a few differences in
// its numbers and slots (kFormMovieTag).
//
// Texts are kept as the header numbers them (fnGetText(1) is text 1) and
// some are cleaned right after reading: "," becomes U+FF0C and then "&"
// becomes a space. Versions 1 to 0x30001 clean every text read from the
// header (texts 1 to 8, and 9 where present), never the home page address
// that version 1 takes as text 9; versions 0x40001 and 0x50001 clean texts
// 3, 4, 5, 6, 8 and 9 and keep the ids (texts 1 and 2), information text 6
// (text 7) and the service addresses (texts 10 and 11) as read. The list
// files clean every field again when they are written.
//
// Failures: a stream that ends early throws CqArchiveException(endOfFile)
// from CqByteBuffer; everything else is a result code. The readers show
// "incorrect package" for both.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "library/ByteBuffer.h"

inline constexpr uint32_t kBookVersion1 = 1;
inline constexpr uint32_t kBookVersion10001 = 0x10001;
inline constexpr uint32_t kBookVersion20001 = 0x20001;
inline constexpr uint32_t kBookVersion30001 = 0x30001;
inline constexpr uint32_t kBookVersion40001 = 0x40001;
inline constexpr uint32_t kBookVersion50001 = 0x50001;

inline constexpr std::u16string_view kBookMagic = u"Tamso";
inline constexpr std::u16string_view kBookMagic2 = u"Tamso2";

class CqBookHeader {
 public:
  enum EForm {
    kFormPackage,   // a package file: the magic must be one of the two
    kFormMovieTag,  // the body of tag 998: magic not compared, other numbers
    kFormWorkCopy,  // the unpacked work copy opened for reading: the package's
                    // numbers, magic not compared
  };
  enum EResult {
    kHeaderOk,
    kHeaderOtherMagic,  // a package form whose magic is neither: no message
    kHeaderIncorrect,   // unknown version or unusable book id: "incorrect"
  };
  // How the slots of a header are named and which ones occupy bytes.
  enum ESlotLayout {
    kSlotsPackage,   // magic "Tamso", installed: six slots, content first
    kSlotsPackage2,  // magic "Tamso2": seven slots, content then placeholder
    kSlotsMovieTag,  // tag 998: content slot may take no bytes
    kSlotsWorkCopy,  // the unpacked work copy opened for reading
  };

  static bool fnIsKnownVersion(uint32_t version);
  // Versions 0x40001 and 0x50001: the online books with service addresses.
  static bool fnIsOnlineVersion(uint32_t version) { return version == kBookVersion40001 || version == kBookVersion50001; }

  // Reads the magic, the version and the fixed part, and cleans the texts.
  // `homePageAddress` becomes text 9 of a version-1 header (the store's home
  // page, a setting of the program). A known version whose book id fails
  // fnIsValidBookId() is kHeaderIncorrect. Throws CqArchiveException when the
  // stream ends early.
  EResult fnReadFixedPart(CqByteBuffer& stream, EForm form, std::u16string_view homePageAddress = {});

  // Called once per slot that carries bytes, in slot order, with the slot
  // number, its file name (book id + suffix + extension) and its bytes (a
  // view into the stream's buffer).
  using FnSlotSink = std::function<void(int slot, const std::u16string& fileName, std::span<const uint8_t> bytes)>;

  // Reads the slot count, the slots and the package size. Before the sink
  // sees any slot, the whole rest is checked: a slot count beyond the
  // layout's table or a slot or size that does not fit in the stream throws
  // CqArchiveException, so a bad package writes no side file.
  void fnReadSlots(CqByteBuffer& stream, ESlotLayout layout, const FnSlotSink& sink);

  // A slot whose bytes stay where they are: its number, its file name and
  // where its bytes lie (`m_nSize` bytes from `m_nOffset`).
  struct CqSlotExtent {
    int m_nSlot;
    std::u16string m_strFileName;
    uint64_t m_nOffset;
    uint32_t m_nSize;
  };
  // Reads the u32 at an offset the caller has checked lies within the data.
  using FnReadIntAt = std::function<uint32_t(uint64_t offset)>;
  // The slot table of data that is not in memory (a package file): from
  // `offset`, where the fixed part ended, to `end`, reading only the slot
  // count, the slot lengths and the package size through `readInt`. The
  // same checks as fnReadSlots(), all made before it returns: a slot count
  // beyond the layout's table or a slot or size that does not fit before
  // `end` throws CqArchiveException. The slot count and size are kept.
  std::vector<CqSlotExtent> fnReadSlotExtents(uint64_t offset, uint64_t end, ESlotLayout layout,
                                              const FnReadIntAt& readInt);
  // The layout the installers use for this header (by form and magic).
  ESlotLayout fnDefaultSlotLayout() const;

  // The whole header in one call: fixed part, slots (with the default
  // layout) and size.
  EResult fnRead(CqByteBuffer& stream, EForm form, std::u16string_view homePageAddress = {}, const FnSlotSink& sink = {});

  // Slot tables. The number of slots a layout names, the file name of a slot
  // for this header (nothing beyond the table), and whether it takes bytes.
  int fnMaxSlots(ESlotLayout layout) const;
  std::optional<std::u16string> fnSlotFileName(ESlotLayout layout, int slot) const;
  bool fnSlotHasBytes(ESlotLayout layout, int slot) const;

  // What was read.
  const std::u16string& fnGetMagic() const { return m_strMagic; }
  uint32_t fnGetVersion() const { return m_nVersion; }
  EForm fnGetForm() const { return m_form; }
  uint32_t fnGetKind() const { return m_nKind; }
  uint32_t fnGetContentType() const { return m_nContentType; }
  // Text n as numbered in the header (1-based; "" outside 1..11).
  const std::u16string& fnGetText(int n) const;
  uint32_t fnGetFlipType() const { return m_nFlipType; }
  uint32_t fnGetFlipOrder() const { return m_nFlipOrder; }
  uint32_t fnGetBookMode() const { return m_nBookMode; }
  uint32_t fnGetSlotCount() const { return m_nSlotCount; }
  uint32_t fnGetPackageSize() const { return m_nPackageSize; }

  // The book record's values.
  // The book id: text 3 (versions up to 0x30001) or text 2 (0x40001 and
  // 0x50001; text 1 when text 2 is empty). Checked by fnReadFixedPart().
  const std::u16string& fnGetBookId() const;
  const std::u16string& fnGetTitle() const;
  // Information texts 2 to 6.
  const std::u16string& fnGetInfoText(int n) const;
  uint32_t fnGetMainCategoryId() const;
  const std::u16string& fnGetMainCategoryName() const;
  uint32_t fnGetSubCategoryId() const;
  const std::u16string& fnGetSubCategoryName() const;
  // The two service base addresses (texts 10 and 11; online versions only).
  const std::u16string& fnGetServiceUrl1() const { return fnGetText(10); }
  const std::u16string& fnGetServiceUrl2() const { return fnGetText(11); }
  // The package size as the bookshelf shows it: "%.2fMB".
  std::u16string fnGetSizeText() const { return fnFormatSize(m_nPackageSize); }

  // Helpers shared with the other readers.
  static std::u16string fnFormatSize(uint32_t bytes);
  // "," to U+FF0C, then "&" to a space.
  static void fnCleanText(std::u16string& text);
  // The decimal number at the start of a text (leading white space and a
  // sign allowed, 0 without digits), as a 32-bit value.
  static uint32_t fnLeadingNumber(std::u16string_view text);

 private:
  std::u16string m_strMagic;
  EForm m_form = kFormPackage;
  uint32_t m_nVersion = 0;
  uint32_t m_nTagNumber1 = 0;  // the two numbers a newer movie tag adds
  uint32_t m_nTagNumber2 = 0;
  uint32_t m_nKind = 0;
  uint32_t m_nContentType = 0;
  uint32_t m_nMainCategoryId = 0;
  uint32_t m_nSubCategoryId = 0;
  std::array<std::u16string, 12> m_strTexts;  // [1..11]
  uint32_t m_nFlipType = 0;
  uint32_t m_nFlipOrder = 0;
  uint32_t m_nBookMode = 0;
  uint32_t m_nSlotCount = 0;
  uint32_t m_nPackageSize = 0;
};
