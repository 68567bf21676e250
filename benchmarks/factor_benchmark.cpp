// Factor risk models: the engine's factor path against the dense engine on
// the same Σ formed densely (n = 2,000, k = 20), the anchor's 4,096-asset,
// 10-factor shape, and 10⁴–10⁵ assets with 50 factors, ten sectors and a
// turnover limit, with the process's peak resident memory
// (getrusage's ru_maxrss, so run one size per process to read it).
//
// `factor_benchmark --dump-model=DIR --n=N --k=K` writes the seeded model of
// the 2,000-asset figures at size N×K (loadings.csv, factor_cov.csv,
// specific_var.csv, mu.csv) for benchmarks/peers/cvxopt_factor.py.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <iomanip>
#include <kelvra/portfolio/factor_models/factor_model.hpp>
#include <kelvra/portfolio/solve/solve.hpp>
#include <random>
#include <string>
#include <vector>

namespace {

using Eigen::Index;
using Eigen::MatrixXd;
using Eigen::VectorXd;
using kelvra::portfolio::FactorModel;
using kelvra::portfolio::Group;
using kelvra::portfolio::Objective;
using kelvra::portfolio::PortfolioProblem;
using kelvra::portfolio::Result;
using kelvra::portfolio::Status;

// Factor volatilities of 5–25% a year, loadings N(1, 0.5) on the first
// (the market) and N(0, 0.5) on the others, specific volatilities 10–40%:
// the shape of a fundamental equity model.
struct Model {
  MatrixXd B;
  MatrixXd F;
  VectorXd D;
  VectorXd mu;
};

Model seeded_model(Index n, Index k, unsigned seed) {
  std::mt19937_64 rng(seed);
  std::normal_distribution<double> normal(0.0, 1.0);
  std::uniform_real_distribution<double> uniform(0.0, 1.0);
  Model m;
  m.B = MatrixXd::NullaryExpr(n, k, [&] { return 0.5 * normal(rng); });
  if (k > 0) m.B.col(0).array() += 1.0;
  const VectorXd vol =
      VectorXd::NullaryExpr(k, [&] { return 0.05 + 0.2 * uniform(rng); });
  MatrixXd corr = MatrixXd::Identity(k, k);
  for (Index i = 0; i < k; ++i)
    for (Index j = 0; j < i; ++j)
      corr(i, j) = corr(j, i) = 0.1 * (uniform(rng) - 0.5);
  m.F = vol.asDiagonal() * corr * vol.asDiagonal();
  m.D = VectorXd::NullaryExpr(n, [&] {
    const double s = 0.1 + 0.3 * uniform(rng);
    return s * s;
  });
  m.mu = VectorXd::NullaryExpr(n, [&] { return 0.02 + 0.1 * uniform(rng); });
  return m;
}

std::vector<std::string> names(Index n) {
  std::vector<std::string> out;
  out.reserve(static_cast<std::size_t>(n));
  for (Index i = 0; i < n; ++i) out.push_back("A" + std::to_string(i));
  return out;
}

PortfolioProblem factor_problem(const Model& m) {
  return PortfolioProblem(names(m.mu.size()), m.mu, FactorModel(m.B, m.F, m.D));
}

PortfolioProblem dense_problem(const Model& m) {
  return PortfolioProblem(names(m.mu.size()), m.mu,
                          FactorModel(m.B, m.F, m.D).dense());
}

double peak_megabytes() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;  // kB on Linux
}

void report(benchmark::State& state, const Result& r) {
  if (r.status != Status::optimal) state.SkipWithError(r.message.c_str());
  state.counters["objective"] = r.objective;
  state.counters["iterations"] = r.iterations;
  state.counters["peak_MB"] = peak_megabytes();
}

// utility λ = 2, box [0, 0.01], the budget: the first figure, both forms.
void BM_Utility2000(benchmark::State& state, bool factor) {
  const Model m = seeded_model(2000, 20, 1);
  PortfolioProblem p = factor ? factor_problem(m) : dense_problem(m);
  p.setBounds(0.0, 0.01);
  Result r;
  for (auto _ : state) r = solve(p, Objective::utility(2.0));
  report(state, r);
}
BENCHMARK_CAPTURE(BM_Utility2000, dense, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Utility2000, factor, true)->Unit(benchmark::kMillisecond);

