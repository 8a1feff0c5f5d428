#include "library/ByteBuffer.h"

#include <gtest/gtest.h>

#include "RecordBytes.h"
#include "ScratchFolder.h"
#include "platform/Exceptions.h"

namespace {

TEST(ByteBuffer, OwnStreamGrowsInStepsOfAHundredKib) {
  CqByteBuffer stream;
  EXPECT_EQ(stream.fnGetCapacity(), 0u);
  stream.fnWriteInt(7);
  EXPECT_EQ(stream.fnGetCapacity(), 102400u);
  const uint8_t* base = nullptr;
  EXPECT_EQ(stream.fnGetBuffer(base), 4u);
  ASSERT_NE(base, nullptr);
  EXPECT_EQ(base[0], 7);

  // Fewer than 2049 left: a reservation of 2048 grows by (2 + 100) KiB.
  CqByteBuffer other;
  other.fnReserve(2048);
  EXPECT_EQ(other.fnGetCapacity(), 104448u);

  // Exactly 4 bytes left: the next u32 grows the buffer first, keeping what
  // was written.
  CqByteBuffer exact;
  exact.fnReserve(0);  // 102,400 bytes
  for (int i = 0; i < (102400 - 4) / 4; ++i) exact.fnWriteInt(static_cast<uint32_t>(i));
  EXPECT_EQ(exact.fnGetBytesLeft(), 4u);
  exact.fnWriteInt(0xA1B2C3D4);
  EXPECT_EQ(exact.fnGetCapacity(), 204800u);
  auto written = exact.fnWritten();
  ASSERT_EQ(written.size(), 102400u);
  EXPECT_EQ(written[4 * 1000], 1000 & 0xFF);
  EXPECT_EQ(written[102396], 0xD4);
  EXPECT_EQ(written[102399], 0xA1);
}

TEST(ByteBuffer, ReadsEveryItemFormAndChecksWhatIsLeft) {
  const auto bytes = CqRecordBytes()
                         .fnU32(0x01020304)
                         .fnW(u"Tamso")                  // n = 6, 16 bytes in all
                         .fnU32(0)                       // W text n = 0
                         .fnU32(0)                       // S text L = 0
                         .fnU32(0xFFFFFFFF)              // S text L = -1
                         .fnU32(5)                       // S text L = 5: two units and an odd byte
                         .fnUnits(u"ab")
                         .fnRaw({0x63})
                         .fnU32(6)                       // S text with a zero unit inside
                         .fnUnits(u"x")
                         .fnRaw({0, 0})
                         .fnUnits(u"y")
                         .fnBlob("abc")
                         .fnBytes();
  CqByteBuffer stream(bytes);
  uint32_t v = 0;
  std::u16string text = u"unchanged";
  stream.fnReadInt(v);
  EXPECT_EQ(v, 0x01020304u);
  size_t left = stream.fnGetBytesLeft();
  stream.fnReadWideArray(text);
  EXPECT_EQ(text, u"Tamso");
  EXPECT_EQ(left - stream.fnGetBytesLeft(), 16u);
  stream.fnReadWideArray(text);
  EXPECT_EQ(text, u"");
  stream.fnReadString(text);
  EXPECT_EQ(text, u"");
  left = stream.fnGetBytesLeft();
  stream.fnReadString(text);
  EXPECT_EQ(text, u"");
  EXPECT_EQ(left - stream.fnGetBytesLeft(), 4u);
  left = stream.fnGetBytesLeft();
  stream.fnReadString(text);
  EXPECT_EQ(text, u"ab");
  EXPECT_EQ(left - stream.fnGetBytesLeft(), 9u);
  stream.fnReadString(text);
  EXPECT_EQ(text, u"x");
  std::span<const uint8_t> blob;
  stream.fnReadBlobView(blob);
  EXPECT_EQ(std::string(blob.begin(), blob.end()), "abc");
  EXPECT_EQ(stream.fnGetBytesLeft(), 0u);
  EXPECT_THROW(stream.fnReadInt(v), CqArchiveException);
}

TEST(ByteBuffer, ShortAndHugeCountsFailBeforeReading) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    int item;  // 0 u32, 1 W text, 2 S text, 3 blob
  };
  const Case cases[] = {
      {"three bytes for a u32", {1, 2, 3}, 0},
      {"W count beyond the end", CqRecordBytes().fnU32(3).fnUnits(u"ab").fnBytes(), 1},
      {"W count of 2^31 units", CqRecordBytes().fnU32(0x80000000u).fnUnits(u"ab").fnBytes(), 1},
      {"W count 0xFFFFFFFF", CqRecordBytes().fnU32(0xFFFFFFFFu).fnBytes(), 1},
      {"S length past the end", CqRecordBytes().fnU32(7).fnUnits(u"abc").fnBytes(), 2},
      {"S length 0x7FFFFFFF", CqRecordBytes().fnU32(0x7FFFFFFF).fnBytes(), 2},
      {"blob past the end", CqRecordBytes().fnU32(4).fnRaw({1, 2, 3}).fnBytes(), 3},
      {"blob 0xFFFFFFFF", CqRecordBytes().fnU32(0xFFFFFFFFu).fnBytes(), 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Exactly the fixture's bytes on the heap, so that an over-read shows
    // under the address sanitizer.
    auto heap = std::make_unique<uint8_t[]>(c.bytes.size());
    std::copy(c.bytes.begin(), c.bytes.end(), heap.get());
    CqByteBuffer stream(heap.get(), c.bytes.size());
    uint32_t v;
    std::u16string text;
    CqMemFile file;
    switch (c.item) {
      case 0: EXPECT_THROW(stream.fnReadInt(v), CqArchiveException); break;
      case 1: EXPECT_THROW(stream.fnReadWideArray(text), CqArchiveException); break;
      case 2: EXPECT_THROW(stream.fnReadString(text), CqArchiveException); break;
      case 3:
        EXPECT_THROW(stream.fnReadBlob(file), CqArchiveException);
        EXPECT_EQ(file.fnGetLength(), 0u);
        break;
    }
  }
}

