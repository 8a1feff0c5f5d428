#include "moviekit/MovieFiles.h"

#include <gtest/gtest.h>

#include "ScratchFolder.h"
#include "SwfFixtures.h"
#include "moviekit/Parser.h"
#include "moviekit/Saver.h"
#include "platform/Exceptions.h"
#include "platform/MessageBox.h"

namespace {

std::string fnText(const Bytes& b) { return std::string(b.begin(), b.end()); }

int fnCodeOf(const std::function<void()>& call) {
  try {
    call();
  } catch (const CqParseException& e) {
    return e.m_nCode;
  }
  return -1;
}

}  // namespace

TEST(MovieFiles, PackageHeaderTag) {
  CqScratchFolder scratch;
  const auto path = (scratch / "book.swf").string();
  const Bytes header(70, 0x42);
  fnWriteTestFile(path, fnText(fnMovie(fnTag(998, header) + fnPlace(1, 1) + fnTag(998, {9}))));
  CqSParserU parser;
  unsigned char* data = nullptr;
  uint32_t length = 0;
  EXPECT_EQ(parser.fnGetVeskTag(path.c_str(), &data, &length), 70u);
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(Bytes(data, data + length), header);
  parser.fnDeleteData();
  parser.fnDeleteData();

  // Inside a sprite only, or not at all: the caller's values stay.
  for (const Bytes& tags : {fnTag(39, fnU16(1) + fnU16(1) + fnTag(998, {1}) + fnTag(0, {})), Bytes{}}) {
    fnWriteTestFile(path, fnText(fnMovie(tags)));
    data = nullptr;
    length = 0;
    EXPECT_EQ(parser.fnGetVeskTag(path.c_str(), &data, &length), 0u);
    EXPECT_EQ(data, nullptr);
    parser.fnDeleteData();
  }
  // An empty tag 998 gives an empty buffer.
  fnWriteTestFile(path, fnText(fnMovie(fnTag(998, {}))));
  EXPECT_EQ(parser.fnGetVeskTag(path.c_str(), &data, &length), 0u);
  EXPECT_NE(data, nullptr);
  parser.fnDeleteData();
}

TEST(MovieFiles, ErrorsTellTheCasesApart) {
  CqScratchFolder scratch;
  const auto path = (scratch / "x.swf").string();
  CqSParserU parser;
  unsigned char* data = nullptr;
  uint32_t length = 0;
  fnWriteTestFile(path, "");
  EXPECT_EQ(fnCodeOf([&] { parser.fnGetVeskTag(path.c_str(), &data, &length); }), 2);
  fnClearShownMessageBoxes();
  fnWriteTestFile(path, "CWS\x0a....");
  EXPECT_EQ(fnCodeOf([&] { parser.fnGetVeskTag(path.c_str(), &data, &length); }), 0);
  EXPECT_EQ(fnCodeOf([&] { parser.fnGetMovieSize(path.c_str()); }), 0);
  EXPECT_TRUE(fnGetShownMessageBoxes().empty()) << "no box for a compressed movie";
  fnWriteTestFile(path, "GIF89a........");
  EXPECT_EQ(fnCodeOf([&] { parser.fnGetMovieSize(path.c_str()); }), 1);
  ASSERT_EQ(fnGetShownMessageBoxes().size(), 1u);
  EXPECT_EQ(fnGetShownMessageBoxes()[0].m_strText, u"Not flash");
  fnClearShownMessageBoxes();
  // A failure before any tag 998 leaves the caller's variables alone.
  unsigned char callers = 0;
  data = &callers;
  EXPECT_EQ(fnCodeOf([&] { parser.fnGetVeskTag(path.c_str(), &data, &length); }), 1);
  EXPECT_EQ(data, &callers);
  EXPECT_TRUE(fnGetShownMessageBoxes().empty()) << "only the size query shows the box";
  // A movie cut short inside its header is damaged, not "no movie".
  fnWriteTestFile(path, "FWS\x06");
  EXPECT_EQ(fnCodeOf([&] { parser.fnGetMovieSize(path.c_str()); }), 1);
  EXPECT_TRUE(fnGetShownMessageBoxes().empty());
  // A tag 998 whose body cannot be read (its length runs past the file):
  // the caller's data variable is cleared.
  const Bytes noEnd = fnMovie({});
  fnWriteTestFile(path, fnText(Bytes(noEnd.begin(), noEnd.end() - 2) + fnU16(998 << 6 | 63) + fnU32(1000)));
  EXPECT_EQ(fnCodeOf([&] { parser.fnGetVeskTag(path.c_str(), &data, &length); }), 1);
  EXPECT_EQ(data, nullptr);
  // Any other tag that runs past the file is a damaged movie too.
  fnWriteTestFile(path, fnText(Bytes(noEnd.begin(), noEnd.end() - 2) + fnU16(12 << 6 | 63) + fnU32(1000)));
  data = &callers;
  EXPECT_EQ(fnCodeOf([&] { parser.fnGetVeskTag(path.c_str(), &data, &length); }), 1);
  EXPECT_EQ(data, &callers);
  EXPECT_THROW(parser.fnGetVeskTag((scratch / "missing.swf").c_str(), &data, &length), CqFileException);
}

