// The main job end to end, and the solver paths a user can choose between.
//
// BM_MainJob/n: read μ and Σ with read_csv from files written with 17
// significant digits (seeded factor-model data), build MeanVariance with
// long-only bounds, solve with Ipopt under the examples' options. Counters:
// read_s, setup_s (MeanVariance and its bounds), app_s (the solver
// application), solve_s, ipopt_iterations, callback_share (time inside the
// library's callbacks over solve_s), kkt (KKT residual of the answer). After
// the run the program fits solve_s ∝ n^k by least squares on log-log scale
// and prints k.
//
// BM_Frontier*/n: a sweep of solves over λ, with one IpoptApplication reused,
// with one per solve, and with ALGLIB (box 0 ≤ x ≤ 1). n = 30 is the sample
// portfolio in data/, other sizes are factor-model data.
//
// BM_AlglibQp/algorithm/n: ALGLIB's dense IPM, BLEIC and dense AUL on
// AlglibData's own arrays (box 0 ≤ x ≤ 0.01); BM_IpoptCapped/n solves the
// same problem with Ipopt as the reference. objective_gap is relative to an
// active-set answer (BLEIC run to steps of 1e-14), computed outside the
// timing.
//
// BM_IpoptOptions/change/n/cap: option changes that suit a convex QP, on top
// of the examples' options, for their iterations, time and accuracy.
//
// The context lines name the BLAS and LAPACK the process loaded, which decide
// most of Ipopt's solve time. After the table come the ratios of each median
// to its reference and the growth exponents.
#include <benchmark/benchmark.h>
#include <optimization.h>
#include <stdlib.h>

#include <IpIpoptApplication.hpp>
#include <IpSolveStatistics.hpp>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <kelvra/ipopt_settings.hpp>
#include <kelvra/meanvariance.hpp>
#include <kelvra/qpalglib.hpp>
#include <kelvra/utilities.hpp>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "benchmarks/ratio_reporter.hpp"
#include "tests/support/factor_model.hpp"
#include "tests/support/kkt.hpp"
#include "tests/support/temporary_folder.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using kelvra::testing::Portfolio;

constexpr double kRiskAversion = 2.0;
constexpr std::uint64_t kSeed = 20240601;
constexpr int kSampleAssets = 30;  // data/DowJones30
constexpr double kCap = 0.01;      // AlglibData's upper bound

