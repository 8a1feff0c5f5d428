// The small helpers: splitting, URL decoding, file names and states, GUID
// shape, invoke requests, the command file.
#include <gtest/gtest.h>

#include <filesystem>

#include "AppFixture.h"
#include "app/Helpers.h"
#include "app/TamsoViewerDlg.h"

namespace fs = std::filesystem;
using D = CqTamsoViewerDlg;

TEST(Helpers, SplittingKeepsEmptyPiecesAndAppends) {
  std::vector<std::u16string> pieces = {u"old"};
  // fnSplitString appends to the vector instead of replacing it, and it keeps an empty piece
  // between two adjacent separators and after a trailing one, so "a,,b," adds four pieces after
  // "old".
  fnSplitString(pieces, u"a,,b,", u',');
  EXPECT_EQ(pieces, (std::vector<std::u16string>{u"old", u"a", u"", u"b", u""}));
  pieces.clear();
  // Empty input still yields one empty piece, not none.
  fnSplitString(pieces, u"", u',');
  EXPECT_EQ(pieces, std::vector<std::u16string>{u""});
}

TEST(Helpers, UrlDecoding) {
  EXPECT_EQ(fnUrlDecode("a+b%41-c.d"), "a bA-c.d");
  // Percent escapes decode to raw bytes, so a UTF-8 sequence comes back byte for byte.
  EXPECT_EQ(fnUrlDecode("%E4%B8%AD"), "\xE4\xB8\xAD");
  // An empty input gives no value at all, not an empty string.
  EXPECT_EQ(fnUrlDecode(""), std::nullopt);
  // A "%" without two characters after it stays as it is.
  EXPECT_EQ(fnUrlDecode("50%"), "50%");
  // Only one character follows the percent sign here, so it is kept literally.
  EXPECT_EQ(fnUrlDecode("5%4"), "5%4");
}

TEST(Helpers, FileNamesAndTextReplacement) {
  EXPECT_EQ(fnGetFileName(u"C:\\books\\a.tmb"), u"a.tmb");
  EXPECT_EQ(fnGetFileName(u"/home/u/b.epub"), u"b.epub");
  // A name with no separator comes back whole; both backslash and slash count as separators.
  EXPECT_EQ(fnGetFileName(u"c.tme"), u"c.tme");
  EXPECT_EQ(fnGetFileName(u""), u"");
  std::u16string text = u"a,b,c";
  // The replacement is made in place: each ASCII comma becomes the fullwidth comma U+FF0C.
  fnReplaceChar(text, u',', u'\uFF0C');
  EXPECT_EQ(text, u"a\uFF0Cb\uFF0Cc");
}

TEST(Helpers, FileStates) {
  CqScratchFolder scratch;
  fnWriteTestFile(scratch / "f", "x");
  // The state is 1 for a regular file, 2 for a folder, and 0 for any path that cannot be reached,
  // including one that runs through a file.
  EXPECT_EQ(fnGetFileState(scratch / "f"), 1);
  EXPECT_EQ(fnGetFileState(scratch.fnPath()), 2);
  EXPECT_EQ(fnGetFileState(scratch / "missing"), 0);
  EXPECT_EQ(fnGetFileState(scratch / "no/such/folder/f"), 0);
  EXPECT_EQ(fnGetFileState(scratch / "f/under-a-file"), 0);
}

TEST(Helpers, GuidShapeIsOnlyWhereTheDashesStand) {
  EXPECT_TRUE(D::fnIsGuid(u"6F9619FF-8B86-D011-B42D-00C04FC964FF"));
  // Dashes must stand at indexes 8, 13, 18 and 23; the characters between them are not checked,
  // and trailing text passes unless it holds another dash.
  EXPECT_TRUE(D::fnIsGuid(u"12345678-1234-1234-1234-"));
  EXPECT_TRUE(D::fnIsGuid(u"abcdefgh-ijkl-mnop-qrst-anything at all"));
  EXPECT_FALSE(D::fnIsGuid(u"12345678-1234-1234-1234-5678-"));
  EXPECT_FALSE(D::fnIsGuid(u"1234567-81234-1234-1234-"));
  EXPECT_FALSE(D::fnIsGuid(u"TMB00012"));
  EXPECT_FALSE(D::fnIsGuid(u""));
}

TEST(Helpers, InvokeRequestsInsertTheirArgumentsAsTheyAre) {
  EXPECT_EQ(D::fnInvokeRequest(u"fnSetLanguage", {u"TC"}),
            u"<invoke name='fnSetLanguage' returntype='xml'><arguments><string>TC</string></arguments></invoke>");
  // Arguments go in without escaping, so "A<&" appears raw inside its string element.
  EXPECT_EQ(D::fnInvokeRequest(u"fnUpdateDownloadDisplay", {u"A<&", u"12.50"}),
            u"<invoke name='fnUpdateDownloadDisplay' returntype='xml'><arguments><string>A<&</string><string>12.50"
            u"</string></arguments></invoke>");
  // With no arguments the arguments element is left out, unless the third parameter is true, which
  // writes an empty one.
  EXPECT_EQ(D::fnInvokeRequest(u"fnLoadBookshelf", {}), u"<invoke name='fnLoadBookshelf' returntype='xml'></invoke>");
  EXPECT_EQ(D::fnInvokeRequest(u"fnGetSaveDrawAndText", {}, true),
            u"<invoke name='fnGetSaveDrawAndText' returntype='xml'><arguments></arguments></invoke>");
}

TEST(Helpers, TheCommandFileHoldsTheTextAfterItsMark) {
  CqScratchFolder scratch;
  const fs::path file = scratch / "Command.dat";
  // The file is UTF-16LE: the byte-order mark FF FE, then "command=" and the text, so empty text
  // gives 2 + 8 × 2 = 18 bytes.
  ASSERT_TRUE(D::fnWriteCommandText(file.u16string(), u""));
  EXPECT_EQ(fnReadTestFile(file), std::string("\xFF\xFE" "c\0o\0m\0m\0a\0n\0d\0=\0", 18));
  ASSERT_TRUE(D::fnWriteCommandText(file.u16string(), u"\u4E2D,1"));
  // U+4E2D is stored low byte first (2D 4E), and three more code units make 24 bytes.
  EXPECT_EQ(fnReadTestFile(file), std::string("\xFF\xFE" "c\0o\0m\0m\0a\0n\0d\0=\0\x2D\x4E,\0" "1\0", 24));
  // A missing parent folder makes the write fail; the folder is not created.
  EXPECT_FALSE(D::fnWriteCommandText((scratch / "no/folder/Command.dat").u16string(), u"x"));
}
