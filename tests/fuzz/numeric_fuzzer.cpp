// Fuzzes the numeric side of the library: MeanVariance driven through every
// solver callback in any order, AlglibData and all its arrays, LpOptimizer
// solved on small models, solve_dense_qp on small quadratic programs, and
// min/max/sum/is_close, all from fuzzer-chosen
// sizes and values (NaN, infinities, huge, negative, short vectors). Sizes
// stay small so that one input runs in well under a millisecond.
//
// The documented exceptions are accepted only where they are documented (a
// short input, an out-of-range count) and are required there; any other
// exception, a broken invariant or a sanitizer report aborts.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

#include "kelvra/lpoptimizer.hpp"
#include "kelvra/meanvariance.hpp"
#include "kelvra/qp/dense_qp.hpp"
#include "kelvra/qpalglib.hpp"
#include "kelvra/utilities.hpp"

namespace {

using Ipopt::Index;
using Ipopt::Number;

constexpr std::size_t kMaxAssets = 8;
constexpr std::size_t kMaxLpColumns = 6;
constexpr std::size_t kMaxLpRows = 6;
constexpr Eigen::Index kMaxQpVariables = 8;
constexpr Eigen::Index kMaxQpRows = 3;
// The smallest n whose Hessian count n(n+1)/2 exceeds Ipopt::Index.
constexpr std::size_t kOverflowingAssets = 65536;

constexpr double kInfinity = std::numeric_limits<double>::infinity();

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "invariant broken: %s\n", what);
  std::abort();
}

void require(bool condition, const char* what) {
  if (!condition) fail(what);
}

bool same_value(double a, double b) {
  if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
  return std::memcmp(&a, &b, sizeof a) == 0;
}

// A value the solvers may choke on as often as an ordinary one.
double fuzzed_value(FuzzedDataProvider& p) {
  constexpr double nan = std::numeric_limits<double>::quiet_NaN();
  static constexpr double special[] = {
      0.0,   -0.0,  1.0,    -1.0,     0.5,       0.01,       1e-9, 5e-10, 1e30,
      -1e30, 1e308, -1e308, 4.9e-324, kInfinity, -kInfinity, nan,  -nan};
  switch (p.ConsumeIntegralInRange(0, 2)) {
    case 0:
      return special[p.ConsumeIntegralInRange<std::size_t>(
          0, std::size(special) - 1)];
    case 1:
      return p.ConsumeFloatingPointInRange(-10.0, 10.0);
    default: {
      const auto bits = p.ConsumeIntegral<std::uint64_t>();
      double v;
      std::memcpy(&v, &bits, sizeof v);
      return v;
    }
  }
}

std::vector<double> fuzzed_values(FuzzedDataProvider& p, std::size_t count) {
  std::vector<double> v(count);
  for (double& x : v) x = fuzzed_value(p);
  return v;
}

// Heap arrays of exactly the announced size, never null (as the solver
// allocates them), so that the sanitizer sees any access past their end.
template <typename T>
std::unique_ptr<T[]> array(std::size_t count) {
  return std::unique_ptr<T[]>(new T[count]());
}

std::unique_ptr<Number[]> fuzzed_array(FuzzedDataProvider& p,
                                       std::size_t count) {
  auto a = array<Number>(count);
  for (std::size_t i = 0; i < count; ++i) a[i] = fuzzed_value(p);
  return a;
}

Eigen::VectorXd fuzzed_bounds(FuzzedDataProvider& p, std::size_t n) {
  const auto v =
      fuzzed_values(p, p.ConsumeIntegralInRange<std::size_t>(0, n + 2));
  return Eigen::Map<const Eigen::VectorXd>(v.data(),
                                           static_cast<Eigen::Index>(v.size()));
}

