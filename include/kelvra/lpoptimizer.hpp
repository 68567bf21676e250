// A linear program given as flat vectors, solved by Clp inside the
// constructor. ClpSimplex is the public base: the object is the solved model,
// and a caller asks it for the outcome (status(), isProvenOptimal(),
// isProvenPrimalInfeasible(), isProvenDualInfeasible()).
#ifndef KELVRA_LPOPTIMIZER_HPP
#define KELVRA_LPOPTIMIZER_HPP

#include <ClpSimplex.hpp>
#include <cstddef>
#include <kelvra/export.hpp>
#include <vector>

namespace kelvra {

// minimise Σⱼ cⱼxⱼ
//   subject to  rowLowerᵢ ≤ Σⱼ aᵢⱼxⱼ ≤ rowUpperᵢ,  lⱼ ≤ xⱼ ≤ uⱼ.
//
// constraintMatrix holds the rows one after another, each as its n
// coefficients followed by its lower and upper bound (row stride n + 2), so
// that a CSV line "a₀,…,aₙ₋₁,lower,upper" is one constraint. The number of
// rows is ⌊size / (n + 2)⌋; values after the last whole row are ignored. With
// n = 2, the rows x₀ + 2x₁ ≥ 1 and 3x₀ − x₁ = 0 are
//   {1, 2, 1, 1e30,   3, -1, 0, 0}.
// Coefficients with |a| < 1e-9, and NaNs, are left out of the sparse matrix.
// Bounds of magnitude 1e30 or more, and ±infinity, are infinite. A
// coefficient above 1e20 in magnitude, ±infinity included, makes Clp stop
// with status 4 without solving.
//
// The constructor solves with Clp's default options and prints nothing. It
// reports no outcome: an infeasible or unbounded problem constructs normally,
// and a caller who needs to know asks the ClpSimplex base.
class KELVRA_EXPORT LpOptimizer : public ClpSimplex {
 public:
  // n = columnLower.size(). Throws std::invalid_argument when n is 0, when
  // columnUpper or objective holds fewer than n values, when n or m·n
  // exceeds 2^31 − 1 (the solver counts in int), and, before anything is
  // built, on a value on which Clp's assertions would abort the process: a
  // cost that is not finite below 1e20 in magnitude; a column or row bound
  // that is neither finite below 1e20 in magnitude nor infinite on its own
  // side (lower ≤ −1e30, upper ≥ 1e30), NaN included; a row whose largest
  // finite bound plus Σⱼ |aᵢⱼ|·(column j's largest finite bound) reaches 1e20.
  // The message names the vector, the index (or row) and the value.
  LpOptimizer(const std::vector<double>& constraintMatrix,
              const std::vector<double>& columnLower,
              const std::vector<double>& columnUpper,
              const std::vector<double>& objective);

  // One coefficient aᵢⱼ of a matrix given sparse.
  struct Coefficient {
    std::size_t row;
    std::size_t column;
    double value;
  };
  // The same program with its m = rowLower.size() rows given sparse, for
  // programs whose dense rows would not fit in memory: each (i, j) at most
  // once, in any order; absent ones are 0. Throws as the constructor above
  // does, and when rowUpper holds another number of values than rowLower,
  // or an index lies outside the m rows and n columns, or repeats.
  LpOptimizer(const std::vector<Coefficient>& coefficients,
              const std::vector<double>& rowLower,
              const std::vector<double>& rowUpper,
              const std::vector<double>& columnLower,
              const std::vector<double>& columnUpper,
              const std::vector<double>& objective);

  // The primal value of each of the n columns, as the solver left them.
  std::vector<double> xValue() const;
  // The objective value Σⱼ cⱼxⱼ at the solver's solution.
  double feval() const;

 private:
  void solve(const CoinPackedMatrix& matrix,
             const std::vector<double>& columnLower,
             const std::vector<double>& columnUpper,
             const std::vector<double>& objective,
             const std::vector<double>& rowLower,
             const std::vector<double>& rowUpper);

  int columnCount;
};

}  // namespace kelvra

#endif  // KELVRA_LPOPTIMIZER_HPP
