// How the examples (and the tests and benchmarks that check them) run Ipopt
// on a MeanVariance problem: one place for the solver options.
#ifndef KELVRA_EXAMPLES_IPOPT_SETTINGS_HPP
#define KELVRA_EXAMPLES_IPOPT_SETTINGS_HPP

#include <IpIpoptApplication.hpp>
#include <kelvra/meanvariance.hpp>

namespace kelvra::examples {

// Options for a convex quadratic problem with one linear constraint,
// accurate enough that on daily-return data (objectives around 1e-4 to 1e-3)
// the objective is right to 1e-8 relative and the weights keep the budget and
// their bounds to rounding.
inline void set_portfolio_options(Ipopt::IpoptApplication& app) {
  Ipopt::OptionsList& o = *app.Options();
  o.SetIntegerValue("print_level", 0);
  o.SetStringValue("sb", "yes");  // no banner
  // The Hessian λΣ and the budget's Jacobian never change: Ipopt evaluates
  // them once instead of at every iterate.
  o.SetStringValue("hessian_constant", "yes");
  o.SetStringValue("jac_c_constant", "yes");
  o.SetStringValue("jac_d_constant", "yes");
  // Ipopt relaxes every bound by 1e-8 by default, so weights could end up to
  // 1e-8 outside their box; 0 keeps them inside.
  o.SetNumericValue("bound_relax_factor", 0.0);
  // Gradients of daily-return data are about 1e-3 and Ipopt's tolerance is
  // absolute: with the default 1e-8 the objective is wrong by about 1e-5
  // relative, with 1e-12 still by up to 3e-8 (a weight that belongs on its
  // bound stops about the last barrier parameter over its multiplier away).
  // 1e-14 leaves 2e-11 on the sample portfolio, 2e-10 on 200 synthetic
  // assets, and Ipopt still reaches it for λ from 0.05 to 5e4. Scaling the
  // objective up (obj_scaling_factor) is as accurate at small λ but stalls
  // at large λ, whose gradients are large already.
  o.SetNumericValue("tol", 1e-14);
  // mehrotra_algorithm stays off: its predictor-corrector saves about a
  // quarter of the iterations here, but it drops the line search and with it
  // the restoration phase, so a box that the budget cannot meet runs into the
  // iteration limit instead of ending as Infeasible_Problem_Detected.
}

// A quiet application with the portfolio options, initialised.
inline Ipopt::SmartPtr<Ipopt::IpoptApplication> make_portfolio_solver() {
  Ipopt::SmartPtr<Ipopt::IpoptApplication> app = IpoptApplicationFactory();
  set_portfolio_options(*app);
  app->Initialize();
  return app;
}

// The solver's name for a status, for messages.
inline const char* status_name(Ipopt::ApplicationReturnStatus status) {
  switch (status) {
    case Ipopt::Solve_Succeeded:
      return "Solve_Succeeded";
    case Ipopt::Solved_To_Acceptable_Level:
      return "Solved_To_Acceptable_Level";
    case Ipopt::Infeasible_Problem_Detected:
      return "Infeasible_Problem_Detected";
    case Ipopt::Search_Direction_Becomes_Too_Small:
      return "Search_Direction_Becomes_Too_Small";
    case Ipopt::Diverging_Iterates:
      return "Diverging_Iterates";
    case Ipopt::User_Requested_Stop:
      return "User_Requested_Stop";
    case Ipopt::Feasible_Point_Found:
      return "Feasible_Point_Found";
    case Ipopt::Maximum_Iterations_Exceeded:
      return "Maximum_Iterations_Exceeded";
    case Ipopt::Restoration_Failed:
      return "Restoration_Failed";
    case Ipopt::Error_In_Step_Computation:
      return "Error_In_Step_Computation";
    case Ipopt::Maximum_CpuTime_Exceeded:
      return "Maximum_CpuTime_Exceeded";
    case Ipopt::Not_Enough_Degrees_Of_Freedom:
      return "Not_Enough_Degrees_Of_Freedom";
    case Ipopt::Invalid_Problem_Definition:
      return "Invalid_Problem_Definition";
    case Ipopt::Invalid_Option:
      return "Invalid_Option";
    case Ipopt::Invalid_Number_Detected:
      return "Invalid_Number_Detected";
    case Ipopt::Unrecoverable_Exception:
      return "Unrecoverable_Exception";
    case Ipopt::NonIpopt_Exception_Thrown:
      return "NonIpopt_Exception_Thrown";
    case Ipopt::Insufficient_Memory:
      return "Insufficient_Memory";
    case Ipopt::Internal_Error:
      return "Internal_Error";
  }
  return "unknown status";
}

}  // namespace kelvra::examples

#endif  // KELVRA_EXAMPLES_IPOPT_SETTINGS_HPP
