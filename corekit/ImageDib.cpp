// Bitmap import and export: packed device-independent bitmaps in memory,
// bitmap resources and .bmp files.
//
// Nothing in a bitmap is trusted: the header size, the colour count, the
// masks and the row data are checked against the bytes there are before
// anything is allocated or read; RLE codes are bounded by the data and by the
// image; indexes past the colour table read as black. A bitmap that cannot be
// read throws CqResourceException and leaves the image as it was.
#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

#include "TileMap.h"
#include "corekit/Image.h"
#include "corekit/ImageLine.h"
#include "platform/Endian.h"
#include "platform/Exceptions.h"
#include "platform/File.h"
#include "platform/Files.h"
#include "platform/Gdi.h"

namespace {


[[noreturn]] void fnBad() { throw CqResourceException(); }

// A bitmap's header, checked, with where its parts lie.
struct CqDibLayout {
  uint32_t m_nWidth = 0, m_nHeight = 0;
  bool m_bTopDown = false;
  unsigned m_nBits = 0;
  uint32_t m_nCompression = 0;
  int32_t m_nXPels = 0, m_nYPels = 0;
  std::vector<RGBQUAD> m_table;
  uint32_t m_masks[4] = {0, 0, 0, 0};  // red, green, blue, alpha
  bool m_bHasAlphaMask = false;
  size_t m_nRowBytes = 0;       // padded to 4
  size_t m_nDefaultOffset = 0;  // header + masks + table
};

// Checks the header of `size` bytes at `p` (a packed bitmap or the part of a
// file after its file header).
CqDibLayout fnParseHeader(const uint8_t* p, size_t size) {
  CqDibLayout l;
  if (size < 4) fnBad();
  const uint32_t headerSize = fnLe32(p);
  if (headerSize == 12) {
    // The old core header: 16-bit sizes, 3-byte colour entries.
    if (size < 12) fnBad();
    l.m_nWidth = fnLe16(p + 4), l.m_nHeight = fnLe16(p + 6);
    l.m_nBits = fnLe16(p + 10);
    if (!l.m_nWidth || !l.m_nHeight || (l.m_nBits != 1 && l.m_nBits != 4 && l.m_nBits != 8 && l.m_nBits != 24))
      fnBad();
    const size_t entries = l.m_nBits <= 8 ? size_t(1) << l.m_nBits : 0;
    if ((size - 12) / 3 < entries) fnBad();
    for (size_t i = 0; i < entries; ++i) l.m_table.push_back({p[12 + 3 * i], p[13 + 3 * i], p[14 + 3 * i], 0});
    l.m_nDefaultOffset = 12 + 3 * entries;
  } else {
    if (headerSize < 40 || headerSize > size) fnBad();
    const int32_t width = int32_t(fnLe32(p + 4));
    const int32_t height = int32_t(fnLe32(p + 8));
    l.m_nBits = fnLe16(p + 14);
    l.m_nCompression = fnLe32(p + 16);
    l.m_nXPels = int32_t(fnLe32(p + 24)), l.m_nYPels = int32_t(fnLe32(p + 28));
    const uint32_t used = fnLe32(p + 32);
    if (width <= 0 || height == 0 || height == std::numeric_limits<int32_t>::min()) fnBad();
    l.m_nWidth = uint32_t(width);
    l.m_bTopDown = height < 0;
    l.m_nHeight = uint32_t(l.m_bTopDown ? -int64_t(height) : height);
    switch (l.m_nBits) {
      case 1: case 4: case 8: case 16: case 24: case 32: break;
      default: fnBad();
    }
    // Only what can be read: uncompressed rows, bit fields of 16 and 32
    // bits, RLE8 of 8-bit and RLE4 of 4-bit bottom-up bitmaps.
    const uint32_t c = l.m_nCompression;
    const bool ok = c == kBiRgb || (c == kBiBitfields && (l.m_nBits == 16 || l.m_nBits == 32)) ||
                    (c == kBiRle8 && l.m_nBits == 8 && !l.m_bTopDown) ||
                    (c == kBiRle4 && l.m_nBits == 4 && !l.m_bTopDown);
    if (!ok) fnBad();
    size_t offset = headerSize;
    if (c == kBiBitfields) {
      // A 40-byte header is followed by the three masks; larger headers
      // carry them (and the alpha mask from 56 bytes on) inside.
      const uint8_t* m = p + 40;
      if (headerSize == 40) {
        if (size - offset < 12) fnBad();
        offset += 12;
      } else if (headerSize < 52) {
        fnBad();
      }
      for (int i = 0; i < 3; ++i) l.m_masks[i] = fnLe32(m + 4 * i);
      if (headerSize >= 56) l.m_masks[3] = fnLe32(m + 12), l.m_bHasAlphaMask = true;
      if (!l.m_masks[0] && !l.m_masks[1] && !l.m_masks[2]) fnBad();
    }
    size_t entries = 0;
    if (l.m_nBits <= 8) {
      const size_t full = size_t(1) << l.m_nBits;
      if (used > 256) fnBad();
      entries = used ? used : full;
    } else if (used) {
      // Deep bitmaps may carry a table for palette displays; it is skipped.
      if (used > 65536) fnBad();
      entries = used;
    }
    if ((size - offset) / 4 < entries) fnBad();
    if (l.m_nBits <= 8) {
      const size_t keep = std::min(entries, size_t(1) << l.m_nBits);
      for (size_t i = 0; i < keep; ++i) {
        const uint8_t* q = p + offset + 4 * i;
        l.m_table.push_back({q[0], q[1], q[2], q[3]});
      }
    }
    l.m_nDefaultOffset = offset + 4 * entries;
  }
  l.m_nRowBytes = size_t(((uint64_t(l.m_nWidth) * l.m_nBits + 31) / 32) * 4);
  return l;
}

// Brings one bitmap row into the image's stored format.
class CqRowConverter {
 public:
  explicit CqRowConverter(const CqDibLayout& l) : m_l(l) {
    if (l.m_nCompression == kBiBitfields || l.m_bHasAlphaMask) {
      m_r = CqDibChannel(l.m_masks[0]), m_g = CqDibChannel(l.m_masks[1]), m_b = CqDibChannel(l.m_masks[2]);
      m_a = CqDibChannel(l.m_masks[3]);
    }
    if (l.m_nBits == 16) {
      if (l.m_nCompression != kBiBitfields) m_mode = k555;
      else if (l.m_masks[0] == 0xF800 && l.m_masks[1] == 0x07E0 && l.m_masks[2] == 0x001F) m_mode = k565;
      else if (l.m_masks[0] == 0x7C00 && l.m_masks[1] == 0x03E0 && l.m_masks[2] == 0x001F) m_mode = k555;
      else m_mode = kMasks;
    } else if (l.m_nBits == 32) {
      const bool standard = l.m_nCompression != kBiBitfields ||
                            (l.m_masks[0] == 0xFF0000 && l.m_masks[1] == 0xFF00 && l.m_masks[2] == 0xFF &&
                             (!l.m_bHasAlphaMask || l.m_masks[3] == 0xFF000000 || l.m_masks[3] == 0));
      m_mode = standard ? kReverse : kMasks;
    } else if (l.m_nBits == 24) {
      m_mode = kReverse;
    }
  }
  // `in` holds the row's (width x bits + 7) / 8 bytes; `out` gets the image row.
  void fnConvert(const uint8_t* in, uint8_t* out, unsigned width) const {
    const size_t bytes = (size_t(width) * m_l.m_nBits + 7) / 8;
    switch (m_mode) {
      case kCopy: std::memcpy(out, in, bytes); break;
      case kReverse:
        if (m_l.m_nBits == 24) {
          for (unsigned x = 0; x < width; ++x, in += 3, out += 3) out[0] = in[2], out[1] = in[1], out[2] = in[0];
        } else {
          for (unsigned x = 0; x < width; ++x, in += 4, out += 4)
            out[0] = in[3], out[1] = in[2], out[2] = in[1], out[3] = in[0];
        }
        break;
      case k565:
        for (unsigned x = 0; x < width; ++x, in += 2, out += 2) out[0] = in[1], out[1] = in[0];
        break;
      case k555:
        for (unsigned x = 0; x < width; ++x, in += 2, out += 2) {
          const unsigned w = in[0] | (in[1] << 8);
          const unsigned v = (((w >> 10) & 31) << 11) | (((w >> 5) & 31) << 6) | (w & 31);
          out[0] = uint8_t(v >> 8), out[1] = uint8_t(v);
        }
        break;
      case kMasks:
        for (unsigned x = 0; x < width; ++x) {
          const uint32_t v = m_l.m_nBits == 16 ? fnLe16(in + 2 * x) : fnLe32(in + 4 * x);
          const uint8_t r = m_r.fnGet(v), g = m_g.fnGet(v), b = m_b.fnGet(v);
          if (m_l.m_nBits == 16) {
            out[2 * x] = uint8_t((r & 0xF8) | (g >> 5));
            out[2 * x + 1] = uint8_t(((g << 3) & 0xE0) | (b >> 3));
          } else {
            out[4 * x] = m_l.m_bHasAlphaMask && m_l.m_masks[3] ? m_a.fnGet(v) : in[4 * x + 3];
            out[4 * x + 1] = r, out[4 * x + 2] = g, out[4 * x + 3] = b;
          }
        }
        break;
    }
  }

