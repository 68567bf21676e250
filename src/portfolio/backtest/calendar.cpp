#include "portfolio/backtest/calendar.hpp"

#include <cctype>

namespace kelvra::portfolio {
namespace {

bool leap(int year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int days_in_month(int year, int month) {
  constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && leap(year) ? 29 : kDays[month - 1];
}

// The digits at label[from, from + count) as a number, or -1.
int digits(const std::string& label, std::size_t from, std::size_t count) {
  int value = 0;
  for (std::size_t i = from; i < from + count; ++i) {
    if (!std::isdigit(static_cast<unsigned char>(label[i]))) return -1;
    value = value * 10 + (label[i] - '0');
  }
  return value;
}

}  // namespace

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

std::optional<CivilDate> parse_date_label(const std::string& label) {
  if (label.size() < 10 || label[4] != '-' || label[7] != '-')
    return std::nullopt;
  if (label.size() > 10 && label[10] != ' ' && label[10] != 'T')
    return std::nullopt;
  const CivilDate date{digits(label, 0, 4), digits(label, 5, 2),
                       digits(label, 8, 2)};
  if (date.year < 0 || date.month < 1 || date.month > 12 || date.day < 1 ||
      date.day > days_in_month(date.year, date.month))
    return std::nullopt;
  return date;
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
