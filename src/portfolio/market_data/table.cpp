#include <charconv>
#include <cmath>
#include <kelvra/portfolio/market_data/table.hpp>
#include <limits>
#include <string_view>
#include <system_error>
#include <unordered_map>

#include "portfolio/market_data/line_source.hpp"

namespace kelvra::portfolio {
namespace {

// Longer texts are cut short in messages (text() keeps them whole).
constexpr std::size_t kMessageTextLimit = 60;
constexpr std::string_view kSpace = " \t";

std::string message(const std::string& file, std::size_t line,
                    std::size_t column, const std::string& what,
                    const std::string& text) {
  if (line == 0) return file + ": " + what + (text.empty() ? "" : ": " + text);
  const std::string shown = text.size() <= kMessageTextLimit
                                ? text
                                : text.substr(0, kMessageTextLimit) + "...";
  return file + ":" + std::to_string(line) + ":" + std::to_string(column) +
         ": " + what + " (text \"" + shown + "\")";
}

bool is_blank(std::string_view line) {
  return line.find_first_not_of(kSpace) == std::string_view::npos;
}

std::string_view trim_end(std::string_view text) {
  const std::size_t last = text.find_last_not_of(kSpace);
  return text.substr(0, last == std::string_view::npos ? 0 : last + 1);
}

// A field's text, without quotes and surrounding spaces, and the 1-based
// column where it starts.
struct Field {
  std::string_view text;
  std::size_t column;
};

// The comma-separated fields of one line, in order.
class FieldReader {
 public:
  FieldReader(std::string_view line, const std::string& path,
              std::size_t lineNumber)
      : line_(line), path_(path), lineNumber_(lineNumber) {}

  // The next field; false after the last. Throws TableError for bad quoting.
  bool next(Field& field) {
    if (done_) return false;
    position_ =
        std::min(line_.find_first_not_of(kSpace, position_), line_.size());
    field.column = position_ + 1;
    if (position_ < line_.size() && line_[position_] == '"') {
      field.text = quoted();
    } else {
      const std::size_t comma = line_.find(',', position_);
      const std::size_t stop = std::min(comma, line_.size());
      field.text = trim_end(line_.substr(position_, stop - position_));
      advance_past(stop);
    }
    return true;
  }

 private:
  // The text between the quotes at position_, doubled quotes made single.
  std::string_view quoted() {
    const std::size_t open = position_;
    unquoted_.clear();
    std::size_t from = open + 1;
    for (;;) {
      const std::size_t quote = line_.find('"', from);
      if (quote == std::string_view::npos) {
        fail(open, "quoted field not closed before the line ends");
      }
      unquoted_.append(line_.substr(from, quote - from));
      if (quote + 1 < line_.size() && line_[quote + 1] == '"') {
        unquoted_.push_back('"');
        from = quote + 2;
        continue;
      }
      const std::size_t after =
          std::min(line_.find_first_not_of(kSpace, quote + 1), line_.size());
      if (after < line_.size() && line_[after] != ',') {
        fail(after, "text after the closing quote of a field");
      }
      advance_past(after);
      return unquoted_;
    }
  }

  // Moves past the comma at `stop`, or ends the line when there is none.
  void advance_past(std::size_t stop) {
    done_ = stop >= line_.size();
    position_ = stop + 1;
  }

  [[noreturn]] void fail(std::size_t at, const char* what) const {
    throw TableError(path_, lineNumber_, at + 1, what,
                     std::string(line_.substr(at)));
  }

