/*
 * Runs solve on each task over a parallel map, refusing a thread count below one before any work
 * starts.
 */
#include <kelvra/portfolio/solve/solve.hpp>
#include <stdexcept>
#include <string>

#include "portfolio/platform/parallel_map.hpp"

namespace kelvra::portfolio {

std::vector<Result> solve_batch(const std::vector<Task>& tasks, int threads) {
  if (threads < 1)
    throw std::invalid_argument("solve_batch: threads is " +
                                std::to_string(threads) + ", expected >= 1");
  // The tasks are captured by reference, so they must not change until the map returns.
  return detail::parallel_map<Result>(
      tasks.size(), threads, [&tasks](std::size_t k) {
        return solve(tasks[k].problem, tasks[k].objective, tasks[k].options);
      });
}

}  // namespace kelvra::portfolio
