// libkelvra_lp.so: Clp's minimum of a linear program, for the feasibility
// analysis, as a module.
#include "portfolio/problem/lp_module.hpp"

#include <cstddef>
#include <kelvra/lpoptimizer.hpp>
#include <type_traits>
#include <vector>

#include "portfolio/platform/module.hpp"

using kelvra::portfolio::detail::LinearProgram;
using kelvra::portfolio::detail::LpAnswer;
using kelvra::portfolio::detail::LpOutcome;

// Writes *answer only once the optimizer has been built and queried, so an exception on the way
// leaves the caller's value in place.
KELVRA_MODULE_ENTRY void kelvra_module_lp_minimum(const LinearProgram* program,
                                                  LpAnswer* answer) {
  std::vector<kelvra::LpOptimizer::Coefficient> coefficients;
  coefficients.reserve(program->values.size());
  for (std::size_t k = 0; k < program->values.size(); ++k)
    coefficients.push_back(
        {program->rows[k], program->columns[k], program->values[k]});
  const kelvra::LpOptimizer lp(coefficients, program->rowLower,
                               program->rowUpper, program->lower,
                               program->upper, program->cost);
  // The order matters: a program can be both primal and dual infeasible, and is then reported as
  // infeasible, not unbounded. A stop without any proof counts as failed.
  if (lp.isProvenOptimal())
    *answer = {LpOutcome::optimal, lp.feval()};
  else if (lp.isProvenPrimalInfeasible())
    *answer = {LpOutcome::infeasible, 0.0};
  else if (lp.isProvenDualInfeasible())
    *answer = {LpOutcome::unbounded, 0.0};
  else
    *answer = {LpOutcome::failed, 0.0};
}

// The caller casts the looked-up symbol with reinterpret_cast, which checks no signature, so a
// mismatch has to be caught here.
static_assert(std::is_same_v<decltype(&kelvra_module_lp_minimum),
                             kelvra::portfolio::detail::LpEntry>,
              "the entry's type is the one the layer calls");
