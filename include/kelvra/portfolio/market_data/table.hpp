// Labelled tables of numbers (prices or returns: a header row of names, an
// optional first column of dates) read from comma-separated files into one
// dense matrix, rows = periods and columns = assets.
#ifndef KELVRA_PORTFOLIO_TABLE_HPP
#define KELVRA_PORTFOLIO_TABLE_HPP

#include <Eigen/Dense>
#include <cstddef>
#include <kelvra/portfolio/export.hpp>
#include <stdexcept>
#include <string>
#include <vector>

namespace kelvra::portfolio {

// columns.size() == values.cols(); rowLabels is empty when the file has no
// label column, else rowLabels.size() == values.rows(). NaN marks a missing
// value.
struct Table {
  std::vector<std::string> columns;
  std::vector<std::string> rowLabels;
  Eigen::MatrixXd values;
};

// Whether the first field of every row is a label (a date or any text).
enum class RowLabels { first_column, none };

// A fault in a table file, at 1-based line and column (the column counts
// bytes from the start of the line, to the start of the faulty field). Faults
// of the whole file (it cannot be read) have line and column 0.
class KELVRA_PORTFOLIO_EXPORT TableError : public std::runtime_error {
 public:
  // what() is "FILE:LINE:COLUMN: what (text "...")", a text of more than 60
  // bytes cut to those and "..."; for line 0 "FILE: what", then ": text"
  // when text is not empty.
  TableError(const std::string& file, std::size_t line, std::size_t column,
             const std::string& what, const std::string& text);

  const std::string& file() const { return file_; }
  std::size_t line() const { return line_; }
  std::size_t column() const { return column_; }
  // The faulty field or line as it stands in the file.
  const std::string& text() const { return text_; }

 private:
  std::string file_;
  std::size_t line_;
  std::size_t column_;
  std::string text_;
};

// Reads a comma-separated table: the first non-blank line is the header of
// column names (required; none empty or repeated; with first_column its first
// field names the label column and is not kept), every other non-blank line
// one row. Fields may be quoted with '"' (then holding commas and doubled
// quotes, but no line end); spaces and tabs around a field are ignored. Line
// ends LF or CR LF, an optional UTF-8 byte-order mark, blank lines skipped.
// Numbers are read in the C locale whatever the global locale is; an empty
// field, NA, NaN, nan and #N/A are missing (NaN). Labels stay text. Throws
// TableError for a file that cannot be read, a row with more or fewer fields
// than the header, a field that is not a finite number, bad quoting, or no
// data rows. The matrix is built in place, never copied.
KELVRA_PORTFOLIO_EXPORT Table
read_table(const std::string& path, RowLabels labels = RowLabels::first_column);

}  // namespace kelvra::portfolio

#endif  // KELVRA_PORTFOLIO_TABLE_HPP
