/*
 * Reads and writes font definitions, static text and editable text fields. CqSFont handles the
 * older definition, whose glyph shapes are followed by a separate info tag holding the name and
 * character codes. That tag is read through fnReadInfo, which must come after the glyphs because
 * the code count is capped by the glyph count. CqSFont2 carries name, codes and an optional layout
 * in one tag. Both font classes write their glyphs through fnWriteGlyphs and rebuild their offset
 * tables from the sizes actually written. CqSText and CqSEditText refer to fonts by id, so their
 * writers ask the saver for those definitions first.
 */
#include "moviekit/Font.h"

#include <algorithm>
#include <cmath>

#include "moviekit/BitStream.h"
#include "moviekit/ParseException.h"
#include "moviekit/Saver.h"

namespace {

[[noreturn]] void fnThrowCorrupt(const char* detail) { throw CqParseException(CqParseException::notMovie, detail); }

// Deep copy of the optional info, so a copied font does not share it with the original.
std::unique_ptr<CqSFontInfo> fnCopyInfo(const std::unique_ptr<CqSFontInfo>& info) {
  return info ? std::make_unique<CqSFontInfo>(*info) : nullptr;
}

// Reads `count` glyphs one after the other, each from a byte boundary.
std::vector<CqSShape> fnReadGlyphs(CqSBitReader& in, size_t count) {
  std::vector<CqSShape> glyphs;
  glyphs.reserve(count);
  // Offsets read from the tag are not used for positioning: each glyph starts where the previous
  // one ended.
  for (size_t i = 0; i < count; ++i) glyphs.push_back(std::move(*CqSShape::fnReadGlyph(in)));
  return glyphs;
}

}  // namespace

CqSFont::CqSFont(const CqSFont& other)
    : CqSCharacter(other), m_offsets(other.m_offsets), m_glyphs(other.m_glyphs), m_pInfo(fnCopyInfo(other.m_pInfo)) {}

CqSFont2::CqSFont2(const CqSFont2& other)
    : CqSFont(other),
      m_pLayout(other.m_pLayout ? std::make_unique<CqSFontLayout>(*other.m_pLayout) : nullptr),
      m_byFlags(other.m_byFlags) {}

std::unique_ptr<CqSFont> CqSFont::fnRead(CqSBitReader& in) {
  auto font = std::make_unique<CqSFont>(in.fnReadU16());
  // A tag holding only the id gives a font with no glyphs.
  if (in.fnRemaining() == 0) return font;
  const uint16_t first = in.fnReadU16();
  // The first offset is the size of the offset table at two bytes per glyph, so it gives the glyph
  // count. A first offset of 8 means 4 glyphs and 3 more offsets to read; an odd value such as 9
  // also gives 4.
  const size_t count = first / 2;
  // Every offset takes 2 bytes: a count beyond the tag is corrupt.
  if (count == 0 || (count - 1) * 2 > in.fnRemaining()) {
    // A first offset below 2 yields an empty font rather than an error.
    if (count == 0) return font;
    fnThrowCorrupt("glyph count beyond the tag");
  }
  font->m_offsets.push_back(uint32_t(count));
  for (size_t i = 1; i < count; ++i) font->m_offsets.push_back(in.fnReadU16());
  font->m_glyphs = fnReadGlyphs(in, count);
  return font;
}

// The number of codes read is the glyph count, cut further to what the remaining bytes can hold. A
// short tag therefore gives fewer codes, and a call made before any glyphs are read gives none.
void CqSFont::fnReadInfo(CqSBitReader& in, bool withLanguage) {
  auto info = std::make_unique<CqSFontInfo>();
  const unsigned nameLength = in.fnReadU8();
  auto name = in.fnReadBytes(nameLength);
  info->m_strName.assign(name.begin(), name.end());
  info->m_byFlags = in.fnReadU8();
  if (withLanguage) info->m_byLanguage = in.fnReadU8();
  // Bit 0x01 of the flags selects 2-byte codes.
  const bool wide = info->m_byFlags & 0x01;
  const size_t count = std::min(m_glyphs.size(), in.fnRemaining() / (wide ? 2 : 1));
  info->m_codes.reserve(count);
  for (size_t i = 0; i < count; ++i) info->m_codes.push_back(wide ? in.fnReadU16() : in.fnReadU8());
  m_pInfo = std::move(info);
}

