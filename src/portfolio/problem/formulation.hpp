// Each objective of a PortfolioProblem as the quadratic program its solver
// is given. Variables: the n weights x, then n gross variables s ≥ |x| when
// a leverage limit binds, then n trade variables t ≥ |x − x⁰| when the
// problem has a turnover limit or costs, then (max Sharpe only) the scale κ.
#ifndef KELVRA_PORTFOLIO_FORMULATION_HPP
#define KELVRA_PORTFOLIO_FORMULATION_HPP

#include <Eigen/Dense>
#include <kelvra/portfolio/problem/problem.hpp>
#include <kelvra/qp/program.hpp>
#include <optional>
#include <utility>
#include <vector>

#include "portfolio/problem/quadratic_constraint.hpp"

namespace kelvra::portfolio::detail {

// A finite limit of this magnitude or more binds no portfolio (and Clp
// refuses it): it is no limit.
inline constexpr double kNoLimit = 1e20;

// Rows gathered one at a time, then laid out as the program's A; each is
// kept as its non-zero entries (a dense vector for each of the 2n per-asset
// rows, zeroed, then copied across A's columns, cost more than the solve).
struct Rows {
  using Entries = std::vector<std::pair<Eigen::Index, double>>;
  std::vector<Entries> coefficients;
  std::vector<double> lower;
  std::vector<double> upper;

  void add_entries(Entries a, double lo, double hi) {
    coefficients.push_back(std::move(a));
    lower.push_back(lo);
    upper.push_back(hi);
  }
  void add(const Eigen::VectorXd& a, double lo, double hi) {
    Entries entries;
    for (Eigen::Index j = 0; j < a.size(); ++j)
      if (a[j] != 0) entries.emplace_back(j, a[j]);
    add_entries(std::move(entries), lo, hi);
  }
  Eigen::VectorXd dense(std::size_t r, Eigen::Index variables) const {
    Eigen::VectorXd a = Eigen::VectorXd::Zero(variables);
    for (const auto& [j, value] : coefficients[r]) a[j] = value;
    return a;
  }
  void into(qp::QuadraticProgram& program, Eigen::Index variables) const {
    const auto m = static_cast<Eigen::Index>(coefficients.size());
    program.A = Eigen::MatrixXd::Zero(m, variables);
    program.rowLower.resize(m);
    program.rowUpper.resize(m);
    for (Eigen::Index r = 0; r < m; ++r) {
      const auto k = static_cast<std::size_t>(r);
      for (const auto& [j, value] : coefficients[k]) program.A(r, j) = value;
      program.rowLower[r] = lower[k];
      program.rowUpper[r] = upper[k];
    }
  }
};

// The bounds, group limits and turnover limit that the programs are given.
// A limit at kNoLimit or beyond is none; a weight bound past what the budget
// and the other bounds allow (uᵢ > b − Σ_{j≠i} lⱼ, lᵢ < b − Σ_{j≠i} uⱼ) is
// clipped to that; a group side or turnover limit that no portfolio within
// the bounds can reach is none. The feasible set is unchanged, and a huge
// limit reaches no solver; the problem still reports the user's values.
struct Limits {
  Eigen::VectorXd lower;  // n values
  Eigen::VectorXd upper;
  std::vector<double> groupLower;  // one per group, ±infinity when open
  std::vector<double> groupUpper;
  double turnover;       // −1 without a turnover limit
  double leverage = -1;  // L; −1 when Σ|x| ≤ L binds no portfolio
  double cost = 0;       // C of the transaction costs, 0 without

