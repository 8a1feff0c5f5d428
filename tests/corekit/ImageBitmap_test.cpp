// Bitmap import and export: fixtures built here for the exact cases and the
// faults, and bitmaps written and read by ImageMagick and Pillow.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "ScratchFolder.h"
#include "corekit/Image.h"
#include "platform/Exceptions.h"
#include "platform/Gdi.h"

namespace fs = std::filesystem;

namespace {

// A packed bitmap built field by field.
struct CqDibBuilder {
  std::vector<uint8_t> m_bytes;
  explicit CqDibBuilder(int32_t width, int32_t height, uint16_t bits, uint32_t compression = 0, uint32_t used = 0,
                        uint32_t headerSize = 40) {
    m_bytes.assign(headerSize, 0);
    fnPut(0, headerSize), fnPut(4, uint32_t(width)), fnPut(8, uint32_t(height));
    m_bytes[12] = 1, m_bytes[14] = uint8_t(bits), m_bytes[15] = uint8_t(bits >> 8);
    fnPut(16, compression), fnPut(24, 2835), fnPut(28, 2835), fnPut(32, used);
  }
  void fnPut(size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) m_bytes[at + i] = uint8_t(v >> (8 * i));
  }
  CqDibBuilder& operator<<(std::initializer_list<uint8_t> bytes) {
    m_bytes.insert(m_bytes.end(), bytes);
    return *this;
  }
  CqDibBuilder& fnAdd32(uint32_t v) {
    for (int i = 0; i < 4; ++i) m_bytes.push_back(uint8_t(v >> (8 * i)));
    return *this;
  }
};

std::vector<uint8_t> fnBytes(const CqImage& image, int x, int y) {
  const uint8_t* p = image.fnGetPixelAddr(x, y);
  return std::vector<uint8_t>(p, p + std::max(1u, image.fnGetBytesPerPixel()));
}

// The peers: Debian's python3 with Pillow and ImageMagick's convert.
std::string fnPython() { return access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3"; }
std::string fnConvert() { return access("/usr/bin/convert", X_OK) == 0 ? "/usr/bin/convert" : "convert"; }

int fnRun(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()); }

// Writes the same picture with Pillow and ImageMagick at every depth they
// write, and Pillow's decoding of each as raw RGBA next to it (".rgba").
const char* kMakeBitmaps = R"PY(
import subprocess, sys
from PIL import Image
out, convert = sys.argv[1], sys.argv[2]
W, H = 37, 23
base = Image.new('RGBA', (W, H))
px = base.load()
for y in range(H):
    for x in range(W):
        px[x, y] = ((x * 7) % 256, (y * 11) % 256, ((x + y) * 5) % 256, (x * y * 3) % 256)
base.save(out + '/base.png')
base.convert('1').save(out + '/pil1.bmp')
base.convert('L').save(out + '/pil8grey.bmp')
base.convert('RGB').convert('P', palette=Image.ADAPTIVE, colors=200).save(out + '/pil8.bmp')
base.convert('RGB').save(out + '/pil24.bmp')
base.save(out + '/pil32.bmp')
def im(args, name):
    subprocess.run([convert, out + '/base.png'] + args + [name.split(':')[0] + ':' + out + '/' + name.split(':')[1]],
                   check=True)
im(['-alpha', 'off', '-monochrome'], 'BMP3:im1.bmp')
im(['-alpha', 'off', '-colors', '16', '-type', 'Palette'], 'BMP3:im4.bmp')
im(['-alpha', 'off', '-colors', '200', '-type', 'Palette'], 'BMP3:im8.bmp')
im(['-alpha', 'off', '-colors', '200', '-type', 'Palette', '-compress', 'RLE'], 'BMP3:im8rle.bmp')
im(['-alpha', 'off', '-define', 'bmp:subtype=RGB565'], 'BMP:im16.bmp')
im(['-alpha', 'off', '-type', 'TrueColor'], 'BMP3:im24.bmp')
im(['-type', 'TrueColorAlpha'], 'BMP:im32.bmp')
for name in ['pil1', 'pil8grey', 'pil8', 'pil24', 'pil32', 'im1', 'im4', 'im8', 'im8rle', 'im16', 'im24', 'im32']:
    with Image.open(out + '/' + name + '.bmp') as im_:
        open(out + '/' + name + '.rgba', 'wb').write(im_.convert('RGBA').tobytes())
)PY";

