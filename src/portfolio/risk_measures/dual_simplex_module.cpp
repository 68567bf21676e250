// libkelvra_lp.so's entry for the risk measures: Clp's simplex on a linear
// program, then a dual pass from its final basis, unscaled and with tight
// tolerances.
#include "portfolio/risk_measures/dual_simplex_module.hpp"

#include <kelvra/lpoptimizer.hpp>
#include <type_traits>

#include "portfolio/platform/module.hpp"

using kelvra::portfolio::detail::SimplexAnswer;
using kelvra::portfolio::detail::SimplexProgram;

namespace {

// The clean-up pass's primal and dual tolerances, unscaled.
constexpr double kCleanTolerance = 1e-10;

std::string clp_words(const ClpSimplex& lp) {
  switch (lp.status()) {
    case 0:
      return "Clp: optimal";
    case 1:
      return "Clp: primal infeasible";
    case 2:
      return "Clp: dual infeasible";
    case 3:
      return "Clp: stopped on iterations or time";
    default:
      return "Clp: stopped with status " + std::to_string(lp.status());
  }
}

}  // namespace

KELVRA_MODULE_ENTRY void kelvra_module_dual_simplex(
    const SimplexProgram* program, SimplexAnswer* answer) {
  kelvra::LpOptimizer lp(program->rows, program->lower, program->upper,
                         program->cost);
  // Clp's tolerances hold in its scaled model, and its unscaled answer can
  // miss a bound by 1e-7: the clean-up takes no or few iterations.
  const int iterations = lp.numberIterations();
  lp.scaling(0);
  lp.setPrimalTolerance(kCleanTolerance);
  lp.setDualTolerance(kCleanTolerance);
  lp.dual();
  answer->status = lp.isProvenOptimal()            ? 0
                   : lp.isProvenPrimalInfeasible() ? 1
                   : lp.isProvenDualInfeasible()   ? 2
                                                   : lp.status();
  answer->words = clp_words(lp);
  answer->iterations = iterations + lp.numberIterations();
  answer->rowDuals.assign(lp.dualRowSolution(),
                          lp.dualRowSolution() + lp.numberRows());
  answer->columns = lp.xValue();
}

static_assert(std::is_same_v<decltype(&kelvra_module_dual_simplex),
                             kelvra::portfolio::detail::SimplexEntry>,
              "the entry's type is the one the layer calls");
