// Reading and writing a large movie with its bitmaps left undecoded (time
// and peak memory), and decoding JPEG bitmaps against libjpeg-turbo's own
// decoding of the same data, side by side.
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>
#include <random>
#include <vector>

#include <jpeglib.h>

#include "BenchScratch.h"
#include "moviekit/Bitmap.h"
#include "moviekit/Movie.h"
#include "moviekit/Parser.h"
#include "moviekit/Saver.h"
#include "moviekit/Shape.h"

namespace {

using Bytes = std::vector<uint8_t>;

const std::filesystem::path& fnFolder() {
  static const CqBenchScratch folder("moviekit-bench");
  return folder.fnPath();
}

// A movie of about 100 MB: 1000 frames, each placing a shape filled with a
// JPEG bitmap of 100 KB (random bytes: never decoded here).
const std::filesystem::path& fnLargeMovie() {
  static const std::filesystem::path path = [] {
    CqSMovie movie;
    movie.fnSetSize(640, 480);
    std::mt19937 rng(1);
    for (uint16_t i = 0; i < 1000; ++i) {
      auto bitmap = std::make_unique<CqSBitmap>(CqSBitmap::jpeg, uint16_t(2 * i + 1));
      bitmap->m_bytes.resize(100 * 1024);
      for (auto& b : bitmap->m_bytes) b = uint8_t(rng());
      movie.fnSetCharacter(std::move(bitmap));
      auto shape = std::make_unique<CqSShape>(uint16_t(2 * i + 2), CqRect2D(0, 0, 640, 480));
      shape->fnStartGroup();
      CqSFillStyle fill;
      fill.m_nKind = CqSFillStyle::clippedBitmap;
      fill.m_nBitmapId = uint16_t(2 * i + 1);
      shape->m_groups[0].m_fills.push_back(fill);
      CqSPath& path = shape->fnAddPath(1, 0, 0);
      shape->fnAddStraight(path, CqPoint2D(0, 0), CqPoint2D(640, 0));
      shape->fnAddStraight(path, CqPoint2D(640, 0), CqPoint2D(640, 480));
      movie.fnSetCharacter(std::move(shape));
      auto list = std::make_unique<CqSRecordList>();
      auto place = std::make_unique<CqSPlaceObject>(2 * i + 2, 1);
      place->m_byFlags = CqSPlaceObject::hasCharacter | CqSPlaceObject::hasMatrix | (i ? CqSPlaceObject::move : 0);
      place->m_pMatrix = std::make_unique<CqMatrix2D>();
      list->push_back(std::move(place));
      movie.m_frames.push_back(std::move(list));
    }
    const auto file = fnFolder() / "large.swf";
    CqSSaver::fnSave(file, movie);
    return file;
  }();
  return path;
}

void BM_ReadLargeMovie(benchmark::State& state) {
  const auto& path = fnLargeMovie();
  for (auto _ : state) {
    CqSMovie movie;
    CqSParser parser;
    parser.fnSetDecodeBitmaps(false);
    parser.fnLoad(path, movie);
    benchmark::DoNotOptimize(movie.m_dictionary.size());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(std::filesystem::file_size(path)));
}
BENCHMARK(BM_ReadLargeMovie)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_WriteLargeMovie(benchmark::State& state) {
  const auto& path = fnLargeMovie();
  CqSMovie movie;
  CqSParser parser;
  parser.fnSetDecodeBitmaps(false);
  parser.fnLoad(path, movie);
  const auto target = fnFolder() / "written.swf";
  for (auto _ : state) CqSSaver::fnSave(target, movie);
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(std::filesystem::file_size(target)));
}
BENCHMARK(BM_WriteLargeMovie)->Unit(benchmark::kMillisecond)->UseRealTime();

// A 1024 x 768 photo-like JPEG made with libjpeg.
const Bytes& fnJpeg() {
  static const Bytes jpeg = [] {
    const int w = 1024, h = 768;
    std::vector<uint8_t> rgb(size_t(w) * h * 3);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        uint8_t* p = &rgb[(size_t(y) * w + x) * 3];
        p[0] = uint8_t(x * 255 / w), p[1] = uint8_t(y * 255 / h), p[2] = uint8_t((x ^ y) & 0xFF);
      }
    jpeg_compress_struct c;
    jpeg_error_mgr err;
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &out, &size);
    c.image_width = w;
    c.image_height = h;
    c.input_components = 3;
    c.in_color_space = JCS_RGB;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 85, TRUE);
    jpeg_start_compress(&c, TRUE);
    while (c.next_scanline < c.image_height) {
      JSAMPROW row = &rgb[size_t(c.next_scanline) * w * 3];
      jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    Bytes bytes(out, out + size);
    free(out);
    return bytes;
  }();
  return jpeg;
}

// libjpeg-turbo's own decoding into one new pixel buffer, 16 rows per call,
// as a plain libjpeg program does it (the buffer is not cleared first).
struct CqPixels {
  std::unique_ptr<uint8_t[]> m_pBytes;
  unsigned m_nWidth = 0, m_nHeight = 0;
};
CqPixels fnDecodeWithLibjpeg(const Bytes& jpeg) {
  jpeg_decompress_struct d;
  jpeg_error_mgr err;
  d.err = jpeg_std_error(&err);
  jpeg_create_decompress(&d);
  jpeg_mem_src(&d, jpeg.data(), jpeg.size());
  jpeg_read_header(&d, TRUE);
  d.out_color_space = JCS_RGB;
  jpeg_start_decompress(&d);
  CqPixels out;
  out.m_nWidth = d.output_width, out.m_nHeight = d.output_height;
  const size_t rowBytes = size_t(out.m_nWidth) * 3;
  out.m_pBytes.reset(new uint8_t[rowBytes * out.m_nHeight]);
  JSAMPROW rows[16];
  while (d.output_scanline < d.output_height) {
    const unsigned n = std::min(16u, d.output_height - d.output_scanline);
    for (unsigned i = 0; i < n; ++i) rows[i] = out.m_pBytes.get() + (d.output_scanline + i) * rowBytes;
    jpeg_read_scanlines(&d, rows, n);
  }
  jpeg_finish_decompress(&d);
  jpeg_destroy_decompress(&d);
  return out;
}

