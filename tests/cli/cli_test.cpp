// The kelvra program end to end: each subcommand run as a user runs it, its
// files and JSON read back and held against the companion library's answer
// to the same problem, every exit status with the message that explains it,
// and the help text.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <kelvra/portfolio/market_data/estimates.hpp>
#include <kelvra/portfolio/market_data/returns.hpp>
#include <kelvra/portfolio/market_data/table.hpp>
#include <kelvra/portfolio/solve/clean.hpp>
#include <kelvra/portfolio/solve/frontier.hpp>
#include <kelvra/portfolio/solve/solve.hpp>
#include <kelvra/utilities.hpp>
#include <limits>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/program_run.hpp"
#include "tests/support/temporary_folder.hpp"

namespace {

namespace pf = kelvra::portfolio;
namespace fs = std::filesystem;

const std::string kPrices = KELVRA_DATA_DIR "/DowJones30/prices.csv";
// Folder of the small input files written for these tests: bounds, current holdings, odd names and
// a ragged table.
const std::string kFixtures = KELVRA_CLI_FIXTURES;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The program and the test make the same library calls on the same data in
// two processes; 17 significant digits give each double back exactly, so
// only a reordered floating-point sum could part them.
constexpr double kSameCall = 1e-12;
// A solve's answer against a closed form: the solvers stop at about 1e-9.
constexpr double kSolverTolerance = 1e-7;

// Absolute below 1 and relative above it, so values near zero do not blow up the quotient. For
// 200.2 against 200 it gives 0.2 / 200 = 0.001, for 0.03 against 0.02 it gives 0.01. A NaN on
// either side stays NaN and fails an EXPECT_LE.
double relative_error(double a, double b) {
  return std::abs(a - b) / std::max(1.0, std::abs(b));
}

// A file that cannot be opened gives an empty text and no error, so callers check the contents or
// the number of lines.
std::string read_file(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A final newline adds no entry, while blank lines inside the text are kept: "a\n\nb\n" gives
// three entries, the middle one empty. The line counts checked below rely on this.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

using kelvra::testing::Outcome;

// Runs the built program with `args`, stdout and stderr into files in
// `scratch`, and waits for it. With `terminal`, the path of a
// pseudo-terminal, stderr goes there instead and Outcome::err stays empty.
Outcome run_kelvra(const std::vector<std::string>& args,
                   const fs::path& scratch, const char* terminal = nullptr) {
  kelvra::testing::ProgramRun run;
  run.args = args;
  // Left unset for a null pointer, as a std::string must not be assigned from one.
  if (terminal) run.terminal = terminal;
  return kelvra::testing::run_program(KELVRA_CLI, run, scratch);
}

// A JSON value as the program writes them: objects (in their order),
// strings, numbers and null. Parsed here independently of the program's
// writer.
struct Json {
  // The type starts as null and the number as NaN, so a null in the text needs no further work in
  // the parser, and reading the number of a non-number gives NaN, which fails comparisons.
  enum class Type { null, number, string, object } type = Type::null;
  double number = kNaN;
  std::string text;
  std::vector<std::pair<std::string, Json>> members;

  // Searches in order and throws for an absent key, which GoogleTest reports as a failed test. A
  // misspelt or dropped member therefore cannot pass for a null one; has_member is there to ask
  // whether a key is present.
  const Json& operator[](const std::string& key) const {
    for (const auto& [name, value] : members)
      if (name == key) return value;
    throw std::runtime_error("no member " + key);
  }
};

// A recursive-descent parser over one text. at_ is the read position shared by the methods: each
// starts there and leaves it just past what it consumed, and fail puts it in the message. A parser
// object is good for one document, as the position is not set back.
class JsonParser {
 public:
  explicit JsonParser(std::string text) : text_(std::move(text)) {}

  Json document() {
    Json value = parse();
    skip_space();
    // Spaces and the program's closing newline are allowed after the value. Anything else, such as
    // a progress line or a second object on stdout, is an error.
    if (at_ != text_.size()) fail("text after the value");
    return value;
  }

 private:
  [[noreturn]] void fail(const std::string& what) const {
    throw std::runtime_error("JSON at " + std::to_string(at_) + ": " + what);
  }
  void skip_space() {
    // The cast is needed because std::isspace is undefined for a negative char, which bytes of
    // UTF-8 text can be.
    while (at_ < text_.size() &&
           std::isspace(static_cast<unsigned char>(text_[at_])))
      ++at_;
  }
  // Skips space, then requires c and steps over it. At the end of the text it fails too, which is
  // how a string without its closing quote is caught.
  void expect(char c) {
    skip_space();
    if (at_ >= text_.size() || text_[at_] != c)
      fail(std::string("expected ") + c);
    ++at_;
  }
  // Chooses by the first character: a brace, a quote, the word null, and otherwise a number.
  // Arrays and booleans are not among the values the program writes, so they end in the number
  // branch and fail there.
  Json parse() {
    skip_space();
    if (at_ >= text_.size()) fail("end of text");
    Json value;
    const char c = text_[at_];
    if (c == '{') {
      value.type = Json::Type::object;
      ++at_;
      skip_space();
      // An empty object is handled ahead of the loop, which expects a key straight away. Reading
      // text_[at_] at the end is defined for std::string and gives a null character.
      if (text_[at_] == '}') return ++at_, value;
      // Each turn reads one key and value; the condition then consumes the character after them.
      // In {"a":1} the value ends at position 6, the brace there is consumed, the loop stops, and
      // the check below looks back at position 6. A comma before the closing brace fails, as the
      // next turn wants a quote.
      do {
        skip_space();
        std::string key = string();
        expect(':');
        // The member's value comes from the same function, so nested objects such as weights need
        // no code of their own. Insertion order is kept, which lets the tests check the order of
        // the tickers.
        value.members.emplace_back(std::move(key), parse());
        skip_space();
      } while (at_ < text_.size() && text_[at_++] == ',');
      if (text_[at_ - 1] != '}') fail("expected , or }");
    } else if (c == '"') {
      value.type = Json::Type::string;
      value.text = string();
    } else if (text_.compare(at_, 4, "null") == 0) {
      at_ += 4;
    } else {
      value.type = Json::Type::number;
      char* end = nullptr;
      // strtod reports where it stopped. No progress means that there was no number; otherwise the
      // distance from the start of the text becomes the new position.
      value.number = std::strtod(text_.c_str() + at_, &end);
      if (end == text_.c_str() + at_) fail("not a value");
      at_ = static_cast<std::size_t>(end - text_.c_str());
    }
    return value;
  }
  // Reads a quoted string and undoes its escapes, for keys and values alike. The loop ends at an
  // unescaped quote or at the end of the text, and the closing expect tells the two apart.
  std::string string() {
    expect('"');
    std::string s;
    while (at_ < text_.size() && text_[at_] != '"') {
      char c = text_[at_++];
      // JSON requires control characters to be escaped, so a ticker with a raw tab in the output
      // is an error here although the text would otherwise read well.
      if (static_cast<unsigned char>(c) < 0x20) fail("raw control character");
      if (c == '\\') {
        const char e = text_[at_++];
        // The two strings run in parallel: the letter's position in the first picks the character
        // in the second. For the escape \n the letter n is at index 5, where the second string
        // holds the newline.
        const std::string simple = "\"\\/bfnrt", meant = "\"\\/\b\f\n\r\t";
        if (e == 'u') {
          // The four hexadecimal digits become one char, for example 0009 a tab, and the position
          // moves past them. std::stoi throws if the first of them is no digit.
          c = static_cast<char>(std::stoi(text_.substr(at_, 4), nullptr, 16));
          at_ += 4;
        } else if (simple.find(e) != std::string::npos) {
          c = meant[simple.find(e)];
        } else {
          fail("bad escape");
        }
      }
      s += c;
    }
    expect('"');
    return s;
  }

  std::string text_;
  std::size_t at_ = 0;
};

// The sample's estimates as the program makes them with its defaults:
// simple returns, arithmetic mean, sample covariance, 252 periods a year.
const pf::Estimates& sample_estimates() {
  // Computed on first use and then shared by the tests of this process, which saves reading the
  // price table and estimating again for each. It is const so that no test can alter it for the
  // next.
  static const pf::Estimates estimates = pf::estimate(
      pf::returns_from_prices(pf::read_table(kPrices), pf::ReturnKind::simple)
          .table,
      252);
  return estimates;
}

// A new problem on each call: tests add bounds, groups and scenarios to theirs, and those must not
// carry over into another case.
pf::PortfolioProblem sample_problem() {
  const pf::Estimates& e = sample_estimates();
  return pf::PortfolioProblem(e.names, e.mu, e.sigma);
}

// "asset,weight" rows, names without quotes or commas.
std::vector<std::pair<std::string, double>> read_weights_csv(
    const fs::path& path) {
  std::vector<std::string> lines = lines_of(read_file(path));
  EXPECT_FALSE(lines.empty());
  // at throws if the file was missing or empty, which ends the test here with a clear cause.
  EXPECT_EQ(lines.at(0), "asset,weight");
  std::vector<std::pair<std::string, double>> rows;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    // The weight is what follows the last comma. std::stod throws for a cell that is not a number,
    // so an unreadable weight fails the test and is not taken as zero.
    const std::size_t comma = lines[i].rfind(',');
    rows.emplace_back(lines[i].substr(0, comma),
                      std::stod(lines[i].substr(comma + 1)));
  }
  return rows;
}

// Gives each test a temporary folder for its captured output and files. GoogleTest builds a new
// fixture object per test, so tests do not see each other's files.
class CliTest : public ::testing::Test {
 protected:
  Outcome kelvra(const std::vector<std::string>& args) {
    return run_kelvra(args, scratch_);
  }

