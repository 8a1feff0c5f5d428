#include "moviekit/Bitmap.h"

#include <zlib.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>

#include <jpeglib.h>

#include "moviekit/BitStream.h"
#include "moviekit/ParseException.h"
#include "moviekit/Saver.h"

namespace {

[[noreturn]] void fnThrowCorrupt(const char* detail) { throw CqParseException(CqParseException::notMovie, detail); }

// zlib never expands more than about 1032:1; a claimed size beyond that
// cannot come from the data and is refused before anything is allocated.
void fnCheckPlausible(uint64_t pixels, uint64_t expected, size_t compressed) {
  if (pixels > CqSBitmap::nMaxPixels) fnThrowCorrupt("bitmap too large");
  if (expected > uint64_t(compressed) * 1040 + 1024) fnThrowCorrupt("bitmap larger than its data");
}

}  // namespace

std::vector<uint8_t> fnInflate(const std::vector<uint8_t>& input, size_t expected) {
  std::vector<uint8_t> out(expected);
  z_stream zs{};
  if (inflateInit(&zs) != Z_OK) fnThrowCorrupt("zlib failed");
  zs.next_in = const_cast<Bytef*>(input.data());
  zs.next_out = out.data();
  size_t inLeft = input.size(), outLeft = out.size();
  bool ok = true;
  // zlib's counters are 32-bit: large buffers go in pieces.
  for (;;) {
    if (zs.avail_in == 0 && inLeft > 0) {
      zs.avail_in = uInt(std::min<size_t>(inLeft, 1u << 30));
      inLeft -= zs.avail_in;
    }
    if (zs.avail_out == 0 && outLeft > 0) {
      zs.avail_out = uInt(std::min<size_t>(outLeft, 1u << 30));
      outLeft -= zs.avail_out;
    }
    if (zs.avail_in == 0 || zs.avail_out == 0) break;  // input used up or output full
    const int rc = inflate(&zs, Z_NO_FLUSH);
    if (rc == Z_STREAM_END) break;
    if (rc != Z_OK) {
      ok = false;
      break;
    }
  }
  if (inflateEnd(&zs) != Z_OK || !ok) fnThrowCorrupt("corrupt compressed bitmap data");
  return out;
}

CqSBitmap::CqSBitmap(const CqSBitmap& other)
    : CqSCharacter(other),
      m_nKind(other.m_nKind),
      m_bytes(other.m_bytes),
      m_bAlpha(other.m_bAlpha),
      m_pImage(other.m_pImage ? std::make_unique<CqImage>(*other.m_pImage) : nullptr),
      m_nWidth(other.m_nWidth),
      m_nHeight(other.m_nHeight),
      m_byFormat(other.m_byFormat),
      m_byColorTableSize(other.m_byColorTableSize),
      m_alpha(other.m_alpha),
      m_tables(other.m_tables) {}

std::unique_ptr<CqSBitmap> CqSBitmap::fnRead(CqSBitReader& in, int tagCode, const std::vector<uint8_t>* tables) {
  std::unique_ptr<CqSBitmap> bitmap;
  const uint16_t id = in.fnReadU16();
  switch (tagCode) {
    case 20:
    case 36:
      bitmap = std::make_unique<CqSBitmap>(lossless, id);
      bitmap->m_bAlpha = tagCode == 36;
      bitmap->m_byFormat = in.fnReadU8();
      bitmap->m_nWidth = in.fnReadU16();
      bitmap->m_nHeight = in.fnReadU16();
      if (bitmap->m_byFormat == 3) bitmap->m_byColorTableSize = in.fnReadU8();
      bitmap->m_bytes = in.fnReadRest();
      break;
    case 21:
      bitmap = std::make_unique<CqSBitmap>(jpeg, id);
      bitmap->m_bytes = in.fnReadRest();
      break;
    case 35: {
      bitmap = std::make_unique<CqSBitmap>(jpeg, id);
      bitmap->m_bAlpha = true;
      const uint32_t offset = in.fnReadU32();
      bitmap->m_bytes = in.fnReadVector(offset);
      bitmap->m_alpha = in.fnReadRest();
      break;
    }
    case 6:
      if (!tables) fnThrowCorrupt("DefineBits without JPEGTables");
      bitmap = std::make_unique<CqSBitmap>(jpegSharedTables, id);
      bitmap->m_bytes = in.fnReadRest();
      bitmap->m_tables = *tables;
      break;
    default:
      fnThrowCorrupt("not a bitmap tag");
  }
  return bitmap;
}

