// The book and annotation XML, read back by python3's xml.etree as the
// reader movies' own XML reader would.
#include "library/BookXml.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "ScratchFolder.h"
#include "ShelfTestHelpers.h"
#include "library/Annotations.h"

using namespace shelf_test;
namespace fs = std::filesystem;

namespace {

// The document as python sees it: one line per element, "depth tag
// attr=value ... |text", attributes in document order.
std::string fnOutline(const fs::path& path, const fs::path& scratch) {
  // The script prints one line per element, depth first, with the stripped text after "|". Stderr
  // is merged so a parse error appears in the failure message.
  const std::string script =
      "import sys, xml.etree.ElementTree as E\n"
      "def walk(e, d):\n"
      "  a = ' '.join(k + '=' + v for k, v in e.attrib.items())\n"
      "  sys.stdout.buffer.write(('%d %s %s|%s\\n' % (d, e.tag, a, (e.text or '').strip())).encode('utf-8'))\n"
      "  for c in e: walk(c, d + 1)\n"
      "walk(E.parse(sys.argv[1]).getroot(), 0)\n";
  fnWriteTestFile(scratch / "outline.py", script);
  auto [out, status] = fnRunCommand("python3 " + (scratch / "outline.py").string() + " " + path.string() + " 2>&1");
  EXPECT_EQ(status, 0) << out;
  return out;
}

// Labels other than "Cover" end in a space, which is why the outline shows two spaces before
// "page=".
std::u16string fnLabel(const std::u16string& page) { return page == u"1" ? u"Cover" : u"Page " + page + u" "; }

using FnBookWriter = bool (*)(const fs::path&, const CqBookXmlInfo&);
using FnNoteWriter = bool (*)(const fs::path&, const std::u16string&, const std::u16string&, const CqDrawDataList&,
                              const CqTextDataList&, const FnPageLabel&);

}  // namespace

TEST(BookXml, BothWritersGiveTheSameBookXml) {
  CqScratchFolder scratch;
  // These read back as label, ID, FlipType 1, FlipOrder 2, BookMode 3, Preview and one page
  // element per path.
  CqBookXmlInfo info{u"\u4E2D\u6587 & <Title>", u"B1", 1, 2, 3, u"/books/B1_Prev.tmb", {u"/tmp/p1.swf", u"/tmp/\u00E9 2.swf"}};
  // Both writers write to the same path, so each check reads only the file that writer just made.
  for (FnBookWriter writer : {&fnWriteBookXmlTiny, &fnWriteBookXmlDoc}) {
    const fs::path path = scratch / "book.xml";
    ASSERT_TRUE(writer(path, info));
    // Both accepted declarations are 38 characters long; the first is cut just before its closing
    // ">".
    const std::string head = fnReadTestFile(path).substr(0, 38);
    EXPECT_TRUE(head == "<?xml version=\"1.0\" encoding=\"utf-8\" ?" || head == "<?xml version=\"1.0\" encoding=\"UTF-8\"?>")
        << head;
    // The "&" and "<" in the title come back unchanged through the parser, while width, height and
    // BookType are fixed values.
    EXPECT_EQ(fnOutline(path, scratch.fnPath()),
              "0 Book width=800 height=600 label=\xE4\xB8\xAD\xE6\x96\x87 & <Title> ID=B1 pages=2 FlipType=1 "
              "FlipOrder=2 BookMode=3 Preview=/books/B1_Prev.tmb BookType=TMB|\n"
              "1 page |/tmp/p1.swf\n"
              "1 page |/tmp/\xC3\xA9 2.swf\n");
  }
  // No pages: "pages" 0 and no children.
  info.m_arrPages.clear();
  for (FnBookWriter writer : {&fnWriteBookXmlTiny, &fnWriteBookXmlDoc}) {
    ASSERT_TRUE(writer(scratch / "empty.xml", info));
    EXPECT_NE(fnOutline(scratch / "empty.xml", scratch.fnPath()).find("pages=0 "), std::string::npos);
  }
  // A file that cannot be written is a failure.
  EXPECT_FALSE(fnWriteBookXmlTiny(scratch / "missing" / "b.xml", info));
  EXPECT_FALSE(fnWriteBookXmlDoc(scratch / "missing" / "b.xml", info));
}

TEST(BookXml, AnnotationsGroupByPageInOrderOfFirstMention) {
  CqScratchFolder scratch;
  CqTextDataList notes;
  CqDrawDataList drawings;
  notes.fnSetTextData(u"3<n1<10<20<first \"note\" & <more>");
  notes.fnSetTextData(u"1<n2<1<2<cover note");
  notes.fnSetTextData(u"3<n3<5<6<second");
  drawings.fnSetDrawData(u"9<svg a=\"1\"><p/></svg>");
  drawings.fnSetDrawData(u"3<line/>");
  // Pages come in the order the notes first mention them (3, then 1), then pages known only from
  // drawings (9). Within a page, notes come before drawings.
  for (FnNoteWriter writer : {&fnWriteNoteXmlTiny, &fnWriteNoteXmlDoc}) {
    const fs::path path = scratch / "note.xml";
    ASSERT_TRUE(writer(path, u"T\u00EDtulo", u"B1", drawings, notes, fnLabel));
    EXPECT_EQ(fnOutline(path, scratch.fnPath()),
              "0 Book label=T\xC3\xADtulo ID=B1|\n"
              "1 Page label=Page 3  page=3|\n"
              "2 Note page=3 ObjName=n1 x=10 y=20 txtData=first \"note\" & <more>|\n"
              "2 Note page=3 ObjName=n3 x=5 y=6 txtData=second|\n"
              "2 Draw page=3 xmlData=<line/>|\n"
              "1 Page label=Cover page=1|\n"
              "2 Note page=1 ObjName=n2 x=1 y=2 txtData=cover note|\n"
              "1 Page label=Page 9  page=9|\n"
              "2 Draw page=9 xmlData=<svg a=\"1\"><p/></svg>|\n");
  }
  // Nothing to show: the root alone.
  for (FnNoteWriter writer : {&fnWriteNoteXmlTiny, &fnWriteNoteXmlDoc}) {
    ASSERT_TRUE(writer(scratch / "none.xml", u"T", u"B1", CqDrawDataList(), CqTextDataList(), fnLabel));
    EXPECT_EQ(fnOutline(scratch / "none.xml", scratch.fnPath()), "0 Book label=T ID=B1|\n");
  }
}
