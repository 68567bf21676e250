// A portfolio rule walked forward through a table of prices: re-estimated on
// a rolling window, rebalanced on a schedule, paying for its trades and
// drifting in between, beside the equal-weight portfolio on the same dates.
//
// Prices Pₜ, rows 0…T−1 (the complete rows of the table, in its order), give
// the simple returns rₜ = Pₜ/Pₜ₋₁ − 1. At each rebalance row tₖ the target wₖ
// solves the problem on the estimates of r_{tₖ−W+1} … r_{tₖ}; the holdings h
// (fractions of wealth, cash 1 − Σh earning 0, all cash before t₀) trade to
// wₖ at turnover τₖ = Σ|wₖ − h| and cost cₖ = bps/10⁴ · τₖ, then drift:
// Rₛ = Σ hᵢ r_{s,i}, hᵢ ← hᵢ(1 + r_{s,i})/(1 + Rₛ). The net return of period
// s is (1 − cₖ)(1 + Rₛ) − 1 when s = tₖ + 1, else Rₛ. A rebalance whose solve
// is not optimal keeps h, with no trade and no cost.
#ifndef KELVRA_PORTFOLIO_BACKTEST_HPP
#define KELVRA_PORTFOLIO_BACKTEST_HPP

#include <Eigen/Dense>
#include <cstddef>
#include <functional>
#include <kelvra/portfolio/export.hpp>
#include <kelvra/portfolio/factor_models/factor_model.hpp>
#include <kelvra/portfolio/market_data/estimates.hpp>
#include <kelvra/portfolio/market_data/returns.hpp>
#include <kelvra/portfolio/market_data/table.hpp>
#include <kelvra/portfolio/problem/objective.hpp>
#include <kelvra/portfolio/problem/problem.hpp>
#include <kelvra/portfolio/solve/solve.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kelvra::portfolio {

// When to rebalance: every `periods` rows from the first date, or on the
// last row of each ISO week, calendar month or calendar quarter in the data.
struct Schedule {
  enum class Kind { every, weekly, monthly, quarterly };
  Kind kind = Kind::every;
  int periods = 21;  // for Kind::every, ≥ 1

  static Schedule every(int rows) { return {Kind::every, rows}; }
  static Schedule weekly() { return {Kind::weekly, 0}; }
  static Schedule monthly() { return {Kind::monthly, 0}; }
  static Schedule quarterly() { return {Kind::quarterly, 0}; }
};

// One backtest. `constraints` names the assets (the table's columns, in
// their order) and holds the bounds, budget, groups and L2 penalty every
// rebalance's problem gets; its μ and Σ are not used, nor its turnover
// limit: `turnoverLimit` (≥ 0, or negative for none) bounds every
// rebalance after the first against the holdings of that day.
struct BacktestPlan {
  // The rest at its default: sample estimates of 252 returns, annualised by
  // 252, rebalanced every 21 rows, free of cost, unbounded turnover.
  BacktestPlan(PortfolioProblem constraints_, Objective objective_)
      : constraints(std::move(constraints_)), objective(objective_) {}

  PortfolioProblem constraints;
  Objective objective;
  SolveOptions solve;
  EstimateOptions estimation;
  bool logReturns = false;  // estimate from ln(1 + r) instead of r
  // How a missing price is handled (returns.hpp): its row dropped, or the
  // last price carried over at most maxGap periods.
  MissingPrices missing = MissingPrices::drop;
  std::size_t maxGap = 5;
  double frequency = 252;  // periods a year, to annualise
  int window = 252;        // W, returns per estimate, ≥ 2
  Schedule rebalance;
  double costBps = 0;  // basis points of turnover, ≥ 0
  double turnoverLimit = -1;
  double riskFree = 0;  // r_f of the summary's Sharpe ratio, annual
  // Row labels "YYYY-MM-DD" (a time may follow); empty for none.
  std::string start;
  std::string end;
  // With k >= 0, each window's Σ is its k-factor model (the principal
  // components of the sample covariance, estimate_factor_model), never
  // formed n×n; estimation.covariance must then be sample, and k at most
  // n − 1 and window − 1.
  int factors = -1;
  // When set (a vendor's model of the same assets), every rebalance's Σ;
  // μ is still estimated on each window. Not with factors >= 0.
  std::optional<FactorModel> factorModel;
};

// The figures of one walk. annual_return = W_end^(F/periods) − 1,
// annual_volatility = the sample deviation of the net returns × √F, sharpe =
// (F · mean − r_f)/annual_volatility, maxDrawdown = max 1 − Wₛ/max_{u≤s} W_u
// (with 1 at t₀), meanTurnover over the successful rebalances after t₀,
// totalCost = Σ cₖ.
struct BacktestSummary {
  std::size_t periods = 0;
  std::size_t rebalances = 0;
  std::size_t failedRebalances = 0;
  double finalWealth = 1;
  double annualReturn = 0;
  double annualVolatility = 0;
  double sharpe = 0;
  double maxDrawdown = 0;
  double meanTurnover = 0;
  double totalCost = 0;
};

// One rebalance date. A failed one keeps the holdings: its weights are NaN,
// turnover and cost 0, and status and message those of the solve.
struct Rebalance {
  std::size_t row = 0;  // tₖ, among the complete price rows
  std::string date;     // the row's label
  Status status = Status::optimal;
  std::string message;
  Eigen::VectorXd weights;
  double turnover = 0;
  double cost = 0;
};

// Seconds spent estimating, solving and walking (holdings, returns, figures).
struct BacktestTimes {
  double estimating = 0;
  double solving = 0;
  double walking = 0;
};

struct BacktestResult {
  std::vector<std::string> names;
  // Per period s = t₀+1 … the last row (or the end row): its label, the net
  // returns and the wealth after it, of the strategy and of the benchmark.
  std::vector<std::string> dates;
  std::vector<double> returns;
  std::vector<double> benchmarkReturns;
  std::vector<double> wealth;
  std::vector<double> benchmarkWealth;
  std::vector<Rebalance> rebalances;
  BacktestSummary strategy;
  BacktestSummary benchmark;    // 1/n in every asset at the same dates
  std::size_t droppedRows = 0;  // price rows left out for a missing value
  std::size_t filledRows = 0;   // price rows with a price carried forward
  BacktestTimes times;
};

// Called after each rebalance with the rebalances done, their number and the
// date of the last.
using BacktestProgress = std::function<void(std::size_t done, std::size_t total,
                                            const std::string& date)>;

// Walks `plan` through `prices` (rows in time order; labels are needed for
// a calendar schedule, a start or an end), calling `progress` when given.
// Sample mean and covariance follow the window by rank-k updates; the other
// estimators are recomputed on each window. Throws std::invalid_argument,
// saying which, for a window longer than the history, a start after the end, a
// calendar schedule or date without dates, labels out of order, columns that
// differ from the constraints' names, or what the library's calls throw for bad
// input.
KELVRA_PORTFOLIO_EXPORT BacktestResult
run_backtest(const Table& prices, const BacktestPlan& plan,
             const BacktestProgress& progress = {});

// Runs every plan on `prices` on `threads` threads (≥ 1) and returns the
// results in the order of the plans, each equal to run_backtest's. Throws
// std::invalid_argument for threads < 1; when a plan throws, the first such
// exception in plan order, after every thread has finished.
KELVRA_PORTFOLIO_EXPORT std::vector<BacktestResult> run_backtests(
    const Table& prices, const std::vector<BacktestPlan>& plans, int threads);

}  // namespace kelvra::portfolio

#endif  // KELVRA_PORTFOLIO_BACKTEST_HPP