// Drives the callbacks of one constructed problem in a fuzzer-chosen order,
// keeping to the solver's side of the contract: new_x is false only at the
// point of the previous evaluation call, and structure calls pass null x and
// values. Every objective and gradient is compared with a twin object built
// from the same data that evaluates afresh at the same point, so a cache
// that hands back another point's gradient is caught; Hessian values are
// compared with Σ itself.
class CallbackDriver {
 public:
  CallbackDriver(kelvra::MeanVariance& problem, kelvra::MeanVariance& twin,
                 std::size_t n, const std::vector<double>& covariance,
                 double lambda)
      : problem(problem),
        twin(twin),
        n(static_cast<Index>(n)),
        covariance(covariance),
        lambda(lambda),
        bounded(n == 0) {
    Index reported = 0, m = 0;
    Ipopt::TNLP::IndexStyleEnum style;
    require(problem.get_nlp_info(reported, m, nnzJac, nnzHess, style),
            "get_nlp_info");
    require(reported == this->n && m == 1 && nnzJac == this->n &&
                nnzHess == this->n * (this->n + 1) / 2 &&
                style == Ipopt::TNLP::C_STYLE,
            "get_nlp_info sizes");
  }

  void step(FuzzedDataProvider& p) {
    switch (p.ConsumeIntegralInRange(0, 10)) {
      case 0:
        return setBounds(p);
      case 1:
        return boundsInfo();
      case 2:
        return startingPoint(p);
      case 3:
        return objective(p);
      case 4:
        return gradient(p);
      case 5:
        return constraint(p);
      case 6:
        return jacobian(p);
      case 7:
        return hessianStructure();
      case 8:
        return hessianValues(p);
      case 9:
        return finalize(p);
      default:
        require(problem.weights().size() == static_cast<std::size_t>(n),
                "weights size");
        (void)problem.objectiveValue();
    }
  }

 private:
  // The point of the next evaluation call, as a fresh array: a new one
  // (new_x true), or the previous one again with new_x true or false.
  std::unique_ptr<Number[]> evaluationPoint(FuzzedDataProvider& p,
                                            bool& new_x) {
    if (point.empty() || p.ConsumeBool()) {
      point = fuzzed_values(p, n);
      point.push_back(0.0);  // keeps an n = 0 point apart from no point
      new_x = true;
    } else {
      new_x = p.ConsumeBool();
    }
    auto x = array<Number>(n);
    std::copy_n(point.begin(), n, x.get());
    return x;
  }

  void objective(FuzzedDataProvider& p) {
    bool new_x;
    const auto x = evaluationPoint(p, new_x);
    Number obj, expected;
    require(problem.eval_f(n, x.get(), new_x, obj), "eval_f");
    twin.eval_f(n, x.get(), true, expected);
    require(same_value(obj, expected), "objective of the current point");
  }

  void gradient(FuzzedDataProvider& p) {
    bool new_x;
    const auto x = evaluationPoint(p, new_x);
    auto grad = array<Number>(n), expected = array<Number>(n);
    require(problem.eval_grad_f(n, x.get(), new_x, grad.get()), "eval_grad_f");
    twin.eval_grad_f(n, x.get(), true, expected.get());
    for (Index i = 0; i < n; ++i) {
      require(same_value(grad[i], expected[i]),
              "gradient of the current point");
    }
  }

  void constraint(FuzzedDataProvider& p) {
    bool new_x;
    const auto x = evaluationPoint(p, new_x);
    Number g[1];
    require(problem.eval_g(n, x.get(), new_x, 1, g), "eval_g");
    double expected = 0.0;
    for (Index i = 0; i < n; ++i) expected += x[i];
    require(same_value(g[0], expected), "budget sum in index order");
  }

  void setBounds(FuzzedDataProvider& p) {
    const Eigen::VectorXd lower = fuzzed_bounds(p, n);
    const Eigen::VectorXd upper = fuzzed_bounds(p, n);
    require(problem.setBoundedConstraint(lower, upper), "setBoundedConstraint");
    // A NaN among the first n is refused like a short vector: Ipopt would
    // read it as no bound.
    bounded = lower.size() >= n && upper.size() >= n &&
              !lower.head(n).array().isNaN().any() &&
              !upper.head(n).array().isNaN().any();
    storedLower = lower;
  }

