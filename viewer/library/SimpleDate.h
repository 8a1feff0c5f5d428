// Calendar dates with their Julian day number and the time of day, and the
// small text splitter that parses them.
#pragma once

#include <ctime>
#include <string>
#include <string_view>
#include <vector>

// Splits an 8-bit text at every one of up to nine delimiter characters; an
// empty part between two adjacent delimiters counts. Parts are numbered from
// 1; an index out of range gives "".
class CqTokenizer {
 public:
  CqTokenizer(std::string_view text, std::string_view delimiters, bool dropQuotes = false);
  int fnGetCount() const { return static_cast<int>(m_parts.size()); }
  std::string fnGetToken(int index) const;

 private:
  std::vector<std::string> m_parts;
};

// A Gregorian date (year, month 1-12, day) with its Julian day number, and a
// time of day on a 12-hour clock with an afternoon flag (hour 12 with the
// flag clear is noon to 12:59; hour 0 is midnight to 00:59).
//
// Valid dates have 0 <= year <= 999999 (so that day numbers and their sums
// fit in an int), month 1..12 and a day within the month (29 February in
// leap years). Getters give 0 for an invalid date; the arithmetic leaves an
// invalid date, or one that would leave the valid range, unchanged.
class CSimpleDate {
 public:
  // Format codes: the order of the parts of a parsed text.
  enum { kMonthDayYear = 0, kDayMonthYear = 1, kYearMonthDay = 2 };  // 3, 4, 5 read the same

  // Today's local date and the current local time.
  explicit CSimpleDate(int formatCode = kMonthDayYear);
  // The date and time of `now` (local time fields).
  CSimpleDate(int formatCode, const std::tm& now);
  // A date parsed from text ("12/31/99", "2012-05-07", "7.5.2012") and the
  // current local time.
  CSimpleDate(std::string_view text, int formatCode);
  CSimpleDate(std::string_view text, int formatCode, const std::tm& now);
  virtual ~CSimpleDate() = default;

  // Whole years from the date to `today` (day numbers apart / 365.2425);
  // 0 when the date is invalid or not before today.
  virtual int fnYearsTo(const CSimpleDate& today) const;
  virtual int fnYearsToToday() const { return fnYearsTo(CSimpleDate(m_nFormat)); }
  // 0 Sunday .. 6 Saturday.
  virtual int fnDayOfWeek() const;
  virtual bool fnIsValid() const;
  virtual int fnGetDay() const;
  virtual int fnGetMonth() const;
  virtual int fnGetYear() const;
  virtual bool fnGetDate(int& month, int& day, int& year) const;
  virtual int fnGetHour24() const;
  virtual int fnGetMinute() const;
  virtual int fnGetSecond() const;
  virtual int fnGetHour12() const { return fnIsValid() ? m_nHour : 0; }
  virtual bool fnIsAfternoon() const { return m_nAfternoon != 0; }
  // "hh:mm:ss   AM" (hour 0 written 12; the AM/PM text only when asked).
  // The buffer form copies as much as fits, always terminated.
  virtual void fnFormatTime(char* buffer, size_t length, bool ampm) const;
  virtual std::string fnFormatTime(bool ampm) const;
  // "hh:mm AM".
  virtual void fnFormatShortTime(char* buffer, size_t length, bool ampm) const;
  virtual std::string fnFormatShortTime(bool ampm) const;
  virtual void fnSetToday(const std::tm& now);
  virtual void fnSetToday();
  // Parses text into the date by the format code; false when the result is
  // not a valid date (the fields are set anyway).
  virtual bool fnSetFromText(std::string_view text);
  virtual void fnParse(std::string_view text, int& month, int& day, int& year) const;
  virtual void fnComputeDayNumber();
  static long long fnJulianDay(int month, int day, int year);
  static void fnDateFromJulianDay(long long dayNumber, int& month, int& day, int& year);
  virtual void fnSetFromDayNumber(long long dayNumber);
  virtual void fnClampDay();
  virtual void fnSetNow(const std::tm& now);
  virtual void fnSetNow();

  // Arithmetic; each returns false and changes nothing on an invalid date
  // or a result outside the valid years.
  bool fnAddMonths(int months);
  bool fnAddYears(int years);
  bool fnAddDays(long long days);
  bool fnAddHours(long long hours);
  bool fnAddMinutes(long long minutes);
  bool fnAddSeconds(long long seconds);
  // <0, 0, >0 by day number; by date and time field by field.
  int fnCompareDays(const CSimpleDate& other) const;
  int fnCompare(const CSimpleDate& other) const;
  int fnGetDayNumber() const { return m_nDayNumber; }

  static bool fnIsLeapYear(int year);
  static int fnDaysInMonth(int month, int year);

 private:
  bool fnSetSecondsOfDay(long long seconds);

  int m_nYear = 0;
  int m_nMonth = 0;
  int m_nDay = 0;
  int m_nDayNumber = 0;
  int m_nFormat = 0;
  int m_nHour = 0;
  int m_nMinute = 0;
  int m_nSecond = 0;
  int m_nAfternoon = 0;
};
