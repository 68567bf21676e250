/*
 * Renders a finished backtest result as CSV files, a JSON summary, a text table and two gnuplot
 * pictures. Small builders turn the result into strings, and the public functions write those into
 * the directory they are given. Plotting works in pairs of a data file and a script that names it
 * by a relative path, so both must be in the directory before gnuplot starts there. The result
 * itself is not modified, and its per-period vectors are read in parallel by index.
 */
#include "backtest_output.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iomanip>
#include <kelvra/portfolio/market_data/csv_field.hpp>
#include <nlohmann/json.hpp>
#include <numeric>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "gnuplot.hpp"
#include "output_files.hpp"

namespace kelvra::cli {
namespace {

namespace fs = std::filesystem;
namespace pf = kelvra::portfolio;

// Bands named in weights.png; the other assets share one.
constexpr std::size_t kNamedBands = 10;
// One colour per named band, and grey for the rest.
const char* const kBandColours[kNamedBands + 1] = {
    "#1f77b4", "#ff7f0e", "#2ca02c", "#d62728", "#9467bd", "#8c564b",
    "#e377c2", "#bcbd22", "#17becf", "#393b79", "#c7c7c7"};
// Date labels along the x axis of the pictures.
constexpr std::size_t kDateTicks = 8;

std::string exact(double value) {
  // Handled apart from the format because printf may write a NaN with its sign as "-nan"; this way
  // the files hold one spelling.
  if (std::isnan(value)) return "nan";
  char text[32];
  std::snprintf(text, sizeof text, "%.17g", value);
  return text;
}

nlohmann::ordered_json summary_object(const pf::BacktestSummary& s) {
  // NaN (no successful rebalance to average) comes out as null.
  return {{"periods", s.periods},
          {"rebalances", s.rebalances},
          {"failed_rebalances", s.failedRebalances},
          {"final_wealth", s.finalWealth},
          {"annual_return", s.annualReturn},
          {"annual_volatility", s.annualVolatility},
          {"sharpe", s.sharpe},
          {"max_drawdown", s.maxDrawdown},
          {"mean_turnover", s.meanTurnover},
          {"total_cost", s.totalCost}};
}

// Row s joins the date, the strategy's return and the benchmark's return of the same period, so
// the three vectors must have equal length.
std::string returns_csv(const pf::BacktestResult& r) {
  std::string text = "date,return,benchmark\n";
  for (std::size_t s = 0; s < r.dates.size(); ++s)
    text += pf::csv_field(r.dates[s]) + ',' + exact(r.returns[s]) + ',' +
            exact(r.benchmarkReturns[s]) + '\n';
  return text;
}

std::string weights_csv(const pf::BacktestResult& r) {
  std::string text = "date";
  for (const std::string& name : r.names) text += ',' + pf::csv_field(name);
  text += '\n';
  for (const pf::Rebalance& k : r.rebalances) {
    text += pf::csv_field(k.date);
    // A date that was not solved keeps its row, with an empty cell for each weight: with three
    // assets it reads as the date and three commas. That keeps the rows in step with
    // rebalances.csv and doesn't pass off a failed date as holdings of 0.
    const bool solved = k.status == pf::Status::optimal;
    for (Eigen::Index i = 0; i < k.weights.size(); ++i)
      text += ',' + (solved ? exact(k.weights[i]) : std::string());
    text += '\n';
  }
  return text;
}

// Each rebalance gets a row, solved or not. The message is free text and goes through csv_field,
// so a comma in it can't split the row.
std::string rebalances_csv(const pf::BacktestResult& r) {
  std::string text = "date,status,turnover,cost,message\n";
  for (const pf::Rebalance& k : r.rebalances)
    text += pf::csv_field(k.date) + ',' + pf::status_name(k.status) + ',' +
            exact(k.turnover) + ',' + exact(k.cost) + ',' +
            pf::csv_field(k.message) + '\n';
  return text;
}

// "set xtics ('date' x, ...)" with about kDateTicks of the labels.
std::string date_ticks(const std::vector<std::string>& labels) {
  // With no labels the script gets no xtics line, and gnuplot falls back to its numeric axis.
  if (labels.empty()) return "";
  // The division rounds down, so the count is approximate: 100 labels give a step of 12 and 9
  // ticks, from 0 to 96, while 15 labels give a step of 1 and 15 ticks. The floor of 1 matters, as
  // a step of 0 would never end the loop below.
  const std::size_t step = std::max<std::size_t>(1, labels.size() / kDateTicks);
  std::string line = "set xtics (";
  for (std::size_t x = 0; x < labels.size(); x += step)
    line += (x > 0 ? ", " : "") + gnuplot_string(labels[x]) + ' ' +
            std::to_string(x);
  return line + ")\n";
}

// Row x = 0 is t₀ (wealth 1), then one row per period: wealth and drawdown
// of the strategy and of the benchmark.
std::string wealth_data(const pf::BacktestResult& r) {
  std::string text = "x,wealth,benchmark,drawdown,benchmark_drawdown\n";
  // The peaks start at the initial wealth of 1, so a loss in the very first period already counts
  // as a drawdown. Wealth of 0.9, 1.2 and 0.9 gives 0.1, 0 and 0.25.
  double peak = 1, benchmarkPeak = 1;
  text += "0,1,1,0,0\n";
  for (std::size_t s = 0; s < r.wealth.size(); ++s) {
    // The peak is raised before it is used, so the drawdown is never below 0 and is exactly 0 at a
    // new high.
    peak = std::max(peak, r.wealth[s]);
    benchmarkPeak = std::max(benchmarkPeak, r.benchmarkWealth[s]);
    text += std::to_string(s + 1) + ',' + exact(r.wealth[s]) + ',' +
            exact(r.benchmarkWealth[s]) + ',' + exact(1 - r.wealth[s] / peak) +
            ',' + exact(1 - r.benchmarkWealth[s] / benchmarkPeak) + '\n';
  }
  return text;
}

std::string wealth_script(const pf::BacktestResult& r) {
  // The label at x = 0 is the first rebalance's date, followed by one per period, which matches
  // the rows of wealth_data. front() needs at least one rebalance in the result.
  std::vector<std::string> labels{r.rebalances.front().date};
  labels.insert(labels.end(), r.dates.begin(), r.dates.end());
  // Two panels share the date ticks, and the fixed left margin keeps their x axes aligned whatever
  // the width of the y labels. "skip 1" passes over the CSV header, and '' means the file named
  // just before. Drawdowns are stored as positive fractions and drawn downwards in percent: 0.25
  // is plotted at -25.
  return "set terminal pngcairo size 1100,800 font \"sans,10\" noenhanced\n"
         "set output 'backtest.png'\n"
         "set datafile separator \",\"\n" +
         date_ticks(labels) +
         "set grid\nset key top left\nset lmargin 12\n"
         "set multiplot layout 2,1 title " +
         gnuplot_string("Backtest of " + std::to_string(r.names.size()) +
                        " assets, " + std::to_string(r.rebalances.size()) +
                        " rebalances") +
         "\nset ylabel 'Wealth'\n"
         "plot 'backtest_wealth.csv' skip 1 using 1:2 with lines lw 2 "
         "lc rgb '#1f5fa8' title 'strategy', \\\n"
         "     '' skip 1 using 1:3 with lines lw 2 lc rgb '#888888' "
         "title 'equal weight'\n"
         "set ylabel 'Drawdown (%)'\nset key bottom left\n"
         "plot 'backtest_wealth.csv' skip 1 using 1:(-100*$4) with "
         "filledcurves y1=0 lc rgb '#b03a2e' fs transparent solid 0.4 "
         "title 'strategy', \\\n"
         "     '' skip 1 using 1:(-100*$5) with lines lc rgb '#555555' "
         "title 'equal weight'\n"
         "unset multiplot\n";
}

// The assets in order of their mean target weight over the solved dates,
// largest first.
std::vector<std::size_t> by_mean_weight(const pf::BacktestResult& r) {
  // The vector holds sums, not means: each asset is summed over the same solved dates, so dividing
  // by their number would not change the order.
  std::vector<double> mean(r.names.size(), 0.0);
  for (const pf::Rebalance& k : r.rebalances)
    if (k.status == pf::Status::optimal)
      for (std::size_t i = 0; i < mean.size(); ++i)
        mean[i] += k.weights[static_cast<Eigen::Index>(i)];
  std::vector<std::size_t> order(mean.size());
  std::iota(order.begin(), order.end(), 0);
  // The stable sort keeps assets of equal weight in their original order, so the bands and colours
  // are the same from run to run.
  std::stable_sort(
      order.begin(), order.end(),
      [&mean](std::size_t a, std::size_t b) { return mean[a] > mean[b]; });
  return order;
}

// Per solved date x: 0, then the running sum of the bands' weights.
struct Bands {
  // The content of weights_bands.csv, whose column order the script depends on.
  std::string data;
  // The content of weights.gp, which draws one filled band per column after the zero line.
  std::string script;
};

Bands weight_bands(const pf::BacktestResult& r) {
  const std::vector<std::size_t> order = by_mean_weight(r);
  // Up to ten assets each get a band of their own. From the eleventh on, the smallest ones share a
  // last band, so there are at most eleven.
  const std::size_t named = std::min(kNamedBands, order.size());
  const bool other = order.size() > named;
  Bands b;
  b.data = "x,zero";
  for (std::size_t j = 0; j < named + (other ? 1 : 0); ++j)
    b.data += ",band" + std::to_string(j);
  b.data += '\n';
  std::vector<std::string> labels;
  for (const pf::Rebalance& k : r.rebalances) {
    // Failed dates are skipped and x counts the solved ones only, so the picture has no gap and
    // the spacing does not reflect the time between dates.
    if (k.status != pf::Status::optimal) continue;
    b.data += std::to_string(labels.size()) + ",0";
    double sum = 0;
    for (std::size_t j = 0; j < order.size(); ++j) {
      sum += k.weights[static_cast<Eigen::Index>(order[j])];
      // A running sum is written after each named asset and after the very last one. With 12
      // assets that is after j = 0 to 9 and j = 11; the sum at j = 10 is carried along but not
      // written. With ten or fewer, the last asset is itself named and still gets a single column.
      if (j + 1 <= named || j + 1 == order.size()) b.data += ',' + exact(sum);
    }
    b.data += '\n';
    labels.push_back(k.date);
  }
  b.script =
      "set terminal pngcairo size 1100,700 font \"sans,10\" noenhanced\n"
      "set output 'weights.png'\n"
      "set datafile separator \",\"\n" +
      date_ticks(labels) +
      "set grid\nset key outside right\nset ylabel 'Target weight'\n"
      "set title 'Target weights at each rebalance'\nplot ";
  // Band j fills the space between columns j + 2 and j + 3. Column 1 is x and column 2 the zero
  // line, so the first band lies between columns 2 and 3, and each later one starts where the one
  // before it ended.
  for (std::size_t j = 0; j < named + (other ? 1 : 0); ++j) {
    const std::string title =
        j < named ? r.names[order[j]]
                  : "other " + std::to_string(order.size() - named) + " assets";
    // The shared band takes the last colour of the table, the grey at index kNamedBands, however
    // many assets it covers.
    b.script += std::string(j > 0 ? ", \\\n     " : "") +
                "'weights_bands.csv' skip 1 using 1:" + std::to_string(j + 2) +
                ':' + std::to_string(j + 3) +
                " with filledcurves fs solid 0.85 lc rgb '" +
                kBandColours[j < named ? j : kNamedBands] + "' title " +
                gnuplot_string(title);
  }
  b.script += '\n';
  return b;
}

}  // namespace

// These are the names that write_backtest_files and plot_backtest produce between them, the two
// pictures included. run_backtest hands the list to its OutputFolder, so a file added to either
// function belongs here too.
const std::vector<std::string> kBacktestFiles{
    "returns.csv",       "weights.csv", "rebalances.csv",      "summary.json",
    "backtest.png",      "weights.png", "backtest_wealth.csv", "backtest.gp",
    "weights_bands.csv", "weights.gp"};

void write_backtest_files(const fs::path& directory,
                          const pf::BacktestResult& result, int factors) {
  write_file_atomically(directory / "returns.csv", returns_csv(result));
  write_file_atomically(directory / "weights.csv", weights_csv(result));
  write_file_atomically(directory / "rebalances.csv", rebalances_csv(result));
  std::ostringstream json;
  // The same printer serves stdout, so summary.json holds the text that --json prints.
  print_backtest_json(json, result, factors);
  write_file_atomically(directory / "summary.json", json.str());
}

void print_backtest_json(std::ostream& out, const pf::BacktestResult& result,
                         int factors) {
  nlohmann::ordered_json json{{"strategy", summary_object(result.strategy)},
                              {"benchmark", summary_object(result.benchmark)}};
  // A negative count means that no factor model was used and leaves the key out; 0 is a real count
  // and is written.
  if (factors >= 0) json["factors"] = factors;
  out << json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)
      << '\n';
}