// The scan for tag 998 reads the file's tag headers itself: a file cut
// inside a header ends early, and a body past the end fails only when it is
// read, so a tag 998 is known as found first (the facade clears the caller's
// pointer then). Another tag's body past the end fails when it is skipped.
TEST(MovieFiles, TheScanForTag998TellsWhereTheFileEnds) {
  Bytes start = fnMovie({});
  start.resize(start.size() - 2);  // without its End tag
  struct Case {
    const char* name;
    Bytes tags;
    const char* detail;  // null: no error, no tag 998
    bool inBody;
  };
  const std::vector<Case> cases = {
      {"no tags", {}, "the movie has no End tag", false},
      {"half a header", Bytes{0x40}, "the file ends early", false},
      {"long header cut short", fnU16(12 << 6 | 63) + Bytes{1, 0}, "the file ends early", false},
      {"tag 998 past the end", fnU16(998 << 6 | 63) + fnU32(1000) + Bytes(10, 0), "the file ends early", true},
      {"other tag past the end", fnU16(12 << 6 | 63) + fnU32(1000) + Bytes(10, 0), "the file ends early", false},
      {"End past the end", fnU16(0 << 6 | 63) + fnU32(1000), nullptr, false},
  };
  CqScratchFolder scratch;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fnWriteTestFile(scratch / "m.swf", fnText(start + c.tags));
    bool inBody = true;
    try {
      EXPECT_FALSE(CqSParser::fnScanTag998(scratch / "m.swf", &inBody).has_value());
      EXPECT_EQ(c.detail, nullptr);
    } catch (const CqParseException& e) {
      EXPECT_EQ(e.m_nCode, CqParseException::notMovie);
      ASSERT_NE(c.detail, nullptr) << e.fnGetDetail();
      EXPECT_STREQ(e.fnGetDetail(), c.detail);
    }
    EXPECT_EQ(inBody, c.inBody);
  }
}

TEST(MovieFiles, MovieSizeAndItsRewrite) {
  CqScratchFolder scratch;
  const auto path = (scratch / "m.swf").string();
  // RECT (0, 11000, 0, 8000), version 6, 12 fps, 40 frames.
  CqSBitWriter head;
  head.fnWriteRectTwips({0, 11000, 0, 8000});
  const Bytes tags = fnPlace(1, 1) + fnTag(1, {}) + fnTag(0, {});
  Bytes file = Bytes{'F', 'W', 'S', 6} + fnU32(0) + head.fnData() + fnU16(12 << 8) + fnU16(40) + tags;
  fnWriteTestFile(path, fnText(file));
  CqSParserU parser;
  const CqSSize size = parser.fnGetMovieSize(path.c_str());
  EXPECT_EQ(size.cx, 550);
  EXPECT_EQ(size.cy, 400);

  parser.fnChangeMovieSize(path.c_str(), path.c_str(), {320, 240});
  const std::string out = fnReadTestFile(path);
  const Bytes bytes(out.begin(), out.end());
  const CqSMovieHeader header = CqSParser::fnParseHeader(bytes, bytes.size());
  EXPECT_EQ(header.m_nVersion, 7);
  EXPECT_EQ(header.m_nFrameRate, 0x1E00);
  EXPECT_EQ(header.m_nFrameCount, 1);
  EXPECT_EQ(header.m_frame.m_nXMax, 6400);
  EXPECT_EQ(header.m_frame.m_nYMax, 4800);
  EXPECT_EQ(header.m_nFileLength, bytes.size());
  EXPECT_EQ(Bytes(bytes.begin() + long(header.m_nHeaderLength), bytes.end()), tags);
}

TEST(MovieFiles, SaverWritesThePrivateTagOnlyWithALength) {
  CqScratchFolder scratch;
  const auto path = (scratch / "v.swf").string();
  CqSMovie movie;
  const unsigned char bytes[3] = {1, 2, 3};
  CqSSaverU(path.c_str(), movie, bytes, 0);
  std::string out = fnReadTestFile(path);
  EXPECT_EQ(fnSplitTags(Bytes(out.begin(), out.end())).front().code, 9);
  CqSSaverU(path.c_str(), movie, bytes, 3);
  out = fnReadTestFile(path);
  EXPECT_EQ(fnSplitTags(Bytes(out.begin(), out.end())).front().code, 998);
  CqSSaverU(path.c_str(), movie, nullptr, 3);
  out = fnReadTestFile(path);
  EXPECT_EQ(fnSplitTags(Bytes(out.begin(), out.end())).front().code, 9);
}
