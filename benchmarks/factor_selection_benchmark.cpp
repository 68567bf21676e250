// At most K = 10 names, each at least P = 2%, minimum variance and the
// greatest Sharpe ratio (r_f = 0), long-only and fully invested, on a seeded
// model of k = 10 factors (n = 100, 250), and at n = 100 a target volatility
// and a tracking-error cap: the search on the factor model (its
// program lifted to n + k variables) against the same search on Σ = B F Bᵀ + D
// formed densely. A search not proven within kTimeLimit seconds stops there and
// reports its gap.
//   OPENBLAS_NUM_THREADS=1 factor_selection_benchmark
// Counters: nodes, gap (Result::gap), proven (1 when optimal); after each
// run one line (form, n, seconds, nodes, the engine's iterations,
// value, status).
#include <benchmark/benchmark.h>

#include <Eigen/Dense>
#include <cstdio>
#include <kelvra/portfolio/factor_models/factor_model.hpp>
#include <kelvra/portfolio/solve/solve.hpp>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace {

namespace pf = kelvra::portfolio;

constexpr unsigned kSeed = 20240611;
constexpr int kFactors = 10;
constexpr int kMaxAssets = 10;
constexpr double kMinPosition = 0.02;
constexpr double kTimeLimit = 60.0;

// Daily-return sizes: loadings around 0.006, specific variances 5e-5 to
// 2e-4, the factors' covariance the identity.
pf::PortfolioProblem problem_of(int n, bool dense) {
  std::mt19937_64 rng(kSeed);
  std::normal_distribution<double> loading(0.0, 0.006);
  std::uniform_real_distribution<double> specific(5e-5, 2e-4);
  std::normal_distribution<double> drift(5e-4, 5e-4);
  const Eigen::MatrixXd B =
      Eigen::MatrixXd::NullaryExpr(n, kFactors, [&] { return loading(rng); });
  const Eigen::VectorXd D =
      Eigen::VectorXd::NullaryExpr(n, [&] { return specific(rng); });
  const Eigen::VectorXd mu =
      Eigen::VectorXd::NullaryExpr(n, [&] { return drift(rng); });
  std::vector<std::string> names;
  for (int i = 0; i < n; ++i) names.push_back("A" + std::to_string(i));
  const pf::FactorModel model(B, Eigen::MatrixXd::Identity(kFactors, kFactors),
                              D);
  pf::PortfolioProblem problem =
      dense ? pf::PortfolioProblem(names, mu, model.dense())
            : pf::PortfolioProblem(names, mu, model);
  problem.setMaxAssets(kMaxAssets).setMinPosition(kMinPosition);
  return problem;
}

void run(benchmark::State& state, int n, bool dense,
         const pf::Objective& objective) {
  const pf::PortfolioProblem problem = problem_of(n, dense);
  pf::SolveOptions options;
  options.timeLimit = kTimeLimit;
  pf::Result r;
  for (auto _ : state) r = pf::solve(problem, objective, options);
  state.counters["nodes"] = static_cast<double>(r.nodes);
  state.counters["gap"] = r.gap;
  state.counters["proven"] = r.status == pf::Status::optimal ? 1 : 0;
  std::printf(
      "kelvra %s n=%d seconds=%.4f nodes=%ld iterations=%d value=%.12g %s\n",
      dense ? "dense" : "factor", n, r.seconds, r.nodes, r.iterations,
      r.objective, pf::status_name(r.status));
}

// Under a cap every node keeps (n = 100): a target volatility at 1.1× the
// least volatility of K names, and minimum variance under a tracking-error
// cap to equal weights halfway between the least tracking error of K names
// and that of minimum variance's answer, all found beforehand by the dense
// search, outside the timing.
void run_capped(benchmark::State& state, bool dense, bool volatility) {
  const int n = 100;
  pf::PortfolioProblem problem = problem_of(n, dense);
  pf::PortfolioProblem reference = problem_of(n, true);
  const Eigen::VectorXd benchmark = Eigen::VectorXd::Constant(n, 1.0 / n);
  problem.setBenchmark(benchmark);
  reference.setBenchmark(benchmark);
  pf::Objective objective = pf::Objective::min_variance();
  if (volatility) {
    objective = pf::Objective::target_volatility(
        1.1 * pf::solve(reference, pf::Objective::min_variance()).volatility);
  } else {
    const double least =
        pf::solve(reference, pf::Objective::min_tracking_error()).trackingError;
    const double free =
        pf::solve(reference, pf::Objective::min_variance()).trackingError;
    problem.setMaxTrackingError(0.5 * (least + free));
  }
  pf::SolveOptions options;
  options.timeLimit = kTimeLimit;
  pf::Result r;
  for (auto _ : state) r = pf::solve(problem, objective, options);
  state.counters["nodes"] = static_cast<double>(r.nodes);
  state.counters["gap"] = r.gap;
  state.counters["proven"] = r.status == pf::Status::optimal ? 1 : 0;
  std::printf(
      "kelvra %s %s n=%d seconds=%.4f nodes=%ld iterations=%d value=%.12g "
      "%s\n",
      dense ? "dense" : "factor", volatility ? "target_volatility" : "te_cap",
      n, r.seconds, r.nodes, r.iterations, r.objective,
      pf::status_name(r.status));
}

void register_all() {
  for (bool volatility : {true, false})
    for (bool dense : {false, true})
      benchmark::RegisterBenchmark(
          (std::string("FactorSelection/") +
           (volatility ? "target_volatility" : "te_cap_min_variance") +
           (dense ? "/dense/100" : "/factor/100"))
              .c_str(),
          [dense, volatility](benchmark::State& s) {
            run_capped(s, dense, volatility);
          })
          ->Unit(benchmark::kMillisecond)
          ->Iterations(1)
          ->UseRealTime();
  const std::vector<std::pair<const char*, pf::Objective>> objectives{
      {"min_variance", pf::Objective::min_variance()},
      {"max_sharpe", pf::Objective::max_sharpe(0.0)}};
  for (const auto& [name, objective] : objectives)
    for (int n : {100, 250})
      for (bool dense : {false, true})
        benchmark::RegisterBenchmark(
            (std::string("FactorSelection/") + name +
             (dense ? "/dense/" : "/factor/") + std::to_string(n))
                .c_str(),
            [n, dense, objective = objective](benchmark::State& s) {
              run(s, n, dense, objective);
            })
            ->Unit(benchmark::kMillisecond)
            ->Iterations(1)
            ->UseRealTime();
}

}  // namespace

int main(int argc, char** argv) {
  register_all();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
