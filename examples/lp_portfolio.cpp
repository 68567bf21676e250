// The portfolio of greatest expected return on the Dow Jones sample, with no
// asset above a cap: maximise μᵀx s.t. Σxᵢ = 1, 0 ≤ xᵢ ≤ cap, as an LP.
//   lp_portfolio [cap]    (default 0.2)
#include <algorithm>
#include <fstream>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include "kelvra/lpoptimizer.hpp"
#include "kelvra/utilities.hpp"

int main(int argc, char** argv) {
  const double cap = argc > 1 ? std::stod(argv[1]) : 0.2;
  const std::string dir = KELVRA_DATA_DIR "/DowJones30/";
  const std::vector<double> mu = kelvra::io::read_csv(dir + "mu.csv");
  std::ifstream assets(dir + "assets.txt");
  std::vector<std::string> tickers;
  for (std::string ticker; std::getline(assets, ticker);) {
    tickers.push_back(ticker);
  }
  const std::size_t n = mu.size();

  // [snippet:lp]
  // One constraint row: n ones, then its lower and upper bound, Σxᵢ = 1.
  std::vector<double> budget(n, 1.0);
  budget.insert(budget.end(), {1.0, 1.0});
  std::vector<double> cost(n);  // Clp minimises, so the cost is −μ
  std::transform(mu.begin(), mu.end(), cost.begin(), std::negate<>());
  const kelvra::LpOptimizer lp(budget, std::vector<double>(n, 0.0),
                               std::vector<double>(n, cap), cost);

  if (lp.isProvenPrimalInfeasible()) {
    std::cout << "infeasible: " << n << " assets capped at " << cap
              << " cannot hold the whole budget (cap * n < 1)\n";
    return 1;
  }
  if (!lp.isProvenOptimal()) {
    std::cout << "Clp stopped with status " << lp.status() << "\n";
    return 1;
  }
  // [snippet:end]
  const std::vector<double> x = lp.xValue();
  for (std::size_t i = 0; i < n; ++i) {
    if (x[i] > 0.0) std::cout << tickers.at(i) << "\t" << x[i] << "\n";
  }
  std::cout << "expected daily return " << -lp.feval() << "\n";
}
