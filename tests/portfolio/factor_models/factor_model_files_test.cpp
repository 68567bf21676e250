// The factor-model folder: every double back as itself, k = 0, the layout
// the core's CSV reader takes, and each fault of a hand-written folder
// named by its file (and line, where there is one).
#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <cmath>
#include <filesystem>
#include <kelvra/portfolio/factor_models/factor_model_files.hpp>
#include <kelvra/portfolio/market_data/table.hpp>
#include <kelvra/utilities.hpp>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/temporary_folder.hpp"

namespace {

namespace pf = kelvra::portfolio;
using kelvra::testing::TemporaryFolder;

// Doubles that print badly: thirds, subnormals, the extremes, −0.
pf::FactorEstimates awkward_estimates(Eigen::Index n, Eigen::Index k) {
  // The seed is fixed so a failing run can be repeated; b, a, d and mu draw from one stream in
  // that order, so moving a loop changes all later values.
  std::mt19937 rng(17);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  Eigen::MatrixXd b(n, k);
  // The exponent cycles from −3 to 3, so i = 0 is scaled by 0.001 and i = 6 by 1000; the division
  // by 3 leaves values with no short decimal form.
  for (Eigen::Index i = 0; i < b.size(); ++i)
    b.data()[i] = u(rng) / 3.0 * std::pow(10.0, static_cast<int>(i % 7) - 3);
  // With k = 0 the matrix is empty and data() must not be indexed; with n = 6 and k ≥ 1 the three
  // land on assets 0 to 2 of the first factor.
  if (b.size() > 2) {
    b.data()[0] = std::numeric_limits<double>::denorm_min();
    b.data()[1] = -0.0;
    b.data()[2] = std::numeric_limits<double>::max() / 1e10;
  }
  Eigen::MatrixXd a(k, k);
  for (Eigen::Index i = 0; i < a.size(); ++i) a.data()[i] = u(rng);
  // A matrix times its own transpose is positive semi-definite, which FactorModel demands of the
  // factor covariance.
  const Eigen::MatrixXd f = a * a.transpose() / 7.0;
  Eigen::VectorXd d(n);
  // 1 + u lies in [0, 2), so the variances run from 0 to about 6.7e-5; the model would refuse a
  // negative one.
  for (Eigen::Index i = 0; i < n; ++i) d(i) = (1.0 + u(rng)) / 3e4;
  pf::Estimates means;
  means.mu.resize(n);
  for (Eigen::Index i = 0; i < n; ++i) {
    means.mu(i) = u(rng) / 9.0;
    means.names.push_back("T" + std::to_string(i) + (i % 2 ? ".L" : ""));
  }
  return {means, pf::FactorModel(b, f, d)};
}

TEST(FactorModelFiles, ReadBackEveryDoubleAsItself) {
  for (const Eigen::Index k :
       {Eigen::Index{3}, Eigen::Index{1}, Eigen::Index{0}}) {
    SCOPED_TRACE(k);
    const TemporaryFolder folder("kelvra-factor-files");
    // Nothing here makes nested or model, so the writer has to create the folders on the way.
    const std::string dir = (folder.path() / "nested" / "model").string();
    const pf::FactorEstimates written = awkward_estimates(6, k);
    pf::write_factor_estimates(dir, written);
    const pf::FactorEstimates read = pf::read_factor_estimates(dir);
    EXPECT_EQ(read.means.names, written.means.names);
    // Compared exactly, with no tolerance: printing fewer than the 17 significant digits a double
    // may need would fail here.
    EXPECT_EQ(read.means.mu, written.means.mu);
    EXPECT_EQ(read.model.loadings(), written.model.loadings());
    EXPECT_EQ(read.model.factorCovariance(), written.model.factorCovariance());
    EXPECT_EQ(read.model.specificVariance(), written.model.specificVariance());
    // At k = 0 the loadings hold no numbers, yet the count of 6 assets has to come back.
    EXPECT_EQ(read.model.assets(), 6);
    EXPECT_EQ(read.model.factors(), k);
  }
}

// loadings.csv is n lines of k numbers, as the core's reader takes them.
TEST(FactorModelFiles, LoadingsReadByTheCoresReader) {
  const TemporaryFolder folder("kelvra-factor-files");
  const std::string dir = folder.path().string();
  const pf::FactorEstimates written = awkward_estimates(5, 2);
  pf::write_factor_estimates(dir, written);
  const std::vector<double> flat = kelvra::io::read_csv(dir + "/loadings.csv");
  ASSERT_EQ(flat.size(), 10u);
  // The reader returns one flat vector, row after row, while Eigen stores by column: asset 3's
  // loading on factor 1 is flat[2 * 3 + 1] = flat[7].
  for (Eigen::Index i = 0; i < 5; ++i)
    for (Eigen::Index j = 0; j < 2; ++j)
      EXPECT_EQ(flat[static_cast<std::size_t>(2 * i + j)],
                written.model.loadings()(i, j));
  EXPECT_EQ(kelvra::io::read_csv(dir + "/specific_var.csv").size(), 5u);
}

TEST(FactorModelFiles, NamesAssetsByNumberWithoutAnAssetsFile) {
  const TemporaryFolder folder("kelvra-factor-files");
  const std::string dir = folder.path().string();
  folder.write("loadings.csv", "0.1\n0.2\n");
  folder.write("factor_cov.csv", "0.04\n");
  folder.write("specific_var.csv", "0.01\n0.02\n");
  folder.write("mu.csv", "0.05\n0.07\n");
  const pf::FactorEstimates read = pf::read_factor_estimates(dir);
  EXPECT_EQ(read.means.names, (std::vector<std::string>{"asset1", "asset2"}));
  Eigen::Matrix2d sigma;
  // BFBᵀ + D by hand, with B = (0.1, 0.2) and F = 0.04: 0.1² · 0.04 = 0.0004, 0.1 · 0.2 · 0.04 =
  // 0.0008, 0.2² · 0.04 = 0.0016, and the specific variances on the diagonal.
  sigma << 0.0004 + 0.01, 0.0008, 0.0008, 0.0016 + 0.02;
  // Doubles near 0.02 lie about 3.5e-18 apart, so this leaves room for a few roundings.
  EXPECT_LT((read.model.dense() - sigma).cwiseAbs().maxCoeff(), 1e-17);
}

struct Fault {
  const char* name;
  const char* loadings;
  const char* factorCov;
  const char* specific;
  const char* mu;
  const char* message;  // a part of what(), DIR for the folder
};

TEST(FactorModelFiles, NameTheFileOfEveryFault) {
  // The messages show which file sets which size: three loadings lines are held against two
  // specific variances, and an empty factor_cov.csv means k = 0, so a single number on a loadings
  // line is already one too many.
  const std::vector<Fault> faults{
      {"a loadings line short", "0.1,0.2\n0.3\n", "1,0\n0,1\n", "1\n1\n",
       "0\n0\n", "DIR/loadings.csv:2: 1 number, expected 2"},
      {"a word for a number", "0.1,0.2\n0.3,x\n", "1,0\n0,1\n", "1\n1\n",
       "0\n0\n", "DIR/loadings.csv:2: field 2: not a number"},
      {"factor_cov not square", "0.1,0.2\n0.3,0.4\n", "1,0\n", "1\n1\n",
       "0\n0\n", "DIR/factor_cov.csv holds 1 line of 2 numbers, expected 2"},
      {"loadings for another n", "0.1\n0.2\n0.3\n", "1\n", "1\n1\n", "0\n0\n",
       "DIR/loadings.csv holds 3 lines, expected 2"},
      {"two numbers on a specific line", "0.1\n0.2\n", "1\n", "1,2\n1\n",
       "0\n0\n", "DIR/specific_var.csv:1: 2 numbers, expected 1"},
      {"no specific variances", "", "", "\n", "0\n",
       "DIR/specific_var.csv: holds no numbers"},
      {"a negative specific variance", "0.1\n0.2\n", "1\n", "1\n-1\n", "0\n0\n",
       "DIR: specific variance"},
      {"an indefinite F", "0.1,0\n0.2,0\n", "1,2\n2,1\n", "1\n1\n", "0\n0\n",
       "DIR: "},
      {"an infinite loading", "0.1\ninf\n", "1\n", "1\n1\n", "0\n0\n",
       "DIR/loadings.csv:2: field 1: not a finite number"},
      {"mu of another n", "0.1\n0.2\n", "1\n", "1\n1\n", "0\n0\n0\n",
       "DIR/mu.csv holds 3 numbers, expected 2"},
      {"loadings with k = 0", "0.1\n0.2\n", "", "1\n1\n", "0\n0\n",
       "DIR/loadings.csv:1: 1 number, expected 0"},
  };
  for (const Fault& fault : faults) {
    SCOPED_TRACE(fault.name);
    const TemporaryFolder folder("kelvra-factor-files");
    folder.write("loadings.csv", fault.loadings);
    folder.write("factor_cov.csv", fault.factorCov);
    folder.write("specific_var.csv", fault.specific);
    folder.write("mu.csv", fault.mu);
    std::string message = fault.message;
    // Each message needs its DIR: without one, find gives npos and replace throws
    // std::out_of_range outside the try below.
    message.replace(message.find("DIR"), 3, folder.path().string());
    try {
      pf::read_factor_estimates(folder.path().string());
      ADD_FAILURE() << "no error";
    } catch (const std::exception& e) {
      EXPECT_NE(std::string(e.what()).find(message), std::string::npos)
          << e.what();
    }
  }
}

TEST(FactorModelFiles, AMissingFileIsATableErrorNamingIt) {
  const TemporaryFolder folder("kelvra-factor-files");
  folder.write("factor_cov.csv", "1\n");
  folder.write("specific_var.csv", "1\n");
  // mu.csv is absent as well, but the error must name loadings.csv; an exception of another type
  // escapes the catch and fails the test.
  try {
    pf::read_factor_model(folder.path().string());
    ADD_FAILURE() << "no error";
  } catch (const pf::TableError& e) {
    EXPECT_EQ(e.file(), (folder.path() / "loadings.csv").string());
  }
}

}  // namespace
