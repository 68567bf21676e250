#include "frontier_plot.hpp"

#include <charconv>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <kelvra/portfolio/market_data/csv_field.hpp>
#include <kelvra/portfolio/solve/frontier.hpp>
#include <stdexcept>
#include <string>
#include <system_error>

#include "gnuplot.hpp"

namespace kelvra::cli {
namespace {

namespace pf = kelvra::portfolio;

namespace fs = std::filesystem;

// gnuplot runs in the folder and reads nothing but this script, which names
// only these files: no path, ticker or title of the caller's is ever a file
// name, a pipe or a command to it.
constexpr const char* kScript = "frontier.gp";
constexpr const char* kPicture = "frontier.png";

// Figures as gnuplot reads them whatever the locale: the shortest text that
// reads back to the same double.
std::string number(double value) {
  char text[32];
  return std::string(text, std::to_chars(text, text + sizeof text, value).ptr);
}

// The picture's data inline, as numbers only, and each ticker a label
// drawn by the script: volatility and expected return in percent.
std::string plot_script(const pf::PortfolioProblem& problem,
                        const std::vector<pf::Result>& results) {
  std::string s =
      "# gnuplot frontier.gp, run in this folder, draws frontier.png.\n"
      "set terminal pngcairo size 1000,700 font 'sans,11' noenhanced\n"
      "set output " +
      gnuplot_string(kPicture) +
      "\n"
      "set title " +
      gnuplot_string("Efficient frontier, " + std::to_string(problem.size()) +
                     " assets") +
      "\n"
      "set xlabel 'Volatility (%)'\n"
      "set ylabel 'Expected return (%)'\n"
      "set grid\n"
      "set key top left\n"
      "# Only the optimal portfolios draw the frontier.\n"
      "$frontier << EOD\n";
  for (const pf::Result& r : results)
    if (r.status == pf::Status::optimal && std::isfinite(r.volatility) &&
        std::isfinite(r.expectedReturn))
      s += number(r.volatility * 100) + ' ' + number(r.expectedReturn * 100) +
           '\n';
  s += "EOD\n$assets << EOD\n";
  std::string labels;
  // Σ's diagonal in either form (a factor model's without n×n).
  const Eigen::VectorXd variances = problem.assetVariances();
  for (Eigen::Index i = 0; i < problem.size(); ++i) {
    const double volatility = std::sqrt(variances(i)) * 100;
    const double expected = problem.mu()[i] * 100;
    if (!std::isfinite(volatility) || !std::isfinite(expected)) continue;
    const std::string at = number(volatility) + ',' + number(expected);
    s += number(volatility) + ' ' + number(expected) + '\n';
    labels += "set label " +
              gnuplot_string(problem.names()[static_cast<std::size_t>(i)]) +
              " at " + at + " left offset 0.7,0.3 font ',9' noenhanced\n";
  }
  s += "EOD\n" + labels +
       "plot $frontier using 1:2 with linespoints lw 2 pt 7 ps 0.7 \\\n"
       "       lc rgb '#1f5fa8' title 'efficient frontier', \\\n"
       "     $assets using 1:2 with points pt 7 ps 1.1 \\\n"
       "       lc rgb '#b03a2e' title 'single assets'\n";
  return s;
}

void write_text(const fs::path& file, const std::string& text) {
  std::ofstream out(file, std::ios::binary);
  out << text;
  out.close();
  if (!out)
    throw std::runtime_error("plot_frontier: cannot write " + file.string());
}

std::string assets_csv(const pf::PortfolioProblem& problem) {
  std::string text = "ticker,expected_return,volatility\n";
  const Eigen::VectorXd variances = problem.assetVariances();
  for (Eigen::Index i = 0; i < problem.size(); ++i)
    text += pf::csv_field(problem.names()[static_cast<std::size_t>(i)]) + ',' +
            number(problem.mu()[i]) + ',' + number(std::sqrt(variances(i))) +
            '\n';
  return text;
}

}  // namespace

bool plot_frontier(const std::string& directory,
                   const pf::PortfolioProblem& problem,
                   const std::vector<pf::Result>& results) {
  const fs::path dir = directory;
  fs::create_directories(dir);
  pf::write_frontier_csv((dir / "frontier.csv").string(), results);
  write_text(dir / "frontier_assets.csv", assets_csv(problem));
  write_text(dir / kScript, plot_script(problem, results));
  if (run_gnuplot(dir, kScript)) return true;
  std::error_code ignored;
  fs::remove(dir / kPicture, ignored);  // half drawn, if at all
  return false;
}

}  // namespace kelvra::cli
