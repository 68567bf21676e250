// How the kelvra program reads --prices and --returns: dates newest first,
// files without a label column, tickers it refuses, missing prices, and
// inputs that are not plain files (standard input, FIFOs, devices).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/stat.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <future>
#include <kelvra/portfolio/market_data/estimates.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/program_run.hpp"
#include "tests/support/temporary_folder.hpp"

namespace {

namespace pf = kelvra::portfolio;
namespace fs = std::filesystem;

// Means and variances of a few returns each, worked by hand: a few
// roundings of numbers near 0.1.
constexpr double kHandTolerance = 1e-14;

// Binary mode keeps every byte as written, so callers can compare outputs exactly. A file that
// cannot be opened reads as "".
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

using kelvra::testing::Outcome;

// Runs the program with `args`, standard input from `input` (else
// /dev/null), stdout and stderr into files in `scratch`.
Outcome run_kelvra(const std::vector<std::string>& args,
                   const fs::path& scratch, const std::string& input = "") {
  kelvra::testing::ProgramRun run;
  run.args = args;
  if (!input.empty()) run.input = input;
  return kelvra::testing::run_program(KELVRA_CLI, run, scratch);
}

// Six days of three assets, oldest first, and the same rows in other orders.
const std::vector<std::string> kRows{
    "2024-01-01,100,50,20",     "2024-01-02,101,49,20.5",
    "2024-01-03,99.5,50.5,21",  "2024-01-04,102,51,20.8",
    "2024-01-05,103,50.2,21.4", "2024-01-08,104.5,52,21.1"};

std::string table_text(const std::vector<std::size_t>& order,
                       const char* end = "\n") {
  std::string text = std::string("date,A,B,C") + end;
  for (const std::size_t r : order) text += kRows[r] + end;
  return text;
}

// GoogleTest builds a new fixture for each test, so each has its own temporary folder, and names
// such as "ordered" or "gap.csv" can recur between tests.
class CliInputsTest : public ::testing::Test {
 protected:
  std::string file(const std::string& name, const std::string& text) {
    return folder_.write(name, text);
  }

  // `kelvra estimate` on `args` into a folder of its own; the mu.csv and
  // cov.csv it writes, one after the other, or "" when it fails.
  std::string estimate(const std::string& name, std::vector<std::string> args,
                       Outcome& run, const std::string& input = "") {
    // `name` must differ between runs of one test whose outputs are both wanted, since it is the
    // output folder.
    const fs::path dir = scratch_ / name;
    args.insert(args.begin(), "estimate");
    args.insert(args.end(), {"--out", dir.string()});
    run = run_kelvra(args, scratch_, input);
    // The caller has to look at run.status as well: "" only says that there is nothing to compare.
    if (run.status != 0) return "";
    return read_file(dir / "mu.csv") + read_file(dir / "cov.csv");
  }

