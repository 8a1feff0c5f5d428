// Byte and bit reading and writing of SWF data, with the primitive records
// (RECT, MATRIX, CXFORM, colours, strings) and the unit conversions.
//
// A reader works over one span of bytes, normally exactly one tag's body: a
// read past its end throws CqParseException(1), so no length field inside a
// tag can make the reader leave that tag. A writer appends to a byte vector.
#pragma once

#include <cmath>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "moviekit/Button.h"
#include "moviekit/CoreTypes.h"

// Twips (1/20 pixel) and 16.16 fixed point against the model's doubles.
// Values beyond 32 bits are held at the limit (NaN gives 0).
inline int32_t fnTruncToInt32(double v) {
  if (!(v == v)) return 0;
  if (v >= 2147483647.0) return INT32_MAX;
  if (v <= -2147483648.0) return INT32_MIN;
  return int32_t(std::trunc(v));
}
inline double fnTwipsToPixels(int64_t twips) { return double(twips) * 0.05; }
inline int32_t fnPixelsToTwips(double pixels) { return fnTruncToInt32(pixels * 20); }
inline double fnFixedToDouble(int64_t fixed) { return double(fixed) / 65536; }
inline int32_t fnDoubleToFixed(double value) { return fnTruncToInt32(value * 65536); }

// Bits needed to hold v as a signed field (0 for 0; one more for negative
// powers of two, as the format's writers have always done).
unsigned fnSignedBits(int64_t v);
// Bits needed to hold v unsigned, at least 1.
unsigned fnUnsignedBits(uint64_t v);

struct CqSRectTwips {
  int32_t m_nXMin = 0, m_nXMax = 0, m_nYMin = 0, m_nYMax = 0;
};

class CqSBitReader {
 public:
  explicit CqSBitReader(std::span<const uint8_t> bytes) : m_bytes(bytes) {}

  uint8_t fnReadU8();
  uint16_t fnReadU16();
  int16_t fnReadS16() { return int16_t(fnReadU16()); }
  uint32_t fnReadU32();
  uint32_t fnReadUB(unsigned n);
  int32_t fnReadSB(unsigned n);
  // Drops the unread bits of the current byte.
  void fnAlign() { m_nBitsLeft = 0; }

  CqSRectTwips fnReadRectTwips();
  CqRect2D fnReadRect();
  CqMatrix2D fnReadMatrix();
  CqSCxform fnReadCxform(bool alpha);
  CqColor fnReadRGB();
  CqColor fnReadRGBA();
  // Bytes up to a NUL (consumed); an unterminated string is an error.
  std::string fnReadString();
  // A view of the next n bytes (valid while the span is).
  std::span<const uint8_t> fnReadBytes(size_t n);
  std::vector<uint8_t> fnReadVector(size_t n) {
    auto s = fnReadBytes(n);
    return {s.begin(), s.end()};
  }
  std::vector<uint8_t> fnReadRest() { return fnReadVector(fnRemaining()); }
  void fnSkip(size_t n) { fnReadBytes(n); }

  size_t fnRemaining() const { return m_bytes.size() - m_nPos; }
  size_t fnGetPosition() const { return m_nPos; }

 private:
  [[noreturn]] static void fnThrowShort();
  std::span<const uint8_t> m_bytes;
  size_t m_nPos = 0;
  uint8_t m_byBits = 0;
  unsigned m_nBitsLeft = 0;
};

class CqSBitWriter {
 public:
  void fnWriteU8(uint8_t v) {
    fnFlushBits();
    m_bytes.push_back(v);
  }
  void fnWriteU16(uint32_t v);
  void fnWriteU32(uint32_t v);
  void fnWriteBytes(std::span<const uint8_t> bytes);
  // The bytes and one NUL.
  void fnWriteString(const std::string& s);
  // Appends the low n bits of v, most significant first.
  void fnWriteBits(int64_t v, unsigned n);
  // Pads the pending bits with zeros to a whole byte.
  void fnFlushBits();

  void fnWriteRectTwips(const CqSRectTwips& r);
  void fnWriteRect(const CqRect2D& r);
  void fnWriteMatrix(const CqMatrix2D& m);
  void fnWriteCxform(const CqSCxform& c, bool alpha);
  void fnWriteRGB(const CqColor& c);
  void fnWriteRGBA(const CqColor& c);

  // The bytes written (pending bits flushed).
  std::vector<uint8_t>& fnData() {
    fnFlushBits();
    return m_bytes;
  }
  size_t fnSize() const { return m_bytes.size(); }

 private:
  std::vector<uint8_t> m_bytes;
  uint32_t m_nBitBuffer = 0;
  unsigned m_nBitCount = 0;
};

// Appends a tag: the short header (code x 64 + length) for bodies up to 62
// bytes, else the long one; `forceLong` takes the long form always.
void fnAppendTag(std::vector<uint8_t>& out, uint16_t code, std::span<const uint8_t> body, bool forceLong = false);