// The first figure's program, factor form, at the sizes of the CVXOPT
// comparison (benchmarks/peers/cvxopt_factor.py on --dump-model's files).
void BM_UtilityFactor(benchmark::State& state) {
  const Model m = seeded_model(state.range(0), 20, 1);
  PortfolioProblem p = factor_problem(m);
  p.setBounds(0.0, 0.01);
  Result r;
  for (auto _ : state) r = solve(p, Objective::utility(2.0));
  report(state, r);
}
BENCHMARK(BM_UtilityFactor)->Arg(2000)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond);

// The two answers of the first figure side by side: |f − d| / |d|.
void BM_Utility2000Agreement(benchmark::State& state) {
  const Model m = seeded_model(2000, 20, 1);
  PortfolioProblem f = factor_problem(m);
  PortfolioProblem d = dense_problem(m);
  f.setBounds(0.0, 0.01);
  d.setBounds(0.0, 0.01);
  Result rf, rd;
  for (auto _ : state) {
    rf = solve(f, Objective::utility(2.0));
    rd = solve(d, Objective::utility(2.0));
  }
  state.counters["relative_difference"] =
      std::abs(rf.objective - rd.objective) / std::abs(rd.objective);
  state.counters["max_weight_difference"] =
      (rf.weights - rd.weights).cwiseAbs().maxCoeff();
}
BENCHMARK(BM_Utility2000Agreement)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

// The anchor's shape: 4,096 assets, 10 factors, box [0, 0.01], budget.
void BM_Anchor4096(benchmark::State& state) {
  const Model m = seeded_model(4096, 10, 2);
  PortfolioProblem p = factor_problem(m);
  p.setBounds(0.0, 0.01);
  Result r;
  for (auto _ : state) r = solve(p, Objective::utility(2.0));
  report(state, r);
}
BENCHMARK(BM_Anchor4096)->Unit(benchmark::kMillisecond);

// n assets, 50 factors, box [0, 0.001], ten sectors of n/10 within
// [0.05, 0.15], turnover ≤ 0.5 from equal weights; the problem is stated
// outside the timing.
void BM_Large(benchmark::State& state) {
  const auto n = static_cast<Index>(state.range(0));
  const Model m = seeded_model(n, 50, 3);
  PortfolioProblem p = factor_problem(m);
  p.setBounds(0.0, 0.001);
  const std::vector<std::string> all = names(n);
  for (Index s = 0; s < 10; ++s)
    p.addGroup(Group{"sector" + std::to_string(s),
                     {all.begin() + s * n / 10, all.begin() + (s + 1) * n / 10},
                     0.05,
                     0.15});
  p.setTurnover(VectorXd::Constant(n, 1.0 / static_cast<double>(n)), 0.5);
  Result r;
  for (auto _ : state) r = solve(p, Objective::utility(2.0));
  report(state, r);
  state.counters["turnover"] = (r.weights - p.currentWeights()).lpNorm<1>();
}
BENCHMARK(BM_Large)
    ->Arg(10000)
    ->Arg(20000)
    ->Arg(50000)
    ->Arg(100000)
    ->Unit(benchmark::kSecond)
    ->Iterations(1);

void write_csv(const std::string& path, const MatrixXd& m) {
  std::ofstream out(path);
  out << std::setprecision(17);
  for (Index i = 0; i < m.rows(); ++i) {
    for (Index j = 0; j < m.cols(); ++j) out << (j ? "," : "") << m(i, j);
    out << '\n';
  }
}

// --dump-model=DIR [--n=N] [--k=K]: the model of the first figure's seed.
bool dump_model(int argc, char** argv) {
  std::string dir;
  Index n = 2000, k = 20;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.rfind("--dump-model=", 0) == 0) dir = arg.substr(13);
    if (arg.rfind("--n=", 0) == 0) n = std::stol(arg.substr(4));
    if (arg.rfind("--k=", 0) == 0) k = std::stol(arg.substr(4));
  }
  if (dir.empty()) return false;
  const Model m = seeded_model(n, k, 1);
  write_csv(dir + "/loadings.csv", m.B);
  write_csv(dir + "/factor_cov.csv", m.F);
  write_csv(dir + "/specific_var.csv", m.D);
  write_csv(dir + "/mu.csv", m.mu);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (dump_model(argc, argv)) return 0;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
