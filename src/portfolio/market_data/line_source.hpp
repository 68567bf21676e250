// The lines of a file read once, block by block, so that a table is never
// held twice: only one block (or the longest line, when longer) is in memory.
// Pipes, FIFOs and standard input read as well as plain files.
#ifndef KELVRA_PORTFOLIO_LINE_SOURCE_HPP
#define KELVRA_PORTFOLIO_LINE_SOURCE_HPP

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <kelvra/portfolio/market_data/table.hpp>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kelvra::portfolio::detail {

class LineSource {
 public:
  // Opens `path`, or standard input for "-"; a FIFO without a writer reads
  // as empty rather than waiting for one. Throws TableError (line 0) when it
  // cannot be opened.
  explicit LineSource(const std::string& path, const InputLimits& limits = {});

  // The next line without its LF, CR LF or lone CR (and, on line 1, without
  // a UTF-8 byte-order mark), valid until the next call; false after the
  // last line. Throws TableError (line 0) when the file cannot be read or
  // passes a limit.
  bool next(std::string_view& line);

  // The 1-based number of the line `next` returned last.
  std::size_t lineNumber() const { return lineNumber_; }

  // The file's name in messages: the path, or "standard input" for "-".
  const std::string& name() const { return name_; }

 private:
  void refill();
  bool take_line(std::string_view& line);

  struct Closer {
    void operator()(std::FILE* file) const { std::fclose(file); }
  };
  std::string name_;
  InputLimits limits_;
  std::unique_ptr<std::FILE, Closer> file_;
  std::vector<char> buffer_;
  std::size_t begin_ = 0;  // the unread bytes are buffer_[begin_, end_)
  std::size_t end_ = 0;
  std::uint64_t bytesRead_ = 0;
  bool atEnd_ = false;
  std::size_t lineNumber_ = 0;
};

}  // namespace kelvra::portfolio::detail

#endif  // KELVRA_PORTFOLIO_LINE_SOURCE_HPP
