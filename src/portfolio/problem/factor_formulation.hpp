// The objectives of a PortfolioProblem in factor form as the programs of
// the engine's factor path: Q = factor·(B F Bᵀ + D) + 2γI kept as its
// diagonal and B, F, and the turnover limit as ‖x − x⁰‖₁ ≤ τ, so that no
// n×n matrix and no 2n turnover rows are formed.
#ifndef KELVRA_PORTFOLIO_FACTOR_FORMULATION_HPP
#define KELVRA_PORTFOLIO_FACTOR_FORMULATION_HPP

#include <Eigen/Dense>
#include <kelvra/portfolio/problem/problem.hpp>
#include <kelvra/qp/factor_qp.hpp>

namespace kelvra::portfolio::detail {

// minimise ½xᵀ(factor·Σ + 2γI)x + cᵀx over the problem's bounds, budget,
// groups and turnover as effective_limits states them. The problem must
// have a factor model.
qp::FactorQuadraticProgram factor_constrained_program(
    const PortfolioProblem& problem, double factor, const Eigen::VectorXd& c);

// (λ/2)·xᵀΣx − μᵀx + γ‖x‖².
qp::FactorQuadraticProgram factor_utility_program(
    const PortfolioProblem& problem, double riskAversion);
// xᵀΣx + γ‖x‖²; with a target, the floor μᵀx ≥ r as the last row.
qp::FactorQuadraticProgram factor_variance_program(
    const PortfolioProblem& problem);
qp::FactorQuadraticProgram factor_target_return_program(
    const PortfolioProblem& problem, double targetReturn);
// (x − b)ᵀΣ(x − b) + γ‖x‖² against the problem's benchmark b, less its
// constant bᵀΣb.
qp::FactorQuadraticProgram factor_tracking_error_program(
    const PortfolioProblem& problem);
// ½λ·xᵀ(Σ + γI)x − aᵀx: the program whose conditions the best ratio
// aᵀx/√(xᵀ(Σ + γI)x) meets at λ = aᵀx/xᵀ(Σ + γI)x.
qp::FactorQuadraticProgram factor_ratio_program(
    const PortfolioProblem& problem, const Eigen::VectorXd& numerator,
    double lambda);

}  // namespace kelvra::portfolio::detail

#endif  // KELVRA_PORTFOLIO_FACTOR_FORMULATION_HPP
