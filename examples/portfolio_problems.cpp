// The five portfolio objectives on the sample data with sector limits, then
// the efficient frontier under the same limits.
//
// usage: portfolio_problems [OUT_DIR]
//
// Prints each objective's outcome, return, volatility and largest holdings;
// writes OUT_DIR/frontier.csv (OUT_DIR defaults to the current directory).
// `kelvra frontier` draws the same frontier as a picture.
#include <algorithm>
#include <exception>
#include <iostream>
#include <kelvra/portfolio/market_data/estimates.hpp>
#include <kelvra/portfolio/solve/clean.hpp>
#include <kelvra/portfolio/solve/frontier.hpp>
#include <kelvra/portfolio/solve/solve.hpp>
#include <numeric>
#include <string>
#include <vector>

namespace {

namespace kp = kelvra::portfolio;

// The outcome and figures of a result, then its five largest holdings.
void print(const std::string& title, const kp::Result& r) {
  std::cout << title << ": " << kp::status_name(r.status) << " ("
            << kp::solver_name(r.solver) << ")";
  if (r.status != kp::Status::optimal) {
    std::cout << ": " << r.message << '\n';
    return;
  }
  std::cout << ", return " << r.expectedReturn << ", volatility "
            << r.volatility << '\n';
  const Eigen::VectorXd w = kp::clean_weights(r.weights);
  std::vector<Eigen::Index> order(static_cast<std::size_t>(w.size()));
  std::iota(order.begin(), order.end(), 0);
  std::sort(order.begin(), order.end(),
            [&w](Eigen::Index a, Eigen::Index b) { return w[a] > w[b]; });
  std::cout << "   ";
  for (std::size_t k = 0; k < 5; ++k)
    std::cout << ' ' << r.names[static_cast<std::size_t>(order[k])] << ' '
              << w[order[k]];
  std::cout << '\n';
}

int run(const std::string& out) {
  const std::string dir = KELVRA_DATA_DIR "/DowJones30/";
  // [snippet:portfolio_problems]
  const kp::Estimates data =
      kp::read_estimates(dir + "mu.csv", dir + "cov.csv", dir + "assets.txt");
  kp::PortfolioProblem problem(data.names, data.mu, data.sigma);
  problem
      .setBounds(0.0, 0.1)  // long only, at most 10% in one stock
      .addGroup({"technology", {"HWP", "INTC", "IBM", "MSFT"}, 0.0, 0.15})
      .addGroup({"finance", {"AXP", "C", "JPM"}, 0.1, 0.25});
  print("minimum variance", kp::solve(problem, kp::Objective::min_variance()));
  print("utility, risk aversion 2",
        kp::solve(problem, kp::Objective::utility(2)));
  print("target return 0.1%",
        kp::solve(problem, kp::Objective::target_return(0.001)));
  print("target volatility 1.1%",
        kp::solve(problem, kp::Objective::target_volatility(0.011)));
  print("maximum Sharpe",
        kp::solve(problem, kp::Objective::max_sharpe(0.0002)));
  // [snippet:end]

  // [snippet:portfolio_frontier]
  const std::vector<kp::Result> frontier = kp::efficient_frontier(problem, 30);
  kp::write_frontier_csv(out + "/frontier.csv", frontier);
  // [snippet:end]
  std::cout << "wrote " << out << "/frontier.csv\n";
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 2) {
    std::cerr << "usage: portfolio_problems [OUT_DIR]\n";
    return 2;
  }
  try {
    return run(argc == 2 ? argv[1] : ".");
  } catch (const std::exception& e) {
    std::cerr << "portfolio_problems: " << e.what() << '\n';
    return 1;
  }
}
