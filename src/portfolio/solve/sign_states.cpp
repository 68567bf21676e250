#include "portfolio/solve/sign_states.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <utility>

namespace kelvra::portfolio::detail {
namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();
// A weight this close to its centre (relative) is held there: both paths of
// the engine report a bound they hold exactly, so this only spares an
// iterate left a rounding away.
constexpr double kAtCentre = 1e-12;
// A multiplier beyond the price by less than this share of the gradient's
// scale flips nothing: the measure's stationarity tolerance is 1000 times
// wider, and a flip on rounding could only cycle.
constexpr double kFlipSlack = 1e-9;
// The centre guess is made only where at most 1/kFreeShare of the weights
// would be left free.
constexpr Eigen::Index kFreeShare = 2;

Eigen::VectorXd sign_vector(const Signs& signs) {
  Eigen::VectorXd s(static_cast<Eigen::Index>(signs.size()));
  for (std::size_t i = 0; i < signs.size(); ++i)
    s[static_cast<Eigen::Index>(i)] = signs[i];
  return s;
}

// What the weights' stationarity leaves to asset i's own constraints (h:
// the gradient without t less the other rows' terms) and the price of its
// absolute value (π: t's cost less the other rows' terms), at the signed
// program's answer x with its row multipliers y.
struct Prices {
  Eigen::VectorXd held;   // h
  Eigen::VectorXd price;  // π, clipped at 0
  double scale;           // of the gradient, for the flip's slack
};

Prices prices_at(const CompactProgram& program, const Eigen::VectorXd& x,
                 const Eigen::VectorXd& y) {
  const qp::QuadraticProgram& w = program.weights;
  const Eigen::VectorXd gradient = w.Q * x + w.c;
  Prices p{gradient - w.A.transpose() * y,
           (program.auxiliaryCost - program.auxiliaryRows.transpose() * y)
               .cwiseMax(0.0),
           0};
  p.scale = std::max({gradient.lpNorm<Eigen::Infinity>(),
                      w.c.lpNorm<Eigen::Infinity>(),
                      program.auxiliaryCost.lpNorm<Eigen::Infinity>(), 1e-300});
  return p;
}

bool at_centre(double x, double centre) {
  return std::abs(x - centre) <= kAtCentre * (1 + std::abs(centre));
}

// The sign asset i needs when held at its centre: the side its multiplier
// pushes to when that exceeds the price and the bounds leave room there,
// else the one it has.
signed char sign_needed(double h, double price, double slack, double lower,
                        double upper, double centre, signed char sign) {
  if (h > price + slack && centre > lower) return -1;
  if (h < -price - slack && centre < upper) return 1;
  return sign;
}

// The settled answer in the program's variables: t = |x − centre|, the other
// rows' multipliers as the signed program's, each pair's as its asset's
// side needs (the price on the binding row of a moved asset, the part of h
// within ±π for one held at its centre, on the row of its side).
BackendResult program_answer(const CompactProgram& program,
                             const Prices& prices, BackendResult signedAnswer) {
  const Eigen::VectorXd& centre = program.centre;
  const Eigen::Index n = centre.size();
  const Eigen::Index m = program.weights.rowCount();
  const Eigen::VectorXd x = signedAnswer.x;
  BackendResult out = std::move(signedAnswer);
  out.x.resize(2 * n);
  out.x.head(n) = x;
  out.x.tail(n) = (x - centre).cwiseAbs();
  Eigen::VectorXd y = Eigen::VectorXd::Zero(m + 2 * n);
  for (Eigen::Index k = 0; k < m; ++k)
    y[k < program.pairs ? k : k + 2 * n] = out.rowMultipliers[k];
  for (Eigen::Index i = 0; i < n; ++i) {
    const Eigen::Index below = program.pairs + 2 * i;  // xᵢ − tᵢ ≤ centreᵢ
    const double p = prices.price[i];
    if (at_centre(x[i], centre[i])) {
      const double r = std::clamp(prices.held[i], -p, p);
      y[below] = -std::max(-r, 0.0);
      y[below + 1] = std::max(r, 0.0);
    } else if (x[i] > centre[i]) {
      y[below] = -p;
    } else {
      y[below + 1] = p;
    }
  }
  out.rowMultipliers = std::move(y);
  return out;
}

// gᵢ − ν at the centre: the gradient of the weights' part less its median,
// a guess at the budget's multiplier.
Eigen::VectorXd lean_at_centre(const CompactProgram& program) {
  const Eigen::Index n = program.centre.size();
  const Eigen::VectorXd gradient =
      program.weights.Q * program.centre + program.weights.c;
  std::vector<double> sorted(gradient.data(), gradient.data() + n);
  const auto middle = sorted.begin() + n / 2;
  std::nth_element(sorted.begin(), middle, sorted.end());
  return (gradient.array() - *middle).matrix();
}

// A row of the absolute values alone (Σσx ≤ L, Σt ≤ τ), which the centre
// guess holds at its limit.
bool held_row(const CompactProgram& program, Eigen::Index r) {
  return program.weights.A.row(r).isZero(0.0) &&
         !program.auxiliaryRows.row(r).isZero(0.0) &&
         std::isfinite(program.weights.rowUpper[r]);
}

}  // namespace