// Returns each glyph's start relative to where this call began writing, so callers can add the
// size of whatever precedes the glyph data. Each glyph is a 0x11 byte followed by its shape
// records.
std::vector<uint32_t> CqSFont::fnWriteGlyphs(CqSBitWriter& out) const {
  std::vector<uint32_t> starts;
  starts.reserve(m_glyphs.size());
  const size_t base = out.fnSize();
  for (const CqSShape& glyph : m_glyphs) {
    starts.push_back(uint32_t(out.fnSize() - base));
    out.fnWriteU8(0x11);
    glyph.fnWriteRecords(out, 1, 1);
  }
  return starts;
}

void CqSFont::fnWrite(CqSSaver& saver) const {
  CqSBitWriter glyphs;
  const std::vector<uint32_t> starts = fnWriteGlyphs(glyphs);
  // Offsets count from the start of the table, which takes 2 bytes per glyph. With starts 0, 10
  // and 25 for three glyphs, the table holds 6, 16 and 31.
  const uint32_t table = uint32_t(m_glyphs.size() * 2);
  CqSBitWriter out;
  out.fnWriteU16(m_nId);
  for (uint32_t start : starts) out.fnWriteU16(table + start);
  out.fnWriteBytes(glyphs.fnData());
  saver.fnCloseTag(10, out);
  if (!m_pInfo) return;
  CqSBitWriter info;
  info.fnWriteU16(m_nId);
  // The name length is one byte, so longer names are cut to 255 bytes.
  const size_t nameLength = std::min<size_t>(m_pInfo->m_strName.size(), 0xFF);
  info.fnWriteU8(uint8_t(nameLength));
  info.fnWriteBytes({reinterpret_cast<const uint8_t*>(m_pInfo->m_strName.data()), nameLength});
  info.fnWriteU8(m_pInfo->m_byFlags);
  // Both the language byte and the tag number depend on a non-zero language. An info read with a
  // zero language byte goes back out as tag 13, with no language byte.
  if (m_pInfo->m_byLanguage != 0) info.fnWriteU8(m_pInfo->m_byLanguage);
  for (uint16_t code : m_pInfo->m_codes) {
    if (m_pInfo->m_byFlags & 0x01)
      info.fnWriteU16(code);
    else
      info.fnWriteU8(uint8_t(code));
  }
  saver.fnCloseTag(m_pInfo->m_byLanguage != 0 ? 62 : 13, info);
}

std::unique_ptr<CqSFont2> CqSFont2::fnRead(CqSBitReader& in) {
  auto font = std::make_unique<CqSFont2>(in.fnReadU16());
  font->m_byFlags = in.fnReadU8();
  auto info = std::make_unique<CqSFontInfo>();
  info->m_byLanguage = in.fnReadU8();
  const unsigned nameLength = in.fnReadU8();
  auto name = in.fnReadBytes(nameLength);
  info->m_strName.assign(name.begin(), name.end());
  const size_t count = in.fnReadU16();
  const bool wideOff = font->m_byFlags & CqSFont2::wideOffsets, wideCode = font->m_byFlags & CqSFont2::wideCodes;
  // The offset table alone must fit in what is left of the tag; this is checked before any offset
  // is stored.
  if (count * (wideOff ? 4 : 2) > in.fnRemaining()) fnThrowCorrupt("glyph count beyond the tag");
  for (size_t i = 0; i < count; ++i) font->m_offsets.push_back(wideOff ? in.fnReadU32() : in.fnReadU16());
  // A font with no glyphs may end right after the count, and then it has no code table offset.
  if (count > 0 || in.fnRemaining() > 0) info->m_nCodeTableOffset = wideOff ? in.fnReadU32() : in.fnReadU16();
  // As with CqSFont, glyphs are read in sequence and the stored offsets are only kept.
  font->m_glyphs = fnReadGlyphs(in, count);
  info->m_codes.reserve(count);
  for (size_t i = 0; i < count; ++i) info->m_codes.push_back(wideCode ? in.fnReadU16() : in.fnReadU8());
  font->m_pInfo = std::move(info);
  if (font->m_byFlags & hasLayout) {
    auto layout = std::make_unique<CqSFontLayout>();
    layout->m_nAscent = in.fnReadU16();
    layout->m_nDescent = in.fnReadU16();
    layout->m_nLeading = in.fnReadU16();
    // Advances and bounds each have one entry per glyph, in glyph order.
    for (size_t i = 0; i < count; ++i) layout->m_advances.push_back(in.fnReadS16());
    for (size_t i = 0; i < count; ++i) layout->m_bounds.push_back(in.fnReadRect());
    const size_t kerning = in.fnReadU16();
    // Each kerning pair is two codes of the code width plus a 2-byte adjustment, so 4 or 6 bytes.
    // That bounds the count before anything is read.
    if (kerning * (wideCode ? 6 : 4) > in.fnRemaining()) fnThrowCorrupt("kerning count beyond the tag");
    for (size_t i = 0; i < kerning; ++i) {
      CqSKerning k;
      k.m_nCode1 = wideCode ? in.fnReadU16() : in.fnReadU8();
      k.m_nCode2 = wideCode ? in.fnReadU16() : in.fnReadU8();
      k.m_nAdjust = in.fnReadS16();
      layout->m_kerning.push_back(k);
    }
    font->m_pLayout = std::move(layout);
  }
  return font;
}

