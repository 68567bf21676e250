#include "portfolio/market_data/square_rows.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <kelvra/portfolio/market_data/table.hpp>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "portfolio/platform/parallel_map.hpp"

namespace kelvra::portfolio::detail {
namespace {

constexpr std::size_t kBlockBytes = std::size_t{1} << 20;
constexpr std::uintmax_t kBytesPerThread = std::uintmax_t{4} << 20;
constexpr int kMostThreads = 8;
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

class Descriptor {
 public:
  explicit Descriptor(const std::string& path)
      : fd_(::open(path.c_str(), O_RDONLY | O_NONBLOCK)) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// Bytes [offset, offset + count) of the file into out; false when fewer are
// there or the read fails.
bool read_at(int fd, std::uint64_t offset, char* out, std::size_t count) {
  while (count > 0) {
    const ::ssize_t got = ::pread(fd, out, count, static_cast<off_t>(offset));
    if (got <= 0) return false;
    out += got;
    offset += static_cast<std::uint64_t>(got);
    count -= static_cast<std::size_t>(got);
  }
  return true;
}

// Calls take(line) for each line, without its LF, that starts at a byte in
// [from, to) of the file of `size` bytes, read block by block into buffer
// (not empty; grown for a longer line); false as soon as take does, a line
// passes the line limit or the file cannot be read.
template <typename Take>
bool for_each_line(int fd, std::uint64_t size, std::uint64_t from,
                   std::uint64_t to, std::vector<char>& buffer,
                   const Take& take) {
  const std::size_t lineLimit = InputLimits{}.lineBytes;
  // From the byte before `from`, to find where the first line starts.
  std::uint64_t offset = from == 0 ? 0 : from - 1;  // buffer[0]'s place
  bool before = from != 0;  // in the line before the first one taken
  std::size_t begin = 0;
  std::size_t end = 0;
  for (;;) {
    const char* const start = buffer.data() + begin;
    const auto* const newline =
        static_cast<const char*>(std::memchr(start, '\n', end - begin));
    if (newline == nullptr) {
      if (offset + end == size) {
        return before || begin == end || offset + begin >= to ||
               take(std::string_view(start, end - begin));
      }
      if (end - begin > lineLimit) return false;
      std::memmove(buffer.data(), start, end - begin);
      offset += begin;
      end -= begin;
      begin = 0;
      if (end == buffer.size()) buffer.resize(2 * buffer.size());
      const std::size_t count = static_cast<std::size_t>(
          std::min<std::uint64_t>(buffer.size() - end, size - offset - end));
      if (!read_at(fd, offset + end, buffer.data() + end, count)) return false;
      end += count;
      continue;
    }
    const auto length = static_cast<std::size_t>(newline - start);
    const std::uint64_t lineStart = offset + begin;
    begin += length + 1;
    if (before) {
      before = false;
      continue;
    }
    if (lineStart >= to) return true;
    if (length > lineLimit || !take(std::string_view(start, length)))
      return false;
  }
}

bool is_space(char c) { return c == ' ' || c == '\t'; }

// The n numbers of one line into out[0, n), as read_number_lines reads
// them; false for a line it would read otherwise or refuse.
bool parse_row(std::string_view line, Eigen::Index n, double* out) {
  const char* p = line.data();
  const char* end = p + line.size();
  if (p != end && end[-1] == '\r') --end;
  for (Eigen::Index j = 0; j < n; ++j) {
    while (p != end && is_space(*p)) ++p;
    if (end - p > 1 && *p == '+' && p[1] != '-') ++p;
    const auto [stop, error] = std::from_chars(p, end, out[j]);
    if (error != std::errc() || !std::isfinite(out[j])) return false;
    p = stop;
    while (p != end && is_space(*p)) ++p;
    if (p != end && *p == ',') {
      ++p;
    } else if (j + 1 < n) {
      return false;
    }
  }
  while (p != end && is_space(*p)) ++p;
  return p == end;
}

// Swaps m's strict triangles tile by tile (as linalg's mirror does), the
// tile columns shared among the threads.
void transpose_in_place(Eigen::MatrixXd& m, int threads) {
  constexpr Eigen::Index kTile = 64;
  const Eigen::Index n = m.rows();
  const auto columns = static_cast<std::size_t>((n + kTile - 1) / kTile);
  parallel_map<char>(columns, threads, [&](std::size_t block) {
    const Eigen::Index jb = static_cast<Eigen::Index>(block) * kTile;
    const Eigen::Index je = std::min(jb + kTile, n);
    for (Eigen::Index ib = 0; ib <= jb; ib += kTile)
      for (Eigen::Index j = jb; j < je; ++j) {
        const Eigen::Index ie = std::min(ib + kTile, j);
        for (Eigen::Index i = ib; i < ie; ++i) std::swap(m(i, j), m(j, i));
      }
    return char{};
  });
}

struct Count {
  bool read = false;
  std::size_t lines = 0;
};

}  // namespace

bool read_square_rows(const std::string& path, Eigen::Index n,
                      Eigen::MatrixXd& m, int threads) {
  if (path == "-" || n < 1 || threads < 1) return false;
  const Descriptor file(path);
  struct stat status {};
  if (file.get() < 0 || ::fstat(file.get(), &status) != 0 ||
      !S_ISREG(status.st_mode) || status.st_size <= 0 ||
      static_cast<std::uint64_t>(status.st_size) > InputLimits{}.fileBytes) {
    return false;
  }
  const auto size = static_cast<std::uint64_t>(status.st_size);
  const auto chunks = static_cast<std::size_t>(threads);
  const auto bound = [&](std::size_t chunk) { return size * chunk / chunks; };
  // Allocated here rather than on the threads, whose allocator arenas would
  // keep the memory to the end of the process.
  std::vector<std::vector<char>> buffers(chunks,
                                         std::vector<char>(kBlockBytes));

  // Where each chunk's rows start: its lines counted first.
  const std::vector<Count> counts =
      parallel_map<Count>(chunks, threads, [&](std::size_t chunk) {
        Count count;
        count.read =
            for_each_line(file.get(), size, bound(chunk), bound(chunk + 1),
                          buffers[chunk], [&](std::string_view) {
                            ++count.lines;
                            return true;
                          });
        return count;
      });
  std::vector<Eigen::Index> firstRow(chunks + 1, 0);
  for (std::size_t chunk = 0; chunk < chunks; ++chunk) {
    if (!counts[chunk].read) return false;
    firstRow[chunk + 1] =
        firstRow[chunk] + static_cast<Eigen::Index>(counts[chunk].lines);
  }
  if (firstRow[chunks] != n) return false;

  // Row i of the file is written into column i, where its numbers lie one
  // after the other, and the matrix transposed at the end.
  m.resize(n, n);
  const std::vector<char> parsed =
      parallel_map<char>(chunks, threads, [&](std::size_t chunk) -> char {
        Eigen::Index row = firstRow[chunk];
        return for_each_line(
            file.get(), size, bound(chunk), bound(chunk + 1), buffers[chunk],
            [&](std::string_view line) {
              if (row == 0 && line.substr(0, 3) == kByteOrderMark)
                line.remove_prefix(kByteOrderMark.size());
              if (row == firstRow[chunk + 1] ||
                  !parse_row(line, n, m.col(row).data()))
                return false;
              ++row;
              return true;
            });
      });
  if (std::find(parsed.begin(), parsed.end(), char{0}) != parsed.end())
    return false;
  transpose_in_place(m, threads);
  return true;
}

int square_rows_threads(std::uintmax_t bytes) {
  const auto hardware = static_cast<std::uintmax_t>(
      std::max(1u, std::thread::hardware_concurrency()));
  return static_cast<int>(std::max<std::uintmax_t>(
      1, std::min({bytes / kBytesPerThread, hardware,
                   static_cast<std::uintmax_t>(kMostThreads)})));
}

}  // namespace kelvra::portfolio::detail
