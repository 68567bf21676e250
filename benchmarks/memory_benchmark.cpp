// The bytes a MeanVariance and an AlglibData hold of their own, for n = 1000.
//
// This program replaces the C allocator: libstdc++'s operator new (every
// form), Eigen's aligned_malloc and ALGLIB's aligned ae_malloc all end in
// malloc, and a definition in the executable takes the place of glibc's for
// every shared library of the process. So one counter of live bytes sees each
// allocation of the library and of its dependencies exactly once. The counter
// charges malloc_usable_size(), the block as the allocator handed it out, so
// allocator rounding counts against the object.
//
// Counters: held_bytes (live bytes after construction minus before; the input
// vectors exist before the baseline), bound = 8n² + 64n, held_per_bound,
// peak_per_sigma (the most live bytes during construction over 8n², which
// shows whether a second n×n copy ever exists) and allocations. The vector
// benchmark holds one std::vector<double> of n² values: the reference that
// shows the counter sees 8n² bytes for Σ.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <Eigen/Dense>
#include <IpSmartPtr.hpp>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <kelvra/meanvariance.hpp>
#include <kelvra/qpalglib.hpp>
#include <vector>

#include "tests/support/factor_model.hpp"

// AddressSanitizer brings an allocator of its own, which this one would
// bypass (and crash on): under it the benchmarks only say so.
#if defined(__SANITIZE_ADDRESS__)
#define KELVRA_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KELVRA_ADDRESS_SANITIZER 1
#endif
#endif

namespace {

// Constant-initialised, so they work for allocations before main.
std::atomic<long long> liveBytes{0};
std::atomic<long long> peakBytes{0};
std::atomic<long long> allocationCount{0};

}  // namespace

#ifndef KELVRA_ADDRESS_SANITIZER
extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* block, std::size_t size);
void* __libc_memalign(std::size_t alignment, std::size_t size);
void* __libc_valloc(std::size_t size);
void* __libc_pvalloc(std::size_t size);
void __libc_free(void* block);
}

namespace {

long long usable(void* block) {
  return static_cast<long long>(malloc_usable_size(block));
}

// Adds a block to the live bytes and the peak.
void* charged(void* block) {
  if (block == nullptr) return nullptr;
  const long long size = usable(block);
  const long long live =
      liveBytes.fetch_add(size, std::memory_order_relaxed) + size;
  long long peak = peakBytes.load(std::memory_order_relaxed);
  while (live > peak && !peakBytes.compare_exchange_weak(
                            peak, live, std::memory_order_relaxed)) {
  }
  return block;
}

// A new block: charged, and one more allocation.
void* counted(void* block) {
  if (block != nullptr) allocationCount.fetch_add(1, std::memory_order_relaxed);
  return charged(block);
}

void released(void* block) {
  if (block != nullptr)
    liveBytes.fetch_sub(usable(block), std::memory_order_relaxed);
}

bool valid_alignment(std::size_t alignment) {
  return alignment % sizeof(void*) == 0 && (alignment & (alignment - 1)) == 0;
}

}  // namespace

extern "C" {

void* malloc(std::size_t size) noexcept { return counted(__libc_malloc(size)); }

void* calloc(std::size_t count, std::size_t size) noexcept {
  return counted(__libc_calloc(count, size));
}

void* realloc(void* block, std::size_t size) noexcept {
  if (block == nullptr) return counted(__libc_realloc(nullptr, size));
  const long long before = usable(block);
  void* moved = __libc_realloc(block, size);
  if (moved == nullptr && size != 0) return nullptr;  // block still stands
  liveBytes.fetch_sub(before, std::memory_order_relaxed);
  return charged(moved);
}

void* reallocarray(void* block, std::size_t count, std::size_t size) noexcept {
  std::size_t total = 0;
  if (__builtin_mul_overflow(count, size, &total)) {
    errno = ENOMEM;
    return nullptr;
  }
  return realloc(block, total);
}

void* memalign(std::size_t alignment, std::size_t size) noexcept {
  return counted(__libc_memalign(alignment, size));
}

void* aligned_alloc(std::size_t alignment, std::size_t size) noexcept {
  return counted(__libc_memalign(alignment, size));
}

int posix_memalign(void** out, std::size_t alignment,
                   std::size_t size) noexcept {
  if (!valid_alignment(alignment)) return EINVAL;
  void* block = counted(__libc_memalign(alignment, size));
  if (block == nullptr) return ENOMEM;
  *out = block;
  return 0;
}

void* valloc(std::size_t size) noexcept { return counted(__libc_valloc(size)); }

void* pvalloc(std::size_t size) noexcept {
  return counted(__libc_pvalloc(size));
}

void free(void* block) noexcept {
  released(block);
  __libc_free(block);
}

}  // extern "C"
#endif

