// The CSV reader's own field conversion against boost::lexical_cast<double>,
// its definition: the same double bit for bit, and the same accept-or-reject
// answer, on generated fields of every common shape.
#include <gtest/gtest.h>

#include <boost/lexical_cast.hpp>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <locale>
#include <random>
#include <string>
#include <vector>

#include "src/fieldconversion.hpp"

namespace {

// The answer of one conversion: whether it converted and the bits of the
// double, so that NaNs compare by sign and payload and -0 differs from 0.
struct Outcome {
  bool converted = false;
  std::uint64_t bits = 0;
  bool operator==(const Outcome& other) const {
    return converted == other.converted && bits == other.bits;
  }
};

template <class Convert>
Outcome outcome(Convert convert) {
  try {
    const double value = convert();
    Outcome result{true, 0};
    std::memcpy(&result.bits, &value, sizeof value);
    return result;
  } catch (const boost::bad_lexical_cast&) {
    return {};
  }
}

// Collects the fields on which the two conversions disagree, a few of them
// verbatim for the failure message.
class Differential {
 public:
  void check(const std::string& field) {
    ++checked_;
    const Outcome expected =
        outcome([&] { return boost::lexical_cast<double>(field); });
    const Outcome actual =
        outcome([&] { return kelvra::detail::to_double(field, true); });
    if (actual == expected) return;
    if (++disagreements_ <= 20) {
      char line[160];
      std::snprintf(line, sizeof line,
                    "\n  \"%s\": lexical_cast %s %016llx, reader %s %016llx",
                    field.c_str(), expected.converted ? "gives" : "throws",
                    static_cast<unsigned long long>(expected.bits),
                    actual.converted ? "gives" : "throws",
                    static_cast<unsigned long long>(actual.bits));
      examples_ += line;
    }
  }
  long checked() const { return checked_; }
  long disagreements() const { return disagreements_; }
  const std::string& examples() const { return examples_; }

 private:
  long checked_ = 0;
  long disagreements_ = 0;
  std::string examples_;
};

std::string printed(const char* format, double value) {
  char buffer[400];  // %f of the largest double needs 310 digits
  std::snprintf(buffer, sizeof buffer, format, value);
  return buffer;
}

std::string shortest(double value) {
  char buffer[32];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, result.ptr);
}

double from_bits(std::uint64_t pattern) {
  double value;
  std::memcpy(&value, &pattern, sizeof value);
  return value;
}

// A random double, mostly of the magnitudes a file holds, and otherwise at
// the edges: any bit pattern (NaNs, infinities, huge and tiny exponents), a
// subnormal, or a value near the top of the range.
double random_double(std::mt19937_64& random) {
  switch (random() % 8) {
    case 0:
      return from_bits(random());
    case 1:
      return from_bits(random() % (std::uint64_t{1} << 52)) *
             (random() % 2 ? 1 : -1);
    case 2:
      return std::ldexp(std::uniform_real_distribution<double>(-2, 2)(random),
                        1000 + static_cast<int>(random() % 24));
    default:
      return std::uniform_real_distribution<double>(-1, 1)(random) *
             std::pow(10.0, static_cast<int>(random() % 41) - 20);
  }
}

// The field as a writer may have decorated it: a "+" before a non-negative
// number, zeros after the sign, an upper-case exponent letter.
std::string decorated(std::string field, std::mt19937_64& random) {
  const std::size_t after_sign = field[0] == '-' ? 1 : 0;
  if (random() % 4 == 0) {
    field.insert(after_sign, std::string(random() % 4, '0'));
  }
  if (after_sign == 0 && random() % 3 == 0) field.insert(0, "+");
  if (random() % 3 == 0) {
    for (char& c : field) c = c == 'e' ? 'E' : c;
  }
  return field;
}

