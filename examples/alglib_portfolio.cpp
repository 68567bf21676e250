// The mean-variance portfolio with every weight capped at 1%, solved by
// ALGLIB's active-set QP solver on AlglibData's arrays.
//
// usage: alglib_portfolio [--mu FILE] [--cov FILE]
//
// Defaults: the Synthetic120 sample. The cap needs at least 100 assets: with
// fewer, ALGLIB finds the box and the budget inconsistent (completion code
// -3). Exits with 2 for bad options, 1 when the inputs cannot be read or
// ALGLIB finds no optimum.
#include <optimization.h>

#include <iostream>
#include <stdexcept>
#include <string>

#include "examples/portfolio_inputs.hpp"
#include "kelvra/qpalglib.hpp"
#include "kelvra/utilities.hpp"

namespace {

namespace ex = kelvra::examples;

const char* const kUsage =
    "usage: alglib_portfolio [--mu FILE] [--cov FILE]\n"
    "Solves min (50/2) x'Sx - mu'x subject to sum(x) = 1 and 0 <= x <= 0.01\n"
    "with ALGLIB's active-set QP solver (needs at least 100 assets).\n"
    "Defaults: data/Synthetic120/{mu,cov}.csv.\n";

struct Options {
  std::string mu = KELVRA_DATA_DIR "/Synthetic120/mu.csv";
  std::string cov = KELVRA_DATA_DIR "/Synthetic120/cov.csv";
};

// Throws std::invalid_argument for an unknown flag or a missing value.
Options parse_options(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; i += 2) {
    const std::string flag = argv[i];
    if (i + 1 >= argc) throw std::invalid_argument(flag + " needs a value");
    if (flag == "--mu") {
      o.mu = argv[i + 1];
    } else if (flag == "--cov") {
      o.cov = argv[i + 1];
    } else {
      throw std::invalid_argument("unknown option " + flag);
    }
  }
  return o;
}

// Daily returns: with this weight on risk the caps do not all bind.
constexpr double kRiskAversion = 50.0;

int solve(const std::string& muFile, const std::string& covFile) {
  // [snippet:alglib]
  const kelvra::AlglibData data(kelvra::io::read_csv(muFile),
                                kelvra::io::read_csv(covFile), kRiskAversion);
  const alglib::real_1d_array start = data.x0();
  alglib::minqpstate state;
  alglib::minqpcreate(start.length(), state);
  alglib::minqpsetquadraticterm(state, data.a());
  alglib::minqpsetlinearterm(state, data.b());
  alglib::minqpsetlc(state, data.c(), data.ct());
  alglib::minqpsetbc(state, data.bndl(), data.bndu());
  alglib::minqpsetscale(state, data.scale());
  alglib::minqpsetstartingpoint(state, start);
  alglib::minqpsetalgobleic(state, 0.0, 0.0, 1e-9, 0);
  alglib::minqpoptimize(state);

  alglib::real_1d_array x;
  alglib::minqpreport report;
  alglib::minqpresults(state, x, report);
  // [snippet:end]
  if (report.terminationtype <= 0) {
    std::cerr << "ALGLIB stopped with completion code "
              << report.terminationtype << " for " << x.length() << " assets\n";
    return 1;
  }
  // [snippet:helpers]
  std::cout << x.length() << " assets, completion code "
            << report.terminationtype << "\n"
            << "min weight " << kelvra::min(x) << "\n"
            << "max weight " << kelvra::max(x) << "\n"
            << "sum of weights " << kelvra::sum(x) << "\n";
  // [snippet:end]
  return 0;
}

// ALGLIB reports its own failures as alglib::ap_error, which is not a
// std::exception: turned into a message here.
int run(const Options& o) {
  try {
    return solve(o.mu, o.cov);
  } catch (const alglib::ap_error& e) {
    std::cerr << "alglib_portfolio: ALGLIB: " << e.msg << '\n';
    return 1;
  }
}

}  // namespace

int main(int argc, char** argv) {
  return ex::run_main("alglib_portfolio", kUsage, argc, argv, parse_options,
                      run);
}
