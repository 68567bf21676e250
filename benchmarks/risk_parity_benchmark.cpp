// Risk parity by solve() (Newton's method on the convex form) beside the
// cyclical coordinate descent many peers use, written here, on the factor
// model's daily covariance with equal budgets; and hierarchical risk parity
// on the same data.
//
// Both risk parity methods stop at the same test, max |yᵢ(Σy)ᵢ − bᵢ| ≤
// 1e-13 (their contributions then lie within 1e-10 of the budgets, which
// each run checks), and report their iterations: Newton steps, or sweeps
// through the n coordinates. Run single-threaded:
//   OPENBLAS_NUM_THREADS=1 risk_parity_benchmark --benchmark_repetitions=3
// prints the table, then Newton's time as a share of the descent's. The
// descent at n = 2,000 runs once (about four minutes).
#include <benchmark/benchmark.h>

#include <Eigen/Dense>
#include <cmath>
#include <cstdio>
#include <kelvra/portfolio/solve/solve.hpp>
#include <string>
#include <vector>

#include "benchmarks/ratio_reporter.hpp"
#include "tests/support/factor_model.hpp"

namespace {

namespace kp = kelvra::portfolio;

constexpr std::uint64_t kSeed = 20261225;
const std::vector<int> kSizes = {30, 500, 2000};
constexpr double kResidual = 1e-13;
constexpr int kMostSweeps = 100000;

kp::PortfolioProblem problem(int n) {
  const auto model = kelvra::testing::factor_model(n, kSeed);
  std::vector<std::string> names;
  for (int i = 0; i < n; ++i) names.push_back("A" + std::to_string(i));
  return kp::PortfolioProblem(
      names, Eigen::Map<const Eigen::VectorXd>(model.mu.data(), n),
      Eigen::Map<const Eigen::MatrixXd>(model.sigma.data(), n, n));
}

struct Descent {
  Eigen::VectorXd x;
  int sweeps = 0;
};

// Cyclical coordinate descent on ½yᵀΣy − Σ bᵢ log yᵢ: each coordinate in
// turn set to its exact minimiser, the positive root of
// Σᵢᵢyᵢ² + ((Σy)ᵢ − Σᵢᵢyᵢ)yᵢ − bᵢ = 0, with Σy kept up to date; from the
// same start as Newton's.
Descent coordinate_descent(const Eigen::MatrixXd& sigma,
                           const Eigen::VectorXd& b) {
  Eigen::VectorXd y = b.cwiseQuotient(sigma.diagonal()).cwiseSqrt();
  y /= std::sqrt(y.dot(sigma * y));
  Eigen::VectorXd sigmaY = sigma * y;
  Descent d;
  while ((y.cwiseProduct(sigmaY) - b).cwiseAbs().maxCoeff() > kResidual &&
         d.sweeps < kMostSweeps) {
    ++d.sweeps;
    for (Eigen::Index i = 0; i < y.size(); ++i) {
      const double a = sigma(i, i);
      const double rest = sigmaY(i) - a * y(i);
      const double next =
          (-rest + std::sqrt(rest * rest + 4 * a * b(i))) / (2 * a);
      sigmaY += sigma.col(i) * (next - y(i));
      y(i) = next;
    }
    sigmaY = sigma * y;  // no drift from the updates
  }
  d.x = y / y.sum();
  return d;
}

double max_deviation(const Eigen::MatrixXd& sigma, const Eigen::VectorXd& x,
                     double budget) {
  const Eigen::VectorXd sigmaX = sigma * x;
  return ((x.cwiseProduct(sigmaX) / x.dot(sigmaX)).array() - budget)
      .abs()
      .maxCoeff();
}

void Newton(benchmark::State& state) {
  const kp::PortfolioProblem p = problem(static_cast<int>(state.range(0)));
  kp::Result r;
  for (auto _ : state) {
    r = kp::solve(p, kp::Objective::risk_parity());
    benchmark::DoNotOptimize(r.weights.data());
  }
  if (r.status != kp::Status::optimal) state.SkipWithError(r.message.c_str());
  state.counters["iterations"] = r.iterations;
  state.counters["deviation"] = r.maxBudgetDeviation;
}

void CoordinateDescent(benchmark::State& state) {
  const kp::PortfolioProblem p = problem(static_cast<int>(state.range(0)));
  const double budget = 1.0 / static_cast<double>(p.size());
  const Eigen::VectorXd b = Eigen::VectorXd::Constant(p.size(), budget);
  Descent d;
  for (auto _ : state) {
    d = coordinate_descent(p.sigma(), b);
    benchmark::DoNotOptimize(d.x.data());
  }
  const double deviation = max_deviation(p.sigma(), d.x, budget);
  if (!(deviation <= kp::kRiskBudgetTolerance))
    state.SkipWithError("the descent missed the budgets");
  state.counters["iterations"] = d.sweeps;
  state.counters["deviation"] = deviation;
}

void Hrp(benchmark::State& state) {
  const kp::PortfolioProblem p = problem(static_cast<int>(state.range(0)));
  kp::Result r;
  for (auto _ : state) {
    r = kp::solve(p, kp::Objective::hrp());
    benchmark::DoNotOptimize(r.weights.data());
  }
  if (r.status != kp::Status::optimal) state.SkipWithError(r.message.c_str());
}

void sizes(benchmark::internal::Benchmark* b) {
  for (int n : kSizes) b->Arg(n);
  b->Unit(benchmark::kMillisecond);
}

BENCHMARK(Newton)->Apply(sizes);
BENCHMARK(CoordinateDescent)->Arg(30)->Arg(500)->Unit(benchmark::kMillisecond);
// About 55,000 sweeps, near four minutes: one run, whatever the repetitions.
BENCHMARK(CoordinateDescent)
    ->Arg(2000)
    ->Iterations(1)
    ->Repetitions(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(Hrp)->Apply(sizes);

void print_ratios(const kelvra::benchmarks::Medians& medians) {
  using kelvra::benchmarks::median;
  std::printf("\nrisk parity: Newton's time / the coordinate descent's\n");
  for (int n : kSizes) {
    const auto newton = median(medians, "Newton", std::to_string(n));
    const auto descent =
        median(medians, "CoordinateDescent", std::to_string(n));
    if (newton && descent)
      std::printf("  n=%-5d %7.3f\n", n, *newton / *descent);
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  kelvra::benchmarks::run_with_ratios(benchmark::ConsoleReporter::OO_None,
                                      print_ratios);
}
