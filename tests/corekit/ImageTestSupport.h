// Shared pieces of the image transform tests: a progress display that
// records its reports and aborts on demand, images held in swap files, test
// pictures, and the image peers (Pillow, ImageMagick).
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "../../corekit/TileMap.h"
#include "corekit/Image.h"
#include "corekit/ProgressDisplay.h"
#include "corekit/VMPolicy.h"

// Records every percentage; from report number `abortAt` on (counting from
// 0) the abort test says yes.
class CqTestDisplay : public CqProgressDisplay {
 public:
  explicit CqTestDisplay(long abortAt = -1) : CqProgressDisplay(false), m_nAbortAt(abortAt) {}
  void fnDrawStatus(unsigned int percent, bool* abort) override {
    m_reports.push_back(percent);
    CqProgressDisplay::fnDrawStatus(percent, abort);
  }
  bool fnIsAborted() const override { return m_nAbortAt >= 0 && long(m_reports.size()) > m_nAbortAt; }

  std::vector<unsigned> m_reports;
  long m_nAbortAt;
};

// While alive, every new block of the library goes into a swap file: the
// RAM budget is taken up, and given back exactly at the end.
class CqSwapOnly {
 public:
  CqSwapOnly() : m_pPolicy(q32GetVMPolicy()), m_nTaken(UINT32_MAX - m_pPolicy->fnGetMemUsed()) {
    m_pPolicy->fnConsumeRAM(m_nTaken);
  }
  ~CqSwapOnly() { m_pPolicy->fnReleaseRAM(m_nTaken); }
  CqSwapOnly(const CqSwapOnly&) = delete;
  CqSwapOnly& operator=(const CqSwapOnly&) = delete;

 private:
  CqVMPolicy* m_pPolicy;
  uint32_t m_nTaken;
};

// An image with its tile map in reach.
struct CqTestImage : CqImage {
  using CqImage::CqImage;
  CqTileMap* fnMap() const { return fnGetTileMap(); }
  bool fnIsSwapped() const { return fnGetTileMap()->m_hFile != -1; }
};

// All rows of an image, one after the other (row bytes each).
inline std::vector<uint8_t> fnAllRows(const CqImage& image) {
  std::vector<uint8_t> out(size_t(image.fnGetRowBytes()) * image.fnGetHeight());
  for (unsigned y = 0; y < image.fnGetHeight(); ++y) image.fnGetRow(y, out.data() + size_t(y) * image.fnGetRowBytes());
  return out;
}
inline void fnSetAllRows(CqImage& image, const std::vector<uint8_t>& rows) {
  for (unsigned y = 0; y < image.fnGetHeight(); ++y) image.fnSetRow(y, rows.data() + size_t(y) * image.fnGetRowBytes());
}

// A busy picture of every byte value (noise from a fixed seed).
inline std::vector<uint8_t> fnNoise(size_t n, uint32_t seed) {
  std::vector<uint8_t> out(n);
  for (uint8_t& b : out) seed = seed * 1664525u + 1013904223u, b = uint8_t(seed >> 24);
  return out;
}

// The peers: Debian's python3 with Pillow and ImageMagick's convert.
inline std::string fnPython() { return access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3"; }
inline std::string fnConvertTool() { return access("/usr/bin/convert", X_OK) == 0 ? "/usr/bin/convert" : "convert"; }
inline int fnRunQuiet(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()); }

// Writes `script` into `folder` as `name` and runs it with python3 and
// `args` (already quoted); throws when it fails.
inline void fnRunPython(const std::filesystem::path& folder, const std::string& name, const char* script,
                        const std::string& args) {
  std::ofstream(folder / name) << script;
  const std::string command = fnPython() + " '" + (folder / name).string() + "' " + args;
  if (fnRunQuiet(command) != 0) throw std::runtime_error("python3 failed: " + command);
}

// Binary PPM (P6, 8 bits) files, the exchange format with the peers.
inline void fnWritePpm(const std::filesystem::path& path, unsigned width, unsigned height, const std::vector<uint8_t>& rgb) {
  std::ofstream out(path, std::ios::binary);
  out << "P6\n" << width << " " << height << "\n255\n";
  out.write(reinterpret_cast<const char*>(rgb.data()), std::streamsize(rgb.size()));
}
inline std::vector<uint8_t> fnReadPpm(const std::filesystem::path& path, unsigned& width, unsigned& height) {
  std::ifstream in(path, std::ios::binary);
  std::string magic;
  unsigned maxval = 0;
  in >> magic >> width >> height >> maxval;
  in.get();
  if (magic != "P6" || maxval != 255) throw std::runtime_error("not an 8-bit P6 file: " + path.string());
  std::vector<uint8_t> rgb(size_t(width) * height * 3);
  in.read(reinterpret_cast<char*>(rgb.data()), std::streamsize(rgb.size()));
  if (!in) throw std::runtime_error("short P6 file: " + path.string());
  return rgb;
}

// A noise picture of w x h red, green, blue bytes, also written as a PPM file.
inline std::vector<uint8_t> fnNoisePpm(const std::filesystem::path& path, unsigned w, unsigned h, uint32_t seed) {
  std::vector<uint8_t> rgb = fnNoise(size_t(w) * h * 3, seed);
  fnWritePpm(path, w, h, rgb);
  return rgb;
}
