// The mean-variance problem in the array types of ALGLIB's QP solver
// (alglib::real_1d_array, real_2d_array, integer_1d_array), which is what
// minqpsetquadraticterm, minqpsetlinearterm, minqpsetlc, minqpsetbc,
// minqpsetscale and minqpsetstartingpoint take.
#ifndef KELVRA_QPALGLIB_HPP
#define KELVRA_QPALGLIB_HPP

#include <ap.h>

#include <cstddef>
#include <kelvra/export.hpp>
#include <vector>

namespace kelvra {

// minimise ½·xᵀAx + bᵀx with A = λΣ and b = −μ, subject to x₀ + … + xₙ₋₁ = 1
// and 0 ≤ xᵢ ≤ 0.01. The cap of 0.01 is a diversification rule: it needs at
// least 100 assets to be feasible (with exactly 100 the only feasible point is
// 0.01 everywhere). Σ is read row by row (value i·n + j is Σ(i, j)) and is
// used as given, not symmetrised. Every accessor returns a new array that the
// caller owns.
//
// ALGLIB reports its own failures, exhausted storage among them (an n×n
// array for a large n), as alglib::ap_error, which does not derive from
// std::exception: a catch (const std::exception&) lets it through, so catch
// it by name around the constructor, the accessors and the minqp calls.
class KELVRA_EXPORT AlglibData {
 public:
  // Builds A = λΣ and b = −μ from n = expectedReturns.size() returns and the
  // first n·n covariance values. Throws std::invalid_argument when covariance
  // holds fewer than n·n values, alglib::ap_error when ALGLIB cannot allocate.
  AlglibData(const std::vector<double>& expectedReturns,
             const std::vector<double>& covariance, double riskAversion);

  alglib::real_2d_array a() const;      // n×n quadratic term λΣ
  alglib::real_1d_array b() const;      // linear term −μ (sign bit flipped)
  alglib::real_2d_array c() const;      // 1×(n+1) budget row: n ones, then 1
  alglib::integer_1d_array ct() const;  // {0}: the budget row is an equality
  alglib::real_1d_array bndl() const;   // n lower bounds 0.0
  alglib::real_1d_array bndu() const;   // n upper bounds 0.01
  alglib::real_1d_array scale() const;  // n scales 1.0
  alglib::real_1d_array x0() const;     // n starting weights 1/n

 private:
  alglib::real_1d_array linearTerm;
  alglib::real_2d_array quadraticTerm;
  std::size_t assetCount;
};

}  // namespace kelvra

#endif  // KELVRA_QPALGLIB_HPP
