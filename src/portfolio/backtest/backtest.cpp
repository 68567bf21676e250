/*
 * Replays a portfolio strategy over a price history, next to an equal-weight benchmark.
 * run_backtest checks the plan, turns prices into returns, picks the rebalance rows and then walks
 * the rows in order. On each row the period's return is booked first, on the holdings chosen
 * earlier; only then, on a rebalance row, are the window's estimates made into a problem, solved
 * and traded. That order keeps a decision from earning the return it was estimated from. Both
 * sides are a Book, which drifts with the returns and pays a trade's cost one period later.
 */
#include <algorithm>
#include <chrono>
#include <cmath>
#include <kelvra/portfolio/backtest/backtest.hpp>
#include <kelvra/portfolio/market_data/returns.hpp>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <tuple>
#include <utility>

#include "portfolio/backtest/calendar.hpp"
#include "portfolio/backtest/rolling_estimates.hpp"
#include "portfolio/backtest/schedule.hpp"
#include "portfolio/backtest/summary.hpp"

namespace kelvra::portfolio {
namespace {

using Clock = std::chrono::steady_clock;

[[noreturn]] void fail(const std::string& what) {
  throw std::invalid_argument("run_backtest: " + what);
}

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

void check_spec(const BacktestPlan& plan, const Table& prices) {
  // Names and order must both match, since returns, bounds and weights are paired by position from
  // here on.
  if (prices.columns != plan.constraints.names())
    fail("the prices' columns are not the constraints' assets, in order");
  // The sample covariance divides by window − 1, so one return would not do.
  if (plan.window < 2)
    fail("the window is " + std::to_string(plan.window) +
         " returns, expected at least 2");
  if (plan.rebalance.kind == Schedule::Kind::every &&
      plan.rebalance.periods < 1)
    fail("rebalancing every " + std::to_string(plan.rebalance.periods) +
         " periods, expected at least 1");
  // Written as a negated comparison so that a NaN, for which every comparison is false, is refused
  // too; the frequency is tested the same way.
  if (!(plan.costBps >= 0 && std::isfinite(plan.costBps)))
    fail("the cost must be a finite number of basis points >= 0");
  if (!(plan.frequency > 0 && std::isfinite(plan.frequency)))
    fail("the frequency must be a positive number of periods a year");
  // A negative limit passes: it stands for no limit, as constrained() applies only limits >= 0.
  if (std::isnan(plan.turnoverLimit) || std::isinf(plan.turnoverLimit))
    fail("the turnover limit must be finite");
  // A negative factor count means that no model is estimated per window, so this and the next test
  // concern counts from 0 up.
  if (plan.factors >= 0 &&
      plan.estimation.covariance != CovarianceEstimator::sample)
    fail(
        "a factor model is of the sample covariance: another covariance "
        "estimator does not apply");
  if (plan.factorModel && plan.factors >= 0)
    fail("a factor model given and one estimated per window: give one");
  if (plan.factorModel && plan.factorModel->assets() != plan.constraints.size())
    fail("the factor model has " + std::to_string(plan.factorModel->assets()) +
         " assets, the prices " + std::to_string(plan.constraints.size()));
  // A centred window of w returns has rank w − 1 at most. Fifty assets and a window of 20 allow 19
  // factors; ten assets and a window of 60 allow 9.
  const auto most =
      std::min<Eigen::Index>(plan.constraints.size() - 1, plan.window - 1);
  if (plan.factors > most)
    fail(std::to_string(plan.factors) + " factors, expected at most " +
         std::to_string(most) + " for " +
         std::to_string(plan.constraints.size()) + " assets and a window of " +
         std::to_string(plan.window) + " returns");
}

// The complete price rows as returns and labels: label[t] is row t's
// (row 0's is never used), its number when the table has no labels.
struct History {
  Eigen::MatrixXd returns;  // row t − 1 holds r_t
  std::vector<std::string> labels;
  std::size_t droppedRows = 0;
  std::size_t filledRows = 0;
  std::size_t rows() const { return labels.size(); }  // T
};

History history_of(const Table& prices, const BacktestPlan& plan) {
  ReturnsOptions options;
  options.missing = plan.missing;
  options.maxGap = plan.maxGap;
  Returns r = returns_from_prices(prices, options);
  History h;
  h.returns = std::move(r.table.values);
  h.droppedRows = r.droppedRows;
  h.filledRows = r.filledRows;
  // T price rows give T − 1 returns, so the first return belongs to price row 1. Four returns make
  // five labels, with label 0 left empty and label t taken from the return table's row t − 1.
  const auto rows = static_cast<std::size_t>(h.returns.rows()) + 1;
  h.labels.resize(rows);
  for (std::size_t t = 1; t < rows; ++t)
    h.labels[t] = r.table.rowLabels.empty() ? std::to_string(t)
                                            : r.table.rowLabels[t - 1];
  return h;
}

CivilDate date_of(const std::string& text, const std::string& what) {
  const std::optional<CivilDate> date = date_of_label(text);
  // fail does not return, so the dereference below is reached only with a date.
  if (!date) fail(what + " '" + text + "' is not a date YYYY-MM-DD");
  return *date;
}

// Every row's date (row 0's left at 0000-01-01), in increasing order.
std::vector<CivilDate> dates_of(const History& h, const std::string& need) {
  std::vector<CivilDate> dates(h.rows(), CivilDate{0, 1, 1});
  for (std::size_t t = 1; t < h.rows(); ++t) {
    dates[t] = date_of(h.labels[t], need + " needs dates: the row label");
    // Row 1 is not compared, as row 0 holds only a placeholder date. A repeated date is refused as
    // well as a backward one.
    if (t > 1 && days_from_civil(dates[t]) <= days_from_civil(dates[t - 1]))
      fail("the rows' dates are not in increasing order: '" + h.labels[t - 1] +
           "' then '" + h.labels[t] + "'");
  }
  return dates;
}

// The rows the walk covers: the rebalances and the last period row.
struct Span {
  std::vector<std::size_t> rebalances;
  std::size_t last = 0;
};

Span span_of(const History& h, const BacktestPlan& plan) {
  const auto window = static_cast<std::size_t>(plan.window);
  // With a window of 60 the first rebalance is at row 60, behind which lie returns r_1 to r_60,
  // and row 61 is the period after it: 62 price rows at least.
  if (h.rows() < window + 2)
    fail("the window of " + std::to_string(window) +
         " returns is longer than the history: " + std::to_string(h.rows()) +
         " price rows give " + std::to_string(h.rows() - 1) +
         " returns, and the first rebalance needs the window behind it and "
         "a period after it");
  const bool calendar = plan.rebalance.kind != Schedule::Kind::every;
  // Stays empty for a schedule of every so many periods without start or end, so such a plan also
  // runs on tables whose labels are not dates.
  std::vector<CivilDate> dates;
  if (calendar)
    dates = dates_of(h, "a weekly, monthly or quarterly schedule");
  else if (!plan.start.empty() || !plan.end.empty())
    dates = dates_of(h, "a start or end date");

  Span span;
  // The earliest row with a full window of returns behind it; a start date can only move it later.
  std::size_t first = window;
  span.last = h.rows() - 1;
  std::optional<long> start, end;
  if (!plan.start.empty())
    start = days_from_civil(date_of(plan.start, "the start"));
  if (!plan.end.empty()) end = days_from_civil(date_of(plan.end, "the end"));
  if (start && end && *start > *end)
    fail("the start " + plan.start + " is after the end " + plan.end);
  // Both ends are inclusive: first moves to the first row on or after the start, last back to the
  // last row on or before the end. Either may run off the data, first to h.rows() or last to 0;
  // the comparison first < span.last then fails and the empty list is reported below.
  if (start)
    while (first < h.rows() && days_from_civil(dates[first]) < *start) ++first;
  if (end)
    while (span.last > 0 && days_from_civil(dates[span.last]) > *end)
      --span.last;
  // A rebalance needs a period after it to pay its cost in.
  if (first < span.last)
    span.rebalances =
        rebalance_rows(plan.rebalance, dates, first, span.last - 1);
  if (span.rebalances.empty())
    fail(std::string("no rebalance date: no row") +
         (start ? " on or after the start" : "") + " with the window of " +
         std::to_string(window) + " returns behind it comes before the last " +
         (end ? "row on or before the end" : "row") + " or ends its period");
  return span;
}

// The problem of one rebalance: the window's estimates under the plan's
// constraints, its turnover bounded against `held` when `bounded`.
PortfolioProblem constrained(const BacktestPlan& plan, PortfolioProblem problem,
                             const Eigen::VectorXd& held, bool bounded) {
  // The limits come from plan.constraints and the estimates from `problem`, which is taken by
  // value and handed back with the limits set. The optional limits are copied only where the plan
  // has them.
  const PortfolioProblem& c = plan.constraints;
  problem.setBounds(c.lower(), c.upper());
  problem.setBudget(c.budget());
  problem.addGroups(c.groups());
  problem.setL2Penalty(c.l2Penalty());
  if (c.hasLeverageLimit()) problem.setMaxLeverage(c.maxLeverage());
  if (c.hasBenchmark()) problem.setBenchmark(c.benchmark());
  if (c.hasTrackingErrorLimit())
    problem.setMaxTrackingError(c.maxTrackingError());
  // run_backtest passes bounded = false at the first rebalance. The holdings are then all zero,
  // and investing a budget of 1 is already a turnover of at least 1, so a limit of 0.2 would leave
  // no feasible portfolio.
  if (bounded && plan.turnoverLimit >= 0)
    problem.setTurnover(held, plan.turnoverLimit);
  return problem;
}

PortfolioProblem problem_at(const BacktestPlan& plan, Estimates estimates,
                            const Eigen::VectorXd& held, bool bounded) {
  PortfolioProblem problem(std::move(estimates.names), std::move(estimates.mu),
                           std::move(estimates.sigma));
  // The window's returns: min-cvar's scenarios.
  problem.setScenarios(std::move(estimates.returns));
  return constrained(plan, std::move(problem), held, bounded);
}

// The same for a factor model: the means and the model take the place of mu and sigma, and the
// limits go through the same constrained().
PortfolioProblem problem_at(const BacktestPlan& plan, FactorEstimates window,
                            const Eigen::VectorXd& held, bool bounded) {
  return constrained(
      plan,
      PortfolioProblem(std::move(window.means.names),
                       std::move(window.means.mu), std::move(window.model)),
      held, bounded);
}

// Holdings that drift with the returns between trades, and the cost of the
// last trade, paid in the period after it.
struct Book {
  // Weights as fractions of current wealth. What they leave short of 1 is cash that earns nothing.
  Eigen::VectorXd held;
  double pendingCost = 0;

