// A small writer of compact JSON: objects, strings, numbers. Numbers carry 17
// significant digits, so that a reader gets the same double back; NaN and the
// infinities, which JSON cannot spell, are written as null.
#ifndef KELVRA_APPS_JSON_WRITER_HPP
#define KELVRA_APPS_JSON_WRITER_HPP

#include <ostream>
#include <string_view>
#include <vector>

namespace kelvra::cli {

class JsonWriter {
 public:
  explicit JsonWriter(std::ostream& out) : out_(out) {}

  void beginObject();
  void endObject();
  // The member name that the next value or object belongs to.
  void key(std::string_view name);
  void value(double number);
  void value(int number);
  void value(std::string_view text);
  void null();

 private:
  void beginValue();
  void writeString(std::string_view text);

  std::ostream& out_;
  std::vector<bool> hasMember_;  // one entry per open object
  bool afterKey_ = false;
};

}  // namespace kelvra::cli

#endif  // KELVRA_APPS_JSON_WRITER_HPP
