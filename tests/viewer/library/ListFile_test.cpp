#include "library/ListFile.h"

#include <gtest/gtest.h>

#include <string>

// Every length up to a few blocks of four, with the mark at every place: the
// text is looked at several units at once, so a mark in any lane, or in the
// units left over after the last whole block, must still be found.
TEST(ListFile, EveryCommaAndAmpersandIsReplacedWherever) {
  for (size_t length = 1; length <= 13; ++length) {
    for (size_t at = 0; at < length; ++at) {
      for (auto [mark, replacement] : {std::pair{u',', u'\uFF0C'}, std::pair{u'&', u' '}}) {
        std::u16string text(length, u'a'), expected(length, u'a');
        text[at] = mark;
        expected[at] = replacement;
        EXPECT_EQ(fnListField(text), expected) << "length " << length << ", mark at " << at;
      }
    }
  }
}

TEST(ListFile, UnitsThatOnlyShareAByteWithAMarkStay) {
  // The marks' bytes in the other half of a unit, or beside another byte,
  // are other characters.
  const std::u16string text = {u'\u2C00', u'\u012C', u'\uFF2C', u'\u2600', u'\u0126', u'\u2C2C', u'\u2626', u'\u002B',
                               u'\u002D', u'\u0025', u'\u0027', u'\uFFFF', u'\u0000'};
  EXPECT_EQ(fnListField(text), text);
  std::u16string out = u"head,";
  fnAppendListField(out, u"x,&y");
  EXPECT_EQ(out, u"head,x\uFF0C y");
  EXPECT_EQ(fnListField(u""), u"");
}
