// kelvra estimate INPUT --out DIR: μ and Σ (or a factor model) written as
// the examples read them; with --market-weights, μ is Black–Litterman's
// prior or posterior.
#include <iostream>
#include <kelvra/portfolio/factor_models/factor_model_files.hpp>
#include <kelvra/portfolio/market_data/black_litterman.hpp>
#include <kelvra/portfolio/market_data/estimates.hpp>
#include <stdexcept>
#include <string>
#include <utility>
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
  // Either set may replace the other.
  OutputFolder out(flags.text("out"),
                   {"mu.csv", "cov.csv", "assets.txt", "loadings.csv",
                    "factor_cov.csv", "specific_var.csv"});
  ProgressLine progress;
  RunInputs inputs = load_inputs(flags, progress);
  progress.show("writing " + out.path().string());
  if (inputs.factorModel) {
    if (flags.has("market-weights"))
      throw UsageError(
          "--market-weights needs a dense covariance, not a factor model");
    const portfolio::FactorEstimates estimates{std::move(inputs.estimates),
                                               std::move(*inputs.factorModel)};
    portfolio::write_factor_estimates(out.staging().string(), estimates);
    out.commit();
    progress.clear();
    print_estimates_table(std::cout, estimates.means,
                          estimates.model.variances());
    return kExitOptimal;
  }
  inputs.estimates = blended(flags, std::move(inputs.estimates));
  portfolio::write_estimates(out.staging().string(), inputs.estimates);
  out.commit();
  progress.clear();
  print_estimates_table(std::cout, inputs.estimates);
  return kExitOptimal;
}

}  // namespace kelvra::cli
