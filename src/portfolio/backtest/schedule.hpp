// The rows a backtest rebalances on.
#ifndef KELVRA_PORTFOLIO_BACKTEST_SCHEDULE_HPP
#define KELVRA_PORTFOLIO_BACKTEST_SCHEDULE_HPP

#include <cstddef>
#include <kelvra/portfolio/backtest/backtest.hpp>
#include <vector>

#include "portfolio/backtest/calendar.hpp"

namespace kelvra::portfolio {

// The rebalance rows within [first, last]: every schedule.periods rows from
// `first`, or the rows that end their ISO week, month or quarter among all
// the rows' dates (dates[t] is row t's; only rows ≥ 1 are read, and only
// for a calendar schedule).
std::vector<std::size_t> rebalance_rows(const Schedule& schedule,
                                        const std::vector<CivilDate>& dates,
                                        std::size_t first, std::size_t last);

}  // namespace kelvra::portfolio

#endif  // KELVRA_PORTFOLIO_BACKTEST_SCHEDULE_HPP
