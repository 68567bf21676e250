#include <atomic>
#include <exception>
#include <kelvra/portfolio/solve/solve.hpp>
#include <stdexcept>
#include <string>
#include <thread>

namespace kelvra::portfolio {

std::vector<Result> solve_batch(const std::vector<Task>& tasks, int threads) {
  if (threads < 1)
    throw std::invalid_argument("solve_batch: threads is " +
                                std::to_string(threads) + ", expected >= 1");
  std::vector<Result> results(tasks.size());
  std::vector<std::exception_ptr> errors(tasks.size());
  std::atomic<std::size_t> next{0};
  // Each worker takes the next unsolved task; results land at their index.
  const auto work = [&] {
    for (std::size_t k = next++; k < tasks.size(); k = next++) {
      try {
        results[k] =
            solve(tasks[k].problem, tasks[k].objective, tasks[k].options);
      } catch (...) {
        errors[k] = std::current_exception();
      }
    }
  };
  std::vector<std::thread> workers;
  const std::size_t count =
      std::min(static_cast<std::size_t>(threads), tasks.size());
  for (std::size_t t = 1; t < count; ++t) workers.emplace_back(work);
  work();
  for (std::thread& worker : workers) worker.join();
  for (const std::exception_ptr& error : errors)
    if (error) std::rethrow_exception(error);
  return results;
}

}  // namespace kelvra::portfolio
