// What reaches TinyXML: nesting deeper than any real document is refused
// before TinyXML's recursion could exhaust the stack; the rest parses as
// TinyXML parses it.
#include <gtest/gtest.h>
#include <tinyxml.h>

#include <string>

#include "ScratchFolder.h"
#include "TestPeers.h"
#include "library/TinyXmlText.h"

namespace {

TEST(TinyXmlText, NestingIsCountedThroughWhatCannotOpenAnElement) {
  struct Case {
    const char* text;
    size_t depth;
  };
  const Case cases[] = {
      {"", 0},
      {"<a/>", 1 - 1},
      {"<a><b/><c></c></a>", 2},
      {"<a><b><c></c></b></a><d><e/></d>", 3},
      {"<?xml version=\"1.0\"?><!DOCTYPE a><a><!-- <b><c> --><d/></a>", 1},
      {"<a><![CDATA[<b><c><d>]]></a>", 1},
      {"<a x=\"1>2\" y='/>'><b/></a>", 1},     // '>' and "/>" inside quotes
      {"<a x=\"1/\"><b></b></a>", 2},          // "/" before the quote's end is no "/>"
      {"<a>text < more <b></b></a>", 2},       // a stray "<" opens a tag up to the next ">"
      {"<a><b x=\"never closed>", 1},          // the tag runs to the end
      {"</z></z><a><b/></a>", 1},              // end tags never go below zero
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(fnXmlNestingDepth(c.text, 100), c.depth);
  }
  std::string deep;
  for (int i = 0; i < 50; ++i) deep += "<a>";
  EXPECT_EQ(fnXmlNestingDepth(deep, 10), 11u) << "counting stops past the limit";
}

TEST(TinyXmlText, DeepDocumentsWrittenByPythonAreRefusedAndShallowOnesParse) {
  CqScratchFolder scratch;
  const std::string script =
      "import sys\n"
      "for n in (60000, " + std::to_string(kMaxTinyXmlDepth) + "):\n"
      "    open(sys.argv[1] + '/' + str(n) + '.xml', 'w').write("
      "'<?xml version=\"1.0\"?>' + '<a k=\"v\">' * n + 'text' + '</a>' * n)\n";
  ASSERT_EQ(fnRunProgram({"python3", "-c", script, scratch.fnPath().string()}), 0);
  TiXmlDocument deep;
  EXPECT_FALSE(fnParseTinyXml(deep, fnReadTestFile(scratch / "60000.xml")));
  EXPECT_EQ(deep.RootElement(), nullptr);
  TiXmlDocument limit;
  ASSERT_TRUE(fnParseTinyXml(limit, fnReadTestFile(scratch / (std::to_string(kMaxTinyXmlDepth) + ".xml"))));
  const TiXmlElement* e = limit.RootElement();
  size_t levels = 0;
  for (; e && e->FirstChildElement(); e = e->FirstChildElement()) ++levels;
  EXPECT_EQ(levels + 1, kMaxTinyXmlDepth);
  ASSERT_NE(e, nullptr);
  EXPECT_STREQ(e->GetText(), "text");
  EXPECT_STREQ(e->Attribute("k"), "v");
}

TEST(TinyXmlText, ADamagedSequenceAtTheEndStaysInsideTheText) {
  // A lead byte of a four-byte sequence as the text's last byte.
  TiXmlDocument document;
  EXPECT_FALSE(fnParseTinyXml(document, std::string("<a>x</a><b>\xf0", 12)));
  TiXmlDocument fine;
  EXPECT_TRUE(fnParseTinyXml(fine, "<a>caf\xc3\xa9</a>"));
  EXPECT_STREQ(fine.RootElement()->GetText(), "caf\xc3\xa9");
}

}  // namespace