  // Declared before scratch_ because members are initialised in declaration order and scratch_
  // takes its path from here.
  kelvra::testing::TemporaryFolder folder_{"kelvra-cli-inputs"};
  const fs::path scratch_ = folder_.path();
};

TEST_F(CliInputsTest, DatesNewestFirstGiveTheEstimatesOfTheFileOldestFirst) {
  Outcome run{};
  const std::string ordered = estimate(
      "ordered",
      {"--prices", file("ordered.csv", table_text({0, 1, 2, 3, 4, 5}))}, run);
  // Stops here on failure: `ordered` would be "", and later runs that failed too would then match
  // it.
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  const std::string reversedPath =
      file("reversed.csv", table_text({5, 4, 3, 2, 1, 0}));
  // Compares the text of both files, so a difference in any printed digit fails, not just one
  // beyond a tolerance.
  EXPECT_EQ(estimate("reversed", {"--prices", reversedPath}, run), ordered);
  EXPECT_EQ(run.err, "kelvra: " + reversedPath +
                         ": the dates run newest first; the rows are used "
                         "oldest first\n");
  // Old Mac line ends read as the same table.
  EXPECT_EQ(estimate("cr",
                     {"--prices",
                      file("cr.csv", table_text({0, 1, 2, 3, 4, 5}, "\r"))},
                     run),
            ordered);
  // Standard input, named "-".
  EXPECT_EQ(estimate("stdin", {"--prices", "-"}, run,
                     file("stdin.csv", table_text({0, 1, 2, 3, 4, 5}))),
            ordered);
}

TEST_F(CliInputsTest, RefusesInputsItWouldReadWrong) {
  const std::string zeroPrice =
      file("zero.csv",
           "date,A,B\n2024-01-01,1,2\n2024-01-02,1.5,0\n2024-01-03,1,2\n");
  const struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string input;    // standard input's file, or ""
    std::string message;  // stderr, PATH for the first file argument
  } cases[] = {
      {"shuffled",
       {"--prices", file("shuffled.csv", table_text({0, 2, 1, 3, 4, 5}))},
       "",
       "kelvra: PATH:4: column date: date out of order after 2024-01-03 at "
       "PATH:3: the dates must run oldest first or newest first (text "
       "\"2024-01-02\")\n"},
      {"repeated date",
       {"--returns", file("repeated.csv", table_text({0, 1, 1, 2}))},
       "",
       "kelvra: PATH:4: column date: date repeated from PATH:3 (text "
       "\"2024-01-02\")\n"},
      {"no label column",
       {"--prices", file("unlabelled.csv", "A,B,C\n1,2,3\n2,3,4\n3,4,5\n")},
       "",
       "kelvra: PATH: the first column \"A\" holds only numbers: is it a value "
       "column in a file without a label column? A file without a label "
       "column needs --labels none.\n"},
      {"control character",
       {"--prices", file("control.csv", "date,A,\"B\tC\"\n2024-01-01,1,2\n")},
       "",
       "kelvra: PATH:1: field 3: column name with a control character or "
       "bytes that are not UTF-8 (text \"B\\x09C\")\n"},
      {"not a number",
       {"--prices", file("typo.csv",
                         "date,A,SII\n2024-01-01,1,2\n\n"
                         "2024-01-02,1,1O2.5\n")},
       "",
       "kelvra: PATH:4: column SII: not a number (text \"1O2.5\")\n"},
      {"zero price",
       {"--prices", zeroPrice},
       "",
       "kelvra: PATH:3: column B: price 0 is not positive and finite\n"},
      {"gap too long",
       {"--prices",
        file("gap.csv",
             "date,A,B\n2024-01-01,1,2\n2024-01-02,,2\n"
             "2024-01-03,,2.5\n2024-01-04,1,2\n"),
        "--missing", "ffill", "--max-gap", "1"},
       "",
       "kelvra: PATH:3: column A: 2 prices missing in a row, to PATH:4, more "
       "than the 1 that may be filled forward\n"},
      {"device",
       {"--prices", "/dev/zero"},
       "",
       "kelvra: /dev/zero: line 1 is longer than the limit of 16 MiB; "
       "--max-line-mb raises it\n"},
      {"long line",
       {"--returns",
        file("long.csv",
             "date,A\n2024-01-01," + std::string(1 << 20, '1') + "\n"),
        "--max-line-mb", "1"},
       "",
       "kelvra: PATH: line 2 is longer than the limit of 1 MiB; "
       "--max-line-mb raises it\n"},
      {"large file",
       {"--returns", file("large.csv", "date,A\n" + std::string(3 << 20, '\n')),
        "--max-input-mb", "2"},
       "",
       "kelvra: PATH: is larger than the limit of 2 MiB; --max-input-mb "
       "raises it\n"},
      {"fifo without writer",
       {"--prices", "FIFO"},
       "",
       "kelvra: PATH: no header row: the file is blank\n"},
      {"stdin ragged",
       {"--prices", "-"},
       file("ragged.csv", "date,A,B\n2024-01-01,1,2\n2024-01-02,1\n"),
       "kelvra: standard input:3: 2 fields, the header has 3 (text "
       "\"2024-01-02,1\")\n"},
  };
  // Nobody opens this FIFO for writing, so the program must report blank input instead of waiting
  // for a writer.
  const std::string fifo = (scratch_ / "fifo.csv").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    // Comes before the message is filled in, so that PATH becomes the FIFO's real path.
    if (args[1] == "FIFO") args[1] = fifo;
    std::string message = c.message;
    // A message can name the file twice, as the shuffled case does, so this repeats until no PATH
    // is left. It ends only if the path put in does not itself contain PATH.
    for (std::size_t at; (at = message.find("PATH")) != std::string::npos;)
      message.replace(at, 4, args[1]);
    Outcome run{};
    // The returned text is not needed; the exit status and the exact stderr decide each case.
    estimate(c.name, args, run, c.input);
    EXPECT_EQ(run.status, 2) << c.name;
    EXPECT_EQ(run.err, message) << c.name;
  }
}

TEST_F(CliInputsTest, AFileWithoutALabelColumnReadsWithLabelsNone) {
  Outcome run{};
  const std::string dir = (scratch_ / "none").string();
  estimate("none",
           {"--prices", file("plain.csv", "A,B,C\n1,2,3\n2,3,4\n3,4.5,5\n"),
            "--labels", "none", "--frequency", "1"},
           run);
  ASSERT_EQ(run.status, 0) << run.err;
  const pf::Estimates estimates = pf::read_estimates(
      dir + "/mu.csv", dir + "/cov.csv", dir + "/assets.txt");
  // Must hold before the means are indexed: it fixes both the number of assets and their order.
  ASSERT_EQ(estimates.names, (std::vector<std::string>{"A", "B", "C"}));
  // A: 1 → 2 → 3 returns 1 and 0.5; B: 0.5, 0.5; C: 1/3, 0.25.
  EXPECT_NEAR(estimates.mu(0), 0.75, kHandTolerance);
  EXPECT_NEAR(estimates.mu(1), 0.5, kHandTolerance);
  // C runs 3, 4, 5, so its mean return is (1/3 + 1/4) / 2 = 7/24.
  EXPECT_NEAR(estimates.mu(2), (1.0 / 3 + 0.25) / 2, kHandTolerance);
}

