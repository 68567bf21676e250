// What a portfolio solve ended as, and which solver ran it: the names that
// every result, message and command-line flag of the layer shares, and the
// error of a solve that would not fit in memory.
#ifndef KELVRA_PORTFOLIO_STATUS_HPP
#define KELVRA_PORTFOLIO_STATUS_HPP

#include <kelvra/portfolio/export.hpp>
#include <kelvra/qp/status.hpp>
#include <new>
#include <stdexcept>
#include <string>

namespace kelvra::portfolio {

// The outcome of a solve: the engine's vocabulary, shared by every solver
// behind the layer. Only `optimal` comes with weights, and `time_limit` or
// `node_limit`, a search stopped by its limit, with its best ones.
using Status = qp::Status;
using qp::status_name;

// The solvers behind the layer. `automatic` picks by problem size and form.
enum class Solver {
  automatic,
  ipopt,         // Ipopt's interior point (solves are serialised in a process)
  alglib_bleic,  // ALGLIB's active-set QP (BLEIC)
  alglib_ipm,    // ALGLIB's dense interior-point QP
  dense_qp,      // kelvra's own interior point for a dense Q (kelvra/qp)
  clp,  // Clp's simplex, for the linear programs (min_cvar); takes no QP
};

// The command-line spelling: "auto", "ipopt", "alglib", "alglib-ipm",
// "dense-qp"; and "clp", a result's only (--solver does not take it).
KELVRA_PORTFOLIO_EXPORT const char* solver_name(Solver solver);

// Thrown by solve(), before anything large is allocated, when the solve
// would need more memory than the process may take; what() gives the
// estimate and the limits in force. A std::bad_alloc, as the failed
// allocation would have been.
class KELVRA_PORTFOLIO_EXPORT NotEnoughMemory : public std::bad_alloc {
 public:
  explicit NotEnoughMemory(const std::string& message) : message_(message) {}
  const char* what() const noexcept override;

 private:
  std::runtime_error message_;  // copied without throwing
};

}  // namespace kelvra::portfolio

#endif  // KELVRA_PORTFOLIO_STATUS_HPP
