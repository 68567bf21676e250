// solve_batch: many problems on several threads give the answers of one
// thread, in the order of the tasks, Ipopt's among them.
#include <gtest/gtest.h>

#include <kelvra/portfolio/solve/solve.hpp>
#include <stdexcept>
#include <vector>

#include "tests/support/portfolio_data.hpp"

namespace {

using kelvra::portfolio::Objective;
using kelvra::portfolio::Result;
using kelvra::portfolio::solve_batch;
using kelvra::portfolio::Solver;
using kelvra::portfolio::Status;
using kelvra::portfolio::Task;

// Rebalancing-like tasks: random problems of several sizes, every objective
// and every solver, so that Ipopt solves share the batch with ALGLIB's.
std::vector<Task> mixed_tasks() {
  const Objective objectives[] = {
      Objective::min_variance(), Objective::utility(4.0),
      Objective::target_return(0.07), Objective::target_volatility(0.15),
      Objective::max_sharpe(0.01)};
  const Solver solvers[] = {Solver::ipopt, Solver::alglib_bleic,
                            Solver::alglib_ipm, Solver::dense_qp};
  std::vector<Task> tasks;
  for (unsigned seed = 1; seed <= 8; ++seed)
    for (const Objective& objective : objectives) {
      auto problem = kelvra::testing::random_problem(8 + seed, seed);
      problem.setBounds(0.0, 0.4).addGroup(
          {"first", {"A0", "A1", "A2"}, 0.1, 0.5});
      tasks.push_back({problem, objective, {solvers[seed % 4]}});
    }
  return tasks;
}

TEST(SolveBatch, EightThreadsGiveTheSingleThreadedAnswersInOrder) {
  const std::vector<Task> tasks = mixed_tasks();
  const std::vector<Result> one = solve_batch(tasks, 1);
  const std::vector<Result> eight = solve_batch(tasks, 8);
  ASSERT_EQ(one.size(), tasks.size());
  ASSERT_EQ(eight.size(), tasks.size());
  int optimal = 0;
  for (std::size_t k = 0; k < tasks.size(); ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(eight[k].status, one[k].status);
    EXPECT_EQ(eight[k].solver, tasks[k].options.solver);
    EXPECT_EQ(eight[k].names, tasks[k].problem.names());
    // The same program through the same deterministic solver: bit for bit.
    EXPECT_TRUE(eight[k].weights.cwiseEqual(one[k].weights).all() ||
                (one[k].status != Status::optimal &&
                 eight[k].weights.array().isNaN().all()));
    optimal += one[k].status == Status::optimal;
  }
  EXPECT_GT(optimal, static_cast<int>(tasks.size()) * 3 / 4);
}

TEST(SolveBatch, RefusesNoThreadsAndPassesOnATasksError) {
  std::vector<Task> tasks = mixed_tasks();
  EXPECT_THROW(solve_batch(tasks, 0), std::invalid_argument);
  tasks[3].objective = Objective::utility(-1.0);
  EXPECT_THROW(solve_batch(tasks, 4), std::invalid_argument);
  EXPECT_TRUE(solve_batch({}, 4).empty());
}

}  // namespace
