#include "portfolio/solve/multiplier_search.hpp"

#include <cmath>
#include <utility>

namespace kelvra::portfolio::detail {
namespace {

// Bracketing steps multiply η by 4; 40 of them span 1e±24 around the start.
constexpr double kBracketFactor = 4;
constexpr int kBracketSteps = 40;
constexpr int kSearchSteps = 100;
// The bracket, in log η, below which the solver's answers no longer tell
// its ends apart: an active-set solver stops anywhere within its own
// accuracy, and BLEIC's volatility wanders by 1e-8 between neighbouring η.
constexpr double kNarrowestBracket = 1e-14;

}  // namespace

MultiplierSearch search_multiplier(
    const std::function<MultiplierPoint(double)>& at, double startLogEta,
    double accuracy) {
  using Ending = MultiplierSearch::Ending;
  const auto ends = [&](const MultiplierPoint& p) {
    return p.answer.status != Status::optimal || !std::isfinite(p.excess) ||
           std::abs(p.excess) <= accuracy;
  };
  const auto ended = [](Ending ending, MultiplierPoint low,
                        MultiplierPoint high) {
    return MultiplierSearch{ending, std::move(low), std::move(high)};
  };

  MultiplierPoint high = at(startLogEta);
  if (ends(high)) return ended(Ending::at_point, high, high);
  MultiplierPoint low = high;
  const double step = std::log(kBracketFactor);
  for (int k = 0; k < kBracketSteps && high.excess > 0; ++k) {
    low = std::move(high);
    high = at(low.logEta + step);
    if (ends(high)) return ended(Ending::at_point, high, high);
  }
  for (int k = 0; k < kBracketSteps && low.excess < 0; ++k) {
    high = std::move(low);
    low = at(high.logEta - step);
    if (ends(low)) return ended(Ending::at_point, low, low);
  }
  if (low.excess < 0) return ended(Ending::below_everywhere, low, high);
  if (high.excess > 0) return ended(Ending::above_everywhere, low, high);
  // Regula falsi with the Illinois halving, falling back to bisection when
  // the secant point crowds an end of the bracket.
  double lowWeight = 1, highWeight = 1;
  for (int k = 0; k < kSearchSteps; ++k) {
    const double a = low.excess * lowWeight, b = high.excess * highWeight;
    double t = low.logEta + (high.logEta - low.logEta) * a / (a - b);
    const double width = high.logEta - low.logEta;
    if (!(t > low.logEta + 0.01 * width && t < high.logEta - 0.01 * width))
      t = low.logEta + width / 2;
    MultiplierPoint mid = at(t);
    if (ends(mid)) return ended(Ending::at_point, mid, mid);
    if (width < kNarrowestBracket)
      return ended(Ending::bracket_closed, std::move(low), std::move(high));
    if (mid.excess > 0) {
      low = std::move(mid);
      lowWeight = 1;
      highWeight /= 2;
    } else {
      high = std::move(mid);
      highWeight = 1;
      lowWeight /= 2;
    }
  }
  return ended(Ending::steps_ran_out, std::move(low), std::move(high));
}

// With e = x_high − offset and d = x_low − x_high, the measure along the mix
// is eᵀΣe + 2θdᵀΣe + θ²dᵀΣd = cap², solved in the form without cancellation.
BackendResult mix_to_cap(const PortfolioProblem& problem,
                         const BackendResult& low, const BackendResult& high,
                         const Eigen::VectorXd& offset, double cap) {
  const Eigen::Index n = problem.size();
  const Eigen::VectorXd d = low.x - high.x;
  const Eigen::VectorXd e = high.x.head(n) - offset;
  const Eigen::VectorXd sigmaE = problem.covarianceTimes(e);
  const double a = problem.variance(d.head(n));
  const double b = d.head(n).dot(sigmaE);
  const double c = e.dot(sigmaE) - cap * cap;
  const double theta = -c / (b + std::sqrt(b * b - a * c));
  BackendResult mixed = theta < 0.5 ? high : low;
  mixed.x = high.x + theta * d;
  return mixed;
}

}  // namespace kelvra::portfolio::detail
