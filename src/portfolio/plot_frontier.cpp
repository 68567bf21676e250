/*
 * Writes the frontier and the single assets as CSV files, puts a fixed gnuplot script beside them
 * and runs gnuplot to draw the PNG. The data files and the script must be complete before gnuplot
 * starts, as it reads them from disk. A file that cannot be written here throws, while a gnuplot
 * that is missing or fails only gives false and leaves the files in place for a later run.
 */
#include <spawn.h>
#include <sys/wait.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <kelvra/portfolio/solve/frontier.hpp>
#include <stdexcept>
#include <string>

extern char** environ;

namespace kelvra::portfolio {
namespace {

namespace fs = std::filesystem;

// The script takes every path and the title as arguments (ARG1…ARG4), so
// nothing in them is ever read as gnuplot commands.
const char* const kPlotScript =
    R"gp(# gnuplot -c frontier.gp FRONTIER_CSV ASSETS_CSV OUTPUT_PNG TITLE
set terminal pngcairo size 1000,700 font "sans,11" noenhanced
set output ARG3
set datafile separator ","
set title ARG4
set xlabel "Volatility (%)"
set ylabel "Expected return (%)"
set grid
set key top left
# Only the optimal portfolios draw the frontier.
solved(x) = strcol(4) eq "optimal" ? x : NaN
plot ARG1 skip 1 using (solved($2*100)):($1*100) with linespoints lw 2 pt 7 ps 0.7 \
       lc rgb "#1f5fa8" title "efficient frontier", \
     ARG2 skip 1 using ($3*100):($2*100) with points pt 7 ps 1.1 \
       lc rgb "#b03a2e" title "single assets", \
     ARG2 skip 1 using ($3*100):($2*100):1 with labels left offset 0.7,0.3 \
       font ",9" notitle
)gp";

// The script reads these columns by position: 1 is the label, 2 the height and 3 the horizontal
// place of a point, so their order must change in both together.
void write_assets(const fs::path& file, const PortfolioProblem& problem) {
  std::ofstream out(file);
  out << "ticker,expected_return,volatility\n";
  // 17 significant digits are enough to read a double back exactly.
  out.precision(17);
  for (Eigen::Index i = 0; i < problem.size(); ++i)
    out << problem.names()[static_cast<std::size_t>(i)] << ','
        << problem.mu()[i] << ',' << std::sqrt(problem.sigma()(i, i)) << '\n';
  if (!out)
    throw std::runtime_error("plot_frontier: cannot write " + file.string());
}

// gnuplot's exit, or false when it cannot be started.
bool run_gnuplot(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const std::string& a : args)
    argv.push_back(const_cast<char*>(a.c_str()));
  // The list must end in a null pointer, and its entries point into the strings of args, which
  // outlive the call.
  argv.push_back(nullptr);
  pid_t pid = 0;
  // A failed start comes back as a nonzero error number, and the child gets this process's
  // environment.
  if (posix_spawnp(&pid, "gnuplot", nullptr, nullptr, argv.data(), environ) !=
      0)
    return false;
  int status = 0;
  return waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
         WEXITSTATUS(status) == 0;
}

}  // namespace

bool plot_frontier(const std::string& directory,
                   const PortfolioProblem& problem,
                   const std::vector<Result>& results) {
  const fs::path dir = directory;
  fs::create_directories(dir);
  write_frontier_csv((dir / "frontier.csv").string(), results);
  write_assets(dir / "frontier_assets.csv", problem);
  const fs::path script = dir / "frontier.gp";
  // The temporary stream is destroyed at the end of the condition, so the script is closed before
  // gnuplot opens it.
  if (!(std::ofstream(script) << kPlotScript))
    throw std::runtime_error("plot_frontier: cannot write " + script.string());
  return run_gnuplot(
      {"gnuplot", "-c", script.string(), (dir / "frontier.csv").string(),
       (dir / "frontier_assets.csv").string(), (dir / "frontier.png").string(),
       "Efficient frontier, " + std::to_string(problem.size()) + " assets"});
}

}  // namespace kelvra::portfolio
