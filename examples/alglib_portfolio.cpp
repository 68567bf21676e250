// The mean-variance portfolio with every weight capped at 1%, solved by
// ALGLIB's active-set QP solver on the core's AlglibData arrays.
//
// usage: alglib_portfolio [DIR]   (DIR/mu.csv, DIR/cov.csv; data/Synthetic120)
//
// The cap needs at least 100 assets: with fewer, ALGLIB finds the box and
// the budget inconsistent (completion code -3).
#include <optimization.h>

#include <iostream>
#include <string>

#include "examples/example_main.hpp"
#include "kelvra/qpalglib.hpp"
#include "kelvra/utilities.hpp"

namespace {

const char* const kUsage =
    "usage: alglib_portfolio [DIR]\n"
    "Solves min (50/2) x'Sx - mu'x subject to sum(x) = 1 and 0 <= x <= 0.01\n"
    "with ALGLIB's active-set QP solver (needs at least 100 assets), for\n"
    "DIR/mu.csv and DIR/cov.csv (default: data/Synthetic120).\n";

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
int run(const std::string& dir) {
  try {
    return solve(dir + "/mu.csv", dir + "/cov.csv");
  } catch (const alglib::ap_error& e) {
    std::cerr << "alglib_portfolio: ALGLIB: " << e.msg << '\n';
    return 1;
  }
}

}  // namespace

int main(int argc, char** argv) {
  return kelvra::examples::example_main("alglib_portfolio", kUsage,
                                        "Synthetic120", argc, argv, run);
}
