/*
 * Reads the header record that starts a book package, the body of a movie tag or an unpacked work
 * copy, from a CqByteBuffer. fnReadFixedPart resets the object, then reads the magic, the version
 * and a fixed part that differs between the older versions and the online ones (0x40001, 0x50001),
 * cleans the texts and refuses a bad book id. fnReadSlots then walks the slot table twice: once
 * through fnReadSlotExtents, which has no side effects, and once to hand each blob to the sink.
 * Slot numbers, names and sizes depend on the version, content type, form and magic that the fixed
 * part stored, so the fixed part must be read first. The getters map header text numbers to
 * book-record values by family.
 */
#include "library/BookHeader.h"

#include <cstdio>

#include "library/BookId.h"
#include "platform/Exceptions.h"

namespace {

// Returned by reference for a text number out of range, so it needs static lifetime.
const std::u16string kEmpty;

// A slot's file name is the book id followed by m_suffix and then m_extension; both are views of
// string literals.
struct SlotName {
  std::u16string_view m_suffix;
  std::u16string_view m_extension;
};

// Indexed by slot number; its six entries match fnMaxSlots(kSlotsPackage). Slots 1 to 5 of the
// older movie-tag and work-copy layouts also come from here.
constexpr SlotName kPackageSlots[] = {
    {u"", u".tmb.tmp3"}, {u"_Big", u".tmb"}, {u"_Cate", u".xml"}, {u"_Prev", u".tmb"}, {u"_FullText", u".xml"}, {u"_LOGO", u".tmb"},
};
// Seven entries, matching fnMaxSlots(kSlotsPackage2).
constexpr SlotName kPackage2Slots[] = {
    {u"", u".tmb.tmp4"}, {u"", u".tmb.tmp3"}, {u"_Big", u".tmb"}, {u"_Cate", u".xml"},
    {u"_Prev", u".tmb"}, {u"_FullText", u".xml"}, {u"_LOGO", u".tmb"},
};
// Five entries, matching the online count that fnMaxSlots gives for the movie-tag and work-copy
// layouts.
constexpr SlotName kOnlineSlots[] = {
    {u"_Prev", u".tmb"}, {u"_Big", u".tmb"}, {u"_Cate", u".xml"}, {u"_FullText", u".xml"}, {u"_LOGO", u".tmb"},
};

}  // namespace

bool CqBookHeader::fnIsKnownVersion(uint32_t version) {
  switch (version) {
    case kBookVersion1:
    case kBookVersion10001:
    case kBookVersion20001:
    case kBookVersion30001:
    case kBookVersion40001:
    case kBookVersion50001:
      return true;
    default:
      return false;
  }
}

