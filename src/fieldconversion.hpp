// Conversion of one CSV field to a double, exactly as
// boost::lexical_cast<double> converts it under the global locale, with a
// fast path for the plain decimal numbers that make up almost every file.
#ifndef KELVRA_FIELDCONVERSION_HPP
#define KELVRA_FIELDCONVERSION_HPP

#include <boost/lexical_cast.hpp>
#include <charconv>
#include <cmath>
#include <locale>
#include <string>
#include <system_error>
#include <typeinfo>

namespace kelvra::detail {

// True when the locale reads numbers as the "C" locale does: decimal point
// ".", no digit grouping, and the standard parser of numbers.
inline bool reads_plain_decimals(const std::locale& locale) {
  const auto& punctuation = std::use_facet<std::numpunct<char>>(locale);
  const auto& parser = std::use_facet<std::num_get<char>>(locale);
  return punctuation.decimal_point() == '.' && punctuation.grouping().empty() &&
         typeid(parser) == typeid(std::num_get<char>);
}

// The value of field as boost::lexical_cast<double> gives it; throws
// boost::bad_lexical_cast (from lexical_cast itself) for a field that does
// not convert. plain_decimals is reads_plain_decimals of the global locale.
//
// Under such a locale a field that std::from_chars consumes whole, to a
// finite value, is a decimal number [-]digits[.digits][(e|E)[sign]digits]
// that the stream extraction behind lexical_cast accepts too, and both round
// correctly, so the values agree bit for bit. Everything else (a leading
// "+", infinities and NaNs, values that overflow or underflow to zero, and
// every field that does not convert) is left to lexical_cast.
inline double to_double(const std::string& field, bool plain_decimals) {
  if (plain_decimals) {
    double value = 0.0;
    const char* const end = field.data() + field.size();
    const auto [stop, error] = std::from_chars(field.data(), end, value);
    if (error == std::errc() && stop == end && std::isfinite(value)) {
      return value;
    }
  }
  return boost::lexical_cast<double>(field);
}

}  // namespace kelvra::detail

#endif  // KELVRA_FIELDCONVERSION_HPP
