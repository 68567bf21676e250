// Numeric helpers and CSV input. alglib::real_1d_array is part of the
// interface because min, max and sum serve the weight vectors that ALGLIB's
// QP solver returns.
#ifndef KELVRA_UTILITIES_HPP
#define KELVRA_UTILITIES_HPP

#include <ap.h>

#include <kelvra/export.hpp>
#include <string>
#include <vector>

namespace kelvra {

// True unless |a − b| ≥ tolerance. Strict, and true for every unordered
// comparison: a NaN argument, or infinities of the same sign.
KELVRA_EXPORT bool is_close(double a, double b, double tolerance);

// The smallest of the first count elements (0: all of them), never above
// 1e308; NaNs are skipped. Throws std::out_of_range for a count below 0 or
// above array.length().
KELVRA_EXPORT double min(const alglib::real_1d_array& array, int count = 0);

// The largest of the first count elements (0: all of them), never below
// 1e-308, so the result stays usable as a divisor; NaNs are skipped. Throws
// std::out_of_range for a count below 0 or above array.length().
KELVRA_EXPORT double max(const alglib::real_1d_array& array, int count = 0);

// The sum of the first count elements (0: all of them), in index order.
// Throws std::out_of_range for a count below 0 or above array.length().
KELVRA_EXPORT double sum(const alglib::real_1d_array& array, int count = 0);

namespace io {

// Reads every number of a comma-separated file, line by line up to the first
// empty line, into one vector in file order (a matrix comes back row-major).
// Format: optional UTF-8 byte-order mark, LF or CR LF line ends, no quoting or
// trimming, "##" inside a field stands for ",", a line is read up to its first
// empty field. Fields convert as boost::lexical_cast<double> does under the
// global locale. Throws std::runtime_error("file NAME is not found") when the
// file cannot be opened or read, boost::bad_lexical_cast for a field that is
// not a number; no partial result is ever returned.
KELVRA_EXPORT std::vector<double> read_csv(const std::string& file_name);

}  // namespace io
}  // namespace kelvra

#endif  // KELVRA_UTILITIES_HPP
