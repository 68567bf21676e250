// gnuplot as the program runs it: on a script of the program's own naming,
// in the output folder, without a shell, every string it sees quoted.
#ifndef KELVRA_APPS_GNUPLOT_HPP
#define KELVRA_APPS_GNUPLOT_HPP

#include <filesystem>
#include <string>

namespace kelvra::cli {

// `text` as a gnuplot string in single quotes, where only a quote is
// special (doubled). gnuplot still runs `…` in backquotes and cannot hold a
// line end in a string, so those and other control characters become '?'.
std::string gnuplot_string(const std::string& text);

// gnuplot's exit on `script` (a plain file name in `folder`), run in
// `folder` with standard input from /dev/null; false when it is missing,
// cannot start or fails.
bool run_gnuplot(const std::filesystem::path& folder,
                 const std::string& script);

}  // namespace kelvra::cli

#endif  // KELVRA_APPS_GNUPLOT_HPP
