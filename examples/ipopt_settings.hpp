// How the examples (and the tests and benchmarks that check them) run Ipopt
// on a MeanVariance problem: one place for the solver options.
#ifndef KELVRA_EXAMPLES_IPOPT_SETTINGS_HPP
#define KELVRA_EXAMPLES_IPOPT_SETTINGS_HPP

#include <IpIpoptApplication.hpp>
#include <kelvra/meanvariance.hpp>

namespace kelvra::examples {

// Options for a convex quadratic problem with one linear constraint.
inline void set_portfolio_options(Ipopt::IpoptApplication& app) {
  Ipopt::OptionsList& o = *app.Options();
  o.SetIntegerValue("print_level", 0);
  o.SetStringValue("sb", "yes");  // no banner
  // The Hessian λΣ and the budget's Jacobian never change.
  o.SetStringValue("hessian_constant", "yes");
  o.SetStringValue("jac_c_constant", "yes");
  o.SetStringValue("jac_d_constant", "yes");
  // Daily-return objectives are around 1e-3: the default tolerance and bound
  // relaxation leave them wrong by about 1e-5 relative.
  o.SetNumericValue("tol", 1e-12);
  o.SetNumericValue("bound_relax_factor", 0.0);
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
    case Ipopt::Solve_Succeeded: return "Solve_Succeeded";
    case Ipopt::Solved_To_Acceptable_Level: return "Solved_To_Acceptable_Level";
    case Ipopt::Infeasible_Problem_Detected: return "Infeasible_Problem_Detected";
    case Ipopt::Search_Direction_Becomes_Too_Small: return "Search_Direction_Becomes_Too_Small";
    case Ipopt::Diverging_Iterates: return "Diverging_Iterates";
    case Ipopt::User_Requested_Stop: return "User_Requested_Stop";
    case Ipopt::Feasible_Point_Found: return "Feasible_Point_Found";
    case Ipopt::Maximum_Iterations_Exceeded: return "Maximum_Iterations_Exceeded";
    case Ipopt::Restoration_Failed: return "Restoration_Failed";
    case Ipopt::Error_In_Step_Computation: return "Error_In_Step_Computation";
    case Ipopt::Maximum_CpuTime_Exceeded: return "Maximum_CpuTime_Exceeded";
    case Ipopt::Not_Enough_Degrees_Of_Freedom: return "Not_Enough_Degrees_Of_Freedom";
    case Ipopt::Invalid_Problem_Definition: return "Invalid_Problem_Definition";
    case Ipopt::Invalid_Option: return "Invalid_Option";
    case Ipopt::Invalid_Number_Detected: return "Invalid_Number_Detected";
    case Ipopt::Unrecoverable_Exception: return "Unrecoverable_Exception";
    case Ipopt::NonIpopt_Exception_Thrown: return "NonIpopt_Exception_Thrown";
    case Ipopt::Insufficient_Memory: return "Insufficient_Memory";
    case Ipopt::Internal_Error: return "Internal_Error";
  }
  return "unknown status";
}

}  // namespace kelvra::examples

#endif  // KELVRA_EXAMPLES_IPOPT_SETTINGS_HPP
