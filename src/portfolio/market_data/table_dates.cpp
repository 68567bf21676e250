/*
 * Reads date text, with an optional time of day, into seconds since 1970-01-01 00:00, and tells
 * whether a sequence of such times strictly rises, strictly falls or does neither. Parsing checks
 * the shape first, then the ranges, then the time, and only then does the day arithmetic, because
 * the calendar helpers rely on those checks. Text that fails a check gives an empty optional, not
 * an exception.
 */
#include <kelvra/portfolio/market_data/table.hpp>

namespace kelvra::portfolio {
namespace {

// The digits text[at, at + count) as a number, or -1 when one is not a digit.
int digits(std::string_view text, std::size_t at, std::size_t count) {
  int value = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return -1;
    value = 10 * value + (text[i] - '0');
  }
  return value;
}

bool is_leap(int year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int days_in_month(int year, int month) {
  constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && is_leap(year) ? 29 : days[month - 1];
}

// Days from 1970-01-01 to the proleptic Gregorian date, counted in 400-year
// eras that start on 1 March, so that the leap day ends its year.
std::int64_t days_from_epoch(int year, int month, int day) {
  const std::int64_t y = year - (month <= 2 ? 1 : 0);
  // Division truncates toward zero, so the shift by 399 rounds negative years down: January of
  // year 0 has y = -1, and -400 / 400 gives era -1.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yearOfEra = y - era * 400;
  const std::int64_t dayOfYear =
      (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const std::int64_t dayOfEra =
      yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  // 1970-01-01 gives y = 1969, era 4, year 369 of the era and day 306 of the year, so 584388 +
  // 135080 - 719468 = 0.
  return era * 146097 + dayOfEra - 719468;
}

// Seconds of HH:MM or HH:MM:SS, or -1.
std::int64_t time_of_day(std::string_view text) {
  if (text.size() != 5 && text.size() != 8) return -1;
  if (text[2] != ':' || (text.size() == 8 && text[5] != ':')) return -1;
  const int hour = digits(text, 0, 2);
  const int minute = digits(text, 3, 2);
  const int second = text.size() == 8 ? digits(text, 6, 2) : 0;
  if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 ||
      second > 59) {
    return -1;
  }
  return std::int64_t{3600} * hour + 60 * minute + second;
}

}  // namespace

std::optional<std::int64_t> parse_date(std::string_view text) {
  if (text.size() < 10 || text[4] != '-' || text[7] != '-') return {};
  const int year = digits(text, 0, 4);
  const int month = digits(text, 5, 2);
  const int day = digits(text, 8, 2);
  // The month must be tested before the day, as days_in_month indexes its table with month - 1.
  if (year < 0 || month < 1 || month > 12 || day < 1 ||
      day > days_in_month(year, month)) {
    return {};
  }
  std::int64_t seconds = 0;
  if (text.size() > 10) {
    if (text[10] != ' ' && text[10] != 'T') return {};
    seconds = time_of_day(text.substr(11));
    if (seconds < 0) return {};
  }
  return days_from_epoch(year, month, day) * 86400 + seconds;
}

DateOrder date_order(const std::vector<std::int64_t>& dates) {
  using Kind = DateOrder::Kind;
  if (dates.size() < 2) return {Kind::increasing};
  // An equal first pair picks decreasing here, and the loop then reports it as broken at rows 0
  // and 1.
  const Kind kind = dates[1] > dates[0] ? Kind::increasing : Kind::decreasing;
  for (std::size_t t = 1; t < dates.size(); ++t) {
    const bool rises = dates[t] > dates[t - 1];
    const bool falls = dates[t] < dates[t - 1];
    if ((kind == Kind::increasing && !rises) ||
        (kind == Kind::decreasing && !falls)) {
      return {Kind::broken, t - 1, t};
    }
  }
  return {kind};
}

}  // namespace kelvra::portfolio
