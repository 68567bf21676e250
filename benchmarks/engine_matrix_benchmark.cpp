// The engine on a matrix of portfolio shapes and sizes, against CVXOPT's qp
// and R's quadprog on the same numbers:
//   minvar/BOX    minimise ½xᵀΣx          s.t.  Σᵢxᵢ = 1, x in BOX;
//   utility/BOX   minimise xᵀΣx − μᵀx     (λ = 2), the same rows;
//   group         utility on [0, 1] with five groups of neighbours, each at
//                 most 0.3 of the budget;
//   turnover      utility on [0, 1] from equal weights, Σ|xᵢ − 1/n| ≤ 0.5,
//                 as the portfolio layer states it (tᵢ ≥ ±(xᵢ − x⁰ᵢ), Σt ≤
//                 0.5: 2n variables, 2n + 1 rows), for n ≤ 500;
// BOX is box1 = [0, 1], box2n = [0, 2/n] or box001 = [0, 0.01] (n ≥ 100),
// n = 10, 30, 100, 250, 500, 1000, 2000, 4000 (--max-n=N stops earlier),
// on seeded factor models.
//   engine/ID   solve_dense_qp;
//   active/ID   solve_active_set, where Q is positive definite and n ≤ 500.
// Counters: iterations, and the factorisations of the last solve (dpotrf
// calls, caught by the program's own dpotrf_ in front of LAPACK's; those of
// the program's full size apart).
//
// With --write-problems=DIR the program writes each program (DIR/ID/Q.bin,
// c.bin, A.bin, rowLower.bin, rowUpper.bin, lower.bin, upper.bin: raw
// doubles, matrices column-major, infinities as such) and DIR/index.txt (one
// line "ID N M" per program) and exits. With KELVRA_PEER_TIMES naming a file
// of lines "PEER ID SECONDS OBJECTIVE ITERATIONS" (the peers in
// benchmarks/peers/*_matrix.* write them) it prints a markdown table of the
// ratios after the run.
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
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "benchmarks/ratio_reporter.hpp"
#include "tests/support/factor_model.hpp"

namespace {

using Eigen::MatrixXd;
using Eigen::VectorXd;
using kelvra::qp::QuadraticProgram;

// The dpotrf calls since the last reset: all, and those of a given size.
struct Factorisations {
  int all = 0;
  int ofSize = 0;
  int size = 0;
};
Factorisations& factorisations() {
  static Factorisations count;
  return count;
}

}  // namespace

// Every factorisation of the engine goes through LAPACK's dpotrf; this one,
// found first, counts the call and hands it on.
extern "C" void dpotrf_(const char* uplo, const int* n, double* a,
                        const int* lda, int* info) {
  using Lapack = void (*)(const char*, const int*, double*, const int*, int*);
  static const auto lapack =
      reinterpret_cast<Lapack>(dlsym(RTLD_NEXT, "dpotrf_"));
  Factorisations& count = factorisations();
  ++count.all;
  if (*n == count.size) ++count.ofSize;
  lapack(uplo, n, a, lda, info);
}

namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();
constexpr int kSizes[] = {10, 30, 100, 250, 500, 1000, 2000, 4000};

struct Shape {
  std::string name;
  bool utility;
  double upper;  // < 0: 2/n
  bool groups;
  bool turnover;
};

const std::vector<Shape>& shapes() {
  static const std::vector<Shape> all = {
      {"minvar/box1", false, 1.0, false, false},
      {"minvar/box2n", false, -1.0, false, false},
      {"minvar/box001", false, 0.01, false, false},
      {"utility/box1", true, 1.0, false, false},
      {"utility/box2n", true, -1.0, false, false},
      {"utility/box001", true, 0.01, false, false},
      {"group", true, 1.0, true, false},
      {"turnover", true, 1.0, false, true},
  };
  return all;
}

bool applies(const Shape& s, int n) {
  if (s.upper == 0.01 && n < 100) return false;
  return !s.turnover || n <= 500;
}

std::string id_of(const Shape& s, int n) {
  return s.name + "/n" + std::to_string(n);
}

void add_row(QuadraticProgram& q, const VectorXd& a, double lo, double hi) {
  const Eigen::Index m = q.A.rows();
  q.A.conservativeResize(m + 1, a.size());
  q.A.row(m) = a.transpose();
  q.rowLower.conservativeResize(m + 1);
  q.rowUpper.conservativeResize(m + 1);
  q.rowLower[m] = lo;
  q.rowUpper[m] = hi;
}

