// Dates of rows and the calendar periods they fall in, for the rebalance
// schedules.
#ifndef KELVRA_PORTFOLIO_BACKTEST_CALENDAR_HPP
#define KELVRA_PORTFOLIO_BACKTEST_CALENDAR_HPP

#include <optional>
#include <string>

namespace kelvra::portfolio {

struct CivilDate {
  int year;
  int month;  // 1…12
  int day;    // 1…31
};

// Days since 1970-01-01 (negative before), proleptic Gregorian.
long days_from_civil(const CivilDate& date);

// The date of a row label as the table reader reads dates (parse_date,
// table.hpp: "YYYY-MM-DD", optionally a time); nothing for another label.
std::optional<CivilDate> date_of_label(const std::string& label);

// A number shared by exactly the dates of one ISO week (weeks run Monday to
// Sunday, week 1 holding the year's first Thursday).
long iso_week_key(const CivilDate& date);
// Likewise for a calendar month and a calendar quarter.
long month_key(const CivilDate& date);
long quarter_key(const CivilDate& date);

}  // namespace kelvra::portfolio

#endif  // KELVRA_PORTFOLIO_BACKTEST_CALENDAR_HPP
