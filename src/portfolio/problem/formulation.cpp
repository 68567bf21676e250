#include "portfolio/problem/formulation.hpp"

#include <cmath>
#include <limits>
#include <vector>

namespace kelvra::portfolio::detail {
namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();

// Rows gathered one at a time, then laid out as the program's A.
struct Rows {
  std::vector<Eigen::VectorXd> coefficients;
  std::vector<double> lower;
  std::vector<double> upper;

  void add(Eigen::VectorXd a, double lo, double hi) {
    coefficients.push_back(std::move(a));
    lower.push_back(lo);
    upper.push_back(hi);
  }
  void into(qp::QuadraticProgram& program, Eigen::Index variables) const {
    const auto m = static_cast<Eigen::Index>(coefficients.size());
    program.A.resize(m, variables);
    program.rowLower.resize(m);
    program.rowUpper.resize(m);
    for (Eigen::Index r = 0; r < m; ++r) {
      const auto k = static_cast<std::size_t>(r);
      program.A.row(r) = coefficients[k].transpose();
      program.rowLower[r] = lower[k];
      program.rowUpper[r] = upper[k];
    }
  }
};

Eigen::Index variable_count(const PortfolioProblem& problem) {
  return problem.hasTurnover() ? 2 * problem.size() : problem.size();
}

// factor·Σ + 2γI, the weights' block of Q: ½xᵀ(2γI)x = γ‖x‖².
Eigen::MatrixXd with_penalty(const PortfolioProblem& problem, double factor) {
  Eigen::MatrixXd Q = factor * problem.sigma();
  Q.diagonal().array() += 2 * problem.l2Penalty();
  return Q;
}

// Budget, groups and turnover over x (and t); κ-free.
void add_linear_rows(const PortfolioProblem& problem, Eigen::Index variables,
                     Rows& rows) {
  const Eigen::Index n = problem.size();
  Eigen::VectorXd budget = Eigen::VectorXd::Zero(variables);
  budget.head(n).setOnes();
  rows.add(budget, problem.budget(), problem.budget());
  for (std::size_t g = 0; g < problem.groups().size(); ++g) {
    Eigen::VectorXd a = Eigen::VectorXd::Zero(variables);
    for (Eigen::Index i : problem.groupMembers()[g]) a[i] = 1;
    rows.add(a, problem.groups()[g].lower, problem.groups()[g].upper);
  }
  if (!problem.hasTurnover()) return;
  // tᵢ ≥ xᵢ − x⁰ᵢ and tᵢ ≥ x⁰ᵢ − xᵢ, Σt ≤ τ.
  const Eigen::VectorXd& current = problem.currentWeights();
  for (Eigen::Index i = 0; i < n; ++i) {
    Eigen::VectorXd a = Eigen::VectorXd::Zero(variables);
    a[i] = 1;
    a[n + i] = -1;
    rows.add(a, -kInfinity, current[i]);
    a[n + i] = 1;
    rows.add(a, current[i], kInfinity);
  }
  Eigen::VectorXd total = Eigen::VectorXd::Zero(variables);
  total.segment(n, n).setOnes();
  rows.add(total, -kInfinity, problem.turnoverLimit());
}

// The bounds of x and t; κ's, when there is one, are set by the caller.
void set_bounds(const PortfolioProblem& problem, qp::QuadraticProgram& program) {
  const Eigen::Index n = problem.size();
  const Eigen::Index variables = program.c.size();
  program.lower = Eigen::VectorXd::Zero(variables);
  program.upper = Eigen::VectorXd::Constant(variables, kInfinity);
  program.lower.head(n) = problem.lower();
  program.upper.head(n) = problem.upper();
}

// Whether xᵢ ≤ uᵢ follows from the budget and the other lower bounds
// (xᵢ = b − Σ_{j≠i} xⱼ ≤ b − Σ_{j≠i} lⱼ), so that its row can be left out.
bool upper_bound_implied(const PortfolioProblem& problem, Eigen::Index i) {
  const double othersLower = problem.lower().sum() - problem.lower()[i];
  return std::isfinite(othersLower) &&
         problem.upper()[i] >= problem.budget() - othersLower;
}

}  // namespace

qp::QuadraticProgram constrained_program(const PortfolioProblem& problem,
                                     Eigen::MatrixXd Q,
                                     const Eigen::VectorXd& c) {
  const Eigen::Index n = problem.size();
  const Eigen::Index variables = variable_count(problem);
  qp::QuadraticProgram program;
  // Without turnover variables Q is the program's own (moved, not copied:
  // at 1000 assets each copy of Q cost 0.5% of the solve).
  if (variables == n) {
    program.Q = std::move(Q);
  } else {
    program.Q = Eigen::MatrixXd::Zero(variables, variables);
    program.Q.topLeftCorner(n, n) = Q;
  }
  program.c = Eigen::VectorXd::Zero(variables);
  program.c.head(n) = c;
  Rows rows;
  add_linear_rows(problem, variables, rows);
  rows.into(program, variables);
  set_bounds(problem, program);
  return program;
}