  kelvra::testing::TemporaryFolder folder_{"kelvra-cli"};
  // Copied from folder_, which has to be declared first because members are initialised in
  // declaration order.
  const fs::path scratch_ = folder_.path();
};

// ---------------------------------------------------------------- optimize

struct OptimizeCase {
  // Used in the trace and also as a folder name under scratch_, so it must be unique among the
  // cases and usable in a path.
  const char* name;
  std::vector<std::string> flags;  // after --prices FILE
  pf::Objective objective;
  // Passed on to SolveOptions as it is. NaN is the library's sign for no rate, and the tests take
  // it as the sign that no Sharpe ratio is to be expected.
  double riskFree;  // NaN without --risk-free
  // Sets on the library's problem the constraints that the flags set in the program. Whoever
  // changes one side of a case must change the other, or the comparison is between two different
  // problems.
  std::function<void(pf::PortfolioProblem&)> constrain;
};

const std::vector<OptimizeCase>& optimize_cases() {
  static const std::vector<OptimizeCase> cases{
      {"max_sharpe_capped",
       {"--objective", "max-sharpe", "--max-weight", "0.2"},
       pf::Objective::max_sharpe(0.0),
       0.0,
       [](pf::PortfolioProblem& p) { p.setBounds(0.0, 0.2); }},
      {"min_variance_bounds_file_and_group",
       {"--objective", "min-variance", "--bounds", kFixtures + "/bounds.csv",
        "--group", "tech=0.1:0.3:MSFT,INTC,IBM,HWP"},
       pf::Objective::min_variance(),
       kNaN,
       [](pf::PortfolioProblem& p) {
         // These calls repeat by hand what the bounds file says, so that the program's reading of
         // that file is tested against something other than itself.
         p.setAssetBounds("KO", 0.05, 0.1).setAssetBounds("MSFT", 0.0, 0.08);
         p.addGroup({"tech", {"MSFT", "INTC", "IBM", "HWP"}, 0.1, 0.3});
       }},
      {"utility_with_risk_free",
       {"--objective", "utility", "--risk-aversion", "5", "--risk-free", "0.02",
        "--min-weight", "-0.1", "--max-weight", "0.3"},
       pf::Objective::utility(5.0),
       0.02,
       [](pf::PortfolioProblem& p) { p.setBounds(-0.1, 0.3); }},
      {"min_variance_binding_turnover",
       {"--objective", "min-variance", "--turnover", "0.5", "--current",
        kFixtures + "/current.csv"},
       pf::Objective::min_variance(),
       kNaN,
       [](pf::PortfolioProblem& p) {
         // Holdings start at zero and get 0.25 for the four names of current.csv, summing to 1.
         // The turnover limit of 0.5 is measured from this vector, which must follow the problem's
         // order of names.
         Eigen::VectorXd current = Eigen::VectorXd::Zero(p.mu().size());
         for (const char* held : {"KO", "MSFT", "IBM", "WMT"})
           for (std::size_t i = 0; i < p.names().size(); ++i)
             if (p.names()[i] == held)
               current(static_cast<Eigen::Index>(i)) = 0.25;
         p.setTurnover(current, 0.5);
       }},
  };
  return cases;
}

// Solves each case in the library first, then runs the program on the same problem and compares
// the JSON and the CSV file with that result, number by number.
TEST_F(CliTest, OptimizeJsonAndCsvMatchTheLibrary) {
  for (const OptimizeCase& c : optimize_cases()) {
    SCOPED_TRACE(c.name);
    pf::PortfolioProblem problem = sample_problem();
    c.constrain(problem);
    pf::SolveOptions options;
    options.riskFree = c.riskFree;
    const pf::Result expected = pf::solve(problem, c.objective, options);
    // The library's own status decides what the program has to do. A case that cannot be solved is
    // still checked, for exit status 1 and the library's message.
    const bool optimal = expected.status == pf::Status::optimal;

    std::vector<std::string> args{"optimize", "--prices", kPrices};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    // The folder named after the case does not exist yet, so this also covers the program creating
    // the parents of the --out file.
    const fs::path csv = scratch_ / c.name / "weights.csv";
    args.insert(args.end(), {"--json", "--out", csv.string()});
    const Outcome run = kelvra(args);
    // Fatal, because the parser below would throw on output from a failed run and hide the message
    // on stderr.
    ASSERT_EQ(run.status, optimal ? 0 : 1) << run.err;
    const Json json = JsonParser(run.out).document();
    EXPECT_EQ(json["status"].text, pf::status_name(expected.status));
    if (!optimal) {
      // The program reports the library's failure as it is, and writes no
      // weights.
      EXPECT_EQ(json["message"].text, expected.message);
      EXPECT_FALSE(fs::exists(csv));
      continue;
    }
    EXPECT_EQ(run.err, "");  // no progress line when stderr is a file
    for (const auto& [key, value] :
         {std::pair{"expected_return", expected.expectedReturn},
          {"volatility", expected.volatility},
          {"objective", expected.objective}})
      EXPECT_LE(relative_error(json[key].number, value), kSameCall) << key;
    if (std::isnan(c.riskFree))
      EXPECT_EQ(json["sharpe"].type, Json::Type::null);
    else
      EXPECT_LE(relative_error(json["sharpe"].number, expected.sharpe),
                kSameCall);
    // Only the type is checked for these: the time taken differs between runs, and the residuals
    // are rounding noise. What matters is that they are present and not null.
    for (const char* figure : {"iterations", "seconds", "budget_residual",
                               "max_violation", "kkt_residual"})
      EXPECT_EQ(json[figure].type, Json::Type::number) << figure;

    const Json& weights = json["weights"];
    const auto rows = read_weights_csv(csv);
    // Both sizes must be right before the loop, which indexes the members and the rows by the
    // library's count.
    ASSERT_EQ(weights.members.size(), expected.names.size());
    ASSERT_EQ(rows.size(), expected.names.size());
    for (std::size_t i = 0; i < expected.names.size(); ++i) {
      const double w = expected.weights(static_cast<Eigen::Index>(i));
      EXPECT_EQ(weights.members[i].first, expected.names[i]);
      EXPECT_EQ(rows[i].first, expected.names[i]);
      // The difference is absolute, as a weight may be zero. JSON and CSV are each held against
      // the library, not against one another, so an error common to both still shows.
      EXPECT_LE(std::abs(weights.members[i].second.number - w), kSameCall);
      EXPECT_LE(std::abs(rows[i].second - w), kSameCall);
    }
  }
}

bool has_member(const Json& json, const std::string& key) {
  for (const auto& member : json.members)
    if (member.first == key) return true;
  return false;
}

// min-cvar and max-diversification print their own figures, and only they:
// CVaR and VaR recomputed here from the returns at the printed weights, the
// diversification ratio from the estimates; weights as the library's.
TEST_F(CliTest, RiskObjectivesPrintTheirFigures) {
  const pf::Estimates& e = sample_estimates();
  {
    pf::PortfolioProblem problem = sample_problem();
    // The CVaR is a statement about scenarios, so the problem needs the table of returns besides
    // mean and covariance. The program takes them from --prices.
    problem.setBounds(0.0, 0.2).setScenarios(e.returns);
    const pf::Result expected =
        pf::solve(problem, pf::Objective::min_cvar(0.9, 0.1));
    ASSERT_EQ(expected.status, pf::Status::optimal) << expected.message;
    const Outcome run = kelvra({"optimize", "--prices", kPrices, "--objective",
                                "min-cvar", "--alpha", "0.9", "--target", "0.1",
                                "--max-weight", "0.2", "--json"});
    ASSERT_EQ(run.status, 0) << run.err;
    const Json json = JsonParser(run.out).document();
    Eigen::VectorXd x(static_cast<Eigen::Index>(e.names.size()));
    // Filled by name and in the order of the estimates, so the vector lines up with the columns of
    // e.returns whatever the order in the JSON.
    for (std::size_t i = 0; i < e.names.size(); ++i)
      x(static_cast<Eigen::Index>(i)) = json["weights"][e.names[i]].number;
    EXPECT_LE((x - expected.weights).lpNorm<Eigen::Infinity>(), kSameCall);
    // The tail by hand: the worst 10% of the losses, the quantile's share
    // for what is left of a scenario.
    const Eigen::VectorXd losses = -(e.returns * x);
    // Sorted in ascending order, so the worst losses stand at the end and the tail is the last
    // stretch of the vector.
    std::vector<double> sorted(losses.data(), losses.data() + losses.size());
    std::sort(sorted.begin(), sorted.end());
    const double T = static_cast<double>(sorted.size());
    // k counts the scenarios up to and including the quantile. With T = 11, 0.9 T is 9.9 and k is
    // 10. The 1e-9 is taken off so that a product meant to be whole, but rounded slightly upwards,
    // is not lifted to the next integer.
    const auto k = static_cast<std::size_t>(std::ceil(0.9 * T - 1e-9));
    double tail = 0;
    for (std::size_t t = k; t < sorted.size(); ++t) tail += sorted[t];
    // k counts from one, the vector from zero. k is at least 1 for any non-empty table, so the
    // index is valid.
    const double var = sorted[k - 1];
    // The tail's weight is 0.1 T scenarios, of which T - k are whole; the rest falls on the
    // quantile. With T = 11 that is one whole loss plus 0.1 of the quantile, divided by 1.1.
    // Without the fraction the average would be wrong whenever 0.1 T is not whole.
    const double cvar =
        (tail + (0.1 * T - (T - static_cast<double>(k))) * var) / (0.1 * T);
    EXPECT_NEAR(json["var"].number, var, 1e-15);
    EXPECT_NEAR(json["cvar"].number, cvar, 1e-14);
    // Exact equality is right here: the objective of min-cvar is the CVaR itself, so the same
    // double is printed twice.
    EXPECT_EQ(json["objective"].number, json["cvar"].number);
    EXPECT_EQ(json["solver"].text, "clp");
    // The target acts as a floor on the expected return, not as an equality, so a portfolio may
    // exceed 0.1; the slack allows for the solver's tolerance.
    EXPECT_GE(json["expected_return"].number, 0.1 - 1e-9);
    EXPECT_FALSE(has_member(json, "diversification_ratio"));
  }
  {
    pf::PortfolioProblem problem = sample_problem();
    problem.setBounds(0.0, 0.1);
    const pf::Result expected =
        pf::solve(problem, pf::Objective::max_diversification());
    ASSERT_EQ(expected.status, pf::Status::optimal) << expected.message;
    const Outcome run =
        kelvra({"optimize", "--prices", kPrices, "--objective",
                "max-diversification", "--max-weight", "0.1", "--json"});
    ASSERT_EQ(run.status, 0) << run.err;
    const Json json = JsonParser(run.out).document();
    Eigen::VectorXd x(static_cast<Eigen::Index>(e.names.size()));
    for (std::size_t i = 0; i < e.names.size(); ++i)
      x(static_cast<Eigen::Index>(i)) = json["weights"][e.names[i]].number;
    EXPECT_LE((x - expected.weights).lpNorm<Eigen::Infinity>(), kSameCall);
    // The weighted mean of the assets' volatilities over the portfolio's volatility. Two
    // uncorrelated assets of volatility 0.2, held half and half, give 0.2 / 0.1414, about 1.41; a
    // single asset gives 1.
    const double ratio =
        e.sigma.diagonal().cwiseSqrt().dot(x) / std::sqrt(x.dot(e.sigma * x));
    EXPECT_LE(relative_error(json["diversification_ratio"].number, ratio),
              1e-12);
    // Absent, not null: figures of another objective must not appear at all, which is why
    // has_member is used and not the type.
    EXPECT_FALSE(has_member(json, "cvar"));
    EXPECT_FALSE(has_member(json, "var"));
  }
}

// The table a person reads: tickers in input order with the cleaned weights,
// then the figures; the Sharpe line only with a risk-free rate.
TEST_F(CliTest, OptimizeTableShowsCleanedWeightsAndFigures) {
  for (const OptimizeCase& c : optimize_cases()) {
    SCOPED_TRACE(c.name);
    pf::PortfolioProblem problem = sample_problem();
    c.constrain(problem);
    pf::SolveOptions options;
    options.riskFree = c.riskFree;
    const pf::Result expected = pf::solve(problem, c.objective, options);
    // The table shows cleaned weights while JSON and CSV carry the raw ones, so the expected
    // values go through the same cleaning before they are compared.
    const Eigen::VectorXd shown = pf::clean_weights(expected.weights);

    std::vector<std::string> args{"optimize", "--prices", kPrices};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    const Outcome run = kelvra(args);
    // Without an optimum there is no table to read; the exit status is checked and the remaining
    // lines of this case are skipped.
    if (expected.status != pf::Status::optimal) {
      EXPECT_EQ(run.status, 1) << run.err;
      continue;
    }
    ASSERT_EQ(run.status, 0) << run.err;
    const std::vector<std::string> lines = lines_of(run.out);
    const std::size_t n = expected.names.size();
    const bool sharpe = !std::isnan(c.riskFree);
    // One line per name, then expected return, volatility and status, with sharpe before the
    // status if a rate was given. For 30 names that makes 33 or 34 lines. The check is fatal
    // because the lines are indexed below.
    ASSERT_EQ(lines.size(), n + (sharpe ? 4 : 3)) << run.out;
    for (std::size_t i = 0; i < n; ++i) {
      std::istringstream line(lines[i]);
      std::string ticker;
      double weight = kNaN;
      // Splits at white space, so the column widths of the table may change freely. A weight that
      // cannot be read does not match and fails the comparison.
      line >> ticker >> weight;
      EXPECT_EQ(ticker, expected.names[i]);
      // Printed to the four decimals clean_weights keeps.
      EXPECT_NEAR(weight, shown(static_cast<Eigen::Index>(i)), 5e-5);
    }
    // rfind with position 0 can match at the very start and nowhere else, which makes it a test
    // for a prefix.
    EXPECT_EQ(lines[n].rfind("expected return", 0), 0u);
    EXPECT_EQ(lines[n + 1].rfind("volatility", 0), 0u);
    if (sharpe) {
      EXPECT_EQ(lines[n + 2].rfind("sharpe", 0), 0u);
    }
    EXPECT_EQ(lines.back().rfind("status", 0), 0u);
    EXPECT_NE(lines.back().find("optimal"), std::string::npos);
  }
}

// --solver runs the solver it names; auto runs the library's own choice.
TEST_F(CliTest, SolverFlagRunsTheNamedSolver) {
  // The expected name for auto comes from the library's rule for 30 assets, the size of the
  // sample, so a change to that rule does not break the test.
  const std::vector<std::pair<const char*, pf::Solver>> cases{
      {"auto", pf::automatic_solver(30)},
      {"ipopt", pf::Solver::ipopt},
      {"alglib", pf::Solver::alglib_bleic},
      {"alglib-ipm", pf::Solver::alglib_ipm},
      {"dense-qp", pf::Solver::dense_qp}};
  for (const auto& [name, solver] : cases) {
    SCOPED_TRACE(name);
    const Outcome run = kelvra({"optimize", "--prices", kPrices, "--objective",
                                "min-variance", "--solver", name, "--json"});
    ASSERT_EQ(run.status, 0) << run.err;
    // The JSON reports the solver that ran. Comparing it shows that the flag had an effect, which
    // equal weights from two solvers would not.
    EXPECT_EQ(JsonParser(run.out).document()["solver"].text,
              pf::solver_name(solver));
  }
}

// Tickers that need escaping in JSON and quoting in CSV come back whole,
// and the minimum-variance weights meet their closed form Σ⁻¹1 / 1ᵀΣ⁻¹1 (the
// bounds 0 ≤ x ≤ 1 do not bind on this data).
TEST_F(CliTest, EstimatesInputWithOddTickersAgainstTheClosedForm) {
  const std::string dir = kFixtures + "/odd_names";
  const fs::path csv = scratch_ / "weights.csv";
  const Outcome run =
      kelvra({"optimize", "--mu", dir + "/mu.csv", "--cov", dir + "/cov.csv",
              "--assets", dir + "/assets.txt", "--objective", "min-variance",
              "--json", "--out", csv.string()});
  ASSERT_EQ(run.status, 0) << run.err;

  Eigen::MatrixXd sigma(3, 3);
  // Filled row by row; this must be the matrix stored in cov.csv, or the closed form belongs to
  // another problem. The three variances lie on the diagonal and the pairs off it are equal.
  sigma << 0.04, 0.006, 0.002, 0.006, 0.09, 0.01, 0.002, 0.01, 0.0225;
  const Eigen::VectorXd direction =
      sigma.ldlt().solve(Eigen::VectorXd::Ones(3));
  const Eigen::VectorXd closed = direction / direction.sum();

  const std::vector<std::string> names{"comma,name", "quote\"d",
                                       "back\\slash\ttab"};
  const Json weights = JsonParser(run.out).document()["weights"];
  ASSERT_EQ(weights.members.size(), 3u);
  const std::vector<std::string> rows = lines_of(read_file(csv));
  ASSERT_EQ(rows.size(), 4u);
  // The start of each CSV row as it should be written: a name with a comma or a quote is enclosed
  // in quotes and its inner quotes are doubled, while backslash and tab stay as they are.
  const std::vector<std::string> quoted{"\"comma,name\",", "\"quote\"\"d\",",
                                        "back\\slash\ttab,"};
  for (Eigen::Index i = 0; i < 3; ++i) {
    const auto k = static_cast<std::size_t>(i);
    EXPECT_EQ(weights.members[k].first, names[k]);
    EXPECT_NEAR(weights.members[k].second.number, closed(i), kSolverTolerance);
    // The prefix is checked fatally because the next statement cuts it off by its length and reads
    // the rest as the weight. Looking for a comma would not do, as one name contains one.
    ASSERT_EQ(rows[k + 1].rfind(quoted[k], 0), 0u) << rows[k + 1];
    EXPECT_NEAR(std::stod(rows[k + 1].substr(quoted[k].size())), closed(i),
                kSolverTolerance);
  }
}

// Tickers of --mu/--cov estimates: --assets, else the assets.txt beside the
// μ file, else asset1, asset2, ...
TEST_F(CliTest, TickersOfGivenEstimates) {
  const fs::path named = kFixtures + "/odd_names";
  const fs::path unnamed = scratch_ / "unnamed";
  fs::create_directories(unnamed);
  // Only the two number files are copied, so this folder has no assets.txt for the program to
  // find.
  for (const char* file : {"mu.csv", "cov.csv"})
    fs::copy_file(named / file, unnamed / file);
  const std::vector<std::string> odd{"comma,name", "quote\"d",
                                     "back\\slash\ttab"};
  // Three ways to name the assets: a list given explicitly for files that have none beside them, a
  // list found beside the means, and the numbered fallback. The numbers are the same each time, so
  // a difference can come from the names alone.
  const std::vector<
      std::pair<std::vector<std::string>, std::vector<std::string>>>
      cases{{{"--mu", (unnamed / "mu.csv").string(), "--cov",
              (unnamed / "cov.csv").string(), "--assets",
              (named / "assets.txt").string()},
             odd},
            {{"--mu", (named / "mu.csv").string(), "--cov",
              (named / "cov.csv").string()},
             odd},
            {{"--mu", (unnamed / "mu.csv").string(), "--cov",
              (unnamed / "cov.csv").string()},
             {"asset1", "asset2", "asset3"}}};
  for (const auto& [input, names] : cases) {
    std::vector<std::string> args{"optimize", "--objective", "min-variance",
                                  "--json"};
    args.insert(args.end(), input.begin(), input.end());
    const Outcome run = kelvra(args);
    ASSERT_EQ(run.status, 0) << run.err;
    const Json json = JsonParser(run.out).document();
    std::vector<std::string> shown;
    // Collects the keys in the order in which they appear, so the comparison also fails if names
    // are right but stand in the wrong places.
    for (const auto& [ticker, weight] : json["weights"].members)
      shown.push_back(ticker);
    EXPECT_EQ(shown, names);
  }
}

// ---------------------------------------------------------------- estimate

struct EstimateCase {
  // Also the folder that the case writes into, so it has to differ from the other names.
  const char* name;
  std::vector<std::string> flags;
  pf::ReturnKind kind;
  double frequency;
  // Filled by position in the table below: mean estimator, covariance estimator, span. The flags
  // and these options must describe the same estimate.
  pf::EstimateOptions options;
};

TEST_F(CliTest, EstimateWritesWhatTheLibraryEstimates) {
  const std::vector<EstimateCase> cases{
      {"defaults", {}, pf::ReturnKind::simple, 252, {}},
      {"log_ledoit_wolf_monthly",
       {"--log-returns", "--cov-estimator", "ledoit-wolf", "--frequency", "12"},
       pf::ReturnKind::logarithmic,
       12,
       {pf::MeanEstimator::arithmetic, pf::CovarianceEstimator::ledoit_wolf,
        60}},
      {"ewma_span_30",
       {"--mean", "ewma", "--cov-estimator", "ewma", "--span", "30",
        "--frequency", "1"},
       pf::ReturnKind::simple,
       1,
       {pf::MeanEstimator::ewma, pf::CovarianceEstimator::ewma, 30}},
      {"geometric_constant_correlation",
       {"--mean", "geometric", "--cov-estimator", "constant-correlation"},
       pf::ReturnKind::simple,
       252,
       {pf::MeanEstimator::geometric,
        pf::CovarianceEstimator::constant_correlation, 60}},
  };
  // Read once ahead of the loop, as the cases differ in what they do with the prices and not in
  // the prices.
  const pf::Table prices = pf::read_table(kPrices);
  for (const EstimateCase& c : cases) {
    SCOPED_TRACE(c.name);
    const pf::Estimates expected = pf::estimate(
        pf::returns_from_prices(prices, c.kind).table, c.frequency, c.options);
    const fs::path dir = scratch_ / c.name / "estimates";  // made by the run
    std::vector<std::string> args{"estimate", "--prices", kPrices, "--out",
                                  dir.string()};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    // The flags come after --out, which the parser must accept in any order.
    const Outcome run = kelvra(args);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");

    // The files are read back with the library's own reader, so this checks that what the program
    // writes can serve as input to a later --mu and --cov run.
    const pf::Estimates written = pf::read_estimates(
        (dir / "mu.csv").string(), (dir / "cov.csv").string(),
        (dir / "assets.txt").string());
    EXPECT_EQ(written.names, expected.names);
    // Fatal, since the loops below index the written vector and matrix up to the expected size.
    ASSERT_EQ(written.mu.size(), expected.mu.size());
    for (Eigen::Index i = 0; i < expected.mu.size(); ++i) {
      EXPECT_LE(relative_error(written.mu(i), expected.mu(i)), kSameCall);
      for (Eigen::Index j = 0; j < expected.mu.size(); ++j)
        EXPECT_LE(relative_error(written.sigma(i, j), expected.sigma(i, j)),
                  kSameCall);
    }
    // The examples' reader takes the same files.
    EXPECT_EQ(kelvra::io::read_csv((dir / "cov.csv").string()).size(),
              expected.names.size() * expected.names.size());
    // One stdout line per asset after the header, the shrinkage after them.
    const bool shrunk = std::isfinite(expected.shrinkage);
    EXPECT_EQ(lines_of(run.out).size(),
              expected.names.size() + (shrunk ? 2 : 1));
  }
}

// --returns takes a table of returns as --prices takes prices.
TEST_F(CliTest, EstimateFromReturnsEqualsEstimateFromPrices) {
  const pf::Table returns =
      pf::returns_from_prices(pf::read_table(kPrices), pf::ReturnKind::simple)
          .table;
  const fs::path file = scratch_ / "returns.csv";
  {
    // The block ends the stream's life, which flushes and closes the file before the program opens
    // it. Without it the last rows could be missing.
    std::ofstream out(file);
    out << "date";
    for (const std::string& c : returns.columns) out << ',' << c;
    out << '\n';
    char number[32];
    for (Eigen::Index r = 0; r < returns.values.rows(); ++r) {
      out << returns.rowLabels[static_cast<std::size_t>(r)];
      for (Eigen::Index c = 0; c < returns.values.cols(); ++c) {
        // 17 significant digits bring each double back unchanged, so the program works on the same
        // returns as the library. The longest such text, with sign, point and a three-digit
        // exponent, takes 24 characters and fits the buffer.
        std::snprintf(number, sizeof number, "%.17g", returns.values(r, c));
        out << ',' << number;
      }
      out << '\n';
    }
  }
  const fs::path dir = scratch_ / "estimates";
  const Outcome run =
      kelvra({"estimate", "--returns", file.string(), "--out", dir.string()});
  ASSERT_EQ(run.status, 0) << run.err;
  const pf::Estimates written =
      pf::read_estimates((dir / "mu.csv").string(), (dir / "cov.csv").string(),
                         (dir / "assets.txt").string());
  const pf::Estimates& expected = sample_estimates();
  EXPECT_EQ(written.names, expected.names);
  // The largest absolute difference over all entries; names are compared first because equal
  // numbers under other names would be no match.
  EXPECT_LE((written.mu - expected.mu).cwiseAbs().maxCoeff(), kSameCall);
  EXPECT_LE((written.sigma - expected.sigma).cwiseAbs().maxCoeff(), kSameCall);
}

// ---------------------------------------------------------------- frontier

TEST_F(CliTest, FrontierWritesTheLibrarysPoints) {
  constexpr int kPoints = 6;
  pf::PortfolioProblem problem = sample_problem();
  problem.setBounds(0.0, 0.3);
  // The library computes the points from the same bounds as the run below, so row p of the file is
  // held against element p of this vector.
  const std::vector<pf::Result> expected =
      pf::efficient_frontier(problem, kPoints);

  const fs::path dir = scratch_ / "frontier";
  const Outcome run = kelvra({"frontier", "--prices", kPrices, "--points",
                              std::to_string(kPoints), "--max-weight", "0.3",
                              "--out", dir.string()});
  ASSERT_EQ(run.status, 0) << run.err;

  const std::vector<std::string> lines =
      lines_of(read_file(dir / "frontier.csv"));
  // Four fixed columns and then one per asset, which is where the offset of 4 in the checks of the
  // weights comes from.
  std::string header = "expected_return,volatility,sharpe,status";
  for (const std::string& name : problem.names()) header += "," + name;
  // One header line and one line per point. It is fatal because the loop reads line p + 1 for each
  // p.
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(kPoints) + 1);
  EXPECT_EQ(lines[0], header);
  for (int p = 0; p < kPoints; ++p) {
    SCOPED_TRACE(p);
    const pf::Result& point = expected[static_cast<std::size_t>(p)];
    std::vector<std::string> fields;
    std::istringstream row(lines[static_cast<std::size_t>(p) + 1]);
    // Splitting at commas is enough, as the sample's tickers contain none and the cells are not
    // quoted.
    for (std::string f; std::getline(row, f, ',');) fields.push_back(f);
    // Makes sure that the weights can be indexed from field 4 to the end of the row.
    ASSERT_EQ(fields.size(), problem.names().size() + 4);
    EXPECT_LE(relative_error(std::stod(fields[0]), point.expectedReturn),
              kSameCall);
    EXPECT_LE(relative_error(std::stod(fields[1]), point.volatility),
              kSameCall);
    EXPECT_EQ(fields[3], pf::status_name(pf::Status::optimal));
    for (Eigen::Index i = 0; i < point.weights.size(); ++i)
      EXPECT_LE(std::abs(std::stod(fields[static_cast<std::size_t>(i) + 4]) -
                         point.weights(i)),
                kSameCall);
  }
  // The picture, or one line saying why there is none.
  if (run.err.empty())
    EXPECT_TRUE(fs::exists(dir / "frontier.png"));
  else
    EXPECT_NE(run.err.find("gnuplot"), std::string::npos) << run.err;
  // The table on stdout has the same shape as the file: a header and one line per point, with no
  // note about the picture among them.
  EXPECT_EQ(lines_of(run.out).size(), static_cast<std::size_t>(kPoints) + 1);
}

