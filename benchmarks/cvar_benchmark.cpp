// Minimum CVaR over 2,520 daily scenarios at n = 30, 100 and 500 (the
// Rockafellar–Uryasev program through Clp, as solve() runs it), and maximum
// diversification at n = 2,000. With --write-scenarios DIR it first writes
// each CVaR program's scenarios for benchmarks/peers/cvxopt_cvar.py
// (DIR/index.txt, DIR/ID.bin) and its own CVaR at the optimum
// (DIR/kelvra.txt, "ID CVAR ITERATIONS GAP", GAP the relative duality gap
// of Clp's answer); scripts/run-cvar-benchmark.sh
// runs both and prints the ratios.
#include <benchmark/benchmark.h>

#include <Eigen/Dense>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <kelvra/portfolio/solve/solve.hpp>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/factor_model.hpp"

namespace {

namespace pf = kelvra::portfolio;

constexpr Eigen::Index kScenarios = 2520;  // ten years of trading days
constexpr double kAlpha = 0.95;

// The cap keeps at least ten assets held and binds at every size.
double cap_of(Eigen::Index n) {
  return std::max(0.1, 10.0 / static_cast<double>(n));
}

// Daily returns of n assets: three factors and a specific part, both
// Student-t with fat tails, and a small drift.
Eigen::MatrixXd scenarios(Eigen::Index n, unsigned seed) {
  std::mt19937_64 rng(seed);
  std::student_t_distribution<double> factor(4.0), specific(5.0);
  std::normal_distribution<double> loading(0.0, 0.008);
  Eigen::MatrixXd B(n, 3);
  for (Eigen::Index j = 0; j < 3; ++j)
    for (Eigen::Index i = 0; i < n; ++i) B(i, j) = loading(rng);
  Eigen::MatrixXd F(kScenarios, 3);
  for (Eigen::Index j = 0; j < 3; ++j)
    for (Eigen::Index t = 0; t < kScenarios; ++t) F(t, j) = factor(rng);
  Eigen::MatrixXd R = F * B.transpose();
  for (Eigen::Index j = 0; j < n; ++j)
    for (Eigen::Index t = 0; t < kScenarios; ++t)
      R(t, j) += 0.01 * specific(rng) + 3e-4;
  return R;
}

// The problem as the program states it from a returns file: μ and Σ
// annualised from the scenarios, long-only under the cap.
pf::PortfolioProblem cvar_problem(Eigen::Index n) {
  const Eigen::MatrixXd R = scenarios(n, 100 + static_cast<unsigned>(n));
  const Eigen::RowVectorXd mean = R.colwise().mean();
  const Eigen::MatrixXd centred = R.rowwise() - mean;
  const Eigen::MatrixXd sigma =
      252.0 * (centred.transpose() * centred) / (kScenarios - 1);
  std::vector<std::string> names;
  for (Eigen::Index i = 0; i < n; ++i) names.push_back("A" + std::to_string(i));
  pf::PortfolioProblem problem(names, 252.0 * mean.transpose(), sigma);
  problem.setBounds(0.0, cap_of(n)).setScenarios(R);
  return problem;
}

const Eigen::Index kCvarSizes[] = {30, 100, 500};

void MinCvar(benchmark::State& state) {
  const pf::PortfolioProblem problem = cvar_problem(state.range(0));
  pf::Result result;
  for (auto _ : state) {
    result = pf::solve(problem, pf::Objective::min_cvar(kAlpha));
    benchmark::DoNotOptimize(result.cvar);
  }
  if (result.status != pf::Status::optimal)
    state.SkipWithError(result.message.c_str());
  state.counters["iterations"] = result.iterations;
}
BENCHMARK(MinCvar)
    ->Arg(30)
    ->Arg(100)
    ->Arg(500)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(1.0);

void MaxDiversification(benchmark::State& state) {
  const auto n = static_cast<int>(state.range(0));
  const kelvra::testing::Portfolio p = kelvra::testing::factor_model(n, 7);
  std::vector<std::string> names;
  for (int i = 0; i < n; ++i) names.push_back("A" + std::to_string(i));
  pf::PortfolioProblem problem(
      names, Eigen::Map<const Eigen::VectorXd>(p.mu.data(), n),
      Eigen::Map<const Eigen::MatrixXd>(p.sigma.data(), n, n));
  problem.setBounds(0.0, 0.01);
  pf::Result result;
  for (auto _ : state) {
    result = pf::solve(problem, pf::Objective::max_diversification());
    benchmark::DoNotOptimize(result.diversificationRatio);
  }
  if (result.status != pf::Status::optimal)
    state.SkipWithError(result.message.c_str());
  state.counters["iterations"] = result.iterations;
}
BENCHMARK(MaxDiversification)->Arg(2000)->Unit(benchmark::kMillisecond);

// DIR/index.txt, DIR/nN.bin (column-major) and DIR/kelvra.txt.
void write_scenarios(const std::string& dir) {
  std::ofstream index(dir + "/index.txt"), own(dir + "/kelvra.txt");
  own.precision(17);
  for (const Eigen::Index n : kCvarSizes) {
    const pf::PortfolioProblem problem = cvar_problem(n);
    const std::string id = "n" + std::to_string(n);
    std::ofstream bin(dir + "/" + id + ".bin", std::ios::binary);
    const Eigen::MatrixXd& R = problem.scenarios();
    bin.write(reinterpret_cast<const char*>(R.data()),
              static_cast<std::streamsize>(R.size() * sizeof(double)));
    index << id << ' ' << kScenarios << ' ' << n << ' ' << kAlpha << ' '
          << cap_of(n) << '\n';
    const pf::Result r = pf::solve(problem, pf::Objective::min_cvar(kAlpha));
    own << id << ' ' << r.cvar << ' ' << r.iterations << ' '
        << r.complementarityGap << '\n';
    if (!index || !bin || !own)
      throw std::runtime_error("cannot write the scenarios to " + dir);
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<char*> args;
  for (int i = 0; i < argc; ++i) {
    if (std::strcmp(argv[i], "--write-scenarios") == 0 && i + 1 < argc) {
      write_scenarios(argv[++i]);
      continue;
    }
    args.push_back(argv[i]);
  }
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
