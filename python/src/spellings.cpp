/*
 * Turns the names of solvers and objectives into the library's values, with choice finding the
 * position and throwing for an unknown name. Each lookup takes its names from the table it then
 * indexes, so a position in one is valid in the other.
 */
#include "spellings.hpp"

#include "choice.hpp"

namespace kelvra::python {

namespace pf = kelvra::portfolio;

namespace {

// Every solver, in the order of the program's --solver help.
const std::vector<pf::Solver> kSolvers{
    pf::Solver::automatic, pf::Solver::ipopt, pf::Solver::alglib_bleic,
    pf::Solver::alglib_ipm, pf::Solver::dense_qp};

}  // namespace

std::vector<std::string> solver_names() {
  std::vector<std::string> names;
  for (const pf::Solver s : kSolvers) names.emplace_back(pf::solver_name(s));
  return names;
}

pf::SolveOptions solve_options_of(const std::string& solver, double riskFree) {
  pf::SolveOptions options;
  // solver_names() follows kSolvers entry for entry: its second name gives index 1, hence
  // Solver::ipopt.
  options.solver = kSolvers[choice("solver", solver, solver_names())];
  options.riskFree = riskFree;
  return options;
}

pf::Objective objective_of(const std::string& name, double value) {
  std::vector<std::string> names;
  const std::vector<pf::ObjectiveSpelling> spellings =
      pf::objective_spellings();
  for (const pf::ObjectiveSpelling& s : spellings) names.emplace_back(s.name);
  return {spellings[choice("objective", name, names)].kind, value};
}

}  // namespace kelvra::python
