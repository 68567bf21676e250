// kelvra estimate INPUT --out DIR: μ and Σ written as the examples read them.
#include <iostream>
#include <kelvra/portfolio/market_data/estimates.hpp>

#include "commands.hpp"
#include "errors.hpp"
#include "inputs.hpp"
#include "output_files.hpp"
#include "progress_line.hpp"
#include "result_output.hpp"

namespace kelvra::cli {

int run_estimate(const ParsedFlags& flags) {
  // Refuses a folder it may not replace before the work, not after.
  OutputFolder out(flags.text("out"), {"mu.csv", "cov.csv", "assets.txt"});
  ProgressLine progress;
  const portfolio::Estimates estimates = load_estimates(flags, progress);
  progress.show("writing " + out.path().string());
  portfolio::write_estimates(out.staging().string(), estimates);
  out.commit();
  progress.clear();
  print_estimates_table(std::cout, estimates);
  return kExitOptimal;
}

}  // namespace kelvra::cli
