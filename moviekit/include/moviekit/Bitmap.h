// Bitmap characters: the tag's bytes as read, and the decoded image.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "moviekit/Character.h"
#include "moviekit/CoreTypes.h"

class CqSBitReader;

class CqSBitmap : public CqSCharacter {
 public:
  enum Kind { lossless = 0, jpeg = 1, jpegSharedTables = 2 };
  // Largest pixel count decoded (w x h); larger bitmaps are refused.
  static constexpr uint64_t nMaxPixels = 64ull * 1024 * 1024;

  explicit CqSBitmap(int kind = lossless, uint16_t id = 0) : CqSCharacter(id), m_nKind(kind) {}
  CqSBitmap(const CqSBitmap& other);

  // Reads the body of DefineBitsLossless(2) (20/36), DefineBitsJPEG2 (21),
  // DefineBitsJPEG3 (35) or DefineBits (6, with the movie's tables).
  static std::unique_ptr<CqSBitmap> fnRead(CqSBitReader& in, int tagCode, const std::vector<uint8_t>* tables);
  // Decodes the held bytes into m_pImage (24 or 32 bits). Throws
  // CqParseException(1) on corrupt data; the bitmap keeps no image then.
  void fnDecode();

  std::unique_ptr<CqSCharacter> fnClone() const override { return std::make_unique<CqSBitmap>(*this); }
  void fnWrite(CqSSaver& saver) const override;

  int m_nKind;
  std::vector<uint8_t> m_bytes;  // compressed pixels or JPEG data
  bool m_bAlpha = false;
  std::unique_ptr<CqImage> m_pImage;
  uint16_t m_nWidth = 0, m_nHeight = 0;
  uint8_t m_byFormat = 0;          // lossless: 3 colour-mapped, 4 15-bit, 5 32-bit
  uint8_t m_byColorTableSize = 0;  // format 3: colours - 1
  std::vector<uint8_t> m_alpha;    // DefineBitsJPEG3's compressed alpha
  std::vector<uint8_t> m_tables;   // kind 2: the movie's JPEGTables body

 private:
  void fnDecodeLossless();
  void fnDecodeJpeg();
};

// Inflates zlib data into exactly `expected` bytes at most; throws
// CqParseException(1) on corrupt data. Returns the bytes produced.
std::vector<uint8_t> fnInflate(const std::vector<uint8_t>& input, size_t expected);
