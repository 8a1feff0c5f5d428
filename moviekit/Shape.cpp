/*
 * Parses bit-packed shape definitions and glyph outlines into a CqSShape, and writes shapes back
 * as tag 32. A shape holds style groups, and paths made of straight or quadratic segments in
 * pixels. While reading, the pen is tracked in twips, each edge becomes a segment, and each
 * style-change record starts a new path tied to the latest style group. While writing, fnTwips
 * converts points back to twips and the pen is tracked the same way. A style-change record is
 * emitted whenever a path's group, start point or styles differ from the previous ones. Entry 0 of
 * every style list is never written, and the written counts and bit widths use size minus one.
 */
#include "moviekit/Shape.h"

#include <algorithm>
#include <cmath>

#include "moviekit/BitStream.h"
#include "moviekit/ParseException.h"
#include "moviekit/Saver.h"

namespace {

// Pixels to twips for coordinates that came from twips: the tiny nudge keeps
// values such as 0.15 * 20 from truncating one twip low.
int64_t fnTwips(double pixels) {
  // The nudge is symmetric, so -0.15 pixels gives -3 twips, just as 0.15 gives 3.
  const double t = pixels * 20;
  return int64_t(std::trunc(t + (t >= 0 ? 1e-7 : -1e-7)));
}

CqColor fnReadColor(CqSBitReader& in, bool alpha) { return alpha ? in.fnReadRGBA() : in.fnReadRGB(); }

unsigned fnReadCount(CqSBitReader& in) {
  // A first byte of 0xFF means the real count follows as 16 bits: FF 2C 01 reads as 300.
  unsigned count = in.fnReadU8();
  if (count == 0xFF) count = in.fnReadU16();
  // Every style takes at least one byte: a count beyond the tag is corrupt.
  if (count > in.fnRemaining()) throw CqParseException(CqParseException::notMovie, "style count beyond the tag");
  return count;
}

void fnReadStyles(CqSBitReader& in, CqSShape& shape, bool alpha) {
  shape.fnStartGroup();
  CqSStyleGroup& group = shape.m_groups.back();
  const unsigned fills = fnReadCount(in);
  group.m_fills.reserve(fills + 1);
  for (unsigned i = 0; i < fills; ++i) {
    CqSFillStyle fill;
    const uint8_t type = in.fnReadU8();
    // Bit 0x10 marks a gradient, where exactly 0x10 is linear and any other value with that bit,
    // such as 0x12, is radial. Bit 0x40 marks a bitmap, where exactly 0x40 repeats and any other
    // value with that bit, such as 0x41, is clipped. Every other type is read as a solid colour.
    if (type & 0x10) {
      fill.m_nKind = type == 0x10 ? CqSFillStyle::linear : CqSFillStyle::radial;
      fill.m_matrix = in.fnReadMatrix();
      const unsigned n = in.fnReadU8();
      for (unsigned k = 0; k < n; ++k) {
        CqSGradientRecord record;
        record.m_byRatio = in.fnReadU8();
        record.m_color = fnReadColor(in, alpha);
        fill.m_gradient.push_back(record);
      }
    } else if (type & 0x40) {
      fill.m_nKind = type == 0x40 ? CqSFillStyle::repeatingBitmap : CqSFillStyle::clippedBitmap;
      fill.m_nBitmapId = in.fnReadU16();
      fill.m_matrix = in.fnReadMatrix();
    } else {
      fill.m_nKind = CqSFillStyle::solid;
      fill.m_color = fnReadColor(in, alpha);
    }
    group.m_fills.push_back(std::move(fill));
  }
  const unsigned lines = fnReadCount(in);
  group.m_lines.reserve(lines + 1);
  for (unsigned i = 0; i < lines; ++i) {
    CqSLineStyle line;
    // Line widths are stored as 16-bit twips and kept in pixels.
    line.m_dWidth = fnTwipsToPixels(in.fnReadU16());
    line.m_color = fnReadColor(in, alpha);
    group.m_lines.push_back(line);
  }
}

// Reads shape records until the end record.
void fnReadRecords(CqSBitReader& in, CqSShape& shape, bool alpha, bool styles) {
  // The style-index field widths come from the stream and change after every new style group.
  unsigned fillBits = in.fnReadUB(4), lineBits = in.fnReadUB(4);
  int64_t x = 0, y = 0;  // pen in twips
  int fill0 = 0, fill1 = 0, line = 0;
  bool hasPath = false;
  auto point = [](int64_t px, int64_t py) { return CqPoint2D(fnTwipsToPixels(px), fnTwipsToPixels(py)); };
  for (;;) {
    // A leading 1 bit marks an edge. Edges before any style change go into a path with no fill or
    // line styles.
    if (in.fnReadUB(1)) {
      if (!hasPath) {
        shape.fnAddPath(0, 0, 0);
        hasPath = true;
      }
      CqSPath& path = shape.m_paths.back();
      const bool straight = in.fnReadUB(1);
      // The 4-bit field stores the coordinate width minus two, so widths run from 2 to 17 bits.
      const unsigned n = in.fnReadUB(4) + 2;
      if (straight) {
        int64_t dx = 0, dy = 0;
        // The general flag reads both deltas. Otherwise a vertical flag reads only dy, and its
        // absence reads only dx.
        if (in.fnReadUB(1)) {
          dx = in.fnReadSB(n);
          dy = in.fnReadSB(n);
        } else if (in.fnReadUB(1)) {
          dy = in.fnReadSB(n);
        } else {
          dx = in.fnReadSB(n);
        }
        shape.fnAddStraight(path, point(x, y), point(x + dx, y + dy));
        x += dx, y += dy;
      } else {
        // The control point is relative to the pen, and the anchor is relative to the control
        // point.
        const int64_t cx = x + in.fnReadSB(n), cy = y + in.fnReadSB(n);
        const int64_t ax = cx + in.fnReadSB(n), ay = cy + in.fnReadSB(n);
        shape.fnAddCurve(path, point(x, y), point(cx, cy), point(ax, ay));
        x = ax, y = ay;
      }
      continue;
    }
    if (hasPath) {
      CqSPath& path = shape.m_paths.back();
      // Any non-edge record closes the current path. An empty path with a line style becomes a
      // zero-length line so it is still drawn, and an empty path without one is dropped.
      if (path.m_segments.empty()) {
        if (path.m_nLine != 0)
          shape.fnAddStraight(path, point(x, y), point(x, y));
        else
          shape.m_paths.pop_back();
      }
      hasPath = false;
    }
    const unsigned flags = in.fnReadUB(5);
    // A non-edge record with all five flags clear ends the shape.
    if (flags == 0) break;
    if (flags & 0x01) {
      const unsigned n = in.fnReadUB(5);
      // A move sets the pen to absolute coordinates, not to a delta.
      x = in.fnReadSB(n);
      y = in.fnReadSB(n);
    }
    if (flags & 0x02) fill0 = int(in.fnReadUB(fillBits));
    if (flags & 0x04) fill1 = int(in.fnReadUB(fillBits));
    if (flags & 0x08) line = int(in.fnReadUB(lineBits));
    if (flags & 0x10) {
      // Glyph outlines cannot carry their own styles.
      if (!styles) throw CqParseException(CqParseException::notMovie, "styles inside a glyph");
      fnReadStyles(in, shape, alpha);
      fillBits = in.fnReadUB(4);
      lineBits = in.fnReadUB(4);
    }
    // Every style-change record opens a new path with the fill and line indices in force, even if
    // only the pen moved.
    shape.fnAddPath(fill0, fill1, line);
    hasPath = true;
  }
  // Reading continues at the next byte boundary after the bit-packed records.
  in.fnAlign();
}

void fnWriteCount(CqSBitWriter& out, size_t count) {
  // Counts of 254 and up take the escaped form, so 254 is written as FF FE 00 and 253 as the
  // single byte FD. Counts beyond 0xFFFF are capped.
  if (count >= 254) {
    out.fnWriteU8(0xFF);
    out.fnWriteU16(uint32_t(std::min<size_t>(count, 0xFFFF)));
  } else {
    out.fnWriteU8(uint8_t(count));
  }
}

void fnWriteStyles(CqSBitWriter& out, const CqSStyleGroup& group) {
  // Entry 0 is skipped, and entries 1 through the count are written.
  const size_t fills = std::min<size_t>(group.m_fills.size() - 1, 0xFFFF);
  fnWriteCount(out, fills);
  for (size_t i = 1; i <= fills; ++i) {
    const CqSFillStyle& fill = group.m_fills[i];
    switch (fill.m_nKind) {
      case CqSFillStyle::linear:
      case CqSFillStyle::radial: {
        // Colours are always written with alpha, whatever form they were read in. Gradients are
        // capped at 255 entries.
        out.fnWriteU8(fill.m_nKind == CqSFillStyle::linear ? 0x10 : 0x12);
        out.fnWriteMatrix(fill.m_matrix);
        const size_t n = std::min<size_t>(fill.m_gradient.size(), 0xFF);
        out.fnWriteU8(uint8_t(n));
        for (size_t k = 0; k < n; ++k) {
          out.fnWriteU8(fill.m_gradient[k].m_byRatio);
          out.fnWriteRGBA(fill.m_gradient[k].m_color);
        }
        break;
      }
      case CqSFillStyle::repeatingBitmap:
      case CqSFillStyle::clippedBitmap:
        out.fnWriteU8(fill.m_nKind == CqSFillStyle::repeatingBitmap ? 0x40 : 0x41);
        out.fnWriteU16(fill.m_nBitmapId);
        out.fnWriteMatrix(fill.m_matrix);
        break;
      default:
        out.fnWriteU8(0x00);
        out.fnWriteRGBA(fill.m_color);
    }
  }
  const size_t lines = std::min<size_t>(group.m_lines.size() - 1, 0xFFFF);
  fnWriteCount(out, lines);
  for (size_t i = 1; i <= lines; ++i) {
    // The width goes back to twips, limited to 0..65535.
    out.fnWriteU16(uint32_t(std::clamp<int64_t>(fnTwips(group.m_lines[i].m_dWidth), 0, 0xFFFF)));
    out.fnWriteRGBA(group.m_lines[i].m_color);
  }
}

// The field width fits the highest style index, which is the size minus one.
unsigned fnFillBits(const CqSStyleGroup& group) { return fnUnsignedBits(group.m_fills.size() - 1); }
unsigned fnLineBits(const CqSStyleGroup& group) { return fnUnsignedBits(group.m_lines.size() - 1); }

// Edge deltas fit 17 signed bits (NumBits is 4 bits + 2).
int64_t fnClampDelta(int64_t v) { return std::clamp<int64_t>(v, -65535, 65535); }

}  // namespace

