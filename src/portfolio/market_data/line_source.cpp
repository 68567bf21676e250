#include "portfolio/market_data/line_source.hpp"

#include <cerrno>
#include <cstring>
#include <kelvra/portfolio/market_data/table.hpp>

namespace kelvra::portfolio::detail {
namespace {

// Large enough that a refill costs little next to parsing what it read.
constexpr std::size_t kBlockBytes = std::size_t{1} << 20;
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

}  // namespace

LineSource::LineSource(const std::string& path)
    : path_(path), file_(std::fopen(path.c_str(), "rb")) {
  if (!file_) {
    throw TableError(path_, 0, 0, "cannot be opened", std::strerror(errno));
  }
  buffer_.resize(kBlockBytes);
}

bool LineSource::next(std::string_view& line) {
  for (;;) {
    const char* const start = buffer_.data() + begin_;
    const auto* const newline =
        static_cast<const char*>(std::memchr(start, '\n', end_ - begin_));
    if (newline != nullptr || (atEnd_ && begin_ < end_)) {
      const std::size_t length = newline != nullptr
                                     ? static_cast<std::size_t>(newline - start)
                                     : end_ - begin_;
      line = std::string_view(start, length);
      begin_ += newline != nullptr ? length + 1 : length;
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      if (++lineNumber_ == 1 && line.substr(0, 3) == kByteOrderMark) {
        line.remove_prefix(kByteOrderMark.size());
      }
      return true;
    }
    if (atEnd_) return false;
    refill();
  }
}

// Moves the unread bytes to the front, doubling the buffer when one line
// fills it, and reads as much as fits behind them.
void LineSource::refill() {
  std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
  end_ -= begin_;
  begin_ = 0;
  if (end_ == buffer_.size()) buffer_.resize(2 * buffer_.size());
  end_ +=
      std::fread(buffer_.data() + end_, 1, buffer_.size() - end_, file_.get());
  if (std::ferror(file_.get())) {
    throw TableError(path_, 0, 0, "cannot be read", std::strerror(errno));
  }
  atEnd_ = std::feof(file_.get()) != 0;
}

}  // namespace kelvra::portfolio::detail
