/*
 * Quotes text for the scripts gnuplot reads and runs gnuplot on one as a child process, waiting
 * for its end and reducing it to true or false.
 */
#include "gnuplot.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace kelvra::cli {

std::string gnuplot_string(const std::string& text) {
  std::string out = "'";
  for (const char c : text) {
    // Through unsigned char because a signed char makes the bytes of UTF-8 letters negative, and
    // those would pass for control characters below 0x20.
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\'')
      out += "''";
    else if (c == '`' || byte < 0x20 || byte == 0x7f)
      out += '?';
    else
      out += c;
  }
  return out + "'";
}

bool run_gnuplot(const std::filesystem::path& folder,
                 const std::string& script) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  std::string program = "gnuplot";
  std::string name = script;
  char* argv[] = {program.data(), name.data(), nullptr};
  pid_t pid = 0;
  // The -1 stands for a file action that could not be set up: no child exists then, so waitpid
  // must not be reached.
  const int spawned =
      posix_spawn_file_actions_addchdir_np(&actions, folder.c_str()) != 0 ||
              posix_spawn_file_actions_addopen(&actions, 0, "/dev/null",
                                               O_RDONLY, 0) != 0
          ? -1
          : posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv,
                         environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return false;
  int status = 0;
  return waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
         WEXITSTATUS(status) == 0;
}

}  // namespace kelvra::cli
