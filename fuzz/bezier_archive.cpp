// The 64-byte archive form of a cubic curve (eight little-endian doubles),
// and what a loaded curve is then asked to do: crossings, flattening and
// drawing, which must end and stay in bounds for any coordinates (not a
// number, infinite, huge). Curves reaching beyond 2^24 pixels are only
// crossed with vertical and horizontal lines and measured: their recursive
// work is bounded by the split depth, at a cost the unit tests cover, and
// would only slow the campaign.
#include <cmath>
#include <cstdint>
#include <span>

#include "corekit/Bezier.h"
#include "corekit/Color.h"
#include "corekit/Image.h"
#include "corekit/Polyline.h"
#include "platform/Archive.h"
#include "platform/Exceptions.h"
#include "platform/File.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The first byte chooses the line, the tolerance and the split point.
  if (size == 0) return 0;
  const uint8_t choice = data[0];
  CqMemFile file(std::span<const uint8_t>(data + 1, size - 1));
  CqCubicBezier2D curve;
  try {
    CqArchive ar(file, CqArchive::load);
    curve.fnSerialize(ar);
  } catch (const CqException&) {
    return 0;
  }
  double o[3], t[3];
  curve.fnIntersectX(choice, o[0], t[0], o[1], t[1], o[2], t[2]);
  curve.fnIntersectY(choice, o[0], t[0], o[1], t[1], o[2], t[2]);
  (void)curve.fnFindLength();
  const CqRect2D bound = curve.fnGetBoundRect();
  const double limit = std::ldexp(1.0, 24);
  if (!(bound.m_dLeft > -limit && bound.m_dTop > -limit && bound.m_dRight < limit && bound.m_dBottom < limit))
    return 0;
  curve.fnIntersectLine(CqLine2D(CqPoint2D(0.0, 0.0), CqPoint2D(64.0, 64.0)), t[0], t[1], t[2]);
  CqPolyline2D line;
  curve.fnTessellate(line, (choice & 3) ? 0.25 * (choice & 3) : 0.0);
  CqImage image(64, 64, 24);
  curve.fnRasterize(image, CqColor(0, 0, 0, 255));
  CqCubicBezier2D first, second;
  curve.fnSubdivide(choice / 255.0, first, second);
  return 0;
}
