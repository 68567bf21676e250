// The README's code snippets, compiled as written against an installed
// kelvra with its one umbrella header: each is pasted (as snippet_NAME.inc,
// cut from README.md by the consumer test) into a function that declares the
// names it uses, and run on the repository's sample data.
//   usage: readme DATA_DIR   (writes the frontier beside the program)
#include <filesystem>
#include <iostream>
#include <kelvra/portfolio.hpp>
#include <string>
#include <vector>

namespace {

namespace kp = kelvra::portfolio;

// Prices to estimates; 0 when the 30 Dow Jones stocks come out.
int estimate_from_prices(const std::string& dir) {
  using namespace kelvra::portfolio;
#include "snippet_market-data-in.inc"
  return e.names.size() == 30 && e.sigma.rows() == 30 ? 0 : 1;
}

// One line a result, so that a failed solve shows in the test's output.
void print(const std::string& title, const kp::Result& r) {
  std::cout << title << ": " << kp::status_name(r.status) << '\n';
}

// Estimates to problems to results, then the frontier into OUT.
int solve_problems(const std::string& dir, const std::string& out) {
#include "snippet_portfolio_problems.inc"
  // The frontier of the problem just stated.
#include "snippet_portfolio_frontier.inc"
  return frontier.size() == 30 && frontier.front().status == kp::Status::optimal
             ? 0
             : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: readme DATA_DIR\n";
    return 2;
  }
  const std::string dir = std::string(argv[1]) + "/DowJones30/";
  if (estimate_from_prices(dir) != 0) return 1;
  // The frontier's files go beside the program, in the test's scratch tree.
  const std::filesystem::path out =
      std::filesystem::absolute(argv[0]).parent_path();
  return solve_problems(dir, out.string());
}
