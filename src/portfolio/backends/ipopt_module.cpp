// libkelvra_ipopt.so: the Ipopt backend, which links Ipopt and MUMPS, as a
// module that the layer opens at the first Ipopt solve.
#include <type_traits>

#include "portfolio/backends/backend.hpp"
#include "portfolio/backends/module_entries.hpp"
#include "portfolio/platform/module.hpp"

KELVRA_MODULE_ENTRY void kelvra_module_solve_with_ipopt(
    const kelvra::qp::QuadraticProgram* program,
    const kelvra::portfolio::detail::QuadraticConstraint* volatilityCap,
    kelvra::portfolio::detail::BackendResult* out) {
  *out = kelvra::portfolio::detail::solve_with_ipopt(*program, volatilityCap);
}

static_assert(std::is_same_v<decltype(&kelvra_module_solve_with_ipopt),
                             kelvra::portfolio::detail::IpoptEntry>,
              "the entry's type is the one the layer calls");
