// Ipopt options that suit a MeanVariance problem, a ready application with
// them, and the solver's names for its statuses. Inline functions only:
// libkelvra.so does not link Ipopt, the program that includes this header
// does (IpoptApplicationFactory and the option setters live in libipopt).
#ifndef KELVRA_IPOPT_SETTINGS_HPP
#define KELVRA_IPOPT_SETTINGS_HPP

#include <IpIpoptApplication.hpp>
#include <stdexcept>
#include <string>

namespace kelvra {

namespace ipopt_settings_detail {

// Ipopt's setters report an unknown option or a value outside its range by
// returning false (and printing to a journal the quiet options have not yet
// silenced); a silent fallback to the default would cost the accuracy below.
inline void require_option(bool accepted, const char* option) {
  if (!accepted) {
    throw std::runtime_error(
        std::string("kelvra::set_portfolio_options: Ipopt rejected option ") +
        option);
  }
}

}  // namespace ipopt_settings_detail

// Sets options for a convex quadratic problem with one linear constraint,
// accurate enough that on daily-return data (objectives around 1e-4 to 1e-3)
// the objective is right to 1e-8 relative and the weights keep the budget and
// their bounds to rounding.
// Throws std::runtime_error naming the option when Ipopt rejects one.
inline void set_portfolio_options(Ipopt::IpoptApplication& app) {
  using ipopt_settings_detail::require_option;
  Ipopt::OptionsList& o = *app.Options();
  require_option(o.SetIntegerValue("print_level", 0), "print_level");
  require_option(o.SetStringValue("sb", "yes"), "sb");  // no banner
  // The Hessian λΣ and the budget's Jacobian never change: Ipopt evaluates
  // them once instead of at every iterate.
  require_option(o.SetStringValue("hessian_constant", "yes"),
                 "hessian_constant");
  require_option(o.SetStringValue("jac_c_constant", "yes"), "jac_c_constant");
  require_option(o.SetStringValue("jac_d_constant", "yes"), "jac_d_constant");
  // Ipopt relaxes every bound by 1e-8 by default, so weights could end up to
  // 1e-8 outside their box; 0 keeps them inside.
  require_option(o.SetNumericValue("bound_relax_factor", 0.0),
                 "bound_relax_factor");
  // Gradients of daily-return data are about 1e-3 and Ipopt's tolerance is
  // absolute: with the default 1e-8 the objective is wrong by about 1e-5
  // relative, with 1e-12 still by up to 3e-8 (a weight that belongs on its
  // bound stops about the last barrier parameter over its multiplier away).
  // 1e-14 leaves 2e-11 on the sample portfolio, 2e-10 on 200 synthetic
  // assets, and Ipopt still reaches it for λ from 0.05 to 5e4. Scaling the
  // objective up (obj_scaling_factor) is as accurate at small λ but stalls
  // at large λ, whose gradients are large already.
  require_option(o.SetNumericValue("tol", 1e-14), "tol");
  // mehrotra_algorithm stays off: its predictor-corrector saves about a
  // quarter of the iterations here, but it drops the line search and with it
  // the restoration phase, so a box that the budget cannot meet runs into the
  // iteration limit instead of ending as Infeasible_Problem_Detected.
}

// The solver's name for a status, for messages; "unknown status" for a
// value outside the enumeration.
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

// A quiet application with the portfolio options, initialised. Throws
// std::runtime_error when an option is rejected or Initialize() fails (for
// example on a malformed ipopt.opt in the working directory).
inline Ipopt::SmartPtr<Ipopt::IpoptApplication> make_portfolio_solver() {
  Ipopt::SmartPtr<Ipopt::IpoptApplication> app = IpoptApplicationFactory();
  set_portfolio_options(*app);
  const Ipopt::ApplicationReturnStatus status = app->Initialize();
  if (status != Ipopt::Solve_Succeeded) {
    throw std::runtime_error(
        std::string("kelvra::make_portfolio_solver: Ipopt's Initialize() "
                    "returned ") +
        status_name(status));
  }
  return app;
}

}  // namespace kelvra

#endif  // KELVRA_IPOPT_SETTINGS_HPP
