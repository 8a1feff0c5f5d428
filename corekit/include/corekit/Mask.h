// An image of 8-bit opacities (0 transparent, 255 opaque) with a position:
// its bound rectangle places pixel (0, 0) in the space of the image it
// applies to. Masks combine by union (saturating addition) and subtraction,
// each at its own position, and drive CqImage::fnMerge with MERGE_MASK.
#pragma once

#include <utility>

#include "corekit/Image.h"

class CqMask : public CqImage {
 public:
  CqMask() = default;
  CqMask(unsigned width, unsigned height);
  CqMask(const CqMask& other);
  CqMask(CqMask&& other) noexcept : CqImage(std::move(other)), m_rcBound(other.m_rcBound) {}
  ~CqMask() override = default;

  // An 8-bit grey-ramp image at (0, 0); pixel values are not defined.
  void fnAlloc(unsigned width, unsigned height);
  // Loads a bitmap resource as the mask. An 8-bit bitmap keeps its indexes
  // as opacities; any other depth becomes 8-bit grey levels. The depth
  // argument is not used.
  void fnLoad(int resourceId, unsigned bits) override;

  CRect fnGetBoundRect() const { return m_rcBound; }
  void fnSetPos(const CPoint& p);
  void fnOffsetPos(int dx, int dy);
  void fnOffsetPos(const CPoint& p) { fnOffsetPos(p.x, p.y); }

  CqMask& operator=(const CqMask& other);
  CqMask& operator=(CqMask&& other) noexcept {
    CqImage::operator=(std::move(other));
    m_rcBound = other.m_rcBound;
    return *this;
  }
  // Union (add) or subtraction of the other mask, in place. An empty other
  // mask changes nothing. Throws CqMemoryException with this mask unchanged.
  void fnMerge(const CqMask& other, bool add);
  CqMask& operator+=(const CqMask& other) { fnMerge(other, true); return *this; }
  CqMask& operator-=(const CqMask& other) { fnMerge(other, false); return *this; }
  CqMask operator+(const CqMask& other) const;
  CqMask operator-(const CqMask& other) const;

 private:
  CRect m_rcBound;
};