// On a terminal the frontier keeps one progress line, counting the points,
// and clears it at the end; the table on stdout is unchanged by it.
TEST_F(CliTest, ProgressLineOnlyOnATerminal) {
  // O_NOCTTY keeps the new terminal from becoming the test's controlling one. O_NONBLOCK matters
  // for the reading below, which would otherwise wait for more output after the last byte.
  const int terminal = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
  if (terminal < 0) GTEST_SKIP() << "no pseudo-terminal on this machine";
  // Both calls are needed before the other end can be opened, which happens when the program is
  // started with its path.
  ASSERT_EQ(grantpt(terminal), 0);
  ASSERT_EQ(unlockpt(terminal), 0);
  const std::vector<std::string> args{"frontier",
                                      "--prices",
                                      kPrices,
                                      "--points",
                                      "3",
                                      "--out",
                                      (scratch_ / "frontier").string()};
  // run_kelvra waits for the program, so what it wrote stays in the terminal's buffer until it is
  // read below. Three points keep that text short.
  const Outcome run = run_kelvra(args, scratch_, ptsname(terminal));
  std::string shown;
  char chunk[4096];
  // Stops at the first read that brings nothing, be it an end, an empty non-blocking terminal or
  // the error that follows when the other end has been closed.
  for (ssize_t got; (got = read(terminal, chunk, sizeof chunk)) > 0;)
    shown.append(chunk, static_cast<std::size_t>(got));
  close(terminal);

  ASSERT_EQ(run.status, 0) << shown;
  // A carriage return to column 0 and the terminal sequence that erases to the end of the line.
  // Writing it before each count keeps a shorter text from leaving remains of a longer one.
  const std::string clear = "\r\033[K";
  for (const char* count : {"frontier: 1/3", "frontier: 2/3", "frontier: 3/3"})
    EXPECT_NE(shown.find(clear + count), std::string::npos) << shown;
  // The clearing sequence has to be the last thing written, or a count would stay on the user's
  // screen after the run.
  EXPECT_EQ(shown.substr(shown.size() - clear.size()), clear) << shown;
  // The second run sends stderr to a file, so the two outputs differ only if the progress line
  // affects stdout.
  EXPECT_EQ(run.out, kelvra({"frontier", "--prices", kPrices, "--points", "3",
                             "--out", (scratch_ / "frontier").string()})
                         .out);
}

