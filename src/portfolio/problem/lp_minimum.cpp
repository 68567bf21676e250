// The layer's side of libkelvra_lp.so.
#include "portfolio/platform/module.hpp"
#include "portfolio/problem/lp_module.hpp"

namespace kelvra::portfolio::detail {

LpAnswer lp_minimum_in_module(const LinearProgram& program) {
  // Looked up on the first call and kept for later ones; if the lookup throws, the next call tries
  // again.
  static const auto entry =
      reinterpret_cast<LpEntry>(module_entry(KELVRA_LP_MODULE, kLpEntryName));
  LpAnswer answer{LpOutcome::failed, 0.0};
  entry(&program, &answer);
  return answer;
}

}  // namespace kelvra::portfolio::detail
