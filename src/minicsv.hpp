// A small input stream for comma-separated files: it wraps a file stream,
// hands out one line at a time and cuts the current line into fields. Only
// kelvra::io::read_csv uses it.
#ifndef KELVRA_MINICSV_HPP
#define KELVRA_MINICSV_HPP

#include <algorithm>
#include <cstddef>
#include <fstream>
#include <string>

namespace mini::csv {

class ifstream {
 public:
  // Opens the named file unless the name is empty (the stream stays closed).
  explicit ifstream(const std::string& file_name) {
    if (!file_name.empty()) open(file_name.c_str());
  }
  ifstream(const ifstream&) = delete;
  ifstream& operator=(const ifstream&) = delete;

  // Opens the file for reading and notes whether it begins with the UTF-8
  // byte-order mark; on failure the stream stays closed.
  void open(const char* file_name) {
    line.clear();
    cursor = 0;
    separator = ",";
    separator_escape = "##";
    bom_found = false;
    first_line_done = false;
    input.open(file_name, std::ios_base::in);
    if (!input.is_open()) return;
    char probe[3] = {};
    input.read(probe, sizeof probe);
    bom_found = probe[0] == '\xEF' && probe[1] == '\xBB' && probe[2] == '\xBF';
    // A file shorter than the probe leaves end-of-file and failure set.
    input.clear();
    input.seekg(0);
  }

  bool is_open() const { return input.is_open(); }

  // True when reading stopped on an error rather than at the end of the file
  // or an empty line: a read error (bad bit: a directory, an I/O error), or a
  // file that cannot seek back after the probe (a pipe). The lines handed
  // out so far may then be incomplete.
  bool read_failed() const { return input.fail() && !input.eof(); }

  // Makes the next line current; false at the end of the file or at the
  // first empty line, after which no further line is read.
  bool next_line() {
    line.clear();
    if (input.eof()) return false;
    std::getline(input, line);
    cursor = 0;
    if (!first_line_done) {
      first_line_done = true;
      if (bom_found) line.erase(0, 3);
    }
    return !line.empty();
  }

  // Cuts the next field from the current line, at a separator or a CR, and
  // returns it with each escape replaced by the separator; an empty text once
  // the line is used up. The line never holds an LF: std::getline stops there.
  std::string next_field() {
    field_text.clear();
    if (cursor >= line.size()) {
      line.clear();  // every further call on this line returns at once
    } else {
      const char ends_field = separator[0];
      const auto first = line.begin() + static_cast<std::ptrdiff_t>(cursor);
      const auto last = std::find_if(first, line.end(), [=](char c) {
        return c == ends_field || c == '\r';
      });
      field_text.assign(first, last);
      cursor = static_cast<std::size_t>(last - line.begin());
      if (last == line.end()) {
        line.clear();
      } else {
        ++cursor;  // the separator or CR itself is dropped
      }
    }
    replace_escapes();
    return field_text;
  }

 private:
  // Replaces each escape, left to right, resuming after the inserted text:
  // "####" becomes ",," and "###" becomes ",#". The result is built in one
  // pass: replacing in place moves the rest of the field at every escape,
  // which is quadratic in a long field of '#'.
  void replace_escapes() {
    std::size_t at = field_text.find(separator_escape);
    if (at == std::string::npos) return;
    std::string replaced;
    replaced.reserve(field_text.size());
    std::size_t from = 0;
    for (; at != std::string::npos;
         at = field_text.find(separator_escape, from)) {
      replaced.append(field_text, from, at - from).append(separator);
      from = at + separator_escape.size();
    }
    replaced.append(field_text, from, std::string::npos);
    field_text.swap(replaced);
  }

  std::ifstream input;
  std::string line;        // the current line without its LF
  std::size_t cursor = 0;  // index in line of the next character to examine
  std::string separator = ",";
  std::string separator_escape = "##";
  bool bom_found = false;
  bool first_line_done = false;
  std::string field_text;
};

}  // namespace mini::csv

#endif  // KELVRA_MINICSV_HPP
