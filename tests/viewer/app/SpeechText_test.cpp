// A page's text for speaking: full texts written in UTF-8 and, through
// iconv, in Big5, the segment rules, and the text made ready for the voice.
#include "app/SpeechText.h"

#include <gtest/gtest.h>

#include "AudioPeers.h"
#include "ScratchFolder.h"
#include "TestPeers.h"
#include "library/XmlDoc.h"
#include "platform/Text.h"

namespace fs = std::filesystem;

TEST(SpeechText, PreparedForTheVoice) {
  struct Case {
    std::u16string in, out;
  } cases[] = {
      {u"two words\r\nthird", u"two)words)third"},           // a break between words is a pause too
      {u"one two \nthree", u"one)two)three"},                // next to a space: one pause
      {u"\u4e2d\u6587\r\n\u5b57", u"\u4e2d\u6587\u5b57"},    // between Chinese characters it goes
      {u"\u4e2d\nA", u"\u4e2d)A"},
      {u"\r\nstart and end\n", u"start)and)end"},
      {u"a < b & c", u"a)<)b)&)c"},                           // markup characters stay text
      {u"", u""},
  };
  for (const Case& c : cases) EXPECT_EQ(fnPrepareSpeechText(c.in), c.out) << fnUtf16ToUtf8(c.in);
}

TEST(SpeechText, PageSegmentsOfAFullText) {
  const std::u16string text =
      u"<FullText><Page Number=\"1\"><![CDATA[first]]></Page>"
      u"<Page Number=\"3\"><![CDATA[third page]]></Page>"
      u"<Page Number=\"4\"><![CDATA[fourth]]></Page>"
      u"<Page Number=\"10\"><![CDATA[tenth]]></Page>"
      u"<Page Number=\"12\"><![CDATA[twelfth]]></Page><Page Number=\"13\">no section</Page>"
      u"<Page Number=\"14\"><![CDATA[fourteen]]></Page>"
      u"<Page Number=\"20\"><![CDATA[last]]></Page></FullText>";
  EXPECT_EQ(fnFindPageSegmentText(text, 3), u"third page");
  EXPECT_EQ(fnFindPageSegmentText(text, 1), u"first");  // never page 10's marker
  EXPECT_EQ(fnFindPageSegmentText(text, 20), u"last");  // no next page: to the end
  EXPECT_EQ(fnFindPageSegmentText(text, 13), u"");      // no CDATA section in its segment
  EXPECT_EQ(fnFindPageSegmentText(text, 2), u"");
  EXPECT_EQ(fnFindPageSegmentText(text, 12), u"twelfth");
  // A marker of the next page before the page's own does not end it.
  EXPECT_EQ(fnFindPageSegmentText(u"Number=\"6\" Number=\"5\"<![CDATA[five]]>", 5), u"five");
  EXPECT_EQ(fnFindPageSegmentText(u"Number=\"5\"<![CDATA[unclosed", 5), u"");
}

TEST(SpeechText, Utf8FullTextAndBig5FullText) {
  CqScratchFolder scratch;
  const fs::path utf8 = scratch / "utf8_FullText.xml";
  fnWriteTestFile(utf8,
                  "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Book><FullText>"
                  "<Page Number=\"1\">Hello there</Page><Page Number=\"2\">\xe4\xb8\xad\xe6\x96\x87</Page>"
                  "</FullText></Book>");
  std::u16string text, encoding;
  ASSERT_TRUE(CqXmlDoc::fnReadTextFile(utf8, text, nullptr, nullptr, &encoding));
  EXPECT_TRUE(fnIsUtf8EncodingName(encoding)) << fnUtf16ToUtf8(encoding);
  EXPECT_EQ(fnReadUtf8PageText(utf8, 1), u"Hello there");
  EXPECT_EQ(fnReadUtf8PageText(utf8, 2), u"\u4e2d\u6587");
  EXPECT_EQ(fnReadUtf8PageText(utf8, 3), std::nullopt);
  fnWriteTestFile(scratch / "bad.xml", "<Book><FullText><Page Number=\"1\">x</FullText>");
  EXPECT_EQ(fnReadUtf8PageText(scratch / "bad.xml", 1), std::nullopt);
  EXPECT_TRUE(fnIsUtf8EncodingName(u"UTF-8"));
  EXPECT_FALSE(fnIsUtf8EncodingName(u"utf-16"));

  if (!fnHaveTool("iconv")) GTEST_SKIP() << "iconv is needed";
  const fs::path source = scratch / "big5.utf8", big5 = scratch / "big5_FullText.xml";
  fnWriteTestFile(source,
                  "<?xml version=\"1.0\" encoding=\"Big5\"?><FullText><Page Number=\"3\"><![CDATA["
                  "\xe4\xb8\xad\xe6\x96\x87 \xe6\x9b\xb8\n\xe6\x9c\xac]]></Page><Page Number=\"4\"><![CDATA[x]]>"
                  "</Page></FullText>");
  ASSERT_EQ(fnRunProgram({"sh", "-c", "iconv -f UTF-8 -t BIG5 '" + source.string() + "' > '" + big5.string() + "'"}),
            0);
  encoding.clear();  // in: no encoding asked for
  ASSERT_TRUE(CqXmlDoc::fnReadTextFile(big5, text, nullptr, nullptr, &encoding));
  EXPECT_FALSE(fnIsUtf8EncodingName(encoding));
  EXPECT_EQ(fnPrepareSpeechText(fnFindPageSegmentText(text, 3)), u"\u4e2d\u6587)\u66f8\u672c");
}
