// The core's MeanVariance: minimise (λ/2)·xᵀΣx − μᵀx subject to Σᵢxᵢ = 1
// and 0 ≤ xᵢ ≤ 1, with λ = 2, driven through Ipopt; prints each weight, the
// objective, the expected return μᵀx, the volatility √(xᵀΣx) and the
// solver's status.
//
// usage: solve_portfolio [DIR]   (DIR/mu.csv, DIR/cov.csv; data/DowJones30)
#include <cmath>
#include <iomanip>
#include <iostream>
#include <kelvra/ipopt_settings.hpp>
#include <kelvra/meanvariance.hpp>
#include <kelvra/utilities.hpp>
#include <string>
#include <vector>

#include "examples/example_main.hpp"

namespace {

const char* const kUsage =
    "usage: solve_portfolio [DIR]\n"
    "Solves min (2/2) x'Sx - mu'x subject to sum(x) = 1 and 0 <= x <= 1 "
    "with Ipopt,\nfor DIR/mu.csv and DIR/cov.csv (default: "
    "data/DowJones30).\n";

int run(const std::string& dir) {
  // [snippet:read_csv]
  // A vector comes back as n values, a matrix as its rows laid end to end.
  const std::vector<double> mu = kelvra::io::read_csv(dir + "/mu.csv");
  const std::vector<double> sigma = kelvra::io::read_csv(dir + "/cov.csv");
  if (mu.empty() || sigma.size() != mu.size() * mu.size()) {
    std::cerr << "cov.csv holds " << sigma.size() << " values, but "
              << mu.size() << " returns need " << mu.size() * mu.size() << '\n';
    return 1;
  }
  // [snippet:end]
  const std::size_t n = mu.size();

  // [snippet:solve]
  // The solver's smart pointer owns the problem; the object keeps the result.
  Ipopt::SmartPtr<kelvra::MeanVariance> problem =
      new kelvra::MeanVariance(mu, sigma, 2.0);
  problem->setBoundedConstraint(Eigen::VectorXd::Zero(mu.size()),
                                Eigen::VectorXd::Ones(mu.size()));
  Ipopt::SmartPtr<Ipopt::IpoptApplication> app =
      kelvra::make_portfolio_solver();
  const Ipopt::ApplicationReturnStatus status = app->OptimizeTNLP(problem);
  if (status != Ipopt::Solve_Succeeded) {
    std::cerr << "solve_portfolio: Ipopt returned "
              << kelvra::status_name(status) << '\n';
    return 1;
  }
  const std::vector<double>& x = problem->weights();
  // [snippet:end]

  const Eigen::Map<const Eigen::VectorXd> w(x.data(), n);
  const Eigen::Map<const Eigen::MatrixXd> s(sigma.data(), n, n);
  const std::vector<std::string> names = kelvra::examples::tickers(dir, n);
  // Weights to 6 decimals: an interior-point solver stops the ones that
  // belong on a bound a hair (about 1e-10) inside it.
  std::cout << std::fixed << std::setprecision(6);
  for (std::size_t i = 0; i < n; ++i)
    std::cout << std::left << std::setw(8) << names[i] << std::right
              << std::setw(10) << x[i] << '\n';
  std::cout << std::defaultfloat << std::setprecision(10);
  std::cout << "objective        " << problem->objectiveValue() << '\n'
            << "expected return  "
            << Eigen::Map<const Eigen::VectorXd>(mu.data(), n).dot(w) << '\n'
            << "volatility       " << std::sqrt(w.dot(s * w)) << '\n'
            << "status           " << kelvra::status_name(status) << '\n';
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  return kelvra::examples::example_main("solve_portfolio", kUsage, "DowJones30",
                                        argc, argv, run);
}
