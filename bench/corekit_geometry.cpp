// Mapping points through an affine matrix. Goal: at least 200 million points
// a second (items_per_second of BM_MapPoints).
#include <benchmark/benchmark.h>

#include <vector>

#include "corekit/Matrix2D.h"

namespace {

// Times mapping ten million points in place through one affine matrix, and transforming copies of
// 100,000 rectangles through a matrix given fnRotate(30).
constexpr size_t kPoints = 10'000'000;

void BM_MapPoints(benchmark::State& state) {
  std::vector<CqPoint2D> points(kPoints);
  // A grid 4000 points wide: point 4001 starts at (1, 1).
  for (size_t i = 0; i < kPoints; ++i) points[i] = CqPoint2D(static_cast<double>(i % 4000), static_cast<double>(i / 4000));
  CqMatrix2D m(CqPoint2D(100.0, 50.0), 1.5, 0.75, 30, 10, -20);
  for (auto _ : state) {
    // Points are mapped in place, so each pass maps the previous pass's output; the two calls
    // after it keep the stores from being dropped.
    for (auto& p : points) p.fnTransform(m);
    benchmark::DoNotOptimize(points.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kPoints));
}
BENCHMARK(BM_MapPoints)->Unit(benchmark::kMillisecond);

void BM_TransformRects(benchmark::State& state) {
  std::vector<CqRect2D> rects(100000, CqRect2D(0, 0, 10, 20));
  CqMatrix2D m;
  m.fnRotate(30);
  for (auto _ : state) {
    for (auto& r : rects) {
      CqRect2D copy(r);
      copy.fnTransform(m);
      benchmark::DoNotOptimize(copy);
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * rects.size()));
}
BENCHMARK(BM_TransformRects);

}  // namespace
