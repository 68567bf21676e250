// The engine's active-set path against its interior point on the same
// budget-and-box problems, in one run, for a first solve and for the warm
// re-solve of a backtest's next date:
//   utility          minimise xᵀΣx − μᵀx   s.t.  Σᵢxᵢ = 1,  0 ≤ xᵢ ≤ 1;
//   minimum variance minimise ½xᵀΣx        s.t.  Σᵢxᵢ = 1,  0 ≤ xᵢ ≤ 2/n;
// n = 10, 30, 50, 100, 250, on seeded factor models. The next date moves Σ
// 2 % and μ 5 % toward another seeded draw, a little more than one day
// moves a rolling estimate.
//   active-cold/ID   solve_active_set on the next date, from nothing;
//   active-warm/ID   the same from the active set of the first date's answer;
//   interior/ID      solve_dense_qp on the next date (it has no warm start).
// The printed ratios: each path over the interior point, warm over cold.
//
// With --write-problems=DIR the program writes each next-date program
// (DIR/ID/Q.bin, c.bin: raw doubles, Q column-major) and DIR/index.txt (one
// line "ID N UPPER" per problem) and exits; with KELVRA_PEER_TIMES naming a
// file of lines "PEER ID SECONDS OBJECTIVE" (benchmarks/peers/
// quadprog_small.R writes them) it prints the ratios to each peer as well.
#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <kelvra/qp/active_set.hpp>
#include <kelvra/qp/dense_qp.hpp>
#include <map>
#include <string>
#include <vector>

#include "benchmarks/ratio_reporter.hpp"
#include "tests/support/factor_model.hpp"

namespace {

using Eigen::MatrixXd;
using Eigen::VectorXd;
using kelvra::qp::QuadraticProgram;

struct Problem {
  std::string id;             // utility/nN or minvar/nN
  QuadraticProgram today;     // the first date
  QuadraticProgram tomorrow;  // the next date, the one timed
};

QuadraticProgram budget_and_box(const kelvra::testing::Portfolio& m, int n,
                                double lambda, bool utility, double upper) {
  QuadraticProgram q;
  q.Q = lambda * Eigen::Map<const MatrixXd>(m.sigma.data(), n, n);
  q.c = utility ? VectorXd(-Eigen::Map<const VectorXd>(m.mu.data(), n))
                : VectorXd::Zero(n);
  q.A = MatrixXd::Ones(1, n);
  q.rowLower = q.rowUpper = VectorXd::Ones(1);
  q.lower = VectorXd::Zero(n);
  q.upper = VectorXd::Constant(n, upper);
  return q;
}

std::vector<Problem> make_problems() {
  std::vector<Problem> out;
  for (int n : {10, 30, 50, 100, 250}) {
    const auto seed = static_cast<std::uint64_t>(n);
    const kelvra::testing::Portfolio today =
        kelvra::testing::factor_model(n, seed);
    const kelvra::testing::Portfolio other =
        kelvra::testing::factor_model(n, seed + 1000);
    kelvra::testing::Portfolio next = today;
    for (std::size_t k = 0; k < next.sigma.size(); ++k)
      next.sigma[k] = 0.98 * today.sigma[k] + 0.02 * other.sigma[k];
    for (std::size_t k = 0; k < next.mu.size(); ++k)
      next.mu[k] = 0.95 * today.mu[k] + 0.05 * other.mu[k];
    const std::string size = "/n" + std::to_string(n);
    out.push_back({"utility" + size, budget_and_box(today, n, 2.0, true, 1.0),
                   budget_and_box(next, n, 2.0, true, 1.0)});
    out.push_back({"minvar" + size,
                   budget_and_box(today, n, 1.0, false, 2.0 / n),
                   budget_and_box(next, n, 1.0, false, 2.0 / n)});
  }
  return out;
}

const std::vector<Problem>& problems() {
  static const std::vector<Problem> all = make_problems();
  return all;
}

// What each timed solve found, for the ratio lines.
struct Run {
  int iterations = 0;
  double objective = 0.0;
};
std::map<std::string, Run>& runs() {
  static std::map<std::string, Run> found;
  return found;
}

void record(benchmark::State& state, const std::string& name,
            const kelvra::qp::DenseQpResult& r) {
  if (r.status != kelvra::qp::Status::optimal)
    state.SkipWithError(r.message.c_str());
  runs()[name] = {r.iterations, r.objective};
  state.counters["iterations"] = r.iterations;
}

void active_cold(benchmark::State& state, const Problem* p) {
  kelvra::qp::DenseQpResult r;
  for (auto _ : state) {
    r = kelvra::qp::solve_active_set(p->tomorrow);
    benchmark::DoNotOptimize(r.x.data());
  }
  record(state, "active-cold/" + p->id, r);
}

void active_warm(benchmark::State& state, const Problem* p) {
  const kelvra::qp::ActiveSet yesterday =
      kelvra::qp::active_set_of(kelvra::qp::solve_active_set(p->today));
  kelvra::qp::DenseQpResult r;
  for (auto _ : state) {
    r = kelvra::qp::solve_active_set(p->tomorrow, {}, yesterday);
    benchmark::DoNotOptimize(r.x.data());
  }
  record(state, "active-warm/" + p->id, r);
}

void interior(benchmark::State& state, const Problem* p) {
  kelvra::qp::DenseQpResult r;
  for (auto _ : state) {
    r = kelvra::qp::solve_dense_qp(p->tomorrow);
    benchmark::DoNotOptimize(r.x.data());
  }
  record(state, "interior/" + p->id, r);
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
  const std::vector<PeerTime> peers = peer_times();
  std::printf("\n%-14s %12s %9s %9s %9s %9s %9s %9s", "problem", "it cold/warm",
              "cold ms", "warm ms", "ipm ms", "cold/ipm", "warm/ipm",
              "warm/cold");
  std::vector<std::string> names;
  for (const PeerTime& t : peers) {
    if (std::find(names.begin(), names.end(), t.peer) == names.end())
      names.push_back(t.peer);
  }
  for (const std::string& name : names) {
    std::printf(" %14s %14s", ("cold/" + name).c_str(),
                ("warm/" + name).c_str());
  }
  std::printf("  objective - interior's\n");
  for (const Problem& p : problems()) {
    const auto cold = median(medians, "active-cold/" + p.id);
    const auto warm = median(medians, "active-warm/" + p.id);
    const auto ipm = median(medians, "interior/" + p.id);
    if (!cold || !warm || !ipm) continue;
    std::printf("%-14s %5d/%-6d %9.4f %9.4f %9.4f %9.3f %9.3f %9.3f",
                p.id.c_str(), runs()["active-cold/" + p.id].iterations,
                runs()["active-warm/" + p.id].iterations, *cold, *warm, *ipm,
                *cold / *ipm, *warm / *ipm, *warm / *cold);
    for (const std::string& name : names) {
      const auto t = std::find_if(
          peers.begin(), peers.end(),
          [&](const PeerTime& x) { return x.peer == name && x.id == p.id; });
      if (t == peers.end()) {
        std::printf(" %14s %14s", "-", "-");
        continue;
      }
      const double theirs = t->seconds * 1e3;  // medians are in ms
      std::printf(" %14.3f %14.3f", *cold / theirs, *warm / theirs);
    }
    const double reference = runs()["interior/" + p.id].objective;
    std::printf("  %+.1e\n",
                (runs()["active-cold/" + p.id].objective - reference) /
                    std::max(1.0, std::abs(reference)));
  }
}

template <typename T>
void write_raw(const std::string& path, const T& m) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(m.data()),
            static_cast<std::streamsize>(sizeof(double) *
                                         static_cast<std::size_t>(m.size())));
}

