#include "portfolio/backtest/schedule.hpp"

namespace kelvra::portfolio {
namespace {

long period_key(Schedule::Kind kind, const CivilDate& date) {
  switch (kind) {
    case Schedule::Kind::weekly:
      return iso_week_key(date);
    case Schedule::Kind::quarterly:
      return quarter_key(date);
    case Schedule::Kind::monthly:
    case Schedule::Kind::every:
      break;
  }
  return month_key(date);
}

}  // namespace

std::vector<std::size_t> rebalance_rows(const Schedule& schedule,
                                        const std::vector<CivilDate>& dates,
                                        std::size_t first, std::size_t last) {
  std::vector<std::size_t> rows;
  if (schedule.kind == Schedule::Kind::every) {
    const auto step = static_cast<std::size_t>(schedule.periods);
    for (std::size_t t = first; t <= last; t += step) rows.push_back(t);
    return rows;
  }
  // Row t ends its period when the next row of the data starts another one;
  // the table's last row ends its own, though it is never within `last`.
  for (std::size_t t = first; t <= last; ++t)
    if (t + 1 == dates.size() || period_key(schedule.kind, dates[t]) !=
                                     period_key(schedule.kind, dates[t + 1]))
      rows.push_back(t);
  return rows;
}

}  // namespace kelvra::portfolio