void CqSBitmap::fnDecode() {
  m_pImage.reset();
  if (m_nKind == lossless)
    fnDecodeLossless();
  else
    fnDecodeJpeg();
}

void CqSBitmap::fnDecodeLossless() {
  const uint64_t w = m_nWidth, h = m_nHeight;
  uint64_t expected = 0;
  const uint64_t colors = uint64_t(m_byColorTableSize) + 1;
  const uint64_t paddedIndexRow = (w + 3) & ~uint64_t(3);
  switch (m_byFormat) {
    case 3: expected = paddedIndexRow * h + colors * (m_bAlpha ? 4 : 3) + 1; break;
    case 4: expected = m_bAlpha ? w * h * 4 + 1 : 2 * ((w + 1) & ~uint64_t(1)) * h + 1; break;
    case 5: expected = w * h * 4 + 1; break;
    default: fnThrowCorrupt("unknown lossless bitmap format");
  }
  if (w == 0 || h == 0) return;  // nothing to show; the bytes stay for writing
  fnCheckPlausible(w * h, expected, m_bytes.size());
  const std::vector<uint8_t> data = fnInflate(m_bytes, size_t(expected));
  auto image = std::make_unique<CqImage>();
  image->fnAlloc(unsigned(w), unsigned(h), m_bAlpha ? 32 : 24);
  auto put = [&](unsigned x, unsigned y, uint8_t a, uint8_t r, uint8_t g, uint8_t b) {
    uint8_t* p = image->fnGetPixelAddr(int(x), int(y));
    if (m_bAlpha) {
      p[0] = a, p[1] = r, p[2] = g, p[3] = b;
    } else {
      p[0] = r, p[1] = g, p[2] = b;
    }
  };
  if (m_byFormat == 3) {
    const size_t entry = m_bAlpha ? 4 : 3;
    const uint8_t* table = data.data();
    const uint8_t* rows = table + colors * entry;
    for (unsigned y = 0; y < h; ++y)
      for (unsigned x = 0; x < w; ++x) {
        const unsigned index = rows[y * paddedIndexRow + x];
        if (index >= colors) {
          put(x, y, 0, 0, 0, 0);  // an index beyond the table: transparent black
          continue;
        }
        const uint8_t* c = table + index * entry;
        put(x, y, m_bAlpha ? c[3] : 255, c[0], c[1], c[2]);
      }
  } else if (m_byFormat == 4 && !m_bAlpha) {
    const uint64_t rowBytes = 2 * ((w + 1) & ~uint64_t(1));
    auto widen = [](unsigned v) { return uint8_t(v << 3 | v >> 2); };
    for (unsigned y = 0; y < h; ++y)
      for (unsigned x = 0; x < w; ++x) {
        const uint8_t* p = data.data() + y * rowBytes + x * 2;
        const unsigned v = unsigned(p[0]) << 8 | p[1];
        put(x, y, 255, widen(v >> 10 & 31), widen(v >> 5 & 31), widen(v & 31));
      }
  } else {
    for (unsigned y = 0; y < h; ++y)
      for (unsigned x = 0; x < w; ++x) {
        const uint8_t* p = data.data() + (y * w + x) * 4;
        put(x, y, m_bAlpha ? p[0] : 255, p[1], p[2], p[3]);
      }
  }
  m_pImage = std::move(image);
}