double seconds(Clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

// The shared objects whose file name mentions BLAS or LAPACK.
std::string loaded_linear_algebra() {
  std::ifstream maps("/proc/self/maps");
  std::set<std::string> paths;
  for (std::string line; std::getline(maps, line);) {
    const std::size_t slash = line.find('/');
    if (slash == std::string::npos) continue;
    const std::string path = line.substr(slash);
    if (path.find("blas") != std::string::npos ||
        path.find("lapack") != std::string::npos)
      paths.insert(path);
  }
  std::string joined;
  for (const std::string& path : paths)
    joined += (joined.empty() ? "" : " ") + path;
  return joined.empty() ? "none found" : joined;
}

// ---------------------------------------------------------------- data

std::filesystem::path scratchDir;  // made by main, removed after the run

void write_csv(const std::filesystem::path& path,
               const std::vector<double>& values, std::size_t columns) {
  std::FILE* out = std::fopen(path.c_str(), "w");
  if (out == nullptr) throw std::runtime_error("cannot write " + path.string());
  for (std::size_t k = 0; k < values.size(); ++k)
    std::fprintf(out, "%.17g%c", values[k],
                 (k + 1) % columns == 0 ? '\n' : ',');
  if (std::fclose(out) != 0)
    throw std::runtime_error("cannot write " + path.string());
}

struct CsvFiles {
  std::string mu;
  std::string sigma;
};

// Factor-model data of n assets on disk, written once per size.
const CsvFiles& csv_files(int n) {
  static std::map<int, CsvFiles> written;
  const auto found = written.find(n);
  if (found != written.end()) return found->second;
  const Portfolio data = kelvra::testing::factor_model(n, kSeed);
  const std::string size = std::to_string(n);
  CsvFiles files{(scratchDir / ("mu" + size + ".csv")).string(),
                 (scratchDir / ("cov" + size + ".csv")).string()};
  write_csv(files.mu, data.mu, 1);
  write_csv(files.sigma, data.sigma, static_cast<std::size_t>(n));
  return written.emplace(n, files).first->second;
}

// The sample portfolio for n = 30, factor-model data otherwise.
Portfolio portfolio(int n) {
  if (n != kSampleAssets) return kelvra::testing::factor_model(n, kSeed);
  const std::string dir = KELVRA_DATA_DIR "/DowJones30/";
  return {kelvra::io::read_csv(dir + "mu.csv"),
          kelvra::io::read_csv(dir + "cov.csv")};
}

// λ from 0.5 to 500, evenly spaced on a log scale: a frontier sweep.
std::vector<double> frontier_lambdas() {
  constexpr int kPoints = 12;
  std::vector<double> lambdas;
  for (int k = 0; k < kPoints; ++k)
    lambdas.push_back(0.5 * std::pow(1000.0, k / (kPoints - 1.0)));
  return lambdas;
}

// ---------------------------------------------------------------- Ipopt

// MeanVariance with a stopwatch around every callback.
class TimedProblem : public kelvra::MeanVariance {
 public:
  using MeanVariance::MeanVariance;

  double callbackSeconds() const { return seconds(spent); }

  bool get_nlp_info(Ipopt::Index& n, Ipopt::Index& m, Ipopt::Index& nnz_jac_g,
                    Ipopt::Index& nnz_h_lag,
                    IndexStyleEnum& index_style) override {
    return timed([&] {
      return MeanVariance::get_nlp_info(n, m, nnz_jac_g, nnz_h_lag,
                                        index_style);
    });
  }
  bool get_bounds_info(Ipopt::Index n, Ipopt::Number* x_l, Ipopt::Number* x_u,
                       Ipopt::Index m, Ipopt::Number* g_l,
                       Ipopt::Number* g_u) override {
    return timed([&] {
      return MeanVariance::get_bounds_info(n, x_l, x_u, m, g_l, g_u);
    });
  }
  bool get_starting_point(Ipopt::Index n, bool init_x, Ipopt::Number* x,
                          bool init_z, Ipopt::Number* z_L, Ipopt::Number* z_U,
                          Ipopt::Index m, bool init_lambda,
                          Ipopt::Number* lambda) override {
    return timed([&] {
      return MeanVariance::get_starting_point(n, init_x, x, init_z, z_L, z_U, m,
                                              init_lambda, lambda);
    });
  }
  bool eval_f(Ipopt::Index n, const Ipopt::Number* x, bool new_x,
              Ipopt::Number& obj_value) override {
    return timed([&] { return MeanVariance::eval_f(n, x, new_x, obj_value); });
  }
  bool eval_grad_f(Ipopt::Index n, const Ipopt::Number* x, bool new_x,
                   Ipopt::Number* grad_f) override {
    return timed(
        [&] { return MeanVariance::eval_grad_f(n, x, new_x, grad_f); });
  }
  bool eval_g(Ipopt::Index n, const Ipopt::Number* x, bool new_x,
              Ipopt::Index m, Ipopt::Number* g) override {
    return timed([&] { return MeanVariance::eval_g(n, x, new_x, m, g); });
  }
  bool eval_jac_g(Ipopt::Index n, const Ipopt::Number* x, bool new_x,
                  Ipopt::Index m, Ipopt::Index nele_jac, Ipopt::Index* iRow,
                  Ipopt::Index* jCol, Ipopt::Number* values) override {
    return timed([&] {
      return MeanVariance::eval_jac_g(n, x, new_x, m, nele_jac, iRow, jCol,
                                      values);
    });
  }
  bool eval_h(Ipopt::Index n, const Ipopt::Number* x, bool new_x,
              Ipopt::Number obj_factor, Ipopt::Index m,
              const Ipopt::Number* lambda, bool new_lambda,
              Ipopt::Index nele_hess, Ipopt::Index* iRow, Ipopt::Index* jCol,
              Ipopt::Number* values) override {
    return timed([&] {
      return MeanVariance::eval_h(n, x, new_x, obj_factor, m, lambda,
                                  new_lambda, nele_hess, iRow, jCol, values);
    });
  }
  void finalize_solution(Ipopt::SolverReturn status, Ipopt::Index n,
                         const Ipopt::Number* x, const Ipopt::Number* z_L,
                         const Ipopt::Number* z_U, Ipopt::Index m,
                         const Ipopt::Number* g, const Ipopt::Number* lambda,
                         Ipopt::Number obj_value,
                         const Ipopt::IpoptData* ip_data,
                         Ipopt::IpoptCalculatedQuantities* ip_cq) override {
    timed([&] {
      MeanVariance::finalize_solution(status, n, x, z_L, z_U, m, g, lambda,
                                      obj_value, ip_data, ip_cq);
      return true;
    });
  }

 private:
  template <class Call>
  bool timed(Call call) {
    const Clock::time_point start = Clock::now();
    const bool answer = call();
    spent += Clock::now() - start;
    return answer;
  }

  Clock::duration spent{};
};

// Runs one solve; false (and the benchmark skipped) unless it succeeded.
bool solved(benchmark::State& state, Ipopt::IpoptApplication& app,
            const Ipopt::SmartPtr<Ipopt::TNLP>& problem) {
  const Ipopt::ApplicationReturnStatus status = app.OptimizeTNLP(problem);
  if (status == Ipopt::Solve_Succeeded) return true;
  state.SkipWithError(kelvra::status_name(status));
  return false;
}

Ipopt::SmartPtr<kelvra::MeanVariance> bounded_problem(const Portfolio& data,
                                                      double lambda,
                                                      double upper) {
  Ipopt::SmartPtr<kelvra::MeanVariance> problem =
      new kelvra::MeanVariance(data.mu, data.sigma, lambda);
  const Eigen::Index n = static_cast<Eigen::Index>(data.mu.size());
  problem->setBoundedConstraint(Eigen::VectorXd::Zero(n),
                                Eigen::VectorXd::Constant(n, upper));
  return problem;
}

double kkt(const Portfolio& data, double lambda, double upper,
           const std::vector<double>& weights) {
  const std::size_t n = data.mu.size();
  return kelvra::testing::kkt_residual(data.mu, data.sigma, lambda,
                                       std::vector<double>(n, 0.0),
                                       std::vector<double>(n, upper), weights);
}

// Median solve seconds of BM_MainJob per n, for the growth fit.
std::map<int, std::vector<double>> mainJobSolveSeconds;

void BM_MainJob(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const CsvFiles& files = csv_files(n);
  const Eigen::VectorXd lower = Eigen::VectorXd::Zero(n);
  const Eigen::VectorXd upper = Eigen::VectorXd::Ones(n);
  double read = 0, setup = 0, app = 0, solve = 0, callbacks = 0, iterations = 0;
  std::vector<double> weights;
  for (auto _ : state) {
    const Clock::time_point start = Clock::now();
    const std::vector<double> mu = kelvra::io::read_csv(files.mu);
    const std::vector<double> sigma = kelvra::io::read_csv(files.sigma);
    const Clock::time_point readDone = Clock::now();
    Ipopt::SmartPtr<TimedProblem> problem =
        new TimedProblem(mu, sigma, kRiskAversion);
    problem->setBoundedConstraint(lower, upper);
    const Clock::time_point setupDone = Clock::now();
    Ipopt::SmartPtr<Ipopt::IpoptApplication> solver =
        kelvra::make_portfolio_solver();
    const Clock::time_point appDone = Clock::now();
    if (!solved(state, *solver, problem)) break;
    const Clock::time_point solveDone = Clock::now();
    read += seconds(readDone - start);
    setup += seconds(setupDone - readDone);
    app += seconds(appDone - setupDone);
    solve += seconds(solveDone - appDone);
    mainJobSolveSeconds[n].push_back(seconds(solveDone - appDone));
    callbacks += problem->callbackSeconds();
    iterations += solver->Statistics()->IterationCount();
    weights = problem->weights();
  }
  if (weights.empty()) return;
  const double runs = static_cast<double>(state.iterations());
  state.counters["read_s"] = read / runs;
  state.counters["setup_s"] = setup / runs;
  state.counters["app_s"] = app / runs;
  state.counters["solve_s"] = solve / runs;
  state.counters["ipopt_iterations"] = iterations / runs;
  state.counters["callback_share"] = callbacks / solve;
  state.counters["kkt"] =
      kkt(kelvra::testing::factor_model(n, kSeed), kRiskAversion, 1.0, weights);
}

// Seconds per solve of a sweep, from the benchmark's own clock.
benchmark::Counter per_solve(std::size_t solves) {
  return benchmark::Counter(static_cast<double>(solves),
                            benchmark::Counter::kIsIterationInvariantRate |
                                benchmark::Counter::kInvert);
}

void BM_FrontierReusedApp(benchmark::State& state) {
  const Portfolio data = portfolio(static_cast<int>(state.range(0)));
  const std::vector<double> lambdas = frontier_lambdas();
  Ipopt::SmartPtr<Ipopt::IpoptApplication> app =
      kelvra::make_portfolio_solver();
  for (auto _ : state)
    for (double lambda : lambdas)
      if (!solved(state, *app, bounded_problem(data, lambda, 1.0))) return;
  state.counters["s_per_solve"] = per_solve(lambdas.size());
}

void BM_FrontierAppPerSolve(benchmark::State& state) {
  const Portfolio data = portfolio(static_cast<int>(state.range(0)));
  const std::vector<double> lambdas = frontier_lambdas();
  for (auto _ : state)
    for (double lambda : lambdas)
      if (!solved(state, *kelvra::make_portfolio_solver(),
                  bounded_problem(data, lambda, 1.0)))
        return;
  state.counters["s_per_solve"] = per_solve(lambdas.size());
}

// ---------------------------------------------------------------- ALGLIB

// kExactBleic runs BLEIC until its steps fall below 1e-14: the reference
// answer of the objective gaps.
enum class QpAlgorithm { kDenseIpm, kBleic, kDenseAul, kExactBleic };

alglib::real_1d_array constant_array(std::size_t n, double value) {
  alglib::real_1d_array array;
  array.setlength(static_cast<alglib::ae_int_t>(n));
  for (std::size_t i = 0; i < n; ++i) array[i] = value;
  return array;
}

struct QpAnswer {
  std::vector<double> weights;
  alglib::ae_int_t termination;
  alglib::ae_int_t innerIterations;
  alglib::ae_int_t outerIterations;
};

// One ALGLIB solve of AlglibData's problem within the box [0, upper].
// Stopping rules: dense IPM to 1e-9 (its automatic one leaves the objective
// wrong by up to 5e-9 relative here), BLEIC and dense AUL automatic, which
// already meet 1e-8.
QpAnswer alglib_solve(const kelvra::AlglibData& data, QpAlgorithm algorithm,
                      const alglib::real_1d_array& upper) {
  const alglib::real_1d_array b = data.b();
  alglib::minqpstate qp;
  alglib::minqpcreate(b.length(), qp);
  alglib::minqpsetquadraticterm(qp, data.a());
  alglib::minqpsetlinearterm(qp, b);
  alglib::minqpsetlc(qp, data.c(), data.ct());
  alglib::minqpsetbc(qp, data.bndl(), upper);
  alglib::minqpsetscale(qp, data.scale());
  alglib::minqpsetstartingpoint(qp, data.x0());
  switch (algorithm) {
    case QpAlgorithm::kDenseIpm:
      alglib::minqpsetalgodenseipm(qp, 1e-9);
      break;
    case QpAlgorithm::kBleic:
      alglib::minqpsetalgobleic(qp, 0, 0, 0, 0);
      break;
    case QpAlgorithm::kDenseAul:
      alglib::minqpsetalgodenseaul(qp, 0, 1e4, 0);
      break;
    case QpAlgorithm::kExactBleic:
      alglib::minqpsetalgobleic(qp, 0, 0, 1e-14, 0);
      break;
  }
  alglib::minqpoptimize(qp);
  alglib::real_1d_array x;
  alglib::minqpreport report;
  alglib::minqpresults(qp, x, report);
  return {std::vector<double>(x.getcontent(), x.getcontent() + x.length()),
          report.terminationtype, report.inneriterationscount,
          report.outeriterationscount};
}

bool converged(benchmark::State& state, const QpAnswer& answer) {
  if (answer.termination > 0) return true;
  state.SkipWithError(
      ("ALGLIB termination " + std::to_string(answer.termination)).c_str());
  return false;
}

void BM_FrontierAlglib(benchmark::State& state, QpAlgorithm algorithm) {
  const Portfolio data = portfolio(static_cast<int>(state.range(0)));
  const std::vector<double> lambdas = frontier_lambdas();
  const alglib::real_1d_array upper = constant_array(data.mu.size(), 1.0);
  for (auto _ : state)
    for (double lambda : lambdas) {
      const kelvra::AlglibData problem(data.mu, data.sigma, lambda);
      if (!converged(state, alglib_solve(problem, algorithm, upper))) return;
    }
  state.counters["s_per_solve"] = per_solve(lambdas.size());
}

// The reference objective of AlglibData's problem in the box [0, upper].
double reference_objective(const Portfolio& data, double upper) {
  static std::map<std::pair<std::size_t, double>, double> objectives;
  const std::pair<std::size_t, double> key{data.mu.size(), upper};
  const auto found = objectives.find(key);
  if (found != objectives.end()) return found->second;
  const kelvra::AlglibData problem(data.mu, data.sigma, kRiskAversion);
  const QpAnswer answer = alglib_solve(problem, QpAlgorithm::kExactBleic,
                                       constant_array(key.first, upper));
  if (answer.termination <= 0)
    throw std::runtime_error("reference solve failed");
  const double objective = kelvra::testing::objective(
      data.mu, data.sigma, kRiskAversion, answer.weights);
  return objectives.emplace(key, objective).first->second;
}

// The answer's budget error, bound violation, KKT residual and objective gap
// in the box [0, upper].
void report_answer(benchmark::State& state, const Portfolio& data, double upper,
                   const std::vector<double>& weights) {
  const double reference = reference_objective(data, upper);
  const double objective =
      kelvra::testing::objective(data.mu, data.sigma, kRiskAversion, weights);
  double total = 0, violation = 0;
  for (double w : weights) {
    total += w;
    violation = std::max({violation, -w, w - upper});
  }
  state.counters["budget_error"] = std::abs(total - 1);
  state.counters["bound_violation"] = violation;
  state.counters["kkt"] = kkt(data, kRiskAversion, upper, weights);
  state.counters["objective_gap"] =
      std::abs(objective - reference) / std::abs(reference);
}

void BM_AlglibQp(benchmark::State& state, QpAlgorithm algorithm) {
  const Portfolio data =
      kelvra::testing::factor_model(static_cast<int>(state.range(0)), kSeed);
  const kelvra::AlglibData problem(data.mu, data.sigma, kRiskAversion);
  QpAnswer answer;
  for (auto _ : state) {
    answer = alglib_solve(problem, algorithm, problem.bndu());
    if (!converged(state, answer)) return;
  }
  report_answer(state, data, kCap, answer.weights);
  state.counters["inner_iterations"] =
      static_cast<double>(answer.innerIterations);
  state.counters["outer_iterations"] =
      static_cast<double>(answer.outerIterations);
}

void BM_IpoptCapped(benchmark::State& state) {
  const Portfolio data =
      kelvra::testing::factor_model(static_cast<int>(state.range(0)), kSeed);
  Ipopt::SmartPtr<Ipopt::IpoptApplication> app =
      kelvra::make_portfolio_solver();
  std::vector<double> weights;
  for (auto _ : state) {
    const Ipopt::SmartPtr<kelvra::MeanVariance> problem =
        bounded_problem(data, kRiskAversion, kCap);
    if (!solved(state, *app, problem)) return;
    weights = problem->weights();
  }
  report_answer(state, data, kCap, weights);
  state.counters["ipopt_iterations"] = app->Statistics()->IterationCount();
}

// ---------------------------------------------------------------- options

// Changes tried on top of the examples' Ipopt options.
using OptionChange = void (*)(Ipopt::OptionsList&);

void no_change(Ipopt::OptionsList&) {}

void tolerance_1e12(Ipopt::OptionsList& o) { o.SetNumericValue("tol", 1e-12); }

void default_bound_relaxation(Ipopt::OptionsList& o) {
  o.SetNumericValue("bound_relax_factor", 1e-8);
}

void derivatives_every_iterate(Ipopt::OptionsList& o) {
  o.SetStringValue("hessian_constant", "no");
  o.SetStringValue("jac_c_constant", "no");
  o.SetStringValue("jac_d_constant", "no");
}

// The objective scaled so that its gradient at the start is about 10.
void scaled_objective(Ipopt::OptionsList& o) {
  o.SetNumericValue("nlp_scaling_obj_target_gradient", 10.0);
  o.SetNumericValue("tol", 1e-12);
}

void adaptive_barrier(Ipopt::OptionsList& o) {
  scaled_objective(o);
  o.SetStringValue("mu_strategy", "adaptive");
  o.SetStringValue("mu_oracle", "probing");
}

void mehrotra(Ipopt::OptionsList& o) {
  scaled_objective(o);
  o.SetStringValue("mehrotra_algorithm", "yes");
}

// Args: n (30: the sample) and the upper bound of every weight in
// thousandths. A box whose caps add up to less than 1 must end as
// Infeasible_Problem_Detected (counter infeasible_detected).
void BM_IpoptOptions(benchmark::State& state, OptionChange change) {
  const Portfolio data = portfolio(static_cast<int>(state.range(0)));
  const double upper = static_cast<double>(state.range(1)) / 1000;
  const bool feasible = upper * static_cast<double>(data.mu.size()) >= 1;
  Ipopt::SmartPtr<Ipopt::IpoptApplication> app = IpoptApplicationFactory();
  kelvra::set_portfolio_options(*app);
  change(*app->Options());
  app->Initialize();
  Ipopt::ApplicationReturnStatus status = Ipopt::Internal_Error;
  std::vector<double> weights;
  for (auto _ : state) {
    const Ipopt::SmartPtr<kelvra::MeanVariance> problem =
        bounded_problem(data, kRiskAversion, upper);
    status = app->OptimizeTNLP(problem);
    weights = problem->weights();
  }
  state.counters["ipopt_iterations"] = app->Statistics()->IterationCount();
  if (!feasible) {
    state.counters["infeasible_detected"] =
        status == Ipopt::Infeasible_Problem_Detected;
  } else if (status != Ipopt::Solve_Succeeded) {
    state.SkipWithError(kelvra::status_name(status));
  } else {
    report_answer(state, data, upper, weights);
  }
}

// ---------------------------------------------------------------- ratios

// Each median against its reference of the same run, where both ran.
void print_ratios(const kelvra::benchmarks::Medians& medians) {
  const auto ratio = [&](const std::string& name, const std::string& reference,
                         const std::string& args) {
    const auto time = kelvra::benchmarks::median(medians, name, args);
    const auto base = kelvra::benchmarks::median(medians, reference, args);
    if (time && base)
      std::printf("%-40s %7.3g x %s/%s\n", (name + "/" + args).c_str(),
                  *time / *base, reference.c_str(), args.c_str());
  };
  for (const char* n : {"30", "250"})
    for (const char* sweep :
         {"BM_FrontierAppPerSolve", "BM_FrontierAlglib/dense_ipm",
          "BM_FrontierAlglib/bleic"})
      ratio(sweep, "BM_FrontierReusedApp", n);
  for (const char* n : {"100", "250", "500", "1000"})
    for (const char* algorithm : {"dense_ipm", "bleic", "dense_aul"})
      ratio(std::string("BM_AlglibQp/") + algorithm, "BM_IpoptCapped", n);
  for (const char* problem : {"30/1000", "500/1000", "1000/10", "30/10"})
    for (const char* change :
         {"tol_1e12", "bound_relax_1e8", "derivatives_every_iterate",
          "scaled_objective", "adaptive_barrier", "mehrotra"})
      ratio(std::string("BM_IpoptOptions/") + change,
            "BM_IpoptOptions/examples", problem);
}

// ---------------------------------------------------------------- growth

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t mid = values.size() / 2;
  return values.size() % 2 ? values[mid]
                           : 0.5 * (values[mid - 1] + values[mid]);
}

