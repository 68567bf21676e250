/*
 * Folds a backtest's net returns and rebalances into one set of figures. A first pass compounds
 * wealth from 1 and tracks the drawdown, a second takes the squared deviations from the mean the
 * first one gave, and a last one totals costs, failures and turnover.
 */
#include "portfolio/backtest/summary.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace kelvra::portfolio {

BacktestSummary summarise(const std::vector<double>& returns,
                          const std::vector<Rebalance>& rebalances,
                          double periodsPerYear, double riskFree) {
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  BacktestSummary s;
  s.periods = returns.size();
  s.rebalances = rebalances.size();

  double wealth = 1, peak = 1, sum = 0;
  for (const double r : returns) {
    wealth *= 1 + r;
    peak = std::max(peak, wealth);
    // The peak starts at 1, so a loss in the first period counts: returns 0.1 and −0.2 give wealth
    // 1.1 and 0.88, a drawdown of 1 − 0.88/1.1 = 0.2.
    s.maxDrawdown = std::max(s.maxDrawdown, 1 - wealth / peak);
    sum += r;
  }
  s.finalWealth = wealth;
  const auto periods = static_cast<double>(returns.size());
  s.annualReturn =
      returns.empty() ? kNaN : std::pow(wealth, periodsPerYear / periods) - 1;
  const double mean = returns.empty() ? kNaN : sum / periods;
  double squares = 0;
  for (const double r : returns) squares += (r - mean) * (r - mean);
  s.annualVolatility =
      returns.size() < 2 ? kNaN
                         : std::sqrt(squares / (periods - 1) * periodsPerYear);
  // NaN below two periods, through the volatility.
  s.sharpe = (periodsPerYear * mean - riskFree) / s.annualVolatility;

  double turnover = 0;
  std::size_t traded = 0;
  for (std::size_t k = 0; k < rebalances.size(); ++k) {
    const Rebalance& rebalance = rebalances[k];
    s.totalCost += rebalance.cost;
    if (rebalance.status != Status::optimal) {
      ++s.failedRebalances;
    } else if (k > 0) {
      // The first rebalance and the failed ones stay out of the mean turnover, though their costs
      // are in the total.
      turnover += rebalance.turnover;
      ++traded;
    }
  }
  s.meanTurnover = traded == 0 ? kNaN : turnover / static_cast<double>(traded);
  return s;
}

}  // namespace kelvra::portfolio