TEST(ByteBuffer, WideTextStopsAtCountWithoutTerminator) {
  // A magic stored without its zero unit (n = 5) still reads as the text.
  const auto bytes = CqRecordBytes().fnU32(5).fnUnits(u"Tamso").fnU32(9).fnBytes();
  CqByteBuffer stream(bytes);
  std::u16string text;
  uint32_t v;
  stream.fnReadWideArray(text).fnReadInt(v);
  EXPECT_EQ(text, u"Tamso");
  EXPECT_EQ(v, 9u);
}

TEST(ByteBuffer, WriteStringNeverReadsPastTheText) {
  CqByteBuffer stream;
  stream.fnWriteString(u"id", 3);   // W text: two units and the zero unit
  stream.fnWriteString(u"ab", 6);   // a count past the text is padded with zeros
  stream.fnWriteString(u"abc", 1);  // a short count writes only that many units
  const auto expected = CqRecordBytes()
                            .fnU32(3)
                            .fnUnits(u"id")
                            .fnRaw({0, 0})
                            .fnU32(6)
                            .fnUnits(u"ab")
                            .fnRaw({0, 0, 0, 0, 0, 0, 0, 0})
                            .fnU32(1)
                            .fnUnits(u"a")
                            .fnBytes();
  auto written = stream.fnWritten();
  EXPECT_EQ(std::vector<uint8_t>(written.begin(), written.end()), expected);

  // What was written reads back.
  CqByteBuffer reader(written);
  std::u16string a, b, c;
  reader.fnReadWideArray(a).fnReadWideArray(b).fnReadWideArray(c);
  EXPECT_EQ(a, u"id");
  EXPECT_EQ(b, u"ab");
  EXPECT_EQ(c, u"a");
}

TEST(ByteBuffer, BlobsToAndFromFiles) {
  CqScratchFolder scratch;
  // An empty file writes only the u32 0; a file writes its whole content
  // from its start whatever its position.
  fnWriteTestFile(scratch / "empty.bin", "");
  fnWriteTestFile(scratch / "data.bin", "hello");
  CqByteBuffer stream;
  {
    CqFile empty(scratch / "empty.bin", CqFile::modeRead);
    CqFile data(scratch / "data.bin", CqFile::modeRead);
    data.fnSeek(3, CqFile::begin);
    stream.fnWriteFile(empty).fnWriteFile(data);
  }
  auto written = stream.fnWritten();
  EXPECT_EQ(std::vector<uint8_t>(written.begin(), written.end()), CqRecordBytes().fnU32(0).fnBlob("hello").fnBytes());

  CqByteBuffer reader(written);
  {
    CqFile out0(scratch / "out0.bin", CqFile::modeWrite | CqFile::modeCreate);
    CqFile out1(scratch / "out1.bin", CqFile::modeWrite | CqFile::modeCreate);
    reader.fnReadBlob(out0).fnReadBlob(out1);
  }
  EXPECT_EQ(fnReadTestFile(scratch / "out0.bin"), "");
  EXPECT_EQ(fnReadTestFile(scratch / "out1.bin"), "hello");

  CqByteBuffer again(written);
  CqMemFile mem;
  again.fnReadBlobToMemFile(mem).fnReadBlobToMemFile(mem);
  EXPECT_EQ(std::string(mem.fnData().begin(), mem.fnData().end()), "hello");
}

TEST(ByteBuffer, FixedStreamsAreNeverWritten) {
  std::vector<uint8_t> bytes(8, 0x55);
  CqByteBuffer stream(bytes.data(), bytes.size());
  stream.fnReserve(100);  // no effect on a fixed stream
  EXPECT_EQ(stream.fnGetCapacity(), 8u);
  EXPECT_THROW(stream.fnWriteInt(1), CqArchiveException);
  EXPECT_EQ(bytes, std::vector<uint8_t>(8, 0x55));

  // A stream that takes the bytes over frees them itself (the leak checker
  // sees to that) and reads them like any other.
  std::vector<uint8_t> handed = CqRecordBytes().fnU32(42).fnBytes();
  CqByteBuffer owning(std::move(handed));
  uint32_t v = 0;
  owning.fnReadInt(v);
  EXPECT_EQ(v, 42u);
}

}  // namespace