// Decodes every .bmp named on the command line to raw RGBA beside it, and
// (for palette pictures) Pillow's conversion to RGB as ".rgb".
const char* kDecode = R"PY(
import sys
from PIL import Image
for path in sys.argv[1:]:
    with Image.open(path) as im:
        open(path + '.rgba', 'wb').write(im.convert('RGBA').tobytes())
        open(path + '.rgb', 'wb').write(im.convert('RGB').tobytes())
)PY";

uint32_t fnHeaderBits(const std::string& file) { return uint8_t(file[28]) | (uint8_t(file[29]) << 8); }

// Compares an image with raw RGBA rows; 16-bit images at their 5-6-5
// precision, alpha only when asked.
::testing::AssertionResult fnSamePixels(const CqImage& image, const std::string& rgba, bool alpha,
                                        bool coarse = false) {
  const unsigned w = image.fnGetWidth(), h = image.fnGetHeight();
  if (rgba.size() != size_t(w) * h * 4) return ::testing::AssertionFailure() << "size " << rgba.size();
  for (unsigned y = 0; y < h; ++y)
    for (unsigned x = 0; x < w; ++x) {
      const CqColor c = image.fnGetPixelColor(int(x), int(y));
      const uint8_t* r = reinterpret_cast<const uint8_t*>(rgba.data()) + (size_t(y) * w + x) * 4;
      bool same = c.m_byRed == r[0] && c.m_byGreen == r[1] && c.m_byBlue == r[2];
      // 5-6-5 keeps the high bits only; Pillow fills the low bits in.
      if (image.fnGetBitCount() == 16 || coarse)
        same = (c.m_byRed >> 3) == (r[0] >> 3) && (c.m_byGreen >> 2) == (r[1] >> 2) && (c.m_byBlue >> 3) == (r[2] >> 3);
      if (alpha) same = same && c.m_byAlpha == r[3];
      if (!same)
        return ::testing::AssertionFailure() << "pixel " << x << "," << y << ": ours " << int(c.m_byRed) << " "
                                             << int(c.m_byGreen) << " " << int(c.m_byBlue) << " " << int(c.m_byAlpha)
                                             << ", theirs " << int(r[0]) << " " << int(r[1]) << " " << int(r[2]) << " "
                                             << int(r[3]);
    }
  return ::testing::AssertionSuccess();
}

}  // namespace