// The order of reads is fixed: id, bounds rectangle, first style group, shape records. Bounds are
// then widened to cover the segments.
std::unique_ptr<CqSShape> CqSShape::fnRead(CqSBitReader& in, bool alpha) {
  const uint16_t id = in.fnReadU16();
  auto shape = std::make_unique<CqSShape>(id, in.fnReadRect());
  fnReadStyles(in, *shape, alpha);
  fnReadRecords(in, *shape, alpha, true);
  shape->fnComputeBounds();
  return shape;
}

// Glyphs have no id or styles, and the false flag makes any new-style record inside them a parse
// error.
std::unique_ptr<CqSShape> CqSShape::fnReadGlyph(CqSBitReader& in) {
  auto shape = std::make_unique<CqSShape>();
  fnReadRecords(in, *shape, false, false);
  shape->fnComputeBounds();
  return shape;
}

CqSPath& CqSShape::fnAddPath(int fill0, int fill1, int line) {
  CqSPath& path = m_paths.emplace_back();
  // A path belongs to the most recent style group when it is created, or to group 0 when there are
  // none.
  path.m_nGroup = m_groups.empty() ? 0 : int(m_groups.size()) - 1;
  path.m_nFill0 = fill0, path.m_nFill1 = fill1, path.m_nLine = line;
  return path;
}