QuadraticProgram program(const Shape& s, int n) {
  const kelvra::testing::Portfolio m =
      kelvra::testing::factor_model(n, static_cast<std::uint64_t>(n));
  const Eigen::Map<const MatrixXd> sigma(m.sigma.data(), n, n);
  const Eigen::Map<const VectorXd> mu(m.mu.data(), n);
  const Eigen::Index vars = s.turnover ? 2 * n : n;
  QuadraticProgram q;
  q.Q = MatrixXd::Zero(vars, vars);
  q.Q.topLeftCorner(n, n) = (s.utility ? 2.0 : 1.0) * sigma;
  q.c = VectorXd::Zero(vars);
  if (s.utility) q.c.head(n) = -mu;
  q.A.resize(0, vars);
  VectorXd budget = VectorXd::Zero(vars);
  budget.head(n).setOnes();
  add_row(q, budget, 1.0, 1.0);
  if (s.groups) {
    for (int g = 0; g < 5; ++g) {
      VectorXd a = VectorXd::Zero(vars);
      a.segment(g * n / 5, (g + 1) * n / 5 - g * n / 5).setOnes();
      add_row(q, a, -kInfinity, 0.3);
    }
  }
  if (s.turnover) {
    const double current = 1.0 / n;
    for (int i = 0; i < n; ++i) {
      VectorXd a = VectorXd::Zero(vars);
      a[i] = 1;
      a[n + i] = -1;
      add_row(q, a, -kInfinity, current);
      a[n + i] = 1;
      add_row(q, a, current, kInfinity);
    }
    VectorXd total = VectorXd::Zero(vars);
    total.tail(n).setOnes();
    add_row(q, total, -kInfinity, 0.5);
  }
  q.lower = VectorXd::Zero(vars);
  q.upper = VectorXd::Constant(vars, kInfinity);
  q.upper.head(n).setConstant(s.upper < 0 ? 2.0 / n : s.upper);
  return q;
}

// The program of (shape, n), built once; only the last size is kept, as
// the benchmarks run size by size and Σ at n = 4000 takes 128 MB.
const QuadraticProgram& cached(const Shape& s, int n) {
  static std::map<std::string, QuadraticProgram> kept;
  static int keptSize = 0;
  if (n != keptSize) {
    kept.clear();
    keptSize = n;
  }
  const std::string id = id_of(s, n);
  auto found = kept.find(id);
  if (found == kept.end()) found = kept.emplace(id, program(s, n)).first;
  return found->second;
}

// What the last timed solve of each benchmark found.
struct Run {
  int iterations = 0;
  int factorisations = 0;
  int fullFactorisations = 0;
  double objective = 0.0;
  bool optimal = false;
};
std::map<std::string, Run>& runs() {
  static std::map<std::string, Run> found;
  return found;
}

template <typename Solve>
void timed(benchmark::State& state, const std::string& name,
           const QuadraticProgram& q, Solve solve) {
  kelvra::qp::DenseQpResult r;
  for (auto _ : state) {
    factorisations() = {0, 0, static_cast<int>(q.variableCount())};
    r = solve(q);
    benchmark::DoNotOptimize(r.x.data());
  }
  const Factorisations count = factorisations();
  const bool optimal = r.status == kelvra::qp::Status::optimal;
  if (!optimal) state.SkipWithError(r.message.c_str());
  runs()[name] = {r.iterations, count.all, count.ofSize, r.objective, optimal};
  state.counters["iterations"] = r.iterations;
  state.counters["dpotrf"] = count.all;
  state.counters["dpotrf_n"] = count.ofSize;
}

struct Args {
  const Shape* shape;
  int n;
};

void engine(benchmark::State& state, Args a) {
  timed(
      state, "engine/" + id_of(*a.shape, a.n), cached(*a.shape, a.n),
      [](const QuadraticProgram& q) { return kelvra::qp::solve_dense_qp(q); });
}

void active(benchmark::State& state, Args a) {
  timed(state, "active/" + id_of(*a.shape, a.n), cached(*a.shape, a.n),
        [](const QuadraticProgram& q) {
          return kelvra::qp::solve_active_set(q);
        });
}

// "PEER ID SECONDS OBJECTIVE ITERATIONS" lines, keyed by {peer, id}.
struct PeerTime {
  double seconds = 0, objective = 0;
  int iterations = 0;
};
std::map<std::pair<std::string, std::string>, PeerTime> peer_times() {
  std::map<std::pair<std::string, std::string>, PeerTime> out;
  const char* file = std::getenv("KELVRA_PEER_TIMES");
  if (file == nullptr) return out;
  std::ifstream in(file);
  std::string peer, id;
  PeerTime t;
  while (in >> peer >> id >> t.seconds >> t.objective >> t.iterations)
    out[{peer, id}] = t;
  return out;
}

// "12.3" (ms) or "-".
std::string ms(std::optional<double> value) {
  if (!value) return "-";
  char text[32];
  std::snprintf(text, sizeof text, *value < 10 ? "%.3f" : "%.1f", *value);
  return text;
}

std::string ratio(std::optional<double> a, std::optional<double> b) {
  if (!a || !b || *b <= 0) return "-";
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", *a / *b);
  return text;
}