  std::string_view line_;
  const std::string& path_;
  std::size_t lineNumber_;
  std::size_t position_ = 0;
  bool done_ = false;
  std::string unquoted_;
};

bool is_missing(std::string_view text) {
  return text.empty() || text == "NA" || text == "NaN" || text == "nan" ||
         text == "#N/A";
}

// std::from_chars reads the C locale's numbers whatever the global locale.
double to_number(const Field& field, const std::string& path,
                 std::size_t lineNumber) {
  if (is_missing(field.text)) return std::numeric_limits<double>::quiet_NaN();
  const char* first = field.text.data();
  const char* const last = first + field.text.size();
  if (*first == '+' && last - first > 1 && first[1] != '-') ++first;
  double value = 0.0;
  const auto [stop, error] = std::from_chars(first, last, value);
  if (error == std::errc::result_out_of_range) {
    throw TableError(path, lineNumber, field.column, "number out of range",
                     std::string(field.text));
  }
  if (error != std::errc() || stop != last || !std::isfinite(value)) {
    throw TableError(path, lineNumber, field.column, "not a number",
                     std::string(field.text));
  }
  return value;
}

// The names of the value columns; with labels the first field names the
// label column and is left out.
std::vector<std::string> column_names(std::string_view line,
                                      const std::string& path,
                                      std::size_t lineNumber, bool labels) {
  std::vector<std::string> names;
  std::unordered_map<std::string, std::size_t> columnOf;
  FieldReader fields(line, path, lineNumber);
  Field field;
  for (bool first = true; fields.next(field); first = false) {
    if (first && labels) continue;
    const std::string name(field.text);
    if (name.empty()) {
      throw TableError(path, lineNumber, field.column, "empty column name",
                       std::string(line));
    }
    const auto [seen, added] = columnOf.emplace(name, field.column);
    if (!added) {
      throw TableError(path, lineNumber, field.column,
                       "column name repeated (first at column " +
                           std::to_string(seen->second) + ")",
                       name);
    }
    names.push_back(name);
  }
  if (names.empty()) {
    throw TableError(path, lineNumber, 1, "the header names no value columns",
                     std::string(line));
  }
  return names;
}

// Reads lines up to the header, the first non-blank one; false when none.
bool find_header(detail::LineSource& source, std::string_view& line) {
  while (source.next(line)) {
    if (!is_blank(line)) return true;
  }
  return false;
}

// Parses one data line into row `row` of the table (and its label).
void read_row(std::string_view line, std::size_t lineNumber, Eigen::Index row,
              bool labels, const std::string& path, Table& table) {
  const std::size_t expected = table.columns.size() + (labels ? 1 : 0);
  FieldReader fields(line, path, lineNumber);
  Field field;
  std::size_t count = 0;
  while (fields.next(field)) {
    if (count == expected) {
      throw TableError(
          path, lineNumber, field.column,
          "more fields than the header's " + std::to_string(expected),
          std::string(line));
    }
    if (labels && count == 0) {
      table.rowLabels.emplace_back(field.text);
    } else {
      const auto column = static_cast<Eigen::Index>(count - (labels ? 1 : 0));
      table.values(row, column) = to_number(field, path, lineNumber);
    }
    ++count;
  }
  if (count < expected) {
    throw TableError(path, lineNumber, line.size() + 1,
                     std::to_string(count) + " fields, the header has " +
                         std::to_string(expected),
                     std::string(line));
  }
}

[[noreturn]] void file_changed(const std::string& path) {
  throw TableError(path, 0, 0, "changed while being read", "");
}

}  // namespace

TableError::TableError(const std::string& file, std::size_t line,
                       std::size_t column, const std::string& what,
                       const std::string& text)
    : std::runtime_error(message(file, line, column, what, text)),
      file_(file),
      line_(line),
      column_(column),
      text_(text) {}

// Two passes over the file: the first finds the header and counts the rows,
// so that the matrix is allocated once at its final size and the second
// pass parses straight into it.
Table read_table(const std::string& path, RowLabels labels) {
  const bool labelled = labels == RowLabels::first_column;
  Table table;
  Eigen::Index rows = 0;
  {
    detail::LineSource source(path);
    std::string_view line;
    if (!find_header(source, line)) {
      throw TableError(path, 0, 0, "no header row", "the file is blank");
    }
    const std::size_t headerLine = source.lineNumber();
    table.columns = column_names(line, path, headerLine, labelled);
    const std::string header(line);
    while (source.next(line)) rows += is_blank(line) ? 0 : 1;
    if (rows == 0) {
      throw TableError(path, headerLine, 1, "no data rows after the header",
                       header);
    }
  }
  table.values.resize(rows, static_cast<Eigen::Index>(table.columns.size()));
  if (labelled) table.rowLabels.reserve(static_cast<std::size_t>(rows));

  detail::LineSource source(path);
  std::string_view line;
  if (!find_header(source, line)) file_changed(path);
  Eigen::Index row = 0;
  while (source.next(line)) {
    if (is_blank(line)) continue;
    if (row == rows) file_changed(path);
    read_row(line, source.lineNumber(), row++, labelled, path, table);
  }
  if (row != rows) file_changed(path);
  return table;
}

}  // namespace kelvra::portfolio
