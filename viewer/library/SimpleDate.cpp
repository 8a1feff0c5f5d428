/*
 * Keeps a Gregorian date as year, month and day with a Julian day number derived from them, and a
 * 12-hour time of day with an afternoon flag. The constructors set the date from a std::tm or from
 * text split by CqTokenizer, derive the day number, then set the time. Month and year arithmetic
 * edits the fields and derives the number again, while day and time arithmetic runs through the
 * number and back to the fields. A field change without a following fnComputeDayNumber leaves
 * fnCompareDays, fnYearsTo and fnAddDays working from a stale number.
 */
#include "library/SimpleDate.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace {

// The largest valid year; 31 December of it has a day number of about 367 million, well inside an
// int.
constexpr int kMaxYear = 999999;
// More seconds than the valid years hold.
constexpr long long kMaxShiftSeconds = 1000000000000000LL;

// Floor division: C++ truncates toward zero, so one is taken off when the remainder is non-zero
// and the signs differ, and -7 / 2 gives -4, not -3. The Julian day formulas need it for January
// and February of year 0, which count as year -1.
long long fnFloorDiv(long long a, long long b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

std::tm fnLocalNow() {
  const std::time_t t = std::time(nullptr);
  std::tm now{};
  localtime_r(&t, &now);
  return now;
}

// The leading integer of a part, clamped to int (atoi-like, no overflow).
int fnToInt(const std::string& text) {
  errno = 0;
  // strtoll skips leading white space and stops at the first non-digit, so "99abc" reads 99 and an
  // empty or non-numeric part reads 0; values beyond long long come back as its limits and are
  // clamped below.
  const long long v = std::strtoll(text.c_str(), nullptr, 10);
  if (v > INT_MAX) return INT_MAX;
  if (v < INT_MIN) return INT_MIN;
  return static_cast<int>(v);
}

}  // namespace

// Every delimiter ends a part, so "12//99" gives "12", "" and "99", a trailing delimiter adds an
// empty last part, and an empty text is one empty part. With dropQuotes, quote characters are
// removed wherever they stand, not only at the ends of a part.
CqTokenizer::CqTokenizer(std::string_view text, std::string_view delimiters, bool dropQuotes) {
  delimiters = delimiters.substr(0, 9);
  std::string part;
  for (char c : text) {
    if (delimiters.find(c) != std::string_view::npos) {
      m_parts.push_back(std::move(part));
      part.clear();
    } else if (!(dropQuotes && c == '"')) {
      part += c;
    }
  }
  m_parts.push_back(std::move(part));
}

std::string CqTokenizer::fnGetToken(int index) const {
  if (index < 1 || index > fnGetCount()) return {};
  return m_parts[static_cast<size_t>(index - 1)];
}

CSimpleDate::CSimpleDate(int formatCode) : CSimpleDate(formatCode, fnLocalNow()) {}

CSimpleDate::CSimpleDate(int formatCode, const std::tm& now) : m_nFormat(formatCode) {
  fnSetToday(now);
  fnComputeDayNumber();
  fnSetNow(now);
}

CSimpleDate::CSimpleDate(std::string_view text, int formatCode) : CSimpleDate(text, formatCode, fnLocalNow()) {}

CSimpleDate::CSimpleDate(std::string_view text, int formatCode, const std::tm& now) : m_nFormat(formatCode) {
  // fnSetFromText derives the day number itself; an unparsable text leaves the fields as parsed
  // and the day number 0.
  fnSetFromText(text);
  fnSetNow(now);
}

bool CSimpleDate::fnIsLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int CSimpleDate::fnDaysInMonth(int month, int year) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12) return 0;
  return month == 2 && fnIsLeapYear(year) ? 29 : kDays[month - 1];
}

bool CSimpleDate::fnIsValid() const {
  return m_nYear >= 0 && m_nYear <= kMaxYear && m_nMonth >= 1 && m_nMonth <= 12 && m_nDay >= 1 && m_nDay <= fnDaysInMonth(m_nMonth, m_nYear);
}