TEST(ImageBitmap, RowsComeInBottomUpOrTopDownInImageByteOrder) {
  // 2 x 2 at 24 bits: rows of 6 bytes padded to 8, the bottom row first.
  CqDibBuilder dib(2, 2, 24);
  dib << std::initializer_list<uint8_t>{1, 2, 3, 4, 5, 6, 0, 0, 7, 8, 9, 10, 11, 12, 0, 0};
  CqImage image;
  image.fnLoadDib(dib.m_bytes.data(), dib.m_bytes.size());
  EXPECT_EQ(fnBytes(image, 0, 0), (std::vector<uint8_t>{9, 8, 7}));
  EXPECT_EQ(fnBytes(image, 1, 1), (std::vector<uint8_t>{6, 5, 4}));
  EXPECT_EQ(image.fnGetResolution(), CSize(2835, 2835));
  // The same rows top-down give the picture upside down.
  CqDibBuilder down(2, -2, 24);
  down << std::initializer_list<uint8_t>{7, 8, 9, 10, 11, 12, 0, 0, 1, 2, 3, 4, 5, 6, 0, 0};
  CqImage flipped;
  flipped.fnLoadDib(down.m_bytes.data(), down.m_bytes.size());
  EXPECT_EQ(flipped.fnGetHeight(), 2u);
  EXPECT_EQ(fnBytes(flipped, 0, 0), (std::vector<uint8_t>{9, 8, 7}));
  // Exported, the rows go back exactly as they came.
  const std::vector<uint8_t> out = image.fnSaveDib();
  EXPECT_EQ(std::vector<uint8_t>(out.begin() + 40, out.end()), std::vector<uint8_t>(dib.m_bytes.begin() + 40, dib.m_bytes.end()));

  // 32 bits: blue, green, red, alpha become alpha, red, green, blue.
  CqDibBuilder argb(1, 1, 32);
  argb << std::initializer_list<uint8_t>{3, 2, 1, 128};
  image.fnLoadDib(argb.m_bytes.data(), argb.m_bytes.size());
  EXPECT_EQ(fnBytes(image, 0, 0), (std::vector<uint8_t>{128, 1, 2, 3}));

  // 16 bits without masks are 5-5-5: 0x7FFF is white with green's low bit 0.
  CqDibBuilder hi(1, 1, 16);
  hi << std::initializer_list<uint8_t>{0xFF, 0x7F, 0, 0};
  image.fnLoadDib(hi.m_bytes.data(), hi.m_bytes.size());
  EXPECT_EQ(fnBytes(image, 0, 0), (std::vector<uint8_t>{0xFF, 0xDF}));

  // 1 bit, 33 wide: 8 bytes a row; the table's second entry for set bits.
  CqDibBuilder mono(33, 2, 1);
  mono.fnAdd32(0x000000).fnAdd32(0xFFFFFF);
  mono << std::initializer_list<uint8_t>{0x80, 0, 0, 0, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  image.fnLoadDib(mono.m_bytes.data(), mono.m_bytes.size());
  EXPECT_EQ(image.fnGetPixelColor(0, 1), CqColor(255, 255, 255, 255));
  EXPECT_EQ(image.fnGetPixelColor(32, 1), CqColor(255, 255, 255, 255));
  EXPECT_EQ(image.fnGetPixelColor(31, 1), CqColor(0, 0, 0, 255));
  EXPECT_EQ(image.fnGetPixelColor(0, 0), CqColor(0, 0, 0, 255));
}

TEST(ImageBitmap, SixteenBitMasksAfterTheHeaderAndTheirExport) {
  // A 40-byte header with BI_BITFIELDS: the 12 mask bytes come before the rows.
  CqDibBuilder dib(2, 1, 16, 3);
  dib.fnAdd32(0xF800).fnAdd32(0x07E0).fnAdd32(0x001F);
  dib << std::initializer_list<uint8_t>{0x00, 0xF8, 0xE0, 0x07};
  CqImage image;
  image.fnLoadDib(dib.m_bytes.data(), dib.m_bytes.size());
  EXPECT_EQ(image.fnGetPixelColor(0, 0), CqColor(248, 0, 0, 255));
  EXPECT_EQ(image.fnGetPixelColor(1, 0), CqColor(0, 252, 0, 255));
  // Export writes the same form, and what it writes reads back the same.
  std::vector<uint8_t> out = image.fnSaveDib();
  std::fill(out.begin() + 24, out.begin() + 32, 0);  // export writes no resolution
  std::fill(dib.m_bytes.begin() + 24, dib.m_bytes.begin() + 32, 0);
  EXPECT_EQ(out, dib.m_bytes);
  BITMAPINFOHEADER* packed = static_cast<BITMAPINFOHEADER*>(image);
  CqImage back(packed);
  ::operator delete(packed);
  EXPECT_EQ(back.fnGetPixelColor(1, 0), CqColor(0, 252, 0, 255));
  // Masks of another layout are read by their bits: 5-5-5 given as fields.
  CqDibBuilder fields(1, 1, 16, 3);
  fields.fnAdd32(0x7C00).fnAdd32(0x03E0).fnAdd32(0x001F);
  fields << std::initializer_list<uint8_t>{0x1F, 0x00, 0, 0};
  image.fnLoadDib(fields.m_bytes.data(), fields.m_bytes.size());
  EXPECT_EQ(image.fnGetPixelColor(0, 0), CqColor(0, 0, 248, 255));
}

TEST(ImageBitmap, ExportOfEveryDepthReadsBackTheSame) {
  for (unsigned bits : {1u, 4u, 8u, 16u, 24u, 32u}) {
    CqImage image(131, 3, bits);
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 131; ++x) {
        if (bits <= 8) {
          RGBQUAD e;
          image.fnGetPaletteEntry(unsigned(x * 7 + y) % image.fnGetColorCount(), 1, &e);
          image.fnSetPixelColor(x, y, CqColor(e));
        } else {
          image.fnSetPixelColor(x, y, CqColor(uint8_t(x * 2), uint8_t(y * 50), uint8_t(x + y), uint8_t(x)));
        }
      }
    const std::vector<uint8_t> dib = image.fnSaveDib();
    const uint32_t used = dib[32] | (dib[33] << 8);
    if (bits <= 8) {
      EXPECT_EQ(used, 0u) << bits;  // a full table is not counted
    }
    CqImage back;
    back.fnLoadDib(dib.data(), dib.size());
    ASSERT_EQ(back.fnGetBitCount(), bits);
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 131; ++x) ASSERT_EQ(back.fnGetPixelColor(x, y), image.fnGetPixelColor(x, y)) << bits << " " << x;
  }
}

