// The efficient frontier of a portfolio problem under its own constraints,
// its CSV file and its picture.
#ifndef KELVRA_PORTFOLIO_FRONTIER_HPP
#define KELVRA_PORTFOLIO_FRONTIER_HPP

#include <functional>
#include <kelvra/portfolio/export.hpp>
#include <kelvra/portfolio/problem/problem.hpp>
#include <kelvra/portfolio/solve/result.hpp>
#include <kelvra/portfolio/solve/solve.hpp>
#include <string>
#include <vector>

namespace kelvra::portfolio {

// `points` portfolios (≥ 2) spaced evenly in expected return, from the
// minimum-variance portfolio to the highest return the constraints allow,
// each the minimum-variance portfolio for its return. progress, when given,
// is called after each point. When the constraints cannot hold, every point
// is that infeasible result. Throws std::invalid_argument for points < 2.
KELVRA_PORTFOLIO_EXPORT std::vector<Result> efficient_frontier(
    const PortfolioProblem& problem, int points,
    const SolveOptions& options = {},
    const std::function<void(int done, int total)>& progress = {});

// A header "expected_return,volatility,sharpe,status," and one column per
// ticker (CSV-quoted when it holds a comma, quote or line end), then one
// line per result (17 significant digits, "nan" for NaN).
// Throws std::invalid_argument when the results' names differ,
// std::runtime_error when the file cannot be written.
KELVRA_PORTFOLIO_EXPORT void write_frontier_csv(
    const std::string& path, const std::vector<Result>& results);

}  // namespace kelvra::portfolio

#endif  // KELVRA_PORTFOLIO_FRONTIER_HPP
