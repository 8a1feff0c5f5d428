/*
 * Checks the two annotation kinds: a drawing text is a page and a drawing joined at the first "<",
 * and a note text is page, object name, x, y and note joined by "<". Each list keeps one entry per
 * key, the page for drawings and page plus object name for notes. Setting replaces by the key
 * parsed from the given text, and deleting removes by that key. Saving writes the 32-bit count
 * that fnLe32 builds, then each entry's texts in field order. Loading replaces the list, and a
 * damaged file throws after keeping the whole entries read before the fault.
 */
#include "library/Annotations.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "BookshelfTestBytes.h"
#include "ScratchFolder.h"
#include "platform/Exceptions.h"

using namespace catalogue_test;
namespace fs = std::filesystem;

// Only the first "<" splits, so a "<" later in the drawing, even inside an attribute value, stays
// there. A missing bracket, an empty page or an empty text leaves both fields empty rather than
// half filled.
TEST(Annotations, DrawingTextsSplitAtTheFirstAngleBracket) {
  struct Case {
    std::u16string text, page, drawing;
  };
  const Case cases[] = {
      {u"3<svg/>", u"3", u"<svg/>"},
      {u"12<a><b x=\"<\"/></a>", u"12", u"<a><b x=\"<\"/></a>"},
      {u"no bracket", u"", u""},
      {u"<svg/>", u"", u""},
      {u"", u"", u""},
  };
  for (const Case& c : cases) {
    const CqDrawData d(c.text);
    EXPECT_EQ(d.m_strPage, c.page);
    EXPECT_EQ(d.m_strDrawing, c.drawing);
  }
}

TEST(Annotations, NoteTextsNeedFourNonEmptyLeadingParts) {
  struct Case {
    std::u16string text, page, object, x, y, note;
  };
  // The note is everything after the fourth "<", so it may hold more brackets or be empty. If
  // page, object, x or y is missing or empty, all five fields stay empty.
  const Case cases[] = {
      {u"5<obj<10<20<a<b", u"5", u"obj", u"10", u"20", u"a<b"},
      {u"5<obj<10<20<", u"5", u"obj", u"10", u"20", u""},
      {u"5<obj<10<20", u"", u"", u"", u"", u""},  // only three "<"
      {u"5<<10<20<t", u"", u"", u"", u"", u""},   // an empty object name
      {u"<obj<10<20<t", u"", u"", u"", u"", u""},
  };
  for (const Case& c : cases) {
    const CqTextData n(c.text);
    EXPECT_EQ(n.m_strPage, c.page);
    EXPECT_EQ(n.m_strObjectName, c.object);
    EXPECT_EQ(n.m_strX, c.x);
    EXPECT_EQ(n.m_strY, c.y);
    EXPECT_EQ(n.m_strText, c.note);
  }
}

TEST(Annotations, SettingReplacesByKeyAndDeletingRemovesTheFirst) {
  CqDrawDataList drawings;
  drawings.fnSetDrawData(u"3<svg/>");
  drawings.fnSetDrawData(u"4<p/>");
  // Page 3 is already present, so this replaces the first entry in place; the list stays at two
  // with page 3 first.
  drawings.fnSetDrawData(u"3<svg2/>");
  ASSERT_EQ(drawings.m_arrEntries.size(), 2u);
  EXPECT_EQ(drawings.m_arrEntries[0].m_strDrawing, u"<svg2/>");
  // Delete parses its text too, and only the page "3" counts; the drawing part is ignored.
  drawings.fnDeleteDrawData(u"3<z");
  ASSERT_EQ(drawings.m_arrEntries.size(), 1u);
  EXPECT_EQ(drawings.m_arrEntries[0].m_strPage, u"4");
  // A text that does not parse acts on the entry with the empty page.
  drawings.fnSetDrawData(u"junk");
  drawings.fnSetDrawData(u"more junk");
  EXPECT_EQ(drawings.m_arrEntries.size(), 2u);
  drawings.fnDeleteDrawData(u"junk");
  EXPECT_EQ(drawings.m_arrEntries.size(), 1u);

  CqTextDataList notes;
  notes.fnSetTextData(u"5<obj<10<20<first");
  notes.fnSetTextData(u"5<other<1<2<second");
  // "5<obj" matches the first note's key, so it is replaced in place with the new x and text;
  // "other" on page 5 is a separate key.
  notes.fnSetTextData(u"5<obj<11<21<again");
  ASSERT_EQ(notes.m_arrEntries.size(), 2u);
  EXPECT_EQ(notes.m_arrEntries[0].m_strText, u"again");
  EXPECT_EQ(notes.m_arrEntries[0].m_strX, u"11");
  // Only page and object name are compared here; x, y and the empty text need not match.
  notes.fnDeleteTextData(u"5<obj<0<0<");
  ASSERT_EQ(notes.m_arrEntries.size(), 1u);
  EXPECT_EQ(notes.m_arrEntries[0].m_strObjectName, u"other");
  notes.fnDeleteTextData(u"6<other<0<0<");  // another page: nothing
  EXPECT_EQ(notes.m_arrEntries.size(), 1u);
}