// The next-date programs as files the peers read.
void write_problems(const std::string& dir) {
  std::ofstream index(dir + "/index.txt");
  for (const Problem& p : problems()) {
    const std::string folder = dir + "/" + p.id;
    std::filesystem::create_directories(folder);
    write_raw(folder + "/Q.bin", p.tomorrow.Q);
    write_raw(folder + "/c.bin", p.tomorrow.c);
    char line[128];
    std::snprintf(line, sizeof line, "%s %ld %.17g\n", p.id.c_str(),
                  static_cast<long>(p.tomorrow.c.size()), p.tomorrow.upper[0]);
    index << line;
  }
}

using SetThreads = void (*)(int);

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.rfind("--write-problems=", 0) == 0) {
      std::filesystem::create_directories(arg.substr(17));
      write_problems(arg.substr(17));
      return 0;
    }
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  // One BLAS thread, as the figures are stated.
  const auto set = reinterpret_cast<SetThreads>(
      dlsym(RTLD_DEFAULT, "openblas_set_num_threads"));
  if (set != nullptr) set(1);
  std::printf("BLAS threads: %s\n", set != nullptr ? "OpenBLAS, 1" : "as is");
  for (const Problem& p : problems()) {
    for (auto [name, run] : {std::pair{"active-cold/", &active_cold},
                             std::pair{"active-warm/", &active_warm},
                             std::pair{"interior/", &interior}}) {
      benchmark::RegisterBenchmark((name + p.id).c_str(), run, &p)
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime();
    }
  }
  kelvra::benchmarks::run_with_ratios(benchmark::ConsoleReporter::OO_None,
                                      print_ratios);
}