// ---------------------------------------------------------------- failures

struct ExitCase {
  // Shown in the trace when a case fails, so that it can be found in the table.
  const char* name;
  std::vector<std::string> args;
  int status;
  // Parts of the message, not the whole, so its wording can change around what the user needs: the
  // flag, the file or the offending value.
  std::vector<std::string> inMessage;  // each appears on stderr
};

TEST_F(CliTest, ExitStatusAndMessage) {
  const std::string ragged = kFixtures + "/ragged_prices.csv";
  const std::string unused = (scratch_ / "unused").string();
  // Writes a file below scratch_ and returns its path, creating the folders in between for names
  // such as two/mu.csv. The stream is a temporary, closed at the end of the statement, so the text
  // is on disk before a run reads it.
  const auto file = [this](const char* name, const char* text) {
    fs::create_directories((scratch_ / name).parent_path());
    std::ofstream(scratch_ / name) << text;
    return (scratch_ / name).string();
  };
  const std::string otherHeader =
      file("other_header.csv", "asset,low,high\nKO,0,0.1\n");
  const std::string unknownBound =
      file("unknown_bound.csv", "asset,lower,upper\nNOPE,0,0.1\n");
  const std::string unknownHolding =
      file("unknown_holding.csv", "asset,weight\nNOPE,0.5\n");
  // Estimates files, each in a folder of its own so that no assets.txt is
  // found beside another's μ.
  const std::string twoMu = file("two/mu.csv", "0.1\n0.2\n");
  const std::string twoCov = file("two/cov.csv", "0.04,0\n0,0.09\n");
  // 0.01 above the diagonal against 0.02 below it, while the diagonal is the same as in the valid
  // matrix, so symmetry is the one thing at fault.
  const std::string asymmetricCov =
      file("asymmetric/cov.csv", "0.04,0.01\n0.02,0.09\n");
  // Symmetric but not a covariance: the determinant is 0.04 · 0.09 - 0.1 · 0.1 = -0.0064, so one
  // eigenvalue is negative.
  const std::string indefiniteCov =
      file("indefinite/cov.csv", "0.04,0.1\n0.1,0.09\n");
  const std::string infiniteMu = file("infinite/mu.csv", "0.1\ninf\n");
  const std::string repeatedMu = file("repeated/mu.csv", "0.1\n0.2\n0.3\n");
  const std::string repeatedCov =
      file("repeated/cov.csv", "0.04,0,0\n0,0.09,0\n0,0,0.01\n");
  file("repeated/assets.txt", "KO\nMSFT\nKO\n");
  // Command lines that start from files of means and covariances. The other helpers start from the
  // price table, and each appends what its case adds.
  const auto given = [&](const std::string& mu, const std::string& cov,
                         std::vector<std::string> more) {
    std::vector<std::string> args{
        "optimize", "--mu", mu, "--cov", cov, "--objective", "min-variance"};
    args.insert(args.end(), more.begin(), more.end());
    return args;
  };
  const auto optimize = [&](std::vector<std::string> more) {
    std::vector<std::string> args{"optimize", "--prices", kPrices};
    args.insert(args.end(), more.begin(), more.end());
    return args;
  };
  // Puts the objective in front of the case's flags and leaves the rest to optimize, so a case
  // shows just the flag it tests.
  const auto minimum = [&](std::vector<std::string> more) {
    more.insert(more.begin(), {"--objective", "min-variance"});
    return optimize(more);
  };
  // The output folder is passed because frontier requires one, though these runs are refused
  // before anything is put there.
  const auto frontier = [&](std::vector<std::string> more) {
    std::vector<std::string> args{"frontier", "--prices", kPrices, "--out",
                                  unused};
    args.insert(args.end(), more.begin(), more.end());
    return args;
  };
  const auto estimate = [&](std::vector<std::string> more) {
    std::vector<std::string> args{"estimate", "--prices", kPrices, "--out",
                                  unused};
    args.insert(args.end(), more.begin(), more.end());
    return args;
  };
  // Two rows of prices make a single row of returns, which is too few for a covariance; hence the
  // message speaks of 1 row and not of 2.
  const std::string oneRow =
      file("one_row.csv", "date,A,B\n2020-01-01,1,2\n2020-01-02,1.1,2.1\n");
  const std::string totalLoss = file(
      "total_loss.csv", "date,A,B\n2020-01-01,0.1,0.2\n2020-01-02,-1,0.1\n");
  // Status 2 stands for input or flags that are refused, 1 for a well-stated problem without an
  // answer. The infeasible ones can be checked by hand: two names capped at 0.2 reach 0.4, short
  // of the group's 0.5; thirty names capped at 0.02 reach 0.6, and so do three capped at 0.2, both
  // short of the budget of 1.
  const std::vector<ExitCase> cases{
      {"too_few_rows",
       {"optimize", "--prices", oneRow, "--objective", "min-variance"},
       2,
       {oneRow + ": 1 of 1 rows are complete, at least 2"}},
      {"geometric_mean_of_a_total_loss",
       {"optimize", "--returns", totalLoss, "--objective", "min-variance",
        "--mean", "geometric"},
       2,
       {totalLoss + ":3: column A: return -1 is not above -1"}},
      {"infeasible_group",
       {"optimize", "--prices", kPrices, "--objective", "min-variance",
        "--max-weight", "0.2", "--group", "pair=0.5:1:AA,AXP"},
       1,
       {"infeasible", "pair"}},
      {"target_above_the_achievable",
       {"optimize", "--prices", kPrices, "--objective", "target-return",
        "--target", "10"},
       1,
       {"infeasible"}},
      {"frontier_of_infeasible_constraints",
       {"frontier", "--prices", kPrices, "--max-weight", "0.02", "--out",
        unused},
       1,
       {"infeasible"}},
      // Line 4 has three fields of four; the missing one would start at
      // byte 21, past the line's 20.
      {"ragged_csv",
       {"optimize", "--prices", ragged, "--objective", "min-variance"},
       2,
       {"ragged_prices.csv:4: 3 fields, the header has 4"}},
      {"missing_file",
       {"estimate", "--prices", kFixtures + "/no_such.csv", "--out", unused},
       2,
       {"no_such.csv"}},
      {"unknown_flag",
       {"optimize", "--prices", kPrices, "--objective", "min-variance",
        "--no-such-flag", "1"},
       2,
       {"--no-such-flag"}},
      {"unknown_subcommand", {"rebalance"}, 2, {"rebalance"}},
      {"no_subcommand", {}, 2, {"subcommand"}},
      {"missing_objective",
       {"optimize", "--prices", kPrices},
       2,
       {"--objective"}},
      {"unknown_objective",
       {"optimize", "--prices", kPrices, "--objective", "max-return"},
       2,
       {"--objective", "max-return"}},
      {"not_a_number",
       {"optimize", "--prices", kPrices, "--objective", "min-variance",
        "--max-weight", "lots"},
       2,
       {"--max-weight", "lots"}},
      {"no_input",
       {"optimize", "--objective", "min-variance"},
       2,
       {"--prices"}},
      {"two_inputs",
       {"estimate", "--prices", kPrices, "--returns", kPrices, "--out", unused},
       2,
       {"one input"}},
      {"target_without_a_target_objective",
       {"optimize", "--prices", kPrices, "--objective", "min-variance",
        "--target", "0.1"},
       2,
       {"--target"}},
      {"target_objective_without_target",
       {"optimize", "--prices", kPrices, "--objective", "target-volatility"},
       2,
       {"--target"}},
      {"malformed_group",
       {"optimize", "--prices", kPrices, "--objective", "min-variance",
        "--group", "tech=0.1:AA"},
       2,
       {"--group", "NAME=LOWER:UPPER:TICKER"}},
      {"bounds_file_with_another_header",
       {"optimize", "--prices", kPrices, "--objective", "min-variance",
        "--bounds", otherHeader},
       2,
       {"other_header.csv", "asset,lower,upper"}},
      {"bounds_file_with_an_unknown_asset",
       {"optimize", "--prices", kPrices, "--objective", "min-variance",
        "--bounds", unknownBound},
       2,
       {"unknown_bound.csv", "NOPE"}},
      {"current_file_with_an_unknown_asset",
       {"optimize", "--prices", kPrices, "--objective", "min-variance",
        "--turnover", "0.5", "--current", unknownHolding},
       2,
       {"unknown_holding.csv", "NOPE"}},
      {"group_with_an_unknown_ticker",
       {"optimize", "--prices", kPrices, "--objective", "min-variance",
        "--group", "pair=0:0.5:KO,NOPE"},
       2,
       {"--group pair=0:0.5:KO,NOPE: unknown ticker NOPE"}},
      {"turnover_without_current",
       {"optimize", "--prices", kPrices, "--objective", "min-variance",
        "--turnover", "0.1"},
       2,
       {"--current"}},
      {"estimate_without_out", {"estimate", "--prices", kPrices}, 2, {"--out"}},
      {"one_frontier_point",
       {"frontier", "--prices", kPrices, "--points", "1", "--out", unused},
       2,
       {"--points"}},
      {"estimator_flag_with_given_estimates",
       {"estimate", "--mu", kFixtures + "/odd_names/mu.csv", "--cov",
        kFixtures + "/odd_names/cov.csv", "--mean", "ewma", "--out", unused},
       2,
       {"--mean"}},
      // Each numeric flag's range, checked before the library sees it.
      {"span_below_one",
       estimate({"--mean", "ewma", "--span", "0"}),
       2,
       {"--span must be ≥ 1", "not 0"}},
      {"frequency_zero",
       estimate({"--frequency", "0"}),
       2,
       {"--frequency must be > 0"}},
      {"frequency_infinite",
       estimate({"--frequency", "inf"}),
       2,
       {"--frequency must be > 0 and finite", "not inf"}},
      {"negative_risk_aversion",
       optimize({"--objective", "utility", "--risk-aversion", "-1"}),
       2,
       {"--risk-aversion must be ≥ 0"}},
      {"infinite_target",
       optimize({"--objective", "target-return", "--target", "-inf"}),
       2,
       {"--target must be finite", "not -inf"}},
      {"target_volatility_zero",
       optimize({"--objective", "target-volatility", "--target", "0"}),
       2,
       {"--target must be > 0", "target-volatility"}},
      {"min_weight_plus_infinity",
       minimum({"--min-weight", "inf"}),
       2,
       {"--min-weight must be finite or -inf"}},
      {"max_weight_minus_infinity",
       minimum({"--max-weight", "-Infinity"}),
       2,
       {"--max-weight must be finite or inf", "not -Infinity"}},
      {"budget_infinite",
       minimum({"--budget", "inf"}),
       2,
       {"--budget must be finite"}},
      {"budget_zero_for_max_sharpe",
       optimize({"--objective", "max-sharpe", "--budget", "0"}),
       2,
       {"--budget must be > 0", "max-sharpe"}},
      {"negative_turnover",
       minimum({"--turnover", "-0.1", "--current", kFixtures + "/current.csv"}),
       2,
       {"--turnover must be ≥ 0"}},
      {"negative_l2",
       minimum({"--l2", "-1"}),
       2,
       {"--l2 must be ≥ 0", "not -1"}},
      {"infinite_risk_free",
       minimum({"--risk-free", "inf"}),
       2,
       {"--risk-free must be finite"}},
      {"nan_flag",
       minimum({"--max-weight", "nan"}),
       2,
       {"--max-weight", "nan"}},
      {"group_limit_overflows",
       minimum({"--group", "pair=0:1e999:KO,AA"}),
       2,
       {"--group pair=0:1e999:KO,AA", "1e999 is out of the range"}},
      // Decimal numbers only, as CSV cells; overflow is no infinity.
      {"hex_weight",
       minimum({"--max-weight", "0x10"}),
       2,
       {"--max-weight", "decimal", "0x10"}},
      {"overflowing_weight",
       minimum({"--max-weight", "1e400"}),
       2,
       {"--max-weight 1e400 is out of the range"}},
      {"hex_points",
       frontier({"--points", "0x10"}),
       2,
       {"--points", "decimal", "0x10"}},
      {"points_past_the_bound",
       frontier({"--points", "1000000000"}),
       2,
       {"--points must be at most 10000"}},
      {"points_overflowing_a_long",
       frontier({"--points", "99999999999999999999999"}),
       2,
       {"--points must be at most 10000"}},
      {"points_far_below_the_bound",
       frontier({"--points", "-99999999999999999999999"}),
       2,
       {"--points must be at least 2"}},
      // Files that do not read, or hold estimates the problem refuses.
      {"directory_as_mu",
       given(scratch_.string(), twoCov, {}),
       2,
       {scratch_.string() + ": cannot be read: Is a directory"}},
      {"unreadable_cov",
       given(twoMu, "/proc/self/mem", {}),
       2,
       {"/proc/self/mem: cannot be read: Input/output error"}},
      {"missing_cov",
       given(twoMu, (scratch_ / "no_such.csv").string(), {}),
       2,
       {"no_such.csv: cannot be opened: No such file or directory"}},
      {"asymmetric_cov",
       given(twoMu, asymmetricCov, {}),
       2,
       {"--cov " + asymmetricCov + ": the covariance is not symmetric"}},
      {"indefinite_cov",
       given(twoMu, indefiniteCov, {}),
       2,
       {"--cov " + indefiniteCov +
        ": the covariance is not positive semi-definite"}},
      {"infinite_mu",
       given(infiniteMu, twoCov, {}),
       2,
       {infiniteMu + ":2: field 1: not a finite number"}},
      {"name_twice_in_assets",
       given(repeatedMu, repeatedCov, {}),
       2,
       {"assets.txt:3: name repeated (first on line 1)", "KO"}},
      {"group_listing_a_ticker_twice",
       minimum({"--group", "pair=0:0.5:KO,KO"}),
       2,
       {"--group pair=0:0.5:KO,KO: ", "KO", "twice"}},
      {"bounds_of_an_unknown_asset_of_given_estimates",
       given(twoMu, twoCov, {"--bounds", unknownBound}),
       2,
       {"unknown_bound.csv: ", "NOPE"}},
      {"version_with_an_argument", {"--version", "now"}, 2, {"now"}},
      {"min_cvar_of_given_estimates",
       {"optimize", "--mu", twoMu, "--cov", twoCov, "--objective", "min-cvar"},
       2,
       {"min-cvar", "--prices or --returns", "hold no returns"}},
      {"alpha_of_one",
       optimize({"--objective", "min-cvar", "--alpha", "1"}),
       2,
       {"--alpha must be < 1", "min-cvar"}},
      {"alpha_of_zero",
       optimize({"--objective", "min-cvar", "--alpha", "0"}),
       2,
       {"--alpha", "0"}},
      {"alpha_not_a_number",
       optimize({"--objective", "min-cvar", "--alpha", "high"}),
       2,
       {"--alpha", "high"}},
      {"alpha_of_another_objective",
       optimize({"--objective", "min-variance", "--alpha", "0.9"}),
       2,
       {"--alpha applies to --objective min-cvar only"}},
      {"l2_with_min_cvar",
       optimize({"--objective", "min-cvar", "--l2", "0.1"}),
       2,
       {"--l2", "min-cvar", "linear program"}},
      {"target_with_max_diversification",
       optimize({"--objective", "max-diversification", "--target", "0.1"}),
       2,
       {"--target applies to", "min-cvar"}},
      {"unreachable_cvar_target",
       optimize({"--objective", "min-cvar", "--target", "5"}),
       1,
       {"target return 5", "achievable"}},
      {"max_assets_not_a_count",
       minimum({"--max-assets", "2.5"}),
       2,
       {"--max-assets", "2.5"}},
      {"max_assets_negative",
       minimum({"--max-assets", "-1"}),
       2,
       {"--max-assets"}},
      {"min_position_negative",
       minimum({"--min-position", "-0.1"}),
       2,
       {"--min-position", "-0.1"}},
      {"time_limit_zero",
       minimum({"--max-assets", "3", "--time-limit", "0"}),
       2,
       {"--time-limit"}},
      {"node_limit_zero",
       minimum({"--max-assets", "3", "--node-limit", "0"}),
       2,
       {"--node-limit"}},
      {"min_position_on_another_solver",
       minimum({"--min-position", "0.05", "--solver", "ipopt"}),
       2,
       {"--min-position", "ipopt"}},
      {"too_few_names_for_the_budget",
       minimum({"--max-assets", "3", "--max-weight", "0.2"}),
       1,
       {"infeasible", "at most 3 names may be held", "0.6"}},
      {"min_position_above_every_upper_bound",
       minimum({"--min-position", "0.3", "--max-weight", "0.2"}),
       1,
       {"infeasible", "minimum position 0.3"}},
  };
  // No message names the library's classes or functions: the user called
  // none of them.
  const std::vector<std::string> internal{
      "PortfolioProblem", "::",        "setL2Penalty",   "setBounds",
      "addGroup",         "ewma_",     "read_estimates", "efficient_frontier",
      "solve:",           "max_sharpe"};
  // The same checks for each row of the table: status, a single line on stderr with the program's
  // name in front, the expected parts in it, and nothing on stdout.
  for (const ExitCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome run = kelvra(c.args);
    EXPECT_EQ(run.status, c.status) << run.err;
    const std::vector<std::string> errLines = lines_of(run.err);
    // Fatal because the first line is read next. One line also rules out usage text or a second
    // message after the first.
    ASSERT_EQ(errLines.size(), 1u) << run.err;  // one line, on stderr
    EXPECT_EQ(errLines[0].rfind("kelvra: ", 0), 0u) << errLines[0];
    for (const std::string& part : c.inMessage)
      EXPECT_NE(run.err.find(part), std::string::npos)
          << "'" << part << "' not in: " << run.err;
    // The library's exceptions name its functions; this shows that the program words its refusals
    // in terms of flags and files instead.
    for (const std::string& name : internal)
      EXPECT_EQ(run.err.find(name), std::string::npos)
          << "'" << name << "' in: " << run.err;
    // A script that reads stdout must not take an error for a result. None of these cases passes
    // --json, with which an infeasible problem does print an object.
    EXPECT_EQ(run.out, "");
  }
}

