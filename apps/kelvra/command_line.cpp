/*
 * Turns a subcommand's declared flags into parsed values and into help text. parse_flags checks
 * each argument against the Command, collects the texts by flag name and then merges in the
 * --config file. ParsedFlags keeps those texts and converts one only when an accessor asks for it,
 * so a malformed number surfaces at that call and not while parsing. A default goes through the
 * same conversion and range check as a typed value. The help printers read the same declarations
 * and wrap each flag's text to 80 columns.
 */
#include "command_line.hpp"

#include <charconv>
#include <cmath>
#include <set>
#include <sstream>
#include <string_view>
#include <system_error>
#include <utility>

#include "config_file.hpp"
#include "errors.hpp"

namespace kelvra::cli {
namespace {

std::string spelled(const Flag& f) {
  std::string s = std::string("--") + f.name;
  if (f.value) s += std::string(" ") + f.value;
  return s;
}

// The words of a flag's help, then its default as one unbroken piece.
std::vector<std::string> help_pieces(const Flag& f) {
  // The default stays one piece, spaces and all, so that help_entry cannot break a line inside it.
  // A fallback hides the note, and a flag with neither gets nothing.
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
  // Flag text of 31 characters or more leaves no room before the help column, so its help starts a
  // line below: "  --rebalance N|weekly|monthly|quarterly" has 40 and breaks, "  --tau T" has 9
  // and gets 22 spaces.
  entry += entry.size() < kHelpColumn
               ? std::string(kHelpColumn - entry.size(), ' ')
               : "\n" + indent;
  std::size_t used = kHelpColumn;
  const std::vector<std::string> pieces = help_pieces(f);
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (i > 0) {
      // The 1 is the joining space: with 70 columns used, a piece of 9 characters ends at 80 and
      // stays, one of 10 wraps. A piece wider than the help column is not split.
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

// "must be ≥ 1 and finite", "must be finite or -inf": what `range` allows.
std::string range_rule(const NumberRange& range) {
  // With a finite least the message names no infinity, so a range should set one or the other.
  if (std::isfinite(range.least)) {
    std::ostringstream least;
    least << range.least;
    return std::string("must be ") + (range.inclusive ? "≥ " : "> ") +
           least.str() + " and finite";
  }
  if (range.infinity == 0) return "must be finite";
  return range.infinity < 0 ? "must be finite or -inf"
                            : "must be finite or inf";
}

}  // namespace

// Groups are searched in the command's order and the first match wins, so a name should occur once
// per command. The pointer leads into the group's own vector and lasts as long as that does.
const Flag* find_flag(const Command& command, const std::string& name) {
  for (const FlagGroup* group : command.groups)
    for (const Flag& f : group->flags)
      if (name == f.name) return &f;
  return nullptr;
}

const char* const kOutOfRange =
    " is out of the range of numbers (about 1e-308 to 1e308 in magnitude)";

NumberText parse_number(const std::string& text) {
  std::string_view digits = text;
  // from_chars takes a '-' but not a '+'; "+-1" stays refused.
  if (digits.size() > 1 && digits[0] == '+' && digits[1] != '-')
    digits.remove_prefix(1);
  double value = 0.0;
  const char* const last = digits.data() + digits.size();
  const auto [stop, error] = std::from_chars(digits.data(), last, value);
  NumberText number;
  // stop == last demands that the whole text was a number: 1e999 is out of range, while 1e999x is
  // junk and gets neither a value nor this mark.
  number.outOfRange = error == std::errc::result_out_of_range && stop == last;
  if (error == std::errc() && stop == last && !std::isnan(value))
    number.value = value;
  return number;
}

// Holds a reference to the command, not a copy, so the command must outlive the flags.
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

// flag() is called for its check alone: a misspelt name throws instead of reading as absent.
// Values merged from the --config file count as given.
bool ParsedFlags::has(const std::string& name) const {
  flag(name);
  return given_.count(name) != 0;
}

// The last value wins, which for a repeatable flag is the command line's even when the --config
// file gave some too. A switch that was given yields an empty text.
std::string ParsedFlags::text(const std::string& name) const {
  const auto it = given_.find(name);
  if (it != given_.end()) return it->second.back();
  const Flag& f = flag(name);
  if (!f.fallback) throw UsageError("--" + name + " is required here");
  return f.fallback;
}

// A fallback plays no part here: an absent flag gives an empty list.
std::vector<std::string> ParsedFlags::all(const std::string& name) const {
  flag(name);
  const auto it = given_.find(name);
  return it == given_.end() ? std::vector<std::string>{} : it->second;
}

double ParsedFlags::number(const std::string& name) const {
  const std::string t = text(name);
  const NumberText parsed = parse_number(t);
  // Tested before the missing value, since a number out of range has no value either and would be
  // reported as no number at all.
  if (parsed.outOfRange) throw UsageError("--" + name + " " + t + kOutOfRange);
  if (!parsed.value)
    throw UsageError("--" + name + " needs a decimal number, not '" + t + "'");
  const double value = *parsed.value;
  const NumberRange& range = flag(name).range;
  // A finite value is held against least, an infinite one only against the permitted sign: with
  // infinity = 1, inf passes and -inf does not; with 0 neither does.
  const bool inside =
      std::isfinite(value)
          ? value > range.least || (range.inclusive && value == range.least)
          : range.infinity != 0 && (value < 0) == (range.infinity < 0);
  if (!inside)
    throw UsageError("--" + name + " " + range_rule(range) + ", not " + t);
  return value;
}

int ParsedFlags::integer(const std::string& name, int least, int most) const {
  const std::string t = text(name);
  const char* first = t.data();
  const char* const last = first + t.size();
  if (t.size() > 1 && t[0] == '+' && t[1] != '-') ++first;
  long long value = 0;
  const auto [stop, error] = std::from_chars(first, last, value);
  // An empty text also stops at its end, but with invalid_argument, so the error is looked at too.
  // Overflow passes here, being a well-formed number, and is left to the bounds below.
  if (stop != last ||
      (error != std::errc() && error != std::errc::result_out_of_range))
    throw UsageError("--" + name + " needs a decimal whole number, not '" + t +
                     "'");
  const bool negative = first != last && *first == '-';
  // On overflow value is still 0, so the sign picks the bound: -99999999999999999999 is below
  // least, the same digits without the minus are above most.
  if (error == std::errc::result_out_of_range ? negative : value < least)
    throw UsageError("--" + name + " must be at least " +
                     std::to_string(least) + ", not " + t);
  if (error == std::errc::result_out_of_range || value > most)
    throw UsageError("--" + name + " must be at most " + std::to_string(most) +
                     ", not " + t);
  // Fits, as value now lies between two ints.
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
    // Only the first '=' splits: --group=tech=0:0.3:A,B gives the name group and the value
    // tech=0:0.3:A,B. Without an '=' the length is npos - 2, which substr cuts to the rest of the
    // text.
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
  if (given.count("config")) {
    // The command line wins; a repeatable flag gets the file's values first.
    for (auto& [name, values] : read_config(command, given["config"][0])) {
      // The lookup makes an entry for a flag that only the file gives, so has() and text() find it
      // later like any other.
      std::vector<std::string>& mine = given[name];
      if (!mine.empty() && !find_flag(command, name)->repeatable) continue;
      values.insert(values.end(), mine.begin(), mine.end());
      mine = std::move(values);
    }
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
  out << "  kelvra --version\n      Prints the version of kelvra.\n";
  // Groups are told apart by address: one shared by several commands prints once, while two groups
  // that both declare --prices both print.
  std::set<const FlagGroup*> shown;
  for (const Command* c : commands)
    for (const FlagGroup* group : c->groups)
      if (shown.insert(group).second) print_group(out, *group);
  out << "\nExit status: 0 optimal; 1 no solution, or the solver failed; "
         "2 bad usage\nor bad input. Messages go to stderr.\n";
}

}  // namespace kelvra::cli
