// Numbers as the libraries' messages show them.
#ifndef KELVRA_TEXT_NUMBER_TEXT_HPP
#define KELVRA_TEXT_NUMBER_TEXT_HPP

#include <charconv>
#include <string>

namespace kelvra::text {

// `value` with at most `digits` significant digits, as printf's %g writes
// it but always in the C locale (a message must not say 0,5 for 0.5).
inline std::string number_text(double value, int digits = 6) {
  char text[64];
  const std::to_chars_result written = std::to_chars(
      text, text + sizeof text, value, std::chars_format::general, digits);
  return std::string(text, written.ptr);
}

}  // namespace kelvra::text

#endif  // KELVRA_TEXT_NUMBER_TEXT_HPP