namespace {

// libjpeg leaves through error_exit by longjmp back into fnJpegRun.
struct CqJpegError {
  jpeg_error_mgr m_mgr;
  jmp_buf m_jump;
};

void fnJpegErrorExit(j_common_ptr cinfo) { longjmp(reinterpret_cast<CqJpegError*>(cinfo->err)->m_jump, 1); }
void fnJpegMessage(j_common_ptr) {}

// The memory source: the whole block at once; past its end an EOI marker,
// so a truncated image ends instead of reading beyond the block.
const JOCTET gEoi[2] = {0xFF, JPEG_EOI};
void fnSrcInit(j_decompress_ptr) {}
boolean fnSrcFill(j_decompress_ptr cinfo) {
  cinfo->src->next_input_byte = gEoi;
  cinfo->src->bytes_in_buffer = 2;
  return TRUE;
}
void fnSrcSkip(j_decompress_ptr cinfo, long count) {
  if (count <= 0) return;
  jpeg_source_mgr* src = cinfo->src;
  if (size_t(count) > src->bytes_in_buffer)
    fnSrcFill(cinfo);
  else
    src->next_input_byte += count, src->bytes_in_buffer -= size_t(count);
}
void fnSrcTerm(j_decompress_ptr) {}

void fnSetSource(jpeg_source_mgr& src, const uint8_t* data, size_t size) {
  // SWF writers put an empty stream (FF D9 FF D8) before the real data.
  if (size >= 4 && data[0] == 0xFF && data[1] == 0xD9 && data[2] == 0xFF && data[3] == 0xD8) data += 4, size -= 4;
  src.next_input_byte = data;
  src.bytes_in_buffer = size;
}

struct CqJpegJob {
  const uint8_t* m_pTables = nullptr;
  size_t m_nTables = 0;
  const uint8_t* m_pData = nullptr;
  size_t m_nData = 0;
  bool m_bAlpha = false;
  const std::vector<uint8_t>* m_pAlphaZ = nullptr;
  std::vector<uint8_t> m_alpha;
  std::unique_ptr<CqImage> m_pImage;
  const char* m_pszError = nullptr;
};

// Sizes the image once the header is known; C++ exceptions leave through
// here before libjpeg holds anything that needs unwinding.
void fnJpegPrepare(CqJpegJob& job, unsigned w, unsigned h) {
  const uint64_t pixels = uint64_t(w) * h;
  fnCheckPlausible(pixels, 0, 0);
  // Even a one-colour JPEG needs a few bits per 8 x 8 block: a header that
  // claims far more pixels than its data can describe is refused.
  if (pixels > uint64_t(job.m_nData + job.m_nTables) * 400 + 65536) fnThrowCorrupt("JPEG larger than its data");
  if (job.m_bAlpha) {
    fnCheckPlausible(pixels, pixels, job.m_pAlphaZ->size());
    job.m_alpha = fnInflate(*job.m_pAlphaZ, size_t(pixels));
  }
  job.m_pImage = std::make_unique<CqImage>();
  job.m_pImage->fnAlloc(w, h, job.m_bAlpha ? 32 : 24);
}

// Puts a decoded row into the image a tile's part at a time (pixels are
// contiguous only within a tile).
void fnJpegRow(CqJpegJob& job, const uint8_t* row, unsigned y, unsigned w) {
  CqImage& image = *job.m_pImage;
  const unsigned tileWidth = std::max(1, int(image.fnGetMaxTileSize().cx));
  const uint8_t* alpha = job.m_bAlpha ? job.m_alpha.data() + size_t(y) * w : nullptr;
  for (unsigned x = 0; x < w;) {
    const unsigned run = std::min(w - x, tileWidth - x % tileWidth);
    uint8_t* p = image.fnGetPixelAddr(int(x), int(y));
    const uint8_t* rgb = row + 3 * size_t(x);
    if (alpha) {
      for (unsigned i = 0; i < run; ++i, p += 4, rgb += 3) p[0] = alpha[x + i], p[1] = rgb[0], p[2] = rgb[1], p[3] = rgb[2];
    } else {
      std::memcpy(p, rgb, size_t(run) * 3);
    }
    x += run;
  }
}

// Only trivially destructible objects live in this frame across setjmp.
bool fnJpegRun(CqJpegJob& job) {
  jpeg_decompress_struct cinfo;
  CqJpegError err;
  jpeg_source_mgr src;
  std::memset(&cinfo, 0, sizeof cinfo);
  cinfo.err = jpeg_std_error(&err.m_mgr);
  err.m_mgr.error_exit = fnJpegErrorExit;
  err.m_mgr.output_message = fnJpegMessage;
  if (setjmp(err.m_jump)) {
    jpeg_destroy_decompress(&cinfo);
    job.m_pszError = "corrupt JPEG data";
    return false;
  }
  jpeg_create_decompress(&cinfo);
  src.init_source = fnSrcInit;
  src.fill_input_buffer = fnSrcFill;
  src.skip_input_data = fnSrcSkip;
  src.resync_to_restart = jpeg_resync_to_restart;
  src.term_source = fnSrcTerm;
  cinfo.src = &src;
  int rc;
  // An empty JPEGTables tag leaves the tables to the image data itself.
  if (job.m_pTables && job.m_nTables > 0) {
    fnSetSource(src, job.m_pTables, job.m_nTables);
    jpeg_read_header(&cinfo, FALSE);
    fnSetSource(src, job.m_pData, job.m_nData);
    rc = jpeg_read_header(&cinfo, TRUE);
  } else {
    fnSetSource(src, job.m_pData, job.m_nData);
    rc = jpeg_read_header(&cinfo, FALSE);
    if (rc == JPEG_HEADER_TABLES_ONLY) rc = jpeg_read_header(&cinfo, TRUE);
  }
  if (rc != JPEG_HEADER_OK) {
    jpeg_destroy_decompress(&cinfo);
    job.m_pszError = "JPEG data without image";
    return false;
  }
  cinfo.out_color_space = JCS_RGB;  // grey images come out as RGB too
  jpeg_calc_output_dimensions(&cinfo);
  const unsigned w = cinfo.output_width, h = cinfo.output_height;
  try {
    fnJpegPrepare(job, w, h);
  } catch (...) {
    jpeg_destroy_decompress(&cinfo);
    throw;
  }
  jpeg_start_decompress(&cinfo);
  if (cinfo.output_components != 3) {
    jpeg_destroy_decompress(&cinfo);
    job.m_pszError = "JPEG data of an unknown colour space";
    return false;
  }
  // Several rows per call spare libjpeg its own copy through a spare row.
  // libjpeg-turbo writes rows that start on a 16-byte boundary with
  // non-temporal stores, which bypass the cache: the copy into the tiles then
  // read every row back from memory, a sixth of the whole decoding. Rows one
  // byte off that boundary are written through the cache and copied from it.
  const unsigned rows = 16;
  JSAMPARRAY buffer = (*cinfo.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&cinfo), JPOOL_IMAGE, w * 3 + 1, rows);
  for (unsigned i = 0; i < rows; ++i) ++buffer[i];
  while (cinfo.output_scanline < h) {
    const unsigned y = cinfo.output_scanline;
    const unsigned got = jpeg_read_scanlines(&cinfo, buffer, rows);
    if (got == 0) break;
    for (unsigned i = 0; i < got; ++i) fnJpegRow(job, buffer[i], y + i, w);
  }
  jpeg_abort_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return true;
}

}  // namespace

