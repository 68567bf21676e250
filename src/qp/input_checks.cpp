#include "qp/input_checks.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

#include "linalg/mirror.hpp"
#include "text/number_text.hpp"

namespace kelvra::qp::detail {
namespace {

using Eigen::Index;

// Largest |Qij − Qji| accepted, relative to the largest |Qij|: the rounding
// of a covariance computed in two orders.
constexpr double kSymmetryTolerance = 1e-10;

[[noreturn]] void refuse(const char* solver, const std::string& what) {
  throw std::invalid_argument(std::string(solver) + ": " + what);
}

void check_finite(const Eigen::MatrixXd& m, const char* name,
                  const char* solver) {
  // Every finite entry times 0 is 0, an infinite or NaN one NaN: one
  // vectorised sum (allFinite's test stops at each entry), and the loop
  // finds the entry.
  if ((m.array() * 0.0).sum() == 0.0) return;
  for (Index j = 0; j < m.cols(); ++j)
    for (Index i = 0; i < m.rows(); ++i)
      if (!std::isfinite(m(i, j)))
        refuse(solver, std::string(name) + "(" + std::to_string(i) + "," +
                           std::to_string(j) + ") is " +
                           text::number_text(m(i, j), 3));
}

void check_not_nan(const Eigen::VectorXd& v, const char* name,
                   const char* solver) {
  for (Index i = 0; i < v.size(); ++i)
    if (std::isnan(v[i]))
      refuse(solver, std::string(name) + "[" + std::to_string(i) + "] is NaN");
}

}  // namespace

double check_program(const QuadraticProgram& p, const char* solver) {
  check_shapes(p);
  check_finite(p.Q, "Q", solver);
  check_finite(p.c, "c", solver);
  check_finite(p.A, "A", solver);
  check_not_nan(p.rowLower, "rowLower", solver);
  check_not_nan(p.rowUpper, "rowUpper", solver);
  check_not_nan(p.lower, "lower", solver);
  check_not_nan(p.upper, "upper", solver);
  if (p.Q.size() == 0) return 0.0;
  const double asymmetry = linalg::max_asymmetry(p.Q);
  // An exactly symmetric Q (the usual one) needs no pass for its size.
  if (asymmetry == 0.0) return asymmetry;
  const double size = p.Q.cwiseAbs().maxCoeff();
  if (asymmetry > kSymmetryTolerance * size)
    refuse(solver, "Q is not symmetric: largest |Qij - Qji| is " +
                       text::number_text(asymmetry, 3) +
                       " against a largest entry of " +
                       text::number_text(size, 3));
  return asymmetry;
}

void check_tolerances(double primal, double dual, double gap,
                      const char* solver) {
  for (const double tolerance : {primal, dual, gap})
    if (!(tolerance > 0.0) || !std::isfinite(tolerance))
      refuse(solver, "tolerances must be positive and finite, got " +
                         text::number_text(tolerance, 3));
}

}  // namespace kelvra::qp::detail
