/*
 * Exercises a markup document class that parses UTF-16 text into an index of element records and
 * reports parse problems as short XML fragments in its result string. The class keeps that index
 * in step with its own edits. A cursor with a current and a child position is moved by the find,
 * enter and leave calls, and the add and attribute calls act on it. Static helpers escape and
 * unescape text, map encoding names to code page numbers, and read and write text files, choosing
 * an encoding from a mark, a declaration or the caller. Some tests hand files to python3 and
 * xmllint through popen, and the random tests use fixed seeds so any failure repeats.
 */
#include "library/XmlDoc.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>

#include "ScratchFolder.h"
#include "platform/Text.h"

namespace {

// Turns UTF-16 into UTF-8 so test text can go into trace and failure messages.
std::string fnU8(std::u16string_view s) { return fnUtf16ToUtf8(s); }

// Runs a command and returns its standard output and exit status.
std::pair<std::string, int> fnRun(const std::string& command) {
  std::string out;
  // Only standard output is captured, so a command whose errors should be seen must redirect them,
  // as the xmllint call does. The status is what pclose returns, which is zero only when the
  // command ran and exited with zero. A failed popen gives empty output and -1.
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return {"", -1};
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  const int status = pclose(pipe);
  return {out, status};
}

TEST(XmlDoc, ParseResultsForBadMarkup) {
  struct Case {
    std::u16string text;
    bool wellFormed;
    std::u16string result;
  };
  // Offsets count UTF-16 units from the start of the text: in "<a></b></a>" the lone end tag
  // starts at 3, and in "<a/><b/>" the second root starts at 4. An empty text and a
  // whitespace-only text both fail, but only the second reports no root element. One load can
  // report several problems in order. The well-formed case puts ">" inside an entity value, a
  // comment, an attribute and a CDATA section to show that none of them ends a tag early.
  const Case cases[] = {
      {u"", false, u""},
      {u" \r\n\t", false, u"<no_root_element/>"},
      {u"<a><b></a>", false, u"<unended_start_tag tagname=\"b\" offset=\"3\" offset2=\"7\"/>"},
      {u"<a></b></a>", false, u"<lone_end_tag tagname=\"b\" offset=\"3\"/>"},
      {u"<a/><b/>", false, u"<root_has_sibling offset=\"4\"/>"},
      {u"<a>x<1></a>", false, u"<first_tag_syntax offset=\"4\"/>"},
      {u"<a><!x></a>", false, u"<exclamation_tag_syntax offset=\"3\"/>"},
      {u"<a><!-x></a>", false, u"<comment_tag_syntax offset=\"3\"/>"},
      {u"<a><![x></a>", false, u"<cdata_section_syntax offset=\"3\"/>"},
      {u"<a b='>", false, u"<unterminated_tag_syntax type=\"start_tag\" offset=\"0\"/><no_root_element/>"},
      {u"<a><!-- x", false,
       u"<unterminated_tag_syntax type=\"comment\" offset=\"3\"/><unended_start_tag tagname=\"a\" offset=\"0\" offset2=\"9\"/>"},
      {u"<?xml version=\"1.0\"?>\r\n<!DOCTYPE a [<!ENTITY e \"x>y\"><!-- > -->]>\r\n<a t='>'><![CDATA[</a>]]><b/></a>\r\n", true, u""},
      {u"<a x=1/>", false, u"<unended_start_tag tagname=\"a\" offset=\"0\" offset2=\"8\"/>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fnU8(c.text));
    CqXmlDoc doc;
    EXPECT_EQ(doc.fnLoadText(c.text), c.wellFormed);
    EXPECT_EQ(doc.fnGetResult(), c.result);
    // Loading leaves the cursor unset at position 0 whether or not the text was well formed.
    EXPECT_EQ(doc.fnGetCurrentPosition(), 0);
  }
}

TEST(XmlDoc, UnendedAndLoneTagsKeepTheRestIndexed) {
  // b is never closed: it becomes an empty element and its child c moves up
  // to be its following sibling under a.
  CqXmlDoc doc(u"<a><b><c/></a>");
  // Parsing goes on past problems, so elements after them can still be found.
  ASSERT_TRUE(doc.fnFindElement(u"a"));
  ASSERT_TRUE(doc.fnFindChildElement(u"b"));
  EXPECT_EQ(doc.fnGetElementText(doc.fnGetChildPosition()), u"<b>");
  ASSERT_TRUE(doc.fnFindChildElement(u"c"));
  EXPECT_EQ(doc.fnGetElementText(doc.fnGetChildPosition()), u"<c/>");
  EXPECT_EQ(doc.fnGetElementText(doc.fnGetCurrentPosition()), u"<a><b><c/></a>");

  // A lone end tag leaves the element around it complete.
  CqXmlDoc lone(u"<a><x/></b><y/></a>");
  // The stray end tag makes the text ill formed, yet a keeps its full markup and its later child y
  // stays reachable.
  EXPECT_FALSE(lone.fnIsWellFormed());
  ASSERT_TRUE(lone.fnFindElement(u"a"));
  EXPECT_EQ(lone.fnGetElementText(lone.fnGetCurrentPosition()), u"<a><x/></b><y/></a>");
  EXPECT_TRUE(lone.fnFindChildElement(u"y"));

  // Deeply nested unended elements are flattened in one pass.
  std::u16string deep;
  // Each of the 20000 unended e elements becomes empty, so all of them end up siblings at the top
  // level. The first find takes one, and the loop counts the rest with fnFindElement alone.
  for (int i = 0; i < 20000; ++i) deep += u"<e>";
  CqXmlDoc flat(deep);
  ASSERT_TRUE(flat.fnFindElement(u"e"));
  int count = 1;
  while (flat.fnFindElement(u"e")) ++count;
  EXPECT_EQ(count, 20000);

  // Many distinct open names and many end tags that match none of them.
  std::u16string crafted;
  // The names n0 to n19999 are all distinct, and the 20000 end tags named x close none of them.
  // The first reported problem must be the lone x end tag.
  for (int i = 0; i < 20000; ++i) crafted += u"<n" + fnUtf8ToUtf16(std::to_string(i)) + u">";
  for (int i = 0; i < 20000; ++i) crafted += u"</x>";
  CqXmlDoc many(crafted);
  EXPECT_FALSE(many.fnIsWellFormed());
  EXPECT_TRUE(many.fnGetResult().starts_with(u"<lone_end_tag tagname=\"x\" offset=")) << fnU8(many.fnGetResult().substr(0, 80));
}

TEST(XmlDoc, WalkingFindsEntersAndLeaves) {
  // The cursor has a current element and a child element under it. Find calls move along one
  // level, enter steps down to the child, and leave steps back up.
  CqXmlDoc doc(u"<?xml version=\"1.0\"?><r><p n=\"1\"><q/></p><s/><p n=\"2\"/></r>");
  EXPECT_TRUE(doc.fnIsWellFormed());
  // A name starting with "/" and a name longer than the tag both fail to match.
  EXPECT_FALSE(doc.fnFindElement(u"/r"));
  EXPECT_FALSE(doc.fnFindElement(u"[1]"));  // an empty name before "[" matches no tag
  EXPECT_FALSE(doc.fnFindElement(u"r2"));
  EXPECT_FALSE(doc.fnFindChildElement(u"x"));  // first finds r, then has no x child
  EXPECT_EQ(doc.fnGetTagName(doc.fnGetCurrentPosition()), u"r");
  EXPECT_TRUE(doc.fnFindChildElement(u"p[2]"));  // matched up to "["
  // The n attribute tells which p the child position is on.
  EXPECT_EQ(doc.fnGetAttribute(doc.fnGetChildPosition(), u"n"), u"1");
  EXPECT_TRUE(doc.fnFindChildElement(u"p"));
  EXPECT_EQ(doc.fnGetAttribute(doc.fnGetChildPosition(), u"n"), u"2");
  // A third search for p finds nothing, and the second p stays in the child position for the enter
  // below.
  EXPECT_FALSE(doc.fnFindChildElement(u"p"));
  EXPECT_TRUE(doc.fnEnterElement());  // current: the second p
  EXPECT_EQ(doc.fnGetAttribute(doc.fnGetCurrentPosition(), u"n"), u"2");
  // Inside the second p there is no other p at its level.
  EXPECT_FALSE(doc.fnFindElement(u"p"));
  EXPECT_TRUE(doc.fnLeaveElement());
  EXPECT_EQ(doc.fnGetTagName(doc.fnGetCurrentPosition()), u"r");
  // At the top level there is no parent to leave to.
  EXPECT_FALSE(doc.fnLeaveElement());
  doc.fnResetPosition();
  // After a reset nothing is current, so there is no child to enter; an unnamed find then takes
  // the first element, r.
  EXPECT_FALSE(doc.fnEnterElement());
  EXPECT_TRUE(doc.fnFindElement());
  EXPECT_EQ(doc.fnGetTagName(doc.fnGetCurrentPosition()), u"r");
}

TEST(XmlDoc, BuildingADocumentWritesTheExpectedLines) {
  CqXmlDoc doc(u"<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n");
  // With nothing current, the new element becomes the root and the current element, placed after
  // the declaration.
  ASSERT_TRUE(doc.fnAddElement(u"book"));
  const int book = doc.fnGetCurrentPosition();
  // Every markup character in the value is escaped, and the value goes in double quotes, so both
  // kinds of quote become references.
  ASSERT_TRUE(doc.fnSetAttribute(book, u"title", u"A <b> & \"c\" 'd'"));
  ASSERT_TRUE(doc.fnSetAttributeNumber(book, u"pages", 2));
  // kAddChild puts the element under the current one and makes it the child position; the data
  // becomes escaped text between the tags.
  ASSERT_TRUE(doc.fnAddElement(u"page", u"p1.swf", CqXmlDoc::kAddChild));
  // With kAddCdata the data goes into a CDATA section, and its "]]>" is split across two sections.
  ASSERT_TRUE(doc.fnAddElement(u"page", u"x]]>y", CqXmlDoc::kAddChild | CqXmlDoc::kAddCdata));
  // No data gives an empty-element tag, and the attribute then set on the child lands inside that
  // tag.
  ASSERT_TRUE(doc.fnAddElement(u"note", nullptr, CqXmlDoc::kAddChild));
  ASSERT_TRUE(doc.fnSetAttribute(doc.fnGetChildPosition(), u"t", u"1&2"));
  // Replacing keeps one attribute and uses double quotes.
  ASSERT_TRUE(doc.fnSetAttribute(book, u"pages", u"3"));
  // Default adds give each element its own line ending in "\r\n", and the root ends up with a
  // start and end tag around its children.
  EXPECT_EQ(doc.fnGetDoc(),
            u"<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
            u"<book title=\"A &lt;b&gt; &amp; &quot;c&quot; &apos;d&apos;\" pages=\"3\">\r\n"
            u"<page>p1.swf</page>\r\n"
            u"<page><![CDATA[x]]]]><![CDATA[>y]]></page>\r\n"
            u"<note t=\"1&amp;2\"/>\r\n"
            u"</book>\r\n");
  // Reading the attribute undoes the escaping.
  EXPECT_EQ(doc.fnGetAttribute(book, u"title"), u"A <b> & \"c\" 'd'");

  // The index followed every edit: a fresh parse finds the same elements.
  CqXmlDoc again(doc.fnGetDoc());
  EXPECT_TRUE(again.fnIsWellFormed());
  // Adding children left the cursor on the root with the last child current.
  EXPECT_EQ(doc.fnGetCurrentPosition(), book);
  EXPECT_EQ(doc.fnGetTagName(doc.fnGetChildPosition()), u"note");
  doc.fnResetPosition();
  ASSERT_TRUE(doc.fnFindElement(u"book"));
  ASSERT_TRUE(doc.fnFindChildElement(u"note"));
  EXPECT_EQ(doc.fnGetElementText(doc.fnGetChildPosition()), u"<note t=\"1&amp;2\"/>");

  // A single-quoted value is replaced by a double-quoted one; a bare
  // attribute gets a value.
  CqXmlDoc quotes(u"<a x='1' y z=\"2\"><b/></a>");
  // Replacing x rewrites its single-quoted value in double quotes, the valueless y gets a value,
  // and z keeps its place. An attribute set on the empty child b goes before its "/>".
  ASSERT_TRUE(quotes.fnFindElement(u"a"));
  const int a = quotes.fnGetCurrentPosition();
  ASSERT_TRUE(quotes.fnSetAttribute(a, u"x", u"new"));
  ASSERT_TRUE(quotes.fnSetAttribute(a, u"y", u"v"));
  ASSERT_TRUE(quotes.fnFindChildElement(u"b"));
  ASSERT_TRUE(quotes.fnSetAttribute(quotes.fnGetChildPosition(), u"k", u"w"));
  EXPECT_EQ(quotes.fnGetDoc(), u"<a x=\"new\" y=\"v\" z=\"2\"><b k=\"w\"/></a>");
  // The root's recorded markup grows with the edits and still spans the whole document.
  EXPECT_EQ(quotes.fnGetElementText(a), quotes.fnGetDoc());

  // Failures change nothing.
  CqXmlDoc empty;
  // An empty document has no current element to add a child under.
  EXPECT_FALSE(empty.fnAddElement(u"x", nullptr, CqXmlDoc::kAddChild));
  // A start tag alone cannot carry data.
  EXPECT_FALSE(doc.fnAddElement(u"x", u"data", CqXmlDoc::kAddStartTagOnly));
  // Names containing a space or markup characters are refused.
  EXPECT_FALSE(doc.fnAddElement(u"a b"));
  EXPECT_FALSE(doc.fnAddElement(u"a><script"));
  // Position 0 is the unset cursor and 9999 lies past the index; neither names an element.
  EXPECT_FALSE(doc.fnSetAttribute(0, u"x", u"1"));
  // An attribute name containing a quote and "=" is refused.
  EXPECT_FALSE(doc.fnSetAttribute(book, u"x\"=", u"1"));
  EXPECT_FALSE(doc.fnSetAttribute(9999, u"x", u"1"));
  EXPECT_EQ(doc.fnGetAttribute(9999, u"x"), u"");
}

TEST(XmlDoc, InsertingBeforeAndFirstKeepsOffsets) {
  // Line breaks sit between the tags, so inserts must keep the text around them.
  CqXmlDoc doc(u"<r>\r\n<b/>\r\n</r>");
  ASSERT_TRUE(doc.fnFindElement(u"r"));
  ASSERT_TRUE(doc.fnFindChildElement(u"b"));
  // kAddBefore together with kAddChild puts a ahead of the child position b instead of after it.
  ASSERT_TRUE(doc.fnAddElement(u"a", nullptr, CqXmlDoc::kAddChild | CqXmlDoc::kAddBefore));
  ASSERT_TRUE(doc.fnEnterElement());  // current: a
  // With a current, a plain add places c as a's following sibling and makes c current. The next
  // child add therefore goes under c, whose empty tag becomes a start and end tag pair.
  ASSERT_TRUE(doc.fnAddElement(u"c"));  // after a, before b
  ASSERT_TRUE(doc.fnAddElement(u"d", u"text", CqXmlDoc::kAddChild));
  EXPECT_EQ(doc.fnGetDoc(), u"<r>\r\n<a/>\r\n<c>\r\n<d>text</d>\r\n</c>\r\n<b/>\r\n</r>");
  // Every element's markup is where the index says.
  doc.fnResetPosition();
  // An unnamed fnFindChildElement visits the children in document order. Each record's markup must
  // match the text exactly, which shows the offsets moved with every insert.
  ASSERT_TRUE(doc.fnFindElement(u"r"));
  std::u16string seen;
  while (doc.fnFindChildElement()) seen += doc.fnGetElementText(doc.fnGetChildPosition()) + u"|";
  EXPECT_EQ(seen, u"<a/>|<c>\r\n<d>text</d>\r\n</c>|<b/>|");

  // Without line breaks, and an empty parent with nothing between its tags.
  CqXmlDoc plain(u"<r></r>");
  // kAddNoLines leaves out the line breaks, and kAddSpaceSlash writes "<y />" instead of "<y/>".
  ASSERT_TRUE(plain.fnFindElement());
  ASSERT_TRUE(plain.fnAddElement(u"x", nullptr, CqXmlDoc::kAddChild | CqXmlDoc::kAddNoLines));
  ASSERT_TRUE(plain.fnAddElement(u"y", nullptr, CqXmlDoc::kAddChild | CqXmlDoc::kAddNoLines | CqXmlDoc::kAddSpaceSlash));
  EXPECT_EQ(plain.fnGetDoc(), u"<r><x/><y /></r>");
  CqXmlDoc lined(u"<r></r>");
  ASSERT_TRUE(lined.fnFindElement());
  // With line breaks, the empty parent gets a break after its start tag, and the child gets one
  // after itself.
  ASSERT_TRUE(lined.fnAddElement(u"x", nullptr, CqXmlDoc::kAddChild));
  EXPECT_EQ(lined.fnGetDoc(), u"<r>\r\n<x/>\r\n</r>");
}

TEST(XmlDoc, EscapingAndReferences) {
  struct Case {
    std::u16string in;
    std::u16string out;
  };
  // Numeric references may use x or X with hex digits of either case, or decimal digits; a code
  // point past U+FFFF becomes a surrogate pair. Besides the five XML names, named references such
  // as nbsp, eacute, Omega and euro resolve. Some references are left as written: unknown names, a
  // wrong case, zero, empty digits, an empty name, a reference over nine characters, a surrogate
  // code point and a value past U+10FFFF. A lone "&" stays as is.
  const Case unescape[] = {
      {u"&#x4E2D;", u"\u4E2D"},
      {u"&#X4e2d;", u"\u4E2D"},
      {u"&#20013;", u"\u4E2D"},
      {u"&#x1F600;", u"\U0001F600"},
      {u"&lt;&gt;&amp;&quot;&apos;&nbsp;&eacute;&Omega;&euro;", u"<>&\"'\u00A0\u00E9\u03A9\u20AC"},
      {u"&unknown;&Lt;&#0;&#x;&;", u"&unknown;&Lt;&#0;&#x;&;"},
      {u"&#x0000000041;", u"&#x0000000041;"},  // longer than 9 characters
      {u"&#xD800;&#x110000;", u"&#xD800;&#x110000;"},
      {u"a & b", u"a & b"},
  };
  for (const Case& c : unescape) EXPECT_EQ(CqXmlDoc::fnUnescapeText(c.in), c.out) << fnU8(c.in);
  // Plain escaping changes <, > and & but keeps both kinds of quote.
  EXPECT_EQ(CqXmlDoc::fnEscapeText(u"<a & 'b' \"c\">"), u"&lt;a &amp; 'b' \"c\"&gt;");
  // kAddKeepRefs leaves complete references alone and escapes only an ampersand that does not
  // begin one, such as the bare "& " and the "&x" without a semicolon.
  EXPECT_EQ(CqXmlDoc::fnEscapeText(u"&amp; &#x41; & &x", CqXmlDoc::kAddKeepRefs), u"&amp; &#x41; &amp; &amp;x");
  // Each "]]>" is cut between "]]" and ">": the section closes after "]]" and a new one opens
  // before ">".
  EXPECT_EQ(CqXmlDoc::fnMakeCdata(u"a]]>b]]>"), u"<![CDATA[a]]]]><![CDATA[>b]]]]><![CDATA[>]]>");

  CqXmlDoc doc(u"<a v=\"&#x4E2D;&#x1F600;&bogus;\"/>");
  ASSERT_TRUE(doc.fnFindElement());
  // Attribute values are unescaped when read, and the unknown reference is kept as written.
  EXPECT_EQ(doc.fnGetAttribute(doc.fnGetCurrentPosition(), u"v"), u"\u4E2D\U0001F600&bogus;");
}

TEST(XmlDoc, EncodingNamesAndDeclarations) {
  // An empty name maps to 0 and an unknown or overlong name to -1; "UTF-8" matches in any case.
  EXPECT_EQ(CqXmlDoc::fnGetCodePage(u""), 0);
  EXPECT_EQ(CqXmlDoc::fnGetCodePage(u"UTF-8"), 65001);
  EXPECT_EQ(CqXmlDoc::fnGetCodePage(u"utf-8"), 65001);
  EXPECT_EQ(CqXmlDoc::fnGetCodePage(u"Big5"), 950);
  EXPECT_EQ(CqXmlDoc::fnGetCodePage(u"GB2312"), 936);
  EXPECT_EQ(CqXmlDoc::fnGetCodePage(u"iso_8859-2:1987"), 28592);
  EXPECT_EQ(CqXmlDoc::fnGetCodePage(u"Shift_JIS"), 932);
  // "UTF-32" and "UTF-32LE" map to the class's own constant, while "UTF-32BE" maps to 12001.
  EXPECT_EQ(CqXmlDoc::fnGetCodePage(u"UTF-32"), CqXmlDoc::kCodePageUtf32);
  EXPECT_EQ(CqXmlDoc::fnGetCodePage(u"UTF-32LE"), CqXmlDoc::kCodePageUtf32);
  EXPECT_EQ(CqXmlDoc::fnGetCodePage(u"UTF-32BE"), 12001);
  EXPECT_EQ(CqXmlDoc::fnGetCodePage(u"utf-32"), 12000);  // the table's name, not the capital prefix
  EXPECT_EQ(CqXmlDoc::fnGetCodePage(u"klingon"), -1);
  EXPECT_EQ(CqXmlDoc::fnGetCodePage(std::u16string(100, u'a')), -1);

  // The declaration may quote the encoding with single quotes, but it must open the text: one
  // leading space hides it.
  EXPECT_EQ(CqXmlDoc::fnGetDeclaredEncoding(u"<?xml version=\"1.0\" encoding='big5'?><a/>"), u"big5");
  EXPECT_EQ(CqXmlDoc::fnGetDeclaredEncoding(u"<?xml version=\"1.0\"?><a/>"), u"");
  EXPECT_EQ(CqXmlDoc::fnGetDeclaredEncoding(u" <?xml encoding=\"big5\"?>"), u"");  // not at the very start
  EXPECT_EQ(CqXmlDoc::fnGetDeclaredEncoding(u"<a/>"), u"");
  // An HTML meta tag can also declare a charset, with its attribute names matched in any case. A
  // meta tag after the head has closed is not taken.
  EXPECT_EQ(CqXmlDoc::fnGetDeclaredEncoding(
                u"<!DOCTYPE html><HTML><head><title>t</title><META HTTP-EQUIV=\"content-type\" content=\"text/html; charset=gb2312\"></head>"),
            u"gb2312");
  EXPECT_EQ(CqXmlDoc::fnGetDeclaredEncoding(u"<html><head></head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=x\">"), u"");
}

TEST(XmlDoc, ReadsTextFilesOfEveryMarkAndEncoding) {
  CqScratchFolder scratch;
  struct Case {
    const char* name;
    std::string bytes;
    std::u16string text;
    std::u16string encoding;
    std::u16string firstResult;
  };
  const Case cases[] = {
      {"utf8 mark", "\xEF\xBB\xBF<a>\xE4\xB8\xAD</a>", u"<a>\u4E2D</a>", u"UTF-8", u"<bom encoding=\"UTF-8\"/>"},
      {"utf16le mark", std::string("\xFF\xFE<\0a\0/\0>\0", 10), u"<a/>", u"UTF-16LE", u"<bom encoding=\"UTF-16LE\"/>"},
      {"utf16be mark", std::string("\xFE\xFF\0<\0a\0/\0>\x4E\x2D", 12), u"<a/>\u4E2D", u"UTF-16BE", u"<bom encoding=\"UTF-16BE\"/>"},
      {"big5 declared", "<?xml version=\"1.0\" encoding=\"big5\"?><a>\xA4\xA4\xA4\xE5</a>", u"<?xml version=\"1.0\" encoding=\"big5\"?><a>\u4E2D\u6587</a>",
       u"big5", u"<read encoding=\"big5\" length=\"48\"/>"},
      {"utf8 detected", "plain \xE4\xB8\xAD", u"plain \u4E2D", u"UTF-8", u"<read encoding=\"UTF-8\" length=\"9\"/>"},
      {"legacy 8-bit", "caf\xE9", u"caf\u00E9", u"", u"<read encoding=\"\" length=\"4\"/>"},
      {"nuls removed", std::string("<a>x\0y</a>", 10), u"<a>xy</a>", u"UTF-8", u"<read encoding=\"UTF-8\" length=\"10\"/>"},
  };
  // Marked, declared and UTF-8 text are decoded their own way; the legacy case shows other 8-bit
  // text read with this code page, byte E9 becoming U+00E9, with an empty encoding reported.
  fnSetLegacyCodePage(1252);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fnWriteTestFile(scratch / "in.txt", c.bytes);
    std::u16string text, result, encoding;
    uint32_t flags = 0;
    ASSERT_TRUE(CqXmlDoc::fnReadTextFile(scratch / "in.txt", text, &result, &flags, &encoding));
    EXPECT_EQ(text, c.text);
    EXPECT_EQ(encoding, c.encoding);
    // The result's first element names the mark when one was found. Otherwise it gives the
    // encoding used and the byte length read: for big5, a 37-byte declaration, 3 for "<a>", 4 big5
    // bytes and 4 for "</a>" make 48. The nul byte counts in the length of 10 but is dropped from
    // the text.
    EXPECT_EQ(result.substr(0, c.firstResult.size()), c.firstResult) << fnU8(result);
  }
  {
    fnWriteTestFile(scratch / "in.txt", "plain \xE4\xB8\xAD");
    std::u16string text, result;
    ASSERT_TRUE(CqXmlDoc::fnReadTextFile(scratch / "in.txt", text, &result));
    // When UTF-8 was chosen by looking at the bytes, the result says so in a separate element.
    EXPECT_NE(result.find(u"<utf8_detection/>"), std::u16string::npos);
  }
  {
    // A file without a mark is UTF-16 only when the caller says so; an
    // 8-bit file that declares UTF-16 is read as the 8-bit text it is.
    fnWriteTestFile(scratch / "in.txt", std::string("<\0a\0/\0>\0", 8));
    // The caller's "utf-16" makes these unmarked bytes read in little-endian order.
    std::u16string text, encoding = u"utf-16";
    ASSERT_TRUE(CqXmlDoc::fnReadTextFile(scratch / "in.txt", text, nullptr, nullptr, &encoding));
    EXPECT_EQ(text, u"<a/>");
    fnWriteTestFile(scratch / "in.txt", "<?xml version=\"1.0\" encoding=\"UTF-16\"?><a>\xE4\xB8\xAD</a>");
    encoding.clear();
    ASSERT_TRUE(CqXmlDoc::fnReadTextFile(scratch / "in.txt", text, nullptr, nullptr, &encoding));
    EXPECT_EQ(text, u"<?xml version=\"1.0\" encoding=\"UTF-16\"?><a>\u4E2D</a>");
    // The reported encoding is the one actually used, not the declared one.
    EXPECT_EQ(encoding, u"UTF-8");
    // The caller's "UTF-32" is the little-endian form, "UTF-32BE" the other.
    fnWriteTestFile(scratch / "in.txt", std::string("<\0\0\0a\0\0\0\x00\xF6\x01\0", 12));
    // The third 32-bit unit is U+1F600 in little-endian order and arrives as a surrogate pair, so
    // the text holds three characters in four units.
    encoding = u"UTF-32";
    ASSERT_TRUE(CqXmlDoc::fnReadTextFile(scratch / "in.txt", text, nullptr, nullptr, &encoding));
    EXPECT_EQ(text, u"<a\U0001F600");
    fnWriteTestFile(scratch / "in.txt", std::string("\0\0\0<\0\0\0a", 8));
    encoding = u"UTF-32BE";
    ASSERT_TRUE(CqXmlDoc::fnReadTextFile(scratch / "in.txt", text, nullptr, nullptr, &encoding));
    EXPECT_EQ(text, u"<a");
  }
  // A missing file, and an encoding this platform cannot convert: clear
  // failures with an empty text.
  std::u16string text = u"old", result;
  // Failure clears the caller's text, which held "old" beforehand.
  EXPECT_FALSE(CqXmlDoc::fnReadTextFile(scratch / "missing.xml", text, &result));
  EXPECT_TRUE(text.empty());
  EXPECT_EQ(result.substr(0, 11), u"<file_error");
  fnWriteTestFile(scratch / "ebcdic.xml", "<?xml version=\"1.0\" encoding=\"x-mac-japanese\"?><a/>");
  result.clear();
  // A declared encoding the platform cannot convert fails the read, with an element naming that
  // encoding.
  EXPECT_FALSE(CqXmlDoc::fnReadTextFile(scratch / "ebcdic.xml", text, &result));
  EXPECT_TRUE(text.empty());
  EXPECT_NE(result.find(u"<unsupported_encoding encoding=\"x-mac-japanese\"/>"), std::u16string::npos);
  // Damaged bytes in a declared multi-byte code page become "?".
  fnWriteTestFile(scratch / "bad.xml", "<?xml version=\"1.0\" encoding=\"big5\"?><a>\xA4\xA4\xFF\xFF</a>");
  result.clear();
  ASSERT_TRUE(CqXmlDoc::fnReadTextFile(scratch / "bad.xml", text, &result));
  // The bytes A4 A4 decode to U+4E2D as in the big5 case above, and each FF byte becomes "?". The
  // last eight units are therefore ">", that character, two "?" and "</a>".
  EXPECT_EQ(text.substr(text.size() - 8), u">\u4E2D?" u"?</a>");
}

TEST(XmlDoc, WritesTextFilesInTheirEncodings) {
  CqScratchFolder scratch;
  // A declared encoding, a caller's encoding, marks, and loss.
  std::u16string result;
  // The encoding declared inside the text picks the bytes written, while the declaration itself
  // stays ASCII.
  ASSERT_TRUE(CqXmlDoc::fnWriteTextFile(scratch / "big5.xml", u"<?xml version=\"1.0\" encoding=\"BIG5\"?><a>\u4E2D</a>", &result));
  EXPECT_EQ(fnReadTestFile(scratch / "big5.xml"), "<?xml version=\"1.0\" encoding=\"BIG5\"?><a>\xA4\xA4</a>");
  const std::u16string latin = u"windows-1252";
  result.clear();
  // A caller's encoding is used when given. A character it cannot hold becomes "?", the write
  // still succeeds, and the result reports conversion_loss.
  ASSERT_TRUE(CqXmlDoc::fnWriteTextFile(scratch / "latin.txt", u"caf\u00E9 \u4E2D", &result, nullptr, &latin));
  EXPECT_EQ(fnReadTestFile(scratch / "latin.txt"), "caf\xE9 ?");
  EXPECT_NE(result.find(u"<conversion_loss/>"), std::u16string::npos);
  uint32_t flags = CqXmlDoc::kFileUtf16 | CqXmlDoc::kFileBigEndian;
  // These flags write an FE FF mark followed by big-endian UTF-16 units.
  ASSERT_TRUE(CqXmlDoc::fnWriteTextFile(scratch / "be.txt", u"A\u4E2D", nullptr, &flags));
  EXPECT_EQ(fnReadTestFile(scratch / "be.txt"), std::string("\xFE\xFF\0A\x4E\x2D", 6));
  flags = CqXmlDoc::kFileUtf8Bom | CqXmlDoc::kFileAppend;
  // With kFileAppend the second write adds its text after the first and writes no second mark.
  ASSERT_TRUE(CqXmlDoc::fnWriteTextFile(scratch / "app.txt", u"a", nullptr, &flags));
  ASSERT_TRUE(CqXmlDoc::fnWriteTextFile(scratch / "app.txt", u"b", nullptr, &flags));
  EXPECT_EQ(fnReadTestFile(scratch / "app.txt"), "\xEF\xBB\xBF" "ab");
  const std::u16string ebcdic = u"x-mac-japanese";
  fnWriteTestFile(scratch / "keep.txt", "old");
  // An encoding that cannot be converted fails the write, and the existing file keeps its content.
  EXPECT_FALSE(CqXmlDoc::fnWriteTextFile(scratch / "keep.txt", u"new", nullptr, nullptr, &ebcdic));
  EXPECT_EQ(fnReadTestFile(scratch / "keep.txt"), "old");
  result.clear();
  // A folder that does not exist fails the write with a file_error element in the result.
  EXPECT_FALSE(CqXmlDoc::fnWriteTextFile(scratch / "no/such/folder/x.xml", u"<a/>", &result));
  EXPECT_NE(result.find(u"<file_error"), std::u16string::npos);
}

// Another parser reads what the document writes, and the document reads
// what another parser writes.
TEST(XmlDoc, AgreesWithPythonAndXmllint) {
  // The title mixes Chinese characters, markup characters, both quotes and a character past
  // U+FFFF. The CDATA page holds "]]>", so it must be split.
  CqScratchFolder scratch;
  CqXmlDoc doc(u"<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n");
  ASSERT_TRUE(doc.fnAddElement(u"book"));
  ASSERT_TRUE(doc.fnSetAttribute(doc.fnGetCurrentPosition(), u"title", u"\u4E2D\u6587 <&> \"q\" 'a' \U0001F600"));
  ASSERT_TRUE(doc.fnAddElement(u"page", u"a]]>b & <c>", CqXmlDoc::kAddChild | CqXmlDoc::kAddCdata));
  ASSERT_TRUE(doc.fnAddElement(u"page", u"x < y & \u00E9", CqXmlDoc::kAddChild));
  const auto path = scratch / "book.xml";
  ASSERT_TRUE(doc.fnSave(path));
  // A UTF-8 document is saved without a byte-order mark.
  EXPECT_EQ(fnReadTestFile(path).substr(0, 5), "<?xml");  // no byte-order mark

  // The script prints the root tag, its title and each child's text joined by "|", written as
  // UTF-8 bytes to standard output's buffer.
  const std::string script = "import sys, xml.etree.ElementTree as E\n"
                             "r = E.parse(sys.argv[1]).getroot()\n"
                             "sys.stdout.buffer.write('|'.join([r.tag, r.get('title')] + [p.text for p in r]).encode('utf-8'))\n";
  fnWriteTestFile(scratch / "check.py", script);
  auto [out, status] = fnRun("python3 " + (scratch / "check.py").string() + " " + path.string());
  ASSERT_EQ(status, 0) << out;
  // The split CDATA sections read back as one text, "a]]>b & <c>".
  EXPECT_EQ(out, fnU8(u"book|\u4E2D\u6587 <&> \"q\" 'a' \U0001F600|a]]>b & <c>|x < y & \u00E9"));
  // xmllint runs only when it is installed; "command -v" exits nonzero otherwise.
  if (fnRun("command -v xmllint").second == 0) {
    // Standard error is folded into the output so xmllint's messages show on failure.
    auto [lint, lintStatus] = fnRun("xmllint --noout " + path.string() + " 2>&1");
    EXPECT_EQ(lintStatus, 0) << lint;
  }

  // Python writes a document in GB2312 with a declaration; read and parse it.
  const std::string writer = "import sys, xml.etree.ElementTree as E\n"
                             "r = E.Element('lib'); c = E.SubElement(r, 'item', name='\\u4e2d&\"')\n"
                             "c.text = '\\u6587 <x>'\n"
                             "E.ElementTree(r).write(sys.argv[1], encoding='gb2312', xml_declaration=True)\n";
  // The item's attribute holds "&" and a double quote and its text holds "<x>", so python must
  // escape them in its GB2312 output.
  fnWriteTestFile(scratch / "write.py", writer);
  const auto gbPath = scratch / "gb.xml";
  ASSERT_EQ(fnRun("python3 " + (scratch / "write.py").string() + " " + gbPath.string()).second, 0);
  std::u16string text, encoding;
  // The encoding is returned through the last argument, and its case follows what python wrote,
  // hence the case-free comparison.
  ASSERT_TRUE(CqXmlDoc::fnReadTextFile(gbPath, text, nullptr, nullptr, &encoding));
  EXPECT_TRUE(fnEqualNoCase(encoding, u"gb2312")) << fnU8(encoding);
  CqXmlDoc read(text);
  EXPECT_TRUE(read.fnIsWellFormed()) << fnU8(read.fnGetResult());
  ASSERT_TRUE(read.fnFindElement(u"lib"));
  ASSERT_TRUE(read.fnFindChildElement(u"item"));
  EXPECT_EQ(read.fnGetAttribute(read.fnGetChildPosition(), u"name"), u"\u4E2D&\"");
  // Element text is the raw markup, so python's escapes are still in it, while the attribute came
  // back unescaped.
  EXPECT_NE(read.fnGetElementText(read.fnGetChildPosition()).find(u"\u6587 &lt;x&gt;"), std::u16string::npos);
}

TEST(XmlDoc, RefusesWhatTheIndexCannotHold) {
  // A start tag beyond 22 bits of length, an end tag beyond 10 bits.
  std::u16string longTag = u"<a v=\"" + std::u16string(0x400000, u'x') + u"\"/>";
  // The value alone holds 0x400000 characters, so the tag's length passes 22 bits. The load fails,
  // reports the tag at offset 0 and leaves the document empty.
  CqXmlDoc doc;
  EXPECT_FALSE(doc.fnLoadText(longTag));
  EXPECT_EQ(doc.fnGetResult(), u"<tag_too_long offset=\"0\"/>");
  EXPECT_TRUE(doc.fnGetDoc().empty());
  std::u16string name(1100, u'n');
  // Each tag names 1100 characters. The end tag "</" + name + ">" is 1103 units, past 10 bits, and
  // starts after "<r>" (3) and the 1102-unit start tag, at 1105.
  EXPECT_FALSE(doc.fnLoadText(u"<r><" + name + u"></" + name + u"></r>"));
  EXPECT_EQ(doc.fnGetResult(), u"<tag_too_long offset=\"1105\"/>");
  // Edits that would overflow fail and change nothing.
  CqXmlDoc small(u"<r/>");
  ASSERT_TRUE(small.fnFindElement());
  // A child named with 1100 characters would need an end tag that long, and a 0x400000-character
  // value would overflow the start tag, so both edits fail.
  EXPECT_FALSE(small.fnAddElement(name, nullptr, CqXmlDoc::kAddChild));
  EXPECT_FALSE(small.fnSetAttribute(small.fnGetCurrentPosition(), u"v", std::u16string(0x400000, u'x')));
  EXPECT_EQ(small.fnGetDoc(), u"<r/>");
}

// Random damage to markup never breaks the index: every element record
// points at a "<" of the text and lies inside its parent.
TEST(XmlDoc, DamagedMarkupIsIndexedSafely) {
  // Each round applies 1 to 6 replacements, erasures or insertions, drawn from a fixed seed.
  const std::u16string base =
      u"<?xml version=\"1.0\"?><!DOCTYPE r [<!ENTITY e \"v\">]><r a='1' b=\"2\"><x/><y k=v/>t&amp;<![CDATA[c]]><!--m--><z><w></w></z></r>";
  // The array holds fourteen characters plus the string's terminator; the draws take the remainder
  // by 14, so the terminator is never used.
  const char16_t alphabet[] = u"<>/!?-[]'\"= a\r";
  std::mt19937 random(99);
  for (int round = 0; round < 3000; ++round) {
    std::u16string text = base;
    const int changes = 1 + static_cast<int>(random() % 6);
    for (int i = 0; i < changes; ++i) {
      const size_t at = random() % text.size();
      switch (random() % 3) {
        case 0: text[at] = alphabet[random() % 14]; break;
        case 1: text.erase(at, 1 + random() % 3); break;
        default: text.insert(at, 1, alphabet[random() % 14]); break;
      }
      // An erase can empty the text; putting back one character keeps the next remainder by
      // text.size() from dividing by zero.
      if (text.empty()) text = u"<";
    }
    CqXmlDoc doc(text);
    // Walk everything depth first: each element starts with "<" and lies
    // inside the markup of its parent.
    std::function<void(const std::u16string&)> walk = [&](const std::u16string& parentMarkup) {
      // The top level compares against the whole text and deeper levels against the parent's
      // markup. Leaving after each recursion restores the cursor, so the loop carries on with the
      // siblings.
      while (doc.fnFindElement()) {
        const std::u16string markup = doc.fnGetElementText(doc.fnGetCurrentPosition());
        ASSERT_FALSE(markup.empty());
        ASSERT_EQ(markup[0], u'<');
        ASSERT_NE(parentMarkup.find(markup), std::u16string::npos) << fnU8(text);
        if (doc.fnEnterElement()) {
          walk(markup);
          doc.fnLeaveElement();
        }
      }
    };
    walk(text);
    // Editing a damaged document keeps working.
    doc.fnResetPosition();
    // A damaged text may yield no element at all, and then nothing is edited.
    if (doc.fnFindElement()) {
      EXPECT_TRUE(doc.fnAddElement(u"n", u"v", CqXmlDoc::kAddChild));
      EXPECT_TRUE(doc.fnSetAttribute(doc.fnGetCurrentPosition(), u"q", u"1"));
      EXPECT_EQ(doc.fnGetAttribute(doc.fnGetCurrentPosition(), u"q"), u"1") << fnU8(doc.fnGetElementText(doc.fnGetCurrentPosition()).substr(0, 60));
      // The added child sits in the child position with its data between plain tags, whatever the
      // damage around it.
      EXPECT_EQ(doc.fnGetElementText(doc.fnGetChildPosition()), u"<n>v</n>") << fnU8(text) << "\n" << fnU8(doc.fnGetDoc());
    }
  }
}

// Random bytes behind every kind of mark and declaration read without
// failing badly: either a text or a clean false with a result.
TEST(XmlDoc, RandomFilesReadCleanly) {
  CqScratchFolder scratch;
  // The prefixes cover no mark, the three marks, declarations of multi-byte, UTF-16, UTF-32 and
  // unknown encodings, and an HTML meta charset; the rounds cycle through them in turn.
  const std::string prefixes[] = {"", "\xEF\xBB\xBF", "\xFF\xFE", "\xFE\xFF", "<?xml version=\"1.0\" encoding=\"big5\"?>",
                                  "<?xml encoding=\"shift_jis\"?>", "<?xml encoding=\"utf-16\"?>", "<?xml encoding=\"UTF-32\"?>",
                                  "<?xml encoding=\"klingon\"?>", "<html><meta http-equiv=\"Content-Type\" content=\"text/html; charset=euc-kr\">"};
  std::mt19937 random(7);
  for (int round = 0; round < 200; ++round) {
    std::string bytes = prefixes[round % std::size(prefixes)];
    const size_t length = random() % 300;
    // Three draws in four give a byte below 128, and the rest give any byte value.
    for (size_t i = 0; i < length; ++i) bytes += static_cast<char>(random() % 4 ? random() % 128 : random() % 256);
    fnWriteTestFile(scratch / "r.xml", bytes);
    std::u16string text, result;
    // A read that succeeds must give text the parser accepts without crashing. A read that fails
    // must clear the text and explain why in the result.
    if (CqXmlDoc::fnReadTextFile(scratch / "r.xml", text, &result)) {
      CqXmlDoc doc(text);
      (void)doc.fnIsWellFormed();
    } else {
      EXPECT_TRUE(text.empty());
      EXPECT_FALSE(result.empty());
    }
  }
}

TEST(XmlDoc, SavesWithTheDocumentsMark) {
  CqScratchFolder scratch;
  CqXmlDoc doc(u"<?xml version=\"1.0\" encoding=\"UTF-16\"?>\r\n<a>\u4E2D</a>\r\n");
  // kFileUtf16 without kFileBigEndian saves little-endian UTF-16 with its mark.
  doc.fnSetDocFlags(CqXmlDoc::kFileUtf16);
  ASSERT_TRUE(doc.fnSave(scratch / "u16.xml"));
  std::u16string text, encoding;
  uint32_t flags = 0;
  ASSERT_TRUE(CqXmlDoc::fnReadTextFile(scratch / "u16.xml", text, nullptr, &flags, &encoding));
  // Reading recognizes the mark, returns the same text, names UTF-16LE and sets the UTF-16 flag.
  EXPECT_EQ(text, doc.fnGetDoc());
  EXPECT_EQ(encoding, u"UTF-16LE");
  EXPECT_TRUE(flags & CqXmlDoc::kFileUtf16);
  // Python parses the saved bytes itself and prints the root's text. The expected bytes are the
  // UTF-8 form of U+4E2D, as in the UTF-8 mark case above.
  auto [out, status] = fnRun("python3 -c \"import sys, xml.etree.ElementTree as E; sys.stdout.buffer.write(E.parse(sys.argv[1]).getroot().text.encode())\" " +
                             (scratch / "u16.xml").string());
  EXPECT_EQ(status, 0);
  EXPECT_EQ(out, "\xE4\xB8\xAD");
}

// Every element in document order with its depth, as the index sees it.
std::vector<std::pair<int, std::u16string>> fnOutline(CqXmlDoc& doc) {
  // Each entry pairs a depth with the element's full markup, so two outlines match only when both
  // structure and text agree. The cursor is reset before and after the walk, which leaves callers
  // to place it again.
  std::vector<std::pair<int, std::u16string>> outline;
  doc.fnResetPosition();
  std::function<void(int)> walk = [&](int depth) {
    while (doc.fnFindElement()) {
      outline.emplace_back(depth, doc.fnGetElementText(doc.fnGetCurrentPosition()));
      if (doc.fnEnterElement()) {
        walk(depth + 1);
        doc.fnLeaveElement();
      }
    }
  };
  walk(0);
  doc.fnResetPosition();
  return outline;
}

// Random edits of a well-formed document keep the index equal to what a
// fresh parse of the edited text finds.
TEST(XmlDoc, RandomEditsKeepTheIndexTrue) {
  std::mt19937 random(2024);
  // The flag sets for adds include kAddStartTagOnly, which ends the round once such an add
  // succeeds.
  const int kFlags[] = {0, CqXmlDoc::kAddChild, CqXmlDoc::kAddBefore, CqXmlDoc::kAddFirst, CqXmlDoc::kAddChild | CqXmlDoc::kAddBefore,
                        CqXmlDoc::kAddChild | CqXmlDoc::kAddFirst, CqXmlDoc::kAddNoLines, CqXmlDoc::kAddChild | CqXmlDoc::kAddNoLines,
                        CqXmlDoc::kAddChild | CqXmlDoc::kAddStartTagOnly};
  for (int round = 0; round < 150; ++round) {
    CqXmlDoc doc(u"<?xml version=\"1.0\"?>\r\n<r a=\"1\">\r\n<p><q/></p>\r\n<s>text</s>\r\n<t></t>\r\n</r>\r\n");
    ASSERT_TRUE(doc.fnIsWellFormed());
    ASSERT_TRUE(doc.fnFindElement());
    bool startTagOnly = false;
    for (int step = 0; step < 25; ++step) {
      // Each step makes one of six moves: find, find child, enter, leave, add, or set an
      // attribute. Any of them may fail, and the step still goes on to the comparison.
      switch (random() % 6) {
        case 0: doc.fnFindElement(); break;
        case 1: doc.fnFindChildElement(); break;
        case 2: doc.fnEnterElement(); break;
        case 3: doc.fnLeaveElement(); break;
        case 4: {
          const int flags = kFlags[random() % std::size(kFlags)];
          if (doc.fnGetParentPosition() == 0 && !(flags & CqXmlDoc::kAddChild)) break;  // one root only
          if (flags & CqXmlDoc::kAddStartTagOnly) {
            if (doc.fnAddElement(u"o", nullptr, flags)) startTagOnly = true;
          } else if (random() % 2) {
            // Names ea, eb or ec, with data holding "&" and "<", exercise the escaping of element
            // text.
            doc.fnAddElement(u"e" + std::u16string(1, u'a' + random() % 3), u"d&<" + std::u16string(random() % 3, u'x'), flags);
          } else {
            doc.fnAddElement(u"n", nullptr, flags);
          }
          break;
        }
        default: {
          const int pos = random() % 2 ? doc.fnGetCurrentPosition() : doc.fnGetChildPosition();
          // Values of zero to three double quotes exercise attribute quoting, at either the
          // current or the child position, which may be unset.
          doc.fnSetAttribute(pos, random() % 2 ? u"a" : u"k", std::u16string(random() % 4, u'"'));
        }
      }
      if (startTagOnly) break;  // a start tag alone re-parses differently by design
      // After every step, the edited document's index must give the same outline as a fresh parse
      // of its text, and that text must stay well formed.
      std::vector<std::pair<int, std::u16string>> edited = fnOutline(doc);
      CqXmlDoc fresh(doc.fnGetDoc());
      ASSERT_TRUE(fresh.fnIsWellFormed()) << fnU8(doc.fnGetDoc());
      ASSERT_EQ(edited, fnOutline(fresh)) << fnU8(doc.fnGetDoc());
      // Walking reset the cursor; put it somewhere again.
      doc.fnFindElement();
      for (int k = random() % 3; k > 0; --k) doc.fnFindChildElement();
      if (random() % 2) doc.fnEnterElement();
    }
  }
}

}  // namespace

