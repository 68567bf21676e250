// The long-only efficient frontier: one MeanVariance solve through Ipopt per
// risk aversion λ, swept from the minimum-variance end to the highest-return
// asset. Shared by the efficient_frontier example and its test.
#ifndef KELVRA_EXAMPLES_FRONTIER_HPP
#define KELVRA_EXAMPLES_FRONTIER_HPP

#include <Eigen/Dense>
#include <IpIpoptApplication.hpp>
#include <algorithm>
#include <cmath>
#include <kelvra/meanvariance.hpp>
#include <limits>
#include <stdexcept>
#include <vector>

namespace kelvra::examples {

// One solved portfolio of the frontier.
struct FrontierPoint {
  double lambda;
  double expectedReturn;  // μᵀx
  double volatility;      // √(xᵀΣx)
  double objective;       // as the solver reported it
  Ipopt::ApplicationReturnStatus status;
  std::vector<double> weights;
};

struct LambdaRange {
  double low;
  double high;
};

// How far (Euclidean norm) the weights at default_lambda_range().high may
// lie from the minimum-variance weights.
constexpr double kMinVarianceReach = 1e-3;

// The covariance as a matrix; Σ is symmetric, so the reading order of the
// n·n values does not matter.
inline Eigen::MatrixXd covariance_matrix(const std::vector<double>& sigma,
                                         Eigen::Index n) {
  return Eigen::Map<const Eigen::MatrixXd>(sigma.data(), n, n);
}

// The largest λ at which putting everything in the best asset k is optimal.
// eₖ satisfies the KKT conditions exactly when λΣₖₖ − μₖ ≤ λΣᵢₖ − μᵢ for every
// i, i.e. for λ up to minᵢ (μₖ − μᵢ)/(Σₖₖ − Σᵢₖ) over the i with Σₖₖ > Σᵢₖ
// (infinity when there is none).
inline double corner_lambda(const Eigen::VectorXd& mu,
                            const Eigen::MatrixXd& s) {
  Eigen::Index k = 0;
  const double best = mu.maxCoeff(&k);
  double corner = std::numeric_limits<double>::infinity();
  for (Eigen::Index i = 0; i < mu.size(); ++i)
    if (s(k, k) > s(i, k))
      corner = std::min(corner, (best - mu[i]) / (s(k, k) - s(i, k)));
  return corner;
}

// A λ range on which the long-only frontier runs from the highest-return
// asset to the minimum-variance portfolio; sigma holds n·n values. With
// other bounds the high end still holds (the argument below works in any
// box), while the low end may stop short of the highest-return portfolio.
// Throws std::invalid_argument for a shorter sigma, std::domain_error when the
// data give no such range (Σ singular to working precision, two assets sharing
// the highest return, or a frontier of a single point).
//
// Low end: half of corner_lambda, safely on the all-in corner.
// High end: f is λ·eig_min(Σ)-strongly convex, so comparing f at the
// minimum-variance weights x_mv with f at the optimum x_λ gives
// ‖x_λ − x_mv‖₂ ≤ 2‖μ − μ̄·1‖₂ / (λ·eig_min(Σ)); the range ends where that
// bound equals kMinVarianceReach.
inline LambdaRange default_lambda_range(const std::vector<double>& mu,
                                        const std::vector<double>& sigma) {
  const Eigen::Index n = static_cast<Eigen::Index>(mu.size());
  if (sigma.size() < mu.size() * mu.size())
    throw std::invalid_argument(
        "default_lambda_range: covariance has fewer than n*n values");
  const Eigen::VectorXd m = Eigen::Map<const Eigen::VectorXd>(mu.data(), n);
  const Eigen::MatrixXd s = covariance_matrix(sigma, n);
  const Eigen::VectorXd eig =
      n > 0 ? Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd>(
                  s, Eigen::EigenvaluesOnly)
                  .eigenvalues()
            : Eigen::VectorXd::Zero(1);
  const double spread = (m.array() - m.mean()).matrix().norm();
  const LambdaRange range{n > 0 ? corner_lambda(m, s) / 2 : 0.0,
                          2 * spread / (kMinVarianceReach * eig[0])};
  if (!(eig[0] > 1e-12 * eig[eig.size() - 1] && range.low > 0 &&
        range.low < range.high && std::isfinite(range.high)))
    throw std::domain_error(
        "default_lambda_range: these data span no frontier (singular "
        "covariance, a tie for the highest return, or a single point)");
  return range;
}

// count values from `from` to `to` with a constant ratio (count 1: {from}).
// Both ends must be positive.
inline std::vector<double> log_spaced(double from, double to, int count) {
  std::vector<double> values;
  for (int i = 0; i < count; ++i)
    values.push_back(count == 1
                         ? from
                         : from * std::pow(to / from, double(i) / (count - 1)));
  return values;
}

// μᵀx and √(xᵀΣx) of the weights, filled into the point.
inline void set_moments(FrontierPoint& point, const std::vector<double>& mu,
                        const std::vector<double>& sigma) {
  const Eigen::Index n = static_cast<Eigen::Index>(mu.size());
  const Eigen::Map<const Eigen::VectorXd> x(point.weights.data(), n);
  point.expectedReturn = Eigen::Map<const Eigen::VectorXd>(mu.data(), n).dot(x);
  point.volatility = std::sqrt(x.dot(covariance_matrix(sigma, n) * x));
}

// Solves the problem with bounds lower ≤ x ≤ upper (n values each) once per
// λ, each with its own MeanVariance object, through the caller's initialised
// application (see make_portfolio_solver). Points come back in the order of
// the lambdas. Throws what MeanVariance's constructor throws for a short
// covariance.
inline std::vector<FrontierPoint> solve_frontier(
    Ipopt::IpoptApplication& app, const std::vector<double>& mu,
    const std::vector<double>& sigma, const std::vector<double>& lambdas,
    const Eigen::VectorXd& lower, const Eigen::VectorXd& upper) {
  std::vector<FrontierPoint> points;
  for (double lambda : lambdas) {
    Ipopt::SmartPtr<MeanVariance> problem = new MeanVariance(mu, sigma, lambda);
    problem->setBoundedConstraint(lower, upper);
    FrontierPoint point{lambda, 0.0, 0.0, 0.0, app.OptimizeTNLP(problem), {}};
    point.objective = problem->objectiveValue();
    point.weights = problem->weights();
    set_moments(point, mu, sigma);
    points.push_back(point);
  }
  return points;
}

}  // namespace kelvra::examples

#endif  // KELVRA_EXAMPLES_FRONTIER_HPP