TEST(Annotations, FilesByteForByteAndBack) {
  CqScratchFolder scratch;
  CqTextDataList notes;
  notes.fnSetTextData(u"5<obj<10<20<a<b");
  notes.fnSetTextData(u"1<n2<3<4<\u4E2D");
  CqDrawDataList drawings;
  drawings.fnSetDrawData(u"3<svg/>");
  notes.fnSaveTextData(scratch / "X.txd");
  drawings.fnSaveDrawData(scratch / "X.drw");
  // The note file holds page, object name, x, y and text in that order.
  EXPECT_EQ(fnReadTestFile(scratch / "X.txd"), fnLe32(2) + fnText(u"5") + fnText(u"obj") + fnText(u"10") +
                                                   fnText(u"20") + fnText(u"a<b") + fnText(u"1") + fnText(u"n2") +
                                                   fnText(u"3") + fnText(u"4") + fnText(u"\u4E2D"));
  EXPECT_EQ(fnReadTestFile(scratch / "X.drw"), fnLe32(1) + fnText(u"3") + fnText(u"<svg/>"));

  CqTextDataList notes2;
  // Loading replaces the list, so the page 9 note is gone and the saved notes return in saved
  // order.
  notes2.fnSetTextData(u"9<old<0<0<");
  notes2.fnLoadTextData(scratch / "X.txd");
  ASSERT_EQ(notes2.m_arrEntries.size(), 2u);
  EXPECT_EQ(notes2.m_arrEntries[0].m_strText, u"a<b");
  EXPECT_EQ(notes2.m_arrEntries[1].m_strY, u"4");
  CqDrawDataList drawings2;
  drawings2.fnLoadDrawData(scratch / "X.drw");
  ASSERT_EQ(drawings2.m_arrEntries.size(), 1u);
  EXPECT_EQ(drawings2.m_arrEntries[0].m_strDrawing, u"<svg/>");

  // A missing file empties the list without error.
  drawings2.fnLoadDrawData(scratch / "none.drw");
  EXPECT_TRUE(drawings2.m_arrEntries.empty());
  // A write that fails throws and leaves the old file.
  EXPECT_THROW(notes.fnSaveTextData(scratch / "missing" / "X.txd"), CqFileException);
  // A folder at the target path makes the write fail with the same exception as a missing parent
  // folder.
  fs::create_directories(scratch / "X2.drw");
  EXPECT_THROW(drawings.fnSaveDrawData(scratch / "X2.drw"), CqFileException);
}

TEST(Annotations, DamagedFilesKeepTheEntriesBeforeTheFault) {
  CqScratchFolder scratch;
  const std::string two = fnLe32(2) + fnText(u"1") + fnText(u"<a/>") + fnText(u"2") + fnText(u"<b/>");
  struct Case {
    std::string bytes;
    size_t kept;
  };
  const Case cases[] = {
      {two.substr(0, two.size() - 3), 1},
      {fnLe32(50) + fnText(u"1") + fnText(u"<a/>"), 0},  // more entries than the bytes could hold
      {fnLe32(0xFFFFFFFF), 0},
      {"\x02\x00", 0},
  };
  for (const Case& c : cases) {
    fnWriteTestFile(scratch / "d.drw", c.bytes);
    CqDrawDataList list;
    EXPECT_THROW(list.fnLoadDrawData(scratch / "d.drw"), CqArchiveException);
    EXPECT_EQ(list.m_arrEntries.size(), c.kept);
  }
}
