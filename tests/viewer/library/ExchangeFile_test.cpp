// The annotation and voice exchange files against python's struct module on
// the other side: files python writes (with and without the id's zero
// unit) read here, files written here read in python, and damaged files
// (cut anywhere, another version) yield nothing.
#include "library/ExchangeFile.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

#include "RecordBytes.h"
#include "ScratchFolder.h"
#include "ShelfTestHelpers.h"

using namespace shelf_test;

namespace {

std::vector<uint8_t> fnBytes(const std::string& text) { return {text.begin(), text.end()}; }

// Writes an exchange file with python's struct module: version, the id as
// a count of UTF-16 units (with or without the zero unit) and the blobs.
std::string fnPythonWrite(const CqScratchFolder& scratch, uint32_t version, const std::string& id, bool zeroUnit,
                          const std::vector<std::string>& blobs) {
  std::string script =
      "import struct, sys\n"
      "version, bid, zero, out = int(sys.argv[1]), sys.argv[2], sys.argv[3] == '1', sys.argv[4]\n"
      "units = bid.encode('utf-16-le') + (b'\\0\\0' if zero else b'')\n"
      "data = struct.pack('<II', version, len(units) // 2) + units\n"
      "for blob in sys.argv[5:]:\n"
      "    b = bytes.fromhex(blob)\n"
      "    data += struct.pack('<I', len(b)) + b\n"
      "open(out, 'wb').write(data)\n";
  fnWriteTestFile(scratch / "write.py", script);
  std::string command = "python3 " + (scratch / "write.py").string() + " " + std::to_string(version) + " '" + id +
                        "' " + (zeroUnit ? "1" : "0") + " " + (scratch / "x.tmbn").string();
  for (const auto& blob : blobs) {
    std::string hex = " ";
    for (unsigned char c : blob) {
      static const char* digits = "0123456789abcdef";
      hex += digits[c >> 4];
      hex += digits[c & 15];
    }
    command += hex == " " ? " ''" : hex;
  }
  auto [out, status] = fnRunCommand(command + " 2>&1");
  EXPECT_EQ(status, 0) << out;
  return fnReadTestFile(scratch / "x.tmbn");
}

}  // namespace

TEST(ExchangeFile, FilesWrittenByPythonRead) {
  CqScratchFolder scratch;
  const std::string drawings("1<svg/>\0\xff", 9);
  for (bool zeroUnit : {true, false}) {
    CqExchangeFile file;
    ASSERT_EQ(file.fnParse(fnBytes(fnPythonWrite(scratch, 1, "Caf\xc3\xa9-42", zeroUnit, {drawings, ""})),
                           CqExchangeFile::kAnnotations),
              CqExchangeFile::kRead);
    EXPECT_EQ(file.m_strBookId, u"Caf\u00e9-42");
    ASSERT_EQ(file.m_arrBlobs.size(), 2u);
    EXPECT_EQ(file.m_arrBlobs[0], fnBytes(drawings));
    EXPECT_TRUE(file.m_arrBlobs[1].empty());
  }
  CqExchangeFile voice;
  ASSERT_EQ(voice.fnParse(fnBytes(fnPythonWrite(scratch, 1, "B1", true, {"FWS voice"})), CqExchangeFile::kVoice),
            CqExchangeFile::kRead);
  EXPECT_EQ(voice.m_arrBlobs, std::vector<std::vector<uint8_t>>{fnBytes("FWS voice")});
  // Another version is told apart, and nothing past it is read.
  CqExchangeFile other;
  EXPECT_EQ(other.fnParse(fnBytes(fnPythonWrite(scratch, 2, "B1", true, {"a", "b"})), CqExchangeFile::kAnnotations),
            CqExchangeFile::kOtherVersion);
  EXPECT_EQ(other.m_nVersion, 2u);
  EXPECT_TRUE(other.m_strBookId.empty());
}

TEST(ExchangeFile, WrittenFilesReadInPython) {
  CqScratchFolder scratch;
  const std::vector<uint8_t> drawings = fnBytes(std::string("draw\0ings", 9)), notes;
  const std::array<std::span<const uint8_t>, 2> blobs{drawings, notes};
  const std::vector<uint8_t> bytes = CqExchangeFile::fnBuild(u"0f8fad5b-d9cb-469f-a165-70867728950e", blobs);
  fnWriteTestFile(scratch / "out.tmbn", std::string(bytes.begin(), bytes.end()));
  auto [out, status] = fnRunCommand(
      "python3 -c \"import struct, sys\n"
      "d = open(sys.argv[1], 'rb').read()\n"
      "v, n = struct.unpack_from('<II', d)\n"
      "u = d[8:8 + 2 * n].decode('utf-16-le'); p = 8 + 2 * n\n"
      "blobs = []\n"
      "while p < len(d):\n"
      "    (m,) = struct.unpack_from('<I', d, p); blobs.append(d[p + 4:p + 4 + m].hex()); p += 4 + m\n"
      "print(v, n, repr(u), blobs, p == len(d))\" " +
      (scratch / "out.tmbn").string());
  EXPECT_EQ(status, 0) << out;
  // The id goes with its zero unit: 36 characters, 37 units.
  EXPECT_EQ(out, "1 37 '0f8fad5b-d9cb-469f-a165-70867728950e\\x00' ['6472617700696e6773', ''] True\n");
  // And back.
  CqExchangeFile file;
  ASSERT_EQ(file.fnParse(bytes, CqExchangeFile::kAnnotations), CqExchangeFile::kRead);
  EXPECT_EQ(file.m_strBookId, u"0f8fad5b-d9cb-469f-a165-70867728950e");
  EXPECT_EQ(file.m_arrBlobs[0], drawings);
}

TEST(ExchangeFile, EveryCutFileIsDamaged) {
  const std::vector<uint8_t> bytes = CqRecordBytes().fnU32(1).fnW(u"B1").fnBlob("drawings").fnBlob("notes").fnBytes();
  for (size_t cut = 0; cut < bytes.size(); ++cut) {
    CqExchangeFile file;
    EXPECT_EQ(file.fnParse(std::span(bytes.data(), cut), CqExchangeFile::kAnnotations), CqExchangeFile::kDamaged)
        << "cut at " << cut;
    EXPECT_TRUE(file.m_arrBlobs.empty());
    EXPECT_TRUE(file.m_strBookId.empty());
  }
  // Lengths that run past the end, however large.
  for (const auto& damaged : {CqRecordBytes().fnU32(1).fnU32(0xFFFFFFFF).fnBytes(),
                              CqRecordBytes().fnU32(1).fnW(u"B1").fnU32(0xFFFFFFFF).fnBytes(),
                              CqRecordBytes().fnU32(1).fnW(u"B1").fnBlob("a").fnU32(2).fnRaw({'x'}).fnBytes()}) {
    CqExchangeFile file;
    EXPECT_EQ(file.fnParse(damaged, CqExchangeFile::kAnnotations), CqExchangeFile::kDamaged);
  }
  // A voice file has one blob; what follows the blobs is not looked at.
  CqExchangeFile voice;
  EXPECT_EQ(voice.fnParse(bytes, CqExchangeFile::kVoice), CqExchangeFile::kRead);
  EXPECT_EQ(voice.m_arrBlobs.size(), 1u);
}
