// Solving portfolio problems: one at a time, or many on several threads.
#ifndef KELVRA_PORTFOLIO_SOLVE_HPP
#define KELVRA_PORTFOLIO_SOLVE_HPP

#include <Eigen/Dense>
#include <kelvra/portfolio/export.hpp>
#include <kelvra/portfolio/problem/objective.hpp>
#include <kelvra/portfolio/problem/problem.hpp>
#include <kelvra/portfolio/solve/result.hpp>
#include <kelvra/portfolio/solve/status.hpp>
#include <limits>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

namespace kelvra::portfolio {

// What a sequence of solves carries from one to the next (the constraints
// that bound the engine's last answer); opaque, made by make_warm_start.
class WarmStart;

struct SolveOptions {
  Solver solver = Solver::automatic;
  // For the Sharpe figure of the result; max_sharpe uses its own rate.
  double riskFree = std::numeric_limits<double>::quiet_NaN();
  // The search for a cardinality or minimum position stops after this many
  // seconds (> 0) or nodes (0: no limit) with its best portfolio so far.
  double timeLimit = std::numeric_limits<double>::infinity();
  long nodeLimit = 0;
  // Null, or a handle shared by a sequence of solves of one shape (the dates
  // of a backtest, the points of a frontier): the engine starts each from the
  // constraints the previous answer held and keeps the new answer's for the
  // next. The answer is measured as any other. One thread at a time per
  // handle.
  std::shared_ptr<WarmStart> warmStart = nullptr;
};

// A fresh handle for SolveOptions::warmStart: the first solve given it runs
// cold. Throws std::bad_alloc only.
KELVRA_PORTFOLIO_EXPORT std::shared_ptr<WarmStart> make_warm_start();

// How a front end spells an objective and reads its value: the name
// ("utility", "min-variance", "target-return", "target-volatility",
// "max-sharpe", "min-cvar", "max-diversification"), the kelvra program's flag
// whose number is the value (without "--"; nullptr when there is none), the
// value when that flag is absent (NaN: the flag's own default, or the flag is
// needed), and whether the value, and the problem's budget, must be positive.
struct ObjectiveSpelling {
  Objective::Kind kind;
  const char* name;
  const char* parameter;
  double absentValue;
  bool positiveValue;
  bool positiveBudget;
  // The program's flag whose number is the floor on μᵀx (min-cvar's
  // "target"), nullptr when the objective takes none.
  const char* floorParameter = nullptr;
};

// Every objective's spelling, in Kind's order.
KELVRA_PORTFOLIO_EXPORT std::vector<ObjectiveSpelling> objective_spellings();

// The solver that Solver::automatic runs for n assets: the dense QP engine,
// which measures fastest at every size.
KELVRA_PORTFOLIO_EXPORT Solver automatic_solver(Eigen::Index assets);

// Checks that the constraints (and the objective's target) can hold, then
// solves and measures the answer. An infeasible problem or target is a
// result with status infeasible and the reason; only an answer whose
// measured figures meet the tolerances of result.hpp is optimal. Ipopt
// solves are serialised across the process. Throws std::invalid_argument
// for an objective value Objective's comment rules out, NotEnoughMemory when
// the solve would not fit in the memory the process may still take.
KELVRA_PORTFOLIO_EXPORT Result solve(const PortfolioProblem& problem,
                                     const Objective& objective,
                                     const SolveOptions& options = {});

// One problem of a batch.
struct Task {
  PortfolioProblem problem;
  Objective objective;
  SolveOptions options;
};

// Solves every task on `threads` threads (≥ 1) and returns the results in
// the order of the tasks. Ipopt solves among them still run one at a time.
// Throws std::invalid_argument for threads < 1; when a task throws, the
// first such exception in task order, after every thread has finished.
KELVRA_PORTFOLIO_EXPORT std::vector<Result> solve_batch(
    const std::vector<Task>& tasks, int threads);

}  // namespace kelvra::portfolio

#endif  // KELVRA_PORTFOLIO_SOLVE_HPP
