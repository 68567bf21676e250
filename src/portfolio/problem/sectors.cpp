/*
 * Turns two comma-separated files, one placing assets in sectors and one giving sector limits,
 * into groups for a portfolio problem. read_lines drives both passes: it splits each line with
 * fields_of, drops blanks and a leading header, and hands the fields to a callback. The sectors
 * file is read to its end first, because each limits line takes over the assets collected for its
 * sector. Bad input throws TableError with the file, line and field, so no partial result is
 * returned.
 */
#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <kelvra/portfolio/market_data/table.hpp>
#include <kelvra/portfolio/problem/sectors.hpp>
#include <limits>
#include <string>
#include <string_view>
#include <system_error>
#include <unordered_map>
#include <vector>

#include "portfolio/market_data/line_source.hpp"

namespace kelvra::portfolio {
namespace {

// A line's fields: split at commas outside double quotes, a quoted field
// unquoted ("" is a quote), spaces around an unquoted field dropped. Throws
// TableError for a quote left open or text after a closing quote.
std::vector<std::string> fields_of(std::string_view line,
                                   const std::string& file, std::size_t at) {
  constexpr std::string_view kSpace = " \t";
  std::vector<std::string> fields;
  std::size_t i = 0;
  for (;;) {
    while (i < line.size() && kSpace.find(line[i]) != std::string_view::npos)
      ++i;
    std::string field;
    if (i < line.size() && line[i] == '"') {
      // Steps past the opening quote and copies up to the closing one, commas included. The text
      // "a""b" in quotes gives a"b: the first of two adjacent quotes adds one quote and the second
      // is skipped.
      for (++i;; ++i) {
        if (i == line.size())
          throw TableError(file, at, fields.size() + 1, "quote left open",
                           std::string(line));
        if (line[i] == '"') {
          if (i + 1 < line.size() && line[i + 1] == '"') {
            field += '"';
            ++i;
            continue;
          }
          ++i;
          break;
        }
        field += line[i];
      }
      while (i < line.size() && kSpace.find(line[i]) != std::string_view::npos)
        ++i;
      // Only a comma or the line's end may follow, which lets the shared code below treat quoted
      // and unquoted fields alike.
      if (i < line.size() && line[i] != ',')
        throw TableError(file, at, fields.size() + 1,
                         "text after a closing quote", std::string(line));
    } else {
      const std::size_t comma = std::min(line.find(',', i), line.size());
      std::string_view text = line.substr(i, comma - i);
      // For a blank field find_last_not_of returns npos, and npos + 1 wraps to 0, so the text
      // becomes empty.
      text = text.substr(0, text.find_last_not_of(kSpace) + 1);
      field = std::string(text);
      i = comma;
    }
    fields.push_back(std::move(field));
    // Tested before stepping past the comma, so a trailing comma leads to one more round: "a,b,"
    // gives a, b and an empty field.
    if (i >= line.size()) return fields;
    ++i;  // past the comma
  }
}

// Only the file's letters are lowered, so the expected names must be given in lower case.
// "Asset,SECTOR" then matches asset and sector.
bool is_header(const std::vector<std::string>& fields,
               const std::vector<std::string_view>& names) {
  if (fields.size() != names.size()) return false;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (fields[i].size() != names[i].size()) return false;
    for (std::size_t c = 0; c < names[i].size(); ++c)
      if (std::tolower(static_cast<unsigned char>(fields[i][c])) != names[i][c])
        return false;
  }
  return true;
}

// A file's data lines as fields, `width` on each: blank lines and a header
// line of `header` skipped. Calls take(fields, line number) for each.
template <typename Take>
void read_lines(const std::string& path,
                const std::vector<std::string_view>& header, Take take) {
  // The expected columns joined for the message, such as "asset,sector".
  std::string shape;
  for (const std::string_view name : header)
    shape += (shape.empty() ? "" : ",") + std::string(name);
  detail::LineSource source(path);
  bool first = true;
  for (std::string_view line; source.next(line);) {
    if (line.find_first_not_of(" \t") == std::string_view::npos) continue;
    const std::size_t at = source.lineNumber();
    std::vector<std::string> fields = fields_of(line, source.name(), at);
    // Only the first line that is not blank can be a header; the same words further down are
    // treated as data.
    const bool skip = first && is_header(fields, header);
    first = false;
    if (skip) continue;
    if (fields.size() != header.size())
      throw TableError(source.name(), at, 0,
                       std::to_string(fields.size()) + " fields, expected " +
                           std::to_string(header.size()) + " (" + shape + ")",
                       std::string(line));
    // Quoting does not help here: a field of two quotes is empty as well and is refused. The
    // callbacks can therefore count on text in each field.
    for (std::size_t c = 0; c < fields.size(); ++c)
      if (fields[c].empty())
        throw TableError(source.name(), at, c + 1,
                         "field " + std::to_string(c + 1) + ": empty",
                         std::string(line));
    // The fields go in as a modifiable vector, so the callback may move strings out of them.
    take(fields, at, source.name());
  }
}

// A limit: a decimal number (C locale), or -inf/inf for none.
double limit_of(const std::string& text, const std::string& file,
                std::size_t line, std::size_t column) {
  const char* first = text.data();
  const char* const last = first + text.size();
  // std::from_chars takes no leading plus, so one is skipped: "+0.25" reads as 0.25. Before a
  // minus it stays, so that "+-1" is still refused.
  if (text.size() > 1 && *first == '+' && first[1] != '-') ++first;
  double value = 0.0;
  const auto [stop, error] = std::from_chars(first, last, value);
  // stop must reach the end, or "25%" would pass as 25. A number outside the range of double sets
  // error, and "nan" parses and so needs its own test.
  if (stop != last || error != std::errc() || std::isnan(value))
    throw TableError(file, line, column,
                     "field " + std::to_string(column) +
                         ": not a number (a decimal, -inf or inf)",
                     text);
  return value;
}

}  // namespace

