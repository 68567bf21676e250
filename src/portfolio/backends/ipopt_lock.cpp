#include "portfolio/backends/ipopt_lock.hpp"

namespace kelvra::portfolio::detail {

std::mutex& ipopt_mutex() {
  // A function-local static: initialised once, thread-safely, on first use.
  static std::mutex mutex;
  return mutex;
}

}  // namespace kelvra::portfolio::detail