  void boundsInfo() {
    auto xl = array<Number>(n), xu = array<Number>(n);
    Number gl[1], gu[1];
    const bool ok = problem.get_bounds_info(n, xl.get(), xu.get(), 1, gl, gu);
    require(ok == bounded,
            "get_bounds_info refuses exactly the short or NaN bounds");
    if (!ok) return;
    require(gl[0] == 1.0 && gu[0] == 1.0, "budget bounds");
    for (Index i = 0; i < n; ++i) {
      require(same_value(xl[i], storedLower[i]), "lower bounds passed through");
    }
  }

  void startingPoint(FuzzedDataProvider& p) {
    const bool initX = p.ConsumeBool(), initZ = p.ConsumeBool(),
               initLambda = p.ConsumeBool();
    auto x = array<Number>(n), zl = array<Number>(n), zu = array<Number>(n);
    Number lambda[1];
    const bool ok = problem.get_starting_point(
        n, initX, x.get(), initZ, zl.get(), zu.get(), 1, initLambda, lambda);
    require(ok == !(initZ || initLambda), "get_starting_point result");
    if (!ok) return;
    for (Index i = 0; i < n; ++i) require(x[i] == 1.0 / n, "equal weights");
  }

  void jacobian(FuzzedDataProvider& p) {
    if (p.ConsumeBool()) {
      auto iRow = array<Index>(nnzJac), jCol = array<Index>(nnzJac);
      require(problem.eval_jac_g(n, nullptr, false, 1, nnzJac, iRow.get(),
                                 jCol.get(), nullptr),
              "eval_jac_g structure");
      for (Index k = 0; k < nnzJac; ++k) {
        require(iRow[k] == 0 && jCol[k] == k, "Jacobian structure");
      }
    } else {
      bool new_x;
      const auto x = evaluationPoint(p, new_x);
      auto values = array<Number>(nnzJac);
      require(problem.eval_jac_g(n, x.get(), new_x, 1, nnzJac, nullptr, nullptr,
                                 values.get()),
              "eval_jac_g values");
      for (Index k = 0; k < nnzJac; ++k) require(values[k] == 1.0, "Jacobian");
    }
  }

  void hessianStructure() {
    auto iRow = array<Index>(nnzHess), jCol = array<Index>(nnzHess);
    require(problem.eval_h(n, nullptr, false, 1.0, 1, nullptr, false, nnzHess,
                           iRow.get(), jCol.get(), nullptr),
            "eval_h structure");
    Index k = 0;
    for (Index i = 0; i < n; ++i) {
      for (Index j = 0; j <= i; ++j, ++k) {
        require(iRow[k] == i && jCol[k] == j, "Hessian structure");
      }
    }
  }

  // Each value is (obj_factor·λ)·Σ(i, j) of the column-major Σ, in the
  // order of the structure.
  void hessianValues(FuzzedDataProvider& p) {
    bool new_x;
    const auto x = evaluationPoint(p, new_x);
    const Number multiplier[1] = {fuzzed_value(p)};
    const Number objFactor = fuzzed_value(p);
    auto values = array<Number>(nnzHess);
    require(problem.eval_h(n, x.get(), new_x, objFactor, 1, multiplier,
                           p.ConsumeBool(), nnzHess, nullptr, nullptr,
                           values.get()),
            "eval_h values");
    const Number s = objFactor * lambda;
    Index k = 0;
    for (Index i = 0; i < n; ++i) {
      for (Index j = 0; j <= i; ++j, ++k) {
        const double sigma = covariance[static_cast<std::size_t>(j) * n + i];
        require(same_value(values[k], s * sigma), "Hessian values");
      }
    }
  }

  void finalize(FuzzedDataProvider& p) {
    const auto status = static_cast<Ipopt::SolverReturn>(
        p.ConsumeIntegralInRange<int>(Ipopt::SUCCESS, Ipopt::UNASSIGNED));
    const auto x = fuzzed_array(p, n);
    const auto zl = fuzzed_array(p, n), zu = fuzzed_array(p, n);
    const Number g[1] = {fuzzed_value(p)}, lambda[1] = {fuzzed_value(p)};
    const Number obj = fuzzed_value(p);
    problem.finalize_solution(status, n, x.get(), zl.get(), zu.get(), 1, g,
                              lambda, obj, nullptr, nullptr);
    const std::vector<double>& w = problem.weights();
    require(w.size() == static_cast<std::size_t>(n), "weights size");
    for (Index i = 0; i < n; ++i) require(same_value(w[i], x[i]), "weights");
    require(same_value(problem.objectiveValue(), obj), "objective value");
  }

