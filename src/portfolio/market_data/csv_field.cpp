/*
 * Quotes text holding a comma, quote, CR or LF, doubling inner quotes: a"b becomes "a""b".
 */
#include <kelvra/portfolio/market_data/csv_field.hpp>

namespace kelvra::portfolio {

std::string csv_field(const std::string& text) {
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string quoted = "\"";
  for (const char c : text) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + '"';
}

}  // namespace kelvra::portfolio
