// The program's output files under hostile conditions: paths and tickers
// that gnuplot or a CSV reader could misread, runs killed at every moment of
// their writing, symbolic links planted in the output and runs that fail.
// Each leaves the previous output whole or the new one whole, never a mix,
// and never runs a command or writes through a link.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <Eigen/Dense>
#include <filesystem>
#include <fstream>
#include <functional>
#include <kelvra/portfolio/solve/frontier.hpp>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "frontier_plot.hpp"
#include "tests/support/program_run.hpp"
#include "tests/support/temporary_folder.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
namespace pf = kelvra::portfolio;

const std::string kPrices = KELVRA_DATA_DIR "/DowJones30/prices.csv";

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void write_file(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

using kelvra::testing::Outcome;

// Runs the built program in `cwd` with `env` added to the environment
// (NAME=VALUE, replacing NAME), stdout and stderr into files in `scratch`.
Outcome run_kelvra(const std::vector<std::string>& args,
                   const fs::path& scratch,
                   const std::vector<std::string>& env = {},
                   const fs::path& cwd = {}) {
  kelvra::testing::ProgramRun run;
  run.args = args;
  run.env = env;
  run.cwd = cwd;
  return kelvra::testing::run_program(KELVRA_CLI, run, scratch);
}

bool gnuplot_is_installed() {
  char program[] = "gnuplot";
  char version[] = "--version";
  char* argv[] = {program, version, nullptr};
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  posix_spawn_file_actions_addopen(&files, STDOUT_FILENO, "/dev/null", O_WRONLY,
                                   0);
  pid_t child = 0;
  const int spawned =
      posix_spawnp(&child, program, &files, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&files);
  int wait = 0;
  return spawned == 0 && waitpid(child, &wait, 0) == child && WIFEXITED(wait) &&
         WEXITSTATUS(wait) == 0;
}

// What a path holds: a file's bytes (under ""), or each entry of a folder
// and its subfolders by relative name, with its bytes or where it links;
// nullopt when there is nothing.
using Contents = std::map<std::string, std::string>;
std::optional<Contents> contents_of(const fs::path& path) {
  if (!fs::exists(fs::symlink_status(path))) return std::nullopt;
  Contents contents;
  if (!fs::is_directory(fs::symlink_status(path))) {
    contents[""] = read_file(path);
    return contents;
  }
  for (const fs::directory_entry& e : fs::recursive_directory_iterator(path)) {
    std::string& held = contents[fs::relative(e.path(), path).string()];
    if (e.is_symlink())
      held = "-> " + fs::read_symlink(e.path()).string();
    else if (e.is_directory())
      held = "folder";
    else
      held = read_file(e.path());
  }
  return contents;
}

// Fields of one CSV record (RFC 4180 quoting), read independently of the
// program's writer; `at` moves past the record's line end.
std::vector<std::string> csv_record(const std::string& text, std::size_t& at) {
  std::vector<std::string> fields{""};
  bool quoted = false;
  for (; at < text.size(); ++at) {
    const char c = text[at];
    if (quoted && c == '"' && at + 1 < text.size() && text[at + 1] == '"') {
      fields.back() += '"';
      ++at;
    } else if (c == '"') {
      quoted = !quoted;
    } else if (!quoted && c == ',') {
      fields.emplace_back();
    } else if (!quoted && c == '\n') {
      ++at;
      break;
    } else {
      fields.back() += c;
    }
  }
  return fields;
}

std::vector<std::vector<std::string>> csv_records(const std::string& text) {
  std::vector<std::vector<std::string>> records;
  for (std::size_t at = 0; at < text.size();)
    records.push_back(csv_record(text, at));
  return records;
}

// A ticker as a gnuplot label shows it: single-quoted, quotes doubled,
// backquotes and control characters as '?'.
std::string gnuplot_label(const std::string& ticker) {
  std::string text = "'";
  for (const char c : ticker) {
    if (c == '\'')
      text += "''";
    else if (c == '`' || static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
      text += '?';
    else
      text += c;
  }
  return text + "'";
}

// The first `columns` assets of the sample prices, renamed by `rename`.
std::string prices_of(std::size_t columns,
                      const std::function<std::string(std::size_t)>& rename) {
  std::istringstream in(read_file(kPrices));
  std::string text;
  std::string line;
  std::getline(in, line);
  text += "date";
  for (std::size_t i = 0; i < columns; ++i) text += ',' + rename(i);
  text += '\n';
  while (std::getline(in, line)) {
    std::size_t end = 0;
    for (std::size_t i = 0; i <= columns && end != std::string::npos; ++i)
      end = line.find(',', end + 1);
    text += line.substr(0, end) + '\n';
  }
  return text;
}

class CliOutputsTest : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directories(scratch_ / "area"); }

  Outcome kelvra(const std::vector<std::string>& args,
                 const std::vector<std::string>& env = {}) {
    return run_kelvra(args, scratch_, env, scratch_ / "area");
  }

  // Every file named `marker` anywhere in the scratch folder.
  std::vector<std::string> markers(const std::string& marker) const {
    std::vector<std::string> found;
    for (const fs::directory_entry& e :
         fs::recursive_directory_iterator(scratch_))
      if (e.path().filename() == marker) found.push_back(e.path().string());
    return found;
  }

  fs::path area() const { return scratch_ / "area"; }

  kelvra::testing::TemporaryFolder folder_{"kelvra-outputs"};
  const fs::path scratch_ = folder_.path();
};