  // The net return of period s (returns r_s) and the holdings after it.
  double step(const Eigen::Ref<const Eigen::RowVectorXd>& r) {
    const double gross = held.dot(r.transpose());
    // Each weight grows with its own asset and is divided by the growth of the whole. Weights
    // (0.5, 0.5) with returns (0.10, −0.02) give gross 0.04 and new weights of about (0.529,
    // 0.471).
    held.array() *= (1 + r.transpose().array()) / (1 + gross);
    // The cost comes off the wealth before the return is earned: a pending cost of 0.001 turns a
    // gross 0.04 into 0.999 · 1.04 − 1 = 0.03896. It is then cleared, so one trade is charged
    // once.
    const double net = (1 - pendingCost) * (1 + gross) - 1;
    pendingCost = 0;
    return net;
  }
  // Trades to `target`; its turnover and cost.
  std::pair<double, double> trade(const Eigen::VectorXd& target,
                                  double costBps) {
    // Measured from the drifted holdings, hence before held is overwritten. Buys and sells both
    // count: (0.5, 0.5) to (0.6, 0.4) is a turnover of 0.2, which at 10 basis points costs 0.0002
    // of wealth.
    const double turnover = (target - held).cwiseAbs().sum();
    pendingCost = costBps / 1e4 * turnover;
    held = target;
    return {turnover, pendingCost};
  }
};

}  // namespace

BacktestResult run_backtest(const Table& prices, const BacktestPlan& plan,
                            const BacktestProgress& progress) {
  // Comes first because later steps rely on it: span_of casts the window to an unsigned type,
  // where a negative one would turn into a huge number.
  check_spec(plan, prices);
  const History h = history_of(prices, plan);
  const Span span = span_of(h, plan);
  const Eigen::Index n = plan.constraints.size();

  // Log returns serve the estimates only. The books below step with the simple returns, because a
  // portfolio's return is the weighted sum of its assets' simple returns.
  const Eigen::MatrixXd logReturns =
      plan.logReturns ? Eigen::MatrixXd(h.returns.array().log1p())
                      : Eigen::MatrixXd();
  RollingEstimates estimates(plan.logReturns ? logReturns : h.returns,
                             plan.constraints.names(), plan.window,
                             plan.frequency, plan.estimation);

  BacktestResult result;
  result.names = plan.constraints.names();
  result.droppedRows = h.droppedRows;
  result.filledRows = h.filledRows;
  // Both books start in cash, so the first trade's turnover is the whole of the purchase, 1 for
  // the benchmark.
  Book strategy{Eigen::VectorXd::Zero(n)};
  Book benchmark{Eigen::VectorXd::Zero(n)};
  const Eigen::VectorXd equal =
      Eigen::VectorXd::Constant(n, 1.0 / static_cast<double>(n));
  std::vector<Rebalance> benchmarkRebalances;
  // Each rebalance starts from the constraints that bound the one before,
  // on a handle of the walk's own (walks may run on several threads).
  SolveOptions solveOptions = plan.solve;
  solveOptions.warmStart = make_warm_start();
  const auto started = Clock::now();

  std::size_t k = 0;
  double wealth = 1, benchmarkWealth = 1;
  // The first rebalance row only trades; returns are booked from the row after it. Rebalances at
  // rows 60 and 81 with last row 100 give 40 periods, rows 61 to 100.
  for (std::size_t t = span.rebalances.front(); t <= span.last; ++t) {
    if (t > span.rebalances.front()) {
      const auto r = h.returns.row(static_cast<Eigen::Index>(t) - 1);
      result.dates.push_back(h.labels[t]);
      result.returns.push_back(strategy.step(r));
      result.benchmarkReturns.push_back(benchmark.step(r));
      wealth *= 1 + result.returns.back();
      benchmarkWealth *= 1 + result.benchmarkReturns.back();
      result.wealth.push_back(wealth);
      result.benchmarkWealth.push_back(benchmarkWealth);
    }
    // Between rebalances the holdings only drift. Once k has reached the end of the list, the
    // first test keeps the second from reading past it.
    if (k == span.rebalances.size() || span.rebalances[k] != t) continue;

    Rebalance rebalance;
    rebalance.row = t;
    rebalance.date = h.labels[t];
    auto clock = Clock::now();
    Result solved;
    // Three sources of risk estimates: a fixed factor model, for which only the means follow the
    // window; a factor model estimated per window; or the window's full covariance. In each, the
    // clock restarts after the estimates, so building the problem counts as solving time.
    if (plan.factorModel) {
      Estimates window = estimates.meanAt(static_cast<Eigen::Index>(t));
      result.times.estimating += seconds_since(clock);
      clock = Clock::now();
      solved =
          solve(problem_at(
                    plan, FactorEstimates{std::move(window), *plan.factorModel},
                    strategy.held, k > 0),
                plan.objective, solveOptions);
    } else if (plan.factors >= 0) {
      FactorEstimates window =
          estimates.factorModelAt(static_cast<Eigen::Index>(t), plan.factors);
      result.times.estimating += seconds_since(clock);
      clock = Clock::now();
      solved = solve(problem_at(plan, std::move(window), strategy.held, k > 0),
                     plan.objective, solveOptions);
    } else {
      Estimates window = estimates.at(static_cast<Eigen::Index>(t));
      result.times.estimating += seconds_since(clock);
      clock = Clock::now();
      solved = solve(problem_at(plan, std::move(window), strategy.held, k > 0),
                     plan.objective, solveOptions);
    }
    result.times.solving += seconds_since(clock);
    rebalance.status = solved.status;
    // A failed solve does not end the walk. Without a trade the old holdings drift on at no cost,
    // and the NaN weights and the message mark the rebalance in the result.
    if (solved.status == Status::optimal) {
      rebalance.weights = solved.weights;
      std::tie(rebalance.turnover, rebalance.cost) =
          strategy.trade(solved.weights, plan.costBps);
    } else {
      rebalance.message = solved.message;
      rebalance.weights = Eigen::VectorXd::Constant(
          n, std::numeric_limits<double>::quiet_NaN());
    }
    result.rebalances.push_back(std::move(rebalance));

    // The benchmark trades back to equal weights on the same rows and at the same cost rate,
    // whether or not the strategy's solve succeeded.
    Rebalance even;
    even.row = t;
    even.date = h.labels[t];
    even.weights = equal;
    std::tie(even.turnover, even.cost) = benchmark.trade(equal, plan.costBps);
    benchmarkRebalances.push_back(std::move(even));
    // Raised before the callback, so progress counts from 1 up to the number of rebalances.
    ++k;
    if (progress) progress(k, span.rebalances.size(), h.labels[t]);
  }
  result.strategy = summarise(result.returns, result.rebalances, plan.frequency,
                              plan.riskFree);
  result.benchmark = summarise(result.benchmarkReturns, benchmarkRebalances,
                               plan.frequency, plan.riskFree);
  // Everything not timed above, the two summaries included.
  result.times.walking =
      seconds_since(started) - result.times.estimating - result.times.solving;
  return result;
}

}  // namespace kelvra::portfolio
