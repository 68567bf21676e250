// kelvra: from a prices, returns or estimates file to portfolio weights.
//   kelvra estimate INPUT --out DIR
//   kelvra optimize INPUT --objective KIND [flags]
//   kelvra frontier INPUT [--points N] [flags] --out DIR
//   kelvra backtest --prices FILE --objective KIND --window W --rebalance R
//                   [flags] --out DIR
//   kelvra allocate --weights FILE --capital C (--prices FILE | --latest FILE)
//   kelvra --version
// Exit status: 0 optimal, 1 no solution, the solver failed or not enough
// memory, 2 bad usage or bad input. Data goes to stdout, messages to stderr.
#include <algorithm>
#include <exception>
#include <iostream>
#include <kelvra/portfolio/solve/solve.hpp>
#include <new>
#include <string>
#include <vector>

#include "commands.hpp"
#include "errors.hpp"

namespace {

namespace cli = kelvra::cli;

struct Subcommand {
  const cli::Command* command;
  int (*run)(const cli::ParsedFlags&);
};

const std::vector<Subcommand> kSubcommands{
    {&cli::kEstimateCommand, cli::run_estimate},
    {&cli::kOptimizeCommand, cli::run_optimize},
    {&cli::kFrontierCommand, cli::run_frontier},
    {&cli::kBacktestCommand, cli::run_backtest},
    {&cli::kAllocateCommand, cli::run_allocate},
};

void print_help() {
  std::vector<const cli::Command*> commands;
  for (const Subcommand& s : kSubcommands) commands.push_back(s.command);
  cli::print_program_help(std::cout, commands);
}

bool asks_for_help(const std::vector<std::string>& args) {
  return std::find(args.begin(), args.end(), "--help") != args.end();
}

int run(const std::vector<std::string>& args) {
  if (args.empty())
    throw cli::UsageError("a subcommand is needed (see kelvra --help)");
  if (args[0] == "--help") {
    print_help();
    return cli::kExitOptimal;
  }
  if (args[0] == "--version" || args[0] == "version") {
    if (args.size() > 1)
      throw cli::UsageError("unexpected argument '" + args[1] + "' after " +
                            args[0]);
    std::cout << "kelvra " << KELVRA_VERSION << '\n';
    return cli::kExitOptimal;
  }
  for (const Subcommand& s : kSubcommands) {
    if (args[0] != s.command->name) continue;
    const std::vector<std::string> rest(args.begin() + 1, args.end());
    if (asks_for_help(rest)) {
      cli::print_command_help(std::cout, *s.command);
      return cli::kExitOptimal;
    }
    return s.run(cli::parse_flags(*s.command, rest));
  }
  throw cli::UsageError("unknown subcommand '" + args[0] +
                        "' (estimate, optimize, frontier, backtest, "
                        "allocate or version; see kelvra --help)");
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return run(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const cli::NoSolution& e) {
    std::cerr << "kelvra: " << e.what() << '\n';
    return cli::kExitNoSolution;
  } catch (const kelvra::portfolio::NotEnoughMemory& e) {
    // The input is sound; the machine or the process's limits are short.
    std::cerr << "kelvra: not enough memory: " << e.what() << '\n';
    return cli::kExitNoSolution;
  } catch (const std::bad_alloc&) {
    std::cerr << "kelvra: not enough memory (an allocation failed)\n";
    return cli::kExitNoSolution;
  } catch (const std::exception& e) {
    // Everything else is the input's or the command line's: a file that
    // does not read, a table that does not parse, a problem the library
    // refuses to state.
    std::cerr << "kelvra: " << e.what() << '\n';
    return cli::kExitBadInput;
  }
}
