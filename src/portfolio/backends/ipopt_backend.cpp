#include <IpIpoptApplication.hpp>
#include <IpSolveStatistics.hpp>
#include <kelvra/ipopt_settings.hpp>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "portfolio/backends/backend.hpp"
#include "portfolio/backends/ipopt_lock.hpp"
#include "portfolio/backends/quadratic_tnlp.hpp"

namespace kelvra::portfolio::detail {
namespace {

// Ipopt's outcome in the layer's terms. Solved_To_Acceptable_Level stopped
// short of the requested tolerance, so it is not optimal; Restoration_Failed
// and Search_Direction_Becomes_Too_Small decide nothing about feasibility.
Status status_from_ipopt(Ipopt::ApplicationReturnStatus status) {
  switch (status) {
    case Ipopt::Solve_Succeeded:
      return Status::optimal;
    case Ipopt::Infeasible_Problem_Detected:
      return Status::infeasible;
    case Ipopt::Diverging_Iterates:
      return Status::unbounded;
    case Ipopt::Maximum_Iterations_Exceeded:
    case Ipopt::Maximum_CpuTime_Exceeded:
      return Status::iteration_limit;
    case Ipopt::Solved_To_Acceptable_Level:
    case Ipopt::Search_Direction_Becomes_Too_Small:
    case Ipopt::User_Requested_Stop:
    case Ipopt::Feasible_Point_Found:
    case Ipopt::Restoration_Failed:
    case Ipopt::Error_In_Step_Computation:
    case Ipopt::Not_Enough_Degrees_Of_Freedom:
    case Ipopt::Invalid_Problem_Definition:
    case Ipopt::Invalid_Option:
    case Ipopt::Invalid_Number_Detected:
    case Ipopt::Unrecoverable_Exception:
    case Ipopt::NonIpopt_Exception_Thrown:
    case Ipopt::Insufficient_Memory:
    case Ipopt::Internal_Error:
      return Status::numerical_failure;
  }
  return Status::numerical_failure;
}

// The gradient size up to which Ipopt's objective is scaled; daily-return
// programs of a few dozen assets have gradients about 1e-3.
constexpr double kTunedGradient = 1e-2;

// Ipopt's tolerance is absolute, and at its end a weight inside its bounds
// still feels a bound multiplier of about tol over the weight. Minimum
// variance of 1000 assets has gradients near 2e-7, where that is 1e-4 of the
// gradient and the weights stop 6e-8 short; scaling the objective up to
// kTunedGradient at the start makes the tolerance relative again (1e-7 left,
// no more iterations). Larger gradients keep factor 1: scaling them up
// stalled Ipopt at large λ.
double objective_scaling(const qp::QuadraticProgram& program) {
  const Eigen::VectorXd gradient =
      program.Q * equal_shares_in_box(program) + program.c;
  const double size = gradient.lpNorm<Eigen::Infinity>();
  return size > 0 && size < kTunedGradient ? kTunedGradient / size : 1.0;
}

// A quiet application with the accurate options. With a cap, the Lagrangian's
// Hessian depends on the cap's multiplier and the cap's Jacobian on x, so
// Ipopt must evaluate both at every iterate. No ipopt.opt is read: an answer
// must not depend on the directory the program runs in.
Ipopt::SmartPtr<Ipopt::IpoptApplication> make_application(
    const qp::QuadraticProgram& program, bool withCap) {
  Ipopt::SmartPtr<Ipopt::IpoptApplication> app = IpoptApplicationFactory();
  kelvra::set_portfolio_options(*app);
  if (!app->Options()->SetNumericValue("obj_scaling_factor",
                                       objective_scaling(program))) {
    throw std::runtime_error(
        "solve_with_ipopt: Ipopt rejected the objective's scaling");
  }
  if (withCap && !(app->Options()->SetStringValue("hessian_constant", "no") &&
                   app->Options()->SetStringValue("jac_d_constant", "no"))) {
    throw std::runtime_error(
        "solve_with_ipopt: Ipopt rejected the options for a quadratic row");
  }
  const Ipopt::ApplicationReturnStatus status = app->Initialize(std::string());
  if (status != Ipopt::Solve_Succeeded) {
    throw std::runtime_error(
        std::string("solve_with_ipopt: Ipopt's Initialize() returned ") +
        kelvra::status_name(status));
  }
  return app;
}

// Throws std::invalid_argument unless the cap's P is n×n.
void check_cap_shape(const qp::QuadraticProgram& program,
                     const QuadraticConstraint* cap) {
  const Eigen::Index n = program.variableCount();
  if (cap != nullptr && (cap->P.rows() != n || cap->P.cols() != n)) {
    throw std::invalid_argument("solve_with_ipopt: the cap's P is " +
                                std::to_string(cap->P.rows()) + "x" +
                                std::to_string(cap->P.cols()) + ", expected " +
                                std::to_string(n) + "x" + std::to_string(n));
  }
}

// The first index at which lower > upper, or −1. Ipopt reports crossed
// bounds as Unrecoverable_Exception, which says nothing of the reason.
Eigen::Index first_crossed(const Eigen::VectorXd& lower,
                           const Eigen::VectorXd& upper) {
  for (Eigen::Index i = 0; i < lower.size(); ++i) {
    if (lower(i) > upper(i)) return i;
  }
  return -1;
}

// An infeasible result for crossed bounds, without a solve.
BackendResult crossed(const char* what, Eigen::Index index, Eigen::Index n) {
  BackendResult result;
  result.status = Status::infeasible;
  result.solverStatus = std::string("not solved: ") + what + " " +
                        std::to_string(index) + " has lower > upper";
  result.x =
      Eigen::VectorXd::Constant(n, std::numeric_limits<double>::quiet_NaN());
  return result;
}

// Runs the solve of `problem` and fills everything but x.
BackendResult run(Ipopt::IpoptApplication& app,
                  const Ipopt::SmartPtr<Ipopt::TNLP>& problem) {
  BackendResult result;
  const Ipopt::ApplicationReturnStatus status = app.OptimizeTNLP(problem);
  result.status = status_from_ipopt(status);
  result.solverStatus = kelvra::status_name(status);
  const Ipopt::SmartPtr<Ipopt::SolveStatistics> statistics = app.Statistics();
  if (Ipopt::IsValid(statistics))
    result.iterations = statistics->IterationCount();
  return result;
}

BackendResult solve_general(Ipopt::IpoptApplication& app,
                            const qp::QuadraticProgram& program,
                            const QuadraticConstraint* cap) {
  Ipopt::SmartPtr<QuadraticTnlp> problem = new QuadraticTnlp(program, cap);
  BackendResult result = run(app, problem);
  result.x = problem->solution();
  return result;
}

}  // namespace

BackendResult solve_with_ipopt(const qp::QuadraticProgram& program,
                               const QuadraticConstraint* volatilityCap) {
  qp::check_shapes(program);
  check_cap_shape(program, volatilityCap);
  const Eigen::Index n = program.variableCount();
  if (const Eigen::Index i = first_crossed(program.lower, program.upper);
      i >= 0) {
    return crossed("variable", i, n);
  }
  if (const Eigen::Index r = first_crossed(program.rowLower, program.rowUpper);
      r >= 0) {
    return crossed("row", r, n);
  }
  const std::lock_guard<std::mutex> lock(ipopt_mutex());
  Ipopt::SmartPtr<Ipopt::IpoptApplication> app =
      make_application(program, volatilityCap != nullptr);
  return solve_general(*app, program, volatilityCap);
}

}  // namespace kelvra::portfolio::detail
