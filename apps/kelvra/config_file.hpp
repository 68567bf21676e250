// Run configuration files (--config FILE): the same flags as the command
// line, written as keys, so that a run with many flags can be kept and
// repeated.
#ifndef KELVRA_APPS_CONFIG_FILE_HPP
#define KELVRA_APPS_CONFIG_FILE_HPP

#include <map>
#include <string>
#include <vector>

#include "command_line.hpp"

namespace kelvra::cli {

// The flags FILE gives `command`: its top-level keys and those of its
// [NAME] section for NAME = the command's name (other sections are other
// subcommands' and skipped). A key is a flag's name without "--"; a switch
// takes true or false, a repeatable flag a list ["a", "b"]. TOML or INI, as
// CLI11 reads them. Throws UsageError naming the file and the key for an
// unknown flag, a bad switch value, a list for a flag that is not
// repeatable or --config itself, and naming the file when it cannot be read
// or exceeds 1 MiB.
std::map<std::string, std::vector<std::string>> read_config(
    const Command& command, const std::string& path);

}  // namespace kelvra::cli

#endif  // KELVRA_APPS_CONFIG_FILE_HPP
