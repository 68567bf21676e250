// The efficient frontier of a portfolio: solves the mean-variance problem
// with Ipopt for a log-spaced sweep of risk aversions λ and writes
// frontier.csv, then draws frontier.png with gnuplot.
//
// usage: efficient_frontier [--mu FILE] [--cov FILE] [--points N]
//                           [--lambda-min L] [--lambda-max L]
//                           [--lower L[,L...]] [--upper U[,U...]] [--out DIR]
//
// Defaults: the sample data, 40 points, the λ range that default_lambda_range
// derives from the data (from the highest-return asset to the
// minimum-variance portfolio), long-only bounds 0 ≤ xᵢ ≤ 1, the current
// directory. A bound is one value for every asset or a list of one value per
// asset. Tickers come from an assets.txt beside mu.csv when it has one line
// per asset.
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <kelvra/ipopt_settings.hpp>
#include <kelvra/utilities.hpp>
#include <optional>
#include <string>
#include <vector>

#include "examples/frontier.hpp"
#include "examples/portfolio_inputs.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
namespace ex = kelvra::examples;

struct Options {
  std::string mu = ex::kSampleMu;
  std::string cov = ex::kSampleCov;
  int points = 40;
  double lambdaMin = 0.0;  // 0: from the data
  double lambdaMax = 0.0;
  std::vector<double> lower{0.0};
  std::vector<double> upper{1.0};
  fs::path out = ".";
};

const char* const kUsage =
    "usage: efficient_frontier [--mu FILE] [--cov FILE] [--points N]\n"
    "                          [--lambda-min L] [--lambda-max L]\n"
    "                          [--lower L[,L...]] [--upper U[,U...]] [--out "
    "DIR]\n"
    "Defaults: data/DowJones30/{mu,cov}.csv, 40 points, the lambda range from\n"
    "the data, bounds 0 and 1, the current directory. A bound is one value "
    "for\n"
    "every asset or one value per asset.\n";

// A finite positive number spelled by the whole text; throws
// std::invalid_argument naming the flag otherwise.
double parse_positive(const std::string& flag, const std::string& text) {
  const std::optional<double> value = ex::whole_number(text);
  if (!value || !std::isfinite(*value) || *value <= 0)
    throw std::invalid_argument(flag + " needs a positive number, not '" +
                                text + "'");
  return *value;
}

// Throws std::invalid_argument for an unknown flag, a missing or malformed
// value, or values out of range.
Options parse_options(int argc, char** argv) {
  constexpr double kMostPoints = 100000;
  Options o;
  for (int i = 1; i < argc; i += 2) {
    const std::string flag = argv[i];
    if (i + 1 >= argc) throw std::invalid_argument(flag + " needs a value");
    const std::string value = argv[i + 1];
    if (flag == "--mu") {
      o.mu = value;
    } else if (flag == "--cov") {
      o.cov = value;
    } else if (flag == "--out") {
      o.out = value;
    } else if (flag == "--points") {
      const double count = parse_positive(flag, value);
      if (count != std::floor(count) || count > kMostPoints)
        throw std::invalid_argument(
            "--points needs a whole number up to "
            "100000, not '" +
            value + "'");
      o.points = static_cast<int>(count);
    } else if (flag == "--lambda-min") {
      o.lambdaMin = parse_positive(flag, value);
    } else if (flag == "--lambda-max") {
      o.lambdaMax = parse_positive(flag, value);
    } else if (flag == "--lower") {
      o.lower = ex::parse_list(flag, value);
    } else if (flag == "--upper") {
      o.upper = ex::parse_list(flag, value);
    } else {
      throw std::invalid_argument("unknown option " + flag);
    }
  }
  if (o.lambdaMin > 0 && o.lambdaMax > 0 && o.lambdaMin > o.lambdaMax)
    throw std::invalid_argument("--lambda-min is above --lambda-max");
  return o;
}

void write_frontier(const fs::path& file,
                    const std::vector<ex::FrontierPoint>& points,
                    const std::vector<std::string>& names) {
  std::ofstream out(file);
  out << "lambda,expected_return,volatility,objective,status";
  for (const std::string& name : names) out << ',' << name;
  out << '\n';
  out.precision(17);
  for (const ex::FrontierPoint& p : points) {
    out << p.lambda << ',' << p.expectedReturn << ',' << p.volatility << ','
        << p.objective << ',' << kelvra::status_name(p.status);
    for (double w : p.weights) out << ',' << w;
    out << '\n';
  }
  if (!out) throw std::runtime_error("cannot write " + file.string());
}

// Each asset on its own: ticker, μᵢ and √Σᵢᵢ, for the labelled dots.
void write_assets(const fs::path& file, const std::vector<double>& mu,
                  const std::vector<double>& sigma,
                  const std::vector<std::string>& names) {
  std::ofstream out(file);
  out << "ticker,expected_return,volatility\n";
  out.precision(17);
  const std::size_t n = mu.size();
  for (std::size_t i = 0; i < n; ++i)
    out << names[i] << ',' << mu[i] << ',' << std::sqrt(sigma[i * n + i])
        << '\n';
  if (!out) throw std::runtime_error("cannot write " + file.string());
}

// The plot reads every path and the title from its arguments (ARG1…ARG4),
// so nothing the user typed is ever parsed as gnuplot commands.
const char* const kPlotScript =
    R"gp(# gnuplot -c frontier.gp FRONTIER_CSV ASSETS_CSV OUTPUT_PNG TITLE
