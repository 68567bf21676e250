/*
 * Creates the shared handle with its active set still empty.
 */
#include "portfolio/solve/warm_start.hpp"

#include <memory>

namespace kelvra::portfolio {

std::shared_ptr<WarmStart> make_warm_start() {
  return std::make_shared<WarmStart>();
}

}  // namespace kelvra::portfolio
