/*
 * Tests for the calendar manager: choosing a selected date, setting icons and memo text on it, and
 * loading and storing its archive section. Each test builds a manager through fnCalendarOn,
 * because the icon and memo calls act on the selected date and do nothing useful without one. The
 * serialize tests compare against byte strings built from fnLe32 and fnText, so a stored section
 * is checked byte for byte, and damaged inputs are made by cutting or patching a good section.
 */
#include <gtest/gtest.h>

#include "BookshelfTestBytes.h"
#include "library/CalendarMngr.h"
#include "platform/Exceptions.h"

using namespace catalogue_test;

namespace {

// Returns a manager by value with its selected date already set, so the icon and memo calls that
// follow have a date to act on.
CqCalendarMngr fnCalendarOn(const std::u16string& y, const std::u16string& m, const std::u16string& d) {
  CqCalendarMngr cal;
  cal.fnSetSelectedDate(y, m, d);
  return cal;
}

// Builds the stored bytes of one entry as six texts in the order year, month, day, icon, first
// memo, second memo; this order has to match what fnSerializeLoad reads.
std::string fnEntryBytes(const CqDateData& e) {
  return fnText(e.m_strYear) + fnText(e.m_strMonth) + fnText(e.m_strDay) + fnText(e.m_strIcon) +
         fnText(e.m_strMemo1) + fnText(e.m_strMemo2);
}

}  // namespace

TEST(Calendar, IconsAppendOnceAndEmptyEntriesGo) {
  auto cal = fnCalendarOn(u"2012", u"5", u"7");
  EXPECT_TRUE(cal.fnSetDateIcon(u"A"));
  ASSERT_EQ(cal.fnGetEntries().size(), 1u);
  EXPECT_EQ(cal.fnGetEntries()[0], CqDateData(u"2012", u"5", u"7", u"A"));
  // The same icon a second time returns false and adds no second entry.
  EXPECT_FALSE(cal.fnSetDateIcon(u"A"));
  EXPECT_EQ(cal.fnGetEntries().size(), 1u);

  // Clearing the icon removes an entry with no second memo part...
  EXPECT_FALSE(cal.fnSetDateIcon(u""));
  // fnSetDateIcon(u"") returned false above even though it removed the entry.
  EXPECT_TRUE(cal.fnGetEntries().empty());

  // ...and keeps one that holds memo text.
  EXPECT_TRUE(cal.fnSetDateIcon(u"B"));
  // The second memo part is what keeps the entry alive when the icon is cleared on the next line.
  cal.fnSetDateMemo(u"m1", u"m2");
  EXPECT_FALSE(cal.fnSetDateIcon(u""));
  ASSERT_EQ(cal.fnGetEntries().size(), 1u);
  EXPECT_EQ(cal.fnGetEntries()[0], CqDateData(u"2012", u"5", u"7", u"", u"m1", u"m2"));

  // An empty icon on a date without an entry still appends one.
  cal.fnSetSelectedDate(u"2012", u"5", u"8");
  // True here: adding an entry counts as a change even with an empty icon.
  EXPECT_TRUE(cal.fnSetDateIcon(u""));
  EXPECT_EQ(cal.fnGetEntries().back(), CqDateData(u"2012", u"5", u"8"));
}

TEST(Calendar, MonthLevelIconsAndInvalidTargets) {
  auto cal = fnCalendarOn(u"2012", u"5", u"7");
  // The three-argument form targets a whole month, stored with day "0".
  EXPECT_TRUE(cal.fnSetDateIcon(u"bg", u"2012", u"5"));
  EXPECT_EQ(cal.fnGetEntries().at(0), CqDateData(u"2012", u"5", u"0", u"bg"));

  EXPECT_FALSE(cal.fnSetDateIcon(u"x", u"2012", u""));
  EXPECT_FALSE(cal.fnSetDateIcon(u"x", u"", u"5"));
  // Each tuple is a selection with an empty, non-numeric or negative part; neither an icon nor a
  // memo adds an entry for it.
  for (auto [y, m, d] : {std::tuple{u"2012", u"5", u""}, {u"20a2", u"5", u"7"}, {u"", u"1", u"1"}, {u"2012", u"-5", u"1"}}) {
    auto bad = fnCalendarOn(y, m, d);
    EXPECT_FALSE(bad.fnSetDateIcon(u"x"));
    bad.fnSetDateMemo(u"a", u"b");
    EXPECT_TRUE(bad.fnGetEntries().empty());
  }
  // Day "0" is month level: an icon can be set there, but a memo adds no entry.
  auto monthLevel = fnCalendarOn(u"2012", u"5", u"0");
  monthLevel.fnSetDateMemo(u"a", u"b");
  EXPECT_TRUE(monthLevel.fnGetEntries().empty());
  EXPECT_EQ(cal.fnGetValue(u"anything"), u"");
}