void CqSFont2::fnWrite(CqSSaver& saver) const {
  CqSBitWriter glyphs;
  const std::vector<uint32_t> starts = fnWriteGlyphs(glyphs);
  const size_t count = std::min<size_t>(m_glyphs.size(), 0xFFFF);
  const size_t glyphBytes = glyphs.fnData().size();
  // Narrow offsets are 16-bit. When the glyph data plus four bytes per glyph passes 32768, the
  // wide flag is set on the font itself. Nothing here clears it, so later writes stay wide. For
  // example, 1000 glyphs with 30000 glyph bytes give 30000 + 4000 > 32768, and so wide offsets.
  if (glyphBytes + 4 * count > 32768) m_byFlags |= wideOffsets;
  const bool wide = m_byFlags & wideOffsets, wideCode = m_byFlags & CqSFont2::wideCodes;

  CqSBitWriter out;
  out.fnWriteU16(m_nId);
  out.fnWriteU8(m_byFlags);
  out.fnWriteU8(m_pInfo ? m_pInfo->m_byLanguage : 0);
  const std::string name = m_pInfo ? m_pInfo->m_strName.substr(0, 0xFF) : std::string();
  out.fnWriteU8(uint8_t(name.size()));
  out.fnWriteBytes({reinterpret_cast<const uint8_t*>(name.data()), name.size()});
  out.fnWriteU16(uint32_t(count));
  // Offsets count from the start of the offset table, which is count entries plus the code table
  // offset field. With three glyphs and narrow offsets, the glyph data starts at 3 * 2 + 2 = 8.
  const uint32_t first = uint32_t(count * (wide ? 4 : 2) + (wide ? 4 : 2));
  for (size_t i = 0; i < count; ++i) {
    if (wide)
      out.fnWriteU32(first + starts[i]);
    else
      out.fnWriteU16(first + starts[i]);
  }
  // The code table follows the glyph bytes directly, so its offset is the glyph data's start plus
  // its length.
  const uint32_t codeTableOffset = uint32_t(first + glyphBytes);
  if (wide)
    out.fnWriteU32(codeTableOffset);
  else
    out.fnWriteU16(codeTableOffset);
  // The font held keeps the offset it was last written with.
  if (m_pInfo) m_pInfo->m_nCodeTableOffset = codeTableOffset;
  out.fnWriteBytes(glyphs.fnData());
  for (size_t i = 0; i < count; ++i) {
    // Glyphs without a stored code get code 0, so the table keeps exactly one entry per written
    // glyph.
    const uint16_t code = m_pInfo && i < m_pInfo->m_codes.size() ? m_pInfo->m_codes[i] : 0;
    if (wideCode)
      out.fnWriteU16(code);
    else
      out.fnWriteU8(uint8_t(code));
  }
  if (m_byFlags & hasLayout) {
    static const CqSFontLayout noLayout;
    // A layout flag with no stored layout writes zero metrics, zero advances, empty bounds and no
    // kerning.
    const CqSFontLayout& layout = m_pLayout ? *m_pLayout : noLayout;
    out.fnWriteU16(layout.m_nAscent);
    out.fnWriteU16(layout.m_nDescent);
    out.fnWriteU16(layout.m_nLeading);
    // Advances are signed and are written as their 16-bit bit pattern, which fnReadS16 reads back
    // as the same value.
    for (size_t i = 0; i < count; ++i) out.fnWriteU16(uint16_t(i < layout.m_advances.size() ? layout.m_advances[i] : 0));
    for (size_t i = 0; i < count; ++i) out.fnWriteRect(i < layout.m_bounds.size() ? layout.m_bounds[i] : CqRect2D());
    // The kerning count is a 16-bit field, so pairs past 65535 are dropped.
    const size_t kerning = std::min<size_t>(layout.m_kerning.size(), 0xFFFF);
    out.fnWriteU16(uint32_t(kerning));
    for (size_t i = 0; i < kerning; ++i) {
      const CqSKerning& k = layout.m_kerning[i];
      if (wideCode) {
        out.fnWriteU16(k.m_nCode1);
        out.fnWriteU16(k.m_nCode2);
      } else {
        out.fnWriteU8(uint8_t(k.m_nCode1));
        out.fnWriteU8(uint8_t(k.m_nCode2));
      }
      out.fnWriteU16(uint16_t(k.m_nAdjust));
    }
  }
  saver.fnCloseTag(48, out);
}

