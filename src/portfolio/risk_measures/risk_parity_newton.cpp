#include "portfolio/risk_measures/risk_parity_newton.hpp"

#include <cmath>

#include "linalg/cholesky.hpp"

namespace kelvra::portfolio::detail {
namespace {

constexpr int kMostIterations = 100;
constexpr double kResidual = 1e-13;
// Half the squared Newton decrement estimates f's distance to its minimum;
// below this f (of size 1) cannot fall further in doubles.
constexpr double kDecrement = 1e-26;
constexpr double kArmijo = 1e-4;
constexpr int kMostHalvings = 60;

double residual(const Eigen::VectorXd& y, const Eigen::VectorXd& sigmaY,
                const Eigen::VectorXd& b) {
  return (y.cwiseProduct(sigmaY) - b).cwiseAbs().maxCoeff();
}

// f(y + t·d) − f(y), without the cancellation of subtracting two values of f.
double decrease(const Eigen::VectorXd& y, const Eigen::VectorXd& d,
                const Eigen::VectorXd& b, double ySigmaD, double dSigmaD,
                double t) {
  double logs = 0.0;
  for (Eigen::Index i = 0; i < y.size(); ++i)
    logs += b(i) * std::log1p(t * d(i) / y(i));
  return t * ySigmaD + 0.5 * t * t * dSigmaD - logs;
}

}  // namespace

Eigen::VectorXd risk_contributions(const Eigen::MatrixXd& sigma,
                                   const Eigen::VectorXd& x) {
  const Eigen::VectorXd sigmaX = sigma * x;
  return x.cwiseProduct(sigmaX) / x.dot(sigmaX);
}

RiskParityAnswer risk_parity_newton(const Eigen::MatrixXd& sigma,
                                    const Eigen::VectorXd& b) {
  using Outcome = RiskParityAnswer::Outcome;
  int iterations = 0;
  Eigen::VectorXd y = b.cwiseQuotient(sigma.diagonal()).cwiseSqrt();
  const auto answer = [&](Outcome outcome) {
    return RiskParityAnswer{outcome, y / y.sum(), iterations};
  };
  // On the ray s·y, f is least where s²·yᵀΣy = Σb = 1; without variance on
  // the ray (a hedged book) f falls without end.
  const double variance = y.dot(sigma * y);
  if (!(variance > 0 && std::isfinite(variance)))
    return answer(Outcome::stalled);
  y /= std::sqrt(variance);
  Eigen::VectorXd sigmaY = sigma * y;
  Eigen::MatrixXd hessian;
  while (!(residual(y, sigmaY, b) <= kResidual)) {
    if (iterations == kMostIterations) return answer(Outcome::iteration_limit);
    ++iterations;
    const Eigen::VectorXd gradient = sigmaY - b.cwiseQuotient(y);
    hessian = sigma;
    hessian.diagonal() += b.cwiseQuotient(y.cwiseProduct(y));
    if (!linalg::cholesky_in_place(hessian)) return answer(Outcome::stalled);
    Eigen::VectorXd d = -gradient;
    hessian.triangularView<Eigen::Lower>().solveInPlace(d);
    hessian.triangularView<Eigen::Lower>().transpose().solveInPlace(d);
    const double slope = gradient.dot(d);
    if (!(slope < 0)) return answer(Outcome::stalled);
    if (-0.5 * slope <= kDecrement) break;
    const Eigen::VectorXd sigmaD = sigma * d;
    const double ySigmaD = y.dot(sigmaD);
    const double dSigmaD = d.dot(sigmaD);
    double t = 1.0;
    // y stays positive, and f falls by a share of what the slope promises.
    for (int h = 0;; ++h, t *= 0.5) {
      if (h == kMostHalvings) return answer(Outcome::stalled);
      if (((y + t * d).array() <= 0).any()) continue;
      if (decrease(y, d, b, ySigmaD, dSigmaD, t) <= kArmijo * t * slope) break;
    }
    y += t * d;
    sigmaY = sigma * y;
  }
  return answer(Outcome::converged);
}

}  // namespace kelvra::portfolio::detail