  kelvra::MeanVariance& problem;
  kelvra::MeanVariance& twin;
  const Index n;
  const std::vector<double>& covariance;
  const double lambda;
  Index nnzJac = 0, nnzHess = 0;
  bool bounded;  // both stored bound vectors hold at least n values
  Eigen::VectorXd storedLower;
  std::vector<Number> point;  // the solver's current point; empty before one
};

void mean_variance(FuzzedDataProvider& p) {
  if (p.ConsumeIntegralInRange(0, 63) == 0) {
    // So many assets that the Hessian count overflows: the constructor must
    // refuse before it sizes anything by n·n.
    const std::vector<double> mu(
        kOverflowingAssets + p.ConsumeIntegralInRange<std::size_t>(0, 7), 0.0);
    try {
      kelvra::MeanVariance problem(mu, {}, 1.0);
    } catch (const std::length_error&) {
      return;
    } catch (const std::invalid_argument&) {
      return;
    }
    fail("MeanVariance accepted an overflowing size");
  }
  const std::size_t n = p.ConsumeIntegralInRange<std::size_t>(0, kMaxAssets);
  const std::vector<double> mu = fuzzed_values(p, n);
  const std::vector<double> cov =
      fuzzed_values(p, p.ConsumeIntegralInRange<std::size_t>(0, n * n + 3));
  const double lambda = fuzzed_value(p);
  std::optional<kelvra::MeanVariance> problem;
  try {
    problem.emplace(mu, cov, lambda);
  } catch (const std::invalid_argument&) {
    require(cov.size() < n * n, "MeanVariance refused a full covariance");
    return;
  }
  require(cov.size() >= n * n, "MeanVariance accepted a short covariance");
  kelvra::MeanVariance twin(mu, cov, lambda);
  CallbackDriver driver(*problem, twin, n, cov, lambda);
  for (int steps = p.ConsumeIntegralInRange(0, 24); steps > 0; --steps) {
    driver.step(p);
  }
}

void alglib_data(FuzzedDataProvider& p) {
  const std::size_t n = p.ConsumeIntegralInRange<std::size_t>(0, kMaxAssets);
  const std::vector<double> mu = fuzzed_values(p, n);
  const std::vector<double> cov =
      fuzzed_values(p, p.ConsumeIntegralInRange<std::size_t>(0, n * n + 3));
  const double lambda = fuzzed_value(p);
  std::optional<kelvra::AlglibData> data;
  try {
    data.emplace(mu, cov, lambda);
  } catch (const std::invalid_argument&) {
    require(cov.size() < n * n, "AlglibData refused a full covariance");
    return;
  }
  require(cov.size() >= n * n, "AlglibData accepted a short covariance");
  const auto len = static_cast<alglib::ae_int_t>(n);
  const alglib::real_2d_array a = data->a(), c = data->c();
  const alglib::real_1d_array b = data->b();
  require(a.rows() == len && a.cols() == len && b.length() == len &&
              c.rows() == 1 && c.cols() == len + 1,
          "AlglibData term shapes");
  for (std::size_t i = 0; i < n; ++i) {
    require(same_value(b[i], -mu[i]), "linear term");
    for (std::size_t j = 0; j < n; ++j) {
      require(same_value(a[i][j], lambda * cov[i * n + j]), "quadratic term");
    }
  }
  for (alglib::ae_int_t j = 0; j <= len; ++j) require(c[0][j] == 1.0, "budget");
  const alglib::integer_1d_array ct = data->ct();
  require(ct.length() == 1 && ct[0] == 0, "budget type");
  const struct {
    alglib::real_1d_array array;
    double value;
  } filled[] = {{data->bndl(), 0.0},
                {data->bndu(), 0.01},
                {data->scale(), 1.0},
                {data->x0(), n ? 1.0 / static_cast<double>(n) : 0.0}};
  for (const auto& f : filled) {
    require(f.array.length() == len, "AlglibData array length");
    for (alglib::ae_int_t i = 0; i < len; ++i) {
      require(f.array[i] == f.value, "AlglibData array value");
    }
  }
}

