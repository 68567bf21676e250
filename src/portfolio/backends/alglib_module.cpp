// libkelvra_alglib.so: the ALGLIB backend as a module that the layer opens
// at the first ALGLIB solve.
#include <type_traits>

#include "portfolio/backends/backend.hpp"
#include "portfolio/backends/module_entries.hpp"
#include "portfolio/platform/module.hpp"

KELVRA_MODULE_ENTRY void kelvra_module_solve_with_alglib(
    const kelvra::qp::QuadraticProgram* program,
    kelvra::portfolio::Solver algorithm,
    kelvra::portfolio::detail::BackendResult* out) {
  *out = kelvra::portfolio::detail::solve_with_alglib(*program, algorithm);
}

static_assert(std::is_same_v<decltype(&kelvra_module_solve_with_alglib),
                             kelvra::portfolio::detail::AlglibEntry>,
              "the entry's type is the one the layer calls");
