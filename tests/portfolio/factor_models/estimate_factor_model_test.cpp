// estimate_factor_model against a principal-component model worked here
// from the dense sample covariance and Eigen's own eigen-decomposition, on
// both of its paths (fewer periods than assets, and more), its floor, its
// refusals and the annualised model of a table.
#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <cmath>
#include <kelvra/portfolio/factor_models/estimate_factor_model.hpp>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

namespace pf = kelvra::portfolio;

// T periods of n assets driven by 3 planted factors of distinct strength
// and noise: eigenvalues well apart, so that each eigenvector is defined.
Eigen::MatrixXd planted_returns(Eigen::Index t, Eigen::Index n, unsigned seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<double> normal(0.0, 1.0);
  const auto draw = [&](Eigen::Index rows, Eigen::Index cols) {
    Eigen::MatrixXd m(rows, cols);
    for (Eigen::Index j = 0; j < cols; ++j)
      for (Eigen::Index i = 0; i < rows; ++i) m(i, j) = normal(rng);
    return m;
  };
  const Eigen::Vector3d strength(0.03, 0.015, 0.008);
  const Eigen::MatrixXd factors = draw(t, 3) * strength.asDiagonal();
  Eigen::MatrixXd r = factors * draw(3, n) + 0.004 * draw(t, n);
  r.array() += 5e-4;
  return r;
}

// The reference: S from its definition, Eigen's eigenvectors of S, signs
// by the documented rule, the residual diagonal floored.
struct Reference {
  Eigen::MatrixXd loadings;
  Eigen::VectorXd specific;
  Eigen::MatrixXd sigma;  // S
};

Reference reference_model(const Eigen::MatrixXd& r, Eigen::Index k) {
  const Eigen::Index t = r.rows(), n = r.cols();
  Eigen::MatrixXd s = Eigen::MatrixXd::Zero(n, n);
  for (Eigen::Index a = 0; a < n; ++a)
    for (Eigen::Index b = 0; b < n; ++b) {
      const double ma = r.col(a).mean(), mb = r.col(b).mean();
      for (Eigen::Index p = 0; p < t; ++p)
        s(a, b) += (r(p, a) - ma) * (r(p, b) - mb);
      s(a, b) /= static_cast<double>(t - 1);
    }
  const Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> eig(s);
  Reference ref;
  ref.sigma = s;
  ref.loadings.resize(n, k);
  for (Eigen::Index c = 0; c < k; ++c) {
    // Eigen sorts ascending: the largest is last.
    const Eigen::Index at = n - 1 - c;
    Eigen::VectorXd v = eig.eigenvectors().col(at) *
                        std::sqrt(std::max(eig.eigenvalues()(at), 0.0));
    Eigen::Index big = 0;
    v.cwiseAbs().maxCoeff(&big);
    if (v(big) < 0) v = -v;
    ref.loadings.col(c) = v;
  }
  const double floor = pf::kSpecificVarianceFloor * s.diagonal().minCoeff();
  ref.specific =
      (s.diagonal() - ref.loadings.rowwise().squaredNorm()).cwiseMax(floor);
  return ref;
}

struct Shape {
  const char* name;
  Eigen::Index periods, assets, factors;
};

TEST(EstimateFactorModel, MatchesTheEigenDecompositionOfTheSampleCovariance) {
  const std::vector<Shape> shapes{
      {"fewer periods than assets (the Gram path)", 40, 90, 3},
      {"more periods than assets (the covariance path)", 120, 25, 3},
      {"as many periods as assets", 30, 30, 2},
      {"one factor", 50, 70, 1},
      {"a factor past the planted ones", 60, 40, 5},
  };
  for (const Shape& shape : shapes) {
    SCOPED_TRACE(shape.name);
    const Eigen::MatrixXd r = planted_returns(shape.periods, shape.assets, 7);
    const Reference ref = reference_model(r, shape.factors);
    const pf::FactorModel model = pf::estimate_factor_model(r, shape.factors);
    ASSERT_EQ(model.assets(), shape.assets);
    ASSERT_EQ(model.factors(), shape.factors);
    EXPECT_EQ(model.factorCovariance(),
              Eigen::MatrixXd::Identity(shape.factors, shape.factors));
    // Both decompositions are backward stable: agreement to a few hundred
    // roundings of the largest loading, the eigenvalues being well apart.
    const double scale = ref.loadings.cwiseAbs().maxCoeff();
    EXPECT_LT((model.loadings() - ref.loadings).cwiseAbs().maxCoeff(),
              1e-9 * scale);
    const double variance = ref.sigma.diagonal().maxCoeff();
    EXPECT_LT((model.specificVariance() - ref.specific).cwiseAbs().maxCoeff(),
              1e-9 * variance);
  }
}

