// A window of N consecutive scan lines of an image centred on a current row,
// for filters of 3 x 3 or 5 x 5 pixels that walk down an image one row at a
// time. Each step loads only the new bottom row; the others are reused by
// rotating a ring of read-only line copies. Rows above the top and below the
// bottom repeat the edge row.
//
// Built with start row s, the window is centred on row s + 1 after the
// first step and one row lower after each further one: to centre it on each
// row of an image of height h, build it with -1 and step h times. Call
// fnGotoNextLine before reading lines, and fetch the lines again after every
// step (a buffer stays valid for the life of the window, but may then hold
// another row). The image must outlive the window and keep its size.
#pragma once

#include <cstdint>
#include <memory>

class CqImage;
class CqImageLine;

class CqConvMask {
 public:
  // `lines` of at least 1 (else std::invalid_argument); an image without
  // pixels is refused the same way. Throws CqMemoryException when the
  // views cannot be had.
  CqConvMask(const CqImage& image, unsigned int lines, int start);
  virtual ~CqConvMask();
  CqConvMask(const CqConvMask&) = delete;
  CqConvMask& operator=(const CqConvMask&) = delete;

  // Moves the window one row down (the first call loads all its lines).
  // Throws CqMemoryException when a row copy cannot be had.
  void fnGotoNextLine();
  // The pixels of line i (0 at the top), in the image's format; null for a
  // line that does not exist or before the first step.
  unsigned char* fnGetLine(int i) const;
  // Lines 0 and 1 into l0 and l1, every later line into l2.
  void fnGetLine(unsigned char*& l0, unsigned char*& l1, unsigned char*& l2) const;
  // Lines 0 to 3 into l0 to l3, every later line into l4.
  void fnGetLine(unsigned char*& l0, unsigned char*& l1, unsigned char*& l2, unsigned char*& l3,
                 unsigned char*& l4) const;
  // The image row that line i shows.
  int fnGetLineCoord(int i) const;
  unsigned int fnGetLineCount() const { return m_nLines; }

 private:
  void fnStep();
  unsigned fnSlot(unsigned i) const { return unsigned((uint64_t(m_nTopSlot) + i) % m_nLines); }

  const CqImage* m_pImage;
  unsigned int m_nLines;
  int m_nCurLine;
  unsigned int m_nTopSlot = ~0u;
  bool m_bFirst = true;
  std::unique_ptr<CqImageLine[]> m_pLines;
};
