/*
 * Checks CqArchive's byte format against hand-built expectations: UTF-16 texts start with a
 * three-byte marker and a length whose width grows with the text, texts without the marker are
 * eight-bit in the legacy code page, numbers are little-endian and counts take two widths. fnStore
 * and fnLoad round-trip one text through a CqMemFile, while fnLe16, fnLe32 and fnUnits build the
 * expected bytes. Malformed input must throw CqArchiveException before memory for the claimed
 * length is taken, and an archive on a CqFile must leave the file positioned just past its own
 * bytes.
 */
#include "platform/Archive.h"

#include <gtest/gtest.h>

#include <string>

using namespace std::string_literals;

#include "ScratchFolder.h"
#include "platform/Text.h"

namespace {

std::string fnStore(const std::u16string& text) {
  CqMemFile file;
  {
    CqArchive ar(file, CqArchive::store);
    ar << text;
    ar.fnClose();
  }
  auto d = file.fnData();
  return std::string(d.begin(), d.end());
}

std::u16string fnLoad(const std::string& bytes) {
  CqMemFile file({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()});
  CqArchive ar(file, CqArchive::load);
  std::u16string text;
  ar >> text;
  return text;
}

std::string fnLe16(uint16_t v) { return {char(v & 0xFF), char(v >> 8)}; }
std::string fnLe32(uint32_t v) { return fnLe16(uint16_t(v & 0xFFFF)) + fnLe16(uint16_t(v >> 16)); }
// Each char16_t unit becomes two little-endian bytes, as the archive writes them.
std::string fnUnits(size_t n, char16_t c) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s += fnLe16(c);
  return s;
}

}  // namespace

TEST(Archive, TextsOfEveryLengthTierAreWrittenAndReadByteForByte) {
  const std::string marker = "\xFF\xFE\xFF";
  struct Case {
    size_t length;
    std::string prefix;
  } cases[] = {
      {0, marker + "\x00"s},
      {3, marker + "\x03"},
      {254, marker + "\xFE"},
      {255, marker + "\xFF" + fnLe16(255)},
      {0xFFFD, marker + "\xFF" + fnLe16(0xFFFD)},
      {0xFFFE, marker + "\xFF" + fnLe16(0xFFFF) + fnLe32(0xFFFE)},
      {70000, marker + "\xFF" + fnLe16(0xFFFF) + fnLe32(70000)},
  };
  // The lengths sit at the edges of the tiers: below 255 one byte; 255 up to 0xFFFD the escape
  // byte 0xFF and 16 bits; 0xFFFE and above the escapes 0xFF and 0xFFFF and then 32 bits.
  for (const auto& c : cases) {
    const std::u16string text(c.length, u'\u4e2d');
    const std::string expected = c.prefix + fnUnits(c.length, u'\u4e2d');
    EXPECT_EQ(fnStore(text), expected) << c.length;
    EXPECT_EQ(fnLoad(expected), text) << c.length;
  }
}

TEST(Archive, TextsWithoutTheMarkerAreLegacyEightBit) {
  fnSetLegacyCodePage(kCodePageWindows1252);
  // A length byte of 4 then four code-page bytes; in Windows-1252 0xE9 is é.
  EXPECT_EQ(fnLoad("\x04" "caf\xE9"), u"caf\u00e9");
  // Legacy texts share the escape: 300 is past one byte, so 0xFF and a 16-bit length follow.
  EXPECT_EQ(fnLoad("\xFF" + fnLe16(300) + std::string(300, 'a')), std::u16string(300, u'a'));
}

TEST(Archive, TruncatedOrAbsurdTextsAreRefusedBeforeAllocating) {
  const std::string marker = "\xFF\xFE\xFF";
  const std::string cases[] = {
      "",                                                   // nothing at all
      marker,                                               // marker without length
      marker + "\x05" + fnUnits(4, u'a'),                   // one unit short
      marker + "\xFF" + fnLe16(0xFFFF) + fnLe32(0x7FFFFFFF),  // 4 GB claimed
      "\xFF" + fnLe16(0xFFFF) + fnLe32(0xFFFFFFFF),         // 64-bit length tier
  };
  for (const auto& bytes : cases) {
    // Each case must throw, the 4 GB claim included, since the bytes present can never satisfy it.
    EXPECT_THROW(fnLoad(bytes), CqArchiveException) << bytes.size();
  }
}

