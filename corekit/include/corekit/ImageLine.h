// A view of one scan line of an image.
//
// A memory-backed view copies the line out of its tiles into its own buffer,
// lets the caller read and change it there, and (when taken writable) writes
// it back when it moves to another line or is released. A memoryless view
// copies nothing and walks the pixels in place with a cursor. Views are
// associated by CqImage::fnAccessLine and belong to one thread.
#pragma once

#include <cstdint>
#include <memory>

#include "corekit/Color.h"

class CqTileMap;
class CqDC;

class CqImageLine {
 public:
  explicit CqImageLine(bool memoryless = false, bool lock = false) : m_bMemoryless(memoryless), m_bLockLine(lock) {}
  ~CqImageLine() { fnUnAssociate(); }
  CqImageLine(const CqImageLine&) = delete;
  CqImageLine& operator=(const CqImageLine&) = delete;

  bool fnIsMemoryless() const { return m_bMemoryless; }
  int fnGetRow() const { return m_nRow; }
  unsigned fnGetWidth() const { return m_nWidth; }
  unsigned fnGetRowBytes() const { return m_nRowBytes; }
  // The copy of the line (memory-backed views), in the image's format.
  uint8_t* fnGetBuffer() const { return m_pBuffer.get(); }
  // The cursor's pixel (memoryless views).
  uint8_t* fnGetPixel() const { return m_pCursor; }

  // Pixels of the copy (no bounds checks).
  CqColor fnGetPixelColor(int x) const;
  void fnSetPixelColor(int x, const CqColor& color);
  // Writes `count` pixels from `start`, limited to the line.
  void fnFillColor(const CqColor& color, unsigned start, unsigned count);
  // Mirrors the line (8 bits and more).
  void fnReverseLine();
  // Swaps red and blue of `count` pixels from `start` (24 and 32 bits; at 32
  // bits the four bytes are reversed); count ~0u means to the end.
  void fnReversePixel(int start, unsigned count);
  // 16-bit lines: between bitmap words and the image's layout.
  //   rgb565: swap the two bytes of each pixel;
  //   else toImage: 5-5-5 little-endian word to 5-6-5 high byte first;
  //   else: 5-6-5 to a 5-5-5 little-endian word.
  void fnReversePixel(bool rgb565, bool toImage);

  // Cursor over the associated line, in place.
  void fnStartSegment(int x);
  void fnSetPixel(uint8_t red, uint8_t green, uint8_t blue, uint8_t alpha);
  void fnNextPixel();

  // Puts `count` pixels of the copy from `start` on the device context at
  // (x, y) in the screen's format; false when that fails.
  bool fnDraw(CqDC* dc, int x, int y, int count, int start, bool unused = false);

  // Releases the line: a writable copy is written back, the buffer freed.
  void fnUnAssociate();
  // Writes the copy back into the tiles.
  void fnFlush();

 protected:
  void fnSetup(unsigned line, bool readOnly);
  void fnBlt8(uint8_t* destination, int start, int count);
  void fnBlt24(uint8_t* destination, int start, int count);
  void fnBlt32(uint8_t* destination, int start, int count);

 private:
  friend class CqTileMap;
  unsigned fnIndexOf(const CqColor& color) const;

  int m_nRow = -1;
  unsigned m_nWidth = 0;
  unsigned m_nBitsPerPixel = 0;
  unsigned m_nBytesPerPixel = 0;
  unsigned m_nRowBytes = 0;
  std::unique_ptr<uint8_t[]> m_pBuffer;
  unsigned m_nBufferSize = 0;
  CqTileMap* m_pTileMap = nullptr;
  bool m_bMemoryless = false;
  bool m_bLockLine = false;
  bool m_bReadOnly = true;
  int m_nCursorX = 0;
  int m_nCursorTile = 0;
  int m_nSegLeft = 0, m_nSegTop = 0;
  int m_nSegRight = 0;
  uint8_t* m_pCursor = nullptr;
};