 private:
  enum Mode { kCopy, kReverse, k565, k555, kMasks };
  const CqDibLayout& m_l;
  Mode m_mode = kCopy;
  CqDibChannel m_r, m_g, m_b, m_a;
};

// Decodes RLE8 or RLE4 codes (bottom-up) into the image, bounded by the
// codes and by the image. The image holds index 0 where no code wrote.
void fnDecodeRle(CqImage& image, const uint8_t* codes, size_t size, bool rle4) {
  const unsigned width = image.fnGetWidth(), height = image.fnGetHeight();
  std::vector<uint8_t> row(image.fnGetRowBytes(), 0);
  for (unsigned r = 0; r < height; ++r) image.fnSetRow(r, row.data());
  int64_t y = int64_t(height) - 1;
  uint64_t x = 0;
  bool dirty = false;
  auto flush = [&] {
    if (!dirty) return;
    if (y >= 0 && y < int64_t(height)) image.fnSetRow(unsigned(y), row.data());
    std::fill(row.begin(), row.end(), 0);
    dirty = false;
  };
  auto put = [&](unsigned value) {
    if (x < width) {
      if (rle4) {
        const int s = (x & 1) ? 0 : 4;
        row[x >> 1] = uint8_t((row[x >> 1] & ~(15 << s)) | ((value & 15) << s));
      } else {
        row[x] = uint8_t(value);
      }
      dirty = true;
    }
    ++x;
  };
  size_t i = 0;
  while (y >= 0 && i + 1 < size) {
    const unsigned count = codes[i], value = codes[i + 1];
    i += 2;
    if (count) {
      // A run, cut at the right edge.
      const unsigned n = unsigned(std::min<uint64_t>(count, x < width ? width - x : 0));
      for (unsigned k = 0; k < n; ++k) put(rle4 ? (k & 1 ? value & 15 : value >> 4) : value);
      x += count - n;
      continue;
    }
    if (value == 0) {  // end of line
      flush();
      --y, x = 0;
    } else if (value == 1) {  // end of bitmap
      break;
    } else if (value == 2) {  // delta
      if (i + 1 >= size) break;
      const unsigned dx = codes[i], dy = codes[i + 1];
      i += 2;
      const uint64_t nx = x + dx;
      const int64_t ny = y - int64_t(dy);
      if (nx >= width || ny < 0) continue;  // outside: ignored
      if (dy) {
        flush();
        y = ny;
      }
      x = nx;
    } else {  // absolute run of `value` pixels
      const size_t bytes = rle4 ? (value + 1) / 2 : value;
      const size_t padded = (bytes + 1) & ~size_t(1);
      if (size - i < bytes) break;  // truncated codes
      for (unsigned k = 0; k < value; ++k) put(rle4 ? (k & 1 ? codes[i + k / 2] & 15 : codes[i + k / 2] >> 4) : codes[i + k]);
      i += std::min(padded, size - i);
    }
  }
  flush();
}

}  // namespace

