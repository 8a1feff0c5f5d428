// Flattening cubic curves. Goal: 100,000 random cubics at tolerance 0.25 in
// at most 1.5 times the time cairo_copy_path_flat takes on the same curves
// (BM_FlattenOurs against BM_FlattenCairo).
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "corekit/Bezier.h"
#include "corekit/Polyline.h"

#ifdef TAMSO_HAVE_CAIRO
#include <cairo.h>
#endif

namespace {

// Times flattening 100,000 random cubics at tolerance 0.25 through the curve's own tessellation
// and, when cairo is built in, through cairo_copy_path_flat. Both use one shared curve set and
// report a "segments" counter, so line counts can be compared as well as times.
constexpr int kCurves = 100000;
constexpr double kTolerance = 0.25;

// Built once; seed 42 gives both benchmarks the same curves, with coordinates in [0, 500).
const std::vector<CqCubicBezier2D>& fnCurves() {
  static const std::vector<CqCubicBezier2D> curves = [] {
    std::mt19937 rng(42);
    std::uniform_real_distribution<double> coord(0, 500);
    std::vector<CqCubicBezier2D> out;
    out.reserve(kCurves);
    for (int i = 0; i < kCurves; ++i) {
      const CqPoint2D p[4] = {{coord(rng), coord(rng)}, {coord(rng), coord(rng)}, {coord(rng), coord(rng)},
                              {coord(rng), coord(rng)}};
      out.emplace_back(p[0], p[1], p[2], p[3]);
    }
    return out;
  }();
  return curves;
}

void BM_FlattenOurs(benchmark::State& state) {
  const auto& curves = fnCurves();
  CqPolyline2D line;
  int64_t segments = 0;
  for (auto _ : state) {
    // Reset each pass, so the reported counter is one pass's total.
    segments = 0;
    for (const auto& c : curves) {
      c.fnTessellate(line, kTolerance);
      segments += line.fnGetNumberLine();
    }
    benchmark::DoNotOptimize(segments);
  }
  state.counters["segments"] = double(segments);
  state.SetItemsProcessed(state.iterations() * kCurves);
}
BENCHMARK(BM_FlattenOurs)->Unit(benchmark::kMillisecond);

#ifdef TAMSO_HAVE_CAIRO
void BM_FlattenCairo(benchmark::State& state) {
  const auto& curves = fnCurves();
  // A 4 x 4 surface serves only to give a context that holds the tolerance and the path.
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_A8, 4, 4);
  cairo_t* cr = cairo_create(surface);
  cairo_set_tolerance(cr, kTolerance);
  int64_t segments = 0;
  for (auto _ : state) {
    segments = 0;
    for (const auto& c : curves) {
      const auto& p = c.fnGetControlPoints();
      cairo_new_path(cr);
      cairo_move_to(cr, p[0].m_dX, p[0].m_dY);
      cairo_curve_to(cr, p[1].m_dX, p[1].m_dY, p[2].m_dX, p[2].m_dY, p[3].m_dX, p[3].m_dY);
      cairo_path_t* path = cairo_copy_path_flat(cr);
      // Each flat element (one move-to, then line-tos) takes two data entries, a header and a
      // point; a curve cut into 8 lines gives 9 elements and 18 entries, and 18 / 2 - 1 = 8
      // segments.
      segments += path->num_data / 2 - 1;
      cairo_path_destroy(path);
    }
    benchmark::DoNotOptimize(segments);
  }
  state.counters["segments"] = double(segments);
  state.SetItemsProcessed(state.iterations() * kCurves);
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
}
BENCHMARK(BM_FlattenCairo)->Unit(benchmark::kMillisecond);
#endif

}  // namespace
