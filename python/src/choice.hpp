// A keyword's text as one of its spellings, as the program reads its flags.
#ifndef KELVRA_PYTHON_CHOICE_HPP
#define KELVRA_PYTHON_CHOICE_HPP

#include <cstddef>
#include <stdexcept>
#include <string>
#include <vector>

namespace kelvra::python {

// The index of `text` among `names`; throws std::invalid_argument naming
// the keyword and the spellings it takes.
inline std::size_t choice(const std::string& keyword, const std::string& text,
                          const std::vector<std::string>& names) {
  std::string known;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == text) return i;
    known += (i == 0 ? "" : i + 1 == names.size() ? " or " : ", ") + names[i];
  }
  throw std::invalid_argument(keyword + " must be " + known + ", not '" + text +
                              "'");
}

}  // namespace kelvra::python

#endif  // KELVRA_PYTHON_CHOICE_HPP