void CqImage::fnReadDib(const uint8_t* data, size_t size, size_t rowsOffset) {
  const CqDibLayout l = fnParseHeader(data, size);
  const size_t offset = rowsOffset == kDefaultRowsOffset ? l.m_nDefaultOffset : rowsOffset;
  if (offset > size) fnBad();
  const bool rle = l.m_nCompression == kBiRle8 || l.m_nCompression == kBiRle4;
  // Uncompressed rows must all be there before any memory is taken.
  if (!rle && (size - offset) / l.m_nRowBytes < l.m_nHeight) fnBad();
  // Run-length codes reach at most 255 x 255 pixels per 4 bytes (a delta);
  // a large picture that its codes cannot cover is a decompression bomb.
  constexpr uint64_t kBombPixels = 89478485;
  const uint64_t pixels = uint64_t(l.m_nWidth) * l.m_nHeight;
  if (rle && pixels > kBombPixels && pixels / 16384 > size - offset) fnBad();
  // The new image is built aside and swapped in only when complete.
  CqImage image;
  image.fnAlloc(l.m_nWidth, l.m_nHeight, l.m_nBits, l.m_table.empty() ? nullptr : l.m_table.data(),
                unsigned(l.m_table.size()));
  if (rle) {
    fnDecodeRle(image, data + offset, size - offset, l.m_nCompression == kBiRle4);
  } else if (l.m_nBits >= 8) {
    // Each row converted straight into the tiles it crosses.
    const CqRowConverter convert(l);
    const size_t inPixel = l.m_nBits / 8;
    for (unsigned y = 0; y < l.m_nHeight; ++y) {
      const unsigned source = l.m_bTopDown ? y : l.m_nHeight - 1 - y;
      const uint8_t* in = data + offset + size_t(source) * l.m_nRowBytes;
      image.m_pTileMap->fnForRowSpan(y, 0, l.m_nWidth, [&](uint8_t* p, unsigned n) {
        convert.fnConvert(in, p, n);
        in += n * inPixel;
      });
    }
  } else {
    const CqRowConverter convert(l);
    std::vector<uint8_t> row(image.fnGetRowBytes());
    for (unsigned y = 0; y < l.m_nHeight; ++y) {
      const unsigned source = l.m_bTopDown ? y : l.m_nHeight - 1 - y;
      convert.fnConvert(data + offset + size_t(source) * l.m_nRowBytes, row.data(), l.m_nWidth);
      image.fnSetRow(y, row.data());
    }
  }
  fnSetBuf(std::move(image.m_pTileMap));
}