void CqSShape::fnAddStraight(CqSPath& path, const CqPoint2D& from, const CqPoint2D& to) {
  // The midpoint is stored as the control point, so a straight segment has the same three-point
  // form as a curve.
  path.m_segments.push_back(
      {from, CqPoint2D((from.m_dX + to.m_dX) / 2, (from.m_dY + to.m_dY) / 2), to, true});
}

void CqSShape::fnAddCurve(CqSPath& path, const CqPoint2D& from, const CqPoint2D& control, const CqPoint2D& to) {
  path.m_segments.push_back({from, control, to, false});
}

// Control points are included, so the bounds can be larger than the drawn curves. The result is
// joined with the existing bounds instead of replacing them.
void CqSShape::fnComputeBounds() {
  bool any = false;
  double l = 0, t = 0, r = 0, b = 0;
  for (const CqSPath& path : m_paths)
    for (const CqSSegment& s : path.m_segments)
      for (const CqPoint2D* p : {&s.m_ptStart, &s.m_ptControl, &s.m_ptEnd}) {
        if (!any) {
          l = r = p->m_dX, t = b = p->m_dY, any = true;
        } else {
          l = std::min(l, p->m_dX), r = std::max(r, p->m_dX), t = std::min(t, p->m_dY), b = std::max(b, p->m_dY);
        }
      }
  if (any) m_bounds |= CqRect2D(l, t, r, b);
}

