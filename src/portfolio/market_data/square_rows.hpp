// A covariance file of n lines of n numbers read straight into its matrix,
// row blocks on several threads: the estimates' Σ file at n = 4,000 is 370 MB
// of text, and parsing it on one thread took as long as a solve's iteration.
#ifndef KELVRA_PORTFOLIO_SQUARE_ROWS_HPP
#define KELVRA_PORTFOLIO_SQUARE_ROWS_HPP

#include <Eigen/Dense>
#include <cstdint>
#include <string>

namespace kelvra::portfolio::detail {

// Reads path into m (resized to n×n), row i of the file into row i, on up to
// `threads` threads, when the file is in the form write_estimates writes:
// a plain file of exactly n lines, each of n comma-separated finite numbers
// (spaces around them, a trailing comma, CR LF and a byte-order mark
// allowed), within InputLimits' defaults. Returns false for anything else
// (m's values then unspecified), so that the caller reads the file line by
// line and says what is wrong where; the numbers it takes are those
// read_number_lines reads. Throws std::bad_alloc, or std::system_error when
// a thread cannot be started.
bool read_square_rows(const std::string& path, Eigen::Index n,
                      Eigen::MatrixXd& m, int threads);

// The threads read_estimates gives a file of `bytes`: one for each 4 MiB,
// at most the hardware's and at most 8.
int square_rows_threads(std::uintmax_t bytes);

}  // namespace kelvra::portfolio::detail

#endif  // KELVRA_PORTFOLIO_SQUARE_ROWS_HPP
