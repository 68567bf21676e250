// Independent jobs on threads, their results in the order of the jobs.
#ifndef KELVRA_PORTFOLIO_PARALLEL_MAP_HPP
#define KELVRA_PORTFOLIO_PARALLEL_MAP_HPP

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <exception>
#include <system_error>
#include <thread>
#include <vector>

namespace kelvra::portfolio::detail {

// job(k) for k = 0 … count − 1 on up to `threads` threads (≥ 1, the calling
// one among them; fewer when the system starts no more); result k at index
// k whatever thread ran it, so the answer never depends on the threads.
// Rethrows the exception of the first job that threw, once every job has
// run.
template <typename Result, typename Job>
std::vector<Result> parallel_map(std::size_t count, int threads,
                                 const Job& job) {
  std::vector<Result> results(count);
  std::vector<std::exception_ptr> errors(count);
  std::atomic<std::size_t> next{0};
  // Each worker takes the next job not yet started.
  const auto work = [&] {
    for (std::size_t k = next++; k < count; k = next++) {
      try {
        results[k] = job(k);
      } catch (...) {
        errors[k] = std::current_exception();
      }
    }
  };
  std::vector<std::thread> workers;
  const std::size_t used =
      std::min(static_cast<std::size_t>(std::max(threads, 1)), count);
  // A thread the system cannot start leaves its jobs to the others: the
  // ones started must still be joined, or their destructors end the process.
  try {
    for (std::size_t t = 1; t < used; ++t) workers.emplace_back(work);
  } catch (const std::system_error&) {
  }
  work();
  for (std::thread& worker : workers) worker.join();
  for (const std::exception_ptr& error : errors)
    if (error) std::rethrow_exception(error);
  return results;
}

}  // namespace kelvra::portfolio::detail

#endif  // KELVRA_PORTFOLIO_PARALLEL_MAP_HPP