TEST(ImageBitmap, PackedDeepBitmapWithALongOptionalTableIsRead) {
  // 24 bits with a 300-entry table for palette displays: skipped, rows read.
  CqDibBuilder dib(1, 1, 24, 0, 300);
  for (int i = 0; i < 300; ++i) dib.fnAdd32(0x00FFFFFF);
  dib << std::initializer_list<uint8_t>{30, 20, 10, 0};
  const auto* header = reinterpret_cast<const BITMAPINFOHEADER*>(dib.m_bytes.data());
  CqImage image;
  ASSERT_NO_THROW(image = header);
  EXPECT_EQ(image.fnGetPixelColor(0, 0), CqColor(10, 20, 30, 255));
}

TEST(ImageBitmap, ImageWithoutColourTableExportsAReadableBitmap) {
  // A table given with no entries: every index reads black. The export must
  // still carry a table, or readers take the rows for one.
  const RGBQUAD none{};
  for (unsigned bits : {1u, 4u, 8u}) {
    CqImage image(9, 2, bits, &none, 0);
    ASSERT_EQ(image.fnGetColorCount(), 0u);
    for (int x = 0; x < 9; ++x) *image.fnGetPixelAddr(x, 1) = 0xFF;
    const std::vector<uint8_t> dib = image.fnSaveDib();
    CqImage back;
    ASSERT_NO_THROW(back.fnLoadDib(dib.data(), dib.size())) << bits;
    ASSERT_EQ(back.fnGetBitCount(), bits);
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 9; ++x) EXPECT_EQ(back.fnGetPixelColor(x, y), CqColor(0, 0, 0, 255)) << bits;
    EXPECT_EQ(*back.fnGetPixelAddr(0, 1), *image.fnGetPixelAddr(0, 1)) << bits;
  }
}

