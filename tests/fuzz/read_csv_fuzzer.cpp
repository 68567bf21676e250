// Fuzzes kelvra::io::read_csv with arbitrary file contents. For any input the
// call returns or throws boost::bad_lexical_cast or std::runtime_error; for a
// file without "##" it also checks where the values come from:
//   - the values are, in order, a subsequence of the fields that the bytes
//     before the first empty line cut into at ',', CR and LF;
//   - when every one of those fields is empty or converts, the call returns.
// Any other outcome aborts, which libFuzzer reports as a crash.
#include <boost/lexical_cast.hpp>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "kelvra/utilities.hpp"
#include "tests/support/fuzz_input_file.hpp"

namespace {

const std::string& scratch_file() {
  static const std::string name =
      kelvra::testing::fuzz_input_file("kelvra_read_csv_fuzz");
  return name;
}

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "read_csv invariant broken: %s\n", what);
  std::abort();
}

// The part of the file that holds data: without a whole byte-order mark, and
// up to the first empty line (a leading LF, or two LFs side by side).
std::string data_part(std::string bytes) {
  if (bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) bytes.erase(0, 3);
  if (!bytes.empty() && bytes[0] == '\n') return {};
  const auto end = bytes.find("\n\n");
  return end == std::string::npos ? bytes : bytes.substr(0, end + 1);
}

// Each field of text, cut at ',', CR and LF, converted where it converts.
struct Field {
  bool empty;
  std::optional<double> value;
};

std::vector<Field> fields_of(const std::string& text) {
  std::vector<Field> fields;
  std::string field;
  auto cut = [&] {
    double value = 0.0;
    const bool converts = boost::conversion::try_lexical_convert(field, value);
    fields.push_back(
        {field.empty(), converts ? std::optional(value) : std::nullopt});
    field.clear();
  };
  for (char c : text) {
    if (c == ',' || c == '\r' || c == '\n') {
      cut();
    } else {
      field += c;
    }
  }
  cut();
  return fields;
}

bool same_value(double a, double b) {
  if (std::isnan(a) || std::isnan(b)) {
    return std::isnan(a) && std::isnan(b) && std::signbit(a) == std::signbit(b);
  }
  return std::memcmp(&a, &b, sizeof a) == 0;
}

// Greedy matching decides whether values is a subsequence of the fields.
bool is_subsequence(const std::vector<double>& values,
                    const std::vector<Field>& fields) {
  std::size_t next = 0;
  for (const Field& f : fields) {
    if (next < values.size() && f.value && same_value(*f.value, values[next])) {
      ++next;
    }
  }
  return next == values.size();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  const std::string& name = scratch_file();
  kelvra::testing::write_fuzz_input(name, bytes);

  std::optional<std::vector<double>> values;
  try {
    values = kelvra::io::read_csv(name);
  } catch (const boost::bad_lexical_cast&) {
  } catch (const std::runtime_error&) {
  } catch (...) {
    fail("an exception of another type escaped");
  }
  std::filesystem::remove(name);

  if (bytes.find("##") != std::string::npos) return 0;
  const std::vector<Field> fields = fields_of(data_part(bytes));
  if (values && !is_subsequence(*values, fields)) {
    fail("a value that is not a field of the file, or out of order");
  }
  bool allConvert = true;
  for (const Field& f : fields) allConvert = allConvert && (f.empty || f.value);
  if (!values && allConvert) fail("threw although every field converts");
  return 0;
}
