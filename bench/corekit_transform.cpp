// Speed of the image transforms, each against a reference in the same run
// ("ratio" = ours / reference, best of the iterations against Pillow's best
// of three, timed inside Python on the same picture):
//   BM_ResampleFiltered: 2560 x 1600 -> 1920 x 1200, 24 bits, against
//     Pillow's resize(LANCZOS): at most 1.5, aiming for 0.7.
//   On 4000 x 3000, 24 bits, each at most 1.5:
//   BM_QuarterTurn against transpose(ROTATE_90);
//   BM_Rotate30Bilinear against transform(AFFINE, BILINEAR) of the same size;
//   BM_BrightContrast and BM_Thresholding against point with a table;
//   BM_ConvMask3 (a 3-line window stepped down the image) against copying
//     each row out once.
// Needs /usr/bin/python3 with Pillow.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "corekit/ConvMask.h"
#include "corekit/Image.h"

namespace {

using Clock = std::chrono::steady_clock;
double fnSeconds(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

const std::filesystem::path& fnFolder() {
  static const std::filesystem::path dir = [] {
    auto d = std::filesystem::temp_directory_path() / ("tamso-bench-transform-" + std::to_string(getpid()));
    std::filesystem::create_directories(d);
    return d;
  }();
  return dir;
}

struct CqCleanup {
  ~CqCleanup() {
    std::error_code ec;
    std::filesystem::remove_all(fnFolder(), ec);
  }
} g_cleanup;

CqImage fnPicture(unsigned w, unsigned h) {
  CqImage image(w, h, 24);
  std::vector<uint8_t> row(image.fnGetRowBytes());
  for (unsigned y = 0; y < h; ++y) {
    for (size_t i = 0; i < row.size(); ++i) row[i] = uint8_t((i * 7 + y * 3) ^ (i >> 5));
    image.fnSetRow(y, row.data());
  }
  return image;
}

// The picture as a PPM file for Pillow.
std::filesystem::path fnPpm(const CqImage& image, const std::string& name) {
  const auto path = fnFolder() / name;
  if (std::filesystem::exists(path)) return path;
  std::ofstream out(path, std::ios::binary);
  out << "P6\n" << image.fnGetWidth() << " " << image.fnGetHeight() << "\n255\n";
  std::vector<uint8_t> row(image.fnGetRowBytes());
  for (unsigned y = 0; y < image.fnGetHeight(); ++y) {
    image.fnGetRow(y, row.data());
    out.write(reinterpret_cast<const char*>(row.data()), std::streamsize(row.size()));
  }
  return path;
}

// Pillow's best of three for one operation on the loaded picture; 0 when
// it did not run.
double fnPillow(const std::filesystem::path& picture, const std::string& operation) {
  const auto script = fnFolder() / "time.py";
  std::ofstream(script) << "import sys, time, math\nfrom PIL import Image\nim = Image.open(sys.argv[1])\nim.load()\n"
                           "op = eval('lambda im: ' + sys.argv[2])\nbest = 1e9\nfor _ in range(3):\n"
                           "    t = time.perf_counter()\n    op(im)\n    best = min(best, time.perf_counter() - t)\n"
                           "print(best)\n";
  double seconds = 0;
  const std::string command = "/usr/bin/python3 '" + script.string() + "' '" + picture.string() + "' \"" + operation + "\"";
  if (FILE* p = popen(command.c_str(), "r")) {
    if (std::fscanf(p, "%lf", &seconds) != 1) seconds = 0;
    pclose(p);
  }
  return seconds;
}

void fnReport(benchmark::State& state, double ours, double reference) {
  if (reference <= 0) {
    state.SkipWithError("the reference did not run");
    return;
  }
  state.counters["ours_s"] = ours;
  state.counters["reference_s"] = reference;
  state.counters["ratio"] = ours / reference;
}

const CqImage& fnBig() {
  static const CqImage image = fnPicture(4000, 3000);
  return image;
}

// Times `op` on a fresh copy of `source` per iteration; best of them.
template <class Op>
double fnTime(benchmark::State& state, const CqImage& source, Op op) {
  double best = 1e9;
  for (auto _ : state) {
    CqImage image(source);
    const auto start = Clock::now();
    op(image);
    const double t = fnSeconds(start);
    best = std::min(best, t);
    state.SetIterationTime(t);
  }
  return best;
}

void BM_ResampleFiltered(benchmark::State& state) {
  static const CqImage source = fnPicture(2560, 1600);
  const double pillow = fnPillow(fnPpm(source, "wqxga.ppm"), "im.resize((1920, 1200), Image.LANCZOS)");
  const double ours = fnTime(state, source, [](CqImage& i) { i.fnResample(1920u, 1200u, true); });
  fnReport(state, ours, pillow);
}
BENCHMARK(BM_ResampleFiltered)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

void BM_QuarterTurn(benchmark::State& state) {
  const double pillow = fnPillow(fnPpm(fnBig(), "big.ppm"), "im.transpose(Image.ROTATE_90)");
  const double ours = fnTime(state, fnBig(), [](CqImage& i) { i.fnRotate(90, CqColor(), nullptr, false); });
  fnReport(state, ours, pillow);
}
BENCHMARK(BM_QuarterTurn)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

void BM_Rotate30Bilinear(benchmark::State& state) {
  // Pillow makes the result of the same size with the same inverse map.
  CqImage probe(fnBig());
  CPoint origin(2000, 1500);
  probe.fnRotate(30, CqColor(), &origin, true);
  const double r = 30 * std::atan(1.0) * 4 / 180, c = std::cos(r), s = std::sin(r);
  char op[400];
  std::snprintf(op, sizeof op,
                "im.transform((%u, %u), Image.AFFINE, (%.17g, %.17g, %.17g, %.17g, %.17g, %.17g), Image.BILINEAR)",
                probe.fnGetWidth(), probe.fnGetHeight(), c, -s, -c * origin.x + s * origin.y + 2000, s, c,
                -s * origin.x - c * origin.y + 1500);
  const double pillow = fnPillow(fnPpm(fnBig(), "big.ppm"), op);
  const double ours = fnTime(state, fnBig(), [](CqImage& i) { i.fnRotate(30, CqColor(), nullptr, true); });
  fnReport(state, ours, pillow);
}
BENCHMARK(BM_Rotate30Bilinear)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_BrightContrast(benchmark::State& state) {
  const double pillow = fnPillow(fnPpm(fnBig(), "big.ppm"), "im.point([min(255, v + 40) for v in range(256)] * 3)");
  const double ours = fnTime(state, fnBig(), [](CqImage& i) { i.fnBrightContrast(30, 20, false); });
  fnReport(state, ours, pillow);
}
BENCHMARK(BM_BrightContrast)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

void BM_Thresholding(benchmark::State& state) {
  const double pillow = fnPillow(fnPpm(fnBig(), "big.ppm"), "im.point([0 if v < 128 else 255 for v in range(256)] * 3)");
  const double ours = fnTime(state, fnBig(), [](CqImage& i) { i.fnThresholding(128, false); });
  fnReport(state, ours, pillow);
}
BENCHMARK(BM_Thresholding)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

void BM_ConvMask3(benchmark::State& state) {
  const CqImage& image = fnBig();
  const unsigned h = image.fnGetHeight();
  // The reference: each row copied out of the tiles once.
  double reference = 1e9;
  std::vector<uint8_t> row(image.fnGetRowBytes());
  for (int i = 0; i < 3; ++i) {
    const auto start = Clock::now();
    for (unsigned y = 0; y < h; ++y) image.fnGetRow(y, row.data());
    benchmark::DoNotOptimize(row.data());
    reference = std::min(reference, fnSeconds(start));
  }
  double best = 1e9;
  for (auto _ : state) {
    const auto start = Clock::now();
    CqConvMask window(image, 3, -1);
    unsigned sum = 0;
    for (unsigned y = 0; y < h; ++y) {
      window.fnGotoNextLine();
      unsigned char *a, *b, *c;
      window.fnGetLine(a, b, c);
      sum += a[0] + b[1] + c[2];
    }
    benchmark::DoNotOptimize(sum);
    const double t = fnSeconds(start);
    best = std::min(best, t);
    state.SetIterationTime(t);
  }
  fnReport(state, best, reference);
}
BENCHMARK(BM_ConvMask3)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace
