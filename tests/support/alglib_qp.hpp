// ALGLIB's own QP solver on AlglibData's arrays: the second solver that
// tests check MeanVariance's answers against.
#ifndef KELVRA_TESTS_ALGLIB_QP_HPP
#define KELVRA_TESTS_ALGLIB_QP_HPP

#include <optimization.h>

#include <stdexcept>
#include <vector>

#include "kelvra/qpalglib.hpp"

namespace kelvra::testing {

enum class Algorithm { ActiveSet, InteriorPoint };

struct AlglibResult {
  std::vector<double> weights;
  alglib::ae_int_t terminationType;  // ALGLIB's code: positive on success
};

// One solve with ALGLIB of the problem in `data` within the box
// lower ≤ x ≤ upper (n values each). The active-set solver (BLEIC) lands
// exactly on the bounds and reports an infeasible box as such. Its step
// tolerance of 1e-9 (scales are 1) is small enough never to stop it early:
// it ends on its own "no further progress" test, code 2, 4 or 7, at the point
// it reaches with any smaller tolerance. The interior-point solver's 1e-10
// bounds its infeasibilities and complementarity gap. Throws
// alglib::ap_error where ALGLIB refuses the arrays.
inline AlglibResult solve_with_alglib(const kelvra::AlglibData& data,
                                      const alglib::real_1d_array& lower,
                                      const alglib::real_1d_array& upper,
                                      Algorithm algorithm) {
  alglib::minqpstate state;
  alglib::minqpcreate(lower.length(), state);
  alglib::minqpsetquadraticterm(state, data.a());
  alglib::minqpsetlinearterm(state, data.b());
  alglib::minqpsetlc(state, data.c(), data.ct());
  alglib::minqpsetbc(state, lower, upper);
  alglib::minqpsetscale(state, data.scale());
  alglib::minqpsetstartingpoint(state, data.x0());
  if (algorithm == Algorithm::ActiveSet) {
    alglib::minqpsetalgobleic(state, 0.0, 0.0, 1e-9, 0);
  } else {
    alglib::minqpsetalgodenseipm(state, 1e-10);
  }
  alglib::minqpoptimize(state);
  alglib::real_1d_array x;
  alglib::minqpreport report;
  alglib::minqpresults(state, x, report);
  return {std::vector<double>(x.getcontent(), x.getcontent() + x.length()),
          report.terminationtype};
}

// The same within AlglibData's own box 0 ≤ xᵢ ≤ 0.01 of the n assets.
inline AlglibResult solve_with_alglib(const kelvra::AlglibData& data,
                                      alglib::ae_int_t n, Algorithm algorithm) {
  const alglib::real_1d_array lower = data.bndl();
  if (lower.length() != n) throw std::invalid_argument("solve_with_alglib: n");
  return solve_with_alglib(data, lower, data.bndu(), algorithm);
}

// n copies of value as an ALGLIB vector, for a box of the caller's.
inline alglib::real_1d_array filled(alglib::ae_int_t n, double value) {
  alglib::real_1d_array array;
  array.setlength(n);
  for (alglib::ae_int_t i = 0; i < n; ++i) array[i] = value;
  return array;
}

}  // namespace kelvra::testing

#endif  // KELVRA_TESTS_ALGLIB_QP_HPP
