// Matrices as files of numbers, a row a line, in the format read_estimates
// reads: for the factor-model files and any caller's own tables of numbers.
#ifndef KELVRA_PORTFOLIO_NUMBER_FILE_HPP
#define KELVRA_PORTFOLIO_NUMBER_FILE_HPP

#include <Eigen/Dense>
#include <kelvra/portfolio/export.hpp>
#include <string>

namespace kelvra::portfolio {

// The rows of path, one a line that is not blank, each of `columns`
// comma-separated numbers (as many as the first row holds when columns is
// negative; an empty file gives 0×0), read as read_estimates reads them
// (spaces around a number and a trailing comma ignored, the C locale).
// Throws TableError naming the file, line and field for a file that cannot
// be read, a field that is not a finite number or a row of another length.
KELVRA_PORTFOLIO_EXPORT Eigen::MatrixXd read_number_rows(
    const std::string& path, Eigen::Index columns = -1);

// Writes m's rows, one a line of comma-separated numbers with 17 significant
// digits so that they read back to the same doubles. Throws
// std::runtime_error when the file cannot be written.
KELVRA_PORTFOLIO_EXPORT void write_number_rows(const std::string& path,
                                               const Eigen::MatrixXd& m);

}  // namespace kelvra::portfolio

#endif  // KELVRA_PORTFOLIO_NUMBER_FILE_HPP
