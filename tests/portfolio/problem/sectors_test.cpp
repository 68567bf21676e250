// read_sectors: the groups a sector file and a limits file state, every
// fault named by file and line, and the groups binding in a solve as the
// closed form of a minimum-variance portfolio with a capped sector says.
#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <cmath>
#include <kelvra/portfolio/market_data/table.hpp>
#include <kelvra/portfolio/problem/sectors.hpp>
#include <kelvra/portfolio/solve/solve.hpp>
#include <limits>
#include <string>
#include <vector>

#include "tests/support/temporary_folder.hpp"

namespace {

using kelvra::portfolio::Group;
using kelvra::portfolio::Objective;
using kelvra::portfolio::PortfolioProblem;
using kelvra::portfolio::read_sectors;
using kelvra::portfolio::Status;
using kelvra::portfolio::TableError;
using kelvra::testing::TemporaryFolder;

constexpr double kInf = std::numeric_limits<double>::infinity();
const std::vector<std::string> kAssets{"A", "B", "C", "D", "E"};

TEST(ReadSectors, StatesOneGroupPerLimitedSector) {
  const TemporaryFolder folder("kelvra-sectors");
  // A header, a quoted sector holding a comma, CR LF, a blank line; E is in
  // no sector and "Energy" has no limits: neither binds anything.
  const std::string sectors = folder.write(
      "sectors.csv",
      "asset,sector\r\nA,Tech\r\n\r\n B , \"Cons, Disc\"\r\nC,Tech\r\nD,"
      "Energy\r\n");
  const std::string limits = folder.write(
      "limits.csv", "Sector,Min,Max\n\"Cons, Disc\",0.1,inf\nTech,-inf,0.4\n");
  const std::vector<Group> groups = read_sectors(sectors, limits, kAssets);
  ASSERT_EQ(groups.size(), 2u);
  EXPECT_EQ(groups[0].name, "Cons, Disc");
  EXPECT_EQ(groups[0].assets, std::vector<std::string>{"B"});
  EXPECT_EQ(groups[0].lower, 0.1);
  EXPECT_EQ(groups[0].upper, kInf);
  EXPECT_EQ(groups[1].name, "Tech");
  EXPECT_EQ(groups[1].assets, (std::vector<std::string>{"A", "C"}));
  EXPECT_EQ(groups[1].lower, -kInf);
  EXPECT_EQ(groups[1].upper, 0.4);
}

TEST(ReadSectors, FilesWithoutHeadersReadTheSame) {
  const TemporaryFolder folder("kelvra-sectors");
  const std::vector<Group> groups =
      read_sectors(folder.write("s.csv", "A,Tech\nB,Tech"),
                   folder.write("l.csv", "Tech,0,+0.5"), kAssets);
  ASSERT_EQ(groups.size(), 1u);
  EXPECT_EQ(groups[0].assets, (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(groups[0].upper, 0.5);
}

struct Fault {
  const char* name;
  const char* sectors;
  const char* limits;
  const char* file;  // the file the message names
  std::size_t line;
  const char* reason;
};

TEST(ReadSectors, NamesTheFileAndLineOfEveryFault) {
  const std::vector<Fault> faults{
      {"an unknown asset", "asset,sector\nA,Tech\nZ,Tech\n", "Tech,0,1\n",
       "sectors.csv", 3, "asset Z is not among the problem's assets"},
      {"an asset listed twice", "A,Tech\nB,Tech\nA,Energy\n", "Tech,0,1\n",
       "sectors.csv", 3, "listed twice (first on line 1)"},
      {"a line of three fields", "A,Tech,extra\n", "Tech,0,1\n", "sectors.csv",
       1, "3 fields, expected 2 (asset,sector)"},
      {"an empty sector", "A,\n", "Tech,0,1\n", "sectors.csv", 1,
       "field 2: empty"},
      {"a quote left open", "A,\"Tech\n", "Tech,0,1\n", "sectors.csv", 1,
       "quote left open"},
      {"an unknown sector", "A,Tech\n", "sector,min,max\nTech,0,1\nTeck,0,1\n",
       "limits.csv", 3, "sector Teck has no asset in"},
      {"a sector listed twice", "A,Tech\n", "Tech,0,1\n\nTech,0,0.5\n",
       "limits.csv", 3, "listed twice (first on line 1)"},
      {"a limit that is not a number", "A,Tech\n", "Tech,0,half\n",
       "limits.csv", 1, "field 3: not a number"},
      {"a NaN limit", "A,Tech\n", "Tech,nan,1\n", "limits.csv", 1,
       "field 2: not a number"},
      {"a limit with a comma for a decimal point", "A,Tech\n",
       "Tech,\"0,5\",1\n", "limits.csv", 1, "field 2: not a number"},
      {"a limits line of two fields", "A,Tech\n", "Tech,0\n", "limits.csv", 1,
       "2 fields, expected 3 (sector,min,max)"},
  };
  for (const Fault& fault : faults) {
    SCOPED_TRACE(fault.name);
    const TemporaryFolder folder("kelvra-sectors");
    const std::string sectors = folder.write("sectors.csv", fault.sectors);
    const std::string limits = folder.write("limits.csv", fault.limits);
    try {
      read_sectors(sectors, limits, kAssets);
      ADD_FAILURE() << "no error";
    } catch (const TableError& e) {
      EXPECT_EQ(e.file(), (folder.path() / fault.file).string());
      EXPECT_EQ(e.line(), fault.line);
      EXPECT_NE(std::string(e.what()).find(fault.reason), std::string::npos)
          << e.what();
    }
  }
}

TEST(ReadSectors, AMissingFileIsAnErrorNamingIt) {
  const TemporaryFolder folder("kelvra-sectors");
  const std::string missing = (folder.path() / "none.csv").string();
  EXPECT_THROW(
      read_sectors(missing, folder.write("l.csv", "Tech,0,1\n"), kAssets),
      TableError);
}

// Minimum variance on Σ = diag(s²) with the budget: x ∝ 1/s², and with the
// sector {A, B} capped at c below its free weight, the cap binds and each
// side keeps the 1/s² proportions: x_S = c (1/s²)/Σ_S 1/s², the rest 1 − c.
TEST(ReadSectors, ItsGroupsBindInASolveAsTheClosedFormSays) {
  const TemporaryFolder folder("kelvra-sectors");
  const Eigen::VectorXd s2 =
      (Eigen::VectorXd(5) << 0.01, 0.02, 0.04, 0.05, 0.08).finished();
  PortfolioProblem problem(kAssets, Eigen::VectorXd::Constant(5, 0.05),
                           Eigen::MatrixXd(s2.asDiagonal()));
  problem.addGroups(
      read_sectors(folder.write("s.csv", "A,Low\nB,Low\nC,High\n"),
                   folder.write("l.csv", "Low,0,0.5\nHigh,0.3,1\n"), kAssets));
  const Eigen::ArrayXd w = s2.array().inverse();
  // Free: Low takes (100+50)/(100+50+25+20+12.5) = 0.72 > 0.5, so the cap
  // binds; High then holds C at 25/(25+20+12.5)·0.5 ≈ 0.217 < 0.3, so its
  // floor binds too: C = 0.3, D and E share 0.2 as 1/s².
  Eigen::VectorXd expected(5);
  expected << 0.5 * w(0) / (w(0) + w(1)), 0.5 * w(1) / (w(0) + w(1)), 0.3,
      0.2 * w(3) / (w(3) + w(4)), 0.2 * w(4) / (w(3) + w(4));
  const auto result = solve(problem, Objective::min_variance());
  ASSERT_EQ(result.status, Status::optimal) << result.message;
  EXPECT_LT((result.weights - expected).lpNorm<Eigen::Infinity>(), 1e-7)
      << result.weights.transpose();
}

TEST(AddGroups, AddsNoneWhenOneIsRefused) {
  PortfolioProblem problem(kAssets, Eigen::VectorXd::Zero(5),
                           Eigen::MatrixXd::Identity(5, 5));
  std::vector<Group> groups{{"fine", {"A", "B"}, 0, 1},
                            {"bad", {"C", "nobody"}, 0, 1}};
  EXPECT_THROW(problem.addGroups(groups), std::invalid_argument);
  EXPECT_TRUE(problem.groups().empty());
  groups.pop_back();
  groups.push_back({"fine", {"C"}, 0, 1});
  EXPECT_THROW(problem.addGroups(groups), std::invalid_argument);
  EXPECT_TRUE(problem.groups().empty());
  groups.pop_back();
  problem.addGroups(groups);
  ASSERT_EQ(problem.groupMembers().size(), 1u);
  EXPECT_EQ(problem.groupMembers()[0], (std::vector<Eigen::Index>{0, 1}));
}

}  // namespace
