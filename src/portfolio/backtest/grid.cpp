#include <atomic>
#include <exception>
#include <kelvra/portfolio/backtest/backtest.hpp>
#include <stdexcept>
#include <string>
#include <thread>

namespace kelvra::portfolio {

std::vector<BacktestResult> run_backtests(
    const Table& prices, const std::vector<BacktestSpec>& specs, int threads) {
  if (threads < 1)
    throw std::invalid_argument("run_backtests: threads is " +
                                std::to_string(threads) + ", expected >= 1");
  std::vector<BacktestResult> results(specs.size());
  std::vector<std::exception_ptr> errors(specs.size());
  std::atomic<std::size_t> next{0};
  // Each worker takes the next spec not yet started; results land at its
  // index, so the order never depends on the threads.
  const auto work = [&] {
    for (std::size_t k = next++; k < specs.size(); k = next++) {
      try {
        results[k] = run_backtest(prices, specs[k]);
      } catch (...) {
        errors[k] = std::current_exception();
      }
    }
  };
  std::vector<std::thread> workers;
  const std::size_t count =
      std::min(static_cast<std::size_t>(threads), specs.size());
  for (std::size_t t = 1; t < count; ++t) workers.emplace_back(work);
  work();
  for (std::thread& worker : workers) worker.join();
  for (const std::exception_ptr& error : errors)
    if (error) std::rethrow_exception(error);
  return results;
}

}  // namespace kelvra::portfolio
