// The portfolio of greatest expected return with no asset above a cap:
// maximise μᵀx s.t. Σxᵢ = 1, 0 ≤ xᵢ ≤ cap, as a linear program for Clp.
//
// usage: lp_portfolio [--mu FILE] [--cap C]
//
// Defaults: the sample data's returns, cap 0.2. Prints each asset held and
// its weight, then the expected return. Exits with 2 for bad options, 1 when
// the inputs cannot be read or the LP has no optimum.
#include <algorithm>
#include <cmath>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include "examples/portfolio_inputs.hpp"
#include "kelvra/lpoptimizer.hpp"
#include "kelvra/utilities.hpp"

namespace {

namespace ex = kelvra::examples;

const char* const kUsage =
    "usage: lp_portfolio [--mu FILE] [--cap C]\n"
    "Maximises mu'x subject to sum(x) = 1 and 0 <= x <= C with Clp.\n"
    "Defaults: data/DowJones30/mu.csv, C = 0.2.\n";

struct Options {
  std::string mu = ex::kSampleMu;
  double cap = 0.2;
};

// Throws std::invalid_argument for an unknown flag or a missing or malformed
// value.
Options parse_options(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; i += 2) {
    const std::string flag = argv[i];
    if (i + 1 >= argc) throw std::invalid_argument(flag + " needs a value");
    const std::string value = argv[i + 1];
    if (flag == "--mu") {
      o.mu = value;
    } else if (flag == "--cap") {
      o.cap = ex::parse_number(flag, value);
      if (!std::isfinite(o.cap) || o.cap < 0)
        throw std::invalid_argument("--cap needs a finite number >= 0");
    } else {
      throw std::invalid_argument("unknown option " + flag);
    }
  }
  return o;
}

int run(const Options& o) {
  const std::vector<double> mu = kelvra::io::read_csv(o.mu);
  const std::size_t n = mu.size();
  if (n == 0) {
    std::cerr << "lp_portfolio: " << o.mu << " holds no returns\n";
    return 1;
  }
  const double cap = o.cap;

  // [snippet:lp]
  // One constraint row: n ones, then its lower and upper bound, Σxᵢ = 1.
  std::vector<double> budget(n, 1.0);
  budget.insert(budget.end(), {1.0, 1.0});
  std::vector<double> cost(n);  // Clp minimises, so the cost is −μ
  std::transform(mu.begin(), mu.end(), cost.begin(), std::negate<>());
  const kelvra::LpOptimizer lp(budget, std::vector<double>(n, 0.0),
                               std::vector<double>(n, cap), cost);

  if (lp.isProvenPrimalInfeasible()) {
    std::cerr << "infeasible: " << n << " assets capped at " << cap
              << " cannot hold the whole budget (cap * n < 1)\n";
    return 1;
  }
  if (!lp.isProvenOptimal()) {
    std::cerr << "Clp stopped with status " << lp.status() << "\n";
    return 1;
  }
  // [snippet:end]
  const std::vector<double> x = lp.xValue();
  const std::vector<std::string> names = ex::tickers(o.mu, n);
  for (std::size_t i = 0; i < n; ++i) {
    if (x[i] > 0.0) std::cout << names[i] << "\t" << x[i] << "\n";
  }
  std::cout << "expected return " << -lp.feval() << "\n";
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  return ex::run_main("lp_portfolio", kUsage, argc, argv, parse_options, run);
}
