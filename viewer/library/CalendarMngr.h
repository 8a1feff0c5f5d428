// The personal calendar of the reader movies: icons and memos by date, and a
// background movie per month, kept in User.dat.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class CqArchive;

// One calendar entry. A day of "0" marks a month-level entry, whose icon is
// the month's background movie.
class CqDateData {
 public:
  CqDateData() = default;
  CqDateData(std::u16string year, std::u16string month, std::u16string day, std::u16string icon = {},
             std::u16string memo1 = {}, std::u16string memo2 = {});

  // Year, month and day are all non-empty decimal digits (no range check).
  bool fnIsValidDate() const;
  bool fnIsMonthLevel() const { return m_strDay == u"0"; }
  // Neither an icon nor a second memo part (the first part does not count).
  bool fnIsEmpty() const { return m_strIcon.empty() && m_strMemo2.empty(); }
  bool fnIsSameDate(const CqDateData& other) const;

  // The six texts in their stored order; archive failures propagate.
  void fnSerializeStore(CqArchive& ar) const;
  void fnSerializeLoad(CqArchive& ar);

  bool operator==(const CqDateData&) const = default;

  std::u16string m_strYear;
  std::u16string m_strMonth;
  std::u16string m_strDay;
  std::u16string m_strIcon;
  std::u16string m_strMemo1;
  std::u16string m_strMemo2;
};

class CqCalendarMngr {
 public:
  CqCalendarMngr() = default;
  virtual ~CqCalendarMngr() = default;
  CqCalendarMngr(const CqCalendarMngr&) = default;
  CqCalendarMngr& operator=(const CqCalendarMngr&) = default;
  CqCalendarMngr(CqCalendarMngr&&) noexcept = default;
  CqCalendarMngr& operator=(CqCalendarMngr&&) noexcept = default;

  // Sets the selected date as given, unchecked.
  void fnSetSelectedDate(std::u16string year, std::u16string month, std::u16string day);
  const CqDateData& fnGetSelectedDate() const { return m_SelectedDate; }

  // Sets the icon of the selected date, or, with a year and a month, of that
  // month's month-level entry. True only when a new entry was appended;
  // false for an invalid target (also a year without a month or a month
  // without a year) and whenever an existing entry was changed or removed.
  bool fnSetDateIcon(const std::u16string& icon);
  bool fnSetDateIcon(const std::u16string& icon, const std::u16string& year, const std::u16string& month);

  // Sets the memo of the selected date; ignored for an invalid or
  // month-level selection. An entry left empty is removed; a memo with an
  // empty second part creates no entry.
  void fnSetDateMemo(const std::u16string& memo1, const std::u16string& memo2);

  // Always "", whatever it is given.
  std::u16string fnGetValue(const std::u16string& path) const;

  const std::vector<CqDateData>& fnGetEntries() const { return m_arrEntries; }
  uint32_t fnGetStoredValue() const { return m_nStoredValue; }

  // The section of User.dat version 0x10001 and later: the stored value,
  // the entry count, the entries. Loading reads the whole section before it
  // replaces anything: on an archive exception (short or damaged section)
  // the calendar keeps what it held.
  void fnSerializeStore(CqArchive& ar) const;
  void fnSerializeLoad(CqArchive& ar);
  // The version-1 section: the entry count and the entries, no stored value.
  void fnSerializeLoadV1(CqArchive& ar);

 private:
  bool fnSetIconOf(CqDateData target, const std::u16string& icon);
  static std::vector<CqDateData> fnReadEntries(CqArchive& ar);

  uint32_t m_nStoredValue = 0;
  CqDateData m_SelectedDate;
  std::vector<CqDateData> m_arrEntries;
};
