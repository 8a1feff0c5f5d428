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

// Each case pairs a raw page text with what fnPrepareSpeechText returns. A space between words
// becomes a ')' pause. A line break between words becomes one as well, and a break next to a space
// merges with it into a single pause. A break between two Chinese characters is removed. Breaks at
// the very start and end are dropped. Empty input stays empty.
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
  // The input is streamed as UTF-8 so a failing expectation shows which case it was.
  for (const Case& c : cases) EXPECT_EQ(fnPrepareSpeechText(c.in), c.out) << fnUtf16ToUtf8(c.in);
}

TEST(SpeechText, PageSegmentsOfAFullText) {
  // The segment for page n runs from its Number marker to the marker of page n+1, or to the end
  // when there is none. The first CDATA section inside that segment is the result. Pages 12, 13
  // and 14 are adjacent, so they show a segment ending at the next page's marker.
  const std::u16string text =
      u"<FullText><Page Number=\"1\"><![CDATA[first]]></Page>"
      u"<Page Number=\"3\"><![CDATA[third page]]></Page>"
      u"<Page Number=\"4\"><![CDATA[fourth]]></Page>"
      u"<Page Number=\"10\"><![CDATA[tenth]]></Page>"
      u"<Page Number=\"12\"><![CDATA[twelfth]]></Page><Page Number=\"13\">no section</Page>"
      u"<Page Number=\"14\"><![CDATA[fourteen]]></Page>"
      u"<Page Number=\"20\"><![CDATA[last]]></Page></FullText>";
  // Page 3's segment ends at page 4's marker, so only "third page" is inside it.
  EXPECT_EQ(fnFindPageSegmentText(text, 3), u"third page");
  EXPECT_EQ(fnFindPageSegmentText(text, 1), u"first");  // never page 10's marker
  EXPECT_EQ(fnFindPageSegmentText(text, 20), u"last");  // no next page: to the end
  // Page 13's segment stops at page 14's marker, so page 14's CDATA text is not taken for page 13.
  EXPECT_EQ(fnFindPageSegmentText(text, 13), u"");      // no CDATA section in its segment
  // A page with no marker at all gives an empty result, not a neighbour's text.
  EXPECT_EQ(fnFindPageSegmentText(text, 2), u"");
  EXPECT_EQ(fnFindPageSegmentText(text, 12), u"twelfth");
  // A marker of the next page before the page's own does not end it.
  EXPECT_EQ(fnFindPageSegmentText(u"Number=\"6\" Number=\"5\"<![CDATA[five]]>", 5), u"five");
  // A CDATA section that never closes with "]]>" gives nothing rather than the rest of the text.
  EXPECT_EQ(fnFindPageSegmentText(u"Number=\"5\"<![CDATA[unclosed", 5), u"");
}

