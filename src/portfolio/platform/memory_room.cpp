/*
 * Estimates the peak memory of a solve and measures how much more the process may take, both as
 * doubles in bytes so that they can be compared. The room starts at infinity and shrinks with each
 * figure that can be read, while the text beside it collects them. An unreadable figure is left
 * out instead of being an error.
 */
#include "portfolio/platform/memory_room.hpp"

#include <sys/resource.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>

namespace kelvra::portfolio::detail {
namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();

// The value of a "Name:   1234 kB" line of a /proc file, in bytes; NaN when
// there is no such line.
double proc_figure(const char* path, const std::string& name) {
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    // Comparing the colon as well keeps a longer name with the same beginning from matching.
    if (line.compare(0, name.size() + 1, name + ":") != 0) continue;
    std::istringstream fields(line.substr(name.size() + 1));
    double kilobytes = 0;
    if (fields >> kilobytes) return kilobytes * 1024;
  }
  return std::numeric_limits<double>::quiet_NaN();
}

// The soft limit of a resource in bytes, infinity when there is none.
double soft_limit(int resource) {
  rlimit limit{};
  // A failed query counts as no limit.
  if (getrlimit(resource, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
    return kInfinity;
  return static_cast<double>(limit.rlim_cur);
}

}  // namespace

double solve_bytes(Eigen::Index variables, Solver solver) {
  // Peak resident memory over 8·N² at N = 2,000 to 4,000 (with and without
  // turnover variables), input included, rounded up.
  double copies = 8;
  switch (solver) {
    case Solver::ipopt:
      copies = 9;
      break;
    case Solver::alglib_bleic:
      copies = 6;
      break;
    case Solver::alglib_ipm:
      copies = 7;
      break;
    case Solver::dense_qp:
    case Solver::automatic:
    case Solver::clp:
      break;
  }
  const auto n = static_cast<double>(variables);
  // With 8 copies, 4,000 variables come to 8 * 8 * 16,000,000 = 1.024e9 bytes, which byte_size
  // writes as "1.0 GB".
  return copies * 8 * n * n;
}

MemoryRoom memory_room() {
  MemoryRoom room{kInfinity, ""};
  const auto consider = [&room](double left, const std::string& figure) {
    if (!room.limits.empty()) room.limits += ", ";
    room.limits += figure;
    // Usage already above a limit leaves a room of zero, never a negative one.
    room.bytes = std::min(room.bytes, std::max(0.0, left));
  };
  const auto limit = [&consider](int resource, const char* usage,
                                 const char* name) {
    const double bytes = soft_limit(resource);
    if (bytes == kInfinity) return;
    const double used = proc_figure("/proc/self/status", usage);
    // When the usage cannot be read it counts as zero, so the whole limit is taken as room.
    consider(bytes - (std::isnan(used) ? 0.0 : used),
             std::string(name) + " " + byte_size(bytes));
  };
  limit(RLIMIT_AS, "VmSize", "address-space limit (RLIMIT_AS)");
  limit(RLIMIT_DATA, "VmData", "data limit (RLIMIT_DATA)");
  const double available = proc_figure("/proc/meminfo", "MemAvailable");
  if (!std::isnan(available))
    consider(available, byte_size(available) + " available on the machine");
  return room;
}

std::string byte_size(double bytes) {
  const char* const units[] = {"bytes", "kB", "MB", "GB", "TB"};
  int unit = 0;
  // Units step by 1000, unlike the 1024 of /proc: a limit of 1073741824 bytes reads "1.1 GB".
  // Stopping at TB also ends the loop for infinity.
  while (bytes >= 1000 && unit < 4) {
    bytes /= 1000;
    ++unit;
  }
  char text[32];
  std::snprintf(text, sizeof text,
                bytes < 10 && unit > 0 ? "%.1f %s" : "%.0f %s", bytes,
                units[unit]);
  return text;
}

}  // namespace kelvra::portfolio::detail