TEST(ImageBitmap, RunLengthCodesStayInsideTheImageAndTheData) {
  // RLE8, 4 x 3, bottom-up: a run, an early end of line, a delta, an
  // absolute run with its pad byte, a run past the right edge.
  CqDibBuilder dib(4, 3, 8, 1, 4);
  dib.fnAdd32(0x000000).fnAdd32(0x0000FF).fnAdd32(0x00FF00).fnAdd32(0xFF0000);
  dib << std::initializer_list<uint8_t>{2, 1, 0, 0,           // row 2: 1 1 . .
                                        0, 2, 1, 1,           // delta to x 1, row 0
                                        0, 3, 2, 3, 2, 0,     // absolute 2 3 2 + pad
                                        9, 3,                 // run past the edge
                                        0, 1};
  CqImage image;
  image.fnLoadDib(dib.m_bytes.data(), dib.m_bytes.size());
  auto index = [&](int x, int y) { return int(*image.fnGetPixelAddr(x, y)); };
  EXPECT_EQ(std::vector<int>({index(0, 2), index(1, 2), index(2, 2), index(3, 2)}), std::vector<int>({1, 1, 0, 0}));
  EXPECT_EQ(std::vector<int>({index(0, 1), index(1, 1), index(2, 1), index(3, 1)}), std::vector<int>({0, 0, 0, 0}));
  EXPECT_EQ(std::vector<int>({index(0, 0), index(1, 0), index(2, 0), index(3, 0)}), std::vector<int>({0, 2, 3, 2}));
  // Codes that end early or lie about their lengths stop at the data's end.
  for (size_t cut = 40 + 16; cut < dib.m_bytes.size(); ++cut) {
    CqImage part;
    part.fnLoadDib(dib.m_bytes.data(), cut);
    EXPECT_EQ(part.fnGetWidth(), 4u);
  }
  CqDibBuilder liar(4, 1, 8, 1, 1);
  liar.fnAdd32(0);
  liar << std::initializer_list<uint8_t>{0, 255, 1};  // an absolute run of 255 with 1 byte left
  image.fnLoadDib(liar.m_bytes.data(), liar.m_bytes.size());
  EXPECT_EQ(image.fnGetHeight(), 1u);
  // A delta out of the image is ignored.
  CqDibBuilder delta(2, 2, 8, 1, 2);
  delta.fnAdd32(0).fnAdd32(0xFFFFFF);
  delta << std::initializer_list<uint8_t>{0, 2, 5, 0, 1, 1, 0, 1};
  image.fnLoadDib(delta.m_bytes.data(), delta.m_bytes.size());
  EXPECT_EQ(*image.fnGetPixelAddr(0, 1), 1);

  // RLE4: runs alternate the two nibbles; absolute runs are word-padded.
  CqDibBuilder four(5, 1, 4, 2, 16);
  for (int i = 0; i < 16; ++i) four.fnAdd32(uint32_t(i * 0x101010));
  four << std::initializer_list<uint8_t>{3, 0x12, 0, 3, 0x9A, 0xB0, 0, 1};
  image.fnLoadDib(four.m_bytes.data(), four.m_bytes.size());
  const uint8_t* p = image.fnGetPixelAddr(0, 0);
  EXPECT_EQ(std::vector<int>({p[0], p[1], p[2] & 0xF0}), std::vector<int>({0x12, 0x19, 0xA0}));
}

TEST(ImageBitmap, HeadersThatCannotBeReadAreRefusedAndTheImageKept) {
  CqImage image(3, 3, 24);
  image.fnSetPixelColor(2, 2, CqColor(1, 2, 3, 255));
  std::vector<std::pair<std::string, std::vector<uint8_t>>> bad;
  bad.push_back({"short header", CqDibBuilder(1, 1, 24).m_bytes});
  bad.back().second.resize(30);
  bad.push_back({"header larger than the data", CqDibBuilder(1, 1, 24, 0, 0, 200).m_bytes});
  bad.back().second.resize(100);
  bad.push_back({"rows missing", CqDibBuilder(1000, 1000, 24).m_bytes});
  bad.push_back({"colour table past the data", CqDibBuilder(1, 1, 8, 0, 200).m_bytes});
  bad.push_back({"more colours than the depth", (CqDibBuilder(1, 1, 8, 0, 100000) << std::initializer_list<uint8_t>{}).m_bytes});
  bad.push_back({"depth 7", CqDibBuilder(1, 1, 7).m_bytes});
  bad.push_back({"zero width", CqDibBuilder(0, 1, 24).m_bytes});
  bad.push_back({"JPEG", CqDibBuilder(1, 1, 24, 4).m_bytes});
  bad.push_back({"PNG", CqDibBuilder(1, 1, 24, 5).m_bytes});
  bad.push_back({"RLE8 at 24 bits", CqDibBuilder(1, 1, 24, 1).m_bytes});
  bad.push_back({"RLE8 top-down", CqDibBuilder(1, -1, 8, 1, 1).m_bytes});
  bad.push_back({"bit fields at 8 bits", CqDibBuilder(1, 1, 8, 3).m_bytes});
  bad.push_back({"bit fields without masks", CqDibBuilder(1, 1, 16, 3).m_bytes});
  for (auto& [what, bytes] : bad) {
    EXPECT_THROW(image.fnLoadDib(bytes.data(), bytes.size()), CqResourceException) << what;
    EXPECT_EQ(image.fnGetWidth(), 3u) << what;
    EXPECT_EQ(image.fnGetPixelColor(2, 2), CqColor(1, 2, 3, 255)) << what;
  }
  // A large picture from a few run-length codes is refused before any memory
  // is taken; a size beyond what an image can hold is a memory error.
  CqDibBuilder bomb(60000, 60000, 8, 1, 1);
  bomb.fnAdd32(0) << std::initializer_list<uint8_t>{0, 1};
  EXPECT_THROW(image.fnLoadDib(bomb.m_bytes.data(), bomb.m_bytes.size()), CqResourceException);
  CqDibBuilder huge(70000, 70000, 8, 1, 1);
  huge.fnAdd32(0);
  huge.m_bytes.resize(huge.m_bytes.size() + size_t(70000) * 70000 / 16384 + 2, 0);
  EXPECT_THROW(image.fnLoadDib(huge.m_bytes.data(), huge.m_bytes.size()), CqMemoryException);
  EXPECT_EQ(image.fnGetWidth(), 3u);
}

