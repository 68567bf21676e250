// Asset names and expected returns for the seeded factor-model tests.
#ifndef KELVRA_TESTS_SEEDED_NAMES_HPP
#define KELVRA_TESTS_SEEDED_NAMES_HPP

#include <Eigen/Dense>
#include <random>
#include <string>
#include <vector>

namespace kelvra::testing {

// "A0", "A1", …, "A(n−1)".
inline std::vector<std::string> names(Eigen::Index n) {
  std::vector<std::string> out;
  for (Eigen::Index i = 0; i < n; ++i) out.push_back("A" + std::to_string(i));
  return out;
}

// n returns uniform in [0.02, 0.15], drawn from seed + 1000 so that they
// are independent of a model drawn from the seed itself.
inline Eigen::VectorXd seeded_mu(Eigen::Index n, unsigned seed) {
  std::mt19937 rng(seed + 1000);
  std::uniform_real_distribution<double> uniform(0.02, 0.15);
  return Eigen::VectorXd::NullaryExpr(n, [&] { return uniform(rng); });
}

}  // namespace kelvra::testing

#endif  // KELVRA_TESTS_SEEDED_NAMES_HPP
