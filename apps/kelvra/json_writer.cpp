/*
 * Streams JSON straight to the output, with each comma written just before the member that needs
 * it. hasMember_ holds a flag per open object, and afterKey_ carries the state from key() to the
 * value that follows. Calls must come in document order: key() then a value or beginObject(), with
 * an endObject() for each beginObject().
 */
#include "json_writer.hpp"

#include <cmath>
#include <cstdio>

namespace kelvra::cli {

void JsonWriter::beginValue() {
  // A value inside an object always follows its key, which wrote the comma.
  if (!afterKey_ && !hasMember_.empty()) {
    if (hasMember_.back()) out_ << ',';
    hasMember_.back() = true;
  }
  afterKey_ = false;
}

void JsonWriter::beginObject() {
  beginValue();
  out_ << '{';
  hasMember_.push_back(false);
}

void JsonWriter::endObject() {
  hasMember_.pop_back();
  out_ << '}';
}

void JsonWriter::key(std::string_view name) {
  // Needs an open object, since back() on an empty vector is undefined.
  if (hasMember_.back()) out_ << ',';
  hasMember_.back() = true;
  writeString(name);
  out_ << ':';
  afterKey_ = true;
}

void JsonWriter::value(double number) {
  // Checked before beginValue(), because null() calls it itself.
  if (!std::isfinite(number)) return null();
  beginValue();
  // The longest result, such as -1.7976931348623157e+308, takes 24 characters plus the terminator.
  char text[32];
  std::snprintf(text, sizeof text, "%.17g", number);
  out_ << text;
}

void JsonWriter::value(int number) {
  beginValue();
  out_ << number;
}

void JsonWriter::value(std::string_view text) {
  beginValue();
  writeString(text);
}

void JsonWriter::null() {
  beginValue();
  out_ << "null";
}

void JsonWriter::writeString(std::string_view text) {
  out_ << '"';
  for (const char c : text) {
    switch (c) {
      case '"':
        out_ << "\\\"";
        break;
      case '\\':
        out_ << "\\\\";
        break;
      case '\b':
        out_ << "\\b";
        break;
      case '\f':
        out_ << "\\f";
        break;
      case '\n':
        out_ << "\\n";
        break;
      case '\r':
        out_ << "\\r";
        break;
      case '\t':
        out_ << "\\t";
        break;
      default:
        // Other control characters as \u escapes; bytes from 0x80 on are
        // UTF-8 and pass through.
        if (static_cast<unsigned char>(c) < 0x20) {
          char escaped[8];
          std::snprintf(escaped, sizeof escaped, "\\u%04x",
                        static_cast<unsigned>(static_cast<unsigned char>(c)));
          out_ << escaped;
        } else {
          out_ << c;
        }
    }
  }
  out_ << '"';
}

}  // namespace kelvra::cli