// The reset makes sure no value from an earlier read survives a shorter or failed one. For
// example, a movie tag of version 0x20001 never reads a book mode, so it keeps 0.
CqBookHeader::EResult CqBookHeader::fnReadFixedPart(CqByteBuffer& stream, EForm form, std::u16string_view homePageAddress) {
  *this = CqBookHeader();
  m_form = form;
  stream.fnReadWideArray(m_strMagic);
  // Only the package form compares the magic. On this return the stream has already moved past the
  // magic.
  if (form == kFormPackage && m_strMagic != kBookMagic && m_strMagic != kBookMagic2) return kHeaderOtherMagic;
  stream.fnReadInt(m_nVersion);
  if (!fnIsKnownVersion(m_nVersion)) return kHeaderIncorrect;

  if (fnIsOnlineVersion(m_nVersion)) {
    if (form == kFormMovieTag) stream.fnReadInt(m_nTagNumber1).fnReadInt(m_nTagNumber2);
    stream.fnReadInt(m_nKind).fnReadInt(m_nContentType);
    for (int i = 1; i <= 11; ++i) stream.fnReadString(m_strTexts[i]);
    stream.fnReadInt(m_nFlipType).fnReadInt(m_nFlipOrder).fnReadInt(m_nBookMode);
    // The ids (texts 1 and 2), information text 6 (text 7) and the two
    // service addresses keep their commas and ampersands.
    for (int i : {3, 4, 5, 6, 8, 9}) fnCleanText(m_strTexts[i]);
  } else {
    // Only the older family carries numeric category ids; only version 1 stores its texts as wide
    // arrays.
    stream.fnReadInt(m_nKind).fnReadInt(m_nContentType).fnReadInt(m_nMainCategoryId).fnReadInt(m_nSubCategoryId);
    const bool wide = m_nVersion == kBookVersion1;
    for (int i = 1; i <= 8; ++i) {
      if (wide)
        stream.fnReadWideArray(m_strTexts[i]);
      else
        stream.fnReadString(m_strTexts[i]);
      fnCleanText(m_strTexts[i]);
    }
    // The home page address that stands in for text 9 of version 1 is
    // taken as configured.
    if (wide) {
      m_strTexts[9] = homePageAddress;
    } else {
      stream.fnReadString(m_strTexts[9]);
      fnCleanText(m_strTexts[9]);
    }
    // Only 0x20001 and 0x30001 carry flip values; versions 1 and 0x10001 leave them at 0.
    if (m_nVersion == kBookVersion20001 || m_nVersion == kBookVersion30001) {
      stream.fnReadInt(m_nFlipType).fnReadInt(m_nFlipOrder);
      if (form != kFormMovieTag) stream.fnReadInt(m_nBookMode);
    }
  }
  // The id is checked last because the text that holds it depends on the version. In the older
  // family that text (3) has already been cleaned; the online ids (texts 1 and 2) are checked as
  // read.
  if (!fnIsValidBookId(fnGetBookId())) return kHeaderIncorrect;
  return kHeaderOk;
}

// A work copy and a movie tag get their own layout whatever their magic; a package picks between
// the two package tables by magic.
CqBookHeader::ESlotLayout CqBookHeader::fnDefaultSlotLayout() const {
  if (m_form == kFormMovieTag) return kSlotsMovieTag;
  if (m_form == kFormWorkCopy) return kSlotsWorkCopy;
  return m_strMagic == kBookMagic2 ? kSlotsPackage2 : kSlotsPackage;
}

int CqBookHeader::fnMaxSlots(ESlotLayout layout) const {
  switch (layout) {
    case kSlotsPackage:
      return 6;
    case kSlotsPackage2:
      return 7;
    case kSlotsMovieTag:
    case kSlotsWorkCopy:
      // For example, a version-0x10001 work copy has 6 slots (a computed slot 0, then
      // kPackageSlots 1..5), and an online one has 5 (kOnlineSlots).
      return fnIsOnlineVersion(m_nVersion) ? 5 : 6;
  }
  // Reached only for a value outside the enum.
  return 0;
}

// Only slot 0 of an older header can go without bytes. For example, a movie tag of version 0x10001
// with content type 1 has content bytes; one of 0x20001 has none.
bool CqBookHeader::fnSlotHasBytes(ESlotLayout layout, int slot) const {
  if (slot != 0 || fnIsOnlineVersion(m_nVersion)) return true;
  if (layout == kSlotsWorkCopy) return false;  // the content is the work copy itself
  if (layout == kSlotsMovieTag)
    return m_nContentType != 0 && m_nVersion != kBookVersion20001 && m_nVersion != kBookVersion30001;
  return true;
}

