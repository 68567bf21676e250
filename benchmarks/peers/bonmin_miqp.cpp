// The peer of cardinality_benchmark: the same convex MIQP, at most K = 10
// names each at least P = 2%, long-only and fully invested, through
// Bonmin's C++ problem interface (TMINLP) and solved by its branch and bound
// (B-BB) with a time limit of 60 s:
//   minimise f(x)  s.t.  Σx = 1,  Pzᵢ ≤ xᵢ ≤ zᵢ,  Σz ≤ K,  z binary,
// f = xᵀΣx (min-variance) or (λ/2)xᵀΣx − μᵀx (utility, λ = 50), on the
// same seeded factor model (tests/support/factor_model.hpp) or the Dow
// Jones sample. Built and run by scripts/run-bonmin-peer.sh, not by CMake
// (CI has no Bonmin).
//   bonmin_miqp min-variance|utility dow30|N  [DATA_DIR]
// prints one line: n, seconds, nodes, value, bound, status.
#include <BonBonminSetup.hpp>
#include <BonCbc.hpp>
#include <BonTMINLP.hpp>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/factor_model.hpp"

namespace {

constexpr int kMaxAssets = 10;
constexpr double kMinPosition = 0.02;
constexpr double kRiskAversion = 50.0;
constexpr double kTimeLimit = 60.0;
constexpr std::uint64_t kSeed = 20240611;

using Ipopt::Index;
using Ipopt::Number;

// Variables x₀..xₙ₋₁ then z₀..zₙ₋₁; rows: the budget, xᵢ − zᵢ ≤ 0,
// xᵢ − Pzᵢ ≥ 0, Σz ≤ K.
class Miqp : public Bonmin::TMINLP {
 public:
  // f is multiplied by `scale` for the solver; values are reported without.
  Miqp(std::vector<double> mu, std::vector<double> sigma, bool utility,
       double scale)
      : n_(static_cast<int>(mu.size())),
        mu_(std::move(mu)),
        sigma_(std::move(sigma)),
        utility_(utility),
        scale_(scale) {}

  bool get_nlp_info(Index& n, Index& m, Index& nnzJac, Index& nnzHess,
                    Ipopt::TNLP::IndexStyleEnum& style) override {
    n = 2 * n_;
    m = 2 * n_ + 2;
    nnzJac = 6 * n_;
    nnzHess = n_ * (n_ + 1) / 2;
    style = Ipopt::TNLP::C_STYLE;
    return true;
  }
  bool get_variables_types(Index, VariableType* types) override {
    for (int i = 0; i < n_; ++i) {
      types[i] = CONTINUOUS;
      types[n_ + i] = BINARY;
    }
    return true;
  }
  bool get_variables_linearity(Index,
                               Ipopt::TNLP::LinearityType* types) override {
    for (int i = 0; i < n_; ++i) {
      types[i] = Ipopt::TNLP::NON_LINEAR;
      types[n_ + i] = Ipopt::TNLP::LINEAR;
    }
    return true;
  }
  bool get_constraints_linearity(Index m,
                                 Ipopt::TNLP::LinearityType* types) override {
    for (Index r = 0; r < m; ++r) types[r] = Ipopt::TNLP::LINEAR;
    return true;
  }
  bool get_bounds_info(Index, Number* xl, Number* xu, Index, Number* gl,
                       Number* gu) override {
    for (int i = 0; i < 2 * n_; ++i) {
      xl[i] = 0;
      xu[i] = 1;
    }
    gl[0] = gu[0] = 1;
    for (int i = 0; i < n_; ++i) {
      gl[1 + i] = -2e19;
      gu[1 + i] = 0;
      gl[1 + n_ + i] = 0;
      gu[1 + n_ + i] = 2e19;
    }
    gl[2 * n_ + 1] = -2e19;
    gu[2 * n_ + 1] = kMaxAssets;
    return true;
  }
  bool get_starting_point(Index, bool, Number* x, bool, Number*, Number*, Index,
                          bool, Number*) override {
    for (int i = 0; i < n_; ++i) {
      x[i] = 1.0 / n_;
      x[n_ + i] = static_cast<double>(kMaxAssets) / n_;
    }
    return true;
  }
  double factor() const { return utility_ ? kRiskAversion / 2 : 1.0; }
  bool eval_f(Index, const Number* x, bool, Number& f) override {
    f = 0;
    for (int i = 0; i < n_; ++i) {
      double row = 0;
      for (int j = 0; j < n_; ++j) row += sigma_[i * n_ + j] * x[j];
      f += factor() * x[i] * row - (utility_ ? mu_[i] * x[i] : 0.0);
    }
    f *= scale_;
    return true;
  }
  bool eval_grad_f(Index, const Number* x, bool, Number* g) override {
    for (int i = 0; i < n_; ++i) {
      double row = 0;
      for (int j = 0; j < n_; ++j) row += sigma_[i * n_ + j] * x[j];
      g[i] = scale_ * (2 * factor() * row - (utility_ ? mu_[i] : 0.0));
      g[n_ + i] = 0;
    }
    return true;
  }
  bool eval_g(Index, const Number* x, bool, Index, Number* g) override {
    g[0] = 0;
    double count = 0;
    for (int i = 0; i < n_; ++i) {
      g[0] += x[i];
      g[1 + i] = x[i] - x[n_ + i];
      g[1 + n_ + i] = x[i] - kMinPosition * x[n_ + i];
      count += x[n_ + i];
    }
    g[2 * n_ + 1] = count;
    return true;
  }
  bool eval_jac_g(Index, const Number*, bool, Index, Index, Index* row,
                  Index* col, Number* values) override {
    int k = 0;
    const auto entry = [&](int r, int c, double v) {
      if (values) {
        values[k++] = v;
      } else {
        row[k] = r;
        col[k++] = c;
      }
    };
    for (int i = 0; i < n_; ++i) entry(0, i, 1);
    for (int i = 0; i < n_; ++i) {
      entry(1 + i, i, 1);
      entry(1 + i, n_ + i, -1);
      entry(1 + n_ + i, i, 1);
      entry(1 + n_ + i, n_ + i, -kMinPosition);
    }
    for (int i = 0; i < n_; ++i) entry(2 * n_ + 1, n_ + i, 1);
    return true;
  }
  bool eval_h(Index, const Number*, bool, Number objFactor, Index,
              const Number*, bool, Index, Index* row, Index* col,
              Number* values) override {
    int k = 0;
    for (int i = 0; i < n_; ++i)
      for (int j = 0; j <= i; ++j) {
        if (values) {
          values[k++] = objFactor * scale_ * 2 * factor() * sigma_[i * n_ + j];
        } else {
          row[k] = i;
          col[k++] = j;
        }
      }
    return true;
  }
  void finalize_solution(SolverReturn, Index, const Number*, Number) override {}
  const BranchingInfo* branchingInfo() const override { return nullptr; }
  const SosInfo* sosConstraints() const override { return nullptr; }

