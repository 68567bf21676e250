// Whether a text can be shown to a reader as it is, and a form that can.
#ifndef KELVRA_PORTFOLIO_PRINTABLE_HPP
#define KELVRA_PORTFOLIO_PRINTABLE_HPP

#include <cstddef>
#include <string>
#include <string_view>

namespace kelvra::portfolio::detail {

// The offset of the first byte that is a control character (below 0x20, or
// 0x7F) or not part of valid UTF-8; npos when there is none.
std::size_t first_unprintable(std::string_view text);

// `text` with every byte first_unprintable would stop at written \xHH.
std::string escape_unprintable(std::string_view text);

}  // namespace kelvra::portfolio::detail

#endif  // KELVRA_PORTFOLIO_PRINTABLE_HPP
