/*
 * Draws progress on stderr as one line that each update overwrites, with shown_ recording whether
 * a line is up so that clear() otherwise writes nothing.
 */
#include "progress_line.hpp"

#include <unistd.h>

#include <cstdio>

namespace kelvra::cli {
namespace {

// Carriage return, then "erase to the end of the line".
constexpr const char* kClearLine = "\r\033[K";

}  // namespace

ProgressLine::ProgressLine() : enabled_(isatty(STDERR_FILENO) == 1) {}

ProgressLine::~ProgressLine() { clear(); }

void ProgressLine::clear() {
  if (shown_) std::fputs(kClearLine, stderr);
  shown_ = false;
}

void ProgressLine::show(const std::string& text) {
  if (!enabled_) return;
  std::fprintf(stderr, "%s%s", kClearLine, text.c_str());
  // The text has no newline, so a line-buffered stream would hold it back.
  std::fflush(stderr);
  shown_ = true;
}

void ProgressLine::count(const std::string& label, int done, int total) {
  show(label + ": " + std::to_string(done) + "/" + std::to_string(total));
}

}  // namespace kelvra::cli
