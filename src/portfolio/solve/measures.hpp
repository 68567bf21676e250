// Figures measured from an answer itself, whatever the solver said: how far
// the weights miss the constraints and how far the point is from meeting the
// optimality conditions of the program it solves.
#ifndef KELVRA_PORTFOLIO_MEASURES_HPP
#define KELVRA_PORTFOLIO_MEASURES_HPP

#include <Eigen/Dense>
#include <kelvra/portfolio/problem/problem.hpp>
#include <kelvra/qp/program.hpp>

#include "portfolio/backends/backend.hpp"

namespace kelvra::portfolio::detail {

// |Σx − b|.
double budget_residual(const PortfolioProblem& problem,
                       const Eigen::VectorXd& weights);

// The largest amount by which the weights exceed a bound, a group limit,
// the turnover, leverage or tracking-error limit; 0 when every one holds.
double max_violation(const PortfolioProblem& problem,
                     const Eigen::VectorXd& weights);

// How far a point v is from optimal for the program (and the cap
// vᵀPv ≤ limit, when given), with multipliers of the right signs on the
// constraints active at v and 0 on the others, chosen by a few least-squares
// passes to make the stationarity residual small; where several choices
// meet stationarity (more constraints near their bounds than bind), the one
// of the smallest gap that leaving constraints out finds.
struct KktMeasure {
  // ‖∇f(v) − Σⱼ yⱼ∇cⱼ(v) − z‖∞ / ‖∇f(v)‖∞.
  double stationarity;
  // Σ |multiplier|·(distance to its bound) / (|vᵀQv| + |cᵀv|): for a convex
  // program, a bound on how far f(v) is above the optimum, relative.
  double gap;
};
// `candidate`, when not empty, holds a solver's multipliers of the m rows:
// checked first by the same formulas (signs clipped, 0 on inactive rows),
// and taken when it meets the layer's tolerances; otherwise the fit decides.
// cap may be null. Throws only std::bad_alloc.
KktMeasure kkt_residual(const qp::QuadraticProgram& program,
                        const Eigen::VectorXd& v,
                        const QuadraticConstraint* cap,
                        const Eigen::VectorXd& candidate = {});

// What stationarity leaves at v under the given row multipliers (m values,
// each clipped to its row's sign, 0 on rows not counted active) and the
// bounds' multipliers they leave, unscaled: kkt_residual's check of a
// solver's candidate, for a caller that measures a larger program through
// this one. Throws std::invalid_argument when rowMultipliers is not m
// values.
struct CandidateResidual {
  Eigen::VectorXd residual;     // per variable
  Eigen::VectorXd multipliers;  // per row, as used
  double gap;                   // Σ |multiplier|·(distance to its bound)
};
CandidateResidual candidate_residual(const qp::QuadraticProgram& program,
                                     const Eigen::VectorXd& v,
                                     const Eigen::VectorXd& rowMultipliers);

}  // namespace kelvra::portfolio::detail

#endif  // KELVRA_PORTFOLIO_MEASURES_HPP