// LP values near the limits that LpOptimizer draws, besides the general ones.
double lp_value(FuzzedDataProvider& p) {
  static constexpr double edge[] = {1e19,  -1e19,  9.99e19, -9.99e19, 1e20,
                                    -1e20, 1e25,   -1e25,   9.99e29,  -9.99e29,
                                    1e300, -1e300, 3e19,    -3e19};
  if (p.ConsumeIntegralInRange(0, 3) > 0) return fuzzed_value(p);
  return edge[p.ConsumeIntegralInRange<std::size_t>(0, std::size(edge) - 1)];
}

std::vector<double> lp_values(FuzzedDataProvider& p, std::size_t count) {
  std::vector<double> v(count);
  for (double& x : v) x = lp_value(p);
  return v;
}

// LpOptimizer's promise, restated: finite costs and bounds below 1e20 in
// magnitude, bounds otherwise infinite on their own side (1e30 or more), and
// per row, largest finite bound + Σ |a|·(column's largest finite bound) below
// 1e20, counting the coefficients Clp takes (1e-9 ≤ |a| ≤ 1e20).
double bound_size(double v, bool lower) {
  if (lower ? v <= -1e30 : v >= 1e30) return 0.0;
  return std::fabs(v) < 1e20 ? std::fabs(v) : kInfinity;  // NaN: ∞ too
}

bool lp_accepts(const std::vector<double>& matrix, std::size_t rows,
                std::size_t n, const std::vector<double>& lower,
                const std::vector<double>& upper,
                const std::vector<double>& objective) {
  std::vector<double> size(n);
  for (std::size_t j = 0; j < n; ++j) {
    if (!(std::fabs(objective[j]) < 1e20)) return false;
    size[j] = std::max(bound_size(lower[j], true), bound_size(upper[j], false));
    if (size[j] == kInfinity) return false;
  }
  for (std::size_t i = 0; i < rows; ++i) {
    const double* row = matrix.data() + i * (n + 2);
    double sum =
        std::max(bound_size(row[n], true), bound_size(row[n + 1], false));
    for (std::size_t j = 0; j < n; ++j) {
      const double a = std::fabs(row[j]);
      if (a >= 1e-9 && a <= 1e20) sum += a * size[j];
    }
    if (!(sum < 1e20)) return false;
  }
  return true;
}

void lp_optimizer(FuzzedDataProvider& p) {
  const std::size_t n = p.ConsumeIntegralInRange<std::size_t>(0, kMaxLpColumns);
  const std::size_t rows = p.ConsumeIntegralInRange<std::size_t>(0, kMaxLpRows);
  const std::vector<double> matrix = lp_values(
      p, rows * (n + 2) + p.ConsumeIntegralInRange<std::size_t>(0, n + 1));
  const std::vector<double> lower = lp_values(p, n);
  const std::vector<double> upper =
      lp_values(p, p.ConsumeIntegralInRange<std::size_t>(0, n + 1));
  const std::vector<double> objective =
      lp_values(p, p.ConsumeIntegralInRange<std::size_t>(0, n + 1));
  const bool wellSized = n > 0 && upper.size() >= n && objective.size() >= n;
  const bool accepted =
      wellSized && lp_accepts(matrix, rows, n, lower, upper, objective);
  std::optional<kelvra::LpOptimizer> lp;
  try {
    lp.emplace(matrix, lower, upper, objective);
  } catch (const std::invalid_argument& e) {
    require(!accepted, "LpOptimizer refused values inside its limits");
    require(std::strncmp(e.what(), "LpOptimizer: ", 13) == 0,
            "LpOptimizer message names the function");
    return;
  }
  require(accepted,
          "LpOptimizer accepted a short input or values past its limits");
  const std::vector<double> x = lp->xValue();
  require(x.size() == n, "xValue size");
  // Finite costs and bounds: an optimum is a finite point and value.
  if (lp->isProvenOptimal()) {
    require(std::isfinite(lp->feval()), "optimal with a non-finite objective");
    for (double v : x) require(std::isfinite(v), "optimal at a non-finite x");
  }
}