qp::QuadraticProgram signed_program(const CompactProgram& program,
                                    const Signs& signs) {
  const qp::QuadraticProgram& w = program.weights;
  const Eigen::Index n = w.variableCount();
  const Eigen::VectorXd s = sign_vector(signs);
  qp::QuadraticProgram out;
  out.Q = w.Q;
  out.c = w.c + s.cwiseProduct(program.auxiliaryCost);
  out.A = w.A + program.auxiliaryRows * s.asDiagonal();
  const Eigen::VectorXd shifts =
      program.auxiliaryRows * s.cwiseProduct(program.centre);
  out.rowLower = w.rowLower + shifts;
  out.rowUpper = w.rowUpper + shifts;
  out.lower = w.lower;
  out.upper = w.upper;
  for (Eigen::Index i = 0; i < n; ++i) {
    const double c = program.centre[i];
    if (s[i] >= 0) out.lower[i] = std::max(out.lower[i], c);
    if (s[i] <= 0) out.upper[i] = std::min(out.upper[i], c);
  }
  return out;
}

qp::QuadraticProgram program_without_absolute_values(
    const CompactProgram& program) {
  const qp::QuadraticProgram& w = program.weights;
  std::vector<Eigen::Index> rows;
  for (Eigen::Index r = 0; r < w.rowCount(); ++r)
    if (!w.A.row(r).isZero(0.0)) rows.push_back(r);
  const auto m = static_cast<Eigen::Index>(rows.size());
  qp::QuadraticProgram out;
  out.Q = w.Q;
  out.c = w.c;
  out.A.resize(m, w.variableCount());
  out.rowLower.resize(m);
  out.rowUpper.resize(m);
  for (Eigen::Index k = 0; k < m; ++k) {
    const Eigen::Index r = rows[static_cast<std::size_t>(k)];
    out.A.row(k) = w.A.row(r);
    out.rowLower[k] = w.rowLower[r];
    out.rowUpper[k] = w.rowUpper[r];
  }
  out.lower = w.lower;
  out.upper = w.upper;
  return out;
}

Signs signs_of_moves(const CompactProgram& program,
                     const Eigen::VectorXd& moves) {
  const Eigen::Index n = program.centre.size();
  Signs signs(static_cast<std::size_t>(n));
  for (Eigen::Index i = 0; i < n; ++i) {
    const double c = program.centre[i];
    const bool roomBelow = program.weights.lower[i] < c;
    const bool roomAbove = program.weights.upper[i] > c;
    signed char sign = moves[i] < 0 ? -1 : 1;
    if (!roomAbove) sign = roomBelow ? -1 : 0;
    if (!roomBelow && roomAbove) sign = 1;
    signs[static_cast<std::size_t>(i)] = sign;
  }
  return signs;
}

Signs leaning_signs(const CompactProgram& program) {
  return signs_of_moves(program, -lean_at_centre(program));
}