TEST(SpeechText, Utf8FullTextAndBig5FullText) {
  CqScratchFolder scratch;
  const fs::path utf8 = scratch / "utf8_FullText.xml";
  // Here the pages hold plain text rather than CDATA, and page 2 holds multi-byte UTF-8
  // characters.
  fnWriteTestFile(utf8,
                  "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Book><FullText>"
                  "<Page Number=\"1\">Hello there</Page><Page Number=\"2\">\xe4\xb8\xad\xe6\x96\x87</Page>"
                  "</FullText></Book>");
  std::u16string text, encoding;
  // The file's encoding comes back through the last pointer; the next line checks that it names
  // UTF-8.
  ASSERT_TRUE(CqXmlDoc::fnReadTextFile(utf8, text, nullptr, nullptr, &encoding));
  EXPECT_TRUE(fnIsUtf8EncodingName(encoding)) << fnUtf16ToUtf8(encoding);
  EXPECT_EQ(fnReadUtf8PageText(utf8, 1), u"Hello there");
  EXPECT_EQ(fnReadUtf8PageText(utf8, 2), u"\u4e2d\u6587");
  // A page number that no Page element carries gives nullopt, not an empty string.
  EXPECT_EQ(fnReadUtf8PageText(utf8, 3), std::nullopt);
  // The Page element is never closed, so the document is not well-formed. No text comes back, even
  // for page 1, which is present.
  fnWriteTestFile(scratch / "bad.xml", "<Book><FullText><Page Number=\"1\">x</FullText>");
  EXPECT_EQ(fnReadUtf8PageText(scratch / "bad.xml", 1), std::nullopt);
  EXPECT_TRUE(fnIsUtf8EncodingName(u"UTF-8"));
  EXPECT_FALSE(fnIsUtf8EncodingName(u"utf-16"));

  // The UTF-8 checks above have already run when a missing iconv skips the Big5 half.
  if (!fnHaveTool("iconv")) GTEST_SKIP() << "iconv is needed";
  const fs::path source = scratch / "big5.utf8", big5 = scratch / "big5_FullText.xml";
  // The source is written in UTF-8 and converted to Big5 by iconv below. Page 3's CDATA holds a
  // space and a line break so that both kinds of pause rule show in the Big5 result.
  fnWriteTestFile(source,
                  "<?xml version=\"1.0\" encoding=\"Big5\"?><FullText><Page Number=\"3\"><![CDATA["
                  "\xe4\xb8\xad\xe6\x96\x87 \xe6\x9b\xb8\n\xe6\x9c\xac]]></Page><Page Number=\"4\"><![CDATA[x]]>"
                  "</Page></FullText>");
  // The shell redirects iconv's output into the Big5 file. A nonzero exit stops the test before
  // the file is read.
  ASSERT_EQ(fnRunProgram({"sh", "-c", "iconv -f UTF-8 -t BIG5 '" + source.string() + "' > '" + big5.string() + "'"}),
            0);
  encoding.clear();  // in: no encoding asked for
  // The file is decoded from its own Big5 declaration, and the encoding reported must not count as
  // UTF-8.
  ASSERT_TRUE(CqXmlDoc::fnReadTextFile(big5, text, nullptr, nullptr, &encoding));
  EXPECT_FALSE(fnIsUtf8EncodingName(encoding));
  // The space between the second and third characters becomes ')'. The line break between the
  // third and fourth is dropped, matching the PreparedForTheVoice cases.
  EXPECT_EQ(fnPrepareSpeechText(fnFindPageSegmentText(text, 3)), u"\u4e2d\u6587)\u66f8\u672c");
}

namespace {

// Builds pages from through to inclusive, each holding CDATA text "page n" and ending in a
// newline. When from is greater than to the string is empty.
std::string fnPages(int from, int to) {
  std::string pages;
  for (int n = from; n <= to; ++n)
    pages += "<Page Number=\"" + std::to_string(n) + "\"><![CDATA[page " + std::to_string(n) + "]]></Page>\n";
  return pages;
}

}  // namespace