TEST_F(CliInputsTest, FillsAMissingPriceForwardWhenAskedTo) {
  // A is missing twice, for two different outcomes. On 2024-01-01 there is no earlier price to
  // carry, so the row is left out; on 2024-01-03 the 100 of the day before is carried forward.
  const std::string path =
      file("gap.csv",
           "date,A,B\n2024-01-01,,40\n2024-01-02,100,50\n2024-01-03,,55\n"
           "2024-01-04,110,60.5\n2024-01-05,121,66.55\n");
  Outcome run{};
  const std::string dir = (scratch_ / "ffill").string();
  estimate("ffill",
           {"--prices", path, "--missing", "ffill", "--frequency", "1"}, run);
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "kelvra: " + path +
                         ": 1 rows with a missing price left out\n"
                         "kelvra: " +
                         path +
                         ": 1 rows with a missing price filled forward from "
                         "the row before\n");
  const pf::Estimates estimates = pf::read_estimates(
      dir + "/mu.csv", dir + "/cov.csv", dir + "/assets.txt");
  // From 2024-01-02: A 100, 100, 110, 121 returns 0, 0.1, 0.1; B 50, 55,
  // 60.5, 66.55 returns 0.1 three times.
  EXPECT_NEAR(estimates.mu(0), 0.2 / 3, kHandTolerance);
  EXPECT_NEAR(estimates.mu(1), 0.1, kHandTolerance);
  // Sample variance of A's returns: mean 1/15, deviations -1/15, 1/30, 1/30.
  const double a = 1.0 / 15, b = 1.0 / 30;
  // Three returns give a divisor of 2: (1/225 + 2/900) / 2 = 1/300.
  EXPECT_NEAR(estimates.sigma(0, 0), (a * a + 2 * b * b) / 2, kHandTolerance);

  // Flag pairs that do not go together: a gap limit without forward filling, and price filling
  // asked for on returns. Only the exit status is checked.
  for (const std::vector<std::string>& wrong :
       {std::vector<std::string>{"--prices", path, "--max-gap", "3"},
        std::vector<std::string>{"--returns", path, "--missing", "ffill"}}) {
    estimate("wrong", wrong, run);
    EXPECT_EQ(run.status, 2) << run.err;
  }
}

TEST_F(CliInputsTest, ReadsAFifoWithAWriter) {
  const std::string fifo = (scratch_ / "prices.fifo").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // 152 bytes, little enough for the FIFO to hold, so the write below finishes before the program
  // has started reading.
  const std::string text = table_text({0, 1, 2, 3, 4, 5});
  Outcome run{};
  const std::string ordered =
      estimate("ordered", {"--prices", file("ordered.csv", text)}, run);
  ASSERT_EQ(run.status, 0) << run.err;
  // The rows wait in the FIFO behind a writer that stays open until the
  // program has read them all, so neither side can miss the other; the
  // program must not inherit the writer, or it never sees the end.
  const int both = ::open(fifo.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(both, 0);
  ASSERT_EQ(::write(both, text.data(), text.size()),
            static_cast<ssize_t>(text.size()));
  // Opened while `both` is still open: a write-only open waits for a reader, and `both` counts as
  // one. Once `both` is closed, this descriptor alone keeps the waiting bytes alive until the
  // program opens the FIFO.
  const int writer = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(writer, 0);
  ::close(both);
  Outcome fromFifo{};
  // Needs a thread of its own, as estimate returns only when the program ends, and the program
  // ends only after this thread closes the writer. A deferred launch would not start until
  // result.get().
  std::future<std::string> result = std::async(std::launch::async, [&] {
    return estimate("fifo", {"--prices", fifo}, fromFifo);
  });
  // FIONREAD gives the bytes still unread. They were all written before this loop, so 0 means the
  // program has taken them, and closing the writer then gives it the end of input.
  for (int unread = 1; unread > 0;) {
    ASSERT_EQ(::ioctl(writer, FIONREAD, &unread), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ::close(writer);
  // get() waits for the run to end, so fromFifo is complete by the time its stderr is printed.
  EXPECT_EQ(result.get(), ordered) << fromFifo.err;
}

TEST_F(CliInputsTest, TickersWithQuotesAndCommasStayValidJson) {
  std::string text = table_text({0, 1, 2, 3, 4, 5});
  text.replace(0, text.find('\n'),
               "date,\"Alpha, Inc.\",\"say \"\"hi\"\" \\\",\"caf\xC3\xA9\"");
  const std::string path = file("names.csv", text);
  const Outcome run = run_kelvra(
      {"optimize", "--prices", path, "--objective", "min-variance", "--json"},
      scratch_);
  ASSERT_EQ(run.status, 0) << run.err;
  // In JSON the inner quotes and the backslash gain a backslash each, while the comma and the
  // UTF-8 bytes must come through unchanged.
  for (const char* name :
       {"\"Alpha, Inc.\"", "\"say \\\"hi\\\" \\\\\"", "\"caf\xC3\xA9\""})
    EXPECT_NE(run.out.find(name), std::string::npos) << name << run.out;
}

}  // namespace
