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

// Σ held densely: products, and Newton steps through the Cholesky factor
// of Σ + diag(h).
class DenseCovariance {
 public:
  explicit DenseCovariance(const Eigen::MatrixXd& sigma) : sigma_(sigma) {}
  Eigen::VectorXd diagonal() const { return sigma_.diagonal(); }
  Eigen::VectorXd times(const Eigen::VectorXd& v) const { return sigma_ * v; }
  // (Σ + diag(h))⁻¹·g, or false when the factorisation fails.
  bool solve_shifted(const Eigen::VectorXd& h, Eigen::VectorXd& g) {
    hessian_ = sigma_;
    hessian_.diagonal() += h;
    if (!linalg::cholesky_in_place(hessian_)) return false;
    hessian_.triangularView<Eigen::Lower>().solveInPlace(g);
    hessian_.triangularView<Eigen::Lower>().transpose().solveInPlace(g);
    return true;
  }

 private:
  const Eigen::MatrixXd& sigma_;
  Eigen::MatrixXd hessian_;
};

// Σ = V Vᵀ + diag(D) with V = B·L, L a square root of F from its
// eigenvalues (those ≤ 0 left out): Newton steps by the Woodbury identity,
// (diag(e) + V Vᵀ)⁻¹ = E⁻¹ − E⁻¹V (I + VᵀE⁻¹V)⁻¹ VᵀE⁻¹ with e = D + h > 0.
class FactorCovariance {
 public:
  explicit FactorCovariance(const FactorModel& model)
      : specific_(model.specificVariance()) {
    const Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> eigen(
        model.factorCovariance());
    Eigen::Index kept = 0;
    Eigen::MatrixXd root(model.factorCovariance().rows(), 0);
    if (eigen.info() == Eigen::Success) {
      for (Eigen::Index j = 0; j < eigen.eigenvalues().size(); ++j)
        kept += eigen.eigenvalues()[j] > 0;
      root = eigen.eigenvectors().rightCols(kept) *
             eigen.eigenvalues().tail(kept).cwiseSqrt().asDiagonal();
    }
    v_ = model.loadings() * root;
  }
  Eigen::VectorXd diagonal() const {
    return specific_ + v_.rowwise().squaredNorm();
  }
  Eigen::VectorXd times(const Eigen::VectorXd& x) const {
    return specific_.cwiseProduct(x) + v_ * (v_.transpose() * x);
  }
  bool solve_shifted(const Eigen::VectorXd& h, Eigen::VectorXd& g) const {
    const Eigen::VectorXd inverse = (specific_ + h).cwiseInverse();
    if (!inverse.allFinite()) return false;
    const Eigen::MatrixXd scaled = inverse.asDiagonal() * v_;
    Eigen::MatrixXd capacitance = v_.transpose() * scaled;
    capacitance.diagonal().array() += 1.0;
    const Eigen::LLT<Eigen::MatrixXd> llt(capacitance);
    if (llt.info() != Eigen::Success) return false;
    const Eigen::VectorXd first = inverse.cwiseProduct(g);
    g = first - scaled * llt.solve(v_.transpose() * first);
    return g.allFinite();
  }

 private:
  Eigen::VectorXd specific_;
  Eigen::MatrixXd v_;
};

template <class Covariance>
RiskParityAnswer newton(Covariance& sigma, const Eigen::VectorXd& b) {
  using Outcome = RiskParityAnswer::Outcome;
  int iterations = 0;
  Eigen::VectorXd y = b.cwiseQuotient(sigma.diagonal()).cwiseSqrt();
  const auto answer = [&](Outcome outcome) {
    return RiskParityAnswer{outcome, y / y.sum(), iterations};
  };
  // On the ray s·y, f is least where s²·yᵀΣy = Σb = 1; without variance on
  // the ray (a hedged book) f falls without end.
  const double variance = y.dot(sigma.times(y));
  if (!(variance > 0 && std::isfinite(variance)))
    return answer(Outcome::stalled);
  y /= std::sqrt(variance);
  Eigen::VectorXd sigmaY = sigma.times(y);
  while (!(residual(y, sigmaY, b) <= kResidual)) {
    if (iterations == kMostIterations) return answer(Outcome::iteration_limit);
    ++iterations;
    const Eigen::VectorXd gradient = sigmaY - b.cwiseQuotient(y);
    Eigen::VectorXd d = -gradient;
    if (!sigma.solve_shifted(b.cwiseQuotient(y.cwiseProduct(y)), d))
      return answer(Outcome::stalled);
    const double slope = gradient.dot(d);
    if (!(slope < 0)) return answer(Outcome::stalled);
    if (-0.5 * slope <= kDecrement) break;
    const Eigen::VectorXd sigmaD = sigma.times(d);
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
    sigmaY = sigma.times(y);
  }
  return answer(Outcome::converged);
}

}  // namespace

Eigen::VectorXd risk_contributions(const Eigen::VectorXd& x,
                                   const Eigen::VectorXd& sigmaX) {
  return x.cwiseProduct(sigmaX) / x.dot(sigmaX);
}

RiskParityAnswer risk_parity_newton(const Eigen::MatrixXd& sigma,
                                    const Eigen::VectorXd& budgets) {
  DenseCovariance dense(sigma);
  return newton(dense, budgets);
}

RiskParityAnswer risk_parity_newton(const FactorModel& model,
                                    const Eigen::VectorXd& budgets) {
  FactorCovariance factor(model);
  return newton(factor, budgets);
}

}  // namespace kelvra::portfolio::detail
