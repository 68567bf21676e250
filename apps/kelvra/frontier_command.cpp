// kelvra frontier INPUT [--points N] [flags] --out DIR: the efficient
// frontier as DIR/frontier.csv and, with gnuplot, DIR/frontier.png.
#include <cmath>
#include <filesystem>
#include <iostream>
#include <kelvra/portfolio/frontier.hpp>
#include <limits>

#include "command_specs.hpp"
#include "errors.hpp"
#include "inputs.hpp"
#include "progress_line.hpp"
#include "result_output.hpp"

namespace kelvra::cli {
namespace {

namespace pf = kelvra::portfolio;

// Fails the run when any point did not solve, naming how many and the first.
void require_solved(const std::vector<pf::Result>& points) {
  int failed = 0;
  const pf::Result* first = nullptr;
  for (const pf::Result& p : points) {
    if (p.status == pf::Status::optimal) continue;
    ++failed;
    if (!first) first = &p;
  }
  if (!first) return;
  throw NoSolution(
      std::to_string(failed) + " of " + std::to_string(points.size()) +
      " frontier points did not solve; the first: " + failure_message(*first));
}

}  // namespace

int run_frontier(const ParsedFlags& flags) {
  const int points = flags.integer("points", 2);
  const std::filesystem::path directory = flags.text("out");
  const pf::SolveOptions options =
      solve_options(flags, std::numeric_limits<double>::quiet_NaN());
  ProgressLine progress;
  const pf::PortfolioProblem problem =
      build_problem(flags, load_estimates(flags, progress));
  const std::vector<pf::Result> frontier = pf::efficient_frontier(
      problem, points, options, [&progress](int done, int total) {
        progress.count("frontier", done, total);
      });
  progress.clear();

  std::filesystem::create_directories(directory);
  pf::write_frontier_csv((directory / "frontier.csv").string(), frontier);
  if (!pf::plot_frontier(directory.string(), problem, frontier))
    std::cerr << "kelvra: gnuplot is not installed: wrote "
              << (directory / "frontier.csv").string()
              << " without frontier.png\n";
  print_frontier_table(std::cout, frontier, std::isfinite(options.riskFree));
  require_solved(frontier);
  return kExitOptimal;
}

}  // namespace kelvra::cli
