// The companion library in one include: market data in, estimates, the
// problems, their solves and checks, and the frontier. The QP engine the
// solves run on has headers of its own, under <kelvra/qp/>.
#ifndef KELVRA_PORTFOLIO_HPP
#define KELVRA_PORTFOLIO_HPP

#include <kelvra/portfolio/allocation/whole_shares.hpp>
#include <kelvra/portfolio/backtest/backtest.hpp>
#include <kelvra/portfolio/factor_models/estimate_factor_model.hpp>
#include <kelvra/portfolio/factor_models/factor_model.hpp>
#include <kelvra/portfolio/factor_models/factor_model_files.hpp>
#include <kelvra/portfolio/market_data/black_litterman.hpp>
#include <kelvra/portfolio/market_data/covariance_check.hpp>
#include <kelvra/portfolio/market_data/csv_field.hpp>
#include <kelvra/portfolio/market_data/estimates.hpp>
#include <kelvra/portfolio/market_data/estimators.hpp>
#include <kelvra/portfolio/market_data/number_file.hpp>
#include <kelvra/portfolio/market_data/returns.hpp>
#include <kelvra/portfolio/market_data/table.hpp>
#include <kelvra/portfolio/problem/objective.hpp>
#include <kelvra/portfolio/problem/problem.hpp>
#include <kelvra/portfolio/problem/sectors.hpp>
#include <kelvra/portfolio/risk_measures/tail_loss.hpp>
#include <kelvra/portfolio/solve/clean.hpp>
#include <kelvra/portfolio/solve/frontier.hpp>
#include <kelvra/portfolio/solve/result.hpp>
#include <kelvra/portfolio/solve/solve.hpp>
#include <kelvra/portfolio/solve/status.hpp>

#endif  // KELVRA_PORTFOLIO_HPP
