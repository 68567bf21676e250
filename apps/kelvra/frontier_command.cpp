// kelvra frontier INPUT [--points N] [flags] --out DIR: the efficient
// frontier as DIR/frontier.csv and, with gnuplot, DIR/frontier.png.
#include <cmath>
#include <iostream>
#include <kelvra/portfolio/solve/frontier.hpp>
#include <limits>

#include "commands.hpp"
#include "errors.hpp"
#include "frontier_plot.hpp"
#include "inputs.hpp"
#include "output_files.hpp"
#include "progress_line.hpp"
#include "result_output.hpp"

namespace kelvra::cli {
namespace {

namespace pf = kelvra::portfolio;

// The points that did not solve, and the reason of the first.
struct Failures {
  std::size_t count = 0;
  std::string first;
};

Failures failures_of(const std::vector<pf::Result>& points) {
  Failures f;
  for (const pf::Result& p : points) {
    if (p.status == pf::Status::optimal) continue;
    if (f.count++ == 0) f.first = failure_message(p);
  }
  return f;
}

}  // namespace

int run_frontier(const ParsedFlags& flags) {
  const int points = flags.integer("points", 2);
  OutputFolder out(flags.text("out"), {"frontier.csv", "frontier_assets.csv",
                                       "frontier.gp", "frontier.png"});
  const pf::SolveOptions options =
      solve_options(flags, std::numeric_limits<double>::quiet_NaN());
  ProgressLine progress;
  const pf::PortfolioProblem problem =
      build_problem(flags, load_inputs(flags, progress));
  const std::vector<pf::Result> frontier = pf::efficient_frontier(
      problem, points, options, [&progress](int done, int total) {
        progress.count("frontier", done, total);
      });
  progress.clear();
  // Constraints that cannot hold fail every point alike: nothing to draw.
  const Failures failed = failures_of(frontier);
  if (failed.count == frontier.size()) throw NoSolution(failed.first);

  // plot_frontier writes frontier.csv first, so the data are there even
  // when gnuplot is not; a previous picture goes with the previous set.
  const bool drawn = plot_frontier(out.staging().string(), problem, frontier);
  out.commit();
  if (!drawn)
    std::cerr << "kelvra: gnuplot is missing or failed: wrote "
              << (out.path() / "frontier.csv").string()
              << " without frontier.png\n";
  print_frontier_table(std::cout, frontier, std::isfinite(options.riskFree));
  if (failed.count > 0)
    throw NoSolution(
        std::to_string(failed.count) + " of " +
        std::to_string(frontier.size()) +
        " frontier points did not solve; the first: " + failed.first);
  return kExitOptimal;
}

}  // namespace kelvra::cli
