// Texts as CSV fields, for files that read_table (table.hpp) reads back.
#ifndef KELVRA_PORTFOLIO_CSV_FIELD_HPP
#define KELVRA_PORTFOLIO_CSV_FIELD_HPP

#include <kelvra/portfolio/export.hpp>
#include <string>

namespace kelvra::portfolio {

// `text` as is, or in double quotes with quotes doubled when it holds a
// comma, a quote or a line end, so that every row keeps its field count.
// Throws nothing but std::bad_alloc.
KELVRA_PORTFOLIO_EXPORT std::string csv_field(const std::string& text);

}  // namespace kelvra::portfolio

#endif  // KELVRA_PORTFOLIO_CSV_FIELD_HPP
