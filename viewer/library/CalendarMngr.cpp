/*
 * Keeps a list of calendar entries keyed by year, month and day text, plus a selected date that
 * the icon and memo setters act on. Each setter looks up the entry with the same date, updates it
 * and erases it once both its icon and its second memo are empty, or appends a new entry when none
 * matches. Storing writes the stored value, the entry count and then each entry's six texts;
 * loading reads all of them into locals before replacing the members.
 */
#include "library/CalendarMngr.h"

#include <algorithm>

#include "library/StoredCount.h"
#include "platform/Archive.h"

namespace {

// An empty text fails here, so a date with any empty part is invalid.
bool fnIsDigits(const std::u16string& text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char16_t c) { return c >= u'0' && c <= u'9'; });
}

}  // namespace

CqDateData::CqDateData(std::u16string year, std::u16string month, std::u16string day, std::u16string icon,
                       std::u16string memo1, std::u16string memo2)
    : m_strYear(std::move(year)),
      m_strMonth(std::move(month)),
      m_strDay(std::move(day)),
      m_strIcon(std::move(icon)),
      m_strMemo1(std::move(memo1)),
      m_strMemo2(std::move(memo2)) {}

bool CqDateData::fnIsValidDate() const {
  return fnIsDigits(m_strYear) && fnIsDigits(m_strMonth) && fnIsDigits(m_strDay);
}

bool CqDateData::fnIsSameDate(const CqDateData& other) const {
  return m_strYear == other.m_strYear && m_strMonth == other.m_strMonth && m_strDay == other.m_strDay;
}

void CqDateData::fnSerializeStore(CqArchive& ar) const {
  ar << m_strYear << m_strMonth << m_strDay << m_strIcon << m_strMemo1 << m_strMemo2;
}

void CqDateData::fnSerializeLoad(CqArchive& ar) {
  ar >> m_strYear >> m_strMonth >> m_strDay >> m_strIcon >> m_strMemo1 >> m_strMemo2;
}

void CqCalendarMngr::fnSetSelectedDate(std::u16string year, std::u16string month, std::u16string day) {
  m_SelectedDate = CqDateData(std::move(year), std::move(month), std::move(day));
}

bool CqCalendarMngr::fnSetDateIcon(const std::u16string& icon) {
  // Only the selected date's year, month and day are copied, so the selection's own icon and memo
  // texts never reach the list.
  return fnSetIconOf(CqDateData(m_SelectedDate.m_strYear, m_SelectedDate.m_strMonth, m_SelectedDate.m_strDay), icon);
}

bool CqCalendarMngr::fnSetDateIcon(const std::u16string& icon, const std::u16string& year,
                                   const std::u16string& month) {
  // A year without a month, or a month without a year, names no month.
  if (year.empty() != month.empty()) return false;
  if (year.empty()) return fnSetDateIcon(icon);
  // Day "0" makes this the month-level entry; "2024", "3" matches only an entry stored with day
  // "0".
  return fnSetIconOf(CqDateData(year, month, u"0"), icon);
}

bool CqCalendarMngr::fnSetIconOf(CqDateData target, const std::u16string& icon) {
  if (!target.fnIsValidDate()) return false;
  auto it = std::find_if(m_arrEntries.begin(), m_arrEntries.end(),
                         [&](const CqDateData& e) { return e.fnIsSameDate(target); });
  if (it != m_arrEntries.end()) {
    // An entry with icon "a" and no second memo, given icon "", is erased here; it returns false
    // either way.
    if (it->m_strIcon != icon) it->m_strIcon = icon;
    if (it->fnIsEmpty()) m_arrEntries.erase(it);
    return false;
  }
  target.m_strIcon = icon;
  m_arrEntries.push_back(std::move(target));
  return true;
}

void CqCalendarMngr::fnSetDateMemo(const std::u16string& memo1, const std::u16string& memo2) {
  if (!m_SelectedDate.fnIsValidDate() || m_SelectedDate.fnIsMonthLevel()) return;
  auto it = std::find_if(m_arrEntries.begin(), m_arrEntries.end(),
                         [&](const CqDateData& e) { return e.fnIsSameDate(m_SelectedDate); });
  if (it != m_arrEntries.end()) {
    it->m_strMemo1 = memo1;
    it->m_strMemo2 = memo2;
    if (it->fnIsEmpty()) m_arrEntries.erase(it);
    return;
  }
  // A first memo alone creates no entry, because fnIsEmpty ignores the first memo and such an
  // entry would count as empty.
  if (memo2.empty()) return;
  m_arrEntries.emplace_back(m_SelectedDate.m_strYear, m_SelectedDate.m_strMonth, m_SelectedDate.m_strDay, u"",
                            memo1, memo2);
}

std::u16string CqCalendarMngr::fnGetValue(const std::u16string&) const { return {}; }

void CqCalendarMngr::fnSerializeStore(CqArchive& ar) const {
  ar << m_nStoredValue << static_cast<uint32_t>(m_arrEntries.size());
  for (const auto& entry : m_arrEntries) entry.fnSerializeStore(ar);
}

std::vector<CqDateData> CqCalendarMngr::fnReadEntries(CqArchive& ar) {
  // Six texts per entry, each taking at least kMinStoredTextBytes, give the smallest size one
  // entry can occupy.
  const uint32_t count = fnReadStoredCount(ar, 6 * kMinStoredTextBytes);
  std::vector<CqDateData> entries(count);
  for (auto& entry : entries) entry.fnSerializeLoad(ar);
  return entries;
}

void CqCalendarMngr::fnSerializeLoad(CqArchive& ar) {
  uint32_t storedValue = 0;
  ar >> storedValue;
  // Nothing is assigned until every entry has been read, so an archive exception leaves the old
  // state in place.
  auto entries = fnReadEntries(ar);
  m_nStoredValue = storedValue;
  m_arrEntries = std::move(entries);
}

// Version 1 stores no value, so m_nStoredValue keeps whatever it held.
void CqCalendarMngr::fnSerializeLoadV1(CqArchive& ar) { m_arrEntries = fnReadEntries(ar); }
