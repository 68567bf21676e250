#include "portfolio/platform/blas_threads.hpp"

#include <dlfcn.h>

#include <algorithm>
#include <kelvra/portfolio/solve/status.hpp>
#include <mutex>

#include "linalg/cholesky.hpp"
#include "portfolio/platform/memory_room.hpp"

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

// Below this many rows a dense factorisation runs on one BLAS thread: at
// 500 rows more threads measured no faster, at 1,000 two were 20% faster.
constexpr Eigen::Index kThreadedFrom = 1000;
// Above kThreadedFrom, one thread per this many rows.
constexpr Eigen::Index kRowsPerThread = 500;

int blas_threads_for(Eigen::Index rows, int available) {
  if (rows < kThreadedFrom) return 1;
  const auto wanted =
      static_cast<int>(std::min<Eigen::Index>(rows / kRowsPerThread, 1024));
  return std::max(1, std::min(wanted, available));
}

// OpenBLAS 0.3.21's first call maps a 128 MB buffer and keeps it, mapping
// again and again while that fails; the margin covers its alignment.
constexpr double kWorkspaceBytes = 140e6;

// Takes OpenBLAS's workspace with a factorisation of one row, after checking
// that the process has room for it.
void take_workspace() {
  const MemoryRoom room = memory_room();
  if (room.bytes < kWorkspaceBytes)
    throw NotEnoughMemory("OpenBLAS needs about " + byte_size(kWorkspaceBytes) +
                          " of workspace at its first call, but the process "
                          "may take only " +
                          byte_size(room.bytes) + " more (" + room.limits +
                          ")");
  Eigen::MatrixXd one = Eigen::MatrixXd::Ones(1, 1);
  linalg::lapack_cholesky_in_place(one);
}

}  // namespace

void use_blas_threads_for(Eigen::Index rows) {
  // Smaller factorisations run without LAPACK, which then stays unloaded.
  if (rows < linalg::kLapackFrom) return;
  linalg::load_lapack();
  static const OpenBlas blas;
  static std::mutex mutex;
  // Only a change is passed on. The count never passes the one OpenBLAS
  // started with: past it, OpenBLAS starts new threads, each with a buffer
  // of 128 MB, which no memory check has counted.
  static int current = blas.started;
  static bool workspace = false;
  if (blas.setThreads == nullptr) return;
  const int threads = blas_threads_for(rows, blas.started);
  const std::lock_guard<std::mutex> lock(mutex);
  if (!workspace) {
    take_workspace();
    workspace = true;
  }
  if (threads == current) return;
  blas.setThreads(threads);
  current = threads;
}

}  // namespace kelvra::portfolio::detail