TEST(Archive, NumbersAreLittleEndianAndCountsUseTwoTiers) {
  CqMemFile file;
  {
    CqArchive ar(file, CqArchive::store);
    // 4 + 2 + 1 + 8 bytes: the double 1.5 ends at byte 15, where the counts begin.
    ar << uint32_t{0x01020304} << int16_t{-2} << uint8_t{7} << 1.5;
    ar.fnWriteCount(5);
    // 5 fits in 16 bits; 0x12345 does not, so 0xFFFF escapes to a 32-bit count.
    ar.fnWriteCount(0x12345);
    ar.fnClose();
  }
  const auto d = file.fnData();
  const std::string bytes(d.begin(), d.end());
  EXPECT_EQ(bytes.substr(0, 7), "\x04\x03\x02\x01\xFE\xFF\x07");
  EXPECT_EQ(bytes.substr(15), "\x05\x00"s + "\xFF\xFF" + fnLe32(0x12345));

  file.fnSeekToBegin();
  CqArchive in(file, CqArchive::load);
  uint32_t a;
  int16_t b;
  uint8_t c;
  double e;
  in >> a >> b >> c >> e;
  EXPECT_EQ(a, 0x01020304u);
  EXPECT_EQ(b, -2);
  EXPECT_EQ(c, 7);
  EXPECT_EQ(e, 1.5);
  EXPECT_EQ(in.fnReadCount(), 5u);
  EXPECT_EQ(in.fnReadCount(), 0x12345u);
  // Nothing is left after the counts, so another read throws.
  EXPECT_THROW(in >> a, CqArchiveException);
}

TEST(Archive, ADiskFileThroughASmallBufferReadsBackAndStandsWhereTheArchiveStopped) {
  CqScratchFolder scratch;
  const auto path = scratch / "User.dat";
  const std::u16string texts[] = {u"TamsoViewer", std::u16string(300, u'x'), u"", std::u16string(70000, u'\u4e2d')};
  {
    CqFile file(path, CqFile::modeCreate | CqFile::modeWrite);
    // The 64-byte buffer is smaller than most texts here, so storing and loading cross many buffer
    // refills.
    CqArchive ar(file, CqArchive::store, 64);
    for (const auto& t : texts) ar << t << uint32_t{0x10001};
    ar.fnClose();
    // Written straight to the file after close, so it must follow the archive's last byte.
    file.fnWrite("tail", 4);
  }
  CqFile file(path, CqFile::modeRead);
  {
    CqArchive ar(file, CqArchive::load, 64);
    for (const auto& t : texts) {
      std::u16string text;
      uint32_t version = 0;
      ar >> text >> version;
      EXPECT_EQ(text, t);
      EXPECT_EQ(version, 0x10001u);
    }
    ar.fnClose();
  }
  char tail[5] = {};
  // The load archive, once closed, leaves the file at the tail, not at the end of its last buffer
  // fill.
  EXPECT_EQ(file.fnRead(tail, 4), 4u);
  EXPECT_STREQ(tail, "tail");
}

TEST(Archive, WrongDirectionIsAnError) {
  CqMemFile file;
  CqArchive ar(file, CqArchive::store);
  uint32_t v;
  EXPECT_THROW(ar >> v, CqArchiveException);
}

TEST(MemFile, GrowsInWholeStepsAndDetaches) {
  CqMemFile file(100);
  const std::string data(150, 'x');
  file.fnWrite(data.data(), data.size());
  // Growth is in whole 100-byte steps: 150 bytes need 200.
  EXPECT_EQ(file.fnGetBufferSize(), 200u);
  EXPECT_EQ(file.fnGetLength(), 150u);
  file.fnSeek(10, CqFile::begin);
  char buf[200];
  // From offset 10 only 140 of the 150 bytes remain.
  EXPECT_EQ(file.fnRead(buf, sizeof buf), 140u);
  EXPECT_EQ(file.fnDetach().size(), 150u);
  // Detaching hands over the bytes and leaves the file empty.
  EXPECT_EQ(file.fnGetLength(), 0u);
  EXPECT_THROW(file.fnSeek(-1, CqFile::begin), CqFileException);

  // Cut short, then written past the end: the gap is zeros, not the old bytes.
  file.fnWrite(data.data(), 10);
  file.fnSetLength(2);
  file.fnSeek(5, CqFile::begin);
  file.fnWrite("y", 1);
  const auto d = file.fnData();
  // Bytes 2 to 4 come out zero though they held 'x' before fnSetLength cut them off.
  EXPECT_EQ(std::string(d.begin(), d.end()), "xx\0\0\0y"s);
}