int CSimpleDate::fnYearsTo(const CSimpleDate& today) const {
  if (!fnIsValid() || !today.fnIsValid() || m_nDayNumber >= today.m_nDayNumber) return 0;
  // 365.2425 is the mean Gregorian year. From 1 January 2000 to 1 January 2002 the day numbers are
  // 731 apart, and 731 / 365.2425 = 2.001 gives 2.
  return static_cast<int>((today.m_nDayNumber - m_nDayNumber) / 365.2425);
}

// 1 January 2000 has day number 2451545; adding 1.5 and taking the rest of a division by 7 gives
// 6.5, truncated to 6, Saturday.
int CSimpleDate::fnDayOfWeek() const { return static_cast<int>(std::fmod(m_nDayNumber + 1.5, 7.0)); }

int CSimpleDate::fnGetDay() const { return fnIsValid() ? m_nDay : 0; }
int CSimpleDate::fnGetMonth() const { return fnIsValid() ? m_nMonth : 0; }
int CSimpleDate::fnGetYear() const { return fnIsValid() ? m_nYear : 0; }

bool CSimpleDate::fnGetDate(int& month, int& day, int& year) const {
  if (!fnIsValid()) return false;
  month = m_nMonth;
  day = m_nDay;
  year = m_nYear;
  return true;
}

// Hours 13 to 23 are kept as 1 to 11 with the flag, so 1 PM gives 12 + 1 = 13, while noon (12 with
// the flag clear) stays 12.
int CSimpleDate::fnGetHour24() const { return fnIsValid() ? m_nAfternoon * 12 + m_nHour : 0; }
int CSimpleDate::fnGetMinute() const { return fnIsValid() ? m_nMinute : 0; }
int CSimpleDate::fnGetSecond() const { return fnIsValid() ? m_nSecond : 0; }

void CSimpleDate::fnFormatTime(char* buffer, size_t length, bool ampm) const {
  if (!buffer || length == 0) return;
  std::snprintf(buffer, length, "%s", fnFormatTime(ampm).c_str());
}

std::string CSimpleDate::fnFormatTime(bool ampm) const {
  // Noon to 12:59 is afternoon although the hour reads 12 with the flag
  // clear.
  const bool pm = m_nAfternoon || m_nHour == 12;
  char text[64];
  // Midnight to 00:59 reads 12, so 00:05:09 gives "12:05:09   AM"; without ampm the text still
  // ends in the three spaces.
  std::snprintf(text, sizeof text, "%02d:%02d:%02d   %s", m_nHour == 0 ? 12 : m_nHour, m_nMinute, m_nSecond, ampm ? (pm ? "PM" : "AM") : "");
  return text;
}

void CSimpleDate::fnFormatShortTime(char* buffer, size_t length, bool ampm) const {
  if (!buffer || length == 0) return;
  std::snprintf(buffer, length, "%s", fnFormatShortTime(ampm).c_str());
}

std::string CSimpleDate::fnFormatShortTime(bool ampm) const {
  const bool pm = m_nAfternoon || m_nHour == 12;
  char text[64];
  std::snprintf(text, sizeof text, "%02d:%02d %s", m_nHour == 0 ? 12 : m_nHour, m_nMinute, ampm ? (pm ? "PM" : "AM") : "");
  return text;
}

void CSimpleDate::fnSetToday(const std::tm& now) {
  // tm_year counts from 1900 and tm_mon from 0. The day number is not derived here: callers run
  // fnComputeDayNumber afterwards, as the constructor does.
  m_nYear = now.tm_year + 1900;
  m_nMonth = now.tm_mon + 1;
  m_nDay = now.tm_mday;
}

void CSimpleDate::fnSetToday() { fnSetToday(fnLocalNow()); }

bool CSimpleDate::fnSetFromText(std::string_view text) {
  fnParse(text, m_nMonth, m_nDay, m_nYear);
  fnComputeDayNumber();
  return fnIsValid();
}