// k of t = c·n^k, least squares over (log n, log median t) for the sizes
// from smallest on.
void print_growth(const std::map<int, std::vector<double>>& times,
                  int smallest) {
  double sx = 0, sy = 0, sxx = 0, sxy = 0, m = 0;
  std::string sizes;
  for (const auto& [n, seconds] : times) {
    if (n < smallest) continue;
    const double x = std::log(n), y = std::log(median(seconds));
    sx += x;
    sy += y;
    sxx += x * x;
    sxy += x * y;
    m += 1;
    sizes += (sizes.empty() ? "" : ", ") + std::to_string(n);
  }
  if (m < 2) return;
  const double k = (m * sxy - sx * sy) / (m * sxx - sx * sx);
  std::printf(
      "BM_MainJob solve time grows as n^%.2f (log-log fit over n = %s)\n", k,
      sizes.c_str());
}

// Wall-clock time throughout: OpenBLAS runs Ipopt's factorisations on
// threads of its own, which the main thread's CPU time would leave out.
void main_job_sizes(benchmark::internal::Benchmark* b) {
  for (int n : {100, 250, 500, 1000, 2000}) b->Arg(n);
  b->UseRealTime()->Unit(benchmark::kMillisecond);
}

void frontier_sizes(benchmark::internal::Benchmark* b) {
  b->Arg(kSampleAssets)->Arg(250)->UseRealTime()->Unit(benchmark::kMillisecond);
}