// The fields of the reader's table and the other edge forms of the format.
// clang-format off
const char* const kEdgeFields[] = {
    "1", "2", "3", "1.5", "2.5", "3.5", "4.5", "7", "12", "-0", "0", "+0",
    ".5", "5.", "-.25", "+.5", "007", "1e5", "1E5", "1.e5", "2.5e-3", "1e+2",
    "1e0005", "+1", "-1", "-2##25e1", "-2,25e1",
    "1.7976931348623157e308", "1.7976931348623158e308",
    "1.7976931348623159e308", "-1.7976931348623159e308",
    "2.2250738585072014e-308", "2.2250738585072011e-308", "4.9e-324",
    "2.4703282292062327e-324", "2.4703282292062328e-324", "2.5e-324",
    "1e-400", "-1e-400", "1e400", "1e-99999999999999999999",
    "1e99999999999999999999", "0e999999", "-0e-999",
    "nan", "NaN", "-nan", "+nan", "nan(123)", "-NAN()", "nan()", "nan(",
    "nan)", "nanq", "inf", "-Infinity", "INFINITY", "+inf", "infin",
    "infinity1", " 1", "1 ", "1\t", "\t1", "\"1\"", "alpha", "beta", "x",
    "abc", "1e", "1e+", "1E-", "1.5e", "0x10", "0x1p3", "-0x1p3", "+-1", "-+1",
    "++1", ".", "-", "+", "", "1##5", "1,5", "1.2.3", "1..2", "1e5.5", ".e5",
    "e5", "1_000", "1'000", "1d5", "1f", "\xEF\xBB\xBF" "2", "\xEF" "12",
    "\xEF\xBB" "12", "1\xBB\xBF"};
// clang-format on

TEST(FieldConversion, AgreesWithLexicalCastOnGeneratedFields) {
  std::mt19937_64 random(20240611);
  Differential differential;
  for (const char* field : kEdgeFields) differential.check(field);
  differential.check(std::string("1\0", 2));
  differential.check(std::string{'1', '\0', '2'});

  // Random doubles in every common printed form; the hexadecimal one, which
  // never converts, on every tenth only.
  for (int i = 0; i < 130000; ++i) {
    const double value = random_double(random);
    for (const char* format : {"%.17g", "%.6e", "%.15E", "%f", "%g", "%.20e"}) {
      differential.check(decorated(printed(format, value), random));
    }
    differential.check(decorated(shortest(value), random));
    if (i % 10 == 0) differential.check(printed("%a", value));
  }

  // Exponents at the edges of overflow and underflow, with long mantissas.
  std::uniform_int_distribution<int> digit(0, 9);
  for (int i = 0; i < 60000; ++i) {
    std::string field = random() % 2 ? "-" : "";
    field += static_cast<char>('0' + digit(random));
    field += '.';
    for (int d = random() % 25; d > 0; --d) field += '0' + digit(random);
    const int exponent = static_cast<int>(random() % 45) + 290;
    field += (random() % 2 ? "e-" : "e") + std::to_string(exponent);
    differential.check(field);
  }

  // Long digit strings, past what any printed double needs.
  for (int i = 0; i < 2000; ++i) {
    std::string field(1 + random() % 800, '0');
    for (char& c : field) c = static_cast<char>('0' + digit(random));
    field.insert(random() % field.size(), ".");
    if (random() % 2) field += "e" + std::to_string(int(random() % 700) - 350);
    differential.check(field);
  }

  // Short strings of the characters that numbers are made of, and others.
  const std::string alphabet = "0123456789+-.eE naifINAF()x\t,#";
  for (int i = 0; i < 60000; ++i) {
    std::string field(random() % 9, ' ');
    for (char& c : field) c = alphabet[random() % alphabet.size()];
    differential.check(field);
  }

  EXPECT_GE(differential.checked(), 1000000);
  EXPECT_EQ(differential.disagreements(), 0) << differential.examples();
}

// The fast path is taken only under a locale that reads numbers as "C" does.
struct DecimalComma : std::numpunct<char> {
  char do_decimal_point() const override { return ','; }
};
struct Grouping : std::numpunct<char> {
  char do_thousands_sep() const override { return '\''; }
  std::string do_grouping() const override { return "\3"; }
};
struct Doubling : std::num_get<char> {
  iter_type do_get(iter_type in, iter_type end, std::ios_base& stream,
                   std::ios_base::iostate& error,
                   double& value) const override {
    in = std::num_get<char>::do_get(in, end, stream, error, value);
    value *= 2;
    return in;
  }
};

TEST(FieldConversion, FastPathOnlyUnderPlainDecimals) {
  using kelvra::detail::reads_plain_decimals;
  const std::locale classic = std::locale::classic();
  EXPECT_TRUE(reads_plain_decimals(classic));
  EXPECT_FALSE(reads_plain_decimals(std::locale(classic, new DecimalComma)));
  EXPECT_FALSE(reads_plain_decimals(std::locale(classic, new Grouping)));
  EXPECT_FALSE(reads_plain_decimals(std::locale(classic, new Doubling)));
}

}  // namespace