std::vector<Group> read_sectors(const std::string& sectorsFile,
                                const std::string& limitsFile,
                                const std::vector<std::string>& assets) {
  // The keys are views into assets, which outlives this map. The flag holds an asset to one sector
  // at most.
  std::unordered_map<std::string_view, bool> known;  // asset → placed yet
  known.reserve(assets.size());
  for (const std::string& asset : assets) known.emplace(asset, false);

  // Each sector's assets, and the line that first named the sector.
  struct Sector {
    std::vector<std::string> assets;
    // Set once a limits line has claimed the sector; its assets have then been moved into a group.
    bool limited = false;
  };
  std::unordered_map<std::string, Sector> sectors;
  std::unordered_map<std::string, std::size_t> assetLine;
  read_lines(sectorsFile, {"asset", "sector"},
             [&](std::vector<std::string>& f, std::size_t at,
                 const std::string& file) {
               const auto asset = known.find(f[0]);
               if (asset == known.end())
                 throw TableError(file, at, 1,
                                  "field 1: asset " + f[0] +
                                      " is not among the problem's assets",
                                  f[0]);
               if (asset->second)
                 throw TableError(file, at, 1,
                                  "field 1: asset " + f[0] +
                                      " is listed twice (first on line " +
                                      std::to_string(assetLine[f[0]]) + ")",
                                  f[0]);
               asset->second = true;
               // Has to come before the next statement, which moves the name out of f[0].
               assetLine.emplace(f[0], at);
               sectors[f[1]].assets.push_back(std::move(f[0]));
             });

  std::vector<Group> groups;
  std::unordered_map<std::string, std::size_t> limitLine;
  read_lines(limitsFile, {"sector", "min", "max"},
             [&](std::vector<std::string>& f, std::size_t at,
                 const std::string& file) {
               const auto sector = sectors.find(f[0]);
               if (sector == sectors.end())
                 throw TableError(file, at, 1,
                                  "field 1: sector " + f[0] +
                                      " has no asset in " + sectorsFile,
                                  f[0]);
               if (sector->second.limited)
                 throw TableError(file, at, 1,
                                  "field 1: sector " + f[0] +
                                      " is listed twice (first on line " +
                                      std::to_string(limitLine[f[0]]) + ")",
                                  f[0]);
               sector->second.limited = true;
               limitLine.emplace(f[0], at);
               const double lower = limit_of(f[1], file, at, 2);
               const double upper = limit_of(f[2], file, at, 3);
               // Groups follow the order of the limits file, and a sector without a limits line
               // produces none.
               groups.push_back(
                   Group{f[0], std::move(sector->second.assets), lower, upper});
             });
  return groups;
}

}  // namespace kelvra::portfolio