// AlglibData's box needs at least 100 assets to be feasible.
void capped_sizes(benchmark::internal::Benchmark* b) {
  for (int n : {100, 250, 500, 1000}) b->Arg(n);
  b->UseRealTime()->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_MainJob)->Apply(main_job_sizes);

BENCHMARK(BM_FrontierReusedApp)->Apply(frontier_sizes);
BENCHMARK(BM_FrontierAppPerSolve)->Apply(frontier_sizes);
BENCHMARK_CAPTURE(BM_FrontierAlglib, dense_ipm, QpAlgorithm::kDenseIpm)
    ->Apply(frontier_sizes);
BENCHMARK_CAPTURE(BM_FrontierAlglib, bleic, QpAlgorithm::kBleic)
    ->Apply(frontier_sizes);

BENCHMARK(BM_IpoptCapped)->Apply(capped_sizes);
BENCHMARK_CAPTURE(BM_AlglibQp, dense_ipm, QpAlgorithm::kDenseIpm)
    ->Apply(capped_sizes);
BENCHMARK_CAPTURE(BM_AlglibQp, bleic, QpAlgorithm::kBleic)->Apply(capped_sizes);
BENCHMARK_CAPTURE(BM_AlglibQp, dense_aul, QpAlgorithm::kDenseAul)
    ->Apply(capped_sizes);