void CqImage::fnLoad(int resourceId, unsigned bits) {
  const auto res = fnFindBitmapResource(unsigned(resourceId) & 0xFFFF);
  if (!res) throw CqResourceException();
  fnReadDib(res->data(), res->size(), kDefaultRowsOffset);
  if (bits) fnConvert(bits, true, nullptr);
}

CqImage& CqImage::operator=(const BITMAPINFOHEADER* dib) {
  if (!dib) throw CqResourceException();
  // The block is the caller's own packed bitmap: its extent is what the
  // header says (header, masks, table, then rows or biSizeImage code bytes).
  const uint8_t* p = reinterpret_cast<const uint8_t*>(dib);
  const uint32_t headerSize = dib->biSize;
  if (headerSize < 40 || headerSize > 4096) throw CqResourceException();
  // The most the header parts can need: masks and a table (a deep bitmap's
  // optional table may hold more than 256 entries).
  const size_t extent = headerSize + 12 + size_t(std::clamp<uint32_t>(dib->biClrUsed, 256, 65536)) * 4;
  const uint64_t rowBytes = ((uint64_t(uint32_t(std::max<LONG>(dib->biWidth, 0))) * dib->biBitCount + 31) / 32) * 4;
  const uint64_t height = dib->biHeight < 0 ? -int64_t(dib->biHeight) : dib->biHeight;
  const CqDibLayout l = fnParseHeader(p, extent);
  uint64_t total = l.m_nDefaultOffset;
  if (dib->biCompression == kBiRle8 || dib->biCompression == kBiRle4) {
    if (!dib->biSizeImage) throw CqResourceException();
    total += dib->biSizeImage;
  } else {
    total += rowBytes * height;
  }
  if (total > std::numeric_limits<uint32_t>::max()) throw CqResourceException();
  fnReadDib(p, size_t(total), kDefaultRowsOffset);
  m_nXResolution = unsigned(dib->biXPelsPerMeter);
  m_nYResolution = unsigned(dib->biYPelsPerMeter);
  return *this;
}

void CqImage::fnLoadDib(const void* data, size_t size) {
  if (!data) throw CqResourceException();
  const uint8_t* p = static_cast<const uint8_t*>(data);
  fnReadDib(p, size, kDefaultRowsOffset);
  if (size >= 40 && fnLe32(p) >= 40) {
    m_nXResolution = fnLe32(p + 24);
    m_nYResolution = fnLe32(p + 28);
  }
}

void CqImage::fnLoadBitmapFile(const std::filesystem::path& path) {
  std::vector<uint8_t> file;
  {
    CqFile in(path, CqFile::modeRead);
    const uint64_t length = in.fnGetLength();
    if (length > std::numeric_limits<uint32_t>::max()) throw CqResourceException();
    try {
      file.resize(size_t(length));
    } catch (const std::bad_alloc&) {
      throw CqMemoryException();
    }
    if (in.fnRead(file.data(), file.size()) != file.size()) throw CqResourceException();
  }
  if (file.size() < 14 + 12 || file[0] != 'B' || file[1] != 'M') throw CqResourceException();
  const uint8_t* dib = file.data() + 14;
  const size_t size = file.size() - 14;
  const CqDibLayout l = fnParseHeader(dib, size);
  // Rows start where the file header says (writers may leave a gap after the
  // table); an offset inside the header parts is not believed.
  const uint32_t offBits = fnLe32(file.data() + 10);
  size_t offset = l.m_nDefaultOffset;
  if (offBits >= 14 + l.m_nDefaultOffset && offBits <= file.size()) offset = offBits - 14;
  fnReadDib(dib, size, offset);
  if (fnLe32(dib) >= 40) {
    m_nXResolution = fnLe32(dib + 24);
    m_nYResolution = fnLe32(dib + 28);
  }
}

