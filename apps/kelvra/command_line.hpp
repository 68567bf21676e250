// Flags as the program's subcommands declare them, their parsing, and the
// help text made from the same declarations, so that a default is written
// once and --help always shows the value a run uses.
#ifndef KELVRA_APPS_COMMAND_LINE_HPP
#define KELVRA_APPS_COMMAND_LINE_HPP

#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace kelvra::cli {

struct Flag {
  const char* name;      // without the leading "--"
  const char* value;     // the value's placeholder, nullptr for a switch
  const char* fallback;  // the value used when the flag is absent, or nullptr
  const char* note;      // shown instead of a default when fallback is nullptr
  const char* help;
  bool repeatable = false;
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
  // text(name) as a number: the whole text, NaN refused, ±inf allowed.
  double number(const std::string& name) const;
  // text(name) as a whole number of at least `least`.
  int integer(const std::string& name, int least) const;
  // The index of text(name) among `choices`.
  std::size_t choice(const std::string& name,
                     const std::vector<std::string>& choices) const;

 private:
  const Flag& flag(const std::string& name) const;

  const Command& command_;
  std::map<std::string, std::vector<std::string>> given_;
};

// The number spelled by the whole text, ±inf included; nothing for NaN,
// an empty text or one with anything else in it.
std::optional<double> parse_number(const std::string& text);

// Parses argv after the subcommand: "--name VALUE", "--name=VALUE" and
// switches. Throws UsageError for an unknown flag, a missing value, a second
// use of a flag that is not repeatable, or a stray argument.
ParsedFlags parse_flags(const Command& command,
                        const std::vector<std::string>& args);

// The subcommand's usage and every one of its flags with its default.
void print_command_help(std::ostream& out, const Command& command);

// Every subcommand's usage, then every flag group once.
void print_program_help(std::ostream& out,
                        const std::vector<const Command*>& commands);

}  // namespace kelvra::cli

#endif  // KELVRA_APPS_COMMAND_LINE_HPP
