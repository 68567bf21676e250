// Files of numbers as the estimates and factor-model files hold them:
// comma-separated on lines, written to read back to the same doubles.
#ifndef KELVRA_PORTFOLIO_NUMBER_LINES_HPP
#define KELVRA_PORTFOLIO_NUMBER_LINES_HPP

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace kelvra::portfolio::detail {

// Appends value's shortest text with 17 significant digits (enough for every
// double to read back as itself), in the C locale.
void append_number(std::string& text, double value);

// Writes text to path whole; throws std::runtime_error when it cannot.
void write_file(const std::filesystem::path& path, const std::string& text);

// Calls take(numbers, line number) for each line of path that is not blank,
// with its comma-separated numbers (spaces around them ignored, a trailing
// comma ignored, read as table cells are). Throws TableError for a file
// that cannot be read or a field that is not a finite number.
void read_number_lines(
    const std::string& path,
    const std::function<void(const std::vector<double>&, std::size_t)>& take);

// Every number of path in order, its lines one after the other.
std::vector<double> read_numbers(const std::string& path);

}  // namespace kelvra::portfolio::detail

#endif  // KELVRA_PORTFOLIO_NUMBER_LINES_HPP
