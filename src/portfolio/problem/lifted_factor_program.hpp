// A program of the engine's factor path as a dense program in n + k (+ n)
// variables, for the searches that run on dense programs: y = Bᵀx as k
// equality rows makes ½xᵀ(diag(d) + B F Bᵀ)x = ½xᵀdiag(d)x + ½yᵀF y, so
// that Q is diag(d) ⊕ F and no n×n product of the factors is formed.
#ifndef KELVRA_PORTFOLIO_LIFTED_FACTOR_PROGRAM_HPP
#define KELVRA_PORTFOLIO_LIFTED_FACTOR_PROGRAM_HPP

#include <Eigen/Dense>
#include <kelvra/qp/factor_qp.hpp>
#include <kelvra/qp/program.hpp>

#include "portfolio/problem/quadratic_constraint.hpp"

namespace kelvra::portfolio::detail {

// The variables beyond the n weights of the lifted program: the k factor
// exposures y, then, with an ‖x − x⁰‖₁ limit, n trade variables t ≥ |x − x⁰|.
Eigen::Index lifted_extra_variables(Eigen::Index assets, Eigen::Index factors,
                                    bool l1Limit);

// minimise ½xᵀdiag(d)x + ½yᵀF y + cᵀx over (x, y, t) subject to the
// program's rows and bounds on x, Bᵀx − y = 0, and with its limit
// x − t ≤ x⁰, x + t ≥ x⁰, Σt ≤ τ, t ≥ 0; the weights come first. The
// program's shapes must agree (qp::solve_factor_qp's).
qp::QuadraticProgram lifted_factor_program(
    const qp::FactorQuadraticProgram& program);

// A cap (x − b)ᵀ(diag(d) + B F Bᵀ)(x − b) ≤ limit over the `variables` of
// a lifted program (the weights, then the k exposures y): on its rows
// y = Bᵀx it is (v − c)ᵀP(v − c) ≤ limit with P = diag(d) ⊕ F ⊕ 0 and
// c = (b, Bᵀb, 0). An empty `benchmark` is b = 0 (a volatility cap).
QuadraticConstraint lifted_risk_cap(const Eigen::VectorXd& d,
                                    const Eigen::MatrixXd& B,
                                    const Eigen::MatrixXd& F,
                                    Eigen::Index variables, double limit,
                                    const Eigen::VectorXd& benchmark = {});

// The lifted program homogenised in (v, κ) = κ·(x, y, t), κ ≥ 0 the last
// variable: minimise ½vᵀQv subject to aᵀ(κx) = scale (a: n values, the
// ratio's numerator; scale > 0), each row lo ≤ r·v ≤ hi as r·v − κlo ≥ 0
// and r·v − κhi ≤ 0 (one row r·v − κlo = 0 for an equality), each bound of
// v other than 0 and ±infinity as such a row; the maximum-ratio program of
// formulation.hpp's ratio_program on the lifted variables.
qp::QuadraticProgram homogenised_program(const qp::QuadraticProgram& lifted,
                                         const Eigen::VectorXd& numerator,
                                         double scale);

}  // namespace kelvra::portfolio::detail

#endif  // KELVRA_PORTFOLIO_LIFTED_FACTOR_PROGRAM_HPP