// Many pages of a UTF-8 full text are read without TinyXML building them;
// whatever the text holds, the page's text is what TinyXML gives when it
// reads the whole text.
TEST(SpeechText, Utf8PageTextIsTheWholeParsesText) {
  // The declaration ends in CRLF and the root carries an attribute, so the search cannot rely on a
  // bare "<Book>".
  const std::string head = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<Book id=\"b\"><FullText>\n";
  const std::string tail = "</FullText></Book>\n";
  struct Case {
    const char* name;
    std::string xml;
  } cases[] = {
      {"plain pages", head + fnPages(1, 40) + tail},
      {"mark and spaces", "\xEF\xBB\xBF" + head + " \t" + fnPages(1, 5) + "\r\n" + fnPages(6, 9) + tail},
      {"markup of every plain form",
       head + "<Page\nNumber = '1' Kind=\"a<b>\"Other='x'>one &amp; &lt;two&gt; &bogus; \xe4\xb8\xad\xe6\x96\x87 "
              "]]> <![CDATA[ and <more> ]]>  </Page >" +
           "<Page Number=\"2\"/><Page/><Page Kind=\"none\">x</Page>" + fnPages(3, 6) + tail},
      {"plain text pages",
       head + "<Page Number=\"1\">first\nline</Page><Page Number=\"2\">  second  </Page><Page Number=\"3\">\xf0\x9f\x98\x80</Page>" +
           tail},
      {"the same number twice", head + fnPages(1, 3) + "<Page Number=\"2\"><![CDATA[again]]></Page>" + fnPages(4, 6) + tail},
      {"a comment between pages", head + fnPages(1, 3) + "<!-- note -->" + fnPages(4, 6) + tail},
      {"a referenced number", head + fnPages(1, 3) + "<Page Number=\"&#55;\">seven</Page>" + fnPages(8, 9) + tail},
      {"an unquoted number", head + fnPages(1, 3) + "<Page Number=5>five</Page>" + fnPages(6, 7) + tail},
      {"a bad character reference", head + fnPages(1, 3) + "<Page Number=\"4\">&#xZZ;</Page>" + fnPages(5, 7) + tail},
      {"a name twice", head + fnPages(1, 3) + "<Page Number=\"4\" Number=\"9\">x</Page>" + fnPages(5, 7) + tail},
      {"a damaged last page", head + fnPages(1, 6) + "<Page Number=\"7\"><![CDATA[x]]></Pag>" + tail},
      {"an unterminated section", head + fnPages(1, 6) + "<Page Number=\"7\"><![CDATA[x</Page>" + tail},
      {"no end", head + fnPages(1, 6)},
      {"a broken sequence at the end", head + fnPages(1, 6) + "<Page Number=\"7\">x\xF0"},
      {"a broken sequence in a page", head + fnPages(1, 3) + "<Page Number=\"4\">a\xE4<b</Page>" + fnPages(5, 6) + tail},
      {"a lone continuation byte", head + fnPages(1, 3) + "<Page Number=\"4\">a\x80</Page>" + fnPages(5, 6) + tail},
      {"a NUL inside", head + fnPages(1, 3) + std::string(1, '\0') + fnPages(4, 6) + tail},
      {"a NUL after the end", head + fnPages(1, 6) + tail + std::string(1, '\0') + "junk"},
      {"text after the root", head + fnPages(1, 6) + tail + "trailing words"},
      {"a full text inside a comment first",
       "<!-- <FullText>" + fnPages(1, 3) + "--><Book><FullText>" + fnPages(2, 6) + tail},
      {"a full text inside a section first",
       "<Book><Intro><![CDATA[<FullText>" + fnPages(1, 3) + "]]></Intro><FullText>" + fnPages(2, 6) + tail},
      {"a full text in an attribute", "<Book note='<FullText>" + fnPages(1, 2) + "'><FullText>" + fnPages(1, 4) + tail},
      {"two full texts", head + fnPages(1, 3) + "</FullText><FullText>" + fnPages(4, 6) + tail},
      {"pages in a group", head + "<Group>" + fnPages(1, 3) + "</Group>" + fnPages(4, 5) + tail},
      {"a longer element name", head + fnPages(1, 3) + "<Pages Number=\"4\">x</Pages>" + fnPages(5, 6) + tail},
      {"the stand-in's name in the text", head + fnPages(1, 3) + "<_tamso_skip0/>" + fnPages(4, 6) + tail},
      {"no full text", "<Book>" + fnPages(1, 3) + "</Book>"},
      {"empty", ""},
  };
  // The streaming search fnFindUtf8PageText must give exactly what a full parse by
  // fnParseUtf8PageText gives, for every case and page. This includes the malformed inputs, where
  // both must agree on nullopt.
  for (const Case& c : cases) {
    // Page 41 is past the longest case (40 pages), and 0 and -1 are numbers no page carries.
    for (int page : {1, 2, 3, 4, 5, 6, 7, 9, 40, 41, 0, -1}) {
      EXPECT_EQ(fnFindUtf8PageText(c.xml, page), fnParseUtf8PageText(c.xml, page)) << c.name << ", page " << page;
    }
  }
  // What those parses give, for a few of them.
  EXPECT_EQ(fnFindUtf8PageText(cases[0].xml, 40), u"page 40");
  // cases[4] repeats page 2; the first occurrence wins, giving "page 2" rather than "again".
  EXPECT_EQ(fnFindUtf8PageText(cases[4].xml, 2), u"page 2");
  // cases[10] closes page 7 with a wrong end tag. The whole document then fails, so even page 2,
  // which is intact, gives nothing.
  EXPECT_EQ(fnFindUtf8PageText(cases[10].xml, 2), std::nullopt);  // a fault anywhere: no text
  // cases[13] ends in a truncated multi-byte sequence with no closing tags, and page 2 fails along
  // with it.
  EXPECT_EQ(fnFindUtf8PageText(cases[13].xml, 2), std::nullopt);
  // cases[19] opens with a comment that contains a FullText. It is ignored, and page 2 comes from
  // the real FullText.
  EXPECT_EQ(fnFindUtf8PageText(cases[19].xml, 2), u"page 2");
  // cases[22] has a second FullText holding pages 4 to 6, but only the first is searched, so page
  // 5 is not found.
  EXPECT_EQ(fnFindUtf8PageText(cases[22].xml, 5), std::nullopt);  // only the first full text counts
}

