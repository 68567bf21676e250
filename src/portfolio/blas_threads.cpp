#include "portfolio/blas_threads.hpp"

#include <dlfcn.h>

#include <algorithm>
#include <mutex>

namespace kelvra::portfolio::detail {
namespace {

// OpenBLAS's own calls, looked up at run time: the LAPACK the system picks
// need not be OpenBLAS's.
struct OpenBlas {
  void (*setThreads)(int) = nullptr;
  int started = 1;  // the thread count it started with

  OpenBlas() {
    const auto get = reinterpret_cast<int (*)()>(
        dlsym(RTLD_DEFAULT, "openblas_get_num_threads"));
    setThreads = reinterpret_cast<void (*)(int)>(
        dlsym(RTLD_DEFAULT, "openblas_set_num_threads"));
    if (get != nullptr) started = std::max(1, get());
  }
};

}  // namespace

int blas_threads_for(Eigen::Index rows, int available) {
  if (rows < kThreadedFrom) return 1;
  const auto wanted = static_cast<int>(
      std::min<Eigen::Index>(rows / kRowsPerThread, 1024));
  return std::max(1, std::min(wanted, available));
}

void use_blas_threads_for(Eigen::Index rows) {
  static const OpenBlas blas;
  static std::mutex mutex;
  // Setting the count it already has is not free: OpenBLAS 0.3.21 started
  // on one thread then starts its whole pool.
  static int current = blas.started;
  if (blas.setThreads == nullptr) return;
  const int threads = blas_threads_for(rows, blas.started);
  const std::lock_guard<std::mutex> lock(mutex);
  if (threads == current) return;
  blas.setThreads(threads);
  current = threads;
}

}  // namespace kelvra::portfolio::detail