std::optional<std::u16string> CqBookHeader::fnSlotFileName(ESlotLayout layout, int slot) const {
  // The bound check keeps the table lookups below inside their tables. Example: a package with id
  // "A" and slot 1 gives "A_Big.tmb".
  if (slot < 0 || slot >= fnMaxSlots(layout)) return std::nullopt;
  const std::u16string& id = fnGetBookId();
  SlotName name;
  if (layout == kSlotsPackage) {
    name = kPackageSlots[slot];
  } else if (layout == kSlotsPackage2) {
    name = kPackage2Slots[slot];
  } else if (fnIsOnlineVersion(m_nVersion)) {
    name = kOnlineSlots[slot];
  } else if (slot == 0) {
    // Content type 2 gives ".exe", 1 gives ".tmb.tmp2", and any other gives ".tmb".
    name = {u"", m_nContentType == 2 ? u".exe" : m_nContentType == 1 ? u".tmb.tmp2" : u".tmb"};
  } else {
    name = kPackageSlots[slot];
  }
  std::u16string fileName = id;
  fileName += name.m_suffix;
  fileName += name.m_extension;
  return fileName;
}

void CqBookHeader::fnReadSlots(CqByteBuffer& stream, ESlotLayout layout, const FnSlotSink& sink) {
  // Walk the rest once without side effects, so that a short or damaged
  // package fails before any side file is written.
  const std::span<const uint8_t> rest = stream.fnRemaining();
  // Offsets here are relative to the remaining bytes; fnTake has already checked each offset
  // before readInt reads there. This pass also sets the slot count and package size, which the
  // pass below sets again to the same values.
  fnReadSlotExtents(0, rest.size(), layout, [&](uint64_t at) {
    uint32_t value = 0;
    CqByteBuffer(rest.subspan(static_cast<size_t>(at))).fnReadInt(value);
    return value;
  });
  // The count was bounded by the table size in the first pass, so dereferencing fnSlotFileName
  // below cannot hit nullopt.
  stream.fnReadInt(m_nSlotCount);
  for (uint32_t i = 0; i < m_nSlotCount; ++i) {
    const int slot = static_cast<int>(i);
    if (!fnSlotHasBytes(layout, slot)) continue;
    std::span<const uint8_t> bytes;
    stream.fnReadBlobView(bytes);
    if (sink) sink(slot, *fnSlotFileName(layout, slot), bytes);
  }
  stream.fnReadInt(m_nPackageSize);
}

std::vector<CqBookHeader::CqSlotExtent> CqBookHeader::fnReadSlotExtents(uint64_t offset, uint64_t end,
                                                                        ESlotLayout layout, const FnReadIntAt& readInt) {
  // The next n bytes: where they start, or endOfFile when they pass `end`.
  auto fnTake = [&](uint64_t n) {
    // Written as n > end - offset so that offset + n cannot wrap; the offset > end test keeps the
    // subtraction from wrapping. Example: offset 10, end 12, n 4 gives 4 > 2, which throws.
    if (offset > end || n > end - offset) throw CqArchiveException(CqArchiveException::endOfFile);
    const uint64_t at = offset;
    offset += n;
    return at;
  };
  const uint32_t count = readInt(fnTake(4));
  // The count is checked before any slot is read, so an oversized count fails at once with
  // badIndex.
  if (count > static_cast<uint32_t>(fnMaxSlots(layout))) throw CqArchiveException(CqArchiveException::badIndex);
  std::vector<CqSlotExtent> slots;
  for (uint32_t i = 0; i < count; ++i) {
    const int slot = static_cast<int>(i);
    // A slot without bytes has no size field in the data either.
    if (!fnSlotHasBytes(layout, slot)) continue;
    const uint32_t size = readInt(fnTake(4));
    // fnTake(size) skips over the blob without reading it and records where it starts.
    slots.push_back({slot, *fnSlotFileName(layout, slot), fnTake(size), size});
  }
  const uint32_t packageSize = readInt(fnTake(4));
  // The members are assigned only after every read has succeeded, so a throw leaves the earlier
  // values in place.
  m_nSlotCount = count;
  m_nPackageSize = packageSize;
  return slots;
}

