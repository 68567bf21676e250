#include <algorithm>
#include <charconv>
#include <cmath>
#include <kelvra/portfolio/market_data/table.hpp>
#include <limits>
#include <string_view>
#include <system_error>
#include <unordered_map>

#include "portfolio/market_data/line_source.hpp"
#include "portfolio/market_data/printable.hpp"

namespace kelvra::portfolio {
namespace {

// Longer texts are cut short in messages (text() keeps them whole).
constexpr std::size_t kMessageTextLimit = 60;
constexpr std::string_view kSpace = " \t";

std::string message(const std::string& file, std::size_t line,
                    const std::string& what, const std::string& text) {
  if (line == 0) {
    return file + ": " + what +
           (text.empty() ? "" : ": " + detail::escape_unprintable(text));
  }
  const std::string shown =
      text.size() <= kMessageTextLimit
          ? detail::escape_unprintable(text)
          : detail::escape_unprintable(text.substr(0, kMessageTextLimit)) +
                "...";
  return file + ":" + std::to_string(line) + ": " + what + " (text \"" + shown +
         "\")";
}

bool is_blank(std::string_view line) {
  return line.find_first_not_of(kSpace) == std::string_view::npos;
}

std::string_view trim_end(std::string_view text) {
  const std::size_t last = text.find_last_not_of(kSpace);
  return text.substr(0, last == std::string_view::npos ? 0 : last + 1);
}

// A field's text, without quotes and surrounding spaces, and its 1-based
// number in the line.
struct Field {
  std::string_view text;
  std::size_t number;
};

// "column NAME" for a field under a header name, else "field K".
std::string field_name(const std::vector<std::string>* names,
                       std::size_t number) {
  if (names != nullptr && number <= names->size() &&
      !(*names)[number - 1].empty()) {
    return "column " + (*names)[number - 1];
  }
  return "field " + std::to_string(number);
}

// The comma-separated fields of one line, in order.
class FieldReader {
 public:
  // `names` are the header's fields, for messages; nullptr while reading
  // the header itself.
  FieldReader(std::string_view line, const std::string& path,
              std::size_t lineNumber, const std::vector<std::string>* names)
      : line_(line), path_(path), lineNumber_(lineNumber), names_(names) {}

  // The next field; false after the last. Throws TableError for bad quoting.
  bool next(Field& field) {
    if (done_) return false;
    position_ =
        std::min(line_.find_first_not_of(kSpace, position_), line_.size());
    field.number = ++number_;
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
    throw TableError(path_, lineNumber_, number_,
                     field_name(names_, number_) + ": " + what,
                     std::string(line_.substr(at)));
  }

