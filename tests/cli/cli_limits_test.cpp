// The kelvra program at the edges of what it is given: a memory limit set
// on its process, a target return below the minimum-variance one, limits
// too large to bind. Each runs the built program in a child process.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <Eigen/Dense>
#include <cmath>
#include <fstream>
#include <kelvra/portfolio/factor_models/factor_model_files.hpp>
#include <kelvra/portfolio/market_data/estimates.hpp>
#include <kelvra/portfolio/solve/solve.hpp>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/program_run.hpp"
#include "tests/support/temporary_folder.hpp"

namespace {

namespace pf = kelvra::portfolio;

const std::string kData = KELVRA_DATA_DIR "/DowJones30";

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif
#else
constexpr bool kAddressSanitizer = false;
#endif

struct Outcome {
  int status;  // the exit status, or 128 + the signal that ended it
  std::string out, err;
};

std::string contents(const std::string& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Runs the program with `args` under an address-space limit of
// `limitBytes` (none when 0), stdout and stderr into files in `scratch`.
// An alarm ends a child that spins instead of failing; a signal's end is
// 128 + the signal, as a shell reports it.
Outcome run_kelvra(const std::vector<std::string>& args,
                   const kelvra::testing::TemporaryFolder& scratch,
                   rlim_t limitBytes = 0) {
  kelvra::testing::ProgramRun run;
  run.args = args;
  run.addressLimit = limitBytes;
  run.alarmSeconds = 120;
  const kelvra::testing::Outcome o =
      kelvra::testing::run_program(KELVRA_CLI, run, scratch.path());
  return {o.signal != 0 ? 128 + o.signal : o.status, o.out, o.err};
}

// A diagonal covariance of n assets, so that its file is small (the zeros
// are one character each) while the program's matrices are n×n.
void write_diagonal_problem(const kelvra::testing::TemporaryFolder& folder,
                            int n) {
  std::string mu, assets, cov;
  for (int i = 0; i < n; ++i) {
    mu += std::to_string(0.05 + 1e-4 * i) + "\n";
    assets += "A" + std::to_string(i) + "\n";
    for (int j = 0; j < n; ++j)
      cov += (i == j ? "0.04" : "0") + std::string(j + 1 < n ? "," : "\n");
  }
  folder.write("mu.csv", mu);
  folder.write("assets.txt", assets);
  folder.write("cov.csv", cov);
  folder.write("current.csv", "asset,weight\nA0,1\n");
}

// Every limit ends in exit 1 and "not enough memory", never in exit 2 or a
// spin; where the estimate decides, the message gives it and the limit.
TEST(CliLimits, NotEnoughMemoryIsExitOneWithTheFigures) {
  if (kAddressSanitizer)
    GTEST_SKIP() << "the address sanitizer reserves more address space than "
                    "any limit here";
  const kelvra::testing::TemporaryFolder folder("kelvra-memory");
  write_diagonal_problem(folder, 1500);
  const std::string dir = folder.path().string();
  const std::vector<std::string> problem{
      "optimize",       "--mu",     dir + "/mu.csv",     "--cov",
      dir + "/cov.csv", "--assets", dir + "/assets.txt", "--objective",
      "min-variance"};
  struct Case {
    const char* name;
    rlim_t limit;
    std::vector<std::string> flags;
    std::vector<std::string> message;
  };
  // The turnover variables double the program: 3000² doubles, 72 MB a
  // matrix, 576 MB for the solve, where 450 MB is less than enough but
  // well above what reading the input takes (about 220 MB of address
  // space, OpenBLAS's workspace included).
  const Case cases[] = {
      {"the solve does not fit",
       450'000'000,
       {"--turnover", "0.5", "--current", dir + "/current.csv"},
       {"not enough memory: n = 1500 (3000 variables) needs about 576 MB",
        "address-space limit (RLIMIT_AS) 450 MB"}},
      {"OpenBLAS's workspace does not fit",
       180'000'000,
       {},
       {"not enough memory: OpenBLAS needs about 140 MB"}},
      {"reading the input does not fit",
       90'000'000,
       {},
       {"kelvra: not enough memory"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = problem;
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    const Outcome run = run_kelvra(args, folder, c.limit);
    EXPECT_EQ(run.status, 1) << run.err;
    for (const std::string& part : c.message)
      EXPECT_NE(run.err.find(part), std::string::npos) << run.err;
  }
}

// --max-assets on a factor model runs the dense search on n + k variables:
// its memory is checked as a dense problem of that size is, and a folder
// whose n² the process cannot hold is refused with the size, though the
// factor path alone would fit.
TEST(CliLimits, SelectionOnAFactorModelIsCheckedAsItsLiftedProgram) {
  if (kAddressSanitizer)
    GTEST_SKIP() << "the address sanitizer reserves more address space than "
                    "any limit here";
  const kelvra::testing::TemporaryFolder folder("kelvra-memory-factor");
  const int n = 3000;
  pf::FactorEstimates model{
      {},
      pf::FactorModel(Eigen::MatrixXd::Constant(n, 1, 0.1),
                      Eigen::MatrixXd::Identity(1, 1),
                      Eigen::VectorXd::Constant(n, 0.04))};
  for (int i = 0; i < n; ++i)
    model.means.names.push_back("A" + std::to_string(i));
  model.means.mu = Eigen::VectorXd::LinSpaced(n, 0.05, 0.08);
  const std::string dir = (folder.path() / "model").string();
  pf::write_factor_estimates(dir, model);
  const std::vector<std::string> args{
      "optimize",     "--factor-model", dir, "--objective",
      "min-variance", "--max-assets",   "5"};
  // 3001 variables: 72 MB a matrix, 576 MB for the solve, against 450 MB.
  const Outcome run = run_kelvra(args, folder, 450'000'000);
  EXPECT_EQ(run.status, 1) << run.err;
  for (const std::string part :
       {"not enough memory: n = 3000 (3001 variables) needs about 576 MB",
        "address-space limit (RLIMIT_AS) 450 MB"})
    EXPECT_NE(run.err.find(part), std::string::npos) << run.err;
}

std::map<std::string, double> read_weights(const std::string& path) {
  std::map<std::string, double> weights;
  std::istringstream lines(contents(path));
  std::string line;
  std::getline(lines, line);  // asset,weight
  while (std::getline(lines, line)) {
    const auto comma = line.find(',');
    weights[line.substr(0, comma)] = std::stod(line.substr(comma + 1));
  }
  return weights;
}

// The daily Dow Jones estimates, as the library reads them.
pf::PortfolioProblem dow_jones() {
  const pf::Estimates e = pf::read_estimates(
      kData + "/mu.csv", kData + "/cov.csv", kData + "/assets.txt");
  return pf::PortfolioProblem(e.names, e.mu, e.sigma);
}

// Targets below the minimum-variance return, and limits no portfolio can
// reach, on every solver: exit 0 and the weights of the library's
// minimum-variance solve without them (long only, fully invested).
TEST(CliLimits, FloorsAndHugeLimitsGiveTheMinimumVariancePortfolio) {
  const kelvra::testing::TemporaryFolder folder("kelvra-limits");
  const std::string out = (folder.path() / "weights.csv").string();
  const pf::PortfolioProblem problem = dow_jones();
  const pf::Result least =
      pf::solve(problem, pf::Objective::min_variance(), {pf::Solver::ipopt});
  ASSERT_EQ(least.status, pf::Status::optimal) << least.message;
  folder.write("current.csv", "asset,weight\n" + problem.names()[0] + ",1\n");
  const std::string current = (folder.path() / "current.csv").string();
  const std::vector<std::vector<std::string>> flagSets{
      {"--objective", "target-return", "--target", "-1"},
      {"--objective", "target-return", "--target", "-1e300"},
      {"--objective", "min-variance", "--max-weight", "1e100"},
      {"--objective", "min-variance", "--max-weight", "1e308"},
      {"--objective", "min-variance", "--turnover", "1e100", "--current",
       current},
      {"--objective", "min-variance", "--group",
       "pair=-1e300:1e300:" + problem.names()[0] + "," + problem.names()[1]},
  };
  for (const char* solver :
       {"auto", "dense-qp", "ipopt", "alglib", "alglib-ipm"})
    for (const std::vector<std::string>& flags : flagSets) {
      std::vector<std::string> args{"optimize",
                                    "--mu",
                                    kData + "/mu.csv",
                                    "--cov",
                                    kData + "/cov.csv",
                                    "--assets",
                                    kData + "/assets.txt",
                                    "--solver",
                                    solver,
                                    "--out",
                                    out};
      args.insert(args.end(), flags.begin(), flags.end());
      std::string trace = solver;
      for (const std::string& flag : flags) trace += " " + flag;
      SCOPED_TRACE(trace);
      const Outcome run = run_kelvra(args, folder);
      ASSERT_EQ(run.status, 0) << run.err;
      const std::map<std::string, double> weights = read_weights(out);
      ASSERT_EQ(weights.size(), problem.names().size());
      for (std::size_t i = 0; i < problem.names().size(); ++i)
        EXPECT_NEAR(weights.at(problem.names()[i]),
                    least.weights[static_cast<Eigen::Index>(i)], 1e-6)
            << problem.names()[i];
    }
}

TEST(CliLimits, HelpSaysTheTargetReturnIsAFloor) {
  const kelvra::testing::TemporaryFolder folder("kelvra-help");
  const Outcome run = run_kelvra({"optimize", "--help"}, folder);
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("return of at least X"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("volatility of at most X"), std::string::npos)
      << run.out;
}

}  // namespace
