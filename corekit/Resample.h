// The contribution tables of the filtered resampler. Internal to corekit.
#pragma once

#include <cstdint>
#include <vector>

// One source pixel of an output pixel and its weight.
struct CqContrib {
  int32_t m_nPixel;
  double m_dWeight;
};

// For each destination position of one axis, its contributors in order.
// Every entry has room for the same number of pairs.
struct CqContribTable {
  int m_nRoom = 0;
  std::vector<int> m_counts;
  std::vector<CqContrib> m_pairs;

  int fnCount(int i) const { return m_counts[size_t(i)]; }
  const CqContrib* fnEntry(int i) const { return m_pairs.data() + size_t(i) * size_t(m_nRoom); }
};

// The Mitchell-Netravali kernel (B = C = 1/3, support 2), evaluated in the
// grouping the tables are defined with.
double fnMitchell(double x);

// The table of `scale` (destination / source) for `destinationCount`
// positions over `sourceCount` pixels: destination position i samples at
// source position i / scale (no half-pixel shift); contributors past an end
// are mirrored (about the first pixel, or with the last one repeated) and,
// still outside, clamped to the edge pixel. Weights are renormalised when
// they do not sum to 1 within 1e-10. Throws CqMemoryException when the table
// would be too large.
CqContribTable fnBuildWeights(double scale, int destinationCount, int sourceCount);
