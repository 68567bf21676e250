// The tracking-error cap as a search over its multiplier η: the answers of
// a program with (η/2)(x − b)ᵀΣ(x − b) added, whose tracking error falls as
// η grows. The objectives' own searches (target volatility, the best
// ratio) run it inside theirs.
#ifndef KELVRA_PORTFOLIO_TRACKING_ERROR_SEARCH_HPP
#define KELVRA_PORTFOLIO_TRACKING_ERROR_SEARCH_HPP

#include <functional>
#include <kelvra/portfolio/problem/problem.hpp>
#include <kelvra/qp/factor_qp.hpp>
#include <optional>
#include <utility>
#include <vector>

#include "portfolio/solve/attempt.hpp"
#include "portfolio/solve/objectives/objective_rules.hpp"

namespace kelvra::portfolio::detail {

// The penalised program's answer at η (η = 0: the program alone).
using PenalisedAt = std::function<BackendResult(double eta)>;

// The answer under the cap and the η it was found at (0 when the cap does
// not bind), or the result `reachable` gave when it found the cap out of
// reach.
struct CapFound {
  BackendResult answer;
  double eta;
  std::optional<Result> refused;
};

// Nothing when the cap can hold, otherwise the result to return.
using CapReachable = std::function<std::optional<Result>()>;

// Searches η for the answer whose tracking error meets the problem's cap,
// given the answer at η = 0, by secant steps on cap/TE − 1 from the root
// of the model TE₀·s/(s + η) with s = eta0 (the scale of the program's
// quadratic term). `reachable` (may be empty) is asked once when a few
// steps leave the cap unmet. A search that fails says so in the answer's
// status. answer.iterations sums every solve's.
CapFound search_tracking_error_cap(const PortfolioProblem& problem,
                                   const PenalisedAt& solveAt, double eta0,
                                   BackendResult free,
                                   const CapReachable& reachable);

// The same, the answer at η = 0 solved first, the cap known to be within
// reach.
CapFound solve_under_tracking_error_cap(const PortfolioProblem& problem,
                                        const PenalisedAt& solveAt,
                                        double eta0);

// The scale of η for a dense program (its n×n block's trace over Σ's) and
// for a factor program (the same of its diagonal).
double dense_cap_scale(const PortfolioProblem& problem,
                       const qp::QuadraticProgram& program);
double factor_cap_scale(const PortfolioProblem& problem,
                        const qp::FactorQuadraticProgram& program);

// The factor program with the penalty (η/2)(x − b)ᵀΣ(x − b) added.
qp::FactorQuadraticProgram with_factor_tracking_penalty(
    const PortfolioProblem& problem, qp::FactorQuadraticProgram program,
    double eta);

// The cap's multiplier found for each value of an outer search's own
// multiplier, to measure its answer with.
class CapMultipliers {
 public:
  void record(double outer, double eta) { found_.emplace_back(outer, eta); }
  // The cap's η recorded with `outer` (0 for none).
  double at(double outer) const {
    for (const auto& [o, eta] : found_)
      if (o == outer) return eta;
    return 0;
  }

 private:
  std::vector<std::pair<double, double>> found_;
};

// Nothing when the context's tracking-error cap can hold; otherwise the
// result to return: infeasible below the least tracking error the
// constraints allow, or that least solve's failure.
std::optional<Result> cap_below_least(const SolveContext& context);

}  // namespace kelvra::portfolio::detail

#endif  // KELVRA_PORTFOLIO_TRACKING_ERROR_SEARCH_HPP
