#include "config_file.hpp"

#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "errors.hpp"

namespace kelvra::cli {
namespace {

// Far beyond any run's flags; a bound keeps a wrong path (a device, a huge
// file) from being read whole.
constexpr std::streamsize kMostBytes = std::streamsize{1} << 20;

std::string read_small_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in)
    throw UsageError("--config " + path +
                     ": cannot be opened: " + std::strerror(errno));
  std::string text(static_cast<std::size_t>(kMostBytes) + 1, '\0');
  in.read(text.data(), kMostBytes + 1);
  if (in.bad()) throw UsageError("--config " + path + ": cannot be read");
  if (in.gcount() > kMostBytes)
    throw UsageError("--config " + path + ": larger than 1 MiB");
  text.resize(static_cast<std::size_t>(in.gcount()));
  return text;
}

// A switch's key holds true or false: true gives the switch, false leaves it
// out.
bool switch_value(const std::string& where, const std::vector<std::string>& v) {
  if (v.size() == 1 && (v[0] == "true" || v[0] == "false"))
    return v[0] == "true";
  throw UsageError(where + " is a switch: true or false");
}

}  // namespace

std::map<std::string, std::vector<std::string>> read_config(
    const Command& command, const std::string& path) {
  std::istringstream text(read_small_file(path));
  std::vector<CLI::ConfigItem> items;
  try {
    items = CLI::ConfigTOML().from_config(text);
  } catch (const CLI::Error& e) {
    throw UsageError("--config " + path + ": " + e.what());
  }
  std::map<std::string, std::vector<std::string>> given;
  for (const CLI::ConfigItem& item : items) {
    // CLI11 marks a section's start and end with the names "++" and "--".
    if (item.name == "++" || item.name == "--") continue;
    if (!item.parents.empty() &&
        (item.parents.size() != 1 || item.parents[0] != command.name))
      continue;
    const std::string where = path + ": " + item.name;
    const Flag* flag = find_flag(command, item.name);
    if (!flag || item.name == "config")
      throw UsageError(where + ": no flag --" + item.name + " for kelvra " +
                       command.name);
    if (!flag->value) {
      if (switch_value(where, item.inputs)) given[item.name] = {""};
      continue;
    }
    if (item.inputs.size() != 1 && !flag->repeatable)
      throw UsageError(where + ": --" + item.name + " takes one value");
    given[item.name] = item.inputs;
  }
  return given;
}

}  // namespace kelvra::cli
