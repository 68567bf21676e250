// The one lock every Ipopt solve of the portfolio layer runs under.
//
// MUMPS, Ipopt's linear solver, keeps state that is shared between all Ipopt
// applications of a process: two solves at the same time, even with separate
// applications and problem objects, corrupt each other (segfaults, heap
// corruption, MPI aborts). The layer therefore serialises its Ipopt solves
// behind one process-wide mutex; ALGLIB's solves take no lock and run in
// parallel. Ipopt solves that a program runs itself, outside the layer, do
// not take this lock and must not overlap the layer's.
#ifndef KELVRA_PORTFOLIO_IPOPT_LOCK_HPP
#define KELVRA_PORTFOLIO_IPOPT_LOCK_HPP

#include <mutex>

namespace kelvra::portfolio::detail {

// The process-wide mutex: held from the creation of an Ipopt application to
// its destruction, so that nothing of Ipopt's runs on two threads at once.
std::mutex& ipopt_mutex();

}  // namespace kelvra::portfolio::detail

#endif  // KELVRA_PORTFOLIO_IPOPT_LOCK_HPP
