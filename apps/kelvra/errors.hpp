// The two ways a run of the program fails, each with its exit status.
#ifndef KELVRA_APPS_ERRORS_HPP
#define KELVRA_APPS_ERRORS_HPP

#include <stdexcept>

namespace kelvra::cli {

constexpr int kExitOptimal = 0;
constexpr int kExitNoSolution = 1;  // no portfolio exists, or the solver failed
constexpr int kExitBadInput = 2;    // bad usage or bad input

// A flag the program does not know, a missing or malformed value, or flags
// that do not go together; the message names the flag.
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The solve ran and found no answer; the message says why.
class NoSolution : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace kelvra::cli

#endif  // KELVRA_APPS_ERRORS_HPP
