// One updating line of progress on stderr, shown only when stderr is a
// terminal, so that scripts and logs see nothing extra; cleared when done.
#ifndef KELVRA_APPS_PROGRESS_LINE_HPP
#define KELVRA_APPS_PROGRESS_LINE_HPP

#include <string>

namespace kelvra::cli {

class ProgressLine {
 public:
  ProgressLine();
  ~ProgressLine();
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  // Replaces the line with `text`.
  void show(const std::string& text);
  // Replaces the line with "label: done/total".
  void count(const std::string& label, int done, int total);
  // Removes the line, before other output to stderr or at the end.
  void clear();

 private:
  bool enabled_;
  bool shown_ = false;
};

}  // namespace kelvra::cli

#endif  // KELVRA_APPS_PROGRESS_LINE_HPP