TEST(ImageBitmap, DamagedBitmapsLoadOrFailButNeverReadOutside) {
  // Valid bitmaps of each kind, then the same with bytes changed at random
  // (a fixed seed): each either loads or throws, under the sanitizers.
  std::vector<std::vector<uint8_t>> seeds;
  CqDibBuilder rle(7, 5, 8, 1, 4);
  rle.fnAdd32(1).fnAdd32(2).fnAdd32(3).fnAdd32(4);
  rle << std::initializer_list<uint8_t>{3, 1, 0, 3, 1, 2, 3, 0, 0, 0, 0, 2, 2, 1, 4, 2, 0, 0, 0, 1};
  seeds.push_back(rle.m_bytes);
  CqDibBuilder rle4(9, 3, 4, 2, 16);
  for (int i = 0; i < 16; ++i) rle4.fnAdd32(uint32_t(i));
  rle4 << std::initializer_list<uint8_t>{5, 0x12, 0, 5, 0x34, 0x56, 0x70, 0, 0, 0, 0, 2, 1, 1, 0, 1};
  seeds.push_back(rle4.m_bytes);
  CqDibBuilder fields(3, 2, 16, 3);
  fields.fnAdd32(0xF800).fnAdd32(0x07E0).fnAdd32(0x001F);
  for (int i = 0; i < 16; ++i) fields.m_bytes.push_back(uint8_t(i * 17));
  seeds.push_back(fields.m_bytes);
  CqDibBuilder indexed(5, 2, 1, 0, 2);
  indexed.fnAdd32(0).fnAdd32(0xFFFFFF).fnAdd32(0xAA55AA55).fnAdd32(0x55AA55AA);
  seeds.push_back(indexed.m_bytes);
  uint32_t state = 12345;
  auto next = [&] { return state = state * 1103515245u + 12345u; };
  int loaded = 0, refused = 0;
  for (const auto& seed : seeds)
    for (int round = 0; round < 1500; ++round) {
      std::vector<uint8_t> bytes = seed;
      const int changes = 1 + int(next() % 4);
      for (int c = 0; c < changes; ++c) bytes[next() % bytes.size()] = uint8_t(next() >> 8);
      if (next() % 5 == 0) bytes.resize(next() % bytes.size());
      // Huge sizes are their own case (a memory error); here they only cost time.
      if (bytes.size() >= 12) {
        const int64_t w = int32_t(bytes[4] | (bytes[5] << 8) | (bytes[6] << 16) | (uint32_t(bytes[7]) << 24));
        const int64_t h = int32_t(bytes[8] | (bytes[9] << 8) | (bytes[10] << 16) | (uint32_t(bytes[11]) << 24));
        if (std::abs(w * h) > (1 << 16)) {
          bytes[4] = 7, bytes[5] = bytes[6] = bytes[7] = 0;
          bytes[8] = 5, bytes[9] = bytes[10] = bytes[11] = 0;
        }
      }
      CqImage image;
      try {
        image.fnLoadDib(bytes.data(), bytes.size());
        ++loaded;
        // Whatever loaded is whole: every pixel reads.
        for (unsigned y = 0; y < std::min(image.fnGetHeight(), 8u); ++y)
          for (unsigned x = 0; x < std::min(image.fnGetWidth(), 8u); ++x) image.fnGetPixelColor(int(x), int(y));
      } catch (const CqResourceException&) {
        ++refused;
      } catch (const CqMemoryException&) {
        ++refused;
      }
    }
  EXPECT_GT(loaded, 0);
  EXPECT_GT(refused, 0);
}

