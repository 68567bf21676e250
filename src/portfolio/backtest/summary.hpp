// The summary figures of a walk's net returns and rebalances.
#ifndef KELVRA_PORTFOLIO_BACKTEST_SUMMARY_HPP
#define KELVRA_PORTFOLIO_BACKTEST_SUMMARY_HPP

#include <kelvra/portfolio/backtest/backtest.hpp>
#include <vector>

namespace kelvra::portfolio {

// The figures backtest.hpp defines, from the net returns of every period
// and the rebalances in date order (the first one at t₀); F periods a year,
// r_f annual. Figures that need more periods than there are are NaN.
BacktestSummary summarise(const std::vector<double>& returns,
                          const std::vector<Rebalance>& rebalances,
                          double periodsPerYear, double riskFree);

}  // namespace kelvra::portfolio

#endif  // KELVRA_PORTFOLIO_BACKTEST_SUMMARY_HPP
