/*
 * Runs several backtest plans over one shared price table, passing each plan's index to
 * parallel_map; a thread count below 1 is refused before any plan starts.
 */
#include <kelvra/portfolio/backtest/backtest.hpp>
#include <stdexcept>
#include <string>

#include "portfolio/platform/parallel_map.hpp"

namespace kelvra::portfolio {

std::vector<BacktestResult> run_backtests(
    const Table& prices, const std::vector<BacktestPlan>& plans, int threads) {
  if (threads < 1)
    throw std::invalid_argument("run_backtests: threads is " +
                                std::to_string(threads) + ", expected >= 1");
  return detail::parallel_map<BacktestResult>(
      plans.size(), threads,
      [&](std::size_t k) { return run_backtest(prices, plans[k]); });
}

}  // namespace kelvra::portfolio
