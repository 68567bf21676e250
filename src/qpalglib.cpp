#include "kelvra/qpalglib.hpp"

#include <stdexcept>
#include <string>

namespace kelvra {

namespace {

// A new array of `length` copies of `value`.
alglib::real_1d_array filled(std::size_t length, double value) {
  alglib::real_1d_array array;
  array.setlength(static_cast<alglib::ae_int_t>(length));
  double* element = array.getcontent();
  for (std::size_t i = 0; i < length; ++i) element[i] = value;
  return array;
}

// Rejects a covariance too short for n×n before anything reads past it.
void check_covariance_size(std::size_t n, std::size_t size) {
  if (n != 0 && size / n < n) {
    const std::string side = std::to_string(n);
    throw std::invalid_argument("AlglibData: covariance has " +
                                std::to_string(size) + " values, expected " +
                                std::to_string(n * n) + " (" + side + "x" +
                                side + ")");
  }
}

}  // namespace

AlglibData::AlglibData(const std::vector<double>& expectedReturns,
                       const std::vector<double>& covariance,
                       double riskAversion) {
  const std::size_t n = expectedReturns.size();
  check_covariance_size(n, covariance.size());
  const auto side = static_cast<alglib::ae_int_t>(n);
  linearTerm.setlength(side);
  quadraticTerm.setlength(side, side);
  double* linear = linearTerm.getcontent();
  for (std::size_t i = 0; i < n; ++i) {
    // Unary minus flips the sign bit: +0.0 becomes −0.0, a NaN stays a NaN.
    linear[i] = -expectedReturns[i];
    // ALGLIB may pad its rows, so each row is reached through its own pointer.
    double* row = quadraticTerm[static_cast<alglib::ae_int_t>(i)];
    const double* source = covariance.data() + i * n;
    for (std::size_t j = 0; j < n; ++j) row[j] = riskAversion * source[j];
  }
  assetCount = static_cast<std::size_t>(linearTerm.length());
}

alglib::real_2d_array AlglibData::a() const { return quadraticTerm; }

alglib::real_1d_array AlglibData::b() const { return linearTerm; }

alglib::real_2d_array AlglibData::c() const {
  // One dense constraint row: n coefficients 1.0, then the right-hand side 1.0.
  alglib::real_2d_array budget;
  const auto columns = static_cast<alglib::ae_int_t>(assetCount + 1);
  budget.setlength(1, columns);
  double* row = budget[0];
  for (alglib::ae_int_t j = 0; j < columns; ++j) row[j] = 1.0;
  return budget;
}

alglib::integer_1d_array AlglibData::ct() const {
  alglib::integer_1d_array type;
  type.setlength(1);
  type[0] = 0;  // ALGLIB's code for an equality row
  return type;
}

alglib::real_1d_array AlglibData::bndl() const {
  return filled(assetCount, 0.0);
}

alglib::real_1d_array AlglibData::bndu() const {
  // A diversification cap: no asset above 1%, so feasible from 100 assets on.
  return filled(assetCount, 0.01);
}

alglib::real_1d_array AlglibData::scale() const {
  return filled(assetCount, 1.0);
}

alglib::real_1d_array AlglibData::x0() const {
  // For n = 0 the array stays empty and nothing is divided by zero.
  const double weight =
      assetCount == 0 ? 0.0 : 1.0 / static_cast<double>(assetCount);
  return filled(assetCount, weight);
}

}  // namespace kelvra