  bool hasTurnover() const { return turnover >= 0; }
  bool hasLeverage() const { return leverage >= 0; }
  // The trade variables t are there for a turnover limit and for costs.
  bool hasTrades() const { return hasTurnover() || cost > 0; }
  // One kind of per-asset absolute values: the trades' or the leverage's.
  bool hasOneKindOfAbsoluteValues() const {
    return hasTrades() != hasLeverage();
  }
};
Limits effective_limits(const PortfolioProblem& problem);

// Where the variables beyond the weights start (−1 when absent), how many
// variables there are before κ, and the row Σs ≤ L (−1 when absent).
struct Layout {
  Eigen::Index gross;
  Eigen::Index trades;
  Eigen::Index variables;
  Eigen::Index leverageRow;
};
Layout layout_of(const PortfolioProblem& problem, const Limits& limits);

// The total weight group g can hold within the weight bounds `limits` and
// the budget: [max(Σ_g l, b − Σ_rest u), min(Σ_g u, b − Σ_rest l)].
struct WeightRange {
  double lowest;
  double highest;
};
WeightRange group_reach(const PortfolioProblem& problem, std::size_t g,
                        const Limits& limits);

// minimise ½xᵀQx + cᵀx + C·Σt over the problem's bounds, budget, groups,
// leverage and turnover, as effective_limits states them; Q and c are n×n
// and n (the gross variables cost nothing, the trade variables C each).
qp::QuadraticProgram constrained_program(const PortfolioProblem& problem,
                                         Eigen::MatrixXd Q,
                                         const Eigen::VectorXd& c);
// The rows and variable bounds that the problem's programs share, sparse:
// what the analysis's linear programs read, at any n without an n×n or a
// dense rows × variables matrix.
struct LinearRows {
  Rows rows;
  Eigen::VectorXd lower;  // x's effective bounds, then 0 ≤ s, t
  Eigen::VectorXd upper;
};
LinearRows linear_rows(const PortfolioProblem& problem);

// constrained_program's program with its one kind of per-asset absolute
// values (the trades' t ≥ |x − x⁰| or the leverage's s ≥ |x|, the n
// auxiliaries after the weights) left implicit: no 2n × 2n Q and no 2n pair
// rows, whose build cost a third of a sign search's solve.
struct CompactProgram {
  // Over x: Q's and c's weights' parts, x's bounds and every row but the
  // pairs (their weights' coefficients), in the whole program's order.
  qp::QuadraticProgram weights;
  Eigen::MatrixXd auxiliaryRows;  // those rows' coefficients on the auxiliaries
  Eigen::VectorXd auxiliaryCost;  // the auxiliaries' costs in the objective
  // The whole program's asset i has rows pairs + 2i (xᵢ − aᵢ ≤ centreᵢ) and
  // pairs + 2i + 1 (xᵢ + aᵢ ≥ centreᵢ).
  Eigen::Index pairs;
  Eigen::VectorXd centre;  // x⁰ for the trades, 0 for leverage
};

// constrained_program(problem, Q, c) as a CompactProgram, or nothing when
// the problem has no per-asset absolute values or both kinds.
std::optional<CompactProgram> compact_program(const PortfolioProblem& problem,
                                              Eigen::MatrixXd Q,
                                              const Eigen::VectorXd& c);
// The whole program a CompactProgram keeps (2n variables, its pairs among
// the rows), as constrained_program states it.
qp::QuadraticProgram whole_program(const CompactProgram& program);
// utility_program, variance_program, target_return_program and
// tracking_error_program as compact_program states them.
std::optional<CompactProgram> compact_utility_program(
    const PortfolioProblem& problem, double riskAversion);
std::optional<CompactProgram> compact_variance_program(
    const PortfolioProblem& problem);
std::optional<CompactProgram> compact_target_return_program(
    const PortfolioProblem& problem, double targetReturn);
std::optional<CompactProgram> compact_tracking_error_program(
    const PortfolioProblem& problem);

// (λ/2)·xᵀΣx − μᵀx + γ‖x‖².
qp::QuadraticProgram utility_program(const PortfolioProblem& problem,
                                     double riskAversion);
// xᵀΣx + γ‖x‖²; target_return_program appends the floor μᵀx − C·Σt ≥ r
// as the last row (the costs leave the objective for the floor).
qp::QuadraticProgram variance_program(const PortfolioProblem& problem);
qp::QuadraticProgram target_return_program(const PortfolioProblem& problem,
                                           double targetReturn);
// −μᵀx + γ‖x‖²: the target-volatility objective, for a volatility cap.
qp::QuadraticProgram return_program(const PortfolioProblem& problem);

// xᵀΣx ≤ σ² over the variables of return_program (Σ padded with zeros for
// the turnover variables).
QuadraticConstraint volatility_cap(const PortfolioProblem& problem,
                                   double volatility);

// (x − b)ᵀΣ(x − b) + γ‖x‖² against the benchmark b, its constant dropped.
qp::QuadraticProgram tracking_error_program(const PortfolioProblem& problem);
// (x − b)ᵀΣ(x − b) ≤ TE² over the variables of constrained_program.
QuadraticConstraint tracking_error_cap(const PortfolioProblem& problem,
                                       double trackingError);
// The program with (η/2)·(x − b)ᵀΣ(x − b) added to its objective (up to
// its constant): the cap's Lagrangian at the multiplier η/2.
qp::QuadraticProgram with_tracking_penalty(const PortfolioProblem& problem,
                                           qp::QuadraticProgram program,
                                           double eta);

// The homogenised maximum-Sharpe program in y = κx (κ > 0, the last
// variable): minimise yᵀ(Σ + γI)y subject to (μ − r_f)ᵀy − C·Σt' =
// excessScale with t' ≥ |y − κx⁰| (the costs scale with κ like the
// weights), Σy = κb, κlᵢ ≤ yᵢ ≤ κuᵢ, κL_g ≤ Σ_g y ≤ κU_g, Σt' ≤ κτ and
// Σ|y| ≤ κL.
// excessScale > 0 (the highest excess return) keeps κ near 1.
qp::QuadraticProgram sharpe_program(const PortfolioProblem& problem,
                                    double riskFree, double excessScale);

// sharpe_program with aᵀy = scale in place of (μ − r_f)ᵀy = excessScale:
// maximise aᵀx / √(xᵀ(Σ + γI)x) (a: n values; scale > 0, the highest aᵀx).
qp::QuadraticProgram ratio_program(const PortfolioProblem& problem,
                                   const Eigen::VectorXd& numerator,
                                   double scale);

// The weights of a solution of the program: its first n values, or y/κ
// for sharpe_program.
Eigen::VectorXd weights_of(const PortfolioProblem& problem,
                           const Eigen::VectorXd& solution, bool homogenised);

}  // namespace kelvra::portfolio::detail

#endif  // KELVRA_PORTFOLIO_FORMULATION_HPP
