// The layer's side of the solver modules: each call finds the module's entry
// once and hands the program over.
#include "portfolio/backends/backend.hpp"
#include "portfolio/backends/module_entries.hpp"
#include "portfolio/platform/module.hpp"

namespace kelvra::portfolio::detail {

BackendResult solve_in_ipopt_module(const qp::QuadraticProgram& program,
                                    const QuadraticConstraint* volatilityCap) {
  static const auto entry = reinterpret_cast<IpoptEntry>(
      module_entry(KELVRA_IPOPT_MODULE, kIpoptEntryName));
  BackendResult out;
  entry(&program, volatilityCap, &out);
  return out;
}

BackendResult solve_in_alglib_module(const qp::QuadraticProgram& program,
                                     Solver algorithm) {
  static const auto entry = reinterpret_cast<AlglibEntry>(
      module_entry(KELVRA_ALGLIB_MODULE, kAlglibEntryName));
  BackendResult out;
  entry(&program, algorithm, &out);
  return out;
}

}  // namespace kelvra::portfolio::detail
