// Whole shares against every allocation enumerated on small cases, and the
// guarantees that hold at any size: the capital is never overspent and the
// distance is at most Σ lot·price (the floors of the targets are within it).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <kelvra/portfolio/allocation/whole_shares.hpp>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/portfolio_data.hpp"

namespace {

namespace pf = kelvra::portfolio;
using pf::Status;

// Builds an order whose assets are named S0, S1 and so on by position; the refusal test looks for
// those names in messages. The three vectors must have the same length, since names are counted
// from the weights alone.
pf::WholeShareOrder order_of(std::vector<double> weights,
                             std::vector<double> prices,
                             std::vector<std::int64_t> lots, double capital) {
  pf::WholeShareOrder order;
  for (std::size_t i = 0; i < weights.size(); ++i)
    order.names.push_back("S" + std::to_string(i));
  // The map only views the by-value vector, which dies on return, so the assignment has to copy
  // the numbers into the order.
  order.weights = Eigen::Map<Eigen::VectorXd>(
      weights.data(), static_cast<Eigen::Index>(weights.size()));
  order.prices = Eigen::Map<Eigen::VectorXd>(
      prices.data(), static_cast<Eigen::Index>(prices.size()));
  order.lots = std::move(lots);
  order.capital = capital;
  return order;
}

// The least distance over every count of lots each asset's price allows
// within the capital, by recursion over the assets.
double enumerated_distance(const pf::WholeShareOrder& o) {
  const std::size_t n = o.names.size();
  double best = std::numeric_limits<double>::infinity();
  std::vector<std::int64_t> lots(n, 0);
  // A lambda cannot name itself, so it receives itself as self. Each level fixes the lots of asset
  // i and passes on the money spent and the distance so far; the work multiplies with each asset,
  // which keeps this to small cases.
  const auto visit = [&](const auto& self, std::size_t i, double spent,
                         double distance) -> void {
    if (i == n) {
      best = std::min(best, distance);
      return;
    }
    const auto k = static_cast<Eigen::Index>(i);
    const double cost = static_cast<double>(o.lots[i]) * o.prices[k];
    // A slightly negative weight counts as a target of zero, as in expect_consistent.
    const double target = std::max(o.weights[k], 0.0) * o.capital;
    // Zero lots always fit, so each asset has at least one branch and best ends finite. The loop
    // stops only because cost is positive.
    for (std::int64_t m = 0; spent + static_cast<double>(m) * cost <= o.capital;
         ++m)
      self(self, i + 1, spent + static_cast<double>(m) * cost,
           distance + std::abs(target - static_cast<double>(m) * cost));
  };
  visit(visit, 0, 0.0, 0.0);
  return best;
}

// What the answer claims, recomputed from its shares.
void expect_consistent(const pf::WholeShareOrder& o, const pf::WholeShares& a) {
  double spent = 0, distance = 0;
  for (std::size_t i = 0; i < o.names.size(); ++i) {
    const auto k = static_cast<Eigen::Index>(i);
    EXPECT_GE(a.shares[i], 0);
    // Shares are counted singly, not in lots: with a lot of 10, an answer of 20 passes and 25
    // fails.
    EXPECT_EQ(a.shares[i] % o.lots[i], 0) << o.names[i];
    const double value = static_cast<double>(a.shares[i]) * o.prices[k];
    spent += value;
    distance += std::abs(std::max(o.weights[k], 0.0) * o.capital - value);
  }
  // No tolerance here: the capital is a hard limit, while the reported sums below may differ by
  // rounding in proportion to it.
  EXPECT_LE(spent, o.capital);
  EXPECT_NEAR(a.spent, spent, 1e-9 * o.capital);
  EXPECT_NEAR(a.leftover, o.capital - spent, 1e-9 * o.capital);
  EXPECT_NEAR(a.distance, distance, 1e-9 * o.capital);
}

struct SmallCase {
  const char* name;
  pf::WholeShareOrder order;
};

TEST(WholeShares, MatchEnumerationOnSmallCases) {
  // In the second case the targets are 5 and 99. Flooring buys five cheap shares and no dear one,
  // a distance of 99; one dear share leaves 4 for cheap ones, so the distance is 1 + 1 = 2.
  const std::vector<SmallCase> cases{
      {"rounding fits", order_of({0.5, 0.3, 0.2}, {10, 7, 3}, {1, 1, 1}, 100)},
      // The dear share is bought by giving up a cheap one: below its floor.
      {"sell below the floor for a dear share",
       order_of({5.0 / 104, 99.0 / 104}, {1, 100}, {1, 1}, 104)},
      {"lots", order_of({0.4, 0.35, 0.25}, {3, 2.5, 4}, {10, 5, 3}, 200)},
      {"capital buys nothing", order_of({0.5, 0.5}, {60, 70}, {1, 1}, 50)},
      {"weights below one",
       order_of({0.3, 0.2, 0.1}, {9, 4, 13}, {1, 2, 1}, 80)},
      {"zero and dust weights",
       order_of({0.0, 0.6, -1e-12, 0.4}, {5, 6, 7, 8}, {1, 1, 1, 1}, 90)},
      {"every target over-rounds",
       order_of({0.25, 0.25, 0.25, 0.25}, {11, 12, 13, 7.3}, {1, 1, 1, 1}, 70)},
  };
  for (const SmallCase& c : cases) {
    SCOPED_TRACE(c.name);
    const pf::WholeShares a = pf::allocate_whole_shares(c.order);
    // Only a proven optimum has to equal the enumerated minimum, so any other status ends the test
    // here.
    ASSERT_EQ(a.status, Status::optimal);
    expect_consistent(c.order, a);
    EXPECT_NEAR(a.distance, enumerated_distance(c.order),
                1e-9 * c.order.capital);
    // A finished search leaves nothing between its lower bound and the distance it found.
    EXPECT_DOUBLE_EQ(a.bound, a.distance);
  }
}

TEST(WholeShares, MatchEnumerationOnRandomSmallCases) {
  std::mt19937 generator(20240601);
  std::uniform_real_distribution<double> price(1.0, 60.0);
  std::uniform_real_distribution<double> raw(0.0, 1.0);
  std::uniform_int_distribution<std::int64_t> lot(1, 4);
  for (int trial = 0; trial < 60; ++trial) {
    // Two to five assets, so that enumeration stays affordable while the capital grows from 150 to
    // 740.
    const std::size_t n = 2 + trial % 4;
    std::vector<double> w(n), p(n);
    std::vector<std::int64_t> lots(n);
    double total = 0;
    for (std::size_t i = 0; i < n; ++i) {
      w[i] = raw(generator);
      total += w[i];
      // Rounds to whole cents, so 12.3456 becomes 12.35.
      p[i] = std::round(price(generator) * 100) / 100;
      lots[i] = lot(generator);
    }
    for (double& x : w) x /= total;
    const pf::WholeShareOrder o = order_of(w, p, lots, 150 + 10.0 * trial);
    SCOPED_TRACE(trial);
    const pf::WholeShares a = pf::allocate_whole_shares(o);
    ASSERT_EQ(a.status, Status::optimal);
    expect_consistent(o, a);
    EXPECT_NEAR(a.distance, enumerated_distance(o), 1e-9 * o.capital);
  }
}

TEST(WholeShares, LargeOnesStayWithinALotPerAsset) {
  std::mt19937 generator(7);
  std::uniform_real_distribution<double> price(5.0, 900.0);
  std::uniform_int_distribution<std::int64_t> lot(1, 10);
  // With 300 assets the average target runs from about 33, less than most lots cost, to about
  // 33,000, which is many lots. The generator carries on between rounds, so each capital gets its
  // own assets.
  for (const double capital : {1e4, 1e5, 1e6, 1e7}) {
    SCOPED_TRACE(capital);
    const std::size_t n = 300;
    std::vector<double> w(n), p(n);
    std::vector<std::int64_t> lots(n);
    std::exponential_distribution<double> size(1.0);
    double total = 0, allLots = 0;
    for (std::size_t i = 0; i < n; ++i) {
      w[i] = size(generator);
      total += w[i];
      p[i] = std::round(price(generator) * 100) / 100;
      lots[i] = lot(generator);
      allLots += static_cast<double>(lots[i]) * p[i];
    }
    for (double& x : w) x /= total;
    const pf::WholeShareOrder o = order_of(w, p, lots, capital);
    pf::WholeShareLimits limits;
    // Caps the search, so both a proven optimum and a stop at the limit are accepted below; the
    // checks before the status test hold for either.
    limits.nodes = 200000;
    const pf::WholeShares a = pf::allocate_whole_shares(o, limits);
    expect_consistent(o, a);
    EXPECT_LE(a.distance, allLots);
    EXPECT_LE(a.bound, a.distance + 1e-9 * capital);
    if (a.status != Status::optimal) {
      EXPECT_EQ(a.status, Status::node_limit);
      EXPECT_GE(a.gap, 0);
    }
  }
}

TEST(WholeShares, NodeLimitReportsTheBestFoundAndItsGap) {
  // Many equal dear lots a little over half their targets: each rounds up,
  // the capital takes only some of them, and which ones is a real search.
  std::vector<double> w(40, 1.0 / 40), p(40);
  // Each target is 25. At 15.30 one share misses it by 9.70 and two by 5.60, so a second is worth
  // buying. One of each costs 619.80, and the 380.20 left pays for at most 24 more.
  for (std::size_t i = 0; i < p.size(); ++i)
    p[i] = 15.3 + 0.01 * static_cast<double>(i);
  const pf::WholeShareOrder o =
      order_of(w, p, std::vector<std::int64_t>(40, 1), 1000);
  pf::WholeShareLimits limits;
  limits.nodes = 1;
  const pf::WholeShares a = pf::allocate_whole_shares(o, limits);
  expect_consistent(o, a);
  // A single node may already prove the optimum, so both outcomes are valid; the gap is relative
  // to the distance found.
  if (a.status == Status::node_limit) {
    EXPECT_LE(a.bound, a.distance);
    EXPECT_NEAR(a.gap, (a.distance - a.bound) / a.distance, 1e-15);
  } else {
    EXPECT_EQ(a.status, Status::optimal);
  }
  // The same kind of case small enough to prove and to enumerate.
  std::vector<double> w8(8, 1.0 / 8), p8(8);
  // The targets are again 25: one of each costs 122.68, and the 77.32 left buys a second share of
  // at most five of the eight.
  for (std::size_t i = 0; i < p8.size(); ++i)
    p8[i] = 15.3 + 0.01 * static_cast<double>(i);
  const pf::WholeShareOrder small =
      order_of(w8, p8, std::vector<std::int64_t>(8, 1), 200);
  const pf::WholeShares full = pf::allocate_whole_shares(small);
  EXPECT_EQ(full.status, Status::optimal);
  EXPECT_NEAR(full.distance, enumerated_distance(small), 1e-9);
  // More than one node shows that this case really makes the solver branch.
  EXPECT_GT(full.nodes, 1);
}

TEST(WholeShares, RefusesWhatCannotBeBought) {
  // Passes only if the call throws std::invalid_argument with a message containing part, so the
  // message has to name the offending asset or field.
  const auto refused = [](pf::WholeShareOrder o, const std::string& part) {
    try {
      pf::allocate_whole_shares(o);
      ADD_FAILURE() << "accepted; expected a refusal with '" << part << "'";
    } catch (const std::invalid_argument& e) {
      EXPECT_NE(std::string(e.what()).find(part), std::string::npos)
          << e.what();
    }
  };
  // A weight of -0.01 is a real short position, unlike the -1e-12 accepted as dust in the small
  // cases.
  refused(order_of({0.5, -0.01}, {1, 1}, {1, 1}, 10), "'S1'");
  refused(order_of({0.5, 0.5}, {1, 0}, {1, 1}, 10), "price of 'S1'");
  refused(order_of({0.5, 0.5}, {1, 1}, {1, 0}, 10), "lot of 'S1'");
  refused(order_of({0.5, 0.5}, {1, 1}, {1, 1}, 0), "capital");
  refused(order_of({0.5, NAN}, {1, 1}, {1, 1}, 10), "weight of 'S1'");
  // The price is positive, but a target of 5 would need 5e300 lots, far beyond the 9.2e18 that a
  // 64-bit count can hold.
  refused(order_of({0.5, 0.5}, {1, 1e-300}, {1, 1}, 10), "lots of 'S1'");
}

}  // namespace