namespace {

constexpr double kRiskAversion = 2.0;
constexpr std::uint64_t kSeed = 20240601;

// Live bytes at a baseline, and what a construction adds to them.
class Footprint {
 public:
  Footprint()
      : baseline(liveBytes.load()), allocationsBefore(allocationCount.load()) {
    peakBytes.store(baseline);
  }
  long long held() const { return liveBytes.load() - baseline; }
  long long peak() const { return peakBytes.load() - baseline; }
  long long allocations() const {
    return allocationCount.load() - allocationsBefore;
  }

 private:
  long long baseline;
  long long allocationsBefore;
};

// False, with the benchmark skipped, where the counter does not run.
bool counting(benchmark::State& state) {
#ifdef KELVRA_ADDRESS_SANITIZER
  state.SkipWithError("no allocation counter under AddressSanitizer");
  return false;
#else
  (void)state;
  return true;
#endif
}

void report(benchmark::State& state, const Footprint& footprint) {
  const double n = static_cast<double>(state.range(0));
  const double bound = 8 * n * n + 64 * n;
  const double held = static_cast<double>(footprint.held());
  state.counters["held_bytes"] = held;
  state.counters["bound"] = bound;
  state.counters["held_per_bound"] = held / bound;
  state.counters["peak_per_sigma"] = footprint.peak() / (8 * n * n);
  state.counters["allocations"] = static_cast<double>(footprint.allocations());
}

// Construction and bounds, as a caller prepares the object for Ipopt.
void BM_MeanVarianceHeld(benchmark::State& state) {
  if (!counting(state)) return;
  const int n = static_cast<int>(state.range(0));
  const kelvra::testing::Portfolio data =
      kelvra::testing::factor_model(n, kSeed);
  const Eigen::VectorXd lower = Eigen::VectorXd::Zero(n);
  const Eigen::VectorXd upper = Eigen::VectorXd::Ones(n);
  for (auto _ : state) {
    const Footprint footprint;
    Ipopt::SmartPtr<kelvra::MeanVariance> problem =
        new kelvra::MeanVariance(data.mu, data.sigma, kRiskAversion);
    problem->setBoundedConstraint(lower, upper);
    benchmark::DoNotOptimize(problem->weights().data());
    report(state, footprint);
  }
}

void BM_AlglibDataHeld(benchmark::State& state) {
  if (!counting(state)) return;
  const int n = static_cast<int>(state.range(0));
  const kelvra::testing::Portfolio data =
      kelvra::testing::factor_model(n, kSeed);
  for (auto _ : state) {
    const Footprint footprint;
    const kelvra::AlglibData problem(data.mu, data.sigma, kRiskAversion);
    benchmark::DoNotOptimize(&problem);
    report(state, footprint);
  }
}

// The reference: Σ alone, held once in a vector.
void BM_SigmaVectorHeld(benchmark::State& state) {
  if (!counting(state)) return;
  const std::size_t n = static_cast<std::size_t>(state.range(0));
  for (auto _ : state) {
    const Footprint footprint;
    std::vector<double> sigma(n * n, 1.0);
    benchmark::DoNotOptimize(sigma.data());
    report(state, footprint);
  }
}

BENCHMARK(BM_SigmaVectorHeld)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MeanVarianceHeld)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AlglibDataHeld)->Arg(1000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
