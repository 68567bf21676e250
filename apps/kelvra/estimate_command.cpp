// kelvra estimate INPUT --out DIR: μ and Σ written as the examples read them;
// with --market-weights, μ is Black–Litterman's prior or posterior.
#include <iostream>
#include <kelvra/portfolio/market_data/black_litterman.hpp>
#include <kelvra/portfolio/market_data/estimates.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "asset_files.hpp"
#include "commands.hpp"
#include "errors.hpp"
#include "inputs.hpp"
#include "output_files.hpp"
#include "progress_line.hpp"
#include "result_output.hpp"

namespace kelvra::cli {
namespace {

// The estimates with μ replaced by Black–Litterman's prior (the market
// weights alone) or posterior (with --views); Σ stays the estimate.
portfolio::Estimates blended(const ParsedFlags& flags,
                             portfolio::Estimates estimates) {
  const bool market = flags.has("market-weights");
  for (const char* flag : {"views", "tau", "market-risk-aversion"})
    if (flags.has(flag) && !market)
      throw UsageError(std::string("--") + flag + " needs --market-weights");
  if (!market) return estimates;
  const Eigen::VectorXd weights =
      read_market_weights(flags.text("market-weights"), estimates.names);
  const std::vector<portfolio::View> views =
      flags.has("views") ? read_views(flags.text("views"), estimates.names)
                         : std::vector<portfolio::View>{};
  const portfolio::BlackLittermanOptions options{
      flags.number("tau"), flags.number("market-risk-aversion")};
  try {
    estimates.mu =
        portfolio::black_litterman(estimates.sigma, weights, views, options)
            .posterior;
  } catch (const std::invalid_argument& e) {
    // A view the prior cannot weigh: the views file's fault.
    const std::string reason = e.what();
    const std::string name = "black_litterman: ";
    throw std::invalid_argument(
        flags.text(flags.has("views") ? "views" : "market-weights") + ": " +
        (reason.rfind(name, 0) == 0 ? reason.substr(name.size()) : reason));
  }
  return estimates;
}

}  // namespace

int run_estimate(const ParsedFlags& flags) {
  // Refuses a folder it may not replace before the work, not after.
  OutputFolder out(flags.text("out"), {"mu.csv", "cov.csv", "assets.txt"});
  ProgressLine progress;
  const portfolio::Estimates estimates =
      blended(flags, load_estimates(flags, progress));
  progress.show("writing " + out.path().string());
  portfolio::write_estimates(out.staging().string(), estimates);
  out.commit();
  progress.clear();
  print_estimates_table(std::cout, estimates);
  return kExitOptimal;
}

}  // namespace kelvra::cli