// Records run until a zero byte. A set high bit marks a style record; otherwise the byte is the
// number of glyph entries that follow. Those entries are bit fields whose widths are the glyph and
// advance bit counts read above.
std::unique_ptr<CqSText> CqSText::fnRead(CqSBitReader& in, bool alpha) {
  const uint16_t id = in.fnReadU16();
  auto text = std::make_unique<CqSText>(id, in.fnReadRect());
  text->m_matrix = in.fnReadMatrix();
  text->m_byGlyphBits = in.fnReadU8();
  text->m_byAdvanceBits = in.fnReadU8();
  for (;;) {
    const uint8_t first = in.fnReadU8();
    if (first == 0) break;
    CqSTextRecord& record = text->m_records.emplace_back();
    record.m_byFirst = first;
    if (first & 0x80) {
      record.m_bStyle = true;
      if (first & 0x08) record.m_nFontId = in.fnReadU16();
      if (first & 0x04) record.m_color = alpha ? in.fnReadRGBA() : in.fnReadRGB();
      if (first & 0x01) record.m_nX = in.fnReadS16();
      if (first & 0x02) record.m_nY = in.fnReadS16();
      // Flag 0x08 carries both the font id and, after the colour and offsets, the height, which is
      // kept as a truncated pixel value.
      if (first & 0x08) record.m_nHeight = int(std::trunc(fnTwipsToPixels(in.fnReadU16())));
    } else {
      record.m_glyphs.resize(first);
      for (CqSGlyphEntry& glyph : record.m_glyphs) {
        glyph.m_nIndex = in.fnReadUB(text->m_byGlyphBits);
        glyph.m_nAdvance = in.fnReadSB(text->m_byAdvanceBits);
      }
      // Each glyph record ends on a byte boundary before the next record's first byte.
      in.fnAlign();
    }
  }
  return text;
}

void CqSText::fnShiftIds(int offset) {
  // Only style records with the 0x08 flag hold a font id, so only those are shifted.
  for (CqSTextRecord& record : m_records)
    if (record.m_bStyle && (record.m_byFirst & 0x08)) record.m_nFontId = fnShiftId(record.m_nFontId, offset);
}

