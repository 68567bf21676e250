/*
 * Reads and writes numbers as comma-separated text, independent of the global locale. The reader
 * pulls lines from a LineSource, cuts each at its commas, trims the fields and passes them through
 * one strict parser, then hands the line's numbers to a callback. Collecting a whole file is that
 * same reader with a callback that appends.
 */
#include "portfolio/market_data/number_lines.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <fstream>
#include <kelvra/portfolio/market_data/table.hpp>
#include <stdexcept>
#include <string_view>
#include <system_error>

#include "portfolio/market_data/line_source.hpp"

namespace kelvra::portfolio::detail {
namespace {

// A field as a table cell holds a number (an optional sign, decimal, the C
// locale); throws TableError at (line, the 1-based field) unless it is
// finite.
double finite_number(std::string_view text, const std::string& path,
                     std::size_t line, std::size_t column) {
  // Spelt out only for a refusal: a Σ file holds millions of fields.
  const auto at = [column] { return "field " + std::to_string(column) + ": "; };
  const char* first = text.data();
  const char* const last = first + text.size();
  // std::from_chars takes no leading plus, so one is stepped over; "+-5" and a lone "+" keep
  // theirs and are refused.
  if (text.size() > 1 && *first == '+' && first[1] != '-') ++first;
  double value = 0.0;
  const auto [stop, error] = std::from_chars(first, last, value);
  // An out-of-range result passes here only when the whole field was a number: "1e999" is reported
  // as out of range below, "1e999x" as not a number.
  if (stop != last ||
      (error != std::errc() && error != std::errc::result_out_of_range)) {
    throw TableError(path, line, column, at() + "not a number",
                     std::string(text));
  }
  if (error != std::errc()) {
    throw TableError(path, line, column, at() + "number out of range",
                     std::string(text));
  }
  // std::from_chars also accepts "inf" and "nan", which get this far without an error.
  if (!std::isfinite(value)) {
    throw TableError(path, line, column, at() + "not a finite number",
                     std::string(text));
  }
  return value;
}

}  // namespace

void append_number(std::string& text, double value) {
  constexpr int kSignificantDigits = 17;
  // The longest finite text is 24 characters: sign, 17 digits, point and an exponent such as
  // e-308.
  char buffer[32];
  const auto end = std::to_chars(buffer, buffer + sizeof buffer, value,
                                 std::chars_format::general, kSignificantDigits)
                       .ptr;
  text.append(buffer, end);
}

void write_file(const std::filesystem::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
  // Closing flushes what is still buffered, so a failure at that stage shows in the check after
  // it.
  out.close();
  if (!out) {
    throw std::runtime_error(path.string() + ": cannot be written");
  }
}

void read_number_lines(
    const std::string& path,
    const std::function<void(const std::vector<double>&, std::size_t)>& take) {
  constexpr std::string_view kSpace = " \t";
  std::vector<double> numbers;
  detail::LineSource source(path);
  for (std::string_view line; source.next(line);) {
    if (line.find_first_not_of(kSpace) == std::string_view::npos) continue;
    numbers.clear();
    std::size_t number = 0;
    for (std::size_t begin = 0;;) {
      ++number;
      const std::size_t comma = std::min(line.find(',', begin), line.size());
      std::string_view field = line.substr(begin, comma - begin);
      field.remove_prefix(
          std::min(field.find_first_not_of(kSpace), field.size()));
      // For a field of spaces only, find_last_not_of gives npos, and npos + 1 wraps to 0, leaving
      // the field empty.
      field = field.substr(0, field.find_last_not_of(kSpace) + 1);
      const bool lastField = comma == line.size();
      // An empty field after the last comma is a trailing comma.
      if (!field.empty() || !lastField) {
        // An empty field that reaches this call is refused: "1,,2" fails at field 2, while "1,2,"
        // yields two numbers.
        numbers.push_back(
            finite_number(field, path, source.lineNumber(), number));
      }
      if (lastField) break;
      begin = comma + 1;
    }
    // The vector is reused for the next line, so the callback must copy what it wants to keep.
    take(numbers, source.lineNumber());
  }
}

std::vector<double> read_numbers(const std::string& path) {
  std::vector<double> all;
  read_number_lines(path, [&all](const std::vector<double>& line, std::size_t) {
    all.insert(all.end(), line.begin(), line.end());
  });
  return all;
}

}  // namespace kelvra::portfolio::detail