void CSimpleDate::fnParse(std::string_view text, int& month, int& day, int& year) const {
  // Parts missing from the text read 0, so "5/7" in month-day-year order gives year 0, which the
  // two-digit rule below turns into 2000.
  const CqTokenizer parts(text, "/.-");
  const int a = fnToInt(parts.fnGetToken(1));
  const int b = fnToInt(parts.fnGetToken(2));
  const int c = fnToInt(parts.fnGetToken(3));
  switch (m_nFormat) {
    case 0:
    case 3: month = a, day = b, year = c; break;
    case 1:
    case 4: day = a, month = b, year = c; break;
    case 2:
    case 5: year = a, month = b, day = c; break;
    // An unknown format code leaves month 0, an invalid date, and skips the two-digit year rule.
    default: month = day = year = 0; return;
  }
  // Two-digit years: 69-99 are 1969-1999, 00-68 are 2000-2068.
  if (year >= 0 && year < 100) year += year >= 69 ? 1900 : 2000;
}

// Counts years from March so that the leap day falls at the end of a year: March to February
// become months 0 to 11, and January and February belong to the year before. (153m + 2) / 5 gives
// the days before month m, 1461/4 days make a year and 146097/4 a century. 1 January 2000 is month
// 10 of 1999 and comes out as 2451545.
long long CSimpleDate::fnJulianDay(int month, int day, int year) {
  long long y = year, m = month;
  if (m > 2) {
    m -= 3;
  } else {
    m += 9;
    --y;
  }
  const long long c = fnFloorDiv(y, 100);
  const long long ya = y - 100 * c;
  return fnFloorDiv(146097 * c, 4) + fnFloorDiv(1461 * ya, 4) + (153 * m + 2) / 5 + day + 1721119;
}

// The inverse of fnJulianDay by the same March-based steps: 2451545 yields month 10 of 1999, which
// the last step moves to 1 January 2000.
void CSimpleDate::fnDateFromJulianDay(long long j, int& month, int& day, int& year) {
  j -= 1721119;
  long long y = fnFloorDiv(4 * j - 1, 146097);
  j = 4 * j - 1 - 146097 * y;
  long long d = j / 4;
  j = (4 * d + 3) / 1461;
  d = 4 * d + 3 - 1461 * j;
  d = (d + 4) / 4;
  long long m = (5 * d - 3) / 153;
  d = 5 * d - 3 - 153 * m;
  d = (d + 5) / 5;
  y = 100 * y + j;
  if (m < 10) {
    m += 3;
  } else {
    m -= 9;
    ++y;
  }
  month = static_cast<int>(m);
  day = static_cast<int>(d);
  year = static_cast<int>(y);
}

void CSimpleDate::fnComputeDayNumber() { m_nDayNumber = fnIsValid() ? static_cast<int>(fnJulianDay(m_nMonth, m_nDay, m_nYear)) : 0; }

void CSimpleDate::fnSetFromDayNumber(long long dayNumber) {
  fnDateFromJulianDay(dayNumber, m_nMonth, m_nDay, m_nYear);
  m_nDayNumber = static_cast<int>(dayNumber);
}

void CSimpleDate::fnClampDay() {
  const int days = fnDaysInMonth(m_nMonth, m_nYear);
  // 31 January moved one month on becomes 31 February and is clamped to 28 or 29; an invalid month
  // gives 0 days and leaves the day alone.
  if (days && m_nDay > days) m_nDay = days;
}

void CSimpleDate::fnSetNow(const std::tm& now) {
  const int hour = now.tm_hour;
  m_nAfternoon = hour >= 13 ? 1 : 0;
  m_nHour = m_nAfternoon ? hour - 12 : hour;
  m_nMinute = now.tm_min;
  m_nSecond = now.tm_sec;
}

void CSimpleDate::fnSetNow() { fnSetNow(fnLocalNow()); }

