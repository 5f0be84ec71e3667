/*
 * Turns the system clock into UTC date text. CurrentDate passes the clock's seconds to UtcDateOf,
 * which reduces them to whole days and has CivilFromDays work out the calendar date in integer
 * arithmetic, without time zone or shared state.
 */
#include "app_core/date_provider.h"

#include <chrono>
#include <cstdio>

namespace firebase {
namespace heartbeat {
namespace {

constexpr int64_t kSecondsPerDay = 86400;

struct CivilDate {
  int64_t year;
  unsigned month;  // 1..12
  unsigned day;    // 1..31
};

// The proleptic Gregorian date |days| after 1970-01-01 (days may be
// negative), by counting 400-year eras that start on 1 March.
CivilDate CivilFromDays(int64_t days) {
  days += 719468;  // days from 0000-03-01 to 1970-01-01
  // The bias makes the division round down for negative days: -1 gives era -1 and day_of_era
  // 146096, not era 0 and a negative day.
  const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const int64_t day_of_era = days - era * 146097;
  const int64_t year_of_era = (day_of_era - day_of_era / 1460 +
                               day_of_era / 36524 - day_of_era / 146096) /
                              365;
  const int64_t day_of_year =
      day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  // Day 306 gives (1530 + 2) / 153 = 10, which is January, and day 306 - 306 + 1 = 1.
  const int64_t shifted_month = (5 * day_of_year + 2) / 153;  // March is 0
  CivilDate date;
  date.day =
      static_cast<unsigned>(day_of_year - (153 * shifted_month + 2) / 5 + 1);
  date.month = static_cast<unsigned>(shifted_month < 10 ? shifted_month + 3
                                                        : shifted_month - 9);
  date.year = year_of_era + era * 400 + (date.month <= 2 ? 1 : 0);
  return date;
}

}  // namespace

std::string DateProviderImpl::CurrentDate() const {
  return UtcDateOf(CurrentCalendarTime());
}

int64_t CurrentCalendarTime() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::string UtcDateOf(int64_t seconds) {
  int64_t days = seconds / kSecondsPerDay;
  // C++ division rounds toward zero: without this step, second -1 would fall on 1970-01-01 instead
  // of 1969-12-31.
  if (seconds % kSecondsPerDay < 0) --days;
  const CivilDate date = CivilFromDays(days);
  char text[32];
  std::snprintf(text, sizeof(text), "%04lld-%02u-%02u",
                static_cast<long long>(date.year), date.month, date.day);
  return text;
}

}  // namespace heartbeat
}  // namespace firebase