  std::string_view line_;
  const std::string& path_;
  std::size_t lineNumber_;
  const std::vector<std::string>* names_;
  std::size_t position_ = 0;
  std::size_t number_ = 0;
  bool done_ = false;
  std::string unquoted_;
};

bool is_missing(std::string_view text) {
  return text.empty() || text == "NA" || text == "NaN" || text == "nan" ||
         text == "#N/A";
}

// The number the whole text spells, with an optional '+': std::from_chars
// reads the C locale's numbers whatever the global locale.
std::errc parse_number(std::string_view text, double& value) {
  const char* first = text.data();
  const char* const last = first + text.size();
  if (first != last && *first == '+' && last - first > 1 && first[1] != '-') {
    ++first;
  }
  const auto [stop, error] = std::from_chars(first, last, value);
  if (error != std::errc()) return error;
  return stop == last && std::isfinite(value) ? std::errc()
                                              : std::errc::invalid_argument;
}

// Where a table is being built and what it has read so far; rows are kept
// row by row, as they come, until the last one is in.
struct Reading {
  const std::string& path;
  bool labelled;
  std::vector<std::string> header;  // every header field, label column's too
  Table table;
  std::vector<double> values;
};

double to_number(const Reading& reading, const Field& field,
                 std::size_t lineNumber) {
  if (is_missing(field.text)) return std::numeric_limits<double>::quiet_NaN();
  double value = 0.0;
  const std::errc error = parse_number(field.text, value);
  if (error == std::errc()) return value;
  throw TableError(
      reading.path, lineNumber, field.number,
      field_name(&reading.header, field.number) + ": " +
          (error == std::errc::result_out_of_range ? "number out of range"
                                                   : "not a number"),
      std::string(field.text));
}

// The header's fields; the value columns' names go to the table. With
// labels the first field names the label column and is left out.
void read_header(std::string_view line, std::size_t lineNumber,
                 Reading& reading) {
  std::unordered_map<std::string, std::size_t> numberOf;
  FieldReader fields(line, reading.path, lineNumber, nullptr);
  Field field;
  while (fields.next(field)) {
    const std::string name(field.text);
    reading.header.push_back(name);
    const std::string where = "field " + std::to_string(field.number) + ": ";
    const std::size_t bad = detail::first_unprintable(name);
    if (bad != std::string::npos) {
      throw TableError(reading.path, lineNumber, field.number,
                       where +
                           "column name with a control character or "
                           "bytes that are not UTF-8",
                       name);
    }
    if (field.number == 1 && reading.labelled) continue;
    if (name.empty()) {
      throw TableError(reading.path, lineNumber, field.number,
                       where + "empty column name", std::string(line));
    }
    const auto [seen, added] = numberOf.emplace(name, field.number);
    if (!added) {
      throw TableError(reading.path, lineNumber, field.number,
                       where + "column name repeated (first at field " +
                           std::to_string(seen->second) + ")",
                       name);
    }
    reading.table.columns.push_back(name);
  }
  if (reading.table.columns.empty()) {
    throw TableError(reading.path, lineNumber, 0,
                     "the header names no value columns", std::string(line));
  }
}

// Parses one data line into a new row (and its label).
void read_row(std::string_view line, std::size_t lineNumber, Reading& reading) {
  const std::size_t expected = reading.header.size();
  FieldReader fields(line, reading.path, lineNumber, &reading.header);
  Field field{};
  while (fields.next(field)) {
    if (field.number > expected) {
      throw TableError(
          reading.path, lineNumber, field.number,
          "more fields than the header's " + std::to_string(expected),
          std::string(line));
    }
    if (reading.labelled && field.number == 1) {
      reading.table.rowLabels.emplace_back(field.text);
    } else {
      reading.values.push_back(to_number(reading, field, lineNumber));
    }
  }
  if (field.number < expected) {
    throw TableError(reading.path, lineNumber, 0,
                     std::to_string(field.number) + " fields, the header has " +
                         std::to_string(expected),
                     std::string(line));
  }
  reading.table.lines.push_back(lineNumber);
}

// A label column of numbers only is most likely an asset's prices in a file
// without labels.
void require_labels(const Reading& reading) {
  for (const std::string& label : reading.table.rowLabels) {
    double value = 0.0;
    if (parse_number(label, value) != std::errc()) return;
  }
  const std::string& name = reading.header.front();
  throw TableError(reading.path, 0, 0,
                   "the first column \"" + name +
                       "\" holds only numbers: is it a value column in a "
                       "file without a label column?",
                   "", TableFault::unlabelled_numbers);
}

// Dates when every label is one, rows turned oldest first when they ran
// newest first; throws naming both lines when they run neither way.
void order_by_date(Reading& reading) {
  Table& table = reading.table;
  std::vector<std::int64_t> dates;
  dates.reserve(table.rowLabels.size());
  for (const std::string& label : table.rowLabels) {
    const std::optional<std::int64_t> date = parse_date(label);
    if (!date) return;
    dates.push_back(*date);
  }
  const DateOrder order = date_order(dates);
  if (order.kind == DateOrder::Kind::broken) {
    const std::string& later = table.rowLabels[order.later];
    const std::string& earlier = table.rowLabels[order.earlier];
    const std::string place =
        reading.path + ":" + std::to_string(table.lines[order.earlier]);
    throw TableError(
        reading.path, table.lines[order.later], 1,
        field_name(&reading.header, 1) + ": " +
            (dates[order.later] == dates[order.earlier]
                 ? "date repeated from " + place
                 : "date out of order after " + earlier + " at " + place +
                       ": the dates must run oldest first or newest first"),
        later);
  }
  table.dates = std::move(dates);
  if (order.kind == DateOrder::Kind::decreasing) {
    std::reverse(table.rowLabels.begin(), table.rowLabels.end());
    std::reverse(table.dates.begin(), table.dates.end());
    std::reverse(table.lines.begin(), table.lines.end());
    table.reversed = true;
  }
}

}  // namespace

TableError::TableError(const std::string& file, std::size_t line,
                       std::size_t column, const std::string& what,
                       const std::string& text, TableFault fault)
    : std::runtime_error(message(file, line, what, text)),
      file_(file),
      line_(line),
      column_(column),
      text_(text),
      fault_(fault) {}

// One pass: rows are kept as they come, then moved into the matrix (turned
// round when the dates ran newest first), so a pipe reads as well as a file.
Table read_table(const std::string& path, RowLabels labels,
                 const InputLimits& limits) {
  detail::LineSource source(path, limits);
  Reading reading{source.name(), labels != RowLabels::none, {}, {}, {}};
  std::string_view line;
  do {
    if (!source.next(line)) {
      throw TableError(source.name(), 0, 0, "no header row",
                       "the file is blank");
    }
  } while (is_blank(line));
  const std::size_t headerLine = source.lineNumber();
  read_header(line, headerLine, reading);
  const std::string header(line);
  while (source.next(line)) {
    if (!is_blank(line)) read_row(line, source.lineNumber(), reading);
  }
  Table& table = reading.table;
  if (table.lines.empty()) {
    throw TableError(source.name(), headerLine, 0,
                     "no data rows after the header", header);
  }
  if (labels == RowLabels::first_column) {
    require_labels(reading);
    order_by_date(reading);
  }
  const auto rows = static_cast<Eigen::Index>(table.lines.size());
  const auto cols = static_cast<Eigen::Index>(table.columns.size());
  const Eigen::Map<const Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic,
                                       Eigen::RowMajor>>
      read(reading.values.data(), rows, cols);
  if (table.reversed) {
    table.values = read.colwise().reverse();
  } else {
    table.values = read;
  }
  table.file = source.name();
  return std::move(table);
}

}  // namespace kelvra::portfolio
