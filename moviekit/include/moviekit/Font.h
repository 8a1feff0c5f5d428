// Fonts (glyphs as style-less shapes), static texts and edit texts.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "moviekit/Character.h"
#include "moviekit/CoreTypes.h"
#include "moviekit/Shape.h"

class CqSBitReader;
class CqSBitWriter;

struct CqSFontInfo {
  std::string m_strName;
  uint8_t m_byFlags = 0;  // DefineFontInfo flags; 0x01 wide codes
  std::vector<uint16_t> m_codes;
  uint32_t m_nCodeTableOffset = 0;  // DefineFont2, recomputed when written
  uint8_t m_byLanguage = 0;
};

struct CqSKerning {
  uint16_t m_nCode1 = 0, m_nCode2 = 0;
  int16_t m_nAdjust = 0;
};

struct CqSFontLayout {
  uint16_t m_nAscent = 0, m_nDescent = 0, m_nLeading = 0;
  std::vector<int16_t> m_advances;
  std::vector<CqRect2D> m_bounds;  // pixels
  std::vector<CqSKerning> m_kerning;
};

class CqSFont : public CqSCharacter {
 public:
  explicit CqSFont(uint16_t id = 0) : CqSCharacter(id) {}
  // A user-declared copy constructor is needed because m_pInfo is a std::unique_ptr, which deletes
  // the implicit one; fnClone relies on it for its deep copy.
  CqSFont(const CqSFont& other);

  static std::unique_ptr<CqSFont> fnRead(CqSBitReader& in);
  // Reads DefineFontInfo (13) or DefineFontInfo2 (62) after the font id.
  void fnReadInfo(CqSBitReader& in, bool withLanguage);

  std::unique_ptr<CqSCharacter> fnClone() const override { return std::make_unique<CqSFont>(*this); }
  void fnWrite(CqSSaver& saver) const override;
  // Writes the glyphs one after the other; returns each glyph's start.
  std::vector<uint32_t> fnWriteGlyphs(CqSBitWriter& out) const;

  std::vector<uint32_t> m_offsets;
  std::vector<CqSShape> m_glyphs;
  std::unique_ptr<CqSFontInfo> m_pInfo;
};

// Keeps CqSFont's glyphs and info and adds the DefineFont2 layout and flag byte; the enum values
// are bits of m_byFlags.
class CqSFont2 : public CqSFont {
 public:
  enum : uint8_t { hasLayout = 0x80, shiftJis = 0x40, smallText = 0x20, ansi = 0x10, wideOffsets = 0x08, wideCodes = 0x04, italic = 0x02, bold = 0x01 };
  explicit CqSFont2(uint16_t id = 0) : CqSFont(id) {}
  // Has to copy m_pLayout, a std::unique_ptr that cannot be copied implicitly, besides the CqSFont
  // part.
  CqSFont2(const CqSFont2& other);

  static std::unique_ptr<CqSFont2> fnRead(CqSBitReader& in);
  std::unique_ptr<CqSCharacter> fnClone() const override { return std::make_unique<CqSFont2>(*this); }
  void fnWrite(CqSSaver& saver) const override;

  std::unique_ptr<CqSFontLayout> m_pLayout;
  // Mutable so that the const fnWrite can set wideOffsets while writing, when the written glyphs
  // need offsets wider than 16 bits.
  mutable uint8_t m_byFlags = 0;  // wide offsets is set when the written glyphs need it
};

// One glyph of a glyph record: its index in the font's glyph list and its advance.
struct CqSGlyphEntry {
  uint32_t m_nIndex = 0;
  int32_t m_nAdvance = 0;
};

// m_bStyle decides how m_byFirst is read. In a style record its bits say which of font, colour, y
// and x are present, so 0x89 means a font id and an x offset follow. In a glyph record it holds
// the glyph count.
struct CqSTextRecord {
  bool m_bStyle = false;
  uint8_t m_byFirst = 0;  // style: 0x80 | font 8 | colour 4 | y 2 | x 1; glyph record: glyph count
  uint16_t m_nFontId = 0;
  CqColor m_color;
  int16_t m_nX = 0, m_nY = 0;
  int m_nHeight = 0;  // whole pixels
  std::vector<CqSGlyphEntry> m_glyphs;
};

class CqSText : public CqSCharacter {
 public:
  explicit CqSText(uint16_t id = 0, const CqRect2D& bounds = {}) : CqSCharacter(id), m_bounds(bounds) {}
  static std::unique_ptr<CqSText> fnRead(CqSBitReader& in, bool alpha);
  std::unique_ptr<CqSCharacter> fnClone() const override { return std::make_unique<CqSText>(*this); }
  void fnShiftIds(int offset) override;
  void fnWrite(CqSSaver& saver) const override;

  CqRect2D m_bounds;
  CqMatrix2D m_matrix;
  // The bit widths of each glyph entry's index and advance, as in the DefineText records.
  uint8_t m_byGlyphBits = 0, m_byAdvanceBits = 0;
  std::vector<CqSTextRecord> m_records;
};

class CqSEditText : public CqSCharacter {
 public:
  enum : uint8_t { hasText = 0x80, wordWrap = 0x40, multiline = 0x20, password = 0x10, readOnly = 0x08, hasTextColor = 0x04, hasMaxLength = 0x02, hasFont = 0x01 };
  // This bit has the value 0x20, like multiline, but belongs to m_byFlags2, so test it only
  // against that byte.
  enum : uint8_t { hasLayout = 0x20 };  // in the second flags byte
  explicit CqSEditText(uint16_t id = 0, const CqRect2D& bounds = {}) : CqSCharacter(id), m_bounds(bounds) {}
  static std::unique_ptr<CqSEditText> fnRead(CqSBitReader& in);
  std::unique_ptr<CqSCharacter> fnClone() const override { return std::make_unique<CqSEditText>(*this); }
  // fnShiftId clamps into 0..65535, so a font id of 65530 shifted by 10 becomes 65535, and an id
  // shifted below zero becomes 0.
  void fnShiftIds(int offset) override { m_nFontId = fnShiftId(m_nFontId, offset); }
  void fnWrite(CqSSaver& saver) const override;

  CqRect2D m_bounds;
  uint8_t m_byFlags1 = 0, m_byFlags2 = 0;
  uint16_t m_nFontId = 0, m_nFontHeight = 0;
  CqColor m_textColor;
  uint16_t m_nMaxLength = 0;
  uint8_t m_byAlign = 0;
  uint16_t m_nLeftMargin = 0, m_nRightMargin = 0, m_nIndent = 0, m_nLeading = 0;
  std::string m_strVariable, m_strText;
};
