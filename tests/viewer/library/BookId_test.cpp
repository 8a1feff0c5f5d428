/*
 * Checks fnIsValidBookId. Store ids with braces, dots, non-ASCII text or surrogate pairs pass. Ids
 * that are empty or hold "..", a slash, a backslash, a control character or a lone surrogate are
 * refused. Length is counted in UTF-8 bytes, so 242 one-byte units pass and 243 fail.
 */
#include "library/BookId.h"

#include <gtest/gtest.h>

namespace {

TEST(BookId, StoreIdsPassAndDangerousOnesAreRefused) {
  struct Case {
    std::u16string id;
    bool valid;
  };
  const Case cases[] = {
      {u"0f8fad5b-d9cb-469f-a165-70867728950e", true},
      {u"{0F8FAD5B-D9CB-469F-A165-70867728950E}", true},
      {u"TM000123", true},
      {u"書名-第1期", true},
      {u"a.b", true},
      {u"x\U0001F600", true},
      {u"", false},
      {u"..", false},
      {u"a..b", false},
      {u"a/b", false},
      {u"/abs", false},
      {u"a\\b", false},
      {std::u16string(u"a\0b", 3), false},
      {u"a\nb", false},
      {u"a\u007Fb", false},
      {u"a\u0085b", false},
      {std::u16string(1, char16_t(0xD800)), false},
      {std::u16string(242, u'x'), true},   // + "_FullText.xml" = 255 bytes
      {std::u16string(243, u'x'), false},
      {std::u16string(80, u'\u66F8'), true},   // 240 bytes in UTF-8
      {std::u16string(81, u'\u66F8'), false},  // 243
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "length " << c.id.size());
    EXPECT_EQ(fnIsValidBookId(c.id), c.valid);
  }
}

}  // namespace