// A flag's number is spelled as a CSV cell spells one: every spelling of
// 0.5 here gives the library's answer for an L2 penalty of 0.5, and every
// other text is refused with the flag and the text named.
TEST_F(CliTest, NumbersAreSpelledAsInCsvCells) {
  pf::PortfolioProblem problem = sample_problem();
  // The penalty changes the objective's value, so a spelling read as some other number, such as 5
  // for 5e-1, would miss the expected value.
  problem.setL2Penalty(0.5);
  const pf::Result expected = pf::solve(problem, pf::Objective::min_variance());
  ASSERT_EQ(expected.status, pf::Status::optimal);
  for (const char* half : {"0.5", "+0.5", ".5", "5e-1", "0.5E+0", "00.50"}) {
    SCOPED_TRACE(half);
    const Outcome run = kelvra({"optimize", "--prices", kPrices, "--objective",
                                "min-variance", "--l2", half, "--json"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_LE(relative_error(JsonParser(run.out).document()["objective"].number,
                             expected.objective),
              kSameCall);
  }
  // Several of these are accepted by strtod in whole or in part: 0x1 is hexadecimal, 1e and 1e5x
  // begin with a number, a leading space is skipped and nan is a value. They show that the program
  // checks the spelling itself.
  for (const char* text : {"0x1", "1e", "+-1", " 1", "1 ", "0,5", "1/2", "",
                           "--1", "1e5x", "nan", "NaN"}) {
    // The quotes make leading and trailing spaces visible in a failure report.
    SCOPED_TRACE(std::string("'") + text + "'");
    const Outcome run = kelvra({"optimize", "--prices", kPrices, "--objective",
                                "min-variance", "--l2", text});
    EXPECT_EQ(run.status, 2);
    // The whole of stderr is compared, so the text is repeated to the user exactly as typed,
    // spaces included, and nothing follows it.
    EXPECT_EQ(run.err,
              std::string("kelvra: --l2 needs a decimal number, not '") + text +
                  "'\n");
  }
}

// With --json a script reads the outcome on stdout too: the status, the
// reason, and weights null, as NaN has no JSON spelling.
TEST_F(CliTest, JsonOfAnInfeasibleProblem) {
  // A return of 10, or 1000% a year, is beyond what the sample's assets can give with weights
  // between 0 and 1, so the problem has no solution.
  const Outcome run = kelvra({"optimize", "--prices", kPrices, "--objective",
                              "target-return", "--target", "10", "--json"});
  EXPECT_EQ(run.status, 1);
  // Parsed although the status is 1: the output must be a complete object on failure too. The
  // parser would accept a null for each weight but not a missing value.
  const Json json = JsonParser(run.out).document();
  EXPECT_EQ(json["status"].text, "infeasible");
  EXPECT_FALSE(json["message"].text.empty());
  for (const auto& [ticker, weight] : json["weights"].members)
    EXPECT_EQ(weight.type, Json::Type::null) << ticker;
}

// ---------------------------------------------------------------- help

// --version and version print the project's version as CMake states it, and
// the program's help says so.
TEST_F(CliTest, VersionIsTheProjectsVersion) {
  for (const char* spelling : {"--version", "version"}) {
    SCOPED_TRACE(spelling);
    const Outcome run = kelvra({spelling});
    EXPECT_EQ(run.status, 0) << run.err;
    // Exact, with the newline, so that a script can compare or cut the line. The version comes
    // from the build through a macro, and a release does not need a change here.
    EXPECT_EQ(run.out, std::string("kelvra ") + KELVRA_PROJECT_VERSION + "\n");
    EXPECT_EQ(run.err, "");
  }
  EXPECT_NE(kelvra({"--help"}).out.find("  kelvra --version\n"),
            std::string::npos);
}

TEST_F(CliTest, HelpListsEveryFlagWithItsDefault) {
  // Names without the leading dashes, which the loop below adds. These flags are shared by the
  // three subcommands, the constraints by optimize and frontier.
  const std::vector<std::string> inputs{
      "prices", "returns",       "mu",   "cov",      "assets", "log-returns",
      "mean",   "cov-estimator", "span", "frequency"};
  const std::vector<std::string> constraints{
      "min-weight", "max-weight", "bounds", "budget",    "group",
      "turnover",   "current",    "l2",     "risk-free", "solver"};
  // Takes its list by value and returns it with the input flags appended, so the shared list
  // itself stays unchanged between calls.
  auto with = [&inputs](std::vector<std::string> more) {
    more.insert(more.end(), inputs.begin(), inputs.end());
    return more;
  };
  std::vector<std::string> optimize =
      with({"objective", "risk-aversion", "target", "out", "json"});
  optimize.insert(optimize.end(), constraints.begin(), constraints.end());
  std::vector<std::string> frontier = with({"points", "out"});
  frontier.insert(frontier.end(), constraints.begin(), constraints.end());
  // The flags of estimate are all among those of optimize, and frontier adds just points, so this
  // is the union that the program's own help must show.
  std::vector<std::string> every = optimize;
  every.push_back("points");

  const std::vector<
      std::pair<std::vector<std::string>, std::vector<std::string>>>
      cases{{{"--help"}, every},
            {{"estimate", "--help"}, with({"out"})},
            {{"optimize", "--help"}, optimize},
            {{"frontier", "--prices", "x", "--help"}, frontier}};
  // In the last case the price file x does not exist; status 0 shows that --help is answered
  // before any input is opened.
  for (const auto& [args, flags] : cases) {
    SCOPED_TRACE(args[0]);
    const Outcome run = kelvra(args);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    for (const std::string& flag : flags) {
      // The space after the name keeps cov from matching cov-estimator, and the two in front make
      // it the start of an entry, not a mention inside another flag's text.
      const std::string shown = "  --" + flag + " ";
      const std::size_t at = run.out.find(shown);
      ASSERT_NE(at, std::string::npos) << "--" << flag << " missing";
      // The entry runs to the next flag or the end of its group.
      const std::size_t end =
          std::min(run.out.find("\n  --", at + 1), run.out.find("\n\n", at));
      // If one of the two ends is not found, npos is the larger and the other is used; if neither
      // is, the entry runs to the end of the text, since substr cuts an excessive length.
      const std::string line = run.out.substr(at, end - at);
      EXPECT_TRUE(line.find("(default") != std::string::npos ||
                  line.find("(required") != std::string::npos)
          << line;
    }
  }
  // A subcommand lists only its own flags.
  EXPECT_EQ(kelvra({"estimate", "--help"}).out.find("--objective"),
            std::string::npos);
}

// ---------------------------------------------------------------- --config

// A configuration file stands for the same flags on the command line: the
// same weights, the command line winning, lists for repeated flags, and the
// sections of other subcommands skipped.
TEST_F(CliTest, ConfigFileGivesTheSameRunAsItsFlags) {
  const fs::path config = scratch_ / "run.toml";
  // The keys above the first section apply to the run, as do those under [optimize]. The
  // [frontier] section holds a points value that frontier itself would refuse, so success shows
  // that it was skipped. The temporary stream closes the file at the end of the statement.
  std::ofstream(config) << "# a kept run\nprices = \"" << kPrices
                        << "\"\nmax-weight = 0.3\n"
                        << "group = [\"a=0:0.4:AA,AXP\", \"b=0.1:1:KO\"]\n"
                        << "[optimize]\nobjective = \"min-variance\"\n"
                        << "[frontier]\npoints = 1\n";
  const std::string byFile = (scratch_ / "by_file.csv").string();
  const std::string byFlags = (scratch_ / "by_flags.csv").string();
  ASSERT_EQ(kelvra({"optimize", "--config", config.string(), "--max-weight",
                    "0.2", "--group", "c=0:0.5:MSFT", "--out", byFile})
                .status,
            0);
  // The reference run spells out the merged result: weight 0.2 and the three groups in the order
  // file first, command line after.
  ASSERT_EQ(
      kelvra({"optimize", "--prices", kPrices, "--objective", "min-variance",
              "--max-weight", "0.2", "--group", "a=0:0.4:AA,AXP", "--group",
              "b=0.1:1:KO", "--group", "c=0:0.5:MSFT", "--out", byFlags})
          .status,
      0);
  // Compared as text, so even the last digit has to agree. An ignored or misread key would change
  // the constraints and with them the weights.
  EXPECT_EQ(read_file(byFile), read_file(byFlags));
}

TEST_F(CliTest, ConfigFileFaultsNameTheFileAndKey) {
  // Writes one configuration file and returns its path, which becomes the argument of --config in
  // the cases below.
  const auto config = [this](const char* name, const char* text) {
    std::ofstream(scratch_ / name) << text;
    return (scratch_ / name).string();
  };
  // ExitCase is used again, but args holds only the path. The faults range from the file itself
  // over its keys to a value that is refused as if it had been typed.
  const std::vector<ExitCase> cases{
      {"unknown_key", {config("a.toml", "nope = 1\n")}, 2, {"a.toml", "nope"}},
      {"switch_not_boolean",
       {config("b.toml", "json = 3\n")},
       2,
       {"b.toml", "json", "true or false"}},
      {"list_for_one_value",
       {config("c.toml", "max-weight = [\"0.1\", \"0.2\"]\n")},
       2,
       {"c.toml", "--max-weight takes one value"}},
      {"config_in_config",
       {config("d.toml", "config = \"d.toml\"\n")},
       2,
       {"d.toml", "config"}},
      {"missing_file",
       {(scratch_ / "none.toml").string()},
       2,
       {"none.toml", "cannot be opened"}},
      {"value_checked_as_on_the_command_line",
       {config("e.toml", "max-weight = \"0x10\"\n")},
       2,
       {"--max-weight"}},
  };
  for (const ExitCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A complete and valid command up to --config, which stands last so that the case's path
    // becomes its value. A refusal can then come only from the configuration file.
    std::vector<std::string> args{"optimize",    "--prices",     kPrices,
                                  "--objective", "min-variance", "--config"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const Outcome run = kelvra(args);
    EXPECT_EQ(run.status, c.status) << run.err;
    // The parts are looked for separately, so the message is free in its order as long as it names
    // the file or flag and says what is wrong.
    for (const std::string& part : c.inMessage)
      EXPECT_NE(run.err.find(part), std::string::npos) << run.err;
  }
}

}  // namespace
