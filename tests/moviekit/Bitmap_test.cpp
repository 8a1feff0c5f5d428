/*
 * Tests decoding of JPEG-based bitmaps into CqImage pixels: whole JPEGs, JPEGs whose tables come
 * from a separate JPEGTables tag, and JPEGs with a zlib-compressed alpha plane. The bytes are
 * placed on a CqSBitmap and then fnDecode is called. A failed decode throws CqParseException with
 * code 1 and leaves m_pImage empty. Pixels are checked against references that Pillow decodes, or
 * near known colours with a tolerance for lossy coding. Other tests cover damaged and oversized
 * inputs, deep copies, and a save-and-reload of a movie whose JPEGTables tag is empty.
 */
#include "moviekit/Bitmap.h"

#include <gtest/gtest.h>

#include <random>

#include "ScratchFolder.h"
#include "SwfFixtures.h"
#include "TestPeers.h"
#include "moviekit/Movie.h"
#include "moviekit/ParseException.h"
#include "moviekit/Parser.h"
#include "moviekit/Saver.h"

namespace {

Bytes fnData(const char* name) {
  // Fixtures are read from the folder named by TAMSO_TEST_DATA.
  const std::string s = fnReadTestFile(std::filesystem::path(TAMSO_TEST_DATA) / name);
  return Bytes(s.begin(), s.end());
}

std::unique_ptr<CqSBitmap> fnJpeg(const Bytes& data) {
  auto bitmap = std::make_unique<CqSBitmap>(CqSBitmap::jpeg, 1);
  bitmap->m_bytes = data;
  return bitmap;
}

// Returns the code of the parse exception, or -1 when decoding succeeds, and checks that a failure
// leaves no image behind.
int fnDecodeCode(CqSBitmap& bitmap) {
  try {
    bitmap.fnDecode();
  } catch (const CqParseException& e) {
    EXPECT_FALSE(bitmap.m_pImage);
    return e.m_nCode;
  }
  return -1;
}

void fnExpectNear(const CqColor& c, int r, int g, int b) {
  // A tolerance of 12 per channel absorbs the rounding of lossy coding.
  EXPECT_NEAR(c.m_byRed, r, 12);
  EXPECT_NEAR(c.m_byGreen, g, 12);
  EXPECT_NEAR(c.m_byBlue, b, 12);
}

// Splits a JPEG into its tables (quantisation and Huffman segments) and the
// image without them, as DefineBits and JPEGTables hold them.
std::pair<Bytes, Bytes> fnSplitTables(const Bytes& jpeg) {
  Bytes tables = {0xFF, 0xD8}, image = {0xFF, 0xD8};
  size_t pos = 2;
  // Walks the segments up to the start of scan (0xDA); the pos + 4 check keeps the length read
  // inside the data.
  while (pos + 4 <= jpeg.size() && jpeg[pos] == 0xFF && jpeg[pos + 1] != 0xDA) {
    // The big-endian length counts its own two bytes but not the marker's, so a segment spans 2 +
    // len bytes: a DQT at 2 with len 67 takes 69 bytes, and the next one starts at 71.
    const size_t len = size_t(jpeg[pos + 2]) << 8 | jpeg[pos + 3];
    // Quantisation (0xDB) and Huffman (0xC4) segments go to the tables; frame and application
    // segments stay with the image.
    Bytes& to = jpeg[pos + 1] == 0xDB || jpeg[pos + 1] == 0xC4 ? tables : image;
    to.insert(to.end(), jpeg.begin() + long(pos), jpeg.begin() + long(pos + 2 + len));
    pos += 2 + len;
  }
  // Everything from the start of scan onward, including its closing marker, belongs to the image.
  image.insert(image.end(), jpeg.begin() + long(pos), jpeg.end());
  tables.insert(tables.end(), {0xFF, 0xD9});
  return {tables, image};
}

// Pillow (on the system's libjpeg-turbo) writes photo-like JPEGs of sizes
// around the image's 128-pixel tiles, in each of its sampling modes, grey and
// progressive, and decodes each to raw RGB beside it ("name.rgb"), with an
// alpha plane as DefineBitsJPEG3 holds it ("name.alpha.z").
const char* kMakeJpegs = R"PY(
import sys, zlib
from PIL import Image
out = sys.argv[1]
cases = [('tiny', 1, 1, 'RGB', {}), ('narrow', 128, 9, 'RGB', {'subsampling': 2}),
         ('wide420', 300, 70, 'RGB', {'subsampling': 2}), ('wide422', 257, 131, 'RGB', {'subsampling': 1}),
         ('wide444', 129, 130, 'RGB', {'subsampling': 0}), ('grey', 200, 37, 'L', {}),
         ('progressive', 263, 141, 'RGB', {'progressive': True, 'subsampling': 2})]
for name, w, h, mode, opts in cases:
    im = Image.new('RGB', (w, h))
    im.putdata([((x * 7 + y) % 256, (y * 5 + x * x) % 256, ((x ^ y) * 3) % 256) for y in range(h) for x in range(w)])
    im.convert(mode).save(out + '/' + name + '.jpg', quality=85, **opts)
    with Image.open(out + '/' + name + '.jpg') as j:
        open(out + '/' + name + '.rgb', 'wb').write(j.convert('RGB').tobytes())
    open(out + '/' + name + '.alpha.z', 'wb').write(zlib.compress(bytes((x + y) % 256 for y in range(h) for x in range(w))))
)PY";

}  // namespace