CqBookHeader::EResult CqBookHeader::fnRead(CqByteBuffer& stream, EForm form, std::u16string_view homePageAddress, const FnSlotSink& sink) {
  const EResult result = fnReadFixedPart(stream, form, homePageAddress);
  // A result other than OK returns before any slot is read; exceptions from the stream pass
  // through to the caller.
  if (result != kHeaderOk) return result;
  fnReadSlots(stream, fnDefaultSlotLayout(), sink);
  return kHeaderOk;
}

const std::u16string& CqBookHeader::fnGetText(int n) const {
  if (n < 1 || n > 11) return kEmpty;
  // Entry 0 of the array is never filled, so n is used directly as the index.
  return m_strTexts[n];
}

const std::u16string& CqBookHeader::fnGetBookId() const {
  if (!fnIsOnlineVersion(m_nVersion)) return m_strTexts[3];
  return m_strTexts[2].empty() ? m_strTexts[1] : m_strTexts[2];
}

const std::u16string& CqBookHeader::fnGetTitle() const { return m_strTexts[fnIsOnlineVersion(m_nVersion) ? 3 : 4]; }

const std::u16string& CqBookHeader::fnGetInfoText(int n) const {
  // Information texts 2..6 by header family.
  static constexpr int kOld[] = {5, 6, 7, 8, 9};
  // Example: n = 3 selects text 4 for an online header (kOnline[1]) and text 6 for an older one
  // (kOld[1]).
  static constexpr int kOnline[] = {5, 4, 6, 9, 7};
  if (n < 2 || n > 6) return kEmpty;
  return m_strTexts[fnIsOnlineVersion(m_nVersion) ? kOnline[n - 2] : kOld[n - 2]];
}

// Online headers carry no numeric main category, so they report 0.
uint32_t CqBookHeader::fnGetMainCategoryId() const { return fnIsOnlineVersion(m_nVersion) ? 0 : m_nMainCategoryId; }

const std::u16string& CqBookHeader::fnGetMainCategoryName() const { return m_strTexts[fnIsOnlineVersion(m_nVersion) ? 3 : 1]; }

uint32_t CqBookHeader::fnGetSubCategoryId() const {
  if (!fnIsOnlineVersion(m_nVersion)) return m_nSubCategoryId;
  // For 0x40001, except a package whose magic is the second one, the number is parsed from the
  // start of text 8 ("12abc" gives 12). Every other online case gives 0.
  if (m_nVersion == kBookVersion40001 && !(m_form == kFormPackage && m_strMagic == kBookMagic2))
    return fnLeadingNumber(m_strTexts[8]);
  return 0;
}

const std::u16string& CqBookHeader::fnGetSubCategoryName() const { return m_strTexts[fnIsOnlineVersion(m_nVersion) ? 3 : 2]; }

std::u16string CqBookHeader::fnFormatSize(uint32_t bytes) {
  char text[32];
  // Example: 1572864 bytes gives "1.50MB". The largest uint32 gives "4096.00MB", which fits in 32
  // bytes.
  std::snprintf(text, sizeof text, "%.2fMB", static_cast<double>(bytes) / 1024 / 1024);
  // The ASCII result is widened one unit at a time.
  return std::u16string(text, text + std::char_traits<char>::length(text));
}

void CqBookHeader::fnCleanText(std::u16string& text) {
  // One pass in place; the two replacements cannot affect each other.
  for (char16_t& c : text) {
    if (c == u',')
      c = u'\uFF0C';
    else if (c == u'&')
      c = u' ';
  }
}

uint32_t CqBookHeader::fnLeadingNumber(std::u16string_view text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == u' ' || (text[i] >= u'\t' && text[i] <= u'\r'))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) negative = text[i++] == u'-';
  // Digits past 32 bits keep the low bits, as a 32-bit value would.
  uint32_t value = 0;
  for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) value = value * 10 + static_cast<uint32_t>(text[i] - u'0');
  // The negation is done in unsigned arithmetic: "  -12x" gives 0u - 12 = 4294967284.
  return negative ? 0u - value : value;
}