// ------------------------------------------------------ hostile for gnuplot

TEST_F(CliOutputsTest, HostileOutPathsAreOnlyFolderNames) {
  const bool gnuplot = gnuplot_is_installed();
  const std::vector<std::string> names{
      "<touch MARK #", "|touch MARK",   "it's \"quoted\"; touch MARK",
      "`touch MARK`",  "$(touch MARK)", "system(\"touch MARK\")",
      "!touch MARK",   "@ARG1",         "line\nend; touch MARK",
      "-e touch MARK"};
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    const Outcome run = kelvra({"frontier", "--prices", kPrices, "--points",
                                "3", "--max-weight", "0.3", "--out", name});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(fs::is_regular_file(area() / name / "frontier.csv"));
    EXPECT_EQ(markers("MARK"), std::vector<std::string>{});
    if (gnuplot) {
      EXPECT_TRUE(fs::is_regular_file(area() / name / "frontier.png"))
          << run.err;
    } else {
      EXPECT_NE(run.err.find("gnuplot"), std::string::npos) << run.err;
    }
  }
  if (!gnuplot) std::cout << "gnuplot missing: pictures not checked\n";
}

// Tickers that gnuplot would read as commands, comments or macros, and CSV
// separators: the CSV files quote them, the picture labels each, and
// nothing runs. (A line end in a ticker is refused by the reader; the plot's
// own handling of one is tested below.)
TEST_F(CliOutputsTest, HostileTickersAreQuotedForCsvAndPlot) {
  const std::vector<std::string> tickers{
      "a'b",         "`touch MARK`", "system(\"touch MARK\")", "@ARG1",
      "#hash",       "x,y",          "\"; !touch MARK",        "<touch MARK",
      "|touch MARK", "back\\slash"};
  std::string header = "date";
  for (const std::string& t : tickers) {
    std::string quoted = "\"";
    for (const char c : t)
      quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
    header += ',' + quoted + '"';
  }
  std::string prices = prices_of(
      tickers.size(), [](std::size_t i) { return std::to_string(i); });
  prices = header + prices.substr(prices.find('\n'));
  write_file(area() / "prices.csv", prices);

  const Outcome run = kelvra(
      {"frontier", "--prices", "prices.csv", "--points", "4", "--out", "out"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(markers("MARK"), std::vector<std::string>{});

  const auto frontier = csv_records(read_file(area() / "out/frontier.csv"));
  ASSERT_EQ(frontier.size(), 5u);
  std::vector<std::string> expected{"expected_return", "volatility", "sharpe",
                                    "status"};
  expected.insert(expected.end(), tickers.begin(), tickers.end());
  EXPECT_EQ(frontier[0], expected);
  for (const auto& row : frontier) EXPECT_EQ(row.size(), expected.size());

  const auto assets =
      csv_records(read_file(area() / "out/frontier_assets.csv"));
  ASSERT_EQ(assets.size(), tickers.size() + 1);
  for (std::size_t i = 0; i < tickers.size(); ++i) {
    ASSERT_EQ(assets[i + 1].size(), 3u);
    EXPECT_EQ(assets[i + 1][0], tickers[i]);
  }
  const std::string script = read_file(area() / "out/frontier.gp");
  for (const std::string& t : tickers)
    EXPECT_NE(script.find("set label " + gnuplot_label(t) + " at "),
              std::string::npos)
        << t;
  EXPECT_EQ(script.find('`'), std::string::npos);
  if (gnuplot_is_installed()) {
    EXPECT_TRUE(fs::is_regular_file(area() / "out/frontier.png")) << run.err;
  }
}

// The program's plot, given names that no gnuplot string can hold (a
// caller of the library may name assets so): line ends become '?', one label a
// line, and nothing runs.
TEST_F(CliOutputsTest, PlotReplacesWhatGnuplotCannotQuote) {
  const std::vector<std::string> names{"new\nline; touch MARK", "cr\rret",
                                       "tick`touch MARK`", "plain"};
  Eigen::VectorXd mu(4);
  mu << 0.05, 0.08, 0.11, 0.14;
  Eigen::MatrixXd sigma = Eigen::MatrixXd::Zero(4, 4);
  sigma.diagonal() << 0.01, 0.02, 0.04, 0.08;
  const pf::PortfolioProblem problem(names, mu, sigma);
  const std::vector<pf::Result> frontier = pf::efficient_frontier(problem, 3);
  const fs::path out = area() / "plot";
  const bool drawn =
      kelvra::cli::plot_frontier(out.string(), problem, frontier);
  EXPECT_EQ(drawn, fs::exists(out / "frontier.png"));
  EXPECT_EQ(markers("MARK"), std::vector<std::string>{});
  std::istringstream script(read_file(out / "frontier.gp"));
  std::vector<std::string> labels;
  for (std::string line; std::getline(script, line);)
    if (line.rfind("set label ", 0) == 0) labels.push_back(line);
  ASSERT_EQ(labels.size(), names.size());
  for (std::size_t i = 0; i < names.size(); ++i)
    EXPECT_EQ(
        labels[i].rfind("set label " + gnuplot_label(names[i]) + " at ", 0), 0u)
        << labels[i];
  EXPECT_EQ(gnuplot_label(names[0]), "'new?line; touch MARK'");
}

// ----------------------------------------------------------- killed runs

struct KillCase {
  const char* name;
  std::vector<std::string> before, after;  // args of the old and new runs
  std::string out;                         // the --out they share
};

// The program is killed at its first, second, … file step until a run
// ends by itself: every time, --out holds the old output whole or the new
// one whole.
TEST_F(CliOutputsTest, KilledRunLeavesTheOldOutputOrTheNew) {
  write_file(area() / "renamed.csv", prices_of(12, [](std::size_t i) {
               return "R" + std::to_string(i);
             }));
  const std::vector<KillCase> cases{
      {"estimate",
       {"estimate", "--prices", kPrices},
       {"estimate", "--prices", "renamed.csv", "--cov-estimator",
        "ledoit-wolf"},
       "est"},
      {"frontier",
       {"frontier", "--prices", kPrices, "--points", "4", "--max-weight",
        "0.3"},
       {"frontier", "--prices", "renamed.csv", "--points", "6"},
       "front"},
      {"optimize",
       {"optimize", "--prices", kPrices, "--objective", "min-variance"},
       {"optimize", "--prices", "renamed.csv", "--objective", "max-sharpe"},
       "w/weights.csv"},
  };
  std::string preload = std::string("LD_PRELOAD=") + KELVRA_KILL_SHIM;
  const char* asan = std::getenv("ASAN_OPTIONS");
  // The shim comes before a sanitizer's runtime in the library list.
  const std::string asanOptions = std::string("ASAN_OPTIONS=") +
                                  (asan ? std::string(asan) + ":" : "") +
                                  "verify_asan_link_order=0";
  // Without gnuplot, so that the two sets are byte for byte the same each
  // time.
  const std::string noGnuplot = "PATH=" + (scratch_ / "no-programs").string();
  const auto with_out = [](std::vector<std::string> args,
                           const std::string& out) {
    args.insert(args.end(), {"--out", out});
    return args;
  };
  for (const KillCase& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(kelvra(with_out(c.after, "new/" + c.out), {noGnuplot}).status, 0);
    const std::optional<Contents> after = contents_of(area() / "new" / c.out);
    ASSERT_EQ(kelvra(with_out(c.before, "old/" + c.out), {noGnuplot}).status,
              0);
    const std::optional<Contents> before = contents_of(area() / "old" / c.out);
    ASSERT_TRUE(before && after && *before != *after);

    bool finished = false;
    int killedWithOld = 0, killedWithNew = 0;
    for (int step = 1; step < 1000 && !finished; ++step) {
      SCOPED_TRACE("killed at step " + std::to_string(step));
      fs::remove_all(area() / "run");
      fs::create_directories(area() / "run");
      fs::copy(area() / "old", area() / "run", fs::copy_options::recursive);
      const Outcome run =
          kelvra(with_out(c.after, "run/" + c.out),
                 {preload, asanOptions, noGnuplot,
                  "KELVRA_KILL_AT_STEP=" + std::to_string(step)});
      finished = !run.killed;
      if (finished) {
        EXPECT_EQ(run.status, 0) << run.err;
      }
      const std::optional<Contents> now = contents_of(area() / "run" / c.out);
      // Once a run ends by itself, only the new output will do.
      EXPECT_TRUE(now == after || (!finished && now == before));
      if (!finished) ++(now == before ? killedWithOld : killedWithNew);
    }
    EXPECT_TRUE(finished);
    // The shim was in effect: runs died both before and after the swap.
    EXPECT_GT(killedWithOld, 0);
    EXPECT_GT(killedWithNew, 0);
    std::cout << c.name << ": killed " << killedWithOld
              << " times leaving the old output, " << killedWithNew
              << " times leaving the new\n";
  }
}

// ------------------------------------------------------ links and failures

// A link planted where a run writes is replaced by the run's own file; the
// file it points to is left as it was.
TEST_F(CliOutputsTest, PlantedSymlinksAreReplacedNotFollowed) {
  const fs::path victim = scratch_ / "victim.txt";
  write_file(victim, "keep me\n");
  const std::vector<std::pair<std::vector<std::string>, fs::path>> cases{
      {{"optimize", "--prices", kPrices, "--objective", "min-variance", "--out",
        "file/weights.csv"},
       "file/weights.csv"},
      {{"estimate", "--prices", kPrices, "--out", "estimates"},
       "estimates/mu.csv"},
      {{"frontier", "--prices", kPrices, "--points", "3", "--out", "frontier"},
       "frontier/frontier.csv"},
  };
  for (const auto& [args, link] : cases) {
    SCOPED_TRACE(link.string());
    fs::create_directories(area() / link.parent_path());
    fs::create_symlink(victim, area() / link);
    const Outcome run = kelvra(args);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(read_file(victim), "keep me\n");
    EXPECT_FALSE(fs::is_symlink(area() / link));
    EXPECT_TRUE(fs::is_regular_file(area() / link));
  }
}

struct FailedCase {
  const char* name;
  std::vector<std::string> args;  // run after the output exists
  int status;
  std::string inMessage;
};

// A run that fails, or refuses an output it may not replace, leaves what
// --out holds exactly as it was.
TEST_F(CliOutputsTest, FailedRunLeavesTheOldOutputWhole) {
  ASSERT_EQ(kelvra({"optimize", "--prices", kPrices, "--objective",
                    "min-variance", "--out", "w.csv"})
                .status,
            0);
  ASSERT_EQ(kelvra({"estimate", "--prices", kPrices, "--out", "est"}).status,
            0);
  ASSERT_EQ(kelvra({"frontier", "--prices", kPrices, "--points", "3", "--out",
                    "front"})
                .status,
            0);
  fs::create_directories(area() / "mine");
  write_file(area() / "mine/notes.txt", "the user's\n");
  write_file(area() / "mine/mu.csv", "0.1\n");
  fs::create_directory_symlink(area() / "est", area() / "linked");
  const std::vector<FailedCase> cases{
      {"infeasible_optimize",
       {"optimize", "--prices", kPrices, "--objective", "min-variance",
        "--max-weight", "0.02", "--out", "w.csv"},
       1,
       "infeasible"},
      {"infeasible_frontier",
       {"frontier", "--prices", kPrices, "--max-weight", "0.02", "--out",
        "front"},
       1,
       "infeasible"},
      {"unreadable_input",
       {"estimate", "--prices", "no_such.csv", "--out", "est"},
       2,
       "no_such.csv"},
      {"folder_of_other_files",
       {"estimate", "--prices", kPrices, "--out", "mine"},
       2,
       "notes.txt"},
      {"folder_of_another_command",
       {"frontier", "--prices", kPrices, "--points", "3", "--out", "est"},
       2,
       "assets.txt"},
      {"linked_folder",
       {"estimate", "--prices", kPrices, "--out", "linked"},
       2,
       "symbolic link"},
      {"working_folder",
       {"estimate", "--prices", kPrices, "--out", "."},
       2,
       "--out"},
  };
  for (const FailedCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<Contents> before = contents_of(area());
    const Outcome run = kelvra(c.args);
    EXPECT_EQ(run.status, c.status) << run.err;
    EXPECT_NE(run.err.find(c.inMessage), std::string::npos) << run.err;
    EXPECT_TRUE(contents_of(area()) == before);
  }
}

// Without gnuplot a run writes no picture, and the previous run's goes
// with the rest of the previous set.
TEST_F(CliOutputsTest, NoStalePictureBesideNewData) {
  fs::create_directories(area() / "front");
  write_file(area() / "front/frontier.csv", "old\n");
  write_file(area() / "front/frontier.png", "old picture");
  const Outcome run = kelvra(
      {"frontier", "--prices", kPrices, "--points", "3", "--out", "front"},
      {"PATH=" + (scratch_ / "no-programs").string()});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.err.find("gnuplot"), std::string::npos) << run.err;
  const std::optional<Contents> now = contents_of(area() / "front");
  ASSERT_TRUE(now);
  std::vector<std::string> names;
  for (const auto& [name, text] : *now) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"frontier.csv", "frontier.gp",
                                             "frontier_assets.csv"}));
  EXPECT_NE(now->at("frontier.csv"), "old\n");
}

}  // namespace