qp::ActiveSet centre_guess(const CompactProgram& program, const Signs& signs) {
  const qp::QuadraticProgram& w = program.weights;
  const Eigen::Index n = program.centre.size();
  // Free: the weights whose push at the centre beats their price where the
  // objective prices them (costs), and at least the fewest weights that
  // hold the budget (row 0) at the largest bound, or a held row's limit at
  // the largest move from the centre, and one more.
  const double largest =
      std::max(w.upper.cwiseAbs().maxCoeff(), w.lower.cwiseAbs().maxCoeff());
  double fewest = std::isfinite(largest) && largest > 0 && w.rowCount() > 0
                      ? std::ceil(std::abs(w.rowUpper[0]) / largest) + 1
                      : static_cast<double>(n);
  const double move =
      ((w.upper - program.centre).cwiseMax(program.centre - w.lower))
          .maxCoeff();
  for (Eigen::Index r = 0; r < w.rowCount(); ++r)
    if (held_row(program, r) && std::isfinite(move) && move > 0)
      fewest = std::max(fewest, std::ceil(w.rowUpper[r] / move) + 1);
  const Eigen::VectorXd push = lean_at_centre(program).cwiseAbs();
  const Eigen::Index pushed =
      (program.auxiliaryCost.array() > 0).any()
          ? (push.array() > program.auxiliaryCost.array()).count()
          : 0;
  const auto free = static_cast<Eigen::Index>(std::min(
      std::max(fewest, static_cast<double>(pushed)), static_cast<double>(n)));
  // Where most weights move, the path from the guess cost twice the
  // interior point's time (costs of 5e-6 to 2e-4 at n = 250): no guess.
  if (free > n / kFreeShare) return {};
  std::vector<Eigen::Index> order(static_cast<std::size_t>(n));
  std::iota(order.begin(), order.end(), Eigen::Index{0});
  std::partial_sort(
      order.begin(), order.begin() + free, order.end(),
      [&](Eigen::Index a, Eigen::Index b) { return push[a] > push[b]; });
  qp::ActiveSet out;
  for (signed char s : signs)
    out.bounds.push_back(s < 0 ? qp::ActiveSide::upper : qp::ActiveSide::lower);
  for (Eigen::Index k = 0; k < free; ++k)
    out.bounds[static_cast<std::size_t>(order[static_cast<std::size_t>(k)])] =
        qp::ActiveSide::none;
  // Held at its limit, such a row prices the held weights' multipliers,
  // which without it would let go of half of them at once.
  for (Eigen::Index r = 0; r < w.rowCount(); ++r)
    out.rows.push_back(held_row(program, r) ? qp::ActiveSide::upper
                                            : qp::ActiveSide::none);
  return out;
}

std::optional<SettledSigns> settle_signs(
    const CompactProgram& program, Signs signs,
    const std::function<BackendResult(qp::QuadraticProgram)>& solve,
    int maxRounds) {
  const Eigen::VectorXd& centre = program.centre;
  const Eigen::Index n = centre.size();
  const Eigen::Index m = program.weights.rowCount();
  int iterations = 0;
  Eigen::VectorXd last;
  for (int round = 1; round <= maxRounds; ++round) {
    BackendResult answer = solve(signed_program(program, signs));
    iterations += answer.iterations;
    if (answer.status != Status::optimal || answer.x.size() != n ||
        !answer.x.allFinite() || answer.rowMultipliers.size() != m)
      return std::nullopt;
    const Prices prices = prices_at(program, answer.x, answer.rowMultipliers);
    const double slack = kFlipSlack * prices.scale;
    // Where the weights did not move, the rows' multipliers were not
    // unique (every weight held, say, leaves the budget's free): all the
    // flips they ask for may only swap one such answer for another, so the
    // one asked for most strongly goes alone.
    const bool stalled = last.size() == n && last == answer.x;
    bool flipped = false;
    Eigen::Index strongest = -1;
    double largest = -kInfinity;
    Signs next = signs;
    for (Eigen::Index i = 0; i < n; ++i) {
      if (!at_centre(answer.x[i], centre[i])) continue;
      const auto k = static_cast<std::size_t>(i);
      next[k] = sign_needed(prices.held[i], prices.price[i], slack,
                            program.weights.lower[i], program.weights.upper[i],
                            centre[i], signs[k]);
      if (next[k] == signs[k]) continue;
      flipped = true;
      const double excess = std::abs(prices.held[i]) - prices.price[i];
      if (excess > largest) {
        largest = excess;
        strongest = i;
      }
    }
    last = answer.x;
    if (flipped && stalled) {
      const auto k = static_cast<std::size_t>(strongest);
      signs[k] = next[k];
    } else {
      signs = std::move(next);
    }
    if (flipped) continue;
    answer.iterations = iterations;
    BackendResult signedAnswer = answer;
    return SettledSigns{program_answer(program, prices, std::move(answer)),
                        round, std::move(signs), std::move(signedAnswer)};
  }
  return std::nullopt;
}

}  // namespace kelvra::portfolio::detail
