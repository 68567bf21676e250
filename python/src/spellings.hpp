// The library's objectives and solvers by the names the program gives them.
#ifndef KELVRA_PYTHON_SPELLINGS_HPP
#define KELVRA_PYTHON_SPELLINGS_HPP

#include <kelvra/portfolio/problem/objective.hpp>
#include <kelvra/portfolio/solve/solve.hpp>
#include <string>
#include <vector>

namespace kelvra::python {

// Every solver's spelling ("auto", "ipopt", ...).
std::vector<std::string> solver_names();

// The solver of that name and the risk-free rate of the Sharpe figure;
// throws std::invalid_argument for an unknown solver.
portfolio::SolveOptions solve_options_of(const std::string& solver,
                                         double riskFree);

// The objective of that name (objective_spellings()) with its value;
// throws std::invalid_argument for an unknown name.
portfolio::Objective objective_of(const std::string& name, double value);

}  // namespace kelvra::python

#endif  // KELVRA_PYTHON_SPELLINGS_HPP
