// kelvra estimate INPUT --out DIR: μ and Σ written as the examples read them.
#include <iostream>
#include <kelvra/portfolio/market_data/estimates.hpp>

#include "commands.hpp"
#include "errors.hpp"
#include "inputs.hpp"
#include "progress_line.hpp"
#include "result_output.hpp"

namespace kelvra::cli {

int run_estimate(const ParsedFlags& flags) {
  const std::string directory = flags.text("out");
  ProgressLine progress;
  const portfolio::Estimates estimates = load_estimates(flags, progress);
  progress.show("writing " + directory);
  portfolio::write_estimates(directory, estimates);
  progress.clear();
  print_estimates_table(std::cout, estimates);
  return kExitOptimal;
}

}  // namespace kelvra::cli
