// First-order optimality of a weight vector for
//   minimise (λ/2)·xᵀΣx − μᵀx  subject to  Σᵢxᵢ = 1,  l ≤ x ≤ u,
// computed from the problem data alone, never from a solver's multipliers.
#ifndef KELVRA_TESTS_KKT_HPP
#define KELVRA_TESTS_KKT_HPP

#include <Eigen/Dense>
#include <algorithm>
#include <cmath>
#include <vector>

namespace kelvra::testing {

inline Eigen::MatrixXd as_matrix(const std::vector<double>& flat, int n) {
  return Eigen::Map<const Eigen::MatrixXd>(flat.data(), n, n);
}

inline double objective(const std::vector<double>& mu,
                        const std::vector<double>& sigma, double lambda,
                        const std::vector<double>& x) {
  const int n = static_cast<int>(mu.size());
  Eigen::Map<const Eigen::VectorXd> xv(x.data(), n), m(mu.data(), n);
  return 0.5 * lambda * xv.dot(as_matrix(sigma, n) * xv) - m.dot(xv);
}

// The stationarity residual of the bounded problem: with g = λΣx − μ, the
// smallest over ν of the largest violation of  gᵢ + ν = 0 (free xᵢ),
// gᵢ + ν ≥ 0 (xᵢ at its lower bound), gᵢ + ν ≤ 0 (xᵢ at its upper bound).
// A weight within `active` of a bound counts as on it.
inline double kkt_residual(const std::vector<double>& mu,
                           const std::vector<double>& sigma, double lambda,
                           const std::vector<double>& lower,
                           const std::vector<double>& upper,
                           const std::vector<double>& x, double active = 1e-7) {
  const int n = static_cast<int>(mu.size());
  Eigen::Map<const Eigen::VectorXd> xv(x.data(), n), m(mu.data(), n);
  const Eigen::VectorXd g = lambda * (as_matrix(sigma, n) * xv) - m;
  auto violation = [&](double nu) {
    double worst = 0.0;
    for (int i = 0; i < n; ++i) {
      const double r = g[i] + nu;
      const bool atLower = x[i] - lower[i] <= active;
      const bool atUpper = upper[i] - x[i] <= active;
      if (atLower && atUpper) continue;  // fixed weight: any multiplier
      if (atLower)
        worst = std::max(worst, -r);
      else if (atUpper)
        worst = std::max(worst, r);
      else
        worst = std::max(worst, std::abs(r));
    }
    return worst;
  };
  // violation(ν) is convex and piecewise linear: a ternary search finds it.
  double lo = -g.cwiseAbs().maxCoeff() - 1.0, hi = -lo;
  for (int it = 0; it < 300; ++it) {
    const double a = lo + (hi - lo) / 3, b = hi - (hi - lo) / 3;
    if (violation(a) <= violation(b))
      hi = b;
    else
      lo = a;
  }
  return violation(0.5 * (lo + hi));
}

}  // namespace kelvra::testing

#endif  // KELVRA_TESTS_KKT_HPP