TEST(Bitmap, JpegsDecodeToTheSamePixelsAsPillow) {
  if (fnRunProgram({"/usr/bin/python3", "-c", "import PIL"}) != 0) GTEST_SKIP() << "python3-pil is needed";
  CqScratchFolder scratch;
  fnWriteTestFile(scratch / "make.py", kMakeJpegs);
  // The script writes each case's JPEG, its Pillow-decoded RGB and its compressed alpha plane into
  // the scratch folder.
  ASSERT_EQ(fnRunProgram({"/usr/bin/python3", (scratch / "make.py").string(), scratch.fnPath().string()}), 0);
  for (const char* name : {"tiny", "narrow", "wide420", "wide422", "wide444", "grey", "progressive"}) {
    SCOPED_TRACE(name);
    const std::string base = (scratch / name).string();
    const std::string rgb = fnReadTestFile(base + ".rgb");
    const std::string alpha = fnReadTestFile(base + ".alpha.z");
    for (const bool withAlpha : {false, true}) {
      SCOPED_TRACE(withAlpha ? "with alpha" : "without alpha");
      const std::string jpeg = fnReadTestFile(base + ".jpg");
      auto bitmap = fnJpeg(Bytes(jpeg.begin(), jpeg.end()));
      bitmap->m_bAlpha = withAlpha;
      bitmap->m_alpha = withAlpha ? Bytes(alpha.begin(), alpha.end()) : Bytes();
      bitmap->fnDecode();
      ASSERT_TRUE(bitmap->m_pImage);
      const CqImage& image = *bitmap->m_pImage;
      const unsigned w = image.fnGetWidth(), h = image.fnGetHeight();
      ASSERT_EQ(rgb.size(), size_t(w) * h * 3);
      ASSERT_EQ(image.fnGetBitCount(), withAlpha ? 32u : 24u);
      size_t wrong = 0;
      for (unsigned y = 0; y < h; ++y)
        for (unsigned x = 0; x < w; ++x) {
          const uint8_t* want = reinterpret_cast<const uint8_t*>(rgb.data()) + (size_t(y) * w + x) * 3;
          const CqColor c = image.fnGetPixelColor(int(x), int(y));
          // The counts demand exact equality with Pillow's decode, not just closeness. With alpha,
          // each pixel's alpha must be (x + y) mod 256, the value the script compressed.
          wrong += c.m_byRed != want[0] || c.m_byGreen != want[1] || c.m_byBlue != want[2] ||
                   (withAlpha && c.m_byAlpha != uint8_t(x + y));
        }
      EXPECT_EQ(wrong, 0u) << "of " << size_t(w) * h << " pixels";
    }
  }
}