void print_backtest_table(std::ostream& out, const pf::BacktestResult& r) {
  // The label and the first figure are padded to fixed widths, and the last column is left as it
  // is, so the lines have no trailing blanks.
  const auto row = [&out](const std::string& label, const std::string& a,
                          const std::string& b) {
    out << std::left << std::setw(20) << label << std::setw(16) << a << b
        << '\n';
  };
  // Six significant digits are for reading; the files carry the full precision.
  const auto figure = [](double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%.6g", v);
    return std::string(text);
  };
  const pf::BacktestSummary &s = r.strategy, &e = r.benchmark;
  row("", "strategy", "benchmark");
  row("periods", std::to_string(s.periods), std::to_string(e.periods));
  row("rebalances", std::to_string(s.rebalances), std::to_string(e.rebalances));
  row("failed rebalances", std::to_string(s.failedRebalances),
      std::to_string(e.failedRebalances));
  row("final wealth", figure(s.finalWealth), figure(e.finalWealth));
  row("annual return", figure(s.annualReturn), figure(e.annualReturn));
  row("annual volatility", figure(s.annualVolatility),
      figure(e.annualVolatility));
  row("sharpe", figure(s.sharpe), figure(e.sharpe));
  row("max drawdown", figure(s.maxDrawdown), figure(e.maxDrawdown));
  row("mean turnover", figure(s.meanTurnover), figure(e.meanTurnover));
  row("total cost", figure(s.totalCost), figure(e.totalCost));
}

bool plot_backtest(const fs::path& directory,
                   const pf::BacktestResult& result) {
  // Each data file and script is written before gnuplot runs, so they remain for drawing the
  // pictures by hand if it is missing.
  write_file_atomically(directory / "backtest_wealth.csv", wealth_data(result));
  write_file_atomically(directory / "backtest.gp", wealth_script(result));
  const Bands bands = weight_bands(result);
  write_file_atomically(directory / "weights_bands.csv", bands.data);
  write_file_atomically(directory / "weights.gp", bands.script);
  // Both runs finish before their results are combined; calling them inside the && would skip the
  // second picture whenever the first one failed.
  const bool wealth = run_gnuplot(directory, "backtest.gp");
  const bool weights = run_gnuplot(directory, "weights.gp");
  return wealth && weights;
}

}  // namespace kelvra::cli