void CqSBitmap::fnDecodeJpeg() {
  CqJpegJob job;
  if (m_nKind == jpegSharedTables) {
    job.m_pTables = m_tables.data();
    job.m_nTables = m_tables.size();
  }
  job.m_pData = m_bytes.data();
  job.m_nData = m_bytes.size();
  job.m_bAlpha = m_bAlpha;
  job.m_pAlphaZ = &m_alpha;
  if (!fnJpegRun(job)) fnThrowCorrupt(job.m_pszError);
  m_nWidth = uint16_t(job.m_pImage->fnGetWidth());
  m_nHeight = uint16_t(job.m_pImage->fnGetHeight());
  m_pImage = std::move(job.m_pImage);
}

void CqSBitmap::fnWrite(CqSSaver& saver) const {
  CqSBitWriter out;
  if (m_nKind == lossless) {
    out.fnWriteU16(m_nId);
    out.fnWriteU8(m_byFormat);
    out.fnWriteU16(m_nWidth);
    out.fnWriteU16(m_nHeight);
    if (m_byFormat == 3) out.fnWriteU8(m_byColorTableSize);
    out.fnWriteBytes(m_bytes);
    saver.fnCloseTag(m_bAlpha ? 36 : 20, out, true);
  } else if (m_nKind == jpeg) {
    out.fnWriteU16(m_nId);
    if (m_bAlpha) out.fnWriteU32(uint32_t(m_bytes.size()));
    out.fnWriteBytes(m_bytes);
    if (m_bAlpha) out.fnWriteBytes(m_alpha);
    saver.fnCloseTag(m_bAlpha ? 35 : 21, out, true);
  } else {
    // Written even when empty: DefineBits is read only after a JPEGTables.
    if (!saver.m_bJpegTablesWritten) {
      saver.fnCloseTag(8, std::span<const uint8_t>(m_tables));
      saver.m_bJpegTablesWritten = true;
    }
    out.fnWriteU16(m_nId);
    out.fnWriteBytes(m_bytes);
    saver.fnCloseTag(6, out);
  }
}
