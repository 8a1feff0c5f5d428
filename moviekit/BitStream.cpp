/*
 * Reads and writes the little-endian, bit-packed records of a movie file. CqSBitReader walks a
 * byte span: whole-byte reads drop any bits left over from a bit read, bit fields come most
 * significant bit first, and running short throws a CqParseException. CqSBitWriter appends to a
 * byte vector and keeps fewer than eight pending bits until a byte write pads them with zeros. The
 * rect, matrix and colour-transform writers clamp each value and pick the narrowest field width
 * that holds it, in the order the readers expect.
 */
#include "moviekit/BitStream.h"

#include <algorithm>
#include <cstring>

#include "moviekit/ParseException.h"

// Magnitude bit length plus a sign bit. For 5: a goes 5→2→1→0, so n ends at 4 (0101). Both 1 and
// -1 give 2, and 0 needs no bits.
unsigned fnSignedBits(int64_t v) {
  if (v == 0) return 0;
  uint64_t a = v < 0 ? uint64_t(-v) : uint64_t(v);
  unsigned n = 2;
  while (a >>= 1) ++n;
  return n;
}

// Never less than 1 and never more than 64. For 5: the shifts by 1 and 2 are nonzero and the shift
// by 3 is zero, giving 3.
unsigned fnUnsignedBits(uint64_t v) {
  unsigned n = 1;
  while (n < 64 && (v >> n) != 0) ++n;
  return n;
}

// ---- reading

void CqSBitReader::fnThrowShort() { throw CqParseException(CqParseException::notMovie, "data ends inside a record"); }

uint8_t CqSBitReader::fnReadU8() {
  // A byte-aligned read throws away the rest of a partly used byte, so the next bit read starts on
  // a fresh byte.
  m_nBitsLeft = 0;
  if (m_nPos >= m_bytes.size()) fnThrowShort();
  return m_bytes[m_nPos++];
}

uint16_t CqSBitReader::fnReadU16() {
  m_nBitsLeft = 0;
  // The subtraction cannot wrap, because every read checks before it advances and so m_nPos never
  // passes the end.
  if (m_bytes.size() - m_nPos < 2) fnThrowShort();
  uint16_t v = uint16_t(m_bytes[m_nPos] | m_bytes[m_nPos + 1] << 8);
  m_nPos += 2;
  return v;
}