set terminal pngcairo size 1000,700 font "sans,11" noenhanced
set output ARG3
set datafile separator ","
set title ARG4
set xlabel "Volatility: daily standard deviation of return (%)"
set ylabel "Expected return: daily mean (%)"
set grid
set key top left
# Only the portfolios the solver found draw the frontier.
solved(x) = strcol(5) eq "Solve_Succeeded" ? x : NaN
plot ARG1 skip 1 using (solved($3*100)):($2*100) with linespoints lw 2 pt 7 ps 0.7 \
       lc rgb "#1f5fa8" title "efficient frontier", \
     ARG2 skip 1 using ($3*100):($2*100) with points pt 7 ps 1.1 \
       lc rgb "#b03a2e" title "single assets", \
     ARG2 skip 1 using ($3*100):($2*100):1 with labels left offset 0.7,0.3 \
       font ",9" notitle
)gp";

enum class Plot { Drawn, NoGnuplot, Failed };

// Runs gnuplot in `dir` without a shell, so the arguments reach it as they
// are; says why when it is missing or fails.
Plot run_gnuplot(const fs::path& dir, const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const std::string& a : args)
    argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  pid_t pid = 0;
  const int error =
      posix_spawn_file_actions_addchdir_np(&actions, dir.c_str()) != 0
          ? ENOMEM
          : posix_spawnp(&pid, "gnuplot", &actions, nullptr, argv.data(),
                         environ);
  posix_spawn_file_actions_destroy(&actions);
  if (error == ENOENT) {
    std::cerr << "gnuplot is not installed (Debian: gnuplot-nox), so no "
                 "picture was drawn\n";
    return Plot::NoGnuplot;
  }
  if (error != 0) {
    std::cerr << "cannot run gnuplot: " << std::strerror(error) << '\n';
    return Plot::Failed;
  }
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) ||
      WEXITSTATUS(status) != 0) {
    std::cerr << "gnuplot failed, so no picture was drawn\n";
    return Plot::Failed;
  }
  return Plot::Drawn;
}

// Writes the plot script beside the data and runs it there on plain file
// names, as a path starting with '<' or '|' would be a command to gnuplot.
// False when gnuplot is there but the picture could not be drawn.
bool draw(const fs::path& dir, const std::string& title) {
  const fs::path script = dir / "frontier.gp";
  const fs::path png = dir / "frontier.png";
  if (!(std::ofstream(script) << kPlotScript))
    throw std::runtime_error("cannot write " + script.string());
  const Plot plot =
      run_gnuplot(dir, {"gnuplot", "-c", "frontier.gp", "frontier.csv",
                        "frontier_assets.csv", "frontier.png", title});
  if (plot == Plot::Drawn) std::cout << "wrote " << png.string() << '\n';
  return plot != Plot::Failed;
}

int run(const Options& o) {
  // [snippet:read_csv]
  // A vector comes back as n values, a matrix as its rows laid end to end.
  const std::vector<double> mu = kelvra::io::read_csv(o.mu);
  const std::vector<double> sigma = kelvra::io::read_csv(o.cov);
  if (mu.empty() || sigma.size() != mu.size() * mu.size()) {
    std::cerr << o.cov << " holds " << sigma.size() << " values, but "
              << mu.size() << " returns need " << mu.size() * mu.size() << '\n';
    return 1;
  }
  // [snippet:end]
  const Eigen::VectorXd lower = ex::per_asset("--lower", o.lower, mu.size());
  const Eigen::VectorXd upper = ex::per_asset("--upper", o.upper, mu.size());
  ex::LambdaRange range{o.lambdaMin, o.lambdaMax};
  if (range.low == 0 || range.high == 0) {
    const ex::LambdaRange derived = ex::default_lambda_range(mu, sigma);
    if (range.low == 0) range.low = derived.low;
    if (range.high == 0) range.high = derived.high;
  }
  if (range.low > range.high) {
    std::cerr << "empty range: lambda from " << range.low << " to "
              << range.high << '\n';
    return 1;
  }
  // [snippet:frontier]
  // One application serves every solve; each λ gets its own problem object.
  Ipopt::SmartPtr<Ipopt::IpoptApplication> app =
      kelvra::make_portfolio_solver();
  const std::vector<ex::FrontierPoint> points = ex::solve_frontier(
      *app, mu, sigma, ex::log_spaced(range.high, range.low, o.points), lower,
      upper);
  // [snippet:end]

  fs::create_directories(o.out);
  const std::vector<std::string> names = ex::tickers(o.mu, mu.size());
  write_frontier(o.out / "frontier.csv", points, names);
  write_assets(o.out / "frontier_assets.csv", mu, sigma, names);
  std::cout << "wrote " << (o.out / "frontier.csv").string() << ": "
            << points.size() << " portfolios, lambda from " << range.high
            << " down to " << range.low << '\n';
  int failed = 0;
  for (const ex::FrontierPoint& p : points)
    if (p.status != Ipopt::Solve_Succeeded) {
      std::cerr << "lambda " << p.lambda << ": "
                << kelvra::status_name(p.status) << '\n';
      ++failed;
    }
  const std::string data = fs::path(o.mu).parent_path().filename().string();
  const bool drawn =
      draw(o.out, "Efficient frontier of " + (data.empty() ? "" : data + ", ") +
                      std::to_string(mu.size()) + " assets");
  return failed == 0 && drawn ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  return ex::run_main("efficient_frontier", kUsage, argc, argv, parse_options,
                      run);
}
