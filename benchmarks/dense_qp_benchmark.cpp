// The dense QP engine against the other solvers on the same problems, and
// against its floor, in one run:
//   minimise (λ/2)·xᵀΣx − μᵀx  s.t.  Σᵢxᵢ = 1,  0 ≤ xᵢ ≤ u,
// λ = 2 and 10, u = 1 and 0.01 (where n ≥ 100 makes it feasible), on the
// sample data sets and seeded factor models of n = 100 to 2,000.
//   engine/ID   solve_dense_qp;
//   ipopt/ID    Ipopt through MeanVariance with the portfolio options;
//   alglib/ID   ALGLIB's BLEIC with the budget as a linear constraint;
//   floor/N     one dpotrf of λΣ + I, the cost of one engine iteration's
//               factorisation.
// The printed ratios: engine over each peer, and engine time over its
// iterations × one dpotrf. Further lines measure OpenBLAS's own threads at
// n = 1,000 and 2,000 and 64 problems of n = 250 on 8 threads against one.
//
// With --write-problems=DIR the program writes each data set (DIR/SET/
// sigma.bin, mu.bin: raw doubles, Σ column-major) and DIR/index.txt (one
// line "ID SET N LAMBDA UPPER" per problem) and exits; with the environment
// variable KELVRA_PEER_TIMES naming a file of lines "PEER ID SECONDS
// OBJECTIVE" (what benchmarks/peers/ write) it prints the engine's ratio to
// each peer as well. scripts/run-peer-benchmark.sh does both.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <optimization.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <kelvra/ipopt_settings.hpp>
#include <kelvra/qp/dense_qp.hpp>
#include <limits>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "benchmarks/ratio_reporter.hpp"
#include "kelvra/meanvariance.hpp"
#include "kelvra/utilities.hpp"
#include "tests/support/factor_model.hpp"

extern "C" void dpotrf_(const char* uplo, const int* n, double* a,
                        const int* lda, int* info);

