// Labelled tables of numbers (prices or returns: a header row of names, an
// optional first column of dates) read from comma-separated files into one
// dense matrix, rows = periods and columns = assets.
#ifndef KELVRA_PORTFOLIO_TABLE_HPP
#define KELVRA_PORTFOLIO_TABLE_HPP

#include <Eigen/Dense>
#include <cstddef>
#include <cstdint>
#include <kelvra/portfolio/export.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace kelvra::portfolio {

// columns.size() == values.cols(); rowLabels is empty when the file has no
// label column, else rowLabels.size() == values.rows(). NaN marks a missing
// value. dates holds each row label as seconds since 1970-01-01 00:00 (no
// time zone), when every label is a date (see parse_date), else is empty.
// file and lines say where the rows came from (lines[t] is the 1-based line
// of row t); a table not read from a file leaves them empty.
struct Table {
  std::vector<std::string> columns;
  std::vector<std::string> rowLabels;
  Eigen::MatrixXd values;
  std::vector<std::int64_t> dates;
  std::string file;
  std::vector<std::size_t> lines;
  // The file ran newest first and its rows were turned oldest first.
  bool reversed = false;
};

// Whether the first field of every row is a label. first_column: the rows'
// dates or other labels, not numbers only, dates put oldest first; names:
// any text that names the row (a ticker, say), kept as it is; none: every
// field is a value.
enum class RowLabels { first_column, names, none };

// The most a reader takes in, so that /dev/zero or a runaway file ends in a
// message rather than filling memory.
struct InputLimits {
  std::size_t lineBytes = std::size_t{16} << 20;
  std::uint64_t fileBytes = std::uint64_t{4} << 30;
};

// What a TableError is about, for callers that add their own advice:
// unlabelled_numbers is a label column holding only numbers (the file may
// have no label column), the limits are those of InputLimits.
enum class TableFault {
  content,
  unlabelled_numbers,
  line_too_long,
  too_large_file
};

// A fault in a table file, at a 1-based line and column; the column is the
// 1-based field number in the line (0 for a fault of the whole line). Faults
// of the whole file (it cannot be read, passes a limit) have line and column
// 0.
class KELVRA_PORTFOLIO_EXPORT TableError : public std::runtime_error {
 public:
  // what() is "FILE:LINE: what (text "...")", the text cut to 60 bytes and
  // "..." and with unprintable bytes as \xHH; for line 0 "FILE: what", then
  // ": text" when text is not empty.
  TableError(const std::string& file, std::size_t line, std::size_t column,
             const std::string& what, const std::string& text,
             TableFault fault = TableFault::content);

  const std::string& file() const { return file_; }
  std::size_t line() const { return line_; }
  std::size_t column() const { return column_; }
  // The faulty field or line as it stands in the file.
  const std::string& text() const { return text_; }
  TableFault fault() const { return fault_; }

 private:
  std::string file_;
  std::size_t line_;
  std::size_t column_;
  std::string text_;
  TableFault fault_;
};

// Seconds since 1970-01-01 00:00 of a date written YYYY-MM-DD, optionally
// followed by a space or 'T' and HH:MM or HH:MM:SS; nothing for any other
// text or an impossible date or time (2023-02-29, 24:00).
KELVRA_PORTFOLIO_EXPORT std::optional<std::int64_t> parse_date(
    std::string_view text);

// How a sequence of dates runs: strictly increasing, strictly decreasing,
// or neither, with `later` the first index whose date breaks the order set
// by those before it (or repeats the one before it) and `earlier` = later-1.
struct DateOrder {
  enum class Kind { increasing, decreasing, broken } kind;
  std::size_t earlier = 0;
  std::size_t later = 0;
};

// The order of `dates`; fewer than two dates are increasing.
KELVRA_PORTFOLIO_EXPORT DateOrder
date_order(const std::vector<std::int64_t>& dates);

// Reads a comma-separated table once, streaming (a pipe, a FIFO or "-" for
// standard input as well as a file), within `limits`: the first non-blank
// line is the header of column names (required; none empty, repeated, with
// a control character or not UTF-8; with labels its first field names the
// label column and is not kept), every other non-blank line one row.
// Fields may be quoted with '"' (then holding commas and doubled quotes, but
// no line end); spaces and tabs around a field are ignored. Line ends LF,
// CR LF or CR, an optional UTF-8 byte-order mark, blank lines skipped.
// Numbers are read in the C locale whatever the global locale is; an empty
// field, NA, NaN, nan and #N/A are missing (NaN). Labels stay text; with
// first_column, when every label is a date, rows newest first are turned
// oldest first (and `reversed` set). Throws TableError for a file that cannot
// be read or passes a limit, a row with more or fewer fields than the header, a
// field that is not a finite number, bad quoting, no data rows, a label column
// of numbers only, or dates out of order or repeated (naming both lines).
KELVRA_PORTFOLIO_EXPORT Table
read_table(const std::string& path, RowLabels labels = RowLabels::first_column,
           const InputLimits& limits = {});

}  // namespace kelvra::portfolio

#endif  // KELVRA_PORTFOLIO_TABLE_HPP
