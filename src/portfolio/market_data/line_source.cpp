#include "portfolio/market_data/line_source.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <kelvra/portfolio/market_data/table.hpp>

namespace kelvra::portfolio::detail {
namespace {

// Large enough that a refill costs little next to parsing what it read.
constexpr std::size_t kBlockBytes = std::size_t{1} << 20;
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// Whole mebibytes where the limit is a whole number of them.
std::string bytes_text(std::uint64_t bytes) {
  constexpr std::uint64_t mebibyte = std::uint64_t{1} << 20;
  if (bytes % mebibyte == 0) return std::to_string(bytes / mebibyte) + " MiB";
  return std::to_string(bytes) + " bytes";
}

// Opened without blocking, so that a FIFO nobody writes to does not wait for
// a writer; then blocking again, so that one with a writer is read whole.
std::FILE* open_for_reading(const std::string& path) {
  const int fd = path == "-" ? ::dup(STDIN_FILENO)
                             : ::open(path.c_str(), O_RDONLY | O_NONBLOCK);
  if (fd < 0) return nullptr;
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) < 0) {
    const int error = errno;
    ::close(fd);
    errno = error;
    return nullptr;
  }
  std::FILE* file = ::fdopen(fd, "rb");
  if (file == nullptr) {
    const int error = errno;
    ::close(fd);
    errno = error;
  }
  return file;
}

}  // namespace

LineSource::LineSource(const std::string& path, const InputLimits& limits)
    : name_(path == "-" ? "standard input" : path),
      limits_(limits),
      file_(open_for_reading(path)) {
  if (!file_) {
    throw TableError(name_, 0, 0, "cannot be opened", std::strerror(errno));
  }
  buffer_.resize(std::min(kBlockBytes, limits_.lineBytes + 2));
}

bool LineSource::next(std::string_view& line) {
  for (;;) {
    if (take_line(line)) {
      if (++lineNumber_ == 1 && line.substr(0, 3) == kByteOrderMark) {
        line.remove_prefix(kByteOrderMark.size());
      }
      return true;
    }
    if (atEnd_) return false;
    refill();
  }
}

// The line at the front of the unread bytes, when its end is in the buffer:
// LF, CR LF or a CR followed by anything else (a CR last in the buffer
// waits for the next byte, unless the file ends there).
bool LineSource::take_line(std::string_view& line) {
  const char* const start = buffer_.data() + begin_;
  const std::size_t unread = end_ - begin_;
  const auto* const newline =
      static_cast<const char*>(std::memchr(start, '\n', unread));
  const std::size_t searched =
      newline != nullptr ? static_cast<std::size_t>(newline - start) : unread;
  const auto* const ret =
      static_cast<const char*>(std::memchr(start, '\r', searched));
  std::size_t length = 0;
  std::size_t ending = 0;
  if (ret != nullptr) {
    length = static_cast<std::size_t>(ret - start);
    if (length + 1 == unread && !atEnd_) return false;
    ending = length + 1 < unread && ret[1] == '\n' ? 2 : 1;
  } else if (newline != nullptr) {
    length = searched;
    ending = 1;
  } else if (atEnd_ && unread > 0) {
    length = unread;
  } else {
    return false;
  }
  if (length > limits_.lineBytes) {
    throw TableError(name_, 0, 0,
                     "line " + std::to_string(lineNumber_ + 1) +
                         " is longer than the limit of " +
                         bytes_text(limits_.lineBytes),
                     "", TableFault::line_too_long);
  }
  line = std::string_view(start, length);
  begin_ += length + ending;
  return true;
}

// Moves the unread bytes to the front, growing the buffer when one line
// fills it (up to the line limit), and reads as much as fits behind them.
void LineSource::refill() {
  std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
  end_ -= begin_;
  begin_ = 0;
  if (end_ == buffer_.size()) {
    if (end_ > limits_.lineBytes) {
      throw TableError(name_, 0, 0,
                       "line " + std::to_string(lineNumber_ + 1) +
                           " is longer than the limit of " +
                           bytes_text(limits_.lineBytes),
                       "", TableFault::line_too_long);
    }
    buffer_.resize(std::min(2 * buffer_.size(), limits_.lineBytes + 2));
  }
  const std::size_t got =
      std::fread(buffer_.data() + end_, 1, buffer_.size() - end_, file_.get());
  if (std::ferror(file_.get())) {
    throw TableError(name_, 0, 0, "cannot be read", std::strerror(errno));
  }
  end_ += got;
  bytesRead_ += got;
  if (bytesRead_ > limits_.fileBytes) {
    throw TableError(
        name_, 0, 0,
        "is larger than the limit of " + bytes_text(limits_.fileBytes), "",
        TableFault::too_large_file);
  }
  atEnd_ = std::feof(file_.get()) != 0;
}

}  // namespace kelvra::portfolio::detail
