// Flags as the program's subcommands declare them, their parsing, and the
// help text made from the same declarations, so that a default is written
// once and --help always shows the value a run uses.
#ifndef KELVRA_APPS_COMMAND_LINE_HPP
#define KELVRA_APPS_COMMAND_LINE_HPP

#include <limits>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace kelvra::cli {

// The most a count flag takes unless its caller says otherwise: more would
// run for hours and is a slip of the keyboard.
constexpr int kMostCount = 10000;

// The values a numeric flag takes: finite ones from `least` (above it when
// not `inclusive`), and the infinity of sign `infinity` (0: none), which a
// bound uses to mean that there is none.
struct NumberRange {
  double least = -std::numeric_limits<double>::infinity();
  bool inclusive = true;
  int infinity = 0;
};

struct Flag {
  const char* name;      // without the leading "--"
  const char* value;     // the value's placeholder, nullptr for a switch
  const char* fallback;  // the value used when the flag is absent, or nullptr
  const char* note;      // shown instead of a default when fallback is nullptr
  const char* help;
  bool repeatable = false;
  NumberRange range = {};  // for ParsedFlags::number
};

struct FlagGroup {
  const char* title;
  std::vector<Flag> flags;
};

struct Command {
  const char* name;
  const char* usage;    // the synopsis after "kelvra NAME"
  const char* summary;  // one line: what the subcommand does
  std::vector<const FlagGroup*> groups;
};

// The flags of one run, with typed access; every accessor throws UsageError
// naming the flag when a value does not parse.
class ParsedFlags {
 public:
  ParsedFlags(const Command& command,
              std::map<std::string, std::vector<std::string>> given);

  const Command& command() const { return command_; }
  // Whether the flag was on the command line.
  bool has(const std::string& name) const;
  // The flag's value, else its fallback; throws UsageError when neither.
  std::string text(const std::string& name) const;
  // Every value of a repeatable flag, in command-line order.
  std::vector<std::string> all(const std::string& name) const;
  // text(name) as a number (parse_number) within the flag's range; throws
  // UsageError naming the flag and the range otherwise.
  double number(const std::string& name) const;
  // text(name) as a decimal whole number from `least` to `most`; throws
  // UsageError naming the flag and the bound it passes otherwise.
  int integer(const std::string& name, int least, int most = kMostCount) const;
  // The index of text(name) among `choices`.
  std::size_t choice(const std::string& name,
                     const std::vector<std::string>& choices) const;

 private:
  const Flag& flag(const std::string& name) const;

  const Command& command_;
  std::map<std::string, std::vector<std::string>> given_;
};

// The command's flag of that name (without "--"), or nullptr.
const Flag* find_flag(const Command& command, const std::string& name);

// A number as a CSV cell spells it: decimal in the C locale (std::from_chars),
// an optional sign, inf and -inf included, nothing around it; `outOfRange`
// when it overflows or underflows a double.
struct NumberText {
  std::optional<double> value;  // nothing for NaN, hex, junk or out of range
  bool outOfRange = false;
};
NumberText parse_number(const std::string& text);

// What follows a text that is outOfRange in a message.
extern const char* const kOutOfRange;

// Parses argv after the subcommand: "--name VALUE", "--name=VALUE" and
// switches, then the flags of --config FILE that the command line does not
// give (read_config). Throws UsageError for an unknown flag, a missing
// value, a second use of a flag that is not repeatable, or a stray argument.
ParsedFlags parse_flags(const Command& command,
                        const std::vector<std::string>& args);

// The subcommand's usage and every one of its flags with its default.
void print_command_help(std::ostream& out, const Command& command);

// Every subcommand's usage, then every flag group once.
void print_program_help(std::ostream& out,
                        const std::vector<const Command*>& commands);

}  // namespace kelvra::cli

#endif  // KELVRA_APPS_COMMAND_LINE_HPP
