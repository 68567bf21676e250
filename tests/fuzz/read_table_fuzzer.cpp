// Fuzzes kelvra::portfolio::read_table with arbitrary file contents, with
// and without a label column. For any input the call returns or throws
// TableError, and:
//   - an error points into the file: line 0 and column 0 for the whole file,
//     else a line of the file and a field number within it (0 for the line),
//     and the message starts with the file's name;
//   - a table has one row per non-blank line after the header, one name per
//     column (none empty or repeated), one label per row in label mode, and
//     only finite values or NaN.
// Any other outcome aborts, which libFuzzer reports as a crash.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "kelvra/portfolio/market_data/table.hpp"
#include "tests/support/fuzz_input_file.hpp"

namespace {

using kelvra::portfolio::RowLabels;
using kelvra::portfolio::Table;
using kelvra::portfolio::TableError;

const std::string& scratch_file() {
  static const std::string name =
      kelvra::testing::fuzz_input_file("kelvra_read_table_fuzz");
  return name;
}

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "read_table invariant broken: %s\n", what);
  std::abort();
}

void require(bool condition, const char* what) {
  if (!condition) fail(what);
}

// The lines of the file as the reader sees them: cut at LF, CR LF or a lone
// CR, the first without a byte-order mark; no line after a final line end.
std::vector<std::string> lines_of(std::string bytes) {
  if (bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) bytes.erase(0, 3);
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < bytes.size()) {
    std::size_t end = bytes.find_first_of("\r\n", start);
    if (end == std::string::npos) end = bytes.size();
    lines.push_back(bytes.substr(start, end - start));
    const bool crlf =
        end + 1 < bytes.size() && bytes[end] == '\r' && bytes[end + 1] == '\n';
    start = end + (crlf ? 2 : 1);
  }
  return lines;
}

bool is_blank(const std::string& line) {
  return line.find_first_not_of(" \t") == std::string::npos;
}

void check_error(const TableError& error, const std::vector<std::string>& lines,
                 const std::string& name) {
  require(std::string(error.what()).rfind(name, 0) == 0,
          "the message does not start with the file name");
  if (error.line() == 0) {
    require(error.column() == 0, "a whole-file error with a column");
    return;
  }
  require(error.line() <= lines.size(), "an error past the last line");
  require(error.column() <= lines[error.line() - 1].size() + 1,
          "an error field number past the fields of its line");
}

void check_table(const Table& table, const std::vector<std::string>& lines,
                 RowLabels labels) {
  std::size_t nonBlank = 0;
  for (const std::string& line : lines) nonBlank += is_blank(line) ? 0 : 1;
  const auto rows = static_cast<std::size_t>(table.values.rows());
  require(rows >= 1 && rows + 1 == nonBlank,
          "not one row per non-blank line after the header");
  require(table.columns.size() == static_cast<std::size_t>(table.values.cols()),
          "not one name per column");
  require(table.rowLabels.size() == (labels == RowLabels::none ? 0 : rows),
          "not one label per row");
  const std::set<std::string> names(table.columns.begin(), table.columns.end());
  require(names.size() == table.columns.size() && names.count("") == 0,
          "an empty or repeated name");
  for (Eigen::Index j = 0; j < table.values.cols(); ++j)
    for (Eigen::Index t = 0; t < table.values.rows(); ++t)
      require(
          std::isfinite(table.values(t, j)) || std::isnan(table.values(t, j)),
          "an infinite value");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  const std::string& name = scratch_file();
  kelvra::testing::write_fuzz_input(name, bytes);
  const std::vector<std::string> lines = lines_of(bytes);
  for (const RowLabels labels :
       {RowLabels::first_column, RowLabels::names, RowLabels::none}) {
    try {
      check_table(kelvra::portfolio::read_table(name, labels), lines, labels);
    } catch (const TableError& error) {
      check_error(error, lines, name);
    } catch (...) {
      fail("an exception of another type escaped");
    }
  }
  std::filesystem::remove(name);
  return 0;
}