// A quadratic program of fuzzer-chosen shape and values. Half the inputs
// build Q = BᵀB from clamped finite values (a convex program the iterations
// run on); the rest take Q, c and A as drawn, misuse included.
kelvra::qp::QuadraticProgram fuzzed_program(FuzzedDataProvider& p) {
  using Eigen::Index;
  const auto n = p.ConsumeIntegralInRange<Index>(0, kMaxQpVariables);
  const auto m = p.ConsumeIntegralInRange<Index>(0, kMaxQpRows);
  const bool convex = p.ConsumeBool();
  auto finite = [&] {
    const double v = fuzzed_value(p);
    return std::isfinite(v) ? std::clamp(v, -10.0, 10.0) : 0.0;
  };
  auto entry = [&] { return convex ? finite() : fuzzed_value(p); };
  // A size off by one now and then, which check_shapes must refuse.
  auto size = [&](Index k) {
    return p.ConsumeIntegralInRange(0, 15) == 0
               ? std::max<Index>(0, k + p.ConsumeIntegralInRange<Index>(-1, 1))
               : k;
  };
  kelvra::qp::QuadraticProgram q;
  if (convex) {
    Eigen::MatrixXd b(p.ConsumeIntegralInRange<Index>(1, n + 1), n);
    for (Index i = 0; i < b.size(); ++i) b.data()[i] = finite();
    static constexpr double scales[] = {1.0, 1e-6, 1e6, 0.0};
    q.Q = scales[p.ConsumeIntegralInRange<std::size_t>(0, 3)] *
          (b.transpose() * b);
  } else {
    q.Q.resize(size(n), n);
    for (Index i = 0; i < q.Q.size(); ++i) q.Q.data()[i] = entry();
  }
  q.c.resize(n);
  for (double& v : q.c) v = entry();
  q.A.resize(m, size(n));
  for (Index i = 0; i < q.A.size(); ++i) q.A.data()[i] = entry();
  for (Eigen::VectorXd* side : {&q.rowLower, &q.rowUpper}) {
    side->resize(size(m));
    for (double& v : *side) v = fuzzed_value(p);
  }
  for (Eigen::VectorXd* bound : {&q.lower, &q.upper}) {
    bound->resize(size(n));
    for (double& v : *bound) v = fuzzed_value(p);
  }
  return q;
}

bool any_nan(const Eigen::VectorXd& v) { return v.array().isNaN().any(); }

// What solve_dense_qp refuses: wrong shapes, a non-finite entry of Q, c or
// A, a NaN bound or side, an asymmetric Q (dense_qp.hpp); A may be 0×0
// without rows (check_shapes).
bool dense_qp_refuses(const kelvra::qp::QuadraticProgram& q) {
  const Eigen::Index n = q.c.size(), m = q.A.rows();
  const bool rowsFit = q.A.cols() == n || (m == 0 && q.A.cols() == 0);
  if (q.Q.rows() != n || q.Q.cols() != n || !rowsFit ||
      q.rowLower.size() != m || q.rowUpper.size() != m || q.lower.size() != n ||
      q.upper.size() != n) {
    return true;
  }
  if (!q.Q.allFinite() || !q.c.allFinite() || !q.A.allFinite()) return true;
  if (any_nan(q.lower) || any_nan(q.upper) || any_nan(q.rowLower) ||
      any_nan(q.rowUpper)) {
    return true;
  }
  const double size = n > 0 ? q.Q.cwiseAbs().maxCoeff() : 0.0;
  const double asymmetry =
      n > 0 ? (q.Q - q.Q.transpose()).cwiseAbs().maxCoeff() : 0.0;
  return asymmetry > 1e-10 * size;
}