uint32_t CqSBitReader::fnReadU32() {
  m_nBitsLeft = 0;
  if (m_bytes.size() - m_nPos < 4) fnThrowShort();
  const uint8_t* p = m_bytes.data() + m_nPos;
  m_nPos += 4;
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Bits come from the top of each byte. From a fresh 0xA5 (10100101), reading 3 bits gives 5 and
// then reading 4 gives 2, with 1 bit left over.
uint32_t CqSBitReader::fnReadUB(unsigned n) {
  uint32_t v = 0;
  while (n > 0) {
    if (m_nBitsLeft == 0) {
      if (m_nPos >= m_bytes.size()) fnThrowShort();
      m_byBits = m_bytes[m_nPos++];
      m_nBitsLeft = 8;
    }
    const unsigned take = std::min(n, m_nBitsLeft);
    const unsigned shift = m_nBitsLeft - take;
    v = (take == 32 ? 0 : v << take) | ((m_byBits >> shift) & ((1u << take) - 1));
    m_nBitsLeft -= take;
    n -= take;
  }
  return v;
}

int32_t CqSBitReader::fnReadSB(unsigned n) {
  if (n == 0) return 0;
  uint32_t v = fnReadUB(n);
  // Sign extension from bit n-1. Four bits 1100 become 0xFFFFFFFC, which is -4. A 32-bit field
  // already fills the word.
  if (n < 32 && (v & (1u << (n - 1)))) v |= ~0u << n;
  return int32_t(v);
}

CqSRectTwips CqSBitReader::fnReadRectTwips() {
  fnAlign();
  // A single 5-bit count sets the width, 0 to 31, for all four coordinates. Width 0 makes each of
  // them 0.
  const unsigned n = fnReadUB(5);
  CqSRectTwips r;
  r.m_nXMin = fnReadSB(n);
  r.m_nXMax = fnReadSB(n);
  r.m_nYMin = fnReadSB(n);
  r.m_nYMax = fnReadSB(n);
  fnAlign();
  return r;
}

CqRect2D CqSBitReader::fnReadRect() {
  const CqSRectTwips r = fnReadRectTwips();
  return CqRect2D(fnTwipsToPixels(r.m_nXMin), fnTwipsToPixels(r.m_nYMin), fnTwipsToPixels(r.m_nXMax),
                  fnTwipsToPixels(r.m_nYMax));
}

CqMatrix2D CqSBitReader::fnReadMatrix() {
  fnAlign();
  CqMatrix2D m;
  // Scale and rotate are each present only when their one-bit flag is set; otherwise m keeps its
  // constructed values. Translate is always read.
  if (fnReadUB(1)) {
    const unsigned n = fnReadUB(5);
    m.m_d11 = fnFixedToDouble(fnReadSB(n));
    m.m_d22 = fnFixedToDouble(fnReadSB(n));
  }
  if (fnReadUB(1)) {
    const unsigned n = fnReadUB(5);
    m.m_d21 = fnFixedToDouble(fnReadSB(n));
    m.m_d12 = fnFixedToDouble(fnReadSB(n));
  }
  const unsigned n = fnReadUB(5);
  m.m_d13 = fnTwipsToPixels(fnReadSB(n));
  m.m_d23 = fnTwipsToPixels(fnReadSB(n));
  fnAlign();
  return m;
}

CqSCxform CqSBitReader::fnReadCxform(bool alpha) {
  fnAlign();
  CqSCxform c;
  // The add flag comes before the mult flag, but the mult terms are read first. Without alpha, the
  // alpha terms default to 256 and 0.
  const bool hasAdd = fnReadUB(1);
  const bool hasMult = fnReadUB(1);
  const unsigned n = fnReadUB(4);
  if (hasMult) {
    const int r = fnReadSB(n), g = fnReadSB(n), b = fnReadSB(n);
    c.fnSetMultTerms(r, g, b, alpha ? fnReadSB(n) : 256);
  }
  if (hasAdd) {
    const int r = fnReadSB(n), g = fnReadSB(n), b = fnReadSB(n);
    c.fnSetAddTerms(r, g, b, alpha ? fnReadSB(n) : 0);
  }
  fnAlign();
  return c;
}

CqColor CqSBitReader::fnReadRGB() {
  auto p = fnReadBytes(3);
  return CqColor(p[0], p[1], p[2], 255);
}

CqColor CqSBitReader::fnReadRGBA() {
  auto p = fnReadBytes(4);
  return CqColor(p[0], p[1], p[2], p[3]);
}

std::string CqSBitReader::fnReadString() {
  m_nBitsLeft = 0;
  const uint8_t* start = m_bytes.data() + m_nPos;
  // A missing terminator in the remaining bytes throws, which includes the case of no bytes left.
  // The position moves past the NUL, and the returned text excludes it.
  const void* nul = std::memchr(start, 0, m_bytes.size() - m_nPos);
  if (!nul) fnThrowShort();
  const size_t len = size_t(static_cast<const uint8_t*>(nul) - start);
  m_nPos += len + 1;
  return std::string(reinterpret_cast<const char*>(start), len);
}

std::span<const uint8_t> CqSBitReader::fnReadBytes(size_t n) {
  m_nBitsLeft = 0;
  if (m_bytes.size() - m_nPos < n) fnThrowShort();
  auto s = m_bytes.subspan(m_nPos, n);
  m_nPos += n;
  return s;
}

// ---- writing

void CqSBitWriter::fnWriteU16(uint32_t v) {
  // Pending bits are padded out before whole bytes are written, so byte fields always start on a
  // byte boundary.
  fnFlushBits();
  m_bytes.push_back(uint8_t(v));
  m_bytes.push_back(uint8_t(v >> 8));
}

void CqSBitWriter::fnWriteU32(uint32_t v) {
  fnFlushBits();
  const uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
  m_bytes.insert(m_bytes.end(), b, b + 4);
}

void CqSBitWriter::fnWriteBytes(std::span<const uint8_t> bytes) {
  fnFlushBits();
  m_bytes.insert(m_bytes.end(), bytes.begin(), bytes.end());
}

void CqSBitWriter::fnWriteString(const std::string& s) {
  fnFlushBits();
  m_bytes.insert(m_bytes.end(), s.begin(), s.end());
  m_bytes.push_back(0);
}

// Writes the low n bits of v, most significant first, up to 8 at a time. For v = -3 and n = 4 this
// gives 1101.
void CqSBitWriter::fnWriteBits(int64_t v, unsigned n) {
  while (n > 0) {
    const unsigned take = std::min(n, 8u);
    n -= take;
    // Fields wider than the value repeat its sign bit.
    const uint64_t shifted = n >= 64 ? (v < 0 ? ~uint64_t(0) : 0) : uint64_t(v) >> n;
    const uint32_t bits = uint32_t(shifted) & ((1u << take) - 1);
    // At most 7 bits wait between calls. With 5 pending bits and a take of 8 there are 13, so the
    // top 8 are emitted and 5 are kept.
    m_nBitBuffer = (m_nBitBuffer << take) | bits;
    m_nBitCount += take;
    if (m_nBitCount >= 8) {
      m_nBitCount -= 8;
      m_bytes.push_back(uint8_t(m_nBitBuffer >> m_nBitCount));
      m_nBitBuffer &= (1u << m_nBitCount) - 1;
    }
  }
}

void CqSBitWriter::fnFlushBits() {
  if (m_nBitCount == 0) return;
  // The last partial byte is left-aligned, so pending 101 becomes 10100000.
  m_bytes.push_back(uint8_t(m_nBitBuffer << (8 - m_nBitCount)));
  m_nBitBuffer = 0;
  m_nBitCount = 0;
}

namespace {

// Keeps a value inside a signed field of at most `maxBits` bits.
int64_t fnClampSigned(int64_t v, unsigned maxBits) {
  // The range is symmetric: 31 bits gives ±1073741823 and 15 gives ±16383. The widest result, 31
  // or 15 bits, still fits the 5-bit or 4-bit width count.
  const int64_t hi = (int64_t(1) << (maxBits - 1)) - 1, lo = -hi;
  return std::clamp(v, lo, hi);
}

unsigned fnMaxSignedBits(std::initializer_list<int64_t> values) {
  // With all values zero the width is 0 and the fields take no bits.
  unsigned n = 0;
  for (int64_t v : values) n = std::max(n, fnSignedBits(v));
  return n;
}

}  // namespace

void CqSBitWriter::fnWriteRectTwips(const CqSRectTwips& r) {
  fnFlushBits();
  const int64_t v[4] = {fnClampSigned(r.m_nXMin, 31), fnClampSigned(r.m_nXMax, 31), fnClampSigned(r.m_nYMin, 31),
                        fnClampSigned(r.m_nYMax, 31)};
  const unsigned n = fnMaxSignedBits({v[0], v[1], v[2], v[3]});
  fnWriteBits(n, 5);
  for (int64_t x : v) fnWriteBits(x, n);
  fnFlushBits();
}

void CqSBitWriter::fnWriteRect(const CqRect2D& r) {
  fnWriteRectTwips({fnPixelsToTwips(r.m_dLeft), fnPixelsToTwips(r.m_dRight), fnPixelsToTwips(r.m_dTop),
                    fnPixelsToTwips(r.m_dBottom)});
}

void CqSBitWriter::fnWriteMatrix(const CqMatrix2D& m) {
  fnFlushBits();
  const int64_t sx = fnClampSigned(fnDoubleToFixed(m.m_d11), 31), sy = fnClampSigned(fnDoubleToFixed(m.m_d22), 31);
  const int64_t r0 = fnClampSigned(fnDoubleToFixed(m.m_d21), 31), r1 = fnClampSigned(fnDoubleToFixed(m.m_d12), 31);
  const int64_t tx = fnClampSigned(fnPixelsToTwips(m.m_d13), 31), ty = fnClampSigned(fnPixelsToTwips(m.m_d23), 31);
  unsigned n = fnMaxSignedBits({sx, sy});
  // Both the scale and rotate flags are always set, so even zero or default terms are written out
  // and read back as stored.
  fnWriteBits(1, 1);
  fnWriteBits(n, 5);
  fnWriteBits(sx, n);
  fnWriteBits(sy, n);
  n = fnMaxSignedBits({r0, r1});
  fnWriteBits(1, 1);
  fnWriteBits(n, 5);
  fnWriteBits(r0, n);
  fnWriteBits(r1, n);
  n = fnMaxSignedBits({tx, ty});
  fnWriteBits(n, 5);
  fnWriteBits(tx, n);
  fnWriteBits(ty, n);
  fnFlushBits();
}

void CqSBitWriter::fnWriteCxform(const CqSCxform& c, bool alpha) {
  fnFlushBits();
  const int64_t mul[4] = {fnClampSigned(c.m_nMulR, 15), fnClampSigned(c.m_nMulG, 15), fnClampSigned(c.m_nMulB, 15),
                          fnClampSigned(c.m_nMulA, 15)};
  const int64_t add[4] = {fnClampSigned(c.m_nAddR, 15), fnClampSigned(c.m_nAddG, 15), fnClampSigned(c.m_nAddB, 15),
                          fnClampSigned(c.m_nAddA, 15)};
  // One 4-bit width serves all eight terms, and both flags are always set. Without alpha only
  // three terms of each kind are written, matching the reader.
  const unsigned n = fnMaxSignedBits({mul[0], mul[1], mul[2], mul[3], add[0], add[1], add[2], add[3]});
  fnWriteBits(1, 1);
  fnWriteBits(1, 1);
  fnWriteBits(n, 4);
  for (int i = 0; i < (alpha ? 4 : 3); ++i) fnWriteBits(mul[i], n);
  for (int i = 0; i < (alpha ? 4 : 3); ++i) fnWriteBits(add[i], n);
  fnFlushBits();
}

void CqSBitWriter::fnWriteRGB(const CqColor& c) {
  fnFlushBits();
  const uint8_t b[3] = {c.m_byRed, c.m_byGreen, c.m_byBlue};
  m_bytes.insert(m_bytes.end(), b, b + 3);
}

void CqSBitWriter::fnWriteRGBA(const CqColor& c) {
  fnFlushBits();
  const uint8_t b[4] = {c.m_byRed, c.m_byGreen, c.m_byBlue, c.m_byAlpha};
  m_bytes.insert(m_bytes.end(), b, b + 4);
}

void fnAppendTag(std::vector<uint8_t>& out, uint16_t code, std::span<const uint8_t> body, bool forceLong) {
  const size_t len = body.size();
  // A body of up to 62 bytes fits the 6-bit length. 63 marks the long form, which is followed by a
  // 32-bit length. Code 998 long gives 0xF9BF, written as BF F9.
  if (len <= 62 && !forceLong) {
    const uint16_t h = uint16_t(code << 6 | len);
    out.push_back(uint8_t(h));
    out.push_back(uint8_t(h >> 8));
  } else {
    const uint16_t h = uint16_t(code << 6 | 63);
    const uint8_t b[6] = {uint8_t(h), uint8_t(h >> 8), uint8_t(len), uint8_t(len >> 8), uint8_t(len >> 16),
                          uint8_t(len >> 24)};
    out.insert(out.end(), b, b + 6);
  }
  out.insert(out.end(), body.begin(), body.end());
}