namespace {

using Eigen::MatrixXd;
using Eigen::VectorXd;
using kelvra::qp::QuadraticProgram;

struct DataSet {
  std::string name;
  MatrixXd sigma;
  VectorXd mu;
};

struct Problem {
  std::string id;  // SET/boxU/lambdaL
  const DataSet* data;
  double lambda, upper;
};

// The sample data sets: the repository's, then those of the directory
// KELVRA_BENCHMARK_DATA names (scripts/run-peer-benchmark.sh points it at
// the shared data), each with mu.csv and cov.csv.
std::vector<DataSet> data_sets() {
  std::vector<DataSet> sets;
  std::vector<std::string> dirs = {KELVRA_DATA_DIR};
  if (const char* extra = std::getenv("KELVRA_BENCHMARK_DATA"))
    dirs.push_back(extra);
  for (const std::string& dir : dirs) {
    for (const char* name : {"EuStockMarkets", "DowJones30", "Synthetic120"}) {
      const std::string path = dir + "/" + name + "/";
      const bool known =
          std::any_of(sets.begin(), sets.end(),
                      [&](const DataSet& s) { return s.name == name; });
      if (known || !std::filesystem::exists(path + "cov.csv")) continue;
      const std::vector<double> mu = kelvra::io::read_csv(path + "mu.csv");
      const std::vector<double> cov = kelvra::io::read_csv(path + "cov.csv");
      const auto n = static_cast<Eigen::Index>(mu.size());
      sets.push_back({name, Eigen::Map<const MatrixXd>(cov.data(), n, n),
                      Eigen::Map<const VectorXd>(mu.data(), n)});
    }
  }
  for (int n : {100, 250, 500, 1000, 2000}) {
    const kelvra::testing::Portfolio p =
        kelvra::testing::factor_model(n, static_cast<std::uint64_t>(n));
    sets.push_back({"factor" + std::to_string(n),
                    Eigen::Map<const MatrixXd>(p.sigma.data(), n, n),
                    Eigen::Map<const VectorXd>(p.mu.data(), n)});
  }
  return sets;
}

const std::vector<DataSet>& all_data() {
  static const std::vector<DataSet> sets = data_sets();
  return sets;
}

std::vector<Problem> problems() {
  std::vector<Problem> out;
  for (const DataSet& d : all_data()) {
    for (double upper : {1.0, 0.01}) {
      if (upper * static_cast<double>(d.mu.size()) < 1.0) continue;
      for (double lambda : {2.0, 10.0}) {
        out.push_back({d.name + (upper == 1.0 ? "/box1" : "/box0.01") +
                           "/lambda" + std::to_string(static_cast<int>(lambda)),
                       &d, lambda, upper});
      }
    }
  }
  return out;
}

QuadraticProgram program(const Problem& p) {
  const Eigen::Index n = p.data->mu.size();
  QuadraticProgram q;
  q.Q = p.lambda * p.data->sigma;
  q.c = -p.data->mu;
  q.A = MatrixXd::Ones(1, n);
  q.rowLower = q.rowUpper = VectorXd::Ones(1);
  q.lower = VectorXd::Zero(n);
  q.upper = VectorXd::Constant(n, p.upper);
  return q;
}

// What each engine run found, for the ratio lines.
struct EngineRun {
  int iterations = 0;
  double objective = 0.0;
  long n = 0;
};
std::map<std::string, EngineRun>& engine_runs() {
  static std::map<std::string, EngineRun> runs;
  return runs;
}
std::map<std::string, double>& peer_objectives() {
  static std::map<std::string, double> objectives;
  return objectives;
}

void engine(benchmark::State& state, const Problem& p) {
  const QuadraticProgram q = program(p);
  kelvra::qp::DenseQpResult r;
  for (auto _ : state) {
    r = kelvra::qp::solve_dense_qp(q);
    benchmark::DoNotOptimize(r.x.data());
  }
  if (r.status != kelvra::qp::Status::optimal)
    state.SkipWithError(r.message.c_str());
  engine_runs()[p.id] = {r.iterations, r.objective,
                         static_cast<long>(q.c.size())};
  state.counters["iterations"] = r.iterations;
}

// The capped maximum Sharpe ratio in the homogenised form the portfolio
// layer gives the engine: minimise ½yᵀΣy s.t. μᵀy = 1, Σᵢyᵢ − κ = 0,
// yᵢ − uκ ≤ 0 for every asset (n two-entry rows), y, κ ≥ 0; u = 0.05.
void engine_cap_rows(benchmark::State& state, const DataSet* d) {
  const Eigen::Index n = d->mu.size();
  QuadraticProgram q;
  q.Q = MatrixXd::Zero(n + 1, n + 1);
  q.Q.topLeftCorner(n, n) = d->sigma;
  q.c = VectorXd::Zero(n + 1);
  q.A = MatrixXd::Zero(n + 2, n + 1);
  q.A.row(0).head(n) = d->mu.transpose();
  q.A.row(1).head(n).setOnes();
  q.A(1, n) = -1.0;
  for (Eigen::Index i = 0; i < n; ++i) {
    q.A(i + 2, i) = 1.0;
    q.A(i + 2, n) = -0.05;
  }
  q.rowLower =
      VectorXd::Constant(n + 2, -std::numeric_limits<double>::infinity());
  q.rowUpper = VectorXd::Zero(n + 2);
  q.rowLower.head(2) << 1.0, 0.0;
  q.rowUpper[0] = 1.0;
  q.lower = VectorXd::Zero(n + 1);
  q.upper = VectorXd::Constant(n + 1, std::numeric_limits<double>::infinity());
  kelvra::qp::DenseQpResult r;
  for (auto _ : state) {
    r = kelvra::qp::solve_dense_qp(q);
    benchmark::DoNotOptimize(r.x.data());
  }
  if (r.status != kelvra::qp::Status::optimal)
    state.SkipWithError(r.message.c_str());
  state.counters["iterations"] = r.iterations;
}

void ipopt(benchmark::State& state, const Problem& p) {
  const Eigen::Index n = p.data->mu.size();
  const std::vector<double> mu(p.data->mu.data(), p.data->mu.data() + n);
  const std::vector<double> cov(p.data->sigma.data(),
                                p.data->sigma.data() + n * n);
  const auto app = kelvra::make_portfolio_solver();
  double objective = 0.0;
  for (auto _ : state) {
    Ipopt::SmartPtr<kelvra::MeanVariance> problem =
        new kelvra::MeanVariance(mu, cov, p.lambda);
    problem->setBoundedConstraint(VectorXd::Zero(n),
                                  VectorXd::Constant(n, p.upper));
    if (app->OptimizeTNLP(Ipopt::GetRawPtr(problem)) !=
        Ipopt::Solve_Succeeded) {
      state.SkipWithError("Ipopt failed");
    }
    objective = problem->objectiveValue();
  }
  peer_objectives()["ipopt/" + p.id] = objective;
}

alglib::real_1d_array alglib_vector(const VectorXd& v) {
  alglib::real_1d_array out;
  out.setcontent(static_cast<alglib::ae_int_t>(v.size()), v.data());
  return out;
}

// BLEIC with the step tolerance the tests use (tests/support/alglib_qp.hpp).
void alglib_bleic(benchmark::State& state, const Problem& p) {
  const QuadraticProgram q = program(p);
  const auto n = static_cast<alglib::ae_int_t>(q.c.size());
  alglib::real_2d_array a, c;
  a.setcontent(n, n, q.Q.data());  // symmetric: row- and column-major agree
  c.setlength(1, n + 1);
  for (alglib::ae_int_t j = 0; j <= n; ++j) c[0][j] = 1.0;
  alglib::integer_1d_array ct;
  ct.setlength(1);
  ct[0] = 0;
  double objective = 0.0;
  for (auto _ : state) {
    alglib::minqpstate s;
    alglib::minqpcreate(n, s);
    alglib::minqpsetquadraticterm(s, a);
    alglib::minqpsetlinearterm(s, alglib_vector(q.c));
    alglib::minqpsetlc(s, c, ct);
    alglib::minqpsetbc(s, alglib_vector(q.lower), alglib_vector(q.upper));
    alglib::minqpsetscale(s, alglib_vector(VectorXd::Ones(n)));
    alglib::minqpsetalgobleic(s, 0.0, 0.0, 1e-9, 0);
    alglib::minqpoptimize(s);
    alglib::real_1d_array x;
    alglib::minqpreport report;
    alglib::minqpresults(s, x, report);
    if (report.terminationtype <= 0) state.SkipWithError("ALGLIB failed");
    const Eigen::Map<const VectorXd> xv(x.getcontent(), n);
    objective = 0.5 * xv.dot(q.Q * xv) + q.c.dot(xv);
  }
  peer_objectives()["alglib/" + p.id] = objective;
}

void floor_dpotrf(benchmark::State& state, const DataSet* d) {
  const MatrixXd k =
      2.0 * d->sigma + MatrixXd::Identity(d->mu.size(), d->mu.size());
  const int n = static_cast<int>(k.rows());
  MatrixXd work = k;
  for (auto _ : state) {
    state.PauseTiming();
    work = k;
    state.ResumeTiming();
    int info = 0;
    const char lower = 'L';
    dpotrf_(&lower, &n, work.data(), &n, &info);
    benchmark::DoNotOptimize(work.data());
  }
}

using SetThreads = void (*)(int);
SetThreads blas_set_threads() {
  return reinterpret_cast<SetThreads>(
      dlsym(RTLD_DEFAULT, "openblas_set_num_threads"));
}

// OpenBLAS at `threads` threads for one engine solve, then back to one.
void engine_blas_threads(benchmark::State& state, const Problem& p,
                         int threads) {
  const SetThreads set = blas_set_threads();
  if (set == nullptr) {
    state.SkipWithError("not OpenBLAS");
    return;
  }
  set(threads);
  engine(state, p);
  set(1);
}

// 64 problems of n = 250 (seeds 0…63), solved on `threads` threads.
void batch(benchmark::State& state, int threads) {
  std::vector<QuadraticProgram> qs;
  for (std::uint64_t seed = 0; seed < 64; ++seed) {
    const kelvra::testing::Portfolio f =
        kelvra::testing::factor_model(250, 1000 + seed);
    DataSet d{"", Eigen::Map<const MatrixXd>(f.sigma.data(), 250, 250),
              Eigen::Map<const VectorXd>(f.mu.data(), 250)};
    qs.push_back(program({"", &d, 2.0, 1.0}));
  }
  for (auto _ : state) {
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) {
      pool.emplace_back([&, t] {
        for (std::size_t k = static_cast<std::size_t>(t); k < qs.size();
             k += static_cast<std::size_t>(threads)) {
          benchmark::DoNotOptimize(kelvra::qp::solve_dense_qp(qs[k]).x.data());
        }
      });
    }
    for (std::thread& t : pool) t.join();
  }
}

