// The semi-definiteness check of PortfolioProblem factors an exactly
// symmetric Σ in its own storage: Σ must come out of the constructor as it
// went in, and the verdict must be the eigenvalues' (checked here against
// Eigen's eigensolver, with the constructor's tolerance −1e-10 · max Σii).
#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <cmath>
#include <kelvra/portfolio/problem/problem.hpp>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using kelvra::portfolio::PortfolioProblem;

std::vector<std::string> names(Eigen::Index n) {
  std::vector<std::string> out;
  for (Eigen::Index i = 0; i < n; ++i) out.push_back("A" + std::to_string(i));
  return out;
}

// BBᵀ + diag(d) with k columns of B: semi-definite, and singular when d = 0
// and k < n. Exactly symmetric: each entry computed once and mirrored.
Eigen::MatrixXd factor_covariance(Eigen::Index n, Eigen::Index k,
                                  double specific, unsigned seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<double> loading(0.0, 0.01);
  Eigen::MatrixXd b(n, k);
  for (Eigen::Index i = 0; i < b.size(); ++i) b.data()[i] = loading(rng);
  Eigen::MatrixXd sigma(n, n);
  for (Eigen::Index j = 0; j < n; ++j)
    for (Eigen::Index i = j; i < n; ++i)
      sigma(i, j) = sigma(j, i) = b.row(i).dot(b.row(j));
  sigma.diagonal().array() += specific;
  return sigma;
}

bool same_values(const Eigen::MatrixXd& a, const Eigen::MatrixXd& b) {
  return a.rows() == b.rows() && a.cols() == b.cols() &&
         (a.array() == b.array()).all();
}

struct Case {
  std::string name;
  Eigen::MatrixXd sigma;
};

std::vector<Case> cases() {
  std::vector<Case> out;
  // Eigen's factorisation below 40 assets, LAPACK's above.
  out.push_back({"definite, 12 assets", factor_covariance(12, 3, 1e-4, 1)});
  out.push_back({"definite, 300 assets", factor_covariance(300, 5, 1e-4, 2)});
  out.push_back({"singular, 80 assets", factor_covariance(80, 5, 0.0, 3)});
  // Symmetric to rounding only: checked on a copy.
  out.push_back({"asymmetric to rounding", factor_covariance(60, 4, 1e-4, 4)});
  out.back().sigma(7, 2) *= 1.0 + 1e-15;
  // Indefinite: one eigenvalue well below the tolerance.
  out.push_back({"indefinite, 12 assets", factor_covariance(12, 3, 1e-4, 5)});
  out.back().sigma(0, 0) = -1e-3;
  out.push_back({"indefinite, 200 assets", factor_covariance(200, 5, 1e-4, 6)});
  out.back().sigma(150, 150) = -1e-3;
  return out;
}

TEST(PsdCheck, KeepsSigmaAndAgreesWithTheEigenvalues) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    const Eigen::Index n = c.sigma.rows();
    const Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> eigen(
        0.5 * (c.sigma + c.sigma.transpose()), Eigen::EigenvaluesOnly);
    const double floor = -1e-10 * c.sigma.diagonal().cwiseAbs().maxCoeff();
    // The eigensolver's own rounding, n·ε·|λmax|, decides no case here.
    const bool psd = eigen.eigenvalues()[0] >= floor;
    if (!psd) {
      try {
        PortfolioProblem(names(n), Eigen::VectorXd::Zero(n), c.sigma);
        ADD_FAILURE() << "an indefinite sigma was accepted";
      } catch (const std::invalid_argument& e) {
        EXPECT_NE(std::string(e.what()).find(
                      "sigma is not positive semi-definite: smallest "
                      "eigenvalue"),
                  std::string::npos)
            << e.what();
      }
      continue;
    }
    const PortfolioProblem problem(names(n), Eigen::VectorXd::Zero(n), c.sigma);
    EXPECT_TRUE(same_values(problem.sigma(), c.sigma));
  }
}

}  // namespace
