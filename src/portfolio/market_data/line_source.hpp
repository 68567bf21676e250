// The lines of a file read block by block, so that a table is never held
// twice: only one block (or the longest line, when longer) is in memory.
#ifndef KELVRA_PORTFOLIO_LINE_SOURCE_HPP
#define KELVRA_PORTFOLIO_LINE_SOURCE_HPP

#include <cstddef>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kelvra::portfolio::detail {

class LineSource {
 public:
  // Opens `path`; throws TableError (line 0) when it cannot be opened.
  explicit LineSource(const std::string& path);

  // The next line without its LF or CR LF (and, on line 1, without a UTF-8
  // byte-order mark), valid until the next call; false after the last line.
  // Throws TableError (line 0) when the file cannot be read.
  bool next(std::string_view& line);

  // The 1-based number of the line `next` returned last.
  std::size_t lineNumber() const { return lineNumber_; }

 private:
  void refill();

  struct Closer {
    void operator()(std::FILE* file) const { std::fclose(file); }
  };
  std::string path_;
  std::unique_ptr<std::FILE, Closer> file_;
  std::vector<char> buffer_;
  std::size_t begin_ = 0;  // the unread bytes are buffer_[begin_, end_)
  std::size_t end_ = 0;
  bool atEnd_ = false;
  std::size_t lineNumber_ = 0;
};

}  // namespace kelvra::portfolio::detail

#endif  // KELVRA_PORTFOLIO_LINE_SOURCE_HPP
