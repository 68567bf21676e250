// A built program run as a user runs it, for the end-to-end tests: its
// standard streams to files, its exit status or the signal that ended it.
#ifndef KELVRA_TESTS_PROGRAM_RUN_HPP
#define KELVRA_TESTS_PROGRAM_RUN_HPP

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace kelvra::testing {

// How to run it; everything but the arguments has a default.
struct ProgramRun {
  std::vector<std::string> args;    // after the program's own path
  std::string input = "/dev/null";  // standard input
  std::string terminal;       // when set, stderr goes to this pseudo-terminal
  std::filesystem::path cwd;  // the working folder, else the test's
  std::vector<std::string> env;  // NAME=VALUE added, replacing NAME
  bool onlyEnv = false;          // env is the whole environment
  rlim_t addressLimit = 0;       // RLIMIT_AS in bytes, none when 0
  unsigned alarmSeconds = 0;     // ends a child that spins, none when 0
};

struct Outcome {
  int status = -1;      // the exit status, -1 when a signal ended it
  bool killed = false;  // ended by SIGKILL
  int signal = 0;       // the signal that ended it, 0 when it exited
  std::string out, err;
};

inline std::string read_whole_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Runs `program` as `run` says, stdout and stderr into files in `scratch`,
// and waits for it. Throws std::runtime_error when it cannot be started.
inline Outcome run_program(const std::string& program, const ProgramRun& run,
                           const std::filesystem::path& scratch) {
  const std::string outFile = (scratch / "stdout").string();
  const std::string errFile =
      run.terminal.empty() ? (scratch / "stderr").string() : run.terminal;
  std::vector<std::string> words{program};
  words.insert(words.end(), run.args.begin(), run.args.end());
  std::vector<std::string> variables = run.env;
  for (char** v = environ; !run.onlyEnv && *v; ++v) {
    const std::string variable = *v;
    const std::string name = variable.substr(0, variable.find('=') + 1);
    bool replaced = false;
    for (const std::string& e : run.env) replaced |= e.rfind(name, 0) == 0;
    if (!replaced) variables.push_back(variable);
  }
  std::vector<char*> argv, envp;
  for (std::string& w : words) argv.push_back(w.data());
  for (std::string& v : variables) envp.push_back(v.data());
  argv.push_back(nullptr);
  envp.push_back(nullptr);
  const std::string cwd = run.cwd.string();
  // Only async-signal-safe calls between fork and exec.
  const pid_t child = fork();
  if (child < 0) throw std::runtime_error("cannot start " + program);
  if (child == 0) {
    const int in = open(run.input.c_str(), O_RDONLY);
    const int out = open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err =
        run.terminal.empty()
            ? open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644)
            : open(errFile.c_str(), O_WRONLY | O_NOCTTY);
    if (in < 0 || out < 0 || err < 0) _exit(126);
    dup2(in, STDIN_FILENO);
    dup2(out, STDOUT_FILENO);
    dup2(err, STDERR_FILENO);
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
    if (run.addressLimit > 0) {
      const rlimit limit{run.addressLimit, run.addressLimit};
      if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(126);
    }
    if (run.alarmSeconds > 0) alarm(run.alarmSeconds);
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  int wait = 0;
  waitpid(child, &wait, 0);
  Outcome outcome;
  if (WIFEXITED(wait)) outcome.status = WEXITSTATUS(wait);
  if (WIFSIGNALED(wait)) outcome.signal = WTERMSIG(wait);
  outcome.killed = outcome.signal == SIGKILL;
  outcome.out = read_whole_file(outFile);
  if (run.terminal.empty()) outcome.err = read_whole_file(errFile);
  return outcome;
}

}  // namespace kelvra::testing

#endif  // KELVRA_TESTS_PROGRAM_RUN_HPP