void print_table(const kelvra::benchmarks::Medians& medians, int maxN) {
  using kelvra::benchmarks::median;
  const auto peers = peer_times();
  const auto peer_ms = [&](const std::string& peer,
                           const std::string& id) -> std::optional<double> {
    const auto t = peers.find({peer, id});
    if (t == peers.end() || !std::isfinite(t->second.objective))
      return std::nullopt;
    return t->second.seconds * 1e3;
  };
  std::printf(
      "\n| problem | engine ms | active ms | CVXOPT first ms | CVXOPT repeat "
      "ms | quadprog ms | engine / fastest peer | active / fastest peer | "
      "engine / CVXOPT first | engine / CVXOPT repeat | iterations engine / "
      "CVXOPT | dpotrf all (size n) | objective − CVXOPT's |\n"
      "|---|---|---|---|---|---|---|---|---|---|---|---|---|\n");
  for (int n : kSizes) {
    if (n > maxN) break;
    for (const Shape& s : shapes()) {
      if (!applies(s, n)) continue;
      const std::string id = id_of(s, n);
      const auto mine = median(medians, "engine/" + id);
      if (!mine) continue;
      const auto act = median(medians, "active/" + id);
      const auto first = peer_ms("cvxopt-first", id);
      const auto repeat = peer_ms("cvxopt-repeat", id);
      const auto quadprog = peer_ms("quadprog", id);
      std::optional<double> fastest;
      for (const auto& t : {first, repeat, quadprog}) {
        if (t && (!fastest || *t < *fastest)) fastest = t;
      }
      const Run& run = runs()["engine/" + id];
      const auto cvx = peers.find({"cvxopt-repeat", id});
      std::string iterations = std::to_string(run.iterations) + " / ";
      std::string objective = "-";
      if (cvx != peers.end()) {
        iterations += std::to_string(cvx->second.iterations);
        char text[32];
        std::snprintf(text, sizeof text, "%+.1e",
                      (run.objective - cvx->second.objective) /
                          std::max(1e-12, std::abs(cvx->second.objective)));
        objective = text;
      } else {
        iterations += "-";
      }
      std::printf(
          "| %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | "
          "%d (%d) | %s |\n",
          id.c_str(), ms(mine).c_str(),
          act && runs()["active/" + id].optimal ? ms(act).c_str() : "-",
          ms(first).c_str(), ms(repeat).c_str(), ms(quadprog).c_str(),
          ratio(mine, fastest).c_str(), ratio(act, fastest).c_str(),
          ratio(mine, first).c_str(), ratio(mine, repeat).c_str(),
          iterations.c_str(), run.factorisations, run.fullFactorisations,
          objective.c_str());
    }
  }
}

template <typename T>
void write_raw(const std::string& path, const T& m) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(m.data()),
            static_cast<std::streamsize>(sizeof(double) *
                                         static_cast<std::size_t>(m.size())));
}

void write_problems(const std::string& dir, int maxN) {
  std::filesystem::create_directories(dir);
  std::ofstream index(dir + "/index.txt");
  for (int n : kSizes) {
    if (n > maxN) break;
    for (const Shape& s : shapes()) {
      if (!applies(s, n)) continue;
      const QuadraticProgram q = program(s, n);
      const std::string id = id_of(s, n);
      const std::string folder = dir + "/" + id;
      std::filesystem::create_directories(folder);
      write_raw(folder + "/Q.bin", q.Q);
      write_raw(folder + "/c.bin", q.c);
      write_raw(folder + "/A.bin", q.A);
      write_raw(folder + "/rowLower.bin", q.rowLower);
      write_raw(folder + "/rowUpper.bin", q.rowUpper);
      write_raw(folder + "/lower.bin", q.lower);
      write_raw(folder + "/upper.bin", q.upper);
      index << id << ' ' << q.variableCount() << ' ' << q.rowCount() << '\n';
    }
  }
}

using SetThreads = void (*)(int);

}  // namespace

int main(int argc, char** argv) {
  int maxN = 4000;
  std::string problemsDir;
  std::vector<char*> rest;
  for (int i = 0; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.rfind("--max-n=", 0) == 0) {
      maxN = std::atoi(arg.c_str() + 8);
    } else if (arg.rfind("--write-problems=", 0) == 0) {
      problemsDir = arg.substr(17);
    } else {
      rest.push_back(argv[i]);
    }
  }
  if (!problemsDir.empty()) {
    write_problems(problemsDir, maxN);
    return 0;
  }
  int restCount = static_cast<int>(rest.size());
  benchmark::Initialize(&restCount, rest.data());
  if (benchmark::ReportUnrecognizedArguments(restCount, rest.data())) return 1;
  // One BLAS thread, as the figures are stated.
  const auto set = reinterpret_cast<SetThreads>(
      dlsym(RTLD_DEFAULT, "openblas_set_num_threads"));
  if (set != nullptr) set(1);
  std::printf("BLAS threads: %s\n", set != nullptr ? "OpenBLAS, 1" : "as is");
  for (int n : kSizes) {
    if (n > maxN) break;
    for (const Shape& s : shapes()) {
      if (!applies(s, n)) continue;
      const std::string id = id_of(s, n);
      benchmark::RegisterBenchmark(("engine/" + id).c_str(), engine,
                                   Args{&s, n})
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime();
      if (!s.turnover && n <= 500) {
        benchmark::RegisterBenchmark(("active/" + id).c_str(), active,
                                     Args{&s, n})
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
      }
    }
  }
  kelvra::benchmarks::run_with_ratios(
      benchmark::ConsoleReporter::OO_None,
      [maxN](const kelvra::benchmarks::Medians& m) { print_table(m, maxN); });
}
