// The frontier's picture: gnuplot, run by the program on a script of its
// own in the output folder.
#ifndef KELVRA_APPS_FRONTIER_PLOT_HPP
#define KELVRA_APPS_FRONTIER_PLOT_HPP

#include <kelvra/portfolio/problem/problem.hpp>
#include <kelvra/portfolio/solve/result.hpp>
#include <string>
#include <vector>

namespace kelvra::cli {

// Writes DIR/frontier.csv, DIR/frontier_assets.csv ("ticker,expected_return,
// volatility") and DIR/frontier.gp, a script holding the picture's data, then
// draws DIR/frontier.png with gnuplot run in DIR on that script alone,
// without a shell; DIR is created when missing. Tickers are quoted for
// gnuplot, backquotes and control characters shown as '?'. Returns false,
// and throws nothing, when gnuplot is missing or fails (no frontier.png is
// left then); throws std::runtime_error when a file cannot be written.
bool plot_frontier(const std::string& directory,
                   const portfolio::PortfolioProblem& problem,
                   const std::vector<portfolio::Result>& results);

}  // namespace kelvra::cli

#endif  // KELVRA_APPS_FRONTIER_PLOT_HPP
