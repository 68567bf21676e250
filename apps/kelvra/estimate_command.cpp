// kelvra estimate INPUT --out DIR: μ and Σ (or a factor model) written as
// the examples read them.
#include <iostream>
#include <kelvra/portfolio/factor_models/factor_model_files.hpp>
#include <kelvra/portfolio/market_data/estimates.hpp>
#include <utility>

#include "commands.hpp"
#include "errors.hpp"
#include "inputs.hpp"
#include "output_files.hpp"
#include "progress_line.hpp"
#include "result_output.hpp"

namespace kelvra::cli {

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
    const portfolio::FactorEstimates estimates{std::move(inputs.estimates),
                                               std::move(*inputs.factorModel)};
    portfolio::write_factor_estimates(out.staging().string(), estimates);
    out.commit();
    progress.clear();
    print_estimates_table(std::cout, estimates.means,
                          estimates.model.variances());
    return kExitOptimal;
  }
  portfolio::write_estimates(out.staging().string(), inputs.estimates);
  out.commit();
  progress.clear();
  print_estimates_table(std::cout, inputs.estimates);
  return kExitOptimal;
}

}  // namespace kelvra::cli
