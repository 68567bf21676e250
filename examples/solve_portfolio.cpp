// The main job: solves the mean-variance portfolio problem
//   minimise (λ/2)·xᵀΣx − μᵀx  subject to  Σᵢxᵢ = 1,  lᵢ ≤ xᵢ ≤ uᵢ
// with Ipopt and prints each asset's weight, the objective, the expected
// return μᵀx, the volatility √(xᵀΣx) and the solver's status.
//
// usage: solve_portfolio [--mu FILE] [--cov FILE] [--lambda L]
//                        [--lower L[,L...]] [--upper U[,U...]]
//
// Defaults: the sample data in data/DowJones30, λ = 2, 0 ≤ xᵢ ≤ 1. A bound
// is one value for every asset or a list of one value per asset. Tickers come
// from an assets.txt beside mu.csv when it has one line per asset. Exits with
// 1 and the solver's status when the solve does not succeed.
#include <cmath>
#include <iomanip>
#include <iostream>
#include <kelvra/ipopt_settings.hpp>
#include <kelvra/meanvariance.hpp>
#include <kelvra/utilities.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "examples/portfolio_inputs.hpp"

namespace {

namespace ex = kelvra::examples;

const char* const kUsage =
    "usage: solve_portfolio [--mu FILE] [--cov FILE] [--lambda L]\n"
    "                       [--lower L[,L...]] [--upper U[,U...]]\n"
    "Solves min (L/2) x'Sx - mu'x subject to sum(x) = 1 and lower <= x <= "
    "upper\n"
    "with Ipopt. Defaults: data/DowJones30/{mu,cov}.csv, L = 2, bounds 0 and "
    "1.\n"
    "A bound is one value for every asset or one value per asset.\n";

struct Options {
  std::string mu = ex::kSampleMu;
  std::string cov = ex::kSampleCov;
  double lambda = 2.0;
  std::vector<double> lower{0.0};
  std::vector<double> upper{1.0};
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
    } else if (flag == "--cov") {
      o.cov = value;
    } else if (flag == "--lambda") {
      o.lambda = ex::parse_number(flag, value);
      if (!std::isfinite(o.lambda))
        throw std::invalid_argument("--lambda needs a finite number");
    } else if (flag == "--lower") {
      o.lower = ex::parse_list(flag, value);
    } else if (flag == "--upper") {
      o.upper = ex::parse_list(flag, value);
    } else {
      throw std::invalid_argument("unknown option " + flag);
    }
  }
  return o;
}

int run(const Options& o) {
  const std::vector<double> mu = kelvra::io::read_csv(o.mu);
  const std::vector<double> sigma = kelvra::io::read_csv(o.cov);
  const std::size_t n = mu.size();
  if (n == 0 || sigma.size() != n * n) {
    std::cerr << "solve_portfolio: " << o.cov << " holds " << sigma.size()
              << " values, but the " << n << " returns in " << o.mu << " need "
              << n * n << '\n';
    return 1;
  }
  const Eigen::VectorXd lower = ex::per_asset("--lower", o.lower, n);
  const Eigen::VectorXd upper = ex::per_asset("--upper", o.upper, n);

  // [snippet:solve]
  // The solver's smart pointer owns the problem; the object keeps the result.
  Ipopt::SmartPtr<kelvra::MeanVariance> problem =
      new kelvra::MeanVariance(mu, sigma, o.lambda);
  problem->setBoundedConstraint(lower, upper);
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
  const std::vector<std::string> names = ex::tickers(o.mu, n);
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
  return ex::run_main("solve_portfolio", kUsage, argc, argv, parse_options,
                      run);
}
