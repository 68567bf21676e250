// The factor models' own work outside the solve, one BLAS thread:
//   EstimateFactorModel: the k = 50 leading principal components of T x n
//   returns (n = 10^4 and 10^5 assets, T = 500 and 1,000 periods) through the
//   T x T Gram matrix, beside GramOnly, the one BLAS rank-k update of the
//   same centred returns (the floor any such estimate pays);
//   WriteFactorModel and ReadFactorModel: the folder of n = 10^5, k = 50
//   (5 million loadings), to and from disk.
// Run with OPENBLAS_NUM_THREADS=1; compare medians: --benchmark_repetitions=3.
#include <benchmark/benchmark.h>

#include <Eigen/Dense>
#include <kelvra/portfolio/factor_models/estimate_factor_model.hpp>
#include <kelvra/portfolio/factor_models/factor_model_files.hpp>
#include <random>
#include <string>

#include "tests/support/temporary_folder.hpp"

namespace {

namespace pf = kelvra::portfolio;

constexpr Eigen::Index kFactors = 50;

Eigen::MatrixXd random_returns(Eigen::Index periods, Eigen::Index assets) {
  std::mt19937 generator(20261225);
  std::normal_distribution<double> normal(0.0005, 0.02);
  Eigen::MatrixXd returns(periods, assets);
  for (Eigen::Index j = 0; j < assets; ++j)
    for (Eigen::Index t = 0; t < periods; ++t)
      returns(t, j) = normal(generator);
  return returns;
}

void EstimateFactorModel(benchmark::State& state) {
  const Eigen::MatrixXd returns =
      random_returns(state.range(1), state.range(0));
  for (auto _ : state) {
    const pf::FactorModel model = pf::estimate_factor_model(returns, kFactors);
    benchmark::DoNotOptimize(model.loadings().data());
  }
}

void GramOnly(benchmark::State& state) {
  const Eigen::MatrixXd returns =
      random_returns(state.range(1), state.range(0));
  for (auto _ : state) {
    const Eigen::MatrixXd centred =
        returns.rowwise() - returns.colwise().mean();
    Eigen::MatrixXd gram =
        Eigen::MatrixXd::Zero(returns.rows(), returns.rows());
    gram.selfadjointView<Eigen::Lower>().rankUpdate(centred);
    benchmark::DoNotOptimize(gram.data());
  }
}

const pf::FactorEstimates& large_model() {
  static const pf::FactorEstimates model = [] {
    const Eigen::Index n = 100000;
    pf::FactorEstimates e{
        {}, pf::estimate_factor_model(random_returns(200, n), kFactors)};
    e.means.mu = Eigen::VectorXd::Constant(n, 0.05);
    for (Eigen::Index i = 0; i < n; ++i)
      e.means.names.push_back("A" + std::to_string(i));
    return e;
  }();
  return model;
}

void WriteFactorModel(benchmark::State& state) {
  const kelvra::testing::TemporaryFolder folder("kelvra-factor-bench");
  for (auto _ : state)
    pf::write_factor_estimates(folder.path().string(), large_model());
}

void ReadFactorModel(benchmark::State& state) {
  const kelvra::testing::TemporaryFolder folder("kelvra-factor-bench");
  pf::write_factor_estimates(folder.path().string(), large_model());
  for (auto _ : state) {
    const pf::FactorEstimates read =
        pf::read_factor_estimates(folder.path().string());
    benchmark::DoNotOptimize(read.model.loadings().data());
  }
}

}  // namespace

BENCHMARK(EstimateFactorModel)
    ->Args({10000, 500})
    ->Args({100000, 500})
    ->Args({100000, 1000})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK(GramOnly)
    ->Args({10000, 500})
    ->Args({100000, 500})
    ->Args({100000, 1000})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK(WriteFactorModel)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(ReadFactorModel)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_MAIN();
