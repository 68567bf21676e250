#include "portfolio/backtest/calendar.hpp"

#include <cstdint>
#include <kelvra/portfolio/market_data/table.hpp>

namespace kelvra::portfolio {

// Counted in eras of 400 years from 0000-03-01, each 146097 days long, so
// that leap days fall at the end of a counting year.
long days_from_civil(const CivilDate& date) {
  const long y = date.year - (date.month <= 2 ? 1 : 0);
  const long era = (y >= 0 ? y : y - 399) / 400;
  const long yearOfEra = y - era * 400;
  const long monthFromMarch = (date.month + 9) % 12;
  const long dayOfYear = (153 * monthFromMarch + 2) / 5 + date.day - 1;
  const long dayOfEra =
      yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return era * 146097 + dayOfEra - 719468;
}

std::optional<CivilDate> date_of_label(const std::string& label) {
  const std::optional<std::int64_t> seconds = parse_date(label);
  if (!seconds) return std::nullopt;
  // Days to a civil date, the inverse of days_from_civil (eras of 400
  // years, years counted from March).
  constexpr std::int64_t kSecondsADay = 86400;
  const std::int64_t days =
      (*seconds >= 0 ? *seconds : *seconds - kSecondsADay + 1) / kSecondsADay +
      719468;
  const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const std::int64_t dayOfEra = days - era * 146097;
  const std::int64_t yearOfEra =
      (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const std::int64_t dayOfYear =
      dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const std::int64_t monthFromMarch = (5 * dayOfYear + 2) / 153;
  const auto day =
      static_cast<int>(dayOfYear - (153 * monthFromMarch + 2) / 5 + 1);
  const auto month = static_cast<int>(monthFromMarch < 10 ? monthFromMarch + 3
                                                          : monthFromMarch - 9);
  const auto year =
      static_cast<int>(yearOfEra + era * 400 + (month <= 2 ? 1 : 0));
  return CivilDate{year, month, day};
}

long iso_week_key(const CivilDate& date) {
  // 1970-01-01 was a Thursday; the key counts Mondays from 1969-12-29.
  const long days = days_from_civil(date) + 3;
  return days >= 0 ? days / 7 : (days - 6) / 7;
}

long month_key(const CivilDate& date) {
  return long{date.year} * 12 + (date.month - 1);
}

long quarter_key(const CivilDate& date) {
  return long{date.year} * 4 + (date.month - 1) / 3;
}

}  // namespace kelvra::portfolio