TEST(EstimateFactorModel, NoFactorsLeaveTheSampleVariances) {
  const Eigen::MatrixXd r = planted_returns(20, 15, 3);
  const Reference ref = reference_model(r, 0);
  const pf::FactorModel model = pf::estimate_factor_model(r, 0);
  EXPECT_EQ(model.factors(), 0);
  EXPECT_LT(
      (model.specificVariance() - ref.sigma.diagonal()).cwiseAbs().maxCoeff(),
      1e-14);
}

// With k = T − 1 the components explain every variance: D is the floor, and
// Σ = BBᵀ + D is positive definite with its smallest eigenvalue at least it.
TEST(EstimateFactorModel, AllComponentsLeaveTheFloorAndADefiniteSigma) {
  const Eigen::MatrixXd r = planted_returns(12, 30, 5);
  const pf::FactorModel model = pf::estimate_factor_model(r, 11);
  const Reference ref = reference_model(r, 0);
  const double floor =
      pf::kSpecificVarianceFloor * ref.sigma.diagonal().minCoeff();
  for (Eigen::Index i = 0; i < model.assets(); ++i)
    EXPECT_NEAR(model.specificVariance()(i), floor, 1e-12 * floor) << i;
  const Eigen::MatrixXd sigma = model.dense();
  EXPECT_LT((sigma - ref.sigma).cwiseAbs().maxCoeff(),
            floor + 1e-12 * ref.sigma.diagonal().maxCoeff());
  const double smallest =
      Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd>(sigma).eigenvalues()(0);
  EXPECT_GT(smallest, 0.99 * floor);
}

TEST(EstimateFactorModel, RefusesWhatItCannotEstimate) {
  const Eigen::MatrixXd r = planted_returns(10, 6, 1);
  Eigen::MatrixXd withNaN = r;
  withNaN(3, 2) = std::numeric_limits<double>::quiet_NaN();
  const struct Case {
    const char* name;
    Eigen::MatrixXd returns;
    Eigen::Index k;
    const char* reason;
  } cases[] = {
      {"negative k", r, -1, "-1 factors, expected 0 to 5"},
      {"k = n", r, 6, "6 factors, expected 0 to 5"},
      {"k = T", planted_returns(4, 9, 1), 4, "4 factors, expected 0 to 3"},
      {"one period", r.topRows(1), 0, "1 periods, at least 2"},
      {"no asset", Eigen::MatrixXd(5, 0), 0, "no assets"},
      {"a NaN", withNaN, 1, "not finite"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      pf::estimate_factor_model(c.returns, c.k);
      ADD_FAILURE() << "no error";
    } catch (const std::invalid_argument& e) {
      EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos)
          << e.what();
    }
  }
}

pf::Table table_of(const Eigen::MatrixXd& r) {
  pf::Table table;
  table.values = r;
  for (Eigen::Index j = 0; j < r.cols(); ++j)
    table.columns.push_back("A" + std::to_string(j));
  return table;
}

// A table's model is the per-period model of its complete rows, B times
// √N and D times N, beside the arithmetic mean times N.
TEST(EstimateFactorModel, ATableGivesTheAnnualisedModelOfItsCompleteRows) {
  const Eigen::MatrixXd r = planted_returns(30, 50, 11);
  Eigen::MatrixXd withGap(31, 50);
  withGap << r.topRows(10),
      Eigen::RowVectorXd::Constant(50,
                                   std::numeric_limits<double>::quiet_NaN()),
      r.bottomRows(20);
  const double n = 252;
  const pf::FactorEstimates e =
      pf::estimate_factor_model(table_of(withGap), 3, n);
  const Reference ref = reference_model(r, 3);
  EXPECT_EQ(e.means.droppedRows, 1u);
  EXPECT_EQ(e.means.periods, 30u);
  EXPECT_EQ(e.means.names.size(), 50u);
  EXPECT_EQ(e.means.sigma.size(), 0);
  EXPECT_LT(
      (e.means.mu - n * r.colwise().mean().transpose()).cwiseAbs().maxCoeff(),
      1e-14);
  const double scale = std::sqrt(n) * ref.loadings.cwiseAbs().maxCoeff();
  EXPECT_LT(
      (e.model.loadings() - std::sqrt(n) * ref.loadings).cwiseAbs().maxCoeff(),
      1e-9 * scale);
  EXPECT_LT(
      (e.model.specificVariance() - n * ref.specific).cwiseAbs().maxCoeff(),
      1e-9 * n * ref.sigma.diagonal().maxCoeff());
}

TEST(EstimateFactorModel, ATableRefusesAnotherCovarianceEstimator) {
  pf::EstimateOptions options;
  options.covariance = pf::CovarianceEstimator::ledoit_wolf;
  EXPECT_THROW(pf::estimate_factor_model(table_of(planted_returns(10, 5, 2)), 1,
                                         252, options),
               std::invalid_argument);
}

}  // namespace
