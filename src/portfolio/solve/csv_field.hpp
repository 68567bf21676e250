// A text as one CSV field, for the files the library writes.
#ifndef KELVRA_PORTFOLIO_CSV_FIELD_HPP
#define KELVRA_PORTFOLIO_CSV_FIELD_HPP

#include <string>

namespace kelvra::portfolio::detail {

// `text` as is, or in double quotes with quotes doubled when it holds a
// comma, a quote or a line end, so that every row keeps its field count.
std::string csv_field(const std::string& text);

}  // namespace kelvra::portfolio::detail

#endif  // KELVRA_PORTFOLIO_CSV_FIELD_HPP