namespace {

// Entries of the exported colour table: an indexed image given no table
// still writes one (black), since a count of 0 tells readers "all of them".
size_t fnExportEntries(unsigned bits, unsigned colors) {
  if (bits > 8) return 0;
  return colors ? colors : size_t(1) << bits;
}

// Bytes between the 40-byte header and the rows of an exported bitmap.
size_t fnExportTableBytes(unsigned bits, unsigned colors) {
  return bits == 16 ? 12 : fnExportEntries(bits, colors) * 4;
}

}  // namespace

std::vector<uint8_t> CqImage::fnSaveDib() const {
  if (!m_pTileMap) throw CqResourceException();
  const CqTileMap& m = *m_pTileMap;
  const uint64_t rowBytes = ((uint64_t(m_nWidth) * m_nBitCount + 31) / 32) * 4;
  const size_t tableBytes = fnExportTableBytes(m_nBitCount, m_nColors);
  const uint64_t total = 40 + tableBytes + rowBytes * m_nHeight;
  if (total > std::numeric_limits<uint32_t>::max()) throw CqMemoryException();
  std::vector<uint8_t> out;
  try {
    out.assign(size_t(total), 0);
  } catch (const std::bad_alloc&) {
    throw CqMemoryException();
  }
  uint8_t* h = out.data();
  fnPut32(h, 40);
  fnPut32(h + 4, m_nWidth);
  fnPut32(h + 8, m_nHeight);
  fnPut16(h + 12, 1);
  fnPut16(h + 14, uint16_t(m_nBitCount));
  uint8_t* q = h + 40;
  if (m_nBitCount <= 8) {
    const size_t entries = fnExportEntries(m_nBitCount, m_nColors);
    fnPut32(h + 32, entries == (size_t(1) << m_nBitCount) ? 0 : uint32_t(entries));
    for (const RGBQUAD& e : m.m_pPalette) *q++ = e.rgbBlue, *q++ = e.rgbGreen, *q++ = e.rgbRed, *q++ = e.rgbReserved;
    q = h + 40 + tableBytes;
  } else if (m_nBitCount == 16) {
    fnPut32(h + 16, kBiBitfields);
    fnPut32(q, 0xF800), fnPut32(q + 4, 0x07E0), fnPut32(q + 8, 0x001F);
    q += 12;
  }
  std::vector<uint8_t> row(m_nRowBytes);
  for (unsigned y = 0; y < m_nHeight; ++y) {
    uint8_t* d = q + size_t(m_nHeight - 1 - y) * rowBytes;
    m.fnReadRow(y, row.data());
    const uint8_t* s = row.data();
    switch (m_nBitCount) {
      case 16:
        for (unsigned x = 0; x < m_nWidth; ++x, s += 2, d += 2) d[0] = s[1], d[1] = s[0];
        break;
      case 24:
        for (unsigned x = 0; x < m_nWidth; ++x, s += 3, d += 3) d[0] = s[2], d[1] = s[1], d[2] = s[0];
        break;
      case 32:
        for (unsigned x = 0; x < m_nWidth; ++x, s += 4, d += 4) d[0] = s[3], d[1] = s[2], d[2] = s[1], d[3] = s[0];
        break;
      default: std::memcpy(d, s, m_nRowBytes);
    }
  }
  return out;
}

CqImage::operator BITMAPINFOHEADER*() const {
  const std::vector<uint8_t> dib = fnSaveDib();
  void* block = ::operator new(dib.size(), std::nothrow);
  if (!block) throw CqMemoryException();
  std::memcpy(block, dib.data(), dib.size());
  return static_cast<BITMAPINFOHEADER*>(block);
}

void CqImage::fnSaveBitmapFile(const std::filesystem::path& path) const {
  const std::vector<uint8_t> dib = fnSaveDib();
  const size_t tableBytes = fnExportTableBytes(m_nBitCount, m_nColors);
  std::vector<uint8_t> file(14);
  file[0] = 'B', file[1] = 'M';
  fnPut32(file.data() + 2, uint32_t(14 + dib.size()));
  fnPut32(file.data() + 10, uint32_t(14 + 40 + tableBytes));
  file.insert(file.end(), dib.begin(), dib.end());
  // The old file or the whole new one, never half of it.
  if (!fnWriteFileAtomic(path, file)) throw CqFileException(CqFileException::genericException, path);
}
