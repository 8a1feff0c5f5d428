// Dates parsed from text in each format order, and their arithmetic.
#include "FuzzSupport.h"
#include "library/SimpleDate.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const CqFuzzInput input(data, size);
  std::tm now{};
  // A fixed "now" instead of the clock, so every run of an input parses and compares against the
  // same day and stays repeatable.
  now.tm_year = 126, now.tm_mon = 11, now.tm_mday = 14, now.tm_hour = 21;
  const std::string_view text(reinterpret_cast<const char*>(input.m_bytes.data()), input.m_bytes.size());
  // The choice byte modulo 6 picks the format order.
  CSimpleDate date(text, input.m_nChoice % 6, now);
  if (date.fnIsValid()) {
    (void)date.fnDayOfWeek();
    (void)date.fnFormatTime(true);
    CSimpleDate today(input.m_nChoice % 6, now);
    (void)date.fnYearsTo(today);
    (void)date.fnCompare(today);
    date.fnAddMonths(static_cast<int8_t>(input.m_nChoice));
    // The signed byte reaches about ±350 years; choice 200 gives -56 months and -56000 days.
    date.fnAddDays(static_cast<int8_t>(input.m_nChoice) * 1000ll);
  }
  return 0;
}
