#include "kelvra/utilities.hpp"

#include <boost/format.hpp>
#include <cmath>
#include <locale>
#include <stdexcept>
#include <string>
#include <vector>

#include "fieldconversion.hpp"
#include "minicsv.hpp"

namespace kelvra {

bool is_close(double a, double b, double tolerance) {
  // Written as "not at least" so that every unordered comparison (a NaN
  // anywhere, or ∞ − ∞) counts as close.
  return !(std::fabs(a - b) >= tolerance);
}

namespace {

// The number of leading elements to visit: count, or the whole array for 0.
int visited_count(const alglib::real_1d_array& array, int count,
                  const char* function) {
  const auto length = array.length();
  if (count < 0 || count > length) {
    throw std::out_of_range(std::string(function) + ": count " +
                            std::to_string(count) + " is outside 0.." +
                            std::to_string(length));
  }
  return count == 0 ? static_cast<int>(length) : count;
}

}  // namespace

double min(const alglib::real_1d_array& array, int count) {
  // 1e308 rather than the largest double keeps the result usable as a bound.
  double smallest = 1e308;
  const int visited = visited_count(array, count, "min");
  for (int i = 0; i < visited; ++i) {
    if (smallest > array[i]) smallest = array[i];  // NaN never compares
  }
  return smallest;
}

double max(const alglib::real_1d_array& array, int count) {
  // 1e-308 rather than a negative start keeps the result usable as a divisor.
  double largest = 1e-308;
  const int visited = visited_count(array, count, "max");
  for (int i = 0; i < visited; ++i) {
    if (array[i] > largest) largest = array[i];
  }
  return largest;
}

double sum(const alglib::real_1d_array& array, int count) {
  double total = 0.0;
  const int visited = visited_count(array, count, "sum");
  for (int i = 0; i < visited; ++i) total += array[i];
  return total;
}

namespace io {

namespace {

// The one error for a file that cannot be opened or read, whatever the cause.
std::runtime_error file_not_found(const std::string& file_name) {
  return std::runtime_error(
      (boost::format("file %s is not found") % file_name).str());
}

}  // namespace

std::vector<double> read_csv(const std::string& file_name) {
  std::vector<double> values;
  mini::csv::ifstream stream(file_name);
  if (!stream.is_open()) throw file_not_found(file_name);
  const bool plain_decimals = detail::reads_plain_decimals(std::locale());
  while (stream.next_line()) {
    for (std::string field = stream.next_field(); !field.empty();
         field = stream.next_field()) {
      values.push_back(detail::to_double(field, plain_decimals));
    }
  }
  // A directory opens on Linux and its first read fails, and a pipe cannot
  // seek back after the byte-order probe: without this check they, or an I/O
  // error half-way through, would pass for a short file.
  if (stream.read_failed()) throw file_not_found(file_name);
  return values;
}

}  // namespace io
}  // namespace kelvra
