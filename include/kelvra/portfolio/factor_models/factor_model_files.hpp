// A factor model as a folder of files beside μ: loadings.csv (n lines of k
// numbers), factor_cov.csv (k lines of k), specific_var.csv (n lines of one
// number), mu.csv and an optional assets.txt, every number in the format
// read_estimates reads.
#ifndef KELVRA_PORTFOLIO_FACTOR_MODEL_FILES_HPP
#define KELVRA_PORTFOLIO_FACTOR_MODEL_FILES_HPP

#include <kelvra/portfolio/export.hpp>
#include <kelvra/portfolio/factor_models/estimate_factor_model.hpp>
#include <kelvra/portfolio/factor_models/factor_model.hpp>
#include <string>

namespace kelvra::portfolio {

// Writes DIR/loadings.csv, DIR/factor_cov.csv and DIR/specific_var.csv with
// 17 significant digits, so that they read back to the same doubles (with
// k = 0 the first two are empty); creates DIR when missing. Throws
// std::runtime_error when DIR or a file cannot be written.
KELVRA_PORTFOLIO_EXPORT void write_factor_model(const std::string& directory,
                                                const FactorModel& model);

// The model and, as write_mean writes them, DIR/mu.csv and DIR/assets.txt.
// Throws as write_factor_model and write_mean do, and std::invalid_argument
// when μ and the model disagree in size.
KELVRA_PORTFOLIO_EXPORT void write_factor_estimates(
    const std::string& directory, const FactorEstimates& estimates);

// The model of DIR's three files: k from factor_cov.csv, n from
// specific_var.csv. Throws TableError naming the file, line and field for a
// file that cannot be read, a field that is not a finite number or a line of
// another length; std::invalid_argument naming the file for a count that
// disagrees (factor_cov.csv not k lines, loadings.csv not n lines, a
// specific_var.csv line of more than one number) or what FactorModel
// refuses (F not symmetric positive semi-definite, a negative D).
KELVRA_PORTFOLIO_EXPORT FactorModel
read_factor_model(const std::string& directory);

// The model of DIR and μ from DIR/mu.csv, with the names of DIR/assets.txt
// when it exists (else asset1, asset2, ...). Throws as read_factor_model and
// read_mean do, and std::invalid_argument when μ's size is not n.
KELVRA_PORTFOLIO_EXPORT FactorEstimates
read_factor_estimates(const std::string& directory);

}  // namespace kelvra::portfolio

#endif  // KELVRA_PORTFOLIO_FACTOR_MODEL_FILES_HPP
