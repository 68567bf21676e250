#include <optimization.h>

#include <limits>
#include <stdexcept>
#include <string>

#include "portfolio/backends/backend.hpp"

namespace kelvra::portfolio::detail {
namespace {

// BLEIC's step tolerance (variables are weights, scaled 1): small enough that
// it never stops BLEIC early; it ends on its own "no further progress" test.
constexpr double kBleicStepTolerance = 1e-9;
// The dense IPM's bound on its primal and dual infeasibilities and its gap:
// 1e-10 leaves objectives up to 6e-9 relative off on daily data at λ = 1000;
// 1e-12 meets 1e-10, and below it the IPM mostly ends on code 7 at the same
// points.
constexpr double kIpmTolerance = 1e-12;

alglib::real_1d_array to_alglib(const Eigen::VectorXd& v) {
  alglib::real_1d_array array;
  array.setcontent(static_cast<alglib::ae_int_t>(v.size()), v.data());
  return array;
}

alglib::real_2d_array to_alglib(const Eigen::MatrixXd& m) {
  // ALGLIB reads a matrix row by row.
  using RowMajor =
      Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;
  const RowMajor rows = m;
  alglib::real_2d_array array;
  array.setcontent(static_cast<alglib::ae_int_t>(m.rows()),
                   static_cast<alglib::ae_int_t>(m.cols()), rows.data());
  return array;
}

// ALGLIB's completion code in the layer's terms. 7 ("stopping conditions too
// stringent") is where BLEIC ends when it can improve no further, at its best
// point: the layer's own checks decide whether that point is optimal. -2 is
// the IPM's "infeasible or unbounded"; a finite box cannot be unbounded.
Status status_from_alglib(alglib::ae_int_t code, bool boxIsFinite) {
  switch (code) {
    case 1:
    case 2:
    case 3:
    case 4:
    case 7:
      return Status::optimal;
    case 5:
      return Status::iteration_limit;
    case -3:
      return Status::infeasible;
    case -4:
      return Status::unbounded;
    case -2:
      return boxIsFinite ? Status::infeasible : Status::numerical_failure;
    default:  // -9 and -5 (refused scales or solver), 8 (a stop request)
      return Status::numerical_failure;
  }
}

void set_problem(alglib::minqpstate& state,
                 const qp::QuadraticProgram& program) {
  const Eigen::Index n = program.variableCount();
  alglib::minqpcreate(static_cast<alglib::ae_int_t>(n), state);
  // The lower triangle: Q is symmetric, and ALGLIB's full-matrix overload
  // would refuse rounding-level asymmetry.
  alglib::minqpsetquadraticterm(state, to_alglib(program.Q), false);
  alglib::minqpsetlinearterm(state, to_alglib(program.c));
  if (program.rowCount() > 0) {
    alglib::minqpsetlc2dense(state, to_alglib(program.A),
                             to_alglib(program.rowLower),
                             to_alglib(program.rowUpper));
  }
  alglib::minqpsetbc(state, to_alglib(program.lower), to_alglib(program.upper));
  // Both algorithms' stopping rules are in scaled units. Scale 1 suits
  // weights, which a budget of 1 keeps of order 1. A program whose variables
  // run to 1000 (a homogenised Sharpe program on daily data) is solved to the
  // same relative accuracy: the IPM left its unit row 2e-7 off.
  alglib::minqpsetscale(state,
                        to_alglib(Eigen::VectorXd(Eigen::VectorXd::Ones(n))));
  alglib::minqpsetstartingpoint(state, to_alglib(equal_shares_in_box(program)));
}

void set_algorithm(alglib::minqpstate& state, Solver algorithm) {
  if (algorithm == Solver::alglib_bleic) {
    alglib::minqpsetalgobleic(state, 0.0, 0.0, kBleicStepTolerance, 0);
  } else {
    alglib::minqpsetalgodenseipm(state, kIpmTolerance);
  }
}

BackendResult run(const qp::QuadraticProgram& program, Solver algorithm) {
  alglib::minqpstate state;
  set_problem(state, program);
  set_algorithm(state, algorithm);
  alglib::minqpoptimize(state);
  alglib::real_1d_array x;
  alglib::minqpreport report;
  alglib::minqpresults(state, x, report);
  const bool boxIsFinite =
      program.lower.allFinite() && program.upper.allFinite();
  BackendResult result;
  result.status = status_from_alglib(report.terminationtype, boxIsFinite);
  result.solverStatus =
      "completion code " + std::to_string(report.terminationtype);
  result.x = Eigen::Map<const Eigen::VectorXd>(x.getcontent(), x.length());
  result.iterations = static_cast<int>(report.inneriterationscount);
  return result;
}

}  // namespace

BackendResult solve_with_alglib(const qp::QuadraticProgram& program,
                                Solver algorithm) {
  qp::check_shapes(program);
  if (algorithm != Solver::alglib_bleic && algorithm != Solver::alglib_ipm) {
    throw std::invalid_argument(std::string("solve_with_alglib: solver ") +
                                solver_name(algorithm) +
                                " is not one of ALGLIB's");
  }
  try {
    return run(program, algorithm);
  } catch (const alglib::ap_error& error) {
    // ALGLIB refuses data (a NaN, a failed factorisation) and reports
    // exhausted storage this way; it is not a std::exception.
    BackendResult result;
    result.status = Status::numerical_failure;
    result.solverStatus = "ALGLIB error: " + error.msg;
    result.x = Eigen::VectorXd::Constant(
        program.variableCount(), std::numeric_limits<double>::quiet_NaN());
    return result;
  }
}

}  // namespace kelvra::portfolio::detail
