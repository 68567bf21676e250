// The README's code snippets, compiled as written against an installed
// kelvra: each is pasted (as snippet_NAME.inc, cut from README.md by the
// consumer test) into a function that declares the names it uses, and run
// on the repository's sample data.
//   usage: readme DATA_DIR
#include <optimization.h>

#include <Eigen/Dense>
#include <IpIpoptApplication.hpp>
#include <algorithm>
#include <functional>
#include <iostream>
#include <kelvra/ipopt_settings.hpp>
#include <kelvra/lpoptimizer.hpp>
#include <kelvra/meanvariance.hpp>
#include <kelvra/qpalglib.hpp>
#include <kelvra/utilities.hpp>
#include <string>
#include <vector>

namespace {

struct Options {
  std::string mu;
  std::string cov;
  double lambda = 2.0;
};

int solve(const Options& o, const std::vector<double>& mu,
          const std::vector<double>& sigma) {
  const Eigen::VectorXd lower = Eigen::VectorXd::Zero(mu.size());
  const Eigen::VectorXd upper = Eigen::VectorXd::Ones(mu.size());
#include "snippet_solve.inc"
  return x.size() == mu.size() ? 0 : 1;
}

int read_and_solve(const Options& o) {
#include "snippet_read_csv.inc"
  return solve(o, mu, sigma);
}

int solve_with_alglib(const std::string& muFile, const std::string& covFile) {
  constexpr double kRiskAversion = 50.0;
#include "snippet_alglib.inc"
#include "snippet_helpers.inc"
  return report.terminationtype > 0 ? 0 : 1;
}

int solve_lp(const std::vector<double>& mu) {
  const std::size_t n = mu.size();
  const double cap = 0.2;
#include "snippet_lp.inc"
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: readme DATA_DIR\n";
    return 2;
  }
  const std::string data = argv[1];
  const Options sample{data + "/DowJones30/mu.csv",
                       data + "/DowJones30/cov.csv"};
  if (read_and_solve(sample) != 0) return 1;
  if (solve_with_alglib(data + "/Synthetic120/mu.csv",
                        data + "/Synthetic120/cov.csv") != 0) {
    return 1;
  }
  return solve_lp(kelvra::io::read_csv(sample.mu));
}
