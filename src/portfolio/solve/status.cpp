/*
 * Gives solvers the short names that solve's error messages quote, and memory refusals their text.
 */
#include <kelvra/portfolio/solve/status.hpp>

namespace kelvra::portfolio {

const char* solver_name(Solver solver) {
  switch (solver) {
    case Solver::automatic:
      return "auto";
    case Solver::ipopt:
      return "ipopt";
    case Solver::alglib_bleic:
      return "alglib";
    case Solver::alglib_ipm:
      return "alglib-ipm";
    case Solver::dense_qp:
      return "dense-qp";
    case Solver::clp:
      return "clp";
  }
  // A value matching no case above still yields printable text, never null.
  return "unknown solver";
}

// The text belongs to message_, so the pointer must not outlive this exception.
const char* NotEnoughMemory::what() const noexcept { return message_.what(); }

}  // namespace kelvra::portfolio
