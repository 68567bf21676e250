// What `kelvra backtest` leaves: its files in the output folder, its pictures
// drawn by gnuplot, and its summary on stdout. Every file goes through one
// writer, which puts it in place whole.
#ifndef KELVRA_APPS_BACKTEST_OUTPUT_HPP
#define KELVRA_APPS_BACKTEST_OUTPUT_HPP

#include <filesystem>
#include <kelvra/portfolio/backtest/backtest.hpp>
#include <ostream>
#include <string>
#include <vector>

namespace kelvra::cli {

// Every file a backtest leaves in its folder, pictures and their data and
// scripts included.
extern const std::vector<std::string> kBacktestFiles;

// returns.csv (date,return,benchmark), weights.csv (date, then the tickers;
// empty fields on a failed date), rebalances.csv
// (date,status,turnover,cost,message) and summary.json, numbers with 17
// significant digits. Throws std::runtime_error when a
// file cannot be written.
// With factors >= 0 summary.json also says "factors": the k of every
// window's factor model.
void write_backtest_files(const std::filesystem::path& directory,
                          const portfolio::BacktestResult& result,
                          int factors = -1);

// {"strategy": {...}, "benchmark": {...}} on one line, as summary.json holds
// (then "factors": k when factors >= 0).
void print_backtest_json(std::ostream& out,
                         const portfolio::BacktestResult& result,
                         int factors = -1);

// The summary's figures, strategy beside benchmark, for a person.
void print_backtest_table(std::ostream& out,
                          const portfolio::BacktestResult& result);

// Draws backtest.png (wealth, drawdown beneath) and weights.png (targets
// stacked, the ten largest by mean weight named) with gnuplot, run in the
// folder on data and scripts it writes there first. Returns false when
// gnuplot is missing or fails; throws std::runtime_error when a file cannot
// be written.
bool plot_backtest(const std::filesystem::path& directory,
                   const portfolio::BacktestResult& result);

}  // namespace kelvra::cli

#endif  // KELVRA_APPS_BACKTEST_OUTPUT_HPP