TEST(Calendar, MemoCreatesUpdatesAndRemoves) {
  auto cal = fnCalendarOn(u"2012", u"5", u"7");
  // A memo whose second part is empty creates no entry, even with a first part.
  cal.fnSetDateMemo(u"only first", u"");
  EXPECT_TRUE(cal.fnGetEntries().empty());
  cal.fnSetDateMemo(u"a", u"b");
  EXPECT_EQ(cal.fnGetEntries().at(0), CqDateData(u"2012", u"5", u"7", u"", u"a", u"b"));
  // An empty second part on an entry without an icon removes it.
  cal.fnSetDateMemo(u"a", u"");
  EXPECT_TRUE(cal.fnGetEntries().empty());
  // With an icon the entry stays and keeps the first part.
  cal.fnSetDateIcon(u"I");
  cal.fnSetDateMemo(u"kept", u"");
  EXPECT_EQ(cal.fnGetEntries().at(0), CqDateData(u"2012", u"5", u"7", u"I", u"kept", u""));
}

TEST(Calendar, SectionsOfBothVersionsByteForByte) {
  const CqDateData a(u"2012", u"5", u"7", u"icon.swf", u"\u4e2d", u"memo");
  const CqDateData b(u"2013", u"12", u"0", u"bg.swf");
  const std::string entries = fnLe32(2) + fnEntryBytes(a) + fnEntryBytes(b);
  // The current layout puts a 32-bit stored value ahead of the count and entries; version 1 has
  // only the count and entries.
  const std::string current = fnLe32(0x1234) + entries;

  CqCalendarMngr cal;
  EXPECT_TRUE(fnLoadAll(current, [&](CqArchive& ar) { cal.fnSerializeLoad(ar); }));
  EXPECT_EQ(cal.fnGetStoredValue(), 0x1234u);
  ASSERT_EQ(cal.fnGetEntries().size(), 2u);
  EXPECT_EQ(cal.fnGetEntries()[0], a);
  EXPECT_EQ(cal.fnGetEntries()[1], b);
  // Storing what was loaded gives back the same bytes, so load and store agree on the layout.
  EXPECT_EQ(fnStoreWith([&](CqArchive& ar) { cal.fnSerializeStore(ar); }), current);

  // Version 1 has no stored value; the value already held stays.
  CqCalendarMngr v1;
  EXPECT_TRUE(fnLoadAll(entries, [&](CqArchive& ar) { v1.fnSerializeLoadV1(ar); }));
  EXPECT_EQ(v1.fnGetEntries(), cal.fnGetEntries());
  // The v1 manager never loaded a value, so it stores the default 0 before the same entries.
  EXPECT_EQ(fnStoreWith([&](CqArchive& ar) { v1.fnSerializeStore(ar); }), fnLe32(0) + entries);

  // An empty calendar is the value and a zero count.
  EXPECT_EQ(fnStoreWith([&](CqArchive& ar) { CqCalendarMngr().fnSerializeStore(ar); }), fnLe32(0) + fnLe32(0));
}

TEST(Calendar, DamagedSectionsLeaveTheCalendarAlone) {
  const CqDateData a(u"2012", u"5", u"7", u"icon.swf", u"", u"memo");
  const std::string good = fnLe32(7) + fnLe32(1) + fnEntryBytes(a);
  CqCalendarMngr cal;
  ASSERT_TRUE(fnLoadAll(good, [&](CqArchive& ar) { cal.fnSerializeLoad(ar); }));
  const auto before = cal.fnGetEntries();

  std::vector<std::string> damaged;
  // Every proper prefix of the good section, from no bytes to one byte short.
  for (size_t cut = 0; cut < good.size(); ++cut) damaged.push_back(good.substr(0, cut));
  damaged.push_back(fnLe32(9) + fnLe32(0xFFFFFFFF) + fnEntryBytes(a));  // absurd count
  damaged.push_back(fnLe32(9) + fnLe32(2) + fnEntryBytes(a));           // one entry short
  std::string badLength = good;
  // Bytes 0 to 7 hold the value and the count, so index 11 falls in the year's leading length, and
  // 0xFE there makes it far longer than what follows.
  badLength[8 + 3] = char(0xFE);  // the year's length runs past the end
  damaged.push_back(badLength);
  for (const auto& bytes : damaged) {
    // Each damaged section must throw, and the checks below show that a failed load leaves the
    // stored value 7 and the earlier entries as they were.
    EXPECT_THROW(fnLoadAll(bytes, [&](CqArchive& ar) { cal.fnSerializeLoad(ar); }), CqArchiveException)
        << bytes.size();
    EXPECT_EQ(cal.fnGetStoredValue(), 7u);
    EXPECT_EQ(cal.fnGetEntries(), before);
  }
}
