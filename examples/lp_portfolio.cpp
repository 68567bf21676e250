// The portfolio of greatest expected return with no asset above 20%:
// maximise μᵀx s.t. Σxᵢ = 1, 0 ≤ xᵢ ≤ 0.2, as a linear program for the
// core's LpOptimizer (Clp). Prints each asset held and its weight, then the
// expected return.
//
// usage: lp_portfolio [DIR]   (DIR/mu.csv; data/DowJones30)
#include <algorithm>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include "examples/example_main.hpp"
#include "kelvra/lpoptimizer.hpp"
#include "kelvra/utilities.hpp"

namespace {

const char* const kUsage =
    "usage: lp_portfolio [DIR]\n"
    "Maximises mu'x subject to sum(x) = 1 and 0 <= x <= 0.2 with Clp, for\n"
    "DIR/mu.csv (default: data/DowJones30).\n";

int run(const std::string& dir) {
  const std::vector<double> mu = kelvra::io::read_csv(dir + "/mu.csv");
  const std::size_t n = mu.size();
  if (n == 0) {
    std::cerr << "lp_portfolio: mu.csv holds no returns\n";
    return 1;
  }
  const double cap = 0.2;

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
  const std::vector<std::string> names = kelvra::examples::tickers(dir, n);
  for (std::size_t i = 0; i < n; ++i) {
    if (x[i] > 0.0) std::cout << names[i] << "\t" << x[i] << "\n";
  }
  std::cout << "expected return " << -lp.feval() << "\n";
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  return kelvra::examples::example_main("lp_portfolio", kUsage, "DowJones30",
                                        argc, argv, run);
}
