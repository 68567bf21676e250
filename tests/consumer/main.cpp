// Touches every public header (the companion library's through its umbrella
// header) and runs one Ipopt solve, so that a missing include directory,
// define or library shows up as a build or run failure.
#include <IpIpoptApplication.hpp>
#include <cmath>
#include <cstdio>
#include <kelvra/ipopt_settings.hpp>
#include <kelvra/lpoptimizer.hpp>
#include <kelvra/meanvariance.hpp>
#include <kelvra/portfolio.hpp>
#include <kelvra/qp/program.hpp>
#include <kelvra/qpalglib.hpp>
#include <kelvra/utilities.hpp>
#include <string>

int main() {
  // Two assets with the same variance: the optimum splits by return.
  Ipopt::SmartPtr<kelvra::MeanVariance> problem =
      new kelvra::MeanVariance({0.1, 0.2}, {0.25, 0.0, 0.0, 0.25}, 2.0);
  problem->setBoundedConstraint(Eigen::VectorXd::Zero(2),
                                Eigen::VectorXd::Ones(2));
  const Ipopt::ApplicationReturnStatus status =
      kelvra::make_portfolio_solver()->OptimizeTNLP(problem);
  // Equal variances σ²: x₁ − x₀ = (μ₁ − μ₀)/(λσ²) = 0.2, so x = (0.4, 0.6).
  const double x1 = problem->weights()[1];
  kelvra::LpOptimizer lp({1.0, 1.0, 1.0, 1.0}, {0.0, 0.0}, {1.0, 1.0},
                         {-0.1, -0.2});
  kelvra::AlglibData qp({0.1}, {0.04}, 2.0);
  const bool ok = status == Ipopt::Solve_Succeeded &&
                  std::abs(x1 - 0.6) < 1e-6 && lp.isProvenOptimal() &&
                  kelvra::is_close(lp.xValue()[1], 1.0, 1e-9) &&
                  qp.a()[0][0] == 0.08 &&
                  std::string(kelvra::portfolio::status_name(
                      kelvra::portfolio::Status::optimal)) == "optimal";
  std::printf("consumer: %s\n", ok ? "ok" : "FAILED");
  return ok ? 0 : 1;
}
