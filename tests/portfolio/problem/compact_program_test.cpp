// The compact form of a program with one kind of absolute values, stated
// whole again, is the program the objective's builder states directly
// (another path through the formulation: the rows built densely, the
// pairs laid out by layout_of), entry for entry; a problem without
// absolute values, or with both kinds, has no compact form.
#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <functional>
#include <optional>
#include <string>

#include "portfolio/problem/formulation.hpp"
#include "tests/support/portfolio_data.hpp"

namespace {

namespace pf = kelvra::portfolio;
namespace detail = kelvra::portfolio::detail;

enum class Extra { costs, turnover, costs_and_turnover, leverage, both, none };
enum class Program { utility, variance, target_return, tracking_error };

pf::PortfolioProblem problem_of(Extra extra, bool groups) {
  const Eigen::Index n = 6;
  pf::PortfolioProblem p = kelvra::testing::random_problem(n, 17);
  p.setBounds(-0.2, 0.6);
  Eigen::VectorXd current(n);
  current << 0.3, 0.1, 0.2, 0.15, 0.05, 0.2;
  if (extra == Extra::costs || extra == Extra::costs_and_turnover ||
      extra == Extra::both)
    p.setTransactionCost(current, 0.003);
  if (extra == Extra::turnover || extra == Extra::costs_and_turnover)
    p.setTurnover(current, 0.4);
  if (extra == Extra::leverage || extra == Extra::both) p.setMaxLeverage(1.4);
  p.setBenchmark(Eigen::VectorXd::Constant(n, 1.0 / n));
  if (groups) {
    // One group that binds and one the bounds leave open (no row).
    p.addGroup({"first", {"A0", "A1"}, 0.1, 0.5});
    p.addGroup({"wide", {"A2", "A3"}, -5, 5});
  }
  return p;
}

struct Built {
  kelvra::qp::QuadraticProgram whole;
  std::optional<detail::CompactProgram> compact;
};

Built built(const pf::PortfolioProblem& p, Program program) {
  const double r = 0.05;
  switch (program) {
    case Program::utility:
      return {detail::utility_program(p, 3.0),
              detail::compact_utility_program(p, 3.0)};
    case Program::variance:
      return {detail::variance_program(p), detail::compact_variance_program(p)};
    case Program::target_return:
      return {detail::target_return_program(p, r),
              detail::compact_target_return_program(p, r)};
    case Program::tracking_error:
      return {detail::tracking_error_program(p),
              detail::compact_tracking_error_program(p)};
  }
  return {};
}

struct CompactCase {
  const char* name;
  Extra extra;
  bool groups;
  Program program;
};

class CompactProgram : public ::testing::TestWithParam<CompactCase> {};

TEST_P(CompactProgram, StatedWholeIsTheBuildersProgram) {
  const CompactCase& k = GetParam();
  const Built b = built(problem_of(k.extra, k.groups), k.program);
  ASSERT_TRUE(b.compact.has_value());
  const kelvra::qp::QuadraticProgram w = detail::whole_program(*b.compact);
  const kelvra::qp::QuadraticProgram& e = b.whole;
  ASSERT_EQ(w.variableCount(), e.variableCount());
  ASSERT_EQ(w.rowCount(), e.rowCount());
  EXPECT_TRUE(w.Q == e.Q);
  EXPECT_TRUE(w.c == e.c);
  EXPECT_TRUE(w.A == e.A);
  EXPECT_TRUE(w.rowLower == e.rowLower);
  EXPECT_TRUE(w.rowUpper == e.rowUpper);
  EXPECT_TRUE(w.lower == e.lower);
  EXPECT_TRUE(w.upper == e.upper);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CompactProgram,
    ::testing::Values(
        CompactCase{"costs_utility", Extra::costs, false, Program::utility},
        CompactCase{"costs_groups_variance", Extra::costs, true,
                    Program::variance},
        CompactCase{"costs_floor", Extra::costs, true, Program::target_return},
        CompactCase{"costs_tracking", Extra::costs, false,
                    Program::tracking_error},
        CompactCase{"turnover_variance", Extra::turnover, false,
                    Program::variance},
        CompactCase{"turnover_floor", Extra::turnover, true,
                    Program::target_return},
        CompactCase{"costs_and_turnover_utility", Extra::costs_and_turnover,
                    true, Program::utility},
        CompactCase{"leverage_utility", Extra::leverage, false,
                    Program::utility},
        CompactCase{"leverage_groups_floor", Extra::leverage, true,
                    Program::target_return},
        CompactCase{"leverage_tracking", Extra::leverage, true,
                    Program::tracking_error}),
    [](const ::testing::TestParamInfo<CompactCase>& info) {
      return std::string(info.param.name);
    });

// Without absolute values there is nothing to keep implicit; with both
// kinds the whole program holds two blocks, which the compact form cannot.
TEST(CompactProgramOf, NothingWithoutOneKindOfAbsoluteValues) {
  for (const Extra extra : {Extra::none, Extra::both})
    for (const Program program :
         {Program::utility, Program::variance, Program::target_return,
          Program::tracking_error})
      EXPECT_FALSE(built(problem_of(extra, true), program).compact.has_value());
}

}  // namespace