void CqSText::fnWrite(CqSSaver& saver) const {
  for (const CqSTextRecord& record : m_records)
    if (record.m_bStyle && (record.m_byFirst & 0x08)) saver.fnWriteDefinition(record.m_nFontId);
  CqSBitWriter out;
  out.fnWriteU16(m_nId);
  out.fnWriteRect(m_bounds);
  out.fnWriteMatrix(m_matrix);
  out.fnWriteU8(m_byGlyphBits);
  out.fnWriteU8(m_byAdvanceBits);
  for (const CqSTextRecord& record : m_records) {
    if (record.m_bStyle) {
      out.fnWriteU8(record.m_byFirst);
      if (record.m_byFirst & 0x08) out.fnWriteU16(record.m_nFontId);
      // The colour is always written as RGBA under tag 33, whatever the record was read with.
      if (record.m_byFirst & 0x04) out.fnWriteRGBA(record.m_color);
      if (record.m_byFirst & 0x01) out.fnWriteU16(uint16_t(record.m_nX));
      if (record.m_byFirst & 0x02) out.fnWriteU16(uint16_t(record.m_nY));
      // The pixel height goes back to the tag as m_nHeight * 20, clamped to 0 through 65535; a
      // height of 12 becomes 240.
      if (record.m_byFirst & 0x08) out.fnWriteU16(uint16_t(std::clamp(record.m_nHeight * 20, 0, 0xFFFF)));
    } else {
      // A count above 127 would set the high bit and read back as a style record, so longer
      // records are cut. An empty record is skipped, because a zero count byte would end the list.
      const size_t count = std::min<size_t>(record.m_glyphs.size(), 0x7F);
      if (count == 0) continue;
      out.fnWriteU8(uint8_t(count));
      for (size_t i = 0; i < count; ++i) {
        out.fnWriteBits(record.m_glyphs[i].m_nIndex, m_byGlyphBits);
        out.fnWriteBits(record.m_glyphs[i].m_nAdvance, m_byAdvanceBits);
      }
      // Pads the last bits out to a byte, matching fnAlign in fnRead.
      out.fnFlushBits();
    }
  }
  out.fnWriteU8(0);
  saver.fnCloseTag(33, out);
}

// The flags decide which optional blocks follow: font id and height, text colour, maximum length,
// and layout. The variable name always follows; the initial text follows only when hasText is set.
std::unique_ptr<CqSEditText> CqSEditText::fnRead(CqSBitReader& in) {
  const uint16_t id = in.fnReadU16();
  auto edit = std::make_unique<CqSEditText>(id, in.fnReadRect());
  edit->m_byFlags1 = in.fnReadU8();
  edit->m_byFlags2 = in.fnReadU8();
  if (edit->m_byFlags1 & hasFont) {
    edit->m_nFontId = in.fnReadU16();
    edit->m_nFontHeight = in.fnReadU16();
  }
  if (edit->m_byFlags1 & hasTextColor) edit->m_textColor = in.fnReadRGBA();
  if (edit->m_byFlags1 & hasMaxLength) edit->m_nMaxLength = in.fnReadU16();
  if (edit->m_byFlags2 & hasLayout) {
    edit->m_byAlign = in.fnReadU8();
    edit->m_nLeftMargin = in.fnReadU16();
    edit->m_nRightMargin = in.fnReadU16();
    edit->m_nIndent = in.fnReadU16();
    edit->m_nLeading = in.fnReadU16();
  }
  edit->m_strVariable = in.fnReadString();
  if (edit->m_byFlags1 & hasText) edit->m_strText = in.fnReadString();
  return edit;
}

void CqSEditText::fnWrite(CqSSaver& saver) const {
  // The font is handed to the saver before this tag refers to it.
  if (m_byFlags1 & hasFont) saver.fnWriteDefinition(m_nFontId);
  CqSBitWriter out;
  out.fnWriteU16(m_nId);
  out.fnWriteRect(m_bounds);
  out.fnWriteU8(m_byFlags1);
  out.fnWriteU8(m_byFlags2);
  if (m_byFlags1 & hasFont) {
    out.fnWriteU16(m_nFontId);
    out.fnWriteU16(m_nFontHeight);
  }
  if (m_byFlags1 & hasTextColor) out.fnWriteRGBA(m_textColor);
  if (m_byFlags1 & hasMaxLength) out.fnWriteU16(m_nMaxLength);
  if (m_byFlags2 & hasLayout) {
    out.fnWriteU8(m_byAlign);
    out.fnWriteU16(m_nLeftMargin);
    out.fnWriteU16(m_nRightMargin);
    out.fnWriteU16(m_nIndent);
    out.fnWriteU16(m_nLeading);
  }
  out.fnWriteString(m_strVariable);
  if (m_byFlags1 & hasText) out.fnWriteString(m_strText);
  saver.fnCloseTag(37, out);
}
