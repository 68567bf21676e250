// What a portfolio solve answers: the weights with their names, the figures
// of the portfolio, the outcome, and residuals measured from the weights.
#ifndef KELVRA_PORTFOLIO_RESULT_HPP
#define KELVRA_PORTFOLIO_RESULT_HPP

#include <Eigen/Dense>
#include <kelvra/portfolio/solve/status.hpp>
#include <limits>
#include <string>
#include <vector>

namespace kelvra::portfolio {

// A solve's answer is called optimal only when its measured figures meet
// these: the budget and every bound and group to kFeasibilityTolerance
// (absolute, weights being fractions of the book); the KKT residual to
// kKktTolerance (relative to the objective's gradient: an active-set
// solver's weights stop about 1e-7 short, which costs the objective only the
// square of that); the complementarity gap, which bounds the objective's
// distance from the optimum, to kGapTolerance (relative).
inline constexpr double kFeasibilityTolerance = 1e-8;
inline constexpr double kKktTolerance = 1e-6;
inline constexpr double kGapTolerance = 1e-8;
// Risk parity's answer is optimal when every risk contribution is within
// this of its budget (absolute: both are fractions of the variance).
inline constexpr double kRiskBudgetTolerance = 1e-10;

// One solve's answer. When status is not optimal, weights are all NaN, the
// portfolio's figures NaN, and message says why (with the achievable range
// when the constraints or the target cannot be met); a search stopped by
// time_limit or node_limit keeps the weights and figures of the best
// portfolio it found, when it found one. The residuals are those
// of the solver's last point, NaN when there was none.
struct Result {
  Status status = Status::numerical_failure;
  std::string message;                // empty when optimal
  Solver solver = Solver::automatic;  // the solver that ran
  std::string solverStatus;  // the solver's own words; empty when none ran
  std::vector<std::string> names;
  Eigen::VectorXd weights;  // n values, in the order of names
  double objective = std::numeric_limits<double>::quiet_NaN();
  double expectedReturn = std::numeric_limits<double>::quiet_NaN();  // μᵀx
  double volatility = std::numeric_limits<double>::quiet_NaN();  // √(xᵀΣx)
  // (μ − r_f)ᵀx / √(xᵀΣx), NaN without a risk-free rate.
  double sharpe = std::numeric_limits<double>::quiet_NaN();
  int iterations = 0;    // summed over every solve the objective needed
  double seconds = 0.0;  // wall time of the whole solve() call
  double budgetResidual = std::numeric_limits<double>::quiet_NaN();  // |Σx − b|
  // The largest amount by which a bound, group or the turnover limit is
  // exceeded (0 when all hold).
  double maxViolation = std::numeric_limits<double>::quiet_NaN();
  // The stationarity residual of the program the solver was given, with the
  // best multipliers of the right signs, relative to the gradient's size.
  double kktResidual = std::numeric_limits<double>::quiet_NaN();
  // Σ |multiplier|·(distance to its bound) over the active constraints,
  // relative to the objective's terms: how far the objective may be above
  // the optimum.
  double complementarityGap = std::numeric_limits<double>::quiet_NaN();
  // C·Σᵢ |xᵢ − x⁰ᵢ| at the weights, 0 without costs; objective includes it.
  double cost = std::numeric_limits<double>::quiet_NaN();
  // √((x − b)ᵀΣ(x − b)) against the problem's benchmark; NaN without one.
  double trackingError = std::numeric_limits<double>::quiet_NaN();
  // risk_parity: each asset's share xᵢ(Σx)ᵢ / xᵀΣx of the variance, in the
  // order of names, and the largest |share − budget| (optimal needs it ≤
  // kRiskBudgetTolerance); empty and NaN for the other objectives.
  Eigen::VectorXd riskContributions;
  double maxBudgetDeviation = std::numeric_limits<double>::quiet_NaN();
  // hrp: the names in the quasi-diagonal order of the clustering; empty for
  // the other objectives.
  std::vector<std::string> order;
  // min_cvar: the conditional value at risk and the value at risk at α of
  // the loss −rₜᵀx over the scenarios, per period, recomputed from the
  // weights; NaN for the other objectives.
  double cvar = std::numeric_limits<double>::quiet_NaN();
  double var = std::numeric_limits<double>::quiet_NaN();
  // max_diversification: σᵀx / √(xᵀΣx); NaN for the other objectives.
  double diversificationRatio = std::numeric_limits<double>::quiet_NaN();
  // For a cardinality or minimum-position search: the proven bound on the
  // objective (no portfolio does better), the relative gap (optimal needs
  // ≤ 1e-6) and the relaxations solved; NaN, NaN and 0 for a plain solve.
  // The gap is (objective − bound) / s for a minimised objective, s the size
  // of its terms at the weights: max(|f|, |quadratic part| + |linear
  // part|), the variance for min_variance; for max_sharpe (bound − ratio) /
  // ratio.
  double bound = std::numeric_limits<double>::quiet_NaN();
  double gap = std::numeric_limits<double>::quiet_NaN();
  long nodes = 0;
};

}  // namespace kelvra::portfolio

#endif  // KELVRA_PORTFOLIO_RESULT_HPP