TEST(Bitmap, JpegDecodesToRgb) {
  const Bytes jpeg = fnData("red-blue.jpg");
  // The second input puts an end-of-image and start-of-image marker pair in front of the JPEG;
  // both inputs must decode to the same picture.
  for (const Bytes& data : {jpeg, Bytes{0xFF, 0xD9, 0xFF, 0xD8} + jpeg}) {
    auto bitmap = fnJpeg(data);
    bitmap->fnDecode();
    ASSERT_TRUE(bitmap->m_pImage);
    EXPECT_EQ(bitmap->m_pImage->fnGetBitCount(), 24u);
    EXPECT_EQ(bitmap->m_nWidth, 16);
    EXPECT_EQ(bitmap->m_nHeight, 8);
    fnExpectNear(bitmap->m_pImage->fnGetPixelColor(2, 2), 255, 0, 0);
    fnExpectNear(bitmap->m_pImage->fnGetPixelColor(13, 5), 0, 0, 255);
  }
}

TEST(Bitmap, JpegWithAlpha) {
  Bytes alpha(16 * 8);
  // The 16 × 8 plane holds its own index, so pixel (3, 2) reads 2 × 16 + 3 = 35.
  for (size_t i = 0; i < alpha.size(); ++i) alpha[i] = uint8_t(i);
  // Stored uncompressed inside a zlib stream: header, one stored block, adler32.
  Bytes z = {0x78, 0x01, 0x01, uint8_t(alpha.size()), 0x00, uint8_t(~alpha.size()), 0xFF};
  z = z + alpha;
  uint32_t a = 1, b = 0;
  // The Adler-32 sums use the modulus 65521 and are appended big-endian, B before A.
  for (uint8_t v : alpha) a = (a + v) % 65521, b = (b + a) % 65521;
  z = z + Bytes{uint8_t(b >> 8), uint8_t(b), uint8_t(a >> 8), uint8_t(a)};
  auto bitmap = fnJpeg(fnData("red-blue.jpg"));
  bitmap->m_bAlpha = true;
  bitmap->m_alpha = z;
  bitmap->fnDecode();
  ASSERT_TRUE(bitmap->m_pImage);
  EXPECT_EQ(bitmap->m_pImage->fnGetBitCount(), 32u);
  EXPECT_EQ(bitmap->m_pImage->fnGetPixelColor(3, 2).m_byAlpha, 2 * 16 + 3);
  fnExpectNear(bitmap->m_pImage->fnGetPixelColor(3, 2), 255, 0, 0);
}

TEST(Bitmap, SharedTablesOfDefineBits) {
  const auto [tables, image] = fnSplitTables(fnData("red-blue.jpg"));
  CqSMovie movie;
  // Tag 8 carries the shared tables and tag 6 the character id 1 followed by the image without
  // tables; decoding joins the two.
  CqSParser().fnLoadBytes(fnMovie(fnTag(8, tables) + fnTag(6, fnU16(1) + image)), movie);
  auto* bitmap = dynamic_cast<CqSBitmap*>(movie.fnGetCharacter(1));
  ASSERT_TRUE(bitmap && bitmap->m_pImage);
  fnExpectNear(bitmap->m_pImage->fnGetPixelColor(13, 5), 0, 0, 255);
  EXPECT_EQ(bitmap->m_tables, tables);
}

TEST(Bitmap, EmptySharedTablesLeaveTheTablesToTheImage) {
  // Some writers put an empty JPEGTables and whole JPEGs into DefineBits.
  const Bytes jpeg = fnData("red-blue.jpg");
  // The true argument forces the long tag header; the save must reproduce these exact tags, so
  // that form is part of what is compared.
  const Bytes tags = fnTag(8, {}) + fnTag(6, fnU16(1) + jpeg, true) + fnPlace(1, 1);
  CqSMovie movie;
  CqSParser().fnLoadBytes(fnMovie(tags), movie);
  auto* bitmap = dynamic_cast<CqSBitmap*>(movie.fnGetCharacter(1));
  ASSERT_TRUE(bitmap && bitmap->m_pImage);
  fnExpectNear(bitmap->m_pImage->fnGetPixelColor(13, 5), 0, 0, 255);
  // Written back with its empty JPEGTables, so the movie reads again.
  const Bytes written = CqSSaver::fnSaveToBytes(movie);
  EXPECT_EQ(fnContentTags(written), tags);
  CqSMovie again;
  EXPECT_NO_THROW(CqSParser().fnLoadBytes(written, again));
}

