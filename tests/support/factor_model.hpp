// Seeded synthetic portfolio data shared by tests and benchmarks.
#ifndef KELVRA_TESTS_FACTOR_MODEL_HPP
#define KELVRA_TESTS_FACTOR_MODEL_HPP

#include <cstdint>
#include <random>
#include <vector>

namespace kelvra::testing {

struct Portfolio {
  std::vector<double> mu;     // n expected daily returns
  std::vector<double> sigma;  // n×n covariance, flat (symmetric)
};

// Σ = BBᵀ + D with k factors: positive definite and of daily-return size
// (variances around 1e-4, returns around 1e-3), like real equity data.
inline Portfolio factor_model(int n, std::uint64_t seed, int factors = 5) {
  std::mt19937_64 rng(seed);
  std::normal_distribution<double> loading(0.0, 0.006);
  std::uniform_real_distribution<double> specific(5e-5, 2e-4);
  std::normal_distribution<double> drift(5e-4, 5e-4);
  std::vector<double> b(static_cast<std::size_t>(n) * factors);
  for (double& v : b) v = loading(rng);
  Portfolio p;
  p.mu.resize(n);
  for (double& m : p.mu) m = drift(rng);
  p.sigma.assign(static_cast<std::size_t>(n) * n, 0.0);
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j <= i; ++j) {
      double s = 0.0;
      for (int f = 0; f < factors; ++f)
        s += b[i * factors + f] * b[j * factors + f];
      p.sigma[static_cast<std::size_t>(i) * n + j] = s;
      p.sigma[static_cast<std::size_t>(j) * n + i] = s;
    }
    p.sigma[static_cast<std::size_t>(i) * n + i] += specific(rng);
  }
  return p;
}

}  // namespace kelvra::testing

#endif  // KELVRA_TESTS_FACTOR_MODEL_HPP