void CqSShape::fnShiftIds(int offset) {
  for (CqSStyleGroup& group : m_groups)
    for (CqSFillStyle& fill : group.m_fills)
      if ((fill.m_nKind == CqSFillStyle::repeatingBitmap || fill.m_nKind == CqSFillStyle::clippedBitmap) &&
          fill.m_nBitmapId != 0xFFFF)
        fill.m_nBitmapId = fnShiftId(fill.m_nBitmapId, offset);
}

void CqSShape::fnWriteRecords(CqSBitWriter& out, unsigned fillBits, unsigned lineBits) const {
  int previousGroup = 0;
  int64_t x = 0, y = 0;
  int fill0 = 0, fill1 = 0, line = 0;
  for (const CqSPath& path : m_paths) {
    // A path with an out-of-range group keeps writing with the current styles.
    if (path.m_nGroup != previousGroup && path.m_nGroup >= 0 && size_t(path.m_nGroup) < m_groups.size()) {
      // This emits a non-edge record with all five flags set. It moves to 0,0 with 1-bit
      // coordinates and clears the three style indices using the old field widths, then emits the
      // new style group and the field widths for its indices.
      out.fnWriteBits(0, 1);
      out.fnWriteBits(0x1F, 5);
      out.fnWriteBits(1, 5);
      out.fnWriteBits(0, 1);
      out.fnWriteBits(0, 1);
      out.fnWriteBits(0, fillBits);
      out.fnWriteBits(0, fillBits);
      out.fnWriteBits(0, lineBits);
      const CqSStyleGroup& group = m_groups[size_t(path.m_nGroup)];
      fnWriteStyles(out, group);
      fillBits = fnFillBits(group);
      lineBits = fnLineBits(group);
      out.fnWriteBits(fillBits, 4);
      out.fnWriteBits(lineBits, 4);
      // Pen and style state are reset to match what that record leaves behind in a reader.
      x = y = 0;
      fill0 = fill1 = line = 0;
      previousGroup = path.m_nGroup;
    }
    int64_t sx = 0, sy = 0;
    if (!path.m_segments.empty()) {
      sx = fnTwips(path.m_segments.front().m_ptStart.m_dX);
      sy = fnTwips(path.m_segments.front().m_ptStart.m_dY);
    }
    unsigned flags = 0;
    // Each flag is set only for a value that differs from what the reader currently holds.
    if (sx != x || sy != y) flags |= 0x01;
    if (path.m_nFill0 != fill0) flags |= 0x02;
    if (path.m_nFill1 != fill1) flags |= 0x04;
    if (path.m_nLine != line) flags |= 0x08;
    // A record with no flags would read as the end of the shape, so an unchanged line index is
    // written again.
    if (flags == 0) flags = 0x08;
    out.fnWriteBits(0, 1);
    out.fnWriteBits(flags, 5);
    if (flags & 0x01) {
      // Coordinates are clamped so they fit the 5-bit width field, and at least 1 bit is used.
      sx = std::clamp<int64_t>(sx, -(1 << 30) + 1, (1 << 30) - 1);
      sy = std::clamp<int64_t>(sy, -(1 << 30) + 1, (1 << 30) - 1);
      const unsigned n = std::max({fnSignedBits(sx), fnSignedBits(sy), 1u});
      out.fnWriteBits(n, 5);
      out.fnWriteBits(sx, n);
      out.fnWriteBits(sy, n);
      x = sx, y = sy;
    }
    if (flags & 0x02) out.fnWriteBits(path.m_nFill0, fillBits);
    if (flags & 0x04) out.fnWriteBits(path.m_nFill1, fillBits);
    if (flags & 0x08) out.fnWriteBits(path.m_nLine, lineBits);
    fill0 = path.m_nFill0, fill1 = path.m_nFill1, line = path.m_nLine;

    for (const CqSSegment& s : path.m_segments) {
      const int64_t ex = fnTwips(s.m_ptEnd.m_dX), ey = fnTwips(s.m_ptEnd.m_dY);
      if (s.m_bStraight) {
        // Large deltas are clamped, and the pen moves by the clamped amount. The next segment's
        // delta is measured from that pen, so later edges catch up with what a reader
        // reconstructs.
        const int64_t dx = fnClampDelta(ex - x), dy = fnClampDelta(ey - y);
        // At least 2 bits are used, because the field stores the width minus two.
        const unsigned n = std::max({fnSignedBits(dx), fnSignedBits(dy), 2u});
        out.fnWriteBits(1, 1);
        out.fnWriteBits(1, 1);
        out.fnWriteBits(n - 2, 4);
        // A zero dx uses the vertical form, which also covers a zero-length edge. A zero dy uses
        // the horizontal form.
        if (dx == 0) {
          out.fnWriteBits(0, 1);
          out.fnWriteBits(1, 1);
          out.fnWriteBits(dy, n);
        } else if (dy == 0) {
          out.fnWriteBits(0, 1);
          out.fnWriteBits(0, 1);
          out.fnWriteBits(dx, n);
        } else {
          out.fnWriteBits(1, 1);
          out.fnWriteBits(dx, n);
          out.fnWriteBits(dy, n);
        }
        x += dx, y += dy;
      } else {
        const int64_t cx = fnTwips(s.m_ptControl.m_dX), cy = fnTwips(s.m_ptControl.m_dY);
        const int64_t d[4] = {fnClampDelta(cx - x), fnClampDelta(cy - y), fnClampDelta(ex - cx), fnClampDelta(ey - cy)};
        const unsigned n =
            std::max({fnSignedBits(d[0]), fnSignedBits(d[1]), fnSignedBits(d[2]), fnSignedBits(d[3]), 2u});
        out.fnWriteBits(1, 1);
        out.fnWriteBits(0, 1);
        out.fnWriteBits(n - 2, 4);
        for (int64_t v : d) out.fnWriteBits(v, n);
        x += d[0] + d[2], y += d[1] + d[3];
      }
    }
  }
  // A non-edge bit plus five clear flag bits make the end record, and the last byte is then padded
  // out.
  out.fnWriteBits(0, 6);
  out.fnFlushBits();
}