// "PEER ID SECONDS OBJECTIVE" lines.
struct PeerTime {
  std::string peer, id;
  double seconds, objective;
};
std::vector<PeerTime> peer_times() {
  std::vector<PeerTime> out;
  const char* file = std::getenv("KELVRA_PEER_TIMES");
  if (file == nullptr) return out;
  std::ifstream in(file);
  PeerTime t;
  while (in >> t.peer >> t.id >> t.seconds >> t.objective) out.push_back(t);
  return out;
}

void print_ratios(const kelvra::benchmarks::Medians& medians) {
  using kelvra::benchmarks::median;
  std::printf("\n%-28s %5s %4s %9s %9s %9s %8s %8s %8s", "problem", "n", "it",
              "engine ms", "ms/it", "floor ms", "it/floor", "/ipopt",
              "/alglib");
  const std::vector<PeerTime> peers = peer_times();
  std::vector<std::string> peerNames;
  for (const PeerTime& t : peers) {
    if (std::find(peerNames.begin(), peerNames.end(), t.peer) ==
        peerNames.end()) {
      peerNames.push_back(t.peer);
    }
  }
  for (const std::string& name : peerNames)
    std::printf(" %9s", ("/" + name).c_str());
  std::printf("  objective - best peer's\n");
  for (const Problem& p : problems()) {
    const auto mine = median(medians, "engine/" + p.id);
    if (!mine) continue;
    const EngineRun& run = engine_runs()[p.id];
    const auto floor = median(medians, "floor/" + std::to_string(run.n));
    std::printf("%-28s %5ld %4d %9.4f %9.4f", p.id.c_str(), run.n,
                run.iterations, *mine, *mine / run.iterations);
    if (floor)
      std::printf(" %9.4f %8.2f", *floor, *mine / (run.iterations * *floor));
    else
      std::printf(" %9s %8s", "-", "-");
    double best = HUGE_VAL;  // the lowest objective a peer reached
    for (const char* peer : {"ipopt", "alglib"}) {
      const auto theirs = median(medians, std::string(peer) + "/" + p.id);
      if (theirs)
        std::printf(" %8.3f", *mine / *theirs);
      else
        std::printf(" %8s", "-");
      const auto found = peer_objectives().find(std::string(peer) + "/" + p.id);
      if (found != peer_objectives().end())
        best = std::min(best, found->second);
    }
    for (const std::string& name : peerNames) {
      const auto t = std::find_if(
          peers.begin(), peers.end(),
          [&](const PeerTime& x) { return x.peer == name && x.id == p.id; });
      if (t == peers.end()) {
        std::printf(" %9s", "-");
        continue;
      }
      std::printf(" %9.3f", *mine / (t->seconds * 1e3));  // medians in ms
      best = std::min(best, t->objective);
    }
    std::printf("  %+.1e\n",
                (run.objective - best) / std::max(1.0, std::abs(best)));
  }
  for (int n : {1000, 2000}) {
    const auto one =
        median(medians, "engine/factor" + std::to_string(n) + "/box1/lambda2");
    const auto many = median(
        medians, "engine-blas8/factor" + std::to_string(n) + "/box1/lambda2");
    if (one && many)
      std::printf("n = %d, OpenBLAS 8 threads against 1: %.2fx faster\n", n,
                  *one / *many);
  }
  const auto serial = median(medians, "batch64/threads1"),
             parallel = median(medians, "batch64/threads8");
  if (serial && parallel) {
    std::printf("64 problems of n = 250, 8 threads against 1: %.2fx faster\n",
                *serial / *parallel);
  }
}

// The problems as files the peers read.
void write_problems(const std::string& dir) {
  std::filesystem::create_directories(dir);
  for (const DataSet& d : all_data()) {
    std::filesystem::create_directories(dir + "/" + d.name);
    std::ofstream sigma(dir + "/" + d.name + "/sigma.bin", std::ios::binary);
    sigma.write(reinterpret_cast<const char*>(d.sigma.data()),
                static_cast<std::streamsize>(
                    sizeof(double) * static_cast<std::size_t>(d.sigma.size())));
    std::ofstream mu(dir + "/" + d.name + "/mu.bin", std::ios::binary);
    mu.write(reinterpret_cast<const char*>(d.mu.data()),
             static_cast<std::streamsize>(
                 sizeof(double) * static_cast<std::size_t>(d.mu.size())));
  }
  std::ofstream index(dir + "/index.txt");
  char line[256];
  for (const Problem& p : problems()) {
    std::snprintf(line, sizeof line, "%s %s %ld %.17g %.17g\n", p.id.c_str(),
                  p.data->name.c_str(), static_cast<long>(p.data->mu.size()),
                  p.lambda, p.upper);
    index << line;
  }
}

void register_benchmarks() {
  static const std::vector<Problem> all = problems();
  for (const Problem& p : all) {
    const bool large = p.data->mu.size() >= 1000;
    for (auto [name, run] :
         {std::pair{"engine/", &engine}, std::pair{"ipopt/", &ipopt},
          std::pair{"alglib/", &alglib_bleic}}) {
      auto* b = benchmark::RegisterBenchmark((name + p.id).c_str(), run, p)
                    ->Unit(benchmark::kMillisecond)
                    ->UseRealTime();
      if (large) b->Iterations(1);
      // The engine's one-solve times at n ≥ 1,000 swung by a third on the
      // shared machine; three of them give a median. The peers there take
      // seconds a solve, and their ratios move less.
      if (large && run == &engine)
        b->Repetitions(3)->ReportAggregatesOnly(true);
    }
  }
  for (const DataSet& d : all_data()) {
    benchmark::RegisterBenchmark(
        ("floor/" + std::to_string(d.mu.size())).c_str(), floor_dpotrf, &d)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
  }
  // Beside floor/N: many rows should cost about what few rows do.
  for (const DataSet& d : all_data()) {
    if (d.name != "factor250" && d.name != "factor1000") continue;
    benchmark::RegisterBenchmark(("engine-caprows/" + d.name).c_str(),
                                 engine_cap_rows, &d)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
  }
  for (const Problem& p : all) {
    if (p.id == "factor1000/box1/lambda2" ||
        p.id == "factor2000/box1/lambda2") {
      benchmark::RegisterBenchmark(("engine-blas8/" + p.id).c_str(),
                                   engine_blas_threads, p, 8)
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime()
          ->Iterations(1);
    }
  }
  for (int threads : {1, 8}) {
    benchmark::RegisterBenchmark(
        ("batch64/threads" + std::to_string(threads)).c_str(), batch, threads)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
  }
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.rfind("--write-problems=", 0) == 0) {
      write_problems(arg.substr(17));
      return 0;
    }
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  // One BLAS thread, as the figures are stated, except where a benchmark
  // sets more for itself.
  const SetThreads set = blas_set_threads();
  if (set != nullptr) set(1);
  std::printf("BLAS threads: %s\n", set != nullptr ? "OpenBLAS, 1" : "as is");
  register_benchmarks();
  kelvra::benchmarks::run_with_ratios(benchmark::ConsoleReporter::OO_None,
                                      print_ratios);
}