bool CSimpleDate::fnAddMonths(int months) {
  if (!fnIsValid()) return false;
  // Months counted from January of year 0, in 64 bits so that huge shifts cannot overflow:
  // November 2000 plus 3 is 24000 + 10 + 3 = 24013, which floor-divides to year 2001 and month
  // 24013 - 24012 + 1 = 2.
  const long long total = static_cast<long long>(m_nYear) * 12 + (m_nMonth - 1) + months;
  const long long year = fnFloorDiv(total, 12);
  if (year < 0 || year > kMaxYear) return false;
  m_nYear = static_cast<int>(year);
  m_nMonth = static_cast<int>(total - year * 12) + 1;
  fnClampDay();
  fnComputeDayNumber();
  return true;
}

bool CSimpleDate::fnAddYears(int years) {
  if (!fnIsValid()) return false;
  const long long year = static_cast<long long>(m_nYear) + years;
  if (year < 0 || year > kMaxYear) return false;
  m_nYear = static_cast<int>(year);
  fnClampDay();
  fnComputeDayNumber();
  return true;
}

bool CSimpleDate::fnAddDays(long long days) {
  if (!fnIsValid()) return false;
  const long long first = fnJulianDay(1, 1, 0), last = fnJulianDay(12, 31, kMaxYear);
  // The shift alone is bounded first, so adding it to the day number below cannot overflow.
  if (days > last - first || days < first - last) return false;
  const long long target = m_nDayNumber + days;
  if (target < first || target > last) return false;
  fnSetFromDayNumber(target);
  return true;
}

bool CSimpleDate::fnSetSecondsOfDay(long long seconds) {
  // Floor division carries whole days either way: -1 second gives carry -1 and rest 86399, that is
  // 23:59:59 of the day before. The date is moved first; when that fails the time stays as it was.
  const long long carry = fnFloorDiv(seconds, 86400);
  const long long rest = seconds - carry * 86400;
  if (carry != 0 && !fnAddDays(carry)) return false;
  std::tm t{};
  t.tm_hour = static_cast<int>(rest / 3600);
  t.tm_min = static_cast<int>(rest / 60 % 60);
  t.tm_sec = static_cast<int>(rest % 60);
  fnSetNow(t);
  return true;
}

bool CSimpleDate::fnAddHours(long long hours) {
  if (hours > kMaxShiftSeconds / 3600 || hours < -kMaxShiftSeconds / 3600) return false;
  return fnAddSeconds(hours * 3600);
}

bool CSimpleDate::fnAddMinutes(long long minutes) {
  if (minutes > kMaxShiftSeconds / 60 || minutes < -kMaxShiftSeconds / 60) return false;
  return fnAddSeconds(minutes * 60);
}

bool CSimpleDate::fnAddSeconds(long long seconds) {
  // Anything beyond the valid years fails in fnAddDays; this bound only
  // keeps the sums below from overflowing.
  if (!fnIsValid() || seconds > kMaxShiftSeconds || seconds < -kMaxShiftSeconds) return false;
  // Seconds since midnight plus the shift: 23:00:00 plus 7200 is 90000, one day carried and
  // 01:00:00 left.
  return fnSetSecondsOfDay(fnGetHour24() * 3600LL + m_nMinute * 60 + m_nSecond + seconds);
}

int CSimpleDate::fnCompareDays(const CSimpleDate& other) const { return (m_nDayNumber > other.m_nDayNumber) - (m_nDayNumber < other.m_nDayNumber); }

int CSimpleDate::fnCompare(const CSimpleDate& other) const {
  // Compares the fields, not the day number; fnGetHour24 puts noon (12 with the flag clear)
  // between 11 and 13.
  const int mine[] = {m_nYear, m_nMonth, m_nDay, fnGetHour24(), m_nMinute, m_nSecond};
  const int theirs[] = {other.m_nYear, other.m_nMonth, other.m_nDay, other.fnGetHour24(), other.m_nMinute, other.m_nSecond};
  for (int i = 0; i < 6; ++i)
    if (mine[i] != theirs[i]) return mine[i] < theirs[i] ? -1 : 1;
  return 0;
}