bool fnSamePixels(const CqImage* image, const CqPixels& theirs) {
  if (!image || image->fnGetWidth() != theirs.m_nWidth || image->fnGetHeight() != theirs.m_nHeight) return false;
  std::vector<uint8_t> row(size_t(theirs.m_nWidth) * 3);
  for (unsigned y = 0; y < theirs.m_nHeight; ++y) {
    image->fnGetRow(y, row.data());
    if (std::memcmp(row.data(), theirs.m_pBytes.get() + y * row.size(), row.size()) != 0) return false;
  }
  return true;
}

// A movie bitmap's decoding against libjpeg-turbo's: each iteration decodes
// the same JPEG once with each, the order alternating, each into a new image
// as a movie's bitmaps are; one unmeasured round warms both first. The two
// must give the same bytes. The counters give each side's mean time and their
// ratio; run pinned to one core (taskset -c N) and read the medians of the
// repetitions. Each side's time is the thread's CPU time, which the other
// processes of a loaded machine do not add to.
double fnThreadSeconds() {
  timespec t;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

void BM_DecodeJpegSideBySide(benchmark::State& state) {
  const Bytes& jpeg = fnJpeg();
  CqSBitmap bitmap(CqSBitmap::jpeg, 1);
  bitmap.m_bytes = jpeg;
  bitmap.fnDecode();
  CqPixels theirs = fnDecodeWithLibjpeg(jpeg);
  double oursSeconds = 0, theirSeconds = 0;
  int64_t round = 0;
  for (auto _ : state) {
    for (int side = 0; side < 2; ++side) {
      const bool oursNow = (side == 0) == (round % 2 == 0);
      const double start = fnThreadSeconds();
      if (oursNow) {
        bitmap.fnDecode();
        benchmark::DoNotOptimize(bitmap.m_pImage.get());
      } else {
        theirs = fnDecodeWithLibjpeg(jpeg);
        benchmark::DoNotOptimize(theirs.m_pBytes.get());
      }
      (oursNow ? oursSeconds : theirSeconds) += fnThreadSeconds() - start;
    }
    ++round;
  }
  if (!fnSamePixels(bitmap.m_pImage.get(), theirs)) {
    state.SkipWithError("the pixels differ");
    return;
  }
  state.counters["ours_ms"] = 1000 * oursSeconds / double(round);
  state.counters["libjpeg_ms"] = 1000 * theirSeconds / double(round);
  state.counters["ratio"] = oursSeconds / theirSeconds;
  state.SetBytesProcessed(int64_t(state.iterations()) * 2 * int64_t(jpeg.size()));
}
BENCHMARK(BM_DecodeJpegSideBySide)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(40)
    ->Repetitions(9)
    ->ReportAggregatesOnly(true);

// Loads the movie named by TAMSO_BENCH_LOAD_PEAK and prints how far the
// peak resident size rose above the resident size before, then ends: the
// benchmark runs itself again this way, so that no memory this process
// used before counts.
long fnKiloBytes(const char* field) {
  std::FILE* f = std::fopen("/proc/self/status", "r");
  char line[256];
  long value = 0;
  while (f && std::fgets(line, sizeof line, f))
    if (std::strncmp(line, field, std::strlen(field)) == 0) value = std::atol(line + std::strlen(field));
  if (f) std::fclose(f);
  return value;
}
[[maybe_unused]] const bool g_bLoadPeakChild = [] {
  const char* path = std::getenv("TAMSO_BENCH_LOAD_PEAK");
  if (!path) return false;
  if (std::FILE* f = std::fopen("/proc/self/clear_refs", "w")) {
    std::fputs("5", f);  // the peak starts again from here
    std::fclose(f);
  }
  const long before = fnKiloBytes("VmRSS:");
  CqSMovie movie;
  CqSParser parser;
  parser.fnSetDecodeBitmaps(false);
  parser.fnLoad(path, movie);
  std::printf("%ld\n", (fnKiloBytes("VmHWM:") - before) * 1024);
  std::fflush(stdout);
  std::_Exit(0);
}();

// Peak memory of loading the 100 MB movie (bitmaps undecoded) in a fresh
// process, against the file's size (goal: under 1.3).
void BM_LoadLargeMoviePeakMemory(benchmark::State& state) {
  const auto& path = fnLargeMovie();
  const double fileBytes = double(std::filesystem::file_size(path));
  char self[4096] = {};
  if (::readlink("/proc/self/exe", self, sizeof self - 1) <= 0) state.SkipWithError("no /proc/self/exe");
  double worst = 0;
  for (auto _ : state) {
    const std::string command = "TAMSO_BENCH_LOAD_PEAK='" + path.string() + "' '" + self + "'";
    std::FILE* child = ::popen(command.c_str(), "r");
    long grown = -1;
    if (!child || std::fscanf(child, "%ld", &grown) != 1) state.SkipWithError("the child failed");
    if (child) ::pclose(child);
    worst = std::max(worst, double(grown) / fileBytes);
  }
  state.counters["peak_per_file_size"] = worst;
}
BENCHMARK(BM_LoadLargeMoviePeakMemory)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
