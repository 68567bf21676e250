// OpenBLAS starts its threads while the program loads, before main, and each
// reserves about 200 MB of address space; under an address-space or data
// limit (ulimit -v) that fails and OpenBLAS retries forever. Its thread
// count comes from OPENBLAS_NUM_THREADS, read in its constructor. A
// function in the executable's preinit array runs before every library's
// constructor, but the C library then resets the environment to the one
// the program was started with; so, under such a limit and without a count
// of the user's, the program starts itself again with a count that fits.
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Address space one OpenBLAS thread takes at start: its 128 MB buffer, its
// malloc arena's 64 MB and its stack (measured: 139 MB each of VmSize
// before the arena, which its first allocation adds).
constexpr double kBytesPerThread = 200e6;

// The lower of the soft address-space and data limits; −1 without either.
double memory_limit() {
  double lowest = -1;
  for (int resource : {RLIMIT_AS, RLIMIT_DATA}) {
    rlimit limit{};
    if (getrlimit(resource, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
      continue;
    const auto bytes = static_cast<double>(limit.rlim_cur);
    lowest = lowest < 0 ? bytes : std::min(lowest, bytes);
  }
  return lowest;
}

bool names(const char* entry, const char* name) {
  const std::size_t length = std::strlen(name);
  return std::strncmp(entry, name, length) == 0 && entry[length] == '=';
}

// As many threads as fit in a quarter of the limit, at least one: the rest
// is the problem's. When exec fails the program goes on as it was.
void fit_blas_threads_to_limit(int, char** argv, char** envp) {
  for (char** entry = envp; *entry != nullptr; ++entry)
    for (const char* name :
         {"OPENBLAS_NUM_THREADS", "GOTO_NUM_THREADS", "OMP_NUM_THREADS"})
      if (names(*entry, name)) return;
  const double limit = memory_limit();
  if (limit < 0) return;
  const long cores = std::max(1L, sysconf(_SC_NPROCESSORS_ONLN));
  const long threads =
      std::clamp(static_cast<long>(limit / 4 / kBytesPerThread), 1L, cores);
  const std::string count = "OPENBLAS_NUM_THREADS=" + std::to_string(threads);
  std::vector<char*> environment;
  for (char** entry = envp; *entry != nullptr; ++entry)
    environment.push_back(*entry);
  environment.push_back(const_cast<char*>(count.c_str()));
  environment.push_back(nullptr);
  execve("/proc/self/exe", argv, environment.data());
}

}  // namespace

// Called with argc, argv and envp before any library's constructor.
using Preinit = void (*)(int, char**, char**);
__attribute__((section(".preinit_array"),
               used)) static const Preinit kFitBlasThreads =
    fit_blas_threads_to_limit;