// A UTF-16 full text is searched in its bytes; the segment is the one its
// decoded text gives, NUL characters (which decoding drops) included.
TEST(SpeechText, Utf16SegmentsAsTheDecodedText) {
  // Page 10 sits between pages 1 and 2, and page 3 has no CDATA. The byte search therefore meets
  // the same traps as the UTF-16 text search.
  const std::u16string pages = u"<FullText><Page Number=\"1\"><![CDATA[one two]]></Page><Page Number=\"10\"><![CDATA[ten]]></Page>"
                               u"<Page Number=\"2\"><![CDATA[\u4e2d\u6587]]></Page><Page Number=\"3\">no section</Page>"
                               u"<Page Number=\"4\"><![CDATA[last]]></Page></FullText>";
  // Writes a byte-order mark and then two bytes per UTF-16 unit. Big-endian uses FE FF and puts
  // the high byte first; little-endian uses FF FE and puts the low byte first. For example, 'A'
  // (0x0041) becomes 00 41 big-endian and 41 00 little-endian.
  auto encode = [](std::u16string_view text, bool big) {
    std::string bytes = big ? "\xFE\xFF" : "\xFF\xFE";
    for (char16_t c : text) {
      const char hi = char(c >> 8), lo = char(c & 0xFF);
      bytes.append(1, big ? hi : lo).append(1, big ? lo : hi);
    }
    return bytes;
  };
  std::u16string withNul = pages;
  // find returns the index of the opening quote, so +1 puts the NUL between that quote and the
  // digit 2.
  withNul.insert(withNul.find(u"\"2\"") + 1, 1, u'\0');  // Number="\02": page 2 once decoded
  struct Case {
    const char* name;
    std::u16string text;
    std::string tail;
  } cases[] = {
      {"pages", pages, ""},
      {"an odd last byte", pages, "x"},
      {"a NUL character", withNul, ""},
      {"nothing", u"", ""},
  };
  for (const Case& c : cases) {
    for (bool big : {false, true}) {
      const std::string bytes = encode(c.text, big) + c.tail;
      std::u16string decoded;
      // Decoding must succeed for every case, including an odd trailing byte and an empty text.
      // The byte search is then compared with a search of the decoded string.
      ASSERT_TRUE(CqXmlDoc::fnDecodeText(bytes, decoded));
      for (int page : {1, 2, 3, 4, 5, 10}) {
        // nullopt is allowed only when the text holds a NUL character. Otherwise the byte search
        // must match the decoded search page by page.
        const auto found = fnFindPageSegmentTextUtf16(bytes, page);
        // With a NUL the caller decodes the text.
        if (!found) {
          EXPECT_NE(c.text.find(u'\0'), std::u16string::npos) << c.name;
          continue;
        }
        EXPECT_EQ(*found, fnFindPageSegmentText(decoded, page)) << c.name << (big ? " BE" : " LE") << ", page " << page;
      }
    }
  }
  EXPECT_EQ(fnFindPageSegmentTextUtf16(encode(pages, false), 4), u"last");
  EXPECT_EQ(fnFindPageSegmentTextUtf16(encode(pages, true), 1), u"one two");
  // Plain single-byte input with no byte-order mark is not treated as UTF-16, so nullopt comes
  // back.
  EXPECT_EQ(fnFindPageSegmentTextUtf16("<FullText/>", 1), std::nullopt);  // no mark
}
