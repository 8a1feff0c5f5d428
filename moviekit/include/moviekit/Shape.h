// Shapes (style groups and paths in pixels) and morph shapes (opaque bytes).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "moviekit/Character.h"
#include "moviekit/CoreTypes.h"

class CqSBitReader;
class CqSBitWriter;

struct CqSGradientRecord {
  uint8_t m_byRatio = 0;
  CqColor m_color;
};

struct CqSFillStyle {
  enum Kind { solid = 0, linear = 1, radial = 2, repeatingBitmap = 3, clippedBitmap = 4 };
  int m_nKind = solid;
  CqColor m_color;
  uint16_t m_nBitmapId = 0xFFFF;  // 0xFFFF: no bitmap
  CqMatrix2D m_matrix;
  std::vector<CqSGradientRecord> m_gradient;
};

struct CqSLineStyle {
  CqColor m_color;
  double m_dWidth = 0;  // pixels
};

struct CqSSegment {
  CqPoint2D m_ptStart, m_ptControl, m_ptEnd;
  bool m_bStraight = true;  // a straight edge keeps the midpoint as control point
};

struct CqSPath {
  int m_nGroup = 0;
  int m_nFill0 = 0, m_nFill1 = 0, m_nLine = 0;  // indices into the group; 0 = none
  std::vector<CqSSegment> m_segments;
};

// One style list; entry 0 of each vector is the empty style.
struct CqSStyleGroup {
  std::vector<CqSFillStyle> m_fills{CqSFillStyle{}};
  std::vector<CqSLineStyle> m_lines{CqSLineStyle{}};
};

class CqSShape : public CqSCharacter {
 public:
  explicit CqSShape(uint16_t id = 0, const CqRect2D& bounds = {}) : CqSCharacter(id), m_bounds(bounds) {}

  // Reads DefineShape (2), DefineShape2 (22) or DefineShape3 (32).
  static std::unique_ptr<CqSShape> fnRead(CqSBitReader& in, bool alpha);
  // Reads a glyph: fill and line bits then shape records, no styles.
  static std::unique_ptr<CqSShape> fnReadGlyph(CqSBitReader& in);

  std::unique_ptr<CqSCharacter> fnClone() const override { return std::make_unique<CqSShape>(*this); }
  void fnShiftIds(int offset) override;
  void fnWrite(CqSSaver& saver) const override;
  // Writes the shape records (paths and end record) with group 0's bit widths.
  void fnWriteRecords(CqSBitWriter& out, unsigned fillBits, unsigned lineBits) const;

  void fnStartGroup() { m_groups.emplace_back(); }
  CqSPath& fnAddPath(int fill0, int fill1, int line);
  void fnAddStraight(CqSPath& path, const CqPoint2D& from, const CqPoint2D& to);
  void fnAddCurve(CqSPath& path, const CqPoint2D& from, const CqPoint2D& control, const CqPoint2D& to);
  // Unites the bounds with the box of every segment's points.
  void fnComputeBounds();

  CqRect2D m_bounds;
  std::vector<CqSStyleGroup> m_groups;
  std::vector<CqSPath> m_paths;
};

class CqSMorphShape : public CqSCharacter {
 public:
  explicit CqSMorphShape(uint16_t id = 0) : CqSCharacter(id) {}
  std::unique_ptr<CqSCharacter> fnClone() const override { return std::make_unique<CqSMorphShape>(*this); }
  void fnWrite(CqSSaver& saver) const override;
  std::vector<uint8_t> m_body;  // the tag body after the id
};