// The sample long-only, 500 assets long-only, 1000 assets capped at 0.01,
// and the sample capped at 0.01, which the budget cannot meet.
void option_problems(benchmark::internal::Benchmark* b) {
  b->Args({kSampleAssets, 1000})
      ->Args({500, 1000})
      ->Args({1000, 10})
      ->Args({kSampleAssets, 10});
  b->UseRealTime()->Unit(benchmark::kMillisecond);
}

BENCHMARK_CAPTURE(BM_IpoptOptions, examples, no_change)->Apply(option_problems);
BENCHMARK_CAPTURE(BM_IpoptOptions, tol_1e12, tolerance_1e12)
    ->Apply(option_problems);
BENCHMARK_CAPTURE(BM_IpoptOptions, bound_relax_1e8, default_bound_relaxation)
    ->Apply(option_problems);
BENCHMARK_CAPTURE(BM_IpoptOptions, derivatives_every_iterate,
                  derivatives_every_iterate)
    ->Apply(option_problems);
BENCHMARK_CAPTURE(BM_IpoptOptions, scaled_objective, scaled_objective)
    ->Apply(option_problems);
BENCHMARK_CAPTURE(BM_IpoptOptions, adaptive_barrier, adaptive_barrier)
    ->Apply(option_problems);
BENCHMARK_CAPTURE(BM_IpoptOptions, mehrotra, mehrotra)->Apply(option_problems);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  const kelvra::testing::TemporaryFolder scratch("kelvra-e2e");
  scratchDir = scratch.path();
  benchmark::AddCustomContext("blas_lapack_loaded", loaded_linear_algebra());
  kelvra::benchmarks::run_with_ratios(benchmark::ConsoleReporter::OO_None,
                                      print_ratios);
  print_growth(mainJobSolveSeconds, 0);
  print_growth(mainJobSolveSeconds, 500);  // where factorising dominates
  return 0;
}
