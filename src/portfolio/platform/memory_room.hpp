// How much memory a solve needs, and how much more the process may take,
// decided before anything large is allocated: past its limit an allocation
// fails deep inside a solver, or OpenBLAS's allocator retries forever.
#ifndef KELVRA_PORTFOLIO_MEMORY_ROOM_HPP
#define KELVRA_PORTFOLIO_MEMORY_ROOM_HPP

#include <Eigen/Dense>
#include <kelvra/portfolio/solve/status.hpp>
#include <string>

namespace kelvra::portfolio::detail {

// The bytes a solve of a program of `variables` variables takes at its peak
// with the given solver (not automatic), Q included: measured multiples of
// the 8·variables² bytes of one dense matrix.
double solve_bytes(Eigen::Index variables, Solver solver);

// What the process may still allocate: the least of the room under
// RLIMIT_AS and RLIMIT_DATA (less what it holds now) and the memory the
// machine has available; infinity when none of them is known. `limits`
// names the figures it came from, for a message.
struct MemoryRoom {
  double bytes;
  std::string limits;
};
MemoryRoom memory_room();

// A size for people: "3.2 GB", "450 MB", "12 kB".
std::string byte_size(double bytes);

}  // namespace kelvra::portfolio::detail

#endif  // KELVRA_PORTFOLIO_MEMORY_ROOM_HPP