TEST(ImageBitmap, ResourcesLoadAndConvertAndMissingOnesThrow) {
  CqDibBuilder dib(2, 1, 8, 0, 2);
  dib.fnAdd32(0x00102030).fnAdd32(0x00405060);
  dib << std::initializer_list<uint8_t>{1, 0, 0, 0};
  fnAddBitmapResource(901, dib.m_bytes);
  CqImage image(901, 0);
  EXPECT_EQ(image.fnGetBitCount(), 8u);
  EXPECT_EQ(image.fnGetColorCount(), 2u);
  EXPECT_EQ(image.fnGetPixelColor(0, 0), CqColor(0x40, 0x50, 0x60, 255));
  image.fnLoad(901, 32);
  EXPECT_EQ(fnBytes(image, 1, 0), (std::vector<uint8_t>{255, 0x10, 0x20, 0x30}));
  fnRemoveBitmapResource(901);
  EXPECT_THROW(image.fnLoad(901, 0), CqResourceException);
  // RLE4 resources load with their size and table.
  CqDibBuilder rle(3, 2, 4, 2, 16);
  for (int i = 0; i < 16; ++i) rle.fnAdd32(uint32_t(i));
  rle << std::initializer_list<uint8_t>{0, 1};
  fnAddBitmapResource(902, rle.m_bytes);
  image.fnLoad(902, 0);
  EXPECT_EQ(image.fnGetWidth(), 3u);
  EXPECT_EQ(image.fnGetColorCount(), 16u);
  fnRemoveBitmapResource(902);
  // Files whose colour table is not the depth's full one: a 4-bit image
  // with a 256-entry table, a 24-bit one with an optional table.
  CqScratchFolder scratch;
  std::vector<RGBQUAD> table(256, RGBQUAD{0, 0, 0, 0});
  table[3] = RGBQUAD{30, 20, 10, 0};
  CqImage four(5, 2, 4, table.data(), 256);
  four.fnFill(CqColor(10, 20, 30, 255));
  four.fnSaveBitmapFile(scratch / "four.bmp");
  ASSERT_TRUE(fnAddBitmapResourceFile(903, scratch / "four.bmp"));
  image.fnLoad(903, 0);
  EXPECT_EQ(image.fnGetPixelColor(4, 1), CqColor(10, 20, 30, 255));
  CqDibBuilder deep(1, 1, 24, 0, 2);
  deep.fnAdd32(0x00FFFFFF).fnAdd32(0x00FFFFFF);
  deep << std::initializer_list<uint8_t>{30, 20, 10, 0};
  std::vector<uint8_t> bmp = {'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0, uint8_t(14 + 48), 0, 0, 0};
  bmp.insert(bmp.end(), deep.m_bytes.begin(), deep.m_bytes.end());
  fnWriteTestFile(scratch / "deep.bmp", std::string(bmp.begin(), bmp.end()));
  ASSERT_TRUE(fnAddBitmapResourceFile(904, scratch / "deep.bmp"));
  image.fnLoad(904, 0);
  EXPECT_EQ(image.fnGetPixelColor(0, 0), CqColor(10, 20, 30, 255));
  fnRemoveBitmapResource(903);
  fnRemoveBitmapResource(904);
}

TEST(ImageBitmapPeers, BitmapsOfImageMagickAndPillowImportAsTheyDecodeThem) {
  CqScratchFolder scratch;
  const fs::path dir = scratch / "bmp";
  fs::create_directories(dir);
  fnWriteTestFile(dir / "make.py", kMakeBitmaps);
  ASSERT_EQ(fnRun(fnPython() + " '" + (dir / "make.py").string() + "' '" + dir.string() + "' " + fnConvert()), 0)
      << "python3-pil and imagemagick are needed (scripts/install-deps.sh)";
  const std::map<std::string, unsigned> depths = {{"pil1", 1},  {"pil8grey", 8}, {"pil8", 8},   {"pil24", 24},
                                                  {"pil32", 32}, {"im1", 1},     {"im4", 4},    {"im8", 8},
                                                  {"im8rle", 8}, {"im16", 16},   {"im24", 24},  {"im32", 32}};
  for (const auto& [name, bits] : depths) {
    const std::string file = fnReadTestFile(dir / (name + ".bmp"));
    ASSERT_GT(file.size(), 54u) << name;
    EXPECT_EQ(fnHeaderBits(file), bits) << name << " is not the depth the case is about";
    CqImage image;
    image.fnLoadBitmapFile(dir / (name + ".bmp"));
    EXPECT_EQ(image.fnGetBitCount(), bits) << name;
    EXPECT_TRUE(fnSamePixels(image, fnReadTestFile(dir / (name + ".rgba")), name == "im32")) << name;
    // The packed form (no file header) reads the same, and so does the file
    // taken as a bitmap resource.
    CqImage packed;
    packed.fnLoadDib(file.data() + 14, file.size() - 14);
    EXPECT_TRUE(fnSamePixels(packed, fnReadTestFile(dir / (name + ".rgba")), false)) << name << " packed";
    ASSERT_TRUE(fnAddBitmapResourceFile(950, dir / (name + ".bmp"))) << name;
    CqImage resource;
    EXPECT_NO_THROW(resource.fnLoad(950, 0)) << name;
    EXPECT_TRUE(fnSamePixels(resource, fnReadTestFile(dir / (name + ".rgba")), false)) << name << " resource";
    fnRemoveBitmapResource(950);
  }
}

TEST(ImageBitmapPeers, PillowReadsExportedBitmapsAndConvertsLikeUs) {
  CqScratchFolder scratch;
  const fs::path dir = scratch / "out";
  fs::create_directories(dir);
  std::vector<std::pair<std::string, CqImage>> images;
  for (unsigned bits : {1u, 4u, 8u, 16u, 24u, 32u}) {
    CqImage image(133, 5, bits);
    for (int y = 0; y < 5; ++y)
      for (int x = 0; x < 133; ++x) {
        if (bits <= 8) {
          RGBQUAD e{};
          image.fnGetPaletteEntry(unsigned(x * 13 + y * 3) % image.fnGetColorCount(), 1, &e);
          image.fnSetPixelColor(x, y, CqColor(e));
        } else {
          image.fnSetPixelColor(x, y, CqColor(uint8_t(x * 3), uint8_t(y * 40 + x), uint8_t(255 - x), uint8_t(x)));
        }
      }
    const std::string name = "ours" + std::to_string(bits) + ".bmp";
    image.fnSaveBitmapFile(dir / name);
    images.emplace_back(name, std::move(image));
  }
  fnWriteTestFile(dir / "decode.py", kDecode);
  std::string command = fnPython() + " '" + (dir / "decode.py").string() + "'";
  for (const auto& [name, image] : images) command += " '" + (dir / name).string() + "'";
  ASSERT_EQ(fnRun(command), 0);
  for (auto& [name, image] : images) {
    // Pillow reads 32-bit rows without alpha; the colours must be ours.
    EXPECT_TRUE(fnSamePixels(image, fnReadTestFile(dir / (name + ".rgba")), false)) << name;
    if (image.fnGetBitCount() == 24 || image.fnGetBitCount() == 32) continue;
    // Depth conversion to true colour gives what Pillow's conversion gives.
    const std::string theirs = fnReadTestFile(dir / (name + ".rgb"));
    for (unsigned bits : {24u, 32u}) {
      CqImage converted(image);
      converted.fnConvert(bits);
      ASSERT_EQ(converted.fnGetBitCount(), bits);
      std::string rgba;
      for (size_t i = 0; i < theirs.size(); i += 3) rgba += theirs.substr(i, 3) + '\xFF';
      EXPECT_TRUE(fnSamePixels(converted, rgba, true, image.fnGetBitCount() == 16)) << name << " to " << bits;
    }
  }
}
