/*
 * Tests a date-and-time value built either from a fixed std::tm or from text read in a numbered
 * format relative to a given "now". It checks the twelve-hour clock and time formatting, validity,
 * day numbers and their round trip, carries in calendar arithmetic, comparisons, and a tokenizer
 * that keeps empty fields. fnAt supplies every instant, so no result depends on the real clock.
 */
#include "library/SimpleDate.h"

#include <gtest/gtest.h>

namespace {

// tm_year counts from 1900 and tm_mon from zero; value-initialising leaves every other field zero.
std::tm fnAt(int year, int month, int day, int hour, int minute, int second) {
  std::tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  return t;
}

TEST(SimpleDate, TodayAndNowWithTheTwelveHourClock) {
  CSimpleDate date(3, fnAt(2012, 5, 7, 14, 5, 9));
  EXPECT_EQ(date.fnGetYear(), 2012);
  EXPECT_EQ(date.fnGetMonth(), 5);
  EXPECT_EQ(date.fnGetDay(), 7);
  EXPECT_EQ(date.fnGetHour12(), 2);
  EXPECT_TRUE(date.fnIsAfternoon());
  EXPECT_EQ(date.fnGetHour24(), 14);
  EXPECT_EQ(date.fnFormatTime(true), "02:05:09   PM");
  EXPECT_EQ(date.fnFormatTime(false), "02:05:09   ");
  EXPECT_EQ(date.fnFormatShortTime(true), "02:05 PM");
  EXPECT_EQ(date.fnDayOfWeek(), 1);  // a Monday

  struct Case {
    int hour;
    int hour12;
    bool afternoon;
    const char* text;
  };
  const Case cases[] = {
      {0, 0, false, "12:30:00   AM"},
      {11, 11, false, "11:30:00   AM"},
      {12, 12, false, "12:30:00   PM"},  // noon is afternoon on the clock face
      {13, 1, true, "01:30:00   PM"},
      {23, 11, true, "11:30:00   PM"},
  };
  // Hour 0 keeps hour12 at 0 yet prints as "12 ... AM", so the number and the text are checked
  // separately.
  for (const Case& c : cases) {
    CSimpleDate d(0, fnAt(2012, 5, 7, c.hour, 30, 0));
    EXPECT_EQ(d.fnGetHour12(), c.hour12) << c.hour;
    EXPECT_EQ(d.fnIsAfternoon(), c.afternoon) << c.hour;
    EXPECT_EQ(d.fnGetHour24(), c.hour) << c.hour;
    EXPECT_EQ(d.fnFormatTime(true), c.text);
  }
  // Six bytes hold five characters and the terminator, so "02:05:09   PM" is cut to "02:05".
  char small[6];
  date.fnFormatTime(small, sizeof small, true);
  EXPECT_STREQ(small, "02:05");
}

TEST(SimpleDate, ParsingValidityAndDayNumbers) {
  const std::tm now = fnAt(2020, 1, 1, 0, 0, 0);
  struct Case {
    const char* text;
    int code;
    int month, day, year;
    bool valid;
  };
  // Rows with valid false are read only for the flag, so their month, day and year fields are
  // never compared.
  const Case cases[] = {
      {"12/31/99", 0, 12, 31, 1999, true},
      {"5/7/12", 0, 5, 7, 2012, true},   // two-digit years of this century
      {"7.5.2012", 1, 5, 7, 2012, true},
      {"2012-05-07", 2, 5, 7, 2012, true},
      {"2012-05-07", 5, 5, 7, 2012, true},
      {"2/29/2000", 3, 2, 29, 2000, true},
      {"2/29/2012", 0, 2, 29, 2012, true},
      {"2/29/1900", 0, 2, 29, 1900, false},
      {"13/1/2012", 0, 13, 1, 2012, false},
      {"1//2012", 0, 1, 0, 2012, false},
      {"1/1/99999999999999", 0, 1, 1, 2147483647, false},
      {"1/1/2012", 9, 0, 0, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    CSimpleDate d(c.text, c.code, now);
    EXPECT_EQ(d.fnIsValid(), c.valid);
    if (c.valid) {
      int m = 0, dd = 0, y = 0;
      ASSERT_TRUE(d.fnGetDate(m, dd, y));
      EXPECT_EQ(m, c.month);
      EXPECT_EQ(dd, c.day);
      EXPECT_EQ(y, c.year);
      // The day number goes back to the same date.
      int m2, d2, y2;
      CSimpleDate::fnDateFromJulianDay(d.fnGetDayNumber(), m2, d2, y2);
      // Packs each date into one number so a failure shows all three parts, e.g. 5/7/2012 gives
      // 50702012.
      EXPECT_EQ(m2 * 10000000 + d2 * 100000 + y2, m * 10000000 + dd * 100000 + y);
    } else {
      EXPECT_EQ(d.fnGetYear(), 0);
      EXPECT_EQ(d.fnGetHour24(), 0);
      EXPECT_FALSE(d.fnAddDays(1));
    }
  }
  // 2451545 is the well-known Julian Day Number of 1 January 2000.
  EXPECT_EQ(CSimpleDate::fnJulianDay(1, 1, 2000), 2451545);
  // Round trip over a range that includes year 0 and leap days.
  for (long long j = CSimpleDate::fnJulianDay(1, 1, 0); j < CSimpleDate::fnJulianDay(1, 1, 0) + 3000; ++j) {
    int m, d, y;
    CSimpleDate::fnDateFromJulianDay(j, m, d, y);
    // ASSERT stops the 3000-day loop at the first mismatch instead of reporting every later day.
    ASSERT_EQ(CSimpleDate::fnJulianDay(m, d, y), j);
  }
}

TEST(SimpleDate, ArithmeticCarries) {
  // 23:59:30 lets the 45 seconds added below cross midnight.
  CSimpleDate d(0, fnAt(2012, 1, 31, 23, 59, 30));
  ASSERT_TRUE(d.fnAddMonths(1));  // 31 January + 1 month: 29 February
  EXPECT_EQ(d.fnGetMonth(), 2);
  EXPECT_EQ(d.fnGetDay(), 29);
  // 2013 has no 29 February, so the day is clamped to 28.
  ASSERT_TRUE(d.fnAddYears(1));
  EXPECT_EQ(d.fnGetDay(), 28);
  ASSERT_TRUE(d.fnAddSeconds(45));  // over midnight into 1 March 2013
  EXPECT_EQ(d.fnGetMonth(), 3);
  EXPECT_EQ(d.fnGetDay(), 1);
  EXPECT_EQ(d.fnGetHour24(), 0);
  EXPECT_EQ(d.fnGetSecond(), 15);
  // 00:00:15 on 1 March minus an hour goes back to 23:00 on 28 February.
  ASSERT_TRUE(d.fnAddHours(-1));
  EXPECT_EQ(d.fnGetDay(), 28);
  EXPECT_EQ(d.fnGetHour24(), 23);
  ASSERT_TRUE(d.fnAddMonths(-13));
  EXPECT_EQ(d.fnGetYear(), 2012);
  EXPECT_EQ(d.fnGetMonth(), 1);
  // 2012 is a leap year, so 366 days from 28 January 2012 reach 28 January 2013.
  ASSERT_TRUE(d.fnAddDays(366));
  EXPECT_EQ(d.fnGetYear(), 2013);
  // Failed overflowing additions leave the date as it was, still in 2013.
  EXPECT_FALSE(d.fnAddYears(2000000));
  EXPECT_FALSE(d.fnAddSeconds(LLONG_MAX));
  EXPECT_EQ(d.fnGetYear(), 2013);

  CSimpleDate birth("5/7/1990", 0, fnAt(2012, 5, 7, 0, 0, 0));
  CSimpleDate today(0, fnAt(2012, 5, 6, 0, 0, 0));
  // Today is one day short of the birthday, so only 21 full years count; reversed, the answer is
  // 0, not negative.
  EXPECT_EQ(birth.fnYearsTo(today), 21);
  EXPECT_EQ(today.fnYearsTo(birth), 0);
  EXPECT_LT(birth.fnCompareDays(today), 0);
  EXPECT_GT(today.fnCompare(birth), 0);
  EXPECT_EQ(today.fnCompare(today), 0);
}

TEST(SimpleDate, TokenizerKeepsEmptyParts) {
  // The quotes around b are dropped, tokens are numbered from 1, and index 0 or one past the count
  // returns empty text.
  CqTokenizer t("a,,\"b\",c", ",", true);
  EXPECT_EQ(t.fnGetCount(), 4);
  EXPECT_EQ(t.fnGetToken(1), "a");
  EXPECT_EQ(t.fnGetToken(2), "");
  EXPECT_EQ(t.fnGetToken(3), "b");
  EXPECT_EQ(t.fnGetToken(4), "c");
  EXPECT_EQ(t.fnGetToken(0), "");
  EXPECT_EQ(t.fnGetToken(5), "");
}

}  // namespace