void CqSShape::fnWrite(CqSSaver& saver) const {
  // Every referenced bitmap except 0xFFFF is written through the saver first, so its definition
  // precedes the shape.
  for (const CqSStyleGroup& group : m_groups)
    for (const CqSFillStyle& fill : group.m_fills)
      if ((fill.m_nKind == CqSFillStyle::repeatingBitmap || fill.m_nKind == CqSFillStyle::clippedBitmap) &&
          fill.m_nBitmapId != 0xFFFF)
        saver.fnWriteDefinition(fill.m_nBitmapId);
  CqSBitWriter out;
  out.fnWriteU16(m_nId);
  out.fnWriteRect(m_bounds);
  static const CqSStyleGroup noStyles;
  // The first group goes into the definition header; fnWriteRecords emits later groups as they
  // come up.
  const CqSStyleGroup& group = m_groups.empty() ? noStyles : m_groups.front();
  fnWriteStyles(out, group);
  const unsigned fillBits = fnFillBits(group), lineBits = fnLineBits(group);
  out.fnWriteBits(fillBits, 4);
  out.fnWriteBits(lineBits, 4);
  fnWriteRecords(out, fillBits, lineBits);
  saver.fnCloseTag(32, out);
}

void CqSMorphShape::fnWrite(CqSSaver& saver) const {
  CqSBitWriter out;
  out.fnWriteU16(m_nId);
  // The morph body is written back unchanged after the id, under tag 46.
  out.fnWriteBytes(m_body);
  saver.fnCloseTag(46, out);
}