qp::QuadraticProgram utility_program(const PortfolioProblem& problem,
                                 double riskAversion) {
  return constrained_program(problem, with_penalty(problem, riskAversion),
                             -problem.mu());
}

qp::QuadraticProgram variance_program(const PortfolioProblem& problem) {
  return constrained_program(problem, with_penalty(problem, 2),
                             Eigen::VectorXd::Zero(problem.size()));
}

qp::QuadraticProgram target_return_program(const PortfolioProblem& problem,
                                       double targetReturn) {
  qp::QuadraticProgram program = variance_program(problem);
  const Eigen::Index m = program.rowCount();
  program.A.conservativeResize(m + 1, Eigen::NoChange);
  program.A.row(m).setZero();
  program.A.row(m).head(problem.size()) = problem.mu().transpose();
  program.rowLower.conservativeResize(m + 1);
  program.rowUpper.conservativeResize(m + 1);
  program.rowLower[m] = targetReturn;
  program.rowUpper[m] = targetReturn;
  return program;
}

qp::QuadraticProgram return_program(const PortfolioProblem& problem) {
  return constrained_program(problem, with_penalty(problem, 0), -problem.mu());
}

QuadraticConstraint volatility_cap(const PortfolioProblem& problem,
                                   double volatility) {
  const Eigen::Index n = problem.size();
  const Eigen::Index variables = variable_count(problem);
  QuadraticConstraint cap{Eigen::MatrixXd::Zero(variables, variables),
                          volatility * volatility};
  cap.P.topLeftCorner(n, n) = problem.sigma();
  return cap;
}

qp::QuadraticProgram sharpe_program(const PortfolioProblem& problem,
                                double riskFree, double excessScale) {
  const Eigen::Index n = problem.size();
  const Eigen::Index variables = variable_count(problem) + 1;
  const Eigen::Index kappa = variables - 1;
  qp::QuadraticProgram program;
  program.Q = Eigen::MatrixXd::Zero(variables, variables);
  program.Q.topLeftCorner(n, n) = with_penalty(problem, 2);
  program.c = Eigen::VectorXd::Zero(variables);

  Rows rows;
  // The rows of x scaled along: each right-hand side moves onto κ. Rows
  // with two finite sides become two rows, each with its own κ coefficient.
  Rows linear;
  add_linear_rows(problem, variables, linear);
  for (std::size_t r = 0; r < linear.coefficients.size(); ++r) {
    const double lo = linear.lower[r];
    const double hi = linear.upper[r];
    Eigen::VectorXd a = linear.coefficients[r];
    if (lo == hi) {
      a[kappa] = -lo;
      rows.add(a, 0, 0);
      continue;
    }
    if (std::isfinite(lo)) {
      a[kappa] = -lo;
      rows.add(a, 0, kInfinity);
    }
    if (std::isfinite(hi)) {
      a[kappa] = -hi;
      rows.add(a, -kInfinity, 0);
    }
  }
  Eigen::VectorXd excess = Eigen::VectorXd::Zero(variables);
  excess.head(n) = problem.mu().array() - riskFree;
  rows.add(excess, excessScale, excessScale);

  program.lower = Eigen::VectorXd::Zero(variables);
  program.upper = Eigen::VectorXd::Constant(variables, kInfinity);
  program.lower.head(n).setConstant(-kInfinity);
  program.upper.head(n).setConstant(kInfinity);
  // Bounds 0 and ±infinity stay bounds of y; the others become rows
  // yᵢ − lᵢκ ≥ 0 and yᵢ − uᵢκ ≤ 0, unless the budget already implies them.
  for (Eigen::Index i = 0; i < n; ++i) {
    const double lo = problem.lower()[i];
    const double hi = problem.upper()[i];
    Eigen::VectorXd a = Eigen::VectorXd::Zero(variables);
    a[i] = 1;
    if (lo == 0) {
      program.lower[i] = 0;
    } else if (std::isfinite(lo)) {
      a[kappa] = -lo;
      rows.add(a, 0, kInfinity);
    }
    if (hi == 0) {
      program.upper[i] = 0;
    } else if (std::isfinite(hi) && !upper_bound_implied(problem, i)) {
      a[kappa] = -hi;
      rows.add(a, -kInfinity, 0);
    }
  }
  rows.into(program, variables);
  return program;
}

Eigen::VectorXd weights_of(const PortfolioProblem& problem,
                           const Eigen::VectorXd& solution, bool homogenised) {
  const Eigen::VectorXd x = solution.head(problem.size());
  return homogenised ? Eigen::VectorXd(x / solution[solution.size() - 1]) : x;
}

}  // namespace kelvra::portfolio::detail