// A page whose charset comes after a long head is written in that charset:
// the declaration is looked for over the whole text. Python decodes it.
TEST(XmlDoc, WritingFindsADeclarationPastTheFirstKilobyte) {
  // 2000 spaces push the meta tag past the first kilobyte, yet fnWriteTextFile must still find the
  // big5 charset.
  CqScratchFolder scratch;
  const std::u16string page = u"<html><head><title>t</title>" + std::u16string(2000, u' ') +
                              u"<meta http-equiv=\"Content-Type\" content=\"text/html; charset=big5\"></head>"
                              u"<body>\u4E2D\u6587</body></html>";
  std::u16string result;
  ASSERT_TRUE(CqXmlDoc::fnWriteTextFile(scratch / "page.html", page, &result));
  // Python decodes the file as big5 and prints the last 20 characters, which include the two
  // Chinese characters of the body.
  auto [out, status] = fnRun("python3 -c \"import sys; sys.stdout.write(open(sys.argv[1], 'rb').read().decode('big5')[-20:])\" " +
                             (scratch / "page.html").string());
  ASSERT_EQ(status, 0) << out;
  EXPECT_EQ(out, fnU8(page.substr(page.size() - 20)));
}

// The code pages of the table that glibc's iconv converts are mapped; each
// is written and decoded again by python's own codec of that name.
TEST(XmlDoc, CodePagesGlibcConvertsAreMapped) {
  // Each case checks the name's code page number, a write without loss, and a read with the same
  // encoding that gives the text back. Where both a python codec name and a text are given,
  // python's decoding is checked too.
  CqScratchFolder scratch;
  const struct {
    const char16_t* name;
    int codePage;
    const char* python;
    const char16_t* text;
  } cases[] = {
      {u"asmo-708", 708, "iso8859_6", u"\u0627\u0644\u0639"},
      {u"x-mac-icelandic", 10079, "mac_iceland", u"\u00DE\u00C6\u00E9"},
      {u"iso-8859-8-i", 38598, "iso8859_8", u"\u05E9\u05DC\u05D5\u05DD"},
      {u"x-cp50227", 50227, nullptr, nullptr},  // python has no ISO-2022-CN: a round trip
      {u"x-ia5-german", 20106, nullptr, u"\u00C4\u00D6\u00DC"},
      {u"x-ia5-swedish", 20107, nullptr, u"\u00C5\u00C4\u00D6"},
      {u"x-ia5-norwegian", 20108, nullptr, u"\u00C6\u00D8\u00C5"},
      {u"x-cp20261", 20261, nullptr, u"abc"},
      {u"x-cp20269", 20269, nullptr, u"\u00E9\u00FC"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fnU8(c.name));
    EXPECT_EQ(CqXmlDoc::fnGetCodePage(c.name), c.codePage);
    // Cases without a text use two Chinese characters and, having no python codec, are checked
    // only by the round trip.
    const std::u16string text = c.text ? c.text : u"\u4E2D\u6587";
    const std::u16string encoding = c.name;
    const auto path = scratch / "cp.txt";
    std::u16string result;
    ASSERT_TRUE(CqXmlDoc::fnWriteTextFile(path, text, &result, nullptr, &encoding)) << fnU8(result);
    EXPECT_EQ(result.find(u"conversion_loss"), std::u16string::npos) << fnU8(result);
    std::u16string back, readEncoding = encoding;
    ASSERT_TRUE(CqXmlDoc::fnReadTextFile(path, back, nullptr, nullptr, &readEncoding));
    EXPECT_EQ(back, text);
    if (c.python && c.text) {
      auto [out, status] = fnRun("python3 -c \"import sys; sys.stdout.write(open(sys.argv[1], 'rb').read().decode('" +
                                 std::string(c.python) + "'))\" " + path.string());
      ASSERT_EQ(status, 0) << out;
      EXPECT_EQ(out, fnU8(text));
    }
  }
  // What stays refused is refused as before, never written as garbage.
  for (const char16_t* name : {u"x-mac-japanese", u"x-ia5", u"hz-gb-2312", u"x-iscii-de", u"cp853"}) {
    SCOPED_TRACE(fnU8(name));
    const std::u16string encoding = name;
    std::u16string result;
    // Names the table does not know are skipped. The rest must be refused on writing, with an
    // unsupported_encoding element in the result.
    if (CqXmlDoc::fnGetCodePage(name) == CqXmlDoc::kCodePageUnknown) continue;
    EXPECT_FALSE(CqXmlDoc::fnWriteTextFile(scratch / "refused.txt", u"a", &result, nullptr, &encoding));
    EXPECT_NE(result.find(u"unsupported_encoding"), std::u16string::npos);
  }
}