 private:
  int n_;
  std::vector<double> mu_;
  std::vector<double> sigma_;
  bool utility_;
  double scale_;
};

std::vector<double> read_numbers(const std::string& path) {
  std::ifstream in(path);
  std::vector<double> values;
  std::string cell;
  while (std::getline(in, cell, ',')) {
    std::istringstream lines(cell);
    for (std::string part; std::getline(lines, part);)
      if (!part.empty()) values.push_back(std::strtod(part.c_str(), nullptr));
  }
  return values;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr,
                 "usage: bonmin_miqp min-variance|utility dow30|N [DATA]\n");
    return 2;
  }
  const bool utility = std::string(argv[1]) == "utility";
  std::vector<double> mu, sigma;
  if (std::string(argv[2]) == "dow30") {
    const std::string data = argc > 3 ? argv[3] : "data";
    mu = read_numbers(data + "/DowJones30/mu.csv");
    sigma = read_numbers(data + "/DowJones30/cov.csv");
  } else {
    const auto model = kelvra::testing::factor_model(std::atoi(argv[2]), kSeed);
    mu = model.mu;
    sigma = model.sigma;
  }
  const auto n = mu.size();
  const auto start = std::chrono::steady_clock::now();
  Bonmin::BonminSetup setup;
  setup.initializeOptionsAndJournalist();
  setup.options()->SetStringValue("bonmin.algorithm", "B-BB");
  setup.options()->SetNumericValue("bonmin.time_limit", kTimeLimit);
  setup.options()->SetIntegerValue("bonmin.bb_log_level", 0);
  setup.options()->SetIntegerValue("bonmin.nlp_log_level", 0);
  setup.options()->SetIntegerValue("print_level", 0);
  // Bonmin's absolute cutoff decrement (1e-5 by default) would call the
  // first portfolio of a daily variance of 1e-5 optimal: the objective is
  // scaled to order 1 (by the largest entry of Σ, as the engine scales its
  // own) and the search asked for the relative gap of 1e-6 ours proves.
  setup.options()->SetNumericValue("bonmin.allowable_fraction_gap", 1e-6);
  setup.options()->SetNumericValue("bonmin.allowable_gap", 0);
  setup.options()->SetNumericValue("bonmin.cutoff_decr", 1e-10);
  double largest = 0;
  for (double v : sigma) largest = std::max(largest, std::abs(v));
  const double scale = 1 / largest;
  Ipopt::SmartPtr<Bonmin::TMINLP> problem =
      new Miqp(std::move(mu), std::move(sigma), utility, scale);
  setup.initialize(problem);
  Bonmin::Bab bab;
  bab(setup);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start)
          .count();
  const char* status = bab.mipStatus() == Bonmin::Bab::FeasibleOptimal
                           ? "optimal"
                       : bab.mipStatus() == Bonmin::Bab::Feasible ? "limit"
                                                                  : "other";
  std::printf("bonmin n=%zu seconds=%.4f nodes=%d value=%.12g bound=%.12g %s\n",
              n, seconds, bab.numNodes(), bab.bestObj() / scale,
              bab.bestBound() / scale, status);
  return 0;
}
