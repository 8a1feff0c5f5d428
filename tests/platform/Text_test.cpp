/*
 * Tests the text conversions. UTF-8 and UTF-16 are converted both ways, with U+FFFD standing in
 * for malformed input. Legacy code pages go through iconv in strict and lossy forms, alongside a
 * settable legacy code page and ASCII-only case-insensitive comparison. Strict conversions return
 * no value for an unknown code page or bytes that do not convert. Lossy ones substitute a given
 * character and report any loss through an optional flag.
 */
#include "platform/Text.h"

#include <gtest/gtest.h>

TEST(Text, Utf8RoundTripsEveryPlane) {
  const std::u16string text = u"abc \u00e9\u4e2d\u6587 \U0001F600 end";
  EXPECT_EQ(fnUtf8ToUtf16(fnUtf16ToUtf8(text)), text);
  EXPECT_EQ(fnUtf16ToUtf8(u"\u4e2d"), "\xE4\xB8\xAD");
}

TEST(Text, MalformedUtf8BecomesReplacementCharacters) {
  struct Case {
    std::string in;
    std::u16string out;
  } cases[] = {
      {"a\x80z", u"a\uFFFDz"},            // stray continuation byte
      {"a\xE4\xB8", u"a\uFFFD"},          // truncated sequence at the end
      {"\xC0\xAF", u"\uFFFD"},            // overlong encoding
      {"\xED\xA0\x80", u"\uFFFD"},        // encoded surrogate
      {"\xF4\x90\x80\x80", u"\uFFFD"},    // beyond U+10FFFF
  };
  for (const auto& c : cases) EXPECT_EQ(fnUtf8ToUtf16(c.in), c.out) << c.in;
  // A lone high surrogate becomes the three-byte encoding of U+FFFD.
  EXPECT_EQ(fnUtf16ToUtf8(std::u16string(1, char16_t(0xD800))), "\xEF\xBF\xBD");
}

TEST(Text, LegacyCodePagesConvertThroughIconv) {
  struct Case {
    unsigned cp;
    std::string bytes;
    std::u16string text;
  } cases[] = {
      {1252, "caf\xE9 \x80", u"caf\u00e9 \u20ac"},
      {950, "\xA4\xA4\xA4\xE5", u"\u4e2d\u6587"},
      {936, "\xD6\xD0\xCE\xC4", u"\u4e2d\u6587"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fnCodePageToUtf16(c.bytes, c.cp), c.text) << c.cp;
    EXPECT_EQ(fnUtf16ToCodePage(c.text, c.cp), c.bytes) << c.cp;
  }
  // 12345 names no code page, so there is no value.
  EXPECT_FALSE(fnCodePageToUtf16("x", 12345).has_value());
  // Every named code page is one iconv really has.
  for (unsigned cp = 0; cp < 70000; ++cp)
    if (fnCodePageName(cp)) {
      // Scanning 0..69999 tries every number fnCodePageName names against iconv.
      EXPECT_TRUE(fnUtf16ToCodePage(u"1", cp).has_value()) << cp;
    }
  EXPECT_FALSE(fnCodePageToUtf16("\xA4", 950).has_value());  // half a character
}

TEST(Text, LegacyTextFollowsTheSetting) {
  fnSetLegacyCodePage(950);
  // The legacy conversions do not fail: a byte that does not convert becomes U+FFFD, and a
  // character with no encoding becomes '?'.
  EXPECT_EQ(fnLegacyToUtf16("\xA4\xA4x\xFF"), u"\u4e2dx\uFFFD");
  EXPECT_EQ(fnUtf16ToLegacy(u"\u4e2d\u00e9"), "\xA4\xA4?");
  fnSetLegacyCodePage(kCodePageWindows1252);
  EXPECT_EQ(fnLegacyToUtf16("\xE9"), u"\u00e9");
}

TEST(Text, CaseInsensitiveComparisonIsAsciiOnly) {
  EXPECT_TRUE(fnEqualNoCase(u"Software\\Vellora", u"SOFTWARE\\vellora"));
  // Only ASCII letters fold, so é and É differ.
  EXPECT_FALSE(fnEqualNoCase(u"\u00e9", u"\u00c9"));
  EXPECT_TRUE(fnEqualNoCase(std::string_view("UTF-8"), std::string_view("utf-8")));
}

TEST(Text, LossyConversionsGoOnAroundWhatDoesNotConvert) {
  // A bad byte deep inside a long text: only it is replaced.
  const std::string bytes = std::string(600, 'a') + "\xA4\xA4\xFF" + std::string(300, 'b');
  bool lossy = false;
  auto text = fnCodePageToUtf16Lossy(bytes, kCodePageBig5, u'?', &lossy);
  ASSERT_TRUE(text);
  // The flag is set as soon as any substitution happens.
  EXPECT_TRUE(lossy);
  EXPECT_EQ(*text, std::u16string(600, u'a') + u"\u4e2d?" + std::u16string(300, u'b'));

  auto back = fnUtf16ToCodePageLossy(std::u16string(255, u'x') + u"\U0001F600\u4e2d", kCodePageBig5, '?', &lossy);
  ASSERT_TRUE(back);
  EXPECT_TRUE(lossy);
  // The emoji's surrogate pair becomes a single '?', not two.
  EXPECT_EQ(*back, std::string(255, 'x') + "?\xA4\xA4");

  EXPECT_EQ(fnCodePageToUtf16Lossy("abc", kCodePageBig5, u'?', &lossy), u"abc");
  // Fully convertible input sets the flag back to false.
  EXPECT_FALSE(lossy);
  // The flag pointer may be left out; an unknown code page still gives no value.
  EXPECT_FALSE(fnCodePageToUtf16Lossy("abc", 12345, u'?').has_value());
}
