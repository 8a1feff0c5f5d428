#include "corekit/ConvMask.h"

#include <algorithm>
#include <limits>
#include <new>
#include <stdexcept>

#include "corekit/Image.h"
#include "corekit/ImageLine.h"
#include "platform/Exceptions.h"

namespace {

// Row `row` limited to the image (in 64 bits: a window stepped far past
// the bottom keeps repeating the last row).
unsigned fnClampRow(int64_t row, unsigned height) { return unsigned(std::clamp<int64_t>(row, 0, int64_t(height) - 1)); }

}  // namespace

CqConvMask::CqConvMask(const CqImage& image, unsigned int lines, int start)
    : m_pImage(&image), m_nLines(lines), m_nCurLine(start) {
  if (lines == 0) throw std::invalid_argument("a scan-line window needs at least one line");
  if (image.fnIsEmpty() || image.fnGetHeight() == 0 || image.fnGetWidth() == 0)
    throw std::invalid_argument("a scan-line window needs an image with pixels");
  // Memory-backed, non-locking views: read-only copies of their rows.
  try {
    m_pLines.reset(new CqImageLine[lines]);
  } catch (const std::bad_alloc&) {
    throw CqMemoryException();
  }
}

CqConvMask::~CqConvMask() = default;

void CqConvMask::fnGotoNextLine() {
  try {
    fnStep();
  } catch (const std::bad_alloc&) {
    throw CqMemoryException();
  }
}

void CqConvMask::fnStep() {
  m_nTopSlot = unsigned((uint64_t(m_nTopSlot) + 1) % m_nLines);
  // Past the largest row the window stays where it is: it shows the last
  // row in every line by then.
  if (m_nCurLine < std::numeric_limits<int>::max()) ++m_nCurLine;
  const unsigned height = m_pImage->fnGetHeight();
  const int64_t top = int64_t(m_nCurLine) - m_nLines / 2;
  if (m_bFirst) {
    m_bFirst = false;
    for (unsigned i = 0; i < m_nLines; ++i) m_pImage->fnAccessLine(fnClampRow(top + i, height), &m_pLines[fnSlot(i)], true);
    return;
  }
  // The view that held the old top line now holds the bottom one.
  m_pImage->fnAccessLine(fnClampRow(top + m_nLines - 1, height), &m_pLines[fnSlot(m_nLines - 1)], true);
}

unsigned char* CqConvMask::fnGetLine(int i) const {
  if (m_bFirst || i < 0 || unsigned(i) >= m_nLines) return nullptr;
  return m_pLines[fnSlot(unsigned(i))].fnGetBuffer();
}

void CqConvMask::fnGetLine(unsigned char*& l0, unsigned char*& l1, unsigned char*& l2) const {
  unsigned char** refs[3] = {&l0, &l1, &l2};
  for (unsigned i = 0; i < m_nLines; ++i) *refs[std::min(i, 2u)] = fnGetLine(int(i));
}

void CqConvMask::fnGetLine(unsigned char*& l0, unsigned char*& l1, unsigned char*& l2, unsigned char*& l3,
                           unsigned char*& l4) const {
  unsigned char** refs[5] = {&l0, &l1, &l2, &l3, &l4};
  for (unsigned i = 0; i < m_nLines; ++i) *refs[std::min(i, 4u)] = fnGetLine(int(i));
}

int CqConvMask::fnGetLineCoord(int i) const {
  return int(fnClampRow(int64_t(i) + m_nCurLine - m_nLines / 2, m_pImage->fnGetHeight()));
}
