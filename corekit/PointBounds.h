// The bounding box of a run of points, as the curves and polylines keep it.
// Internal to corekit.
#pragma once

#include <algorithm>
#include <cfloat>
#include <span>

#include "corekit/Geometry.h"

// Starts from left = top = the largest double and right = bottom = its
// negative, so no points leave it inside out.
inline CqRect2D fnBoundOfPoints(std::span<const CqPoint2D> points) {
  CqRect2D r(DBL_MAX, DBL_MAX, -DBL_MAX, -DBL_MAX);
  for (const CqPoint2D& q : points) {
    r.m_dLeft = std::min(r.m_dLeft, q.m_dX);
    r.m_dTop = std::min(r.m_dTop, q.m_dY);
    r.m_dRight = std::max(r.m_dRight, q.m_dX);
    r.m_dBottom = std::max(r.m_dBottom, q.m_dY);
  }
  return r;
}
