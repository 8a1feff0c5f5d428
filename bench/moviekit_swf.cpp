// Reading and writing a large movie with its bitmaps left undecoded, and
// decoding JPEG bitmaps against libjpeg's own decoding of the same data.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <vector>

#include <jpeglib.h>

#include "moviekit/Bitmap.h"
#include "moviekit/Movie.h"
#include "moviekit/Parser.h"
#include "moviekit/Saver.h"
#include "moviekit/Shape.h"

namespace {

using Bytes = std::vector<uint8_t>;

const std::filesystem::path& fnFolder() {
  static const std::filesystem::path folder = [] {
    auto p = std::filesystem::temp_directory_path() / ("moviekit-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(p);
    return p;
  }();
  return folder;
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

// Both decoders produce a new image each time, as a movie's bitmaps do.
void BM_DecodeJpegLibjpeg(benchmark::State& state) {
  const Bytes& jpeg = fnJpeg();
  for (auto _ : state) {
    std::vector<uint8_t> pixels;
    jpeg_decompress_struct d;
    jpeg_error_mgr err;
    d.err = jpeg_std_error(&err);
    jpeg_create_decompress(&d);
    jpeg_mem_src(&d, jpeg.data(), jpeg.size());
    jpeg_read_header(&d, TRUE);
    d.out_color_space = JCS_RGB;
    jpeg_start_decompress(&d);
    pixels.resize(size_t(d.output_width) * d.output_height * 3);
    while (d.output_scanline < d.output_height) {
      JSAMPROW row = &pixels[size_t(d.output_scanline) * d.output_width * 3];
      jpeg_read_scanlines(&d, &row, 1);
    }
    jpeg_finish_decompress(&d);
    jpeg_destroy_decompress(&d);
    benchmark::DoNotOptimize(pixels.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(jpeg.size()));
}
BENCHMARK(BM_DecodeJpegLibjpeg)->Unit(benchmark::kMillisecond);

void BM_DecodeJpegBitmap(benchmark::State& state) {
  CqSBitmap bitmap(CqSBitmap::jpeg, 1);
  bitmap.m_bytes = fnJpeg();
  for (auto _ : state) {
    bitmap.fnDecode();
    benchmark::DoNotOptimize(bitmap.m_pImage.get());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bitmap.m_bytes.size()));
}
BENCHMARK(BM_DecodeJpegBitmap)->Unit(benchmark::kMillisecond);

}  // namespace
