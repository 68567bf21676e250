// The mean-variance portfolio with every weight capped at 1%, solved by
// ALGLIB's active-set QP solver on AlglibData's arrays.
//   alglib_portfolio [MU_CSV COV_CSV]    (default: the Synthetic120 sample)
// The cap needs at least 100 assets: with fewer, ALGLIB finds the box and the
// budget inconsistent (completion code -3).
#include <optimization.h>

#include <exception>
#include <iostream>
#include <string>

#include "kelvra/qpalglib.hpp"
#include "kelvra/utilities.hpp"

namespace {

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
    std::cout << "ALGLIB stopped with completion code "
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

}  // namespace

int main(int argc, char** argv) {
  if (argc != 1 && argc != 3) {
    std::cerr << "usage: alglib_portfolio [MU_CSV COV_CSV]\n";
    return 2;
  }
  const std::string sample = KELVRA_DATA_DIR "/Synthetic120/";
  try {
    return argc > 2 ? solve(argv[1], argv[2])
                    : solve(sample + "mu.csv", sample + "cov.csv");
  } catch (const std::exception& e) {
    std::cerr << e.what() << "\n";
  } catch (const alglib::ap_error& e) {
    std::cerr << "ALGLIB: " << e.msg << "\n";
  }
  return 1;
}
