// The entries of the solver modules: their C names and types, shared by the
// modules and the layer that opens them.
#ifndef KELVRA_PORTFOLIO_MODULE_ENTRIES_HPP
#define KELVRA_PORTFOLIO_MODULE_ENTRIES_HPP

#include "portfolio/backends/backend.hpp"

namespace kelvra::portfolio::detail {

// solve_with_ipopt(*program, volatilityCap), its answer in *out.
using IpoptEntry = void (*)(const qp::QuadraticProgram* program,
                            const QuadraticConstraint* volatilityCap,
                            BackendResult* out);
inline constexpr const char* kIpoptEntryName = "kelvra_module_solve_with_ipopt";

// solve_with_alglib(*program, algorithm), its answer in *out.
using AlglibEntry = void (*)(const qp::QuadraticProgram* program,
                             Solver algorithm, BackendResult* out);
inline constexpr const char* kAlglibEntryName =
    "kelvra_module_solve_with_alglib";

}  // namespace kelvra::portfolio::detail

#endif  // KELVRA_PORTFOLIO_MODULE_ENTRIES_HPP