TEST(Bitmap, GreyAndOtherJpegs) {
  auto grey = fnJpeg(fnData("grey.jpg"));
  grey->fnDecode();
  ASSERT_TRUE(grey->m_pImage);
  fnExpectNear(grey->m_pImage->fnGetPixelColor(7, 7), 128, 128, 128);
  auto cmyk = fnJpeg(fnData("cmyk.jpg"));
  // CMYK, random bytes, empty data and a 100-byte header all fail with code 1.
  EXPECT_EQ(fnDecodeCode(*cmyk), 1);
  auto garbage = fnJpeg(Bytes(300, 0x5A));
  EXPECT_EQ(fnDecodeCode(*garbage), 1);
  auto empty = fnJpeg({});
  EXPECT_EQ(fnDecodeCode(*empty), 1);
  const Bytes jpeg = fnData("red-blue.jpg");
  auto header = fnJpeg(Bytes(jpeg.begin(), jpeg.begin() + 100));
  EXPECT_EQ(fnDecodeCode(*header), 1);
  // Cut inside the image data: the source ends the stream, nothing is read beyond it.
  auto cut = fnJpeg(Bytes(jpeg.begin(), jpeg.end() - 20));
  // A JPEG cut 20 bytes short may still decode or fail with code 1, but nothing else.
  const int code = fnDecodeCode(*cut);
  EXPECT_TRUE(code == -1 || code == 1);
}

TEST(Bitmap, DamagedJpegsNeverCrash) {
  const Bytes jpeg = fnData("red-blue.jpg");
  // The fixed seed makes the 400 damaged variants, each with three random bytes replaced, the same
  // on every run. Any exception other than CqParseException escapes fnDecodeCode and fails the
  // test.
  std::mt19937 rng(7);
  for (int round = 0; round < 400; ++round) {
    Bytes bad = jpeg;
    for (int e = 0; e < 3; ++e) bad[rng() % bad.size()] = uint8_t(rng());
    auto bitmap = fnJpeg(bad);
    const int code = fnDecodeCode(*bitmap);
    EXPECT_TRUE(code == -1 || code == 1);
  }
}

TEST(Bitmap, CopiesAreDeep) {
  auto bitmap = fnJpeg(fnData("red-blue.jpg"));
  bitmap->fnDecode();
  const CqSBitmap copy(*bitmap);
  ASSERT_TRUE(copy.m_pImage);
  // The copy owns a separate image with the same pixels and the same source bytes.
  EXPECT_NE(copy.m_pImage.get(), bitmap->m_pImage.get());
  EXPECT_EQ(copy.m_pImage->fnGetPixelColor(13, 5), bitmap->m_pImage->fnGetPixelColor(13, 5));
  EXPECT_EQ(copy.m_bytes, bitmap->m_bytes);
}

TEST(Bitmap, ClaimedSizesBeyondTheDataAreRefused) {
  // The frame header of a small JPEG rewritten to claim 4000 x 4000 pixels.
  Bytes jpeg = fnData("red-blue.jpg");
  for (size_t i = 0; i + 9 < jpeg.size(); ++i)
    if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xC0) {
      // In the SOF0 segment, height and width follow the marker, the length and the precision byte
      // as big-endian 16-bit values at offsets 5 to 8.
      jpeg[i + 5] = 0x0F, jpeg[i + 6] = 0xA0, jpeg[i + 7] = 0x0F, jpeg[i + 8] = 0xA0;
      break;
    }
  auto huge = fnJpeg(jpeg);
  EXPECT_EQ(fnDecodeCode(*huge), 1);
  // Alpha data far too short for the image.
  auto alpha = fnJpeg(fnData("red-blue.jpg"));
  alpha->m_bAlpha = true;
  // These four bytes cannot supply the 128 alpha bytes the image needs; the decode may only
  // succeed or fail with code 1.
  alpha->m_alpha = {0x78, 0x9C, 0x03, 0x00};
  const int code = fnDecodeCode(*alpha);
  EXPECT_TRUE(code == -1 || code == 1);
}
