#include "command_line.hpp"

#include <cctype>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <set>
#include <sstream>
#include <utility>

#include "errors.hpp"

namespace kelvra::cli {
namespace {

const Flag* find_flag(const Command& command, const std::string& name) {
  for (const FlagGroup* group : command.groups)
    for (const Flag& f : group->flags)
      if (name == f.name) return &f;
  return nullptr;
}

std::string spelled(const Flag& f) {
  std::string s = std::string("--") + f.name;
  if (f.value) s += std::string(" ") + f.value;
  return s;
}

// The words of a flag's help, then its default as one unbroken piece.
std::vector<std::string> help_pieces(const Flag& f) {
  std::vector<std::string> pieces;
  std::istringstream words(f.help);
  for (std::string word; words >> word;) pieces.push_back(word);
  if (f.fallback)
    pieces.push_back(std::string("(default: ") + f.fallback + ')');
  else if (f.note)
    pieces.push_back(std::string("(") + f.note + ')');
  return pieces;
}

// "  --name VALUE   help (default: X)", the help wrapped within the
// customary 80 columns under a column of its own.
std::string help_entry(const Flag& f) {
  constexpr std::size_t kHelpColumn = 31;
  constexpr std::size_t kWidth = 80;
  const std::string indent(kHelpColumn, ' ');
  std::string entry = "  " + spelled(f);
  entry += entry.size() < kHelpColumn
               ? std::string(kHelpColumn - entry.size(), ' ')
               : "\n" + indent;
  std::size_t used = kHelpColumn;
  const std::vector<std::string> pieces = help_pieces(f);
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (i > 0) {
      const bool fits = used + 1 + pieces[i].size() <= kWidth;
      entry += fits ? " " : "\n" + indent;
      used = fits ? used + 1 : kHelpColumn;
    }
    entry += pieces[i];
    used += pieces[i].size();
  }
  return entry;
}

void print_group(std::ostream& out, const FlagGroup& group) {
  out << '\n' << group.title << ":\n";
  for (const Flag& f : group.flags) out << help_entry(f) << '\n';
}

}  // namespace

std::optional<double> parse_number(const std::string& text) {
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  if (text.empty() || std::isspace(static_cast<unsigned char>(text[0])) ||
      end != text.c_str() + text.size() || std::isnan(value))
    return std::nullopt;
  return value;
}

ParsedFlags::ParsedFlags(const Command& command,
                         std::map<std::string, std::vector<std::string>> given)
    : command_(command), given_(std::move(given)) {}

const Flag& ParsedFlags::flag(const std::string& name) const {
  const Flag* f = find_flag(command_, name);
  // Only the program's own code asks for flags by name: a miss is its fault.
  if (!f)
    throw std::logic_error("kelvra " + std::string(command_.name) +
                           " has no flag --" + name);
  return *f;
}

bool ParsedFlags::has(const std::string& name) const {
  flag(name);
  return given_.count(name) != 0;
}

std::string ParsedFlags::text(const std::string& name) const {
  const auto it = given_.find(name);
  if (it != given_.end()) return it->second.back();
  const Flag& f = flag(name);
  if (!f.fallback) throw UsageError("--" + name + " is required here");
  return f.fallback;
}

std::vector<std::string> ParsedFlags::all(const std::string& name) const {
  flag(name);
  const auto it = given_.find(name);
  return it == given_.end() ? std::vector<std::string>{} : it->second;
}

double ParsedFlags::number(const std::string& name) const {
  const std::string t = text(name);
  const std::optional<double> value = parse_number(t);
  if (!value)
    throw UsageError("--" + name + " needs a number, not '" + t + "'");
  return *value;
}

int ParsedFlags::integer(const std::string& name, int least) const {
  const std::string t = text(name);
  char* end = nullptr;
  const long value = std::strtol(t.c_str(), &end, 10);
  if (t.empty() || std::isspace(static_cast<unsigned char>(t[0])) ||
      end != t.c_str() + t.size() || value < least || value > INT_MAX)
    throw UsageError("--" + name + " needs a whole number of at least " +
                     std::to_string(least) + ", not '" + t + "'");
  return static_cast<int>(value);
}

std::size_t ParsedFlags::choice(const std::string& name,
                                const std::vector<std::string>& choices) const {
  const std::string t = text(name);
  for (std::size_t i = 0; i < choices.size(); ++i)
    if (t == choices[i]) return i;
  std::string list;
  for (const std::string& c : choices) list += (list.empty() ? "" : "|") + c;
  throw UsageError("--" + name + " needs one of " + list + ", not '" + t + "'");
}

ParsedFlags parse_flags(const Command& command,
                        const std::vector<std::string>& args) {
  const std::string see =
      std::string(" (see kelvra ") + command.name + " --help)";
  std::map<std::string, std::vector<std::string>> given;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg.rfind("--", 0) != 0 || arg.size() == 2)
      throw UsageError("unexpected argument '" + arg + "'" + see);
    const std::size_t equals = arg.find('=');
    const std::string name = arg.substr(2, equals - 2);
    const Flag* f = find_flag(command, name);
    if (!f)
      throw UsageError("unknown flag --" + name + " for kelvra " +
                       command.name + see);
    std::vector<std::string>& values = given[name];
    if (!values.empty() && !f->repeatable)
      throw UsageError("--" + name + " is given twice");
    if (!f->value && equals != std::string::npos)
      throw UsageError("--" + name + " takes no value");
    if (f->value && equals == std::string::npos && i + 1 == args.size())
      throw UsageError("--" + name + " needs a value " + f->value);
    // A switch holds "", "--name=VALUE" its VALUE, "--name VALUE" the next
    // argument, whatever it looks like (a negative number, say).
    values.push_back(!f->value                     ? std::string()
                     : equals != std::string::npos ? arg.substr(equals + 1)
                                                   : args[++i]);
  }
  return ParsedFlags(command, std::move(given));
}

void print_command_help(std::ostream& out, const Command& command) {
  out << "usage: kelvra " << command.name << ' ' << command.usage << '\n'
      << command.summary << '\n';
  for (const FlagGroup* group : command.groups) print_group(out, *group);
}

void print_program_help(std::ostream& out,
                        const std::vector<const Command*>& commands) {
  out << "usage: kelvra SUBCOMMAND [flags]   (kelvra SUBCOMMAND --help for "
         "one subcommand)\n\n";
  for (const Command* c : commands)
    out << "  kelvra " << c->name << ' ' << c->usage << "\n      " << c->summary
        << '\n';
  std::set<const FlagGroup*> shown;
  for (const Command* c : commands)
    for (const FlagGroup* group : c->groups)
      if (shown.insert(group).second) print_group(out, *group);
  out << "\nExit status: 0 optimal; 1 no solution, or the solver failed; "
         "2 bad usage\nor bad input. Messages go to stderr.\n";
}

}  // namespace kelvra::cli
