// The companion library in one include: market data in, estimates, the
// problems, their solves and checks, the frontier and the dense QP engine.
#ifndef KELVRA_PORTFOLIO_HPP
#define KELVRA_PORTFOLIO_HPP

#include <kelvra/portfolio/clean.hpp>
#include <kelvra/portfolio/covariance_check.hpp>
#include <kelvra/portfolio/dense_qp.hpp>
#include <kelvra/portfolio/estimates.hpp>
#include <kelvra/portfolio/estimators.hpp>
#include <kelvra/portfolio/frontier.hpp>
#include <kelvra/portfolio/objective.hpp>
#include <kelvra/portfolio/problem.hpp>
#include <kelvra/portfolio/quadratic_program.hpp>
#include <kelvra/portfolio/result.hpp>
#include <kelvra/portfolio/returns.hpp>
#include <kelvra/portfolio/solve.hpp>
#include <kelvra/portfolio/status.hpp>
#include <kelvra/portfolio/table.hpp>

#endif  // KELVRA_PORTFOLIO_HPP
