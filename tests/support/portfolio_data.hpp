// Problems for the portfolio layer's tests: random ones from a fixed seed
// and the sample data.
#ifndef KELVRA_TESTS_PORTFOLIO_DATA_HPP
#define KELVRA_TESTS_PORTFOLIO_DATA_HPP

#include <Eigen/Dense>
#include <algorithm>
#include <cmath>
#include <kelvra/portfolio/market_data/estimates.hpp>
#include <kelvra/portfolio/problem/problem.hpp>
#include <kelvra/portfolio/solve/status.hpp>
#include <ostream>
#include <random>
#include <string>
#include <vector>

namespace kelvra::portfolio {

// GoogleTest prints a status by its name.
inline void PrintTo(Status status, std::ostream* out) {
  *out << status_name(status);
}

}  // namespace kelvra::portfolio

namespace kelvra::testing {

// n assets named "A0", "A1", …: Σ = BBᵀ + 0.01·I with B normal, scaled by
// 0.1, and μ uniform in [0.02, 0.12].
inline portfolio::PortfolioProblem random_problem(Eigen::Index n,
                                                  unsigned seed) {
  std::mt19937 generator(seed);
  std::normal_distribution<double> normal(0.0, 0.1);
  std::uniform_real_distribution<double> uniform(0.02, 0.12);
  Eigen::MatrixXd B(n, n);
  for (Eigen::Index j = 0; j < n; ++j)
    for (Eigen::Index i = 0; i < n; ++i) B(i, j) = normal(generator);
  Eigen::MatrixXd sigma = B * B.transpose();
  sigma.diagonal().array() += 0.01;
  Eigen::VectorXd mu(n);
  for (Eigen::Index i = 0; i < n; ++i) mu[i] = uniform(generator);
  std::vector<std::string> names;
  for (Eigen::Index i = 0; i < n; ++i) names.push_back("A" + std::to_string(i));
  return portfolio::PortfolioProblem(names, mu, sigma);
}

// random_problem with asset i's returns scaled by 10^(2i/(n − 1)): the
// variances span four orders of magnitude.
inline portfolio::PortfolioProblem spread_problem(Eigen::Index n,
                                                  unsigned seed) {
  const portfolio::PortfolioProblem base = random_problem(n, seed);
  Eigen::VectorXd scale(n);
  for (Eigen::Index i = 0; i < n; ++i)
    scale[i] = std::pow(
        10.0, 2.0 * static_cast<double>(i) /
                  static_cast<double>(std::max<Eigen::Index>(n - 1, 1)));
  const Eigen::MatrixXd sigma =
      scale.asDiagonal() * base.sigma() * scale.asDiagonal();
  return portfolio::PortfolioProblem(base.names(), base.mu(), sigma);
}

// The 30 Dow Jones stocks: daily mean and sample covariance of returns.
inline portfolio::PortfolioProblem dow_jones() {
  const portfolio::Estimates e =
      portfolio::read_estimates(KELVRA_DATA_DIR "/DowJones30/mu.csv",
                                KELVRA_DATA_DIR "/DowJones30/cov.csv",
                                KELVRA_DATA_DIR "/DowJones30/assets.txt");
  return portfolio::PortfolioProblem(e.names, e.mu, e.sigma);
}

}  // namespace kelvra::testing

#endif  // KELVRA_TESTS_PORTFOLIO_DATA_HPP