void dense_qp(FuzzedDataProvider& p) {
  const kelvra::qp::QuadraticProgram q = fuzzed_program(p);
  kelvra::qp::DenseQpSettings settings;
  settings.maxIterations = p.ConsumeIntegralInRange(0, 60);
  const bool refused = dense_qp_refuses(q) || settings.maxIterations < 1;
  kelvra::qp::DenseQpResult r;
  try {
    r = kelvra::qp::solve_dense_qp(q, settings);
  } catch (const std::invalid_argument& e) {
    require(refused, "solve_dense_qp refused a well-formed program");
    require(std::strncmp(e.what(), "solve_dense_qp: ", 16) == 0 ||
                std::strncmp(e.what(), "QuadraticProgram: ", 18) == 0,
            "solve_dense_qp message names the function");
    return;
  }
  require(!refused, "solve_dense_qp accepted a malformed program");
  const Eigen::Index n = q.c.size(), m = q.A.rows();
  require(r.x.size() == n && r.boundMultipliers.size() == n &&
              r.rowMultipliers.size() == m,
          "solve_dense_qp result sizes");
  require(r.iterations >= 0 && r.iterations <= settings.maxIterations,
          "solve_dense_qp iteration count");
  if (r.status != kelvra::qp::Status::optimal) return;
  // An optimum meets the tolerances it states, keeps every bound exactly
  // and is a finite point.
  require(r.primalResidual <= settings.primalTolerance &&
              r.dualResidual <= settings.dualTolerance &&
              r.gap <= settings.gapTolerance,
          "optimal beyond its tolerances");
  require(r.x.allFinite() && std::isfinite(r.objective),
          "optimal at a non-finite point");
  for (Eigen::Index i = 0; i < n; ++i) {
    require(q.lower[i] <= r.x[i] && r.x[i] <= q.upper[i],
            "optimal outside a bound");
  }
  const Eigen::VectorXd ax = q.A * r.x;
  for (Eigen::Index i = 0; i < m; ++i) {
    const double lo = q.rowLower[i], hi = q.rowUpper[i];
    require(ax[i] >= lo - settings.primalTolerance * (1 + std::fabs(lo)) &&
                ax[i] <= hi + settings.primalTolerance * (1 + std::fabs(hi)),
            "optimal outside a row");
  }
}

void helpers(FuzzedDataProvider& p) {
  const std::vector<double> v =
      fuzzed_values(p, p.ConsumeIntegralInRange<std::size_t>(0, 10));
  alglib::real_1d_array array;
  array.setlength(static_cast<alglib::ae_int_t>(v.size()));
  for (std::size_t i = 0; i < v.size(); ++i) array[i] = v[i];
  const int length = static_cast<int>(v.size());
  const int count = p.ConsumeIntegralInRange(-3, length + 3);
  const bool inRange = count >= 0 && count <= length;
  try {
    const double smallest = kelvra::min(array, count);
    const double largest = kelvra::max(array, count);
    (void)kelvra::sum(array, count);
    require(inRange, "a count out of range was accepted");
    require(!std::isnan(smallest) && smallest <= 1e308, "min bound");
    require(!std::isnan(largest) && largest >= 1e-308, "max bound");
  } catch (const std::out_of_range&) {
    require(!inRange, "a count in range was refused");
  }
  const double a = fuzzed_value(p), b = fuzzed_value(p), t = fuzzed_value(p);
  require(kelvra::is_close(a, b, t) == kelvra::is_close(b, a, t),
          "is_close is symmetric");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  FuzzedDataProvider p(data, size);
  try {
    switch (p.ConsumeIntegralInRange(0, 4)) {
      case 0:
        mean_variance(p);
        break;
      case 1:
        alglib_data(p);
        break;
      case 2:
        lp_optimizer(p);
        break;
      case 3:
        dense_qp(p);
        break;
      default:
        helpers(p);
        break;
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "unexpected exception: %s\n", e.what());
    std::abort();
  } catch (...) {
    fail("an exception of unknown type escaped");
  }
  return 0;
}
